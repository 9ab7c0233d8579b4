// The built-in profile of kavo-retrieve as the unit tests retrieve it: its
// settings (7.5 m bins, the 200 background bins after the 2000 of the
// profile) and its record, from the lidar equation with the library's
// molecular atmosphere.
#ifndef KR_TEST_BUILTIN_PROFILE_H
#define KR_TEST_BUILTIN_PROFILE_H

#include "pipeline.h"
#include "settings.h"
#include "synthetic.h"

#include <vector>

namespace kr_test {

// with_layer: the layer of the built-in profile (2.5 to 4.5 km) too.
inline kr::Settings builtin_settings(bool with_layer = true)
{
    kr::Settings s;
    s.bin_width = 0.0075;
    s.bins = kr::Synthetic::kProfileBins;
    s.bg_first = kr::Synthetic::kProfileBins;
    s.bg_bins = kr::Synthetic::kBackgroundBins;
    if (with_layer) {
        s.layer_low = kr::Synthetic::kLayerLow;
        s.layer_high = kr::Synthetic::kLayerHigh;
    }
    return s;
}

inline std::vector<double> builtin_record(const kr::Settings &s)
{
    return kr::make_synthetic(s.bin_width, s.delayed, s.temperature, s.pressure,
                              kr::molecular_cross_section(s).x1e5, s.lidar_ratio)
        .record;
}

} // namespace kr_test

#endif
