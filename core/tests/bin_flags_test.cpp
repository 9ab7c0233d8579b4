// The per-bin notes of a retrieval on profiles that show their fault: the
// built-in lidar-equation profile with an opaque cloud at 5.0 to 5.3 km and
// Gaussian noise, whose signal above the cloud is noise alone.  Every bin
// there is low in signal-to-noise, its ratio scattering about 0, and its
// signal lost from the cloud's top up; the bins below the cloud keep their
// signal and carry no note.  And none of it depends on the signal's unit.
#include "bin_flags.h"
#include "pipeline.h"
#include "plausibility.h"
#include "settings.h"
#include "synthetic.h"
#include "warnings.h"

#include "input/licel.h"
#include "input/series.h"
#include "run_settings.h"
#include "synthetic_night.h"

#include "builtin_profile.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr double kCloudBase = 5.0, kCloudTop = 5.3; // km
// Aerosol backscatter in the cloud, km^-1 sr^-1: at the built-in profile's
// 50 sr an optical depth of 4, a two-way transmission of e^-8.  Above it the
// clean air's signal (about 60 a sample at 8 km) is 0.02, under the noise of
// 1 a sample.
constexpr double kCloudBackscatter = 4.0 / (50.0 * (kCloudTop - kCloudBase));

// The built-in profile's record with the cloud, and the noise of seed.
std::vector<double> cloud_record(const kr::Settings &s, uint64_t seed)
{
    const auto aerosol = [](double z) {
        return kr::synthetic_aerosol_backscatter(z) +
               (z >= kCloudBase && z < kCloudTop ? kCloudBackscatter : 0.0);
    };
    const kr::Synthetic m =
        kr::make_synthetic(s.bin_width, s.delayed, s.temperature, s.pressure,
                           kr::molecular_cross_section(s).x1e5, s.lidar_ratio, aerosol);
    return kr::noisy_record(m.record, seed);
}

// The first bin whose window (2 half + 1 bins) lies wholly above the cloud,
// and the last whose window lies wholly below it.
int32_t first_above_cloud(const kr::Retrieval &r)
{
    int32_t i = 0;
    while (r.altitude[i] - 0.5 * 0.0075 < kCloudTop)
        ++i;
    return i + r.inversion.half;
}
int32_t last_below_cloud(const kr::Retrieval &r)
{
    int32_t i = 0;
    while (r.altitude[i + 1] + 0.5 * 0.0075 < kCloudBase)
        ++i;
    return i - r.inversion.half;
}

// Above the cloud the running mean holds noise alone: its ratio scatters
// about 0 by about 1, and every bin is below 3, low SNR.  The mean is of the
// samples less the background, negative ones included: the conditioned
// signal, negative bins cleared to 0, reads 0.4 of a sample's noise there
// and a ratio of 2.5 over the 41 bins, which left bins of noise unflagged
// and drawn.  Below the cloud the signal stands far above its noise.  Two
// reference windows, whose length is the running mean's, and several
// draws of the noise.
TEST(BinFlags, NoiseAboveAnOpaqueCloudIsLowInSignalToNoise)
{
    for (const double ref_window : {0.3, 0.6}) {
        double sum = 0.0; // of the ratios above the cloud, every draw
        int64_t count = 0;
        for (const uint64_t seed : {1, 2, 3, 4, 5}) {
            SCOPED_TRACE("reference window " + std::to_string(ref_window) + " km, noise seed " +
                         std::to_string(seed));
            kr::Settings s = kr_test::builtin_settings(false);
            s.ref_window = ref_window;
            const kr::Retrieval r = kr::retrieve(cloud_record(s, seed), s);
            ASSERT_EQ(r.k_ref, 1068);
            const int32_t above = first_above_cloud(r), below = last_below_cloud(r);
            ASSERT_LT(above, r.k_ref);
            for (int32_t i = above; i < r.k_ref; ++i) {
                EXPECT_TRUE(r.flag[i] & kr::kBinLowSnr) << i << ": " << r.snr[i];
                sum += r.snr[i];
                ++count;
            }
            for (int32_t i = r.k_low; i <= below; ++i) {
                EXPECT_EQ(r.flag[i] & (kr::kBinLowSnr | kr::kBinSignalLost), 0) << i;
                EXPECT_GT(r.snr[i], 10.0 * kr::plausible::kLowSnr) << i;
            }
        }
        // The windows of a draw share the background's error, and few of
        // them are apart; five draws hold the mean within 1 of 0 (0.3 and
        // 0.45 here; the cleared signal's was 2.2 and 2.9).
        EXPECT_LT(std::abs(sum / static_cast<double>(count)), 1.0)
            << sum / static_cast<double>(count);
    }
}

