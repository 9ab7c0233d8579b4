// The sample (Pearson) correlation of two series of the same length, for
// the tests that show two random streams, or the noise of two files or
// datasets drawn from them, to be independent.
#ifndef KR_TEST_CORRELATION_H
#define KR_TEST_CORRELATION_H

#include <cmath>
#include <cstddef>
#include <numeric>
#include <vector>

namespace kr_test {

inline double correlation(const std::vector<double> &x, const std::vector<double> &y)
{
    const double n = static_cast<double>(x.size());
    const double mx = std::accumulate(x.begin(), x.end(), 0.0) / n;
    const double my = std::accumulate(y.begin(), y.end(), 0.0) / n;
    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxy / std::sqrt(sxx * syy);
}

} // namespace kr_test

#endif
