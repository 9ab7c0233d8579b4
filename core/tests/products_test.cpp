// The product record: one entry a product in the order of its enum, names
// that no two products share, the CSV columns the outputs have always
// carried, and a Monte-Carlo spread exactly for the inversion's products.
#include "products.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(Products, OneEntryEachInTheOrderOfTheEnumWithDistinctNames)
{
    const std::vector<kr::ProductInfo> &table = kr::product_table();
    std::set<std::string> names, columns;
    const kr::Retrieval r;
    std::set<const std::vector<double> *> values; // distinct members of a retrieval
    for (size_t i = 0; i < table.size(); ++i) {
        const kr::ProductInfo &q = table[i];
        SCOPED_TRACE(q.name);
        EXPECT_EQ(static_cast<size_t>(q.product), i);
        EXPECT_EQ(&kr::product_info(q.product), &q);
        for (const char *text : {q.name, q.csv, q.title, q.long_name})
            EXPECT_TRUE(text && *text);
        EXPECT_TRUE(names.insert(q.name).second);
        EXPECT_TRUE(columns.insert(kr::csv_column(q)).second);
        EXPECT_TRUE(values.insert(&(r.*q.values)).second);
        EXPECT_EQ(q.unit == nullptr, q.display_unit == nullptr);
    }
    EXPECT_EQ(table.back().product, kr::Product::optical_depth);
}

TEST(Products, CsvColumnsCarryTheirUnit)
{
    using kr::Product;
    const struct {
        Product p;
        const char *part, *column;
    } cases[] = {
        {Product::altitude, "", "height_km"},
        {Product::raw, "", "raw"},                         // the file's own unit
        {Product::range_corrected, "", "range_corrected"}, // the signal's unit km^2
        {Product::beta_total, "", "beta_total_km-1_sr-1"}, // blanks become '_'
        {Product::beta_total, "_p16", "beta_total_p16_km-1_sr-1"},
        {Product::ext_aerosol, "_sigma", "extinction_aerosol_sigma_km-1"},
        {Product::optical_depth, "_sigma", "optical_depth_sigma"}, // dimensionless
    };
    for (const auto &c : cases)
        EXPECT_EQ(kr::csv_column(kr::product_info(c.p), c.part), c.column);
}

TEST(Products, TheMonteCarloSpreadsTheInversionsFourProducts)
{
    std::set<kr::Product> spread(std::begin(kr::kSpreadProducts), std::end(kr::kSpreadProducts));
    EXPECT_EQ(spread.size(), 4u);
    for (const kr::ProductInfo &q : kr::product_table()) {
        SCOPED_TRACE(q.name);
        const bool has = spread.count(q.product) != 0;
        EXPECT_EQ(q.spread != nullptr, has);
        EXPECT_EQ(q.sigma_long_name != nullptr, has);
        if (has) {
            EXPECT_TRUE(q.retrieved_only) << "a spread exists only where a bin is retrieved";
        }
    }
}

} // namespace
