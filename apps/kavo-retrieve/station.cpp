#include "station.h"

#include "errors.h"
#include "input/reading.h"
#include "settings_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#ifdef KAVO_RETRIEVE_HAVE_STATION
#include <nettle/sha2.h>
#include <toml++/toml.h>
#endif

namespace kr {

#ifdef KAVO_RETRIEVE_HAVE_STATION

bool station_files_available()
{
    return true;
}

std::string sha256_hex(const std::string &bytes)
{
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t *>(bytes.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

namespace {

// A value as set_station_setting takes it: its kind and its text.
struct Value {
    ValueKind kind;
    std::string text;
};

// A double as text that reads back to it.
std::string real_text(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

Value value_of(const toml::node &n)
{
    switch (n.type()) {
    case toml::node_type::string:
        return {ValueKind::string, n.as_string()->get()};
    case toml::node_type::integer:
        return {ValueKind::integer, std::to_string(n.as_integer()->get())};
    case toml::node_type::floating_point:
        return {ValueKind::real, real_text(n.as_floating_point()->get())};
    case toml::node_type::boolean:
        return {ValueKind::boolean, n.as_boolean()->get() ? "true" : "false"};
    case toml::node_type::array: {
        std::string items;
        for (const toml::node &item : *n.as_array()) {
            const toml::node_type t = item.type();
            if (t != toml::node_type::integer && t != toml::node_type::floating_point)
                return {ValueKind::other, ""};
            items += (items.empty() ? "" : ",") + value_of(item).text;
        }
        return {ValueKind::array, items};
    }
    case toml::node_type::table:
        return {ValueKind::table, ""};
    default: // date, time, date-time
        return {ValueKind::date_time, ""};
    }
}

std::string at(const std::string &name, const toml::source_region &where)
{
    return name + (where.begin.line ? ":" + std::to_string(where.begin.line) : "") + ": ";
}

// Sets one key, the core's message prefixed with the file and line.
void set_key(RunSettings &r, const std::string &key, const toml::node &n, const std::string &name)
{
    const Value v = value_of(n);
    try {
        set_station_setting(r, key, v.kind, v.text);
    } catch (const UsageError &e) {
        throw InputError(at(name, n.source()) + e.what());
    }
}

// The first byte outside ASCII that lies outside a string and a comment,
// or npos.  TOML has none there (keys, numbers, booleans and dates are
// ASCII), and toml++ 3.3's test of such a character for Unicode whitespace
// reaches __builtin_unreachable for most of them (U+00A1 to U+0499, U+2C5E
// to U+3057 but U+3000, U+FB26 to U+FEFE): the file is refused here as not
// TOML, before the parser sees it.
size_t non_ascii_outside_strings(const std::string &t)
{
    enum { plain, comment, basic, literal, long_basic, long_literal } in = plain;
    const auto at = [&](size_t i, const char *s) { return t.compare(i, std::strlen(s), s) == 0; };
    // After a byte-order mark.
    for (size_t i = at(0, "\xEF\xBB\xBF") ? 3 : 0; i < t.size(); ++i) {
        const char c = t[i];
        switch (in) {
        case plain:
            if (static_cast<unsigned char>(c) >= 0x80) {
                return i;
            } else if (c == '#') {
                in = comment;
            } else if (at(i, "\"\"\"")) {
                in = long_basic;
                i += 2;
            } else if (at(i, "'''")) {
                in = long_literal;
                i += 2;
            } else if (c == '"') {
                in = basic;
            } else if (c == '\'') {
                in = literal;
            }
            break;
        case comment:
            if (c == '\n')
                in = plain;
            break;
        case basic:
            if (c == '\\')
                ++i; // the escaped character, a quote too
            else if (c == '"' || c == '\n')
                in = plain;
            break;
        case literal:
            if (c == '\'' || c == '\n')
                in = plain;
            break;
        case long_basic:
            if (c == '\\') {
                ++i;
            } else if (at(i, "\"\"\"")) {
                in = plain;
                i += 2;
            }
            break;
        case long_literal:
            if (at(i, "'''")) {
                in = plain;
                i += 2;
            }
            break;
        }
    }
    return std::string::npos;
}

} // namespace

void apply_station_text(const std::string &text, const std::string &name, RunSettings &r)
{
    if (const size_t at = non_ascii_outside_strings(text); at != std::string::npos) {
        const size_t line_start = text.rfind('\n', at);
        const size_t line = static_cast<size_t>(std::count(text.begin(), text.begin() + at, '\n'));
        throw InputError(
            name + ":" + std::to_string(line + 1) + ": not TOML (column " +
            std::to_string(line_start == std::string::npos ? at + 1 : at - line_start) +
            "): a character other than ASCII outside a string or a comment");
    }
    toml::table root;
    try {
        root = toml::parse(text, name);
    } catch (const toml::parse_error &e) {
        const toml::source_position p = e.source().begin;
        std::string what(e.description());
        for (char &c : what) // the parser may quote the file's bytes
            c = static_cast<unsigned char>(c) < ' ' || c == 0x7f ? '?' : c;
        throw InputError(name + ":" + std::to_string(p.line) + ": not TOML (column " +
                         std::to_string(p.column) + "): " + what);
    }
    // The [[channel]] entries, their sources kept for the rules between
    // channels, checked once all are set.
    std::vector<toml::source_region> entries;
    for (const auto &[key, node] : root) {
        const std::string k(key.str());
        const toml::array *list = k == "channel" ? node.as_array() : nullptr;
        bool tables = false;
        if (list)
            for (const toml::node &item : *list)
                tables = tables || item.is_table();
        if (!tables) {
            set_key(r, k, node, name);
            continue;
        }
        for (const toml::node &item : *list) {
            const std::string prefix = "channel." + std::to_string(entries.size() + 1);
            entries.push_back(item.source());
            const toml::table *t = item.as_table();
            if (!t) {
                set_key(r, prefix, item, name);
                continue;
            }
            if (const toml::node *device = t->get("device"))
                set_key(r, prefix + ".device", *device, name);
            for (const auto &[ck, cv] : *t)
                if (ck.str() != "device")
                    set_key(r, prefix + "." + std::string(ck.str()), cv, name);
            if (r.channels.size() < entries.size()) {
                // An entry without keys adds no channel: it is one, with
                // nothing of what a channel needs.
                throw InputError(at(name, item.source()) + "channel " +
                                 std::to_string(entries.size()) +
                                 ": no device; give the device ID of its dataset in the raw "
                                 "files, such as BT0");
            }
        }
    }
    if (const std::optional<ChannelProblem> p = channel_problem(r.channels))
        throw InputError((p->index < entries.size() ? at(name, entries[p->index]) : name + ": ") +
                         p->message);
}

#else // built without toml++

bool station_files_available()
{
    return false;
}

std::string sha256_hex(const std::string &)
{
    throw InputError("this kavo-retrieve was built without toml++ and nettle, so it reads no "
                     "station files");
}

void apply_station_text(const std::string &, const std::string &name, RunSettings &)
{
    throw InputError(name + ": this kavo-retrieve was built without toml++, so it reads no "
                            "station files; give the settings as options");
}

#endif

StationFile read_station_file(const std::string &path, RunSettings &r)
{
    if (!station_files_available())
        apply_station_text("", path, r); // says why
    require_regular_file(path);
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw InputError(path + ": cannot open: " + std::strerror(errno));
    StationFile f;
    f.path = path;
    std::vector<char> block(kMaxStationBytes + 1);
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    if (in.bad())
        throw InputError(path + ": cannot read the station file");
    const size_t n = static_cast<size_t>(in.gcount());
    if (n > kMaxStationBytes)
        throw InputError(path + ": more than " + std::to_string(kMaxStationBytes) +
                         " bytes; a station file of settings is a few kilobytes");
    f.text.assign(block.data(), n);
    f.sha256 = sha256_hex(f.text);
    apply_station_text(f.text, path, r);
    return f;
}

} // namespace kr
