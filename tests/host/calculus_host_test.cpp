/*
 * Calls the derivative and the integral through pointers looked up in the loaded library, on short
 * arrays whose results are exact in double.
 */
#include "host/host_fixture.h"

namespace {

using Array_Derivative_fn = void (*)(const double *, int32_t, double, double, double, double *);
using Array_Integral_fn = double (*)(const double *, int32_t, double);

TEST_F(KavoHost, CalculusExportsBindAndRun)
{
    auto derivative = bind<Array_Derivative_fn>("Array_Derivative");
    auto integral = bind<Array_Integral_fn>("Array_Integral");
    ASSERT_TRUE(derivative && integral);

    double x[5] = {1, 4, 9, 16, -1};
    double out[4];
    derivative(x, 4, 0.5, 0.0, 25.0, out);
    EXPECT_EQ(out[0], 4.0);
    EXPECT_EQ(out[3], 16.0);
    // Input {4, 9, 16} between 1 and 16 gives {4, 6, 3.5}; x[3] lies past the output and must stay
    // 16.
    derivative(x + 1, 3, 1.0, 1.0, 16.0, x); // output one element before input
    EXPECT_EQ(x[0], 4.0);
    EXPECT_EQ(x[1], 6.0);
    EXPECT_EQ(x[2], 3.5);
    EXPECT_EQ(x[3], 16.0);
    const double squares[4] = {0, 1, 4, 9};
    EXPECT_EQ(integral(squares, 4, 0.5), 4.75);
    EXPECT_EQ(integral(squares, 1, 0.5), 0.0);
}

} // namespace
