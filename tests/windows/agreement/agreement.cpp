// Cross-platform agreement: a fixed set of calls of every export, the same
// on every platform, with every result written as the hex bits of the
// double.  Built for Linux and for both Windows architectures; the outputs
// are compared by compare_agreement.
//
//   kavo_agreement OUTPUT_FILE
//
// The first line names the exp, log and pow the library was built with:
// "math own" (its own, correctly rounded) or "math system" (KAVO_SYSTEM_MATH,
// the C library's); compare_agreement sets its bounds by it.  This program is
// built with the library's compile definitions, so the line is the library's.
// Then one line per call:  NAME CASE VALUE... [; COND]
// VALUE is a double as 16 hex digits, or an integer result as i<decimal>.
// COND, where present, is sum |term| / |sum term| of the one reduction whose
// terms depend on exp (Calc_A_coef): how far a mixed-sign sum cancels.
//
// The inputs come from an integer generator and exactly rounded arithmetic
// only (no exp, log or pow), so they are bit-identical on every platform.
// They stay within each export's contract: realistic lidar profiles, bin
// widths and layers, the caller's array lengths honoured.
#include "kavo.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int kCalls = 3000; // calls of each export

class Rng {
  public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; } // [0, 1)
    double uniform(double a, double b) { return a + (b - a) * unit(); }
    int range(int lo, int hi) // [lo, hi]
    {
        return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    bool chance(int percent) { return range(0, 99) < percent; }

  private:
    std::uint64_t s_;
};

class Out {
  public:
    explicit Out(std::FILE *f) : f_(f) {}
    void begin(const char *name, int index)
    {
        line_ = name;
        line_ += ' ';
        line_ += std::to_string(index);
    }
    void value(double v)
    {
        std::uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        char buf[18];
        buf[0] = ' ';
        for (int i = 0; i < 16; ++i)
            buf[1 + i] = "0123456789abcdef"[(u >> (60 - 4 * i)) & 0xF];
        line_.append(buf, 17);
    }
    void values(const double *v, int n)
    {
        for (int i = 0; i < n; ++i)
            value(v[i]);
    }
    void integer(long long v)
    {
        line_ += " i";
        line_ += std::to_string(v);
    }
    void cond(double c)
    {
        line_ += " ;";
        value(c);
    }
    void end()
    {
        line_ += '\n';
        std::fwrite(line_.data(), 1, line_.size(), f_);
    }

