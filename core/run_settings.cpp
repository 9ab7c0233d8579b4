#include "run_settings.h"

#include "checks.h"
#include "errors.h"
#include "prepare.h"

#include <algorithm>

namespace kr {

void complete_bins_from_record(Settings &s, const Given &given, size_t size)
{
    s.bins = given.bins ? s.bins : static_cast<uint32_t>(size);
    const uint32_t tenth = std::max<uint32_t>(1, static_cast<uint32_t>(size / 10));
    s.bg_bins = given.bg_bins ? s.bg_bins : tenth;
    s.bg_first = given.bg_first ? s.bg_first
                                : static_cast<uint32_t>(size - std::min<size_t>(s.bg_bins, size));
}

SeriesOptions series_reader_options(const RunSettings &r)
{
    SeriesOptions so = r.series;
    if (r.given.wavelength)
        so.wavelength_nm = r.settings.wavelength / 10.0;
    if (r.given.bg_first)
        so.bg_first = r.settings.bg_first;
    if (r.given.bg_bins)
        so.bg_bins = r.settings.bg_bins;
    return so;
}

Settings profile_settings(const RunSettings &r, const CombinedProfile &p)
{
    if (!p.glue_error.empty())
        throw InputError(p.glue_error);
    Settings s = r.settings;
    SettingSources from;
    const std::string header = p.files.empty() ? std::string() : p.files.front();
    s.bin_width = p.bin_width_km;
    from.bin_width = header;
    s.zenith_deg = p.zenith_deg;
    if (!r.given.wavelength) {
        s.wavelength = p.wavelength_nm * 10.0;
        from.wavelength = header;
    }
    station_from_header(s, r.given, p);
    if (!r.given.temperature && p.temperature_k)
        from.temperature = header;
    if (!r.given.pressure && p.pressure_hpa)
        from.pressure = header;
    if (p.photon_counting)
        s.photon_exposure_us = static_cast<double>(p.shots) * p.bin_time_us;
    if (p.glue)
        s.glued = p.glue->record_model(p.adc_bits, p.adc_range_v * 1000.0);
    complete_bins_from_record(s, r.given, p.record.size());
    check_settings(s, from);
    return s;
}

} // namespace kr