// Signal lost: from the cloud's top, where the ratio falls below 1 without
// rising to 3 again, every bin up to the reference, and none below the
// cloud.  Noise alone rises above 1 in a sixth of its windows: "below 1
// and staying below up to the reference" began wherever the noise last did,
// anywhere from the cloud to just below the reference.  The reference
// window holds noise alone too, and says so.
TEST(BinFlags, SignalIsLostFromTheTopOfAnOpaqueCloud)
{
    for (const double ref_window : {0.3, 0.6}) {
        for (const uint64_t seed : {1, 2, 3, 4, 5}) {
            SCOPED_TRACE("reference window " + std::to_string(ref_window) + " km, noise seed " +
                         std::to_string(seed));
            kr::Settings s = kr_test::builtin_settings(false);
            s.ref_window = ref_window;
            const kr::Retrieval r = kr::retrieve(cloud_record(s, seed), s);
            const int32_t above = first_above_cloud(r), below = last_below_cloud(r);
            int32_t first = 0;
            while (first < r.k_ref && !(r.flag[first] & kr::kBinSignalLost))
                ++first;
            EXPECT_GT(first, below);
            EXPECT_LE(first, above + r.inversion.half) << r.altitude[first] << " km";
            for (int32_t i = first; i < r.k_ref; ++i)
                ASSERT_TRUE(r.flag[i] & kr::kBinSignalLost) << i;
            EXPECT_EQ(r.flag[r.k_ref] & kr::kBinSignalLost, 0);
            bool noisy = false;
            for (size_t k = 0; k < r.warnings.size(); ++k)
                noisy |= r.warnings.code(k) == kr::WarningCode::noisy_reference;
            EXPECT_TRUE(noisy);
        }
    }
}

// The same profile in another unit, times 1e-3 and 1e3, with its notes:
// the same flags and warnings, the backscatter and the aerosol optical
// depth within 1e-12.  The noisy cloud profile (a text profile: low SNR and
// signal lost above the cloud, a noisy reference), and a noisy analog
// profile of the synthetic night of one second (2000 shots) with its
// reference at 20 km (low SNR over kilometres below it), its ADC's range in the
// same unit as its signal.
TEST(BinFlags, TheNotesDoNotDependOnTheSignalsUnit)
{
    struct Profile {
        std::string name;
        std::vector<double> record;
        kr::Settings settings;
    };
    std::vector<Profile> profiles;
    {
        kr::Settings s = kr_test::builtin_settings(false);
        profiles.push_back({"text, an opaque cloud", cloud_record(s, 3), s});
    }
    const std::filesystem::path dir = kr_test::fresh_scratch_dir("kr-bin-flags-unit");
    {
        kr::NightOptions night;
        night.count = 1;
        night.bins = 4000;
        night.seconds_per_file = 1;
        const std::string path = (dir / "a").string();
        kr::write_licel_file(path, kr::synthetic_night_file(night, 0));
        kr::RunSettings run;
        run.series.channel = "BT0";
        run.settings.z_ref = 20.0;
        std::vector<std::string> warnings;
        const kr::CombinedProfile p =
            kr::read_group(kr::plan_series({path}, run.series), 0, run.series, warnings);
        profiles.push_back({"analog raw file", p.record, kr::profile_settings(run, p)});
    }
    std::filesystem::remove_all(dir);
    for (const Profile &p : profiles) {
        SCOPED_TRACE(p.name);
        const kr::Retrieval ref = kr::retrieve(p.record, p.settings);
        int32_t low = 0;
        for (int32_t i = ref.k_low; i < ref.k_ref; ++i)
            low += (ref.flag[i] & kr::kBinLowSnr) ? 1 : 0;
        EXPECT_GT(low, 100);
        EXPECT_FALSE(ref.warnings.empty());
        for (const double scale : {1e-3, 1e3}) {
            SCOPED_TRACE(scale);
            std::vector<double> scaled = p.record;
            for (double &v : scaled)
                v *= scale;
            kr::Settings s = p.settings;
            s.adc_range_mv *= scale;
            const kr::Retrieval r = kr::retrieve(scaled, s);
            EXPECT_EQ(r.flag, ref.flag);
            EXPECT_EQ(r.warnings, ref.warnings);
            EXPECT_NEAR(r.aerosol_od, ref.aerosol_od, 1e-12 * std::fabs(ref.aerosol_od));
            // Relative to the bin's backscatter, or to its molecular one
            // where noise leaves the total far below that: a total of 2e-6
            // under a molecular 6e-4 km^-1 sr^-1 is the small difference of
            // terms of the molecular's size, and their rounding in the
            // other unit is 1e-12 of the total there.
            for (size_t i = 0; i < r.beta_total.size(); ++i) {
                if (std::isnan(ref.beta_total[i])) {
                    EXPECT_TRUE(std::isnan(r.beta_total[i])) << i;
                    continue;
                }
                ASSERT_NEAR(r.beta_total[i], ref.beta_total[i],
                            1e-12 * std::max(std::fabs(ref.beta_total[i]), ref.beta_mol[i]))
                    << i;
            }
        }
    }
}

} // namespace
