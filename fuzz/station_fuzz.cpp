// Fuzz target of kavo-retrieve's station files: the TOML parsed by toml++
// (compiled into the target, instrumented with it) and mapped onto the
// core's settings (apps/kavo-retrieve/station.cpp over
// core/settings_table.cpp), the input being the file's text.
//
// apply_station_text either sets the settings or throws kr::InputError; any
// other exception escapes to the engine as a failure.  Its message names
// the file ("fuzz.toml:LINE: " or "fuzz.toml: ") and carries no control
// character, whatever bytes the file held.  Settings it sets keep the
// rules: at most kMaxChannels channels, each with a device ID of one
// printable word, a wavelength within the raw files' limits and a role;
// the devices are distinct; channel_problem finds nothing.  And each
// setting reads back as text that sets the same value again: every
// setting of the table and of each channel, read with get_setting and set
// into a fresh RunSettings with set_setting (a channel's device first),
// reads back the same text, and the fresh channels keep the rules too.
// The rules between settings (a seed without mc) are the command line's to
// check once its options are in: check_setting_combinations may only throw
// kr::UsageError.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <string>

#include "errors.h"
#include "plausibility.h"
#include "run_settings.h"
#include "settings_table.h"
#include "station.h"

namespace {

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "\nkavo fuzz: station: %s\n", what.c_str());
    std::abort();
}

void check_message(const std::string &m)
{
    if (m.compare(0, 10, "fuzz.toml:") != 0)
        fail("a message that does not name the file: " + m);
    for (const char c : m)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f)
            fail("a control character in the message: " + m);
}

void check_channels(const kr::RunSettings &r, const char *which)
{
    const std::string where = which;
    if (r.channels.size() > kr::kMaxChannels)
        fail(where + std::to_string(r.channels.size()) + " channels");
    std::set<std::string> devices;
    for (const kr::ChannelRecord &c : r.channels) {
        if (c.device.empty())
            fail(where + "a channel without a device");
        for (const char ch : c.device)
            if (!(ch > ' ' && ch < 0x7f))
                fail(where + "device '" + c.device + "' is not one printable word");
        if (!devices.insert(c.device).second)
            fail(where + "device " + c.device + " twice");
        if (!c.wavelength_nm || !(*c.wavelength_nm >= kr::plausible::kMinWavelengthNm) ||
            !(*c.wavelength_nm <= kr::plausible::kMaxWavelengthNm))
            fail(where + "channel " + c.device + " without a plausible wavelength");
        if (!c.role)
            fail(where + "channel " + c.device + " without a role");
    }
    if (const std::optional<kr::ChannelProblem> p = kr::channel_problem(r.channels))
        fail(where + "channel_problem: " + p->message);
}

// Every setting read back as text and set again into a fresh run.
void check_round_trip(const kr::RunSettings &r)
{
    kr::RunSettings again;
    for (const auto &e : kr::settings_table()) {
        const std::string text = kr::get_setting(r, e.setting.name);
        if (text.empty())
            continue;
        try {
            kr::set_setting(again, e.setting.name, text);
        } catch (const kr::UsageError &err) {
            fail(std::string(e.setting.name) + " = '" + text +
                 "' does not set again: " + err.what());
        }
        if (kr::get_setting(again, e.setting.name) != text)
            fail(std::string(e.setting.name) + " = '" + text + "' reads back as '" +
                 kr::get_setting(again, e.setting.name) + "'");
    }
    for (size_t k = 1; k <= r.channels.size(); ++k)
        for (const auto &e : kr::channel_settings_table()) {
            const std::string name = "channel." + std::to_string(k) + "." + e.setting.name;
            const std::string text = kr::get_setting(r, name);
            if (text.empty())
                continue;
            try {
                kr::set_setting(again, name, text);
            } catch (const kr::UsageError &err) {
                fail(name + " = '" + text + "' does not set again: " + err.what());
            }
            if (kr::get_setting(again, name) != text)
                fail(name + " = '" + text + "' reads back as '" + kr::get_setting(again, name) +
                     "'");
        }
    check_channels(again, "set again: ");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    kr::RunSettings r;
    try {
        kr::apply_station_text(text, "fuzz.toml", r);
    } catch (const kr::InputError &e) {
        if (kr::station_files_available())
            check_message(e.what());
        return 0;
    } catch (const std::exception &e) {
        fail(std::string("an exception other than InputError: ") + e.what());
    }
    check_channels(r, "");
    check_round_trip(r);
    try {
        kr::check_setting_combinations(r);
    } catch (const kr::UsageError &) {
    }
    return 0;
}
