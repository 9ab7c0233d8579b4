// Runs a computation under floating-point environments that hosts set
// (directed rounding, unmasked divide-by-zero and invalid traps, a flag of
// the host's own already raised) and checks that the library gives the same
// bits as under the default environment and hands the host's environment
// back untouched.
#ifndef KAVO_TESTS_SUPPORT_HOSTILE_ENV_H
#define KAVO_TESTS_SUPPORT_HOSTILE_ENV_H

#include <gtest/gtest.h>

#include <cfenv>
#include <functional>
#include <vector>

#include "support/bits.h"

namespace kavo_test {

struct HostEnv {
    const char *name;
    int rounding;
    int traps; // exceptions unmasked (glibc only)
};

inline std::vector<HostEnv> hostile_envs()
{
    std::vector<HostEnv> envs = {
        {"upward", FE_UPWARD, 0}, {"downward", FE_DOWNWARD, 0}, {"toward_zero", FE_TOWARDZERO, 0}};
#if defined(__GLIBC__)
    envs.push_back({"traps_and_upward", FE_UPWARD, FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW});
    envs.push_back({"traps_nearest", FE_TONEAREST, FE_DIVBYZERO | FE_INVALID});
#endif
    return envs;
}

// compute() returns every result of the calls it makes, flattened.
inline void expect_environment_independent(const std::function<std::vector<double>()> &compute)
{
    std::feclearexcept(FE_ALL_EXCEPT);
    const std::vector<double> reference = compute();
    std::feclearexcept(FE_ALL_EXCEPT);

    for (const HostEnv &env : hostile_envs()) {
        SCOPED_TRACE(env.name);
        std::fenv_t host_default;
        std::fegetenv(&host_default);
        std::feclearexcept(FE_ALL_EXCEPT);
        std::feraiseexcept(FE_INEXACT); // the host's own flag, to be kept
        ASSERT_EQ(std::fesetround(env.rounding), 0);
#if defined(__GLIBC__)
        if (env.traps)
            feenableexcept(env.traps);
#endif
        const std::vector<double> got = compute();

        const int rounding_after = std::fegetround();
#if defined(__GLIBC__)
        const int traps_after = fegetexcept();
        fedisableexcept(FE_ALL_EXCEPT);
#endif
        const int flags_after = std::fetestexcept(FE_ALL_EXCEPT);
        std::fesetenv(&host_default);

        EXPECT_EQ(rounding_after, env.rounding) << "rounding mode not restored";
#if defined(__GLIBC__)
        EXPECT_EQ(traps_after, env.traps) << "exception masks not restored";
#endif
        EXPECT_EQ(flags_after, FE_INEXACT) << "host flags not kept, or library flags leaked";
        ASSERT_EQ(got.size(), reference.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_SAME(got[i], reference[i]) << "result " << i;
    }
}

} // namespace kavo_test

#endif
