// Fuzz target of the atmosphere routines: kavo, Calc_Betray_Coef and
// Create_Alti.
//
// kavo runs on altitude profiles that sit on and around the layer
// boundaries, the half-kilometre points where the whole-step count changes,
// 72 km and beyond, below the ground and at special values, in ascending,
// descending or scattered order (the library shares step states between
// the altitudes of one call, so the order matters), separately or in place;
// every density must equal the literal one-altitude-at-a-time form of
// tests/literal/atmosphere_literal.h bit for bit.  Calc_Betray_Coef gets
// wavelengths on, just inside and just outside the five rows, far beyond 32
// bits (a key that wrapped would select a row) and special values; it must
// write its one double and nothing else.  Create_Alti gets any count, width
// and base.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kavo.h"
#include "literal/atmosphere_literal.h"
#include "support/fuzz_input.h"
#include "support/guarded.h"

using kavo_fuzz::expect_array;
using kavo_fuzz::Guarded;
using kavo_fuzz::Input;

namespace {

double altitude(Input &in)
{
    static constexpr double marks[] = {0.0,  1.0,  2.5,  10.0, 11.0, 12.0, 19.0,  20.0, 20.4999,
                                       20.5, 21.0, 31.0, 32.0, 33.0, 46.0, 47.0,  48.0, 50.0,
                                       51.0, 52.0, 70.0, 71.0, 71.5, 72.0, 1000.0};
    switch (in.byte() % 6) {
    case 0: { // a boundary, moved by a few ulps
        double z = marks[in.byte() % (sizeof marks / sizeof marks[0])];
        const int steps = static_cast<int>(in.range(-3, 3));
        for (int k = 0; k < steps; ++k)
            z = std::nextafter(z, 1e9);
        for (int k = 0; k > steps; --k)
            z = std::nextafter(z, -1e9);
        return z;
    }
    case 1: // whole and half kilometres
        return static_cast<double>(in.range(-4, 160)) * 0.5;
    case 2:
        return in.between(-5.0, 80.0);
    case 3:
        return in.real();
    default:
        return in.random_unit() * 85.0 - 3.0;
    }
}

double ground(Input &in, double lo, double hi)
{
    return in.byte() % 4 == 0 ? in.real() : in.between(lo, hi);
}

void fuzz_density(Input &in)
{
    const char *name = "kavo";
    const std::int32_t count = in.signed_count();
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    const double t0 = ground(in, 180.0, 330.0);
    const double p0 = ground(in, 300.0, 1100.0);
    const bool in_place = in.flag();

    Guarded alt(n + in.range(0, 3), in.byte());
    for (std::size_t i = 0; i < alt.size(); ++i)
        alt[i] = altitude(in);
    switch (in.byte() % 3) {
    case 0:
        std::sort(alt.data(), alt.data() + n, [](double a, double b) { return a < b; });
        break;
    case 1:
        std::sort(alt.data(), alt.data() + n, [](double a, double b) { return a > b; });
        break;
    default:
        break;
    }
    Guarded out(in_place ? 0 : n + in.range(0, 3), in.byte());
    in.fill(out.data(), out.size());
    std::vector<double> model_alt = alt.copy(), model_out = out.copy();

    alt.forbid(n, alt.size());
    out.forbid(n, out.size());
    kavo(alt.data(), count, t0, p0, in_place ? alt.data() : out.data());
    alt.allow_all();
    out.allow_all();
    alt.check_guards(name, "altitudes");
    out.check_guards(name, "densities");

    double *model = in_place ? model_alt.data() : model_out.data();
    for (std::size_t j = 0; j < n; ++j)
        model[j] = kavo_literal::density(model_alt[j], t0, p0);
    expect_array(name, "altitudes", alt.data(), model_alt, 0, in_place ? n : 0);
    expect_array(name, "densities", out.data(), model_out, 0, n);
}

void fuzz_cross_section(Input &in)
{
    static constexpr double keys[] = {2890.0, 2990.0, 3550.0, 3870.0, 5320.0};
    const double key = keys[in.byte() % 5];
    double w = 0.0;
    switch (in.byte() % 6) {
    case 0:
        w = key;
        break;
    case 1: // inside the row
        w = key + in.between(0.0, 0.999999);
        break;
    case 2: // just outside it, either side
        w = in.flag() ? std::nextafter(key, 0.0) : std::nextafter(key + 1.0, 0.0) + 1e-9;
        break;
    case 3: { // beyond 32 bits, on a multiple of 2^32 from the key
        const double wraps = static_cast<double>(in.range(-4, 4)) * 4294967296.0;
        w = key + wraps + (in.flag() ? 0.5 : 0.0);
        break;
    }
    case 4:
        w = in.real();
        break;
    default:
        w = -key;
        break;
    }
    Guarded result(1, in.byte());
    result[0] = in.real();
    Calc_Betray_Coef(w, result.data());
    result.check_guards("Calc_Betray_Coef", "cross_section");
    const double want = kavo_literal::cross_section(w);
    if (kavo_fuzz::to_bits(result[0]) != kavo_fuzz::to_bits(want))
        kavo_fuzz::fail("Calc_Betray_Coef", "cross-section", 0, result[0], want);
}

void fuzz_grid(Input &in)
{
    const char *name = "Create_Alti";
    const std::int32_t count = in.signed_count();
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    const double width = in.byte() % 2 ? in.real() : in.between(-0.05, 0.05);
    const double base = in.byte() % 2 ? in.real() : in.between(-1.0, 5.0);

    Guarded alt(n + in.range(0, 3), in.byte());
    in.fill(alt.data(), alt.size());
    std::vector<double> model = alt.copy();
    alt.forbid(n, alt.size());
    const std::int32_t r = Create_Alti(count, width, base, alt.data());
    alt.allow_all();
    alt.check_guards(name, "altitudes");
    if (r != kavo_literal::create_alti(count, width, base, model.data()))
        kavo_fuzz::fail(name, "returned the wrong count");
    expect_array(name, "altitudes", alt.data(), model, 0, n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in(data, size);
    switch (in.byte() % 3) {
    case 0:
        fuzz_density(in);
        break;
    case 1:
        fuzz_cross_section(in);
        break;
    default:
        fuzz_grid(in);
        break;
    }
    return 0;
}
