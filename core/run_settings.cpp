#include "run_settings.h"

#include "checks.h"
#include "errors.h"
#include "format.h"
#include "prepare.h"
#include "sounding_atmosphere.h"

#include <algorithm>
#include <cmath>

namespace kr {

std::shared_ptr<const SoundingAtmosphere> load_sounding(const RunSettings &r)
{
    if (r.sounding.empty())
        return nullptr;
    return std::make_shared<const SoundingAtmosphere>(read_sounding_file(r.sounding));
}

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
    if (so.channel.empty())
        for (const ChannelRecord &c : r.channels)
            if (c.role == ChannelRole::elastic) {
                so.channel = c.device;
                break;
            }
    return so;
}

const ChannelRecord *channel_record(const RunSettings &r, const std::string &device)
{
    for (const ChannelRecord &c : r.channels)
        if (c.device == device)
            return &c;
    return nullptr;
}

SeriesOptions channel_reader_options(const RunSettings &r, const SeriesPlan &plan)
{
    SeriesOptions so = series_reader_options(r);
    const LicelDataset &d = plan.reference.datasets[plan.dataset];
    const ChannelRecord *c = channel_record(r, d.device_id);
    if (!c)
        return so;
    const size_t k = static_cast<size_t>(c - r.channels.data()) + 1;
    const std::string file = plan.paths.empty() ? std::string() : plan.paths.front() + ": ";
    const std::string dataset =
        "dataset " + std::to_string(plan.dataset + 1) + " (" + channel_name(d) + ")";
    const std::string record =
        "the station's channel " + std::to_string(k) + " (" + c->device + ")";
    if (c->wavelength_nm && !(std::fabs(d.wavelength_nm - *c->wavelength_nm) < 1.0))
        throw InputError(file + record + " is at " + format::g(*c->wavelength_nm) +
                         " nm, the files' " + dataset +
                         ": the station file is not this lidar's, or the channel moved");
    if (!c->pair.empty() && d.photon_counting)
        throw InputError(file + record + " is the analog channel of its pair with " + c->pair +
                         ", the files' " + dataset + " photon counting");
    if (!r.given.dead_time && c->dead_time_ns)
        so.dead_time_ns = *c->dead_time_ns;
    if (!r.given.bin_shift && c->bin_shift)
        so.bin_shift = *c->bin_shift;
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
