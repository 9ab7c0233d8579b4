// Plots drawn with cairo: the panels of one retrieved profile against
// altitude, and the time-height quicklook of a series.  The format follows
// the file name's extension: .png, .svg or .pdf.
#ifndef KAVO_RETRIEVE_PLOT_H
#define KAVO_RETRIEVE_PLOT_H

#include "output/output_file.h"

#include <string>
#include <vector>

namespace kr {

// False when the program was built without cairo: then every writer below
// throws InputError saying so.
bool plots_available();

struct Colour {
    double r = 0, g = 0, b = 0; // 0 to 1
};

enum class LineStyle { solid, dashed, dotted };

struct Curve {
    std::string label;
    std::vector<double> x;         // one value per altitude; NaN is a gap
    std::vector<double> low, high; // optional band (error bars), same length; empty: none
    Colour colour;
    LineStyle style = LineStyle::solid;
};

struct Panel {
    std::string x_label;      // with its unit
    bool log_x = false;       // non-positive values are gaps on a log axis
    double max_decades = 6.0; // a log axis reaches at most this far below its largest value
    std::vector<Curve> curves;
};

struct AltitudeLine {      // a horizontal line across every panel
    double altitude = 0.0; // km
    std::string label;
};

struct AltitudeBand {             // a shaded band across every panel
    double low = 0.0, high = 0.0; // km
    std::string label;
    Colour colour;
};

struct ProfilePlot {
    std::string title, subtitle;
    std::string height_label = "height above the station (km)"; // of the vertical axis
    std::vector<double> altitude;                               // km, ascending
    double z_min = 0.0, z_max = 1.0;
    std::vector<AltitudeLine> lines;
    std::vector<AltitudeBand> bands;
    std::vector<Panel> panels;                   // side by side, sharing the altitude axis
    double page_width = 1200, page_height = 700; // pixels in a PNG, points in SVG and PDF
};

// Throws InputError unless the path's extension is one of .png, .svg, .pdf
// (in any case): the plot's format.
void check_plot_path(const std::string &path);

// Draws the plot into the output's temporary and finishes it; the caller
// commits it.  Throws InputError when the file cannot be written, its
// extension is not one of .png, .svg, .pdf, or a curve's values are not one
// per altitude.
void write_profile_plot(OutputFile &out, const ProfilePlot &plot);
// The same at path, committed at once.
void write_profile_plot(const std::string &path, const ProfilePlot &plot);

struct QuicklookField {
    std::string label; // e.g. "range-corrected signal"
    std::string units; // for the colour bar
    bool log_scale = true;
    // values[p * heights + h]: profile p, height row h; NaN (or <= 0 on a
    // log scale) is not drawn.
    std::vector<double> values;
    // The colour scale from low to high (in the values' units; above 0 on a
    // log scale), values beyond drawn in its end colours; without it, the
    // values' 1st to 99th percentiles.
    bool fixed_scale = false;
    double low = 0.0, high = 0.0;
};

struct Quicklook {
    std::string title;                         // site, channel, date
    std::vector<double> time_start, time_stop; // per profile, s since 1970-01-01 UTC
    std::vector<double> height;                // km above sea level, ascending, evenly spaced
    std::string height_label = "altitude above sea level (km)"; // of the vertical axes
    std::vector<QuicklookField> fields;                         // one panel each, stacked
    double page_width = 1400, page_height = 800; // pixels in a PNG, points in SVG and PDF
};

// The quicklook's time axis from t0 to t1 (s since 1970 UTC) on an axis of
// `pixels`: at whole multiples of 1, 2, 5, 10, 15, 30 min, 1, 2, 3, 6, 12 h,
// 1, 2, 3, 7, 14 days (days from midnight UTC) or 28 days times a whole
// number, the finest giving at most ten ticks and 100 pixels a tick;
// labelled with the time of day (18:30), or at midnight with the date
// (2026-12-24), so that a span of days shows its days.
struct TimeTick {
    double t;
    std::string label;
};
std::vector<TimeTick> time_axis_ticks(double t0, double t1, double pixels);

// Throws InputError as write_profile_plot does, and when the fields, times
// and heights do not fit together (or a fixed scale is none).
void write_quicklook(OutputFile &out, const Quicklook &quicklook);
void write_quicklook(const std::string &path, const Quicklook &quicklook);

} // namespace kr

#endif
