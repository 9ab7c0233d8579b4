// A self-contained SVG plot of a retrieved profile: altitude against
// backscatter (log axis) and against extinction (linear axis).
#ifndef KAVO_RETRIEVE_SVG_PLOT_H
#define KAVO_RETRIEVE_SVG_PLOT_H

#include <optional>
#include <string>
#include <vector>

namespace kr {

struct Curve {
    std::string label;
    const std::vector<double> *x;
    std::string colour;
    std::string dash; // SVG stroke-dasharray, empty for a solid line
};

struct Panel {
    std::string x_label;
    bool log_x = false;
    std::vector<Curve> curves;
};

struct Plot {
    std::string title, subtitle;
    const std::vector<double> *altitude = nullptr; // km
    double z_min = 0.0, z_max = 1.0;               // altitude range shown
    std::optional<double> z_ref;                   // drawn as a line
    std::optional<double> layer_low, layer_high;   // drawn as a band
    std::vector<Panel> panels;
};

std::string render_svg(const Plot &plot);

// Writes the SVG; throws InputError when the file cannot be written.
void write_svg(const std::string &path, const Plot &plot);

} // namespace kr

#endif
