#include "random.h"

#include "frame/elementary.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace kr {

namespace {

constexpr double kLnSqrt2Pi = 0.918938533204672741780; // ln sqrt(2 pi)

// ln k! for k <= 22, correctly rounded: every j! up to 22! is exact in a
// double (its odd part is below 2^53), and the library's log rounds it
// once.  The C library's lgamma rounds differently from one platform
// to the next.
double log_factorial(uint64_t k)
{
    double f = 1.0;
    for (uint64_t j = 2; j <= k; ++j)
        f *= static_cast<double>(j);
    return kv::log(f);
}

// ln k! - [(k + 1/2) ln k - k + ln sqrt(2 pi)], the error of Stirling's
// formula, for integer k >= 1: the asymptotic series from k = 16 on (terms
// to 1/k^9 reach rounding there), directly from ln k! below.
double stirling_error(double k)
{
    constexpr double s0 = 1.0 / 12.0, s1 = 1.0 / 360.0, s2 = 1.0 / 1260.0, s3 = 1.0 / 1680.0,
                     s4 = 1.0 / 1188.0;
    if (k < 16.0)
        return log_factorial(static_cast<uint64_t>(k)) - (k + 0.5) * kv::log(k) + k - kLnSqrt2Pi;
    const double kk = k * k;
    if (k > 500.0)
        return (s0 - s1 / kk) / k;
    if (k > 80.0)
        return (s0 - (s1 - s2 / kk) / kk) / k;
    if (k > 35.0)
        return (s0 - (s1 - (s2 - s3 / kk) / kk) / kk) / k;
    return (s0 - (s1 - (s2 - (s3 - s4 / kk) / kk) / kk) / kk) / k;
}

// The deviance term k ln(k / mu) + mu - k, by its series in
// v = (k - mu) / (k + mu) where the direct form would cancel.
double deviance(double k, double mu)
{
    if (std::fabs(k - mu) < 0.1 * (k + mu)) {
        double v = (k - mu) / (k + mu);
        double s = (k - mu) * v;
        double term = 2.0 * k * v;
        v *= v;
        for (int j = 1; j < 1000; ++j) {
            term *= v;
            const double next = s + term / (2 * j + 1);
            if (next == s)
                return next;
            s = next;
        }
        return s;
    }
    return k * kv::log(k / mu) + mu - k;
}

// The ziggurat of f(x) = exp(-x^2 / 2) on x >= 0: layer 0 is the base
// strip [0, r] x [0, f(r)] with the tail beyond r, of area
// v = r f(r) + integral from r to infinity of f; layer i (1..N-1) is the
// rectangle [0, x_i] x [f(x_i), f(x_{i+1})] of the same area v, so that
// x_1 = r, f(x_{i+1}) = f(x_i) + v / x_i and x_N = 0.  r is the root of
// f(x_{N-1}) + v / x_{N-1} = 1 (the top layer ends at the curve's peak),
// found here by bisection (3.6541528853610088 for N = 256); x_0 = v / f(r)
// is the width that gives the base strip the area v.
constexpr int kLayers = 256;

struct Ziggurat {
    double x[kLayers + 1];
    double f[kLayers + 1]; // f(x_i); f[0] unused
    double r;
};

} // namespace

double normal_tail_area(double r)
{
    double t = r;
    for (int n = 100; n >= 1; --n)
        t = r + n / t;
    return kv::exp(-0.5 * r * r) / t;
}

namespace {

// The base strip's area v = r f(r) + integral from r to infinity of f.
double ziggurat_area(double r)
{
    return r * kv::exp(-0.5 * r * r) + normal_tail_area(r);
}

// The layer edges for a trial r; false when the layers reach the peak
// before the last one (r too small: v too large).
bool ziggurat_layers(double r, std::vector<double> &x, double &top)
{
    const double v = ziggurat_area(r);
    x.assign(kLayers, 0.0);
    x[0] = v / kv::exp(-0.5 * r * r);
    x[1] = r;
    for (int i = 1; i + 1 < kLayers; ++i) {
        const double next = kv::exp(-0.5 * x[i] * x[i]) + v / x[i];
        if (!(next < 1.0))
            return false;
        x[i + 1] = std::sqrt(-2.0 * kv::log(next));
    }
    top = kv::exp(-0.5 * x[kLayers - 1] * x[kLayers - 1]) + v / x[kLayers - 1];
    return true;
}

Ziggurat make_ziggurat()
{
    double lo = 3.0, hi = 4.5; // the top overshoots at lo and falls short at hi
    std::vector<double> x;
    double top = 0.0;
    for (int it = 0; it < 200 && lo < hi; ++it) {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi)
            break;
        if (!ziggurat_layers(mid, x, top) || top > 1.0)
            lo = mid;
        else
            hi = mid;
    }
    Ziggurat z{};
    z.r = hi;
    ziggurat_layers(hi, x, top);
    for (int i = 0; i < kLayers; ++i) {
        z.x[i] = x[i];
        z.f[i] = kv::exp(-0.5 * x[i] * x[i]);
    }
    z.x[kLayers] = 0.0;
    z.f[kLayers] = 1.0;
    return z;
}

