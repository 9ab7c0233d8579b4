#include "overlap.h"

#include "beam.h"
#include "format.h"
#include "input/overlap_file.h"

#include <limits>

namespace kr {

using format::g;

bool has_overlap(const Settings &s)
{
    return s.overlap != nullptr || s.full_overlap_km > 0.0;
}

std::vector<double> overlap_at_bins(const Settings &s, uint32_t n)
{
    std::vector<double> o;
    if (!has_overlap(s))
        return o;
    o.resize(n);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (uint32_t i = 0; i < n; ++i) {
        const double r = bin_centre_range(i, s.bin_width, s.delayed);
        o[i] = s.overlap ? overlap_at(*s.overlap, r) : r >= s.full_overlap_km ? 1.0 : nan;
    }
    return o;
}

int32_t lowest_overlap_bin(const std::vector<double> &overlap, double min)
{
    for (size_t i = overlap.size(); i > 0; --i)
        if (!(overlap[i - 1] >= min))
            return static_cast<int32_t>(i);
    return 0;
}

BinFlags overlap_flags(double overlap, double min)
{
    if (!(overlap >= min))
        return kBinBelowOverlap;
    return overlap < 1.0 ? kBinOverlapCorrected : BinFlags{0};
}

void apply_overlap(const double *overlap, double min, double *signal, double *noise, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (!(overlap[i] >= min))
            continue;
        signal[i] = signal[i] / overlap[i];
        if (noise)
            noise[i] = noise[i] / overlap[i];
    }
}

std::string overlap_text(const Settings &s)
{
    if (s.overlap) {
        const OverlapTable &t = *s.overlap;
        return t.name + " (" + std::to_string(t.range_km.size()) + " rows, " +
               g(t.range_km.front()) + " to " + g(t.range_km.back()) + " km along the beam)";
    }
    if (s.full_overlap_km > 0.0)
        return "full overlap from " + g(s.full_overlap_km) + " km along the beam, none below";
    return "none";
}

} // namespace kr
