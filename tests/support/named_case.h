// Rows of the parameterised tables.  A row type derives from Named: its
// name is the name GoogleTest gives the case (CaseName{} as the last
// argument of INSTANTIATE_TEST_SUITE_P) and what it prints for the
// parameter of a failing case.  A table of plain values (counts,
// wavelengths) is made of Row<T>, through rows().
#ifndef KAVO_TESTS_SUPPORT_NAMED_CASE_H
#define KAVO_TESTS_SUPPORT_NAMED_CASE_H

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace kavo_test {

struct Named {
    std::string name; // letters, digits and underscores

    // Found through the base class for every row type.
    friend std::ostream &operator<<(std::ostream &os, const Named &row) { return os << row.name; }
};

struct CaseName {
    template <class Row> std::string operator()(const ::testing::TestParamInfo<Row> &info) const
    {
        return info.param.name;
    }
};

template <class T> struct Row : Named {
    T value;
};

// One row per value, named prefix + the value for an integer (a negative one
// as "minus" + its magnitude), prefix + its position for any other type.
template <class T> std::vector<Row<T>> rows(const std::string &prefix, const std::vector<T> &values)
{
    std::vector<Row<T>> table;
    for (std::size_t k = 0; k < values.size(); ++k) {
        std::string suffix;
        if constexpr (std::is_integral_v<T>) {
            const long long v = static_cast<long long>(values[k]);
            suffix = v < 0 ? "minus" + std::to_string(-v) : std::to_string(v);
        } else {
            suffix = std::to_string(k);
        }
        table.push_back({{prefix + suffix}, values[k]});
    }
    return table;
}

} // namespace kavo_test

#endif
