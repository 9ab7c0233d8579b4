// A host that loads the library as an application does: dlopen by file name
// (found through the library search path), then dlsym of each export by its
// exported name, with function-pointer types of its own, and a call with
// inputs whose results are known.  One row per export; the internal names
// must not be exported at all.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "support/named_case.h"

namespace {

// Owns one dlopen handle; copying is deleted because a second owner would dlclose it again. A
// failed load does not throw: the handle stays null and the reason is kept for the fixture to
// print.
class Library {
  public:
    Library() : handle_(dlopen(KAVO_HOST_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL))
    {
        // dlerror clears its message once read and a later dl call can replace it, so the text is
        // copied at once.
        if (!handle_)
            error_ = dlerror();
    }
    ~Library()
    {
        if (handle_)
            dlclose(handle_);
    }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string &error() const { return error_; }
    // On glibc a null handle means RTLD_DEFAULT, a search of the whole process, so loaded() has to
    // be true before this is called; SetUp sees to that.
    void *symbol(const char *name) const { return dlsym(handle_, name); }

  private:
    void *handle_;
    std::string error_;
};

// Calls the export at fn with its own signature and checks the results.
struct HostCase : kavo_test::Named {
    // The name handed to dlsym, which can differ from the test name: B_Correction is exported
    // under its C++ mangled name.
    const char *symbol;
    void (*call)(void *fn);
};

// Nothing checks Fn against the real signature, so each row has to spell out the argument types
// exactly; a wrong one is undefined behaviour.
template <class Fn> Fn as(void *fn)
{
    return reinterpret_cast<Fn>(fn);
}

const HostCase kExports[] = {
    {{"L_array_bg"},
     "L_array_bg",
     [](void *fn) {
         const double raw[4] = {5, 5, 1, 7};
         double out[4];
         as<void (*)(const double *, uint32_t, uint32_t, uint32_t, double *)>(fn)(raw, 4, 0, 2,
                                                                                  out);
         // The background is the mean of bins 0 and 1, (5 + 5) / 2 = 5, and 7 - 5 = 2; including
         // bin 2 would make the mean 11/3.
         EXPECT_EQ(out[3], 2.0);
     }},
    {{"L_Si_to_RCS"},
     "L_Si_to_RCS",
     [](void *fn) {
         const double raw[4] = {5, 5, 1, 7};
         double out[4];
         EXPECT_EQ(as<int32_t (*)(const double *, int32_t, double, uint8_t, double *)>(fn)(
                       raw, 4, 1.0, 1, out),
                   4);
         // Flag 1 shifts bin 0 by 27 bins, so its range is 0.5 + 27 = 27.5 and the factor is 27.5
         // squared, 756.25.
         EXPECT_EQ(out[0], 756.25 * 5);
     }},
    {{"RCS_LRCS"},
     "RCS_LRCS",
     [](void *fn) {
         const double e[1] = {std::exp(1.0)};
         double out[1];
         as<void (*)(const double *, int32_t, double *)>(fn)(e, 1, out);
         EXPECT_EQ(out[0], std::log(std::exp(1.0)));
     }},
    {{"Trigger_Delay"},
     "Trigger_Delay",
     [](void *fn) { EXPECT_EQ(as<double (*)(double, uint8_t)>(fn)(1.0, 1), 1.4); }},
    {{"B_Correction"},
     "_Z12B_CorrectionPdjjS_",
     [](void *fn) {
         double in[4] = {1, -1, 2, 3}, mask[4] = {9, 9, 9, 9};
         as<void (*)(double *, unsigned int, unsigned int, double *)>(fn)(in, 4, 2, mask);
         EXPECT_EQ(mask[1], 0.0);
         EXPECT_EQ(mask[3], 0.0);
         EXPECT_EQ(mask[2], 9.0);
     }},
    {{"kavo"},
     "kavo",
     [](void *fn) {
         double z[3] = {0.0, 2.0, 4.0};
         as<void (*)(const double *, int32_t, double, double, double *)>(fn)(z, 3, 288.15, 1013.0,
                                                                             z); // in place
         EXPECT_NEAR(z[0], 2.547e19, 0.0005e19);
         EXPECT_LT(z[1], z[0]);
         EXPECT_LT(z[2], z[1]);
         EXPECT_GT(z[2], 0.0);
     }},
    {{"Calc_Betray_Coef"},
     "Calc_Betray_Coef",
     [](void *fn) {
         const auto cross_section = as<void (*)(double, double *)>(fn);
         double c = 0.0;
         cross_section(3550.0, &c);
         EXPECT_NEAR(c, 3.128950727e-22, 1e-31);
         cross_section(1064.0, &c);
         EXPECT_EQ(c, -1.0);
     }},
    {{"Create_Alti"},
     "Create_Alti",
     [](void *fn) {
         double z[3];
         EXPECT_EQ(as<int32_t (*)(int32_t, double, double, double *)>(fn)(3, 2.0, -1.0, z), 3);
         EXPECT_EQ(z[0], 0.0);
         EXPECT_EQ(z[2], 4.0);
     }},
    {{"Klet"},
     "Klet",
     [](void *fn) {
         const double lrcs[6] = {0, 0, 0, 0, 0, 0};
         const double mol[6] = {1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4};
         double beta[6] = {9, 9, 9, 9, 9, 9};
         as<void (*)(const double *, const double *, double *, int32_t, double, double, double,
                     double, double)>(fn)(lrcs, mol, beta, 6, 0.004, 0.001, 1.0, 0.02, 0.001);
         // beta starts as 9, so the zeros in bins 1 and 5 show that the call writes there too.
         EXPECT_EQ(beta[1], 0.0);
         EXPECT_NEAR(beta[2], 8.01463e-5, 0.5e-10);
         EXPECT_NEAR(beta[4], 8.67669e-5, 0.5e-10);
         EXPECT_EQ(beta[5], 0.0);
     }},
    {{"Acof"},
     "Acof",
     [](void *fn) {
         double b[3] = {1, 2, 3}, tau[3];
         as<void (*)(double *, int32_t, double, double *)>(fn)(b, 3, 0.5, tau);
         // b is scaled in place, and tau is built from the scaled value times the width 0.5, not
         // from the 1 passed in.
         EXPECT_EQ(b[0], 8.37758005722716);
         EXPECT_EQ(tau[0], 8.37758005722716 * 0.5);
     }},
    {{"Calc_S_coef"},
     "Calc_S_coef",
     [](void *fn) {
         const auto s_coef = as<double (*)(const double *, double, double, double)>(fn);
         const double values[5] = {1, 2, 3, 4, 5};
         // Bounds over width give bins 1 to 3: (2 + 3 + 4) / (3 - 1) = 4.5.
         EXPECT_EQ(s_coef(values, 0.01, 0.03, 0.01), 4.5);
         EXPECT_TRUE(std::isnan(s_coef(nullptr, -0.01, 0.03, 0.01)));
     }},
    {{"Calc_A_coef"},
     "Calc_A_coef",
     [](void *fn) {
         const double values[5] = {1, 2, 3, 4, 5};
         // exp(-2h) is 1/2, so each sample in the layer counts half and the 4.5 of Calc_S_coef
         // becomes 2.25; log and exp round, hence the tolerance.
         const double h = std::log(2.0) / 2;
         const double t[5] = {0, h, h, h, 0};
         EXPECT_NEAR(as<double (*)(const double *, const double *, double, double, double)>(fn)(
                         t, values, 0.01, 0.03, 0.01),
                     2.25, 1e-15);
     }},
    {{"Array_Derivative"},
     "Array_Derivative",
     [](void *fn) {
         const auto derivative =
             as<void (*)(const double *, int32_t, double, double, double, double *)>(fn);
         // The 0.0 and 25.0 passed below act as neighbours beyond the ends: (4 - 0) / (2 * 0.5) =
         // 4 and (25 - 9) / 1 = 16. Reading the -1 instead of 25.0 would give -10.
         double x[5] = {1, 4, 9, 16, -1};
         double out[4];
         derivative(x, 4, 0.5, 0.0, 25.0, out);
         EXPECT_EQ(out[0], 4.0);
         EXPECT_EQ(out[3], 16.0);
         derivative(x + 1, 3, 1.0, 1.0, 16.0, x); // output one element before input
         EXPECT_EQ(x[0], 4.0);
         // (16 - 4) / 2 = 6 needs the original 4 from x[1], the element this result overwrites.
         EXPECT_EQ(x[1], 6.0);
         EXPECT_EQ(x[2], 3.5);
         EXPECT_EQ(x[3], 16.0);
     }},
    {{"Array_Integral"},
     "Array_Integral",
     [](void *fn) {
         const auto integral = as<double (*)(const double *, int32_t, double)>(fn);
         const double squares[4] = {0, 1, 4, 9};
         // Trapezoids: 0.5 * (0.5 + 2.5 + 6.5) = 4.75. A single sample spans no interval, hence 0
         // below.
         EXPECT_EQ(integral(squares, 4, 0.5), 4.75);
         EXPECT_EQ(integral(squares, 1, 0.5), 0.0);
     }},
};

// The library is loaded once per suite and shared by its tests through a static pointer;
// KavoHostHidden inherits both the pointer and the set-up.
class KavoHost : public ::testing::TestWithParam<HostCase> {
  protected:
    static void SetUpTestSuite() { library_ = new Library; }
    static void TearDownTestSuite()
    {
        delete library_;
        library_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(library_->loaded()) << library_->error(); }

