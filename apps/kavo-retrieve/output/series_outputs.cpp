#include "output/series_outputs.h"

#include "civil_time.h"
#include "errors.h"
#include "output/csv.h"
#include "output/output_file.h"
#include "output/plot.h"
#include "products.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

namespace kr {

namespace {

// The series' CSV products, in their columns' order.
constexpr Product kCsvProducts[] = {Product::range_corrected, Product::beta_total,
                                    Product::beta_aerosol, Product::ext_aerosol,
                                    Product::optical_depth};

constexpr size_t kQuicklookRows = 1000; // height rows kept a profile, at most

class NetcdfOutput : public SeriesOutput {
  public:
    NetcdfOutput(const std::string &path, const SeriesLayout &layout, TaskQueue *tasks)
        : layout_(layout), nc_(path, layout, tasks)
    {
    }
    std::any prepare(const SeriesProfile &profile) const override
    {
        return prepare_profile(layout_, profile);
    }
    void add(const SeriesItem &item, const SeriesProfile &profile, std::any &prepared) override
    {
        if (PreparedProfile *p = std::any_cast<PreparedProfile>(&prepared))
            nc_.append(std::move(*p));
        else
            nc_.append(profile);
        for (const std::string &f : item.profile.files)
            files_ += (files_.empty() ? "" : ", ") + f;
    }
    // The warnings are in retrieval_status, profile by profile.
    void finish(const SeriesRun &run) override
    {
        nc_.add_attribute("input_files", files_);
        std::string skipped;
        for (const SkippedFile &f : run.skipped)
            skipped += (skipped.empty() ? "" : "\n") + f.path + ": " + f.reason;
        if (!skipped.empty())
            nc_.add_attribute("skipped_input_files", skipped);
        nc_.finish();
    }
    void commit() override { nc_.commit(); }

  private:
    const SeriesLayout layout_; // read by prepare() on the pool's threads
    SeriesWriter nc_;
    std::string files_; // of the profiles written, ", " between them
};

class CsvOutput : public SeriesOutput {
  public:
    CsvOutput(const std::string &path, const std::vector<std::string> &header, bool with_sigma)
        : out_(path), file_(out_.open())
    {
        for (const std::string &line : header)
            std::fprintf(file_, "# %s\n", line.c_str());
        std::string columns = "time,height_km";
        for (const Product q : kCsvProducts)
            columns += "," + csv_column(product_info(q));
        for (const Product q : kSpreadProducts)
            columns += with_sigma ? "," + csv_column(product_info(q), "_sigma") : "";
        std::fprintf(file_, "%s\n", columns.c_str());
        out_.note_errors();
    }
    void add(const SeriesItem &d, const SeriesProfile &, std::any &) override
    {
        if (!d.retrieved)
            return;
        const Retrieval &r = d.r;
        // The profile's middle, as the netCDF file's time.
        const std::string when = iso_mid_time(d.profile.start, d.profile.stop);
        std::vector<double> row;
        // Rows gathered into blocks of about 64 KiB, each written at once.
        constexpr size_t kBlock = 65536;
        for (size_t i = 0; i < r.altitude.size(); ++i) {
            block_ += when;
            block_ += ',';
            append_number(block_, r.altitude[i], 6);
            row.clear();
            for (const Product q : kCsvProducts)
                row.push_back((r.*product_info(q).values)[i]);
            if (const Uncertainty *u = r.uncertainty.get())
                for (const Product q : kSpreadProducts)
                    row.push_back((u->*product_info(q).spread).sigma[i]);
            for (double v : row) {
                block_ += ',';
                if (!std::isnan(v))
                    append_number(block_, v, 10);
            }
            block_ += '\n';
            if (block_.size() >= kBlock || i + 1 == r.altitude.size()) {
                std::fwrite(block_.data(), 1, block_.size(), file_);
                out_.note_errors();
                block_.clear();
            }
        }
    }
    void finish(const SeriesRun &) override { out_.finish(); }
    void commit() override { out_.commit(); }

