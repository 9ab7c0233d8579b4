// Every export called from 8 threads at once, each thread on arrays of its
// own, compared with the results of the same calls made on one thread.  Half
// the threads run under a host rounding mode of their own, so a library that
// kept its floating-point environment (or anything else) anywhere but on
// the calling thread's stack would mix results or hand a thread another
// thread's mode.  Built into the ThreadSanitizer run as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kavo.h"
#include "support/bits.h"

namespace {

constexpr int kThreads = 8;
// Rounds per thread; KAVO_THREAD_ROUNDS lowers it where every thread runs
// on one core in turn (valgrind).
int rounds()
{
    const char *env = std::getenv("KAVO_THREAD_ROUNDS");
    return env ? std::max(1, std::atoi(env)) : 12;
}
constexpr std::size_t kBins = 1500;

// A profile per thread: a noisy decaying return with a few negative, zero
// and NaN samples, so that every clearing path runs.
std::vector<double> make_profile(int thread, int which)
{
    std::vector<double> x(kBins);
    std::uint64_t s = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(thread * 7 + which + 1);
    for (std::size_t i = 0; i < kBins; ++i) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        const double noise = static_cast<double>(s >> 11) * 0x1.0p-53 - 0.25;
        x[i] = 100.0 * std::exp(-0.004 * static_cast<double>(i)) + noise;
        if (s % 97 == 0)
            x[i] = (s & 256u) ? kavo_test::kNaN : 0.0;
    }
    return x;
}

// Altitudes from below the ground to above 72 km, in a scattered order, so
// that every layer of the density model is met.
std::vector<double> make_altitudes(int thread)
{
    std::vector<double> z(kBins);
    for (std::size_t i = 0; i < kBins; ++i)
        z[i] =
            static_cast<double>((i * 37 + static_cast<std::size_t>(thread) * 11) % kBins) * 0.055 -
            2.0;
    return z;
}

// The profiles of every thread, made beforehand under the default rounding
// (the threads' own modes would change them).
struct Profiles {
    static constexpr int kKinds = 6;
    Profiles()
    {
        for (int t = 0; t < kThreads; ++t) {
            for (int w = 0; w < kKinds; ++w)
                data[t][w] = make_profile(t, w);
            altitudes[t] = make_altitudes(t);
            // Retrieval inputs: a log signal, a molecular profile per cm per
            // sr, an optical depth.
            lrcs[t].resize(kBins);
            beta_mol[t].resize(kBins);
            tau[t].resize(kBins);
            for (std::size_t i = 0; i < kBins; ++i) {
                const double r = (static_cast<double>(i) + 0.5) * 0.0075;
                beta_mol[t][i] = 1.5e-8 * std::exp(-r / 8.0);
                lrcs[t][i] = std::log(beta_mol[t][i] * (1.0 + 0.1 * t) * 1e12) -
                             2.0e-6 * static_cast<double>(i * i) / 1000.0;
                tau[t][i] = 1e-4 * static_cast<double>(i);
            }
        }
    }
    std::vector<double> data[kThreads][kKinds];
    std::vector<double> altitudes[kThreads], lrcs[kThreads], beta_mol[kThreads], tau[kThreads];
};

const Profiles &inputs()
{
    static const Profiles profiles;
    return profiles;
}

const std::vector<double> &profile(int thread, int which)
{
    return inputs().data[thread][which];
}

// Per-thread scalar arguments, written out so that no thread computes one
// under its own rounding mode.
constexpr double kTemperature[kThreads] = {288.15, 300.0, 250.5, 273.15,
                                           310.2,  230.0, 288.0, 260.7};
constexpr double kPressure[kThreads] = {1013.0, 1000.5, 850.0, 1020.3, 700.0, 990.0, 506.5, 930.1};
constexpr double kWidth[kThreads] = {0.0075, 0.015, 0.00375, 0.0075, 0.03, 0.001, 0.0075, 0.0025};
constexpr double kBase[kThreads] = {0.0, 0.25, 1.5, 0.1, 0.0, 2.0, 0.3, 0.05};
constexpr double kReference[kThreads] = {9.0, 8.5, 10.0, 7.2, 9.9, 6.0, 10.5, 8.8};
constexpr double kLow[kThreads] = {0.3, 0.0, -0.5, 1.0, 0.4, 0.2, 2.0, 0.15};

struct Job {
    const char *name;
    std::function<std::vector<double>(int)> run; // results of the calls, flattened
};