    static inline Library *library_ = nullptr;
};

TEST_P(KavoHost, BindsByNameAndRuns)
{
    void *fn = library_->symbol(GetParam().symbol);
    ASSERT_NE(fn, nullptr) << GetParam().symbol << " is not exported";
    GetParam().call(fn);
}

INSTANTIATE_TEST_SUITE_P(Exports, KavoHost, ::testing::ValuesIn(kExports), kavo_test::CaseName{});

// B_Correction under its plain name, and the library's internal helpers
// under their own or their mangled names.
class KavoHostHidden : public KavoHost {};

const HostCase kHidden[] = {
    {{"B_Correction_plain"}, "B_Correction", nullptr},
    {{"Round_To_Int"}, "Round_To_Int", nullptr},
    {{"Round_To_Int_mangled"}, "_ZN2kv12Round_To_IntEd", nullptr},
    {{"Density_At_Altitude"}, "Density_At_Altitude", nullptr},
    {{"Density_At_Altitude_mangled"}, "_ZN2kv19Density_At_AltitudeEdRNS_11Layer_StepsE", nullptr},
};

// A null result means something only because SetUp has already shown that the library loaded.
TEST_P(KavoHostHidden, IsNotExported)
{
    EXPECT_EQ(library_->symbol(GetParam().symbol), nullptr) << GetParam().symbol;
}

INSTANTIATE_TEST_SUITE_P(Internals, KavoHostHidden, ::testing::ValuesIn(kHidden),
                         kavo_test::CaseName{});

} // namespace
