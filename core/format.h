// The small number formatters of messages, summaries and metadata.
#ifndef KAVO_RETRIEVE_FORMAT_H
#define KAVO_RETRIEVE_FORMAT_H

#include <cstdio>
#include <string>

namespace kr::format {

// printf's %g with `digits` significant digits (6: "0.0075", "1e+06").
inline std::string g(double v, int digits = 6)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}

// "8.01375 km".
inline std::string km(double v)
{
    return g(v) + " km";
}

} // namespace kr::format

#endif