std::vector<Job> jobs()
{
    std::vector<Job> j;
    j.push_back({"L_array_bg", [](int t) {
                     std::vector<double> x = profile(t, 0), out(kBins, -1.0);
                     L_array_bg(x.data(), kBins - 100, kBins - 100, 100, out.data());
                     L_array_bg(x.data(), kBins, 10 + t, 50, x.data()); // in place
                     out.insert(out.end(), x.begin(), x.end());
                     return out;
                 }});
    j.push_back({"L_Si_to_RCS", [](int t) {
                     std::vector<double> x = profile(t, 1), out(kBins);
                     L_Si_to_RCS(x.data(), kBins, std::ldexp(0.0075, t % 4),
                                 static_cast<uint8_t>(t), out.data());
                     return out;
                 }});
    j.push_back({"RCS_LRCS", [](int t) {
                     std::vector<double> x = profile(t, 2), out(kBins);
                     RCS_LRCS(x.data(), kBins, out.data());
                     RCS_LRCS(x.data(), kBins, x.data());
                     out.insert(out.end(), x.begin(), x.end());
                     return out;
                 }});
    j.push_back({"B_Correction", [](int t) {
                     std::vector<double> x = profile(t, 3), out = profile(t, 4);
                     B_Correction(x.data(), kBins, kBins - 200 - t, out.data());
                     return out;
                 }});
    j.push_back({"Trigger_Delay", [](int t) {
                     std::vector<double> r;
                     for (const double v : profile(t, 5))
                         r.push_back(Trigger_Delay(v, static_cast<uint8_t>(1 + t)));
                     return r;
                 }});
    j.push_back({"kavo", [](int t) {
                     std::vector<double> z = inputs().altitudes[t], out(kBins);
                     kavo(z.data(), kBins, kTemperature[t], kPressure[t], out.data());
                     kavo(z.data(), kBins, kTemperature[t], kPressure[t], z.data()); // in place
                     out.insert(out.end(), z.begin(), z.end());
                     return out;
                 }});
    j.push_back({"Calc_Betray_Coef", [](int t) {
                     std::vector<double> r;
                     for (const double w : {2890.0, 2990.5, 3550.0, 3870.25, 5320.999, 1064.0,
                                            kTemperature[t], 4294970846.0}) {
                         double c = 7.0;
                         Calc_Betray_Coef(w, &c);
                         r.push_back(c);
                     }
                     return r;
                 }});
    j.push_back({"Create_Alti", [](int t) {
                     std::vector<double> z(kBins);
                     const int32_t n = Create_Alti(kBins, kWidth[t], kBase[t], z.data());
                     z.push_back(n);
                     return z;
                 }});
    j.push_back({"Klet", [](int t) {
                     std::vector<double> total(kBins, 9.0);
                     Klet(inputs().lrcs[t].data(), inputs().beta_mol[t].data(), total.data(), kBins,
                          kReference[t], 0.0075, 1.0, 0.02, kLow[t]);
                     return total;
                 }});
    j.push_back({"Acof", [](int t) {
                     std::vector<double> beta = profile(t, 3), tau(kBins);
                     Acof(beta.data(), kBins, kWidth[t], tau.data());
                     beta.insert(beta.end(), tau.begin(), tau.end());
                     return beta;
                 }});
    j.push_back({"Calc_S_coef and Calc_A_coef", [](int t) {
                     const std::vector<double> &v = profile(t, 4);
                     const std::vector<double> &tau = inputs().tau[t];
                     return std::vector<double>{
                         Calc_S_coef(v.data(), kLow[t], kReference[t], 0.0075),
                         Calc_A_coef(tau.data(), v.data(), kLow[t], kReference[t], 0.0075),
                         Calc_S_coef(v.data(), 1.0, 1.0, 0.0075),               // one bin
                         Calc_A_coef(tau.data(), v.data(), -1.0, 1.0, 0.0075)}; // below bin 0
                 }});
    j.push_back({"Array_Derivative", [](int t) {
                     // Separate arrays, in place, and a partial overlap (which
                     // takes a scratch array from the heap).
                     const std::vector<double> &x = profile(t, 5);
                     std::vector<double> out(kBins), same = x, shifted(kBins + 3);
                     Array_Derivative(x.data(), kBins, kWidth[t], 1.0, -1.0, out.data());
                     Array_Derivative(same.data(), kBins, kWidth[t], 1.0, -1.0, same.data());
                     std::copy(x.begin(), x.end(), shifted.begin());
                     Array_Derivative(shifted.data(), kBins, kWidth[t], 1.0, -1.0,
                                      shifted.data() + 3);
                     out.insert(out.end(), same.begin(), same.end());
                     out.insert(out.end(), shifted.begin(), shifted.end());
                     return out;
                 }});
    j.push_back({"Array_Integral", [](int t) {
                     return std::vector<double>{
                         Array_Integral(profile(t, 1).data(), kBins, kWidth[t]),
                         Array_Integral(profile(t, 2).data(), kBins - t, -kWidth[t])};
                 }});
    return j;
}

int host_rounding(int thread)
{
    static const int modes[] = {FE_TONEAREST, FE_UPWARD,     FE_TONEAREST, FE_DOWNWARD,
                                FE_TONEAREST, FE_TOWARDZERO, FE_TONEAREST, FE_UPWARD};
    return modes[thread % 8];
}

TEST(Threads, EveryExportFromEightThreadsMatchesOneThread)
{
    const std::vector<Job> all = jobs();
    inputs(); // made before any thread changes its rounding
    // reference[t][k]: job k for thread t's data, on this thread alone.
    std::vector<std::vector<std::vector<double>>> reference(kThreads);
    for (int t = 0; t < kThreads; ++t)
        for (const Job &job : all)
            reference[t].push_back(job.run(t));

    const int kRounds = rounds();
    std::atomic<int> waiting{kThreads};
    std::vector<std::string> faults(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::fesetround(host_rounding(t));
            waiting.fetch_sub(1);
            while (waiting.load() > 0) // start together
                std::this_thread::yield();
            for (int round = 0; round < kRounds && faults[t].empty(); ++round) {
                // Each thread walks the exports from its own starting point,
                // so different exports run at the same moment.
                for (std::size_t n = 0; n < all.size(); ++n) {
                    const std::size_t k = (n + static_cast<std::size_t>(t + round)) % all.size();
                    const std::vector<double> got = all[k].run(t);
                    if (std::fegetround() != host_rounding(t)) {
                        faults[t] = std::string(all[k].name) + " changed the thread's rounding";
                        break;
                    }
                    const std::vector<double> &want = reference[t][k];
                    bool same = got.size() == want.size();
                    for (std::size_t i = 0; same && i < got.size(); ++i)
                        same = kavo_test::same(got[i], want[i]);
                    if (!same) {
                        faults[t] =
                            std::string(all[k].name) + " differs in round " + std::to_string(round);
                        break;
                    }
                }
            }
            std::fesetround(FE_TONEAREST);
        });
    }
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(faults[t], "") << "thread " << t;
}

} // namespace