  private:
    OutputFile out_;
    std::FILE *file_;
    std::string block_; // the rows not yet written
};

std::string num(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// Height rows of the quicklook: means over k bins of the finite values.
std::vector<double> decimate(const double *v, size_t n, size_t k)
{
    std::vector<double> out((n + k - 1) / k);
    for (size_t j = 0; j < out.size(); ++j) {
        double s = 0.0;
        size_t c = 0;
        for (size_t i = j * k; i < std::min(n, (j + 1) * k); ++i)
            if (std::isfinite(v[i])) {
                s += v[i];
                ++c;
            }
        out[j] = c ? s / static_cast<double>(c) : std::numeric_limits<double>::quiet_NaN();
    }
    return out;
}

class QuicklookOutput : public SeriesOutput {
  public:
    QuicklookOutput(const std::string &path, const SeriesLayout &layout, const std::string &title,
                    const QuicklookOptions &options)
        : out_(path), layout_(layout), title_(title)
    {
        check_plot_path(path);
        const size_t n = layout.height_m.size();
        while (bins_ < n && layout.height_m[bins_] <= options.top_km * 1000.0)
            ++bins_;
        if (bins_ == 0)
            throw InputError("--plot-top " + num(options.top_km) +
                             ": the quicklook's top lies below the first bin, whose centre is " +
                             (n ? num(layout.height_m[0] / 1000.0) : std::string("none")) +
                             " km above the station");
        k_ = std::max<size_t>(1, (bins_ + kQuicklookRows - 1) / kQuicklookRows);
        const ProductInfo &rcs = product_info(Product::range_corrected),
                          &beta = product_info(Product::beta_total);
        rcs_ = {rcs.title, layout.signal_units, true, {}};
        beta_ = {beta.title, beta.display_unit, true, {}};
        for (const ColourRange &c : options.colour_ranges)
            for (const auto &[product, field] :
                 {std::pair<Product, QuicklookField *>{Product::range_corrected, &rcs_},
                  {Product::beta_total, &beta_}})
                if (c.panel == product_info(product).name) {
                    field->fixed_scale = true;
                    field->low = c.low;
                    field->high = c.high;
                }
    }
    void add(const SeriesItem &, const SeriesProfile &sp, std::any &) override
    {
        ql_.time_start.push_back(sp.time_start);
        ql_.time_stop.push_back(sp.time_stop);
        // The backscatter where it is drawn (bin_drawn): low signal-to-noise,
        // signal lost, saturated and cleared bins are left empty.  The
        // range-corrected signal is the measurement, drawn as recorded.
        drawn_.assign(sp.backscatter.begin(), sp.backscatter.end());
        for (size_t i = 0; i < drawn_.size() && i < sp.retrieval_flag.size(); ++i)
            if (!bin_drawn(sp.retrieval_flag[i]))
                drawn_[i] = std::numeric_limits<double>::quiet_NaN();
        for (const auto &[field, values] :
             {std::pair<QuicklookField *, const std::vector<double> *>{&rcs_,
                                                                       &sp.range_corrected_signal},
              {&beta_, &drawn_}}) {
            const std::vector<double> rows = decimate(values->data(), bins_, k_);
            field->values.insert(field->values.end(), rows.begin(), rows.end());
        }
    }
    void finish(const SeriesRun &) override
    {
        if (ql_.time_start.empty())
            return;
        for (size_t j = 0; j < (bins_ + k_ - 1) / k_; ++j) {
            // The row's centre, km above sea level.
            const size_t mid = std::min(bins_ - 1, j * k_ + k_ / 2);
            ql_.height.push_back(layout_.altitude_m[mid] / 1000.0);
        }
        // The date of the first profile, or the first and the last.
        const std::string first = iso_time(static_cast<int64_t>(ql_.time_start.front())),
                          last = iso_time(static_cast<int64_t>(ql_.time_start.back()));
        ql_.title = title_ + ", " + first.substr(0, 10) +
                    (last.substr(0, 10) == first.substr(0, 10) ? "" : " to " + last.substr(0, 10));
        ql_.fields = {rcs_, beta_};
        write_quicklook(out_, ql_);
    }
    void commit() override { out_.commit(); }

  private:
    OutputFile out_;
    const SeriesLayout &layout_;
    std::string title_;
    size_t bins_ = 0, k_ = 1;
    Quicklook ql_;
    QuicklookField rcs_, beta_;
    std::vector<double> drawn_; // the backscatter as drawn, of the profile being added
};

} // namespace

std::unique_ptr<SeriesOutput> netcdf_series_output(const std::string &path,
                                                   const SeriesLayout &layout, TaskQueue *tasks)
{
    return std::make_unique<NetcdfOutput>(path, layout, tasks);
}

std::unique_ptr<SeriesOutput>
csv_series_output(const std::string &path, const std::vector<std::string> &header, bool with_sigma)
{
    return std::make_unique<CsvOutput>(path, header, with_sigma);
}

std::unique_ptr<SeriesOutput> quicklook_series_output(const std::string &path,
                                                      const SeriesLayout &layout,
                                                      const std::string &title,
                                                      const QuicklookOptions &options)
{
    return std::make_unique<QuicklookOutput>(path, layout, title, options);
}

} // namespace kr