const Ziggurat &ziggurat()
{
    static const Ziggurat z = make_ziggurat(); // constants, built once
    return z;
}

// Below this mean, inversion from the mode; from it on, PTRS.
constexpr double kInversionBelow = 64.0;

// Inversion searched from the mode m: the smallest k whose distribution
// function F(k) reaches u, walking down from m while F(k - 1) >= u (F(k - 1)
// = F(k) - p(k), p(k - 1) = p(k) k / mu) or up while F(k) < u (p(k + 1) =
// p(k) mu / (k + 1)).  The walk is about 0.8 sqrt(mu) steps; past m + 400
// the remaining probability is below 1e-150 for these means, far under
// the resolution of u, so the search stops there.
uint64_t poisson_inversion(RandomStream &r, double mu, uint64_t m, double p_m, double f_m)
{
    const double u = r.uniform();
    uint64_t k = m;
    double p = p_m, f = f_m;
    if (u <= f) {
        while (k > 0 && u <= f - p) {
            f -= p;
            p *= static_cast<double>(k) / mu;
            --k;
        }
        return k;
    }
    while (u > f && k < m + 400) {
        ++k;
        p *= mu / static_cast<double>(k);
        f += p;
    }
    return k;
}

// PTRS (Hormann 1993): a transformed-rejection hat with the constants of
// the paper, a squeeze that accepts most candidates with no logarithm, and
// the exact test ln(v alpha / (a / us^2 + b)) <= ln p(k).
uint64_t poisson_ptrs(RandomStream &r, double mu, double a, double b, double alpha, double v_r)
{
    for (;;) {
        const double u = r.uniform() - 0.5;
        const double v = r.uniform();
        const double us = 0.5 - std::fabs(u);
        const double kd = std::floor((2.0 * a / us + b) * u + mu + 0.43);
        // Candidates beyond 9e18 (us within 1e-17 of the hat's edge) have
        // ln p(k) below -1e19, far under the smallest ln(v ...) the test can
        // meet (about -130 with u and v 2^-53 from the edges): rejecting them
        // keeps the variate exact and the conversion in range.
        if (!(kd >= 0.0) || kd > 9.0e18)
            continue;
        if (us >= 0.07 && v <= v_r)
            return static_cast<uint64_t>(kd);
        if (us < 0.013 && v > us)
            continue;
        const auto k = static_cast<uint64_t>(kd);
        if (kv::log(v * alpha / (a / (us * us) + b)) <= poisson_log_pmf(k, mu))
            return k;
    }
}

// PTRS's hat for a mean of 10 or more, with the paper's constants.
void ptrs_hat(double mean, double &a, double &b, double &alpha, double &v_r)
{
    const double smu = std::sqrt(mean);
    b = 0.931 + 2.53 * smu;
    a = -0.059 + 0.02483 * b;
    alpha = 1.1239 + 1.1328 / (b - 3.4);
    v_r = 0.9277 - 3.6224 / (b - 2.0);
}

// p and F of the mode m = floor(mean), summed up from p(0) = exp(-mean).
void poisson_mode(double mean, uint64_t &m, double &p, double &f)
{
    m = static_cast<uint64_t>(mean);
    p = kv::exp(-mean);
    f = p;
    for (uint64_t k = 1; k <= m; ++k) {
        p *= mean / static_cast<double>(k);
        f += p;
    }
}

} // namespace

