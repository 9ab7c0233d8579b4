// The product record of a retrieval: one table of its per-bin quantities,
// each with its name, unit, long name and where it lies in a Retrieval and
// in the Monte-Carlo's Uncertainty.  The netCDF writer, the CSV, the plots
// and the Monte-Carlo statistics read their names, units and values from
// here; the flags of a bin are bin_flags.h.
#ifndef KAVO_RETRIEVE_PRODUCTS_H
#define KAVO_RETRIEVE_PRODUCTS_H

#include "pipeline.h"
#include "uncertainty.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kr {

enum class Product {
    altitude,        // bin centre, km above the instrument (the CSV's height_km)
    raw,             // the record as read, the file's unit
    range_corrected, // background removed, times the squared range: the signal's unit km^2
    beta_total,      // retrieved total backscatter
    beta_molecular,  // molecular backscatter
    beta_aerosol,    // total - molecular
    extinction,      // total extinction
    ext_aerosol,     // aerosol backscatter times the lidar ratio
    optical_depth,   // total, from the instrument to the bin
};

struct ProductInfo {
    Product product;
    const char *name;            // the netCDF variable
    const char *csv;             // the CSV column's stem; csv_column() adds the unit
    const char *unit;            // UDUNITS form ("km-1 sr-1"); nullptr: the signal's own unit
    const char *display_unit;    // the same for a picture ("km\u207b\u00b9 sr\u207b\u00b9")
    const char *title;           // a few words for a plot's panel or legend
    const char *long_name;       // netCDF long_name
    const char *sigma_long_name; // of its Monte-Carlo standard uncertainty; nullptr: none
    const char *standard_name;   // the CF standard name; nullptr where none is given
    bool retrieved_only;         // a value only where the bin is retrieved (NaN elsewhere)
    std::vector<double> Retrieval::*values;
    Spread Uncertainty::*spread; // the Monte-Carlo's spread of it; nullptr: none
};

// Every product, in the order above.
const std::vector<ProductInfo> &product_table();
const ProductInfo &product_info(Product p);

// The products the Monte-Carlo gives a spread of, in the order of an
// inversion's outputs (InversionOutputs): total and aerosol backscatter,
// aerosol extinction, optical depth.
constexpr Product kSpreadProducts[] = {Product::beta_total, Product::beta_aerosol,
                                       Product::ext_aerosol, Product::optical_depth};

// "beta_total_km-1_sr-1": the CSV column of a product, its stem, then
// `part` ("_sigma", "_p16", ...), then its unit with blanks as '_' (none for
// a dimensionless one or the signal's own unit).
std::string csv_column(const ProductInfo &info, const std::string &part = "");

} // namespace kr

#endif