  private:
    std::FILE *f_;
    std::string line_;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A raw lidar return: a decaying signal plus background and noise that may
// take it below zero; rarely a NaN (a dropped sample).
void raw_profile(Rng &r, double *v, int n)
{
    const double peak = r.uniform(10.0, 4000.0), bg = r.uniform(0.0, 50.0);
    for (int i = 0; i < n; ++i) {
        const double decay = peak / ((i + 1.0) * (i + 1.0));
        v[i] = decay + bg + r.uniform(-20.0, 20.0);
        if (r.chance(2))
            v[i] = kNaN;
    }
}

void conditioning(Rng &r, Out &o)
{
    double in[64], out[64];
    for (int c = 0; c < kCalls; ++c) {
        const int total = r.range(1, 48);
        raw_profile(r, in, total);
        const std::uint32_t n = static_cast<std::uint32_t>(r.range(0, total));
        const std::uint32_t first = static_cast<std::uint32_t>(r.range(0, total - 1));
        const std::uint32_t bins = static_cast<std::uint32_t>(r.range(0, total - first));
        const bool in_place = r.chance(30);
        double *dst = in_place ? in : out;
        L_array_bg(in, n, first, bins, dst);
        o.begin("L_array_bg", c);
        o.values(dst, static_cast<int>(n));
        o.end();
    }
    for (int c = 0; c < kCalls; ++c) {
        const int n = r.range(-2, 32);
        for (int i = 0; i < 32; ++i)
            in[i] = r.uniform(-5.0, 3000.0);
        const double width = r.chance(50) ? 0.0075 * r.range(1, 8) : r.uniform(0.001, 0.1);
        const std::uint8_t delayed = static_cast<std::uint8_t>(r.chance(50) ? r.range(1, 255) : 0);
        const int32_t ret = L_Si_to_RCS(in, n, width, delayed, out);
        o.begin("L_Si_to_RCS", c);
        o.integer(ret);
        o.values(out, n > 0 ? n : 0);
        o.end();
    }
    for (int c = 0; c < kCalls; ++c) {
        const int n = r.range(1, 32);
        for (int i = 0; i < n; ++i) {
            const int kind = r.range(0, 99);
            in[i] = kind < 3    ? 0.0
                    : kind < 6  ? -r.uniform(0.0, 100.0)
                    : kind < 8  ? 1.0
                    : kind < 50 ? r.uniform(1e-6, 10.0)
                                : r.uniform(10.0, 1e7);
        }
        const bool in_place = r.chance(30);
        double *dst = in_place ? in : out;
        RCS_LRCS(in, n, dst);
        o.begin("RCS_LRCS", c);
        o.values(dst, n);
        o.end();
    }
    for (int c = 0; c < kCalls; ++c) {
        const int total = r.range(1, 32);
        raw_profile(r, in, total);
        for (int i = 0; i < total; ++i)
            out[i] = r.uniform(0.0, 1.0);
        const unsigned last = static_cast<unsigned>(r.range(0, total + 2));
        const bool in_place = r.chance(30);
        double *dst = in_place ? in : out;
        B_Correction(in, static_cast<unsigned>(total), last, dst);
        o.begin("B_Correction", c);
        o.values(dst, total);
        o.end();
    }
    for (int c = 0; c < kCalls; ++c) {
        const double x = r.uniform(-1000.0, 1000.0);
        const std::uint8_t flag = static_cast<std::uint8_t>(r.range(0, 3));
        o.begin("Trigger_Delay", c);
        o.value(Trigger_Delay(x, flag));
        o.end();
    }
}

void atmosphere(Rng &r, Out &o)
{
    static const double boundaries[] = {1, 11, 12, 20, 21, 32, 33, 47, 48, 51, 52, 71, 72};
    double z[8], d[8];
    for (int c = 0; c < kCalls; ++c) {
        const double t0 = r.uniform(230.0, 320.0);
        const double p0 = r.uniform(500.0, 1060.0);
        for (int i = 0; i < 8; ++i) {
            const int kind = r.range(0, 9);
            if (kind == 0) { // on and next to the layer boundaries
                const double b = boundaries[r.range(0, 12)];
                z[i] = b + 0.001 * r.range(-3, 3);
            } else if (kind == 1)
                z[i] = r.uniform(-2.0, 1.0);
            else
                z[i] = r.uniform(0.0, 90.0);
        }
        kavo(z, 8, t0, p0, d);
        o.begin("kavo", c);
        o.values(d, 8);
        o.end();
    }
    static const int keys[] = {2890, 2990, 3550, 3870, 5320};
    for (int c = 0; c < kCalls; ++c) {
        double w;
        if (r.chance(10))
            w = r.uniform(1000.0, 12000.0); // mostly unknown
        else {
            w = keys[r.range(0, 4)];
            if (!r.chance(30))
                w += r.unit();
        }
        double x = 0.0;
        Calc_Betray_Coef(w, &x);
        o.begin("Calc_Betray_Coef", c);
        o.value(x);
        o.end();
    }
    for (int c = 0; c < kCalls; ++c) {
        double alt[40];
        const int n = r.range(-2, 40);
        const double width = r.chance(50) ? 0.0075 : r.uniform(0.001, 0.5);
        const double base = r.chance(30) ? 0.0 : r.uniform(-0.5, 3.0);
        const int32_t ret = Create_Alti(n, width, base, alt);
        o.begin("Create_Alti", c);
        o.integer(ret);
        o.values(alt, ret);
        o.end();
    }
}

void retrieval(Rng &r, Out &o)
{
    for (int c = 0; c < kCalls; ++c) {
        const int n = r.range(8, 64);
        std::vector<double> lrcs(n), bmol(n), out(n);
        const double width = r.chance(50) ? 0.0075 : r.uniform(0.003, 0.06);
        // A molecular profile per cm per sr falling with height, a log
        // signal of a realistic dynamic range.
        const double b0 = r.uniform(2e-9, 2e-8);
        double l = r.uniform(8.0, 16.0);
        for (int i = 0; i < n; ++i) {
            bmol[i] = b0 / (1.0 + 0.1 * i * width);
            l += r.uniform(-0.3, 0.05);
            lrcs[i] = l;
        }
        const int k_ref = r.range(1, n - 1);
        const int k_low = r.range(0, k_ref);
        const double z_ref = (k_ref - 1 + r.uniform(0.0, 0.49)) * width;
        const double z_low = (k_low - 1 + r.uniform(0.0, 0.49)) * width;
        const double ratio = r.uniform(1.0, 3.0);
        const double bsc = r.chance(10) ? 0.11936 : r.uniform(0.01, 0.2);
        Klet(lrcs.data(), bmol.data(), out.data(), n, z_ref, width, ratio, bsc,
             z_low < 0.0 ? 0.0 : z_low);
        o.begin("Klet", c);
        o.values(out.data(), n);
        o.end();
    }
    for (int c = 0; c < kCalls; ++c) {
        double beta[32], tau[32];
        const int n = r.range(0, 32);
        for (int i = 0; i < 32; ++i)
            beta[i] = r.chance(10) ? r.uniform(-1e-3, 0.0) : r.uniform(0.0, 5e-3);
        Acof(beta, n, r.uniform(0.003, 0.06), tau);
        o.begin("Acof", c);
        o.values(beta, n);
        o.values(tau, n);
        o.end();
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (int c = 0; c < kCalls; ++c) {
            double values[40], tau[40];
            const bool mixed = r.chance(50); // a noisy profile: mixed signs
            for (int i = 0; i < 40; ++i) {
                values[i] = mixed ? r.uniform(-1.0, 1.0) : r.uniform(0.0, 2.0);
                tau[i] = r.uniform(0.0, 0.1) * i;
            }
            const double width = r.chance(50) ? 0.0075 : r.uniform(0.003, 0.06);
            const int lo = r.range(0, 38), hi = r.range(lo + 1, 39);
            const double z_low = (lo + r.uniform(-0.49, 0.49)) * width;
            const double z_high = (hi + r.uniform(-0.49, 0.49)) * width;
            if (pass == 0) {
                o.begin("Calc_S_coef", c);
                o.value(Calc_S_coef(values, z_low < 0.0 ? 0.0 : z_low, z_high, width));
                o.end();
            } else {
                const double zl = z_low < 0.0 ? 0.0 : z_low;
                o.begin("Calc_A_coef", c);
                o.value(Calc_A_coef(tau, values, zl, z_high, width));
                // How far the weighted sum cancels (this platform's exp is
                // good enough for that).
                double sum = 0.0, mag = 0.0;
                for (int i = lo; i <= hi; ++i) {
                    const double t = std::exp(tau[i] * -2.0) * values[i];
                    sum += t;
                    mag += std::fabs(t);
                }
                o.cond(sum != 0.0 ? mag / std::fabs(sum) : 1e300);
                o.end();
            }
        }
    }
}

void calculus(Rng &r, Out &o)
{
    double in[40], out[40];
    for (int c = 0; c < kCalls; ++c) {
        const int n = r.range(-1, 40);
        for (int i = 0; i < 40; ++i)
            in[i] = r.uniform(-100.0, 100.0);
        double h = r.uniform(0.001, 2.0);
        if (r.chance(10))
            h = -h;
        const double before = r.uniform(-100.0, 100.0), after = r.uniform(-100.0, 100.0);
        const bool in_place = r.chance(30);
        double *dst = in_place ? in : out;
        Array_Derivative(in, n, h, before, after, dst);
        o.begin("Array_Derivative", c);
        o.values(dst, n > 0 ? n : 0);
        o.end();
    }
    for (int c = 0; c < kCalls; ++c) {
        const int n = r.range(-1, 40);
        for (int i = 0; i < 40; ++i)
            in[i] = r.uniform(-100.0, 100.0);
        o.begin("Array_Integral", c);
        o.value(Array_Integral(in, n, r.uniform(0.001, 2.0)));
        o.end();
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FILE\n", argv[0]);
        return 2;
    }
    std::FILE *f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
#ifdef KAVO_SYSTEM_MATH
    std::fputs("math system\n", f);
#else
    std::fputs("math own\n", f);
#endif
    Out o(f);
    Rng r(0x4B61766F4C696461ull);
    conditioning(r, o);
    atmosphere(r, o);
    retrieval(r, o);
    calculus(r, o);
    if (std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