double poisson_log_pmf(uint64_t k, double mu)
{
    if (k == 0)
        return -mu;
    const auto x = static_cast<double>(k);
    if (k < 16)
        return -mu + x * kv::log(mu) - log_factorial(k);
    return -stirling_error(x) - deviance(x, mu) - 0.5 * kv::log(x) - kLnSqrt2Pi;
}

double RandomStream::normal()
{
    const Ziggurat &z = ziggurat();
    for (;;) {
        const uint64_t w = bits();
        const int i = static_cast<int>(w & 0xffu);
        const double sign = (w & 0x100u) ? -1.0 : 1.0;
        const double x = uniform_from_bits(w) * z.x[i];
        if (x < z.x[i + 1]) // inside the part of the layer under the curve
            return sign * x;
        if (i == 0) {
            // The tail beyond r (Marsaglia 1964): r + a with a exponential of
            // rate r, accepted with probability exp(-a^2 / 2).
            for (;;) {
                const double a = -kv::log(uniform()) / z.r;
                const double b = -kv::log(uniform());
                if (2.0 * b > a * a)
                    return sign * (z.r + a);
            }
        }
        // The wedge between the rectangle's inner edge and the curve.
        if (z.f[i] + uniform() * (z.f[i + 1] - z.f[i]) < kv::exp(-0.5 * x * x))
            return sign * x;
    }
}

PoissonSampler::PoissonSampler(double mean) : mu_(mean)
{
    if (!(mean >= 0.0 && mean <= kPoissonMaxMean))
        throw std::invalid_argument("poisson: the mean must lie from 0 to 1e15, not " +
                                    std::to_string(mean));
    if (mean == 0.0 || !(mean < kInversionBelow)) {
        if (mean == 0.0)
            return;
        ptrs_hat(mean, a_, b_, alpha_, v_r_);
        return;
    }
    // F(k) for k = 0 .. m + 400, in the walk's own arithmetic: from the
    // mode down and up.
    uint64_t m;
    double p, f;
    poisson_mode(mean, m, p, f);
    std::vector<double> F(static_cast<size_t>(m) + 401);
    F[m] = f;
    double pd = p, fd = f;
    for (uint64_t k = m; k > 0; --k) {
        fd -= pd;
        pd *= static_cast<double>(k) / mean;
        F[k - 1] = fd;
    }
    double pu = p, fu = f;
    for (uint64_t k = m + 1; k <= m + 400; ++k) {
        pu *= mean / static_cast<double>(k);
        fu += pu;
        F[k] = fu;
    }
    // u lies in [2^-53, 1 - 2^-53]: entries below the first never hold it,
    // and the walk stops at the first entry that reaches the last (or at
    // m + 400 whatever its value).
    constexpr double u_min = 0x1p-53, u_max = 1.0 - 0x1p-53;
    size_t lo = 0;
    while (lo < m + 400 && F[lo] < u_min)
        ++lo;
    size_t hi = lo;
    while (hi < m + 400 && F[hi] < u_max)
        ++hi;
    first_ = lo;
    table_.assign(F.begin() + static_cast<std::ptrdiff_t>(lo),
                  F.begin() + static_cast<std::ptrdiff_t>(hi) + 1);
    table_.back() = 1.0;
    size_t k = 0;
    for (size_t g = 0; g < kGuideCells; ++g) {
        const double edge = static_cast<double>(g) / static_cast<double>(kGuideCells);
        while (table_[k] < edge)
            ++k;
        guide_[g] = static_cast<uint16_t>(k);
    }
}

uint64_t PoissonSampler::ptrs(RandomStream &r) const
{
    if (mu_ == 0.0)
        return 0;
    return poisson_ptrs(r, mu_, a_, b_, alpha_, v_r_);
}

uint64_t RandomStream::poisson(double mean)
{
    if (!(mean >= 0.0 && mean <= kPoissonMaxMean))
        throw std::invalid_argument("poisson: the mean must lie from 0 to 1e15, not " +
                                    std::to_string(mean));
    if (mean == 0.0)
        return 0;
    if (!(mean < kInversionBelow)) {
        double a, b, alpha, v_r;
        ptrs_hat(mean, a, b, alpha, v_r);
        return poisson_ptrs(*this, mean, a, b, alpha, v_r);
    }
    // One draw: the walk itself, cheaper than a table.
    uint64_t m;
    double p, f;
    poisson_mode(mean, m, p, f);
    return poisson_inversion(*this, mean, m, p, f);
}

} // namespace kr
