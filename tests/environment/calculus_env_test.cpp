#include <gtest/gtest.h>

#include <vector>

#include "kavo.h"
#include "support/hostile_env.h"

using kavo_test::kInf;
using kavo_test::kNaN;

namespace {

// Inputs chosen so that the calls round inexactly, divide by zero (0/0 as
// well), overflow, and subtract infinities; the derivative takes each of its
// paths: separate arrays, in place, a partial overlap and a single element.
TEST(HostEnvironment, CalculusIsIndependentOfTheHost)
{
    kavo_test::expect_environment_independent([] {
        std::vector<double> r;
        const double x[5] = {0.1, 1.0 / 3.0, 0.7, 1e308, -1e308};
        double out[5];
        Array_Derivative(x, 5, 0.3, -0.2, 2.0 / 3.0, out);
        r.insert(r.end(), out, out + 5);
        const double flat[3] = {1.0, 1.0, 2.0};
        Array_Derivative(flat, 3, 0.0, 1.0, 1.0, out); // x/0 and 0/0
        r.insert(r.end(), out, out + 3);
        double same[5] = {0.1, 1.0 / 3.0, 0.7, kInf, kInf};
        Array_Derivative(same, 5, 0.0075, 0.3, kNaN, same);
        r.insert(r.end(), same, same + 5);
        double shifted[6] = {0.0, 0.1, 1.0 / 3.0, 0.7, 1.1, 0.9};
        Array_Derivative(shifted + 1, 5, 0.0075, 0.3, -0.3, shifted);
        r.insert(r.end(), shifted, shifted + 6);
        Array_Derivative(x, 1, 1.0 / 3.0, 0.1, 0.7, out);
        r.push_back(out[0]);

        r.push_back(Array_Integral(x, 3, 0.0075));
        r.push_back(Array_Integral(x, 4, 1.0 / 3.0));
        const double big[3] = {1e308, 1e308, -kInf};
        r.push_back(Array_Integral(big, 2, 1.0)); // overflow
        r.push_back(Array_Integral(big, 3, 1.0)); // inf - inf
        return r;
    });
}

} // namespace
