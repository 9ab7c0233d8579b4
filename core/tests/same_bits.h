// Profiles compared bit for bit: the library tests' same() (identical bits,
// or both NaN) for one value, and element by element for a profile.
#ifndef KR_TEST_SAME_BITS_H
#define KR_TEST_SAME_BITS_H

#include "support/bits.h"

#include <cstddef>
#include <vector>

namespace kr_test {

using kavo_test::same;

inline bool same(const std::vector<double> &a, const std::vector<double> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i]))
            return false;
    return true;
}

} // namespace kr_test

#endif
