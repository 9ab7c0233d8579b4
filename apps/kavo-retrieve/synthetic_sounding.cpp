#include "synthetic_sounding.h"

#include "civil_time.h"
#include "input/sounding.h"
#include "sounding_atmosphere.h"

#include <kavo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kr {

namespace {

// The 1976 U.S. Standard Atmosphere's temperature at z km, the ground's
// lapse rate of 6.5 K/km from t0 up to 11 km, then its layers.
double standard_temperature(double z, double t0)
{
    if (z < 11.0)
        return t0 - 6.5 * z;
    if (z < 20.0)
        return 216.65;
    if (z < 32.0)
        return 216.65 + 1.0 * (z - 20.0);
    if (z < 47.0)
        return 228.65 + 2.8 * (z - 32.0);
    if (z < 51.0)
        return 270.65;
    return 270.65 - 2.8 * (z - 51.0);
}

double kavo_at(double z, const SoundingOptions &o)
{
    kavo(&z, 1, o.ground_temperature, o.ground_pressure, &z);
    return z;
}

double height_of(int64_t geopotential_m)
{
    // As the reader converts whole metres: metres x 0.001.
    return geometric_height_km(static_cast<double>(geopotential_m) * 0.001);
}

std::string format(const char *f, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// A field right-aligned in a 7-character column.
std::string column(const std::string &v)
{
    return std::string(v.size() < 7 ? 7 - v.size() : 0, ' ') + v;
}

const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

SyntheticSounding model_sounding(const SoundingOptions &o)
{
    const int64_t bottom = std::llround(geopotential_height_km(o.bottom_km) * 1000.0);
    const int64_t top = std::llround(geopotential_height_km(o.top_km) * 1000.0);
    const int64_t step = std::max<int64_t>(2, std::llround(o.step_km * 1000.0));
    // The metres where kavo steps: the change of ln n from one metre to the
    // next departs from the metre before's by more than a smooth profile's
    // curvature allows (1e-6 a metre; the steps are 2e-4 and more).
    std::vector<int64_t> metres;
    for (int64_t h = bottom; h <= top; h += step)
        metres.push_back(h);
    metres.push_back(top);
    double before = std::log(kavo_at(height_of(bottom + 1), o) / kavo_at(height_of(bottom), o));
    for (int64_t h = bottom + 1; h + 1 <= top; ++h) {
        const double d = std::log(kavo_at(height_of(h + 1), o) / kavo_at(height_of(h), o));
        if (std::fabs(d - before) > 2e-5) {
            metres.push_back(h);
            metres.push_back(h + 1);
        }
        before = d;
    }
    std::sort(metres.begin(), metres.end());
    metres.erase(std::unique(metres.begin(), metres.end()), metres.end());

    SyntheticSounding s;
    for (const int64_t h : metres) {
        const double z = height_of(h);
        const double n = kavo_at(z, o);
        double t = standard_temperature(z, o.ground_temperature);
        double p = n * t / kMoleculesPerHpaKelvin;
        // Where kavo's density steps up (12 km) the pressure of the standard
        // temperature would rise with the height, which no sounding does:
        // the level keeps the pressure below it and takes the temperature
        // that gives kavo's density.
        if (!s.pressure_hpa.empty() && p > s.pressure_hpa.back()) {
            p = s.pressure_hpa.back();
            t = p * kMoleculesPerHpaKelvin / n;
        }
        s.geopotential_m.push_back(h);
        s.height_km.push_back(z);
        s.density.push_back(n);
        s.temperature_k.push_back(t);
        s.pressure_hpa.push_back(p);
        // Moist below 2 km, dry above 10 km: read and recorded, not used.
        s.humidity.push_back(std::max(5.0, std::min(90.0, 90.0 - 9.0 * (z - 1.0))));
    }
    return s;
}

std::string sounding_table(const SyntheticSounding &s, const SoundingOptions &o)
{
    std::string t = "# A sounding made from the library's molecular model\n";
    t += "# station: " + o.station + "\n";
    t += "# time: " + iso_time(o.time) + "\n";
    t += "pressure_hPa height_m temperature_K relative_humidity_percent\n";
    for (size_t i = 0; i < s.height_km.size(); ++i)
        t += format("%.17g", s.pressure_hpa[i]) + " " + format("%.17g", s.height_km[i] * 1000.0) +
             " " + format("%.17g", s.temperature_k[i]) + " " + format("%.1f", s.humidity[i]) + "\n";
    return t;
}

std::string sounding_wyoming(const SyntheticSounding &s, const SoundingOptions &o)
{
    const int64_t day = o.time >= 0 ? o.time / 86400 : (o.time - 86399) / 86400;
    const int64_t second = o.time - day * 86400;
    int64_t year = 0;
    int month = 0, mday = 0;
    civil_from_days(day, year, month, mday);
    char when[64], code[32];
    std::snprintf(when, sizeof when, "%02dZ %02d %s %04lld", static_cast<int>(second / 3600), mday,
                  kMonths[month - 1], static_cast<long long>(year));
    std::snprintf(code, sizeof code, "%02lld%02d%02d/%02d%02d", static_cast<long long>(year % 100),
                  month, mday, static_cast<int>(second / 3600),
                  static_cast<int>(second % 3600 / 60));

    std::string t = "<HTML>\n<TITLE>University of Wyoming - Radiosonde Data</TITLE>\n"
                    "<BODY BGCOLOR=\"white\">\n<H2>" +
                    o.station + " Observations at " + when + "</H2>\n<PRE>\n";
    const std::string rule(77, '-');
    t += rule + "\n";
    for (const char *name :
         {"PRES", "HGHT", "TEMP", "DWPT", "RELH", "MIXR", "DRCT", "SKNT", "THTA", "THTE", "THTV"})
        t += column(name);
    t += "\n";
    // The units as the archive writes them, not all right-aligned.
    t += "    hPa     m      C      C      %    g/kg    deg   knot     K      K      K \n";
    t += rule + "\n";
    // A standard level below the lowest: its pressure and height alone.
    const double below_p = s.pressure_hpa.front() * std::exp(0.1 / 8.0);
    t += column(format("%.1f", below_p)) + column(std::to_string(s.geopotential_m.front() - 100)) +
         "\n";
    for (size_t i = 0; i < s.height_km.size(); ++i) {
        const double p = s.pressure_hpa[i], tk = s.temperature_k[i];
        t += column(format("%.1f", p)) + column(std::to_string(s.geopotential_m[i])) +
             column(format("%.1f", tk - 273.15)) + column("") +
             column(format("%.0f", s.humidity[i])) + column("") + column("") + column("") +
             column(format("%.1f", tk * std::pow(1000.0 / p, 0.2857))) + "\n";
    }
    t += "</PRE><H3>Station information and sounding indices</H3><PRE>\n";
    const std::string station = o.station;
    const size_t space = station.find(' ');
    t += "                         Station identifier: " +
         (space == std::string::npos ? station : station.substr(space + 1, 3)) + "\n";
    t += "                             Station number: " + station.substr(0, space) + "\n";
    t += std::string("                           Observation time: ") + code + "\n";
    t += "                          Station elevation: " +
         format("%.1f", static_cast<double>(s.geopotential_m.front())) + "\n";
    t += "</PRE>\n";
    return t;
}

} // namespace kr
