#include "products.h"

#include <string>

namespace kr {

namespace {

constexpr const char *kPerKmSr = "km\u207b\u00b9 sr\u207b\u00b9";
constexpr const char *kPerKm = "km\u207b\u00b9";

} // namespace

const std::vector<ProductInfo> &product_table()
{
    static const std::vector<ProductInfo> table = {
        {Product::altitude, "height", "height", "km", "km", "height above the station",
         "height of the bin centre above the instrument", nullptr, nullptr, false,
         &Retrieval::altitude, nullptr},
        {Product::raw, "raw_signal", "raw", nullptr, nullptr, "raw signal", "the record as read",
         nullptr, nullptr, false, &Retrieval::raw, nullptr},
        {Product::range_corrected, "range_corrected_signal", "range_corrected", nullptr, nullptr,
         "range-corrected signal", "range-corrected signal, background subtracted", nullptr,
         nullptr, false, &Retrieval::rcs, nullptr},
        {Product::beta_total, "backscatter", "beta_total", "km-1 sr-1", kPerKmSr,
         "total backscatter", "total (aerosol and molecular) backscatter coefficient",
         "total backscatter coefficient standard uncertainty", nullptr, true,
         &Retrieval::beta_total, &Uncertainty::beta_total},
        {Product::beta_molecular, "molecular_backscatter", "beta_molecular", "km-1 sr-1", kPerKmSr,
         "molecular backscatter", "molecular backscatter coefficient", nullptr, nullptr, false,
         &Retrieval::beta_mol, nullptr},
        {Product::beta_aerosol, "aerosol_backscatter", "beta_aerosol", "km-1 sr-1", kPerKmSr,
         "aerosol backscatter", "aerosol backscatter coefficient",
         "aerosol backscatter coefficient standard uncertainty", nullptr, true,
         &Retrieval::beta_aerosol, &Uncertainty::beta_aerosol},
        {Product::extinction, "extinction", "extinction", "km-1", kPerKm, "total extinction",
         "total (aerosol and molecular) extinction coefficient", nullptr, nullptr, true,
         &Retrieval::extinction, nullptr},
        {Product::ext_aerosol, "aerosol_extinction", "extinction_aerosol", "km-1", kPerKm,
         "aerosol extinction", "aerosol extinction coefficient",
         "aerosol extinction coefficient standard uncertainty",
         "volume_extinction_coefficient_in_air_due_to_ambient_aerosol_particles", true,
         &Retrieval::ext_aerosol, &Uncertainty::ext_aerosol},
        {Product::optical_depth, "optical_depth", "optical_depth", "1", "", "optical depth",
         "total optical depth from the lidar",
         "total optical depth from the lidar standard uncertainty", nullptr, true,
         &Retrieval::optical_depth, &Uncertainty::optical_depth},
    };
    return table;
}

const ProductInfo &product_info(Product p)
{
    return product_table()[static_cast<size_t>(p)];
}

std::string csv_column(const ProductInfo &info, const std::string &part)
{
    std::string name = std::string(info.csv) + part;
    if (info.unit && std::string(info.unit) != "1") {
        name += '_';
        for (const char *c = info.unit; *c; ++c)
            name += *c == ' ' ? '_' : *c;
    }
    return name;
}

} // namespace kr
