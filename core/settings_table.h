// The settings table: every setting of a run written once, with its name,
// type, unit, default, limits, a line of help and the input it applies to,
// and the one function that sets a setting by name from text and checks it.
//
// Names are snake_case, as the C API's setters, Python's keywords and a
// station file's keys spell them; the command line's option is derived from
// the name (z_ref: --z-ref) unless the entry spells it otherwise (jobs: -j).
// The command line keeps a table of its own options in the same form.
//
// The station's channels have a table of their own (device, wavelength,
// role, pair, dead_time, bin_shift), named by the channel's place in the
// list: channel.2.dead_time is the dead time of the second channel listed.
// A station file's values reach both tables through set_station_setting,
// which checks the value's kind (a number, a string, ...) against the
// setting's type before its text is checked as the command line's is.
#ifndef KAVO_RETRIEVE_SETTINGS_TABLE_H
#define KAVO_RETRIEVE_SETTINGS_TABLE_H

#include "errors.h"
#include "run_settings.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kr {

enum class SettingType {
    real,          // a finite number in `unit` within `bound`, or the entry's keyword
    count,         // a whole number of `what`, from `min` to `max`
    seed,          // a whole number from 0 to 2^64 - 1
    flag,          // on or off; from text "true" or "false", on the command line given alone
    text,          // any text (a channel, a file name)
    choice,        // one of `words` ("m|km"), or one of `aliases` for a word
    pair,          // LOW,HIGH in `unit`: two finite numbers, HIGH above LOW
    signed_count,  // a whole number of `what` up to `max`, with an optional '-'
    count_or_time, // N (up to `max` `what`), or a time: 30s, 10min, 1h
};

enum class Bound {
    none,     // any finite number
    positive, // above 0
    non_negative,
    abs_below,   // |x| < bound_value
    abs_at_most, // |x| <= bound_value
    fraction,    // 0 < x <= 1
    within,      // bound_value <= x <= bound_high
};

// The kinds of input a run reads, as bits of Setting::applies.
enum class InputKind : unsigned {
    builtin = 1, // no PROFILE: the built-in profile
    text = 2,    // a text profile
    raw = 4,     // raw recorder files
};
constexpr unsigned kAnyInput = 7;
constexpr unsigned kProfiles = 3; // the built-in profile and text profiles: "text profiles"
constexpr unsigned kRawFiles = 4;
constexpr unsigned kTextFile = 2;
constexpr unsigned kBuiltinOnly = 1;

// A setting, apart from where it is stored.  Built by the named
// constructors below and refined by the members that return a copy:
//   Setting::real("z_low", "km", "KM").by_default("0.2").helps("lowest altitude retrieved")
struct Setting {
    const char *name = "";
    SettingType type = SettingType::text;
    const char *metavar = nullptr; // the value in --help: KM, N, LOW,HIGH; none for a flag
    const char *unit = nullptr;    // of a real or a pair: "km", "sr", "K", "hPa"

    // Limits.  "{}" in a message stands for the value as given.
    Bound bound = Bound::none;
    double bound_value = 0.0, bound_high = 0.0;
    uint64_t min = 0, max = 0;
    const char *what = "bins";          // what a count counts; the pair's name ("layer")
    const char *too_small = nullptr;    // message for a count below min
    const char *out_of_range = nullptr; // message for a real beyond an abs_ bound
    const char *keyword = nullptr;      // a real's word instead of a number ("auto")
    const char *words = nullptr;        // a choice's words, '|'-separated
    const char *aliases = nullptr;      // further words of a choice: "center=centre"

    // The default: text that sets the struct's default value, or the default
    // in words where it is none or comes from the data.
    const char *default_value = nullptr;
    const char *default_words = nullptr;
    const char *help = "";

    // The inputs it applies to (InputKind bits), and for the others the
    // message of its own refusal, by kind (builtin, text, raw); without one
    // it is named in the common refusal.  "{input}" stands for the first
    // input, quoted.
    unsigned applies = kAnyInput;
    const char *refusals[3] = {nullptr, nullptr, nullptr};

    const char *option = nullptr; // the command line's spelling where not derived from name
    const char *alias = nullptr;  // a second spelling ("-h")

    static constexpr Setting make(const char *name, SettingType type, const char *metavar,
                                  const char *unit)
    {
        Setting s;
        s.name = name;
        s.type = type;
        s.metavar = metavar;
        s.unit = unit;
        return s;
    }
    static constexpr Setting real(const char *name, const char *unit, const char *metavar)
    {
        return make(name, SettingType::real, metavar, unit);
    }
    static constexpr Setting count(const char *name, uint64_t max = 0x7fffffffULL,
                                   const char *what = "bins")
    {
        Setting s = make(name, SettingType::count, "N", nullptr);
        s.max = max;
        s.what = what;
        return s;
    }
    static constexpr Setting seed(const char *name, const char *metavar)
    {
        Setting s = make(name, SettingType::seed, metavar, nullptr);
        s.max = UINT64_MAX;
        s.what = "seed";
        return s;
    }
    static constexpr Setting flag(const char *name)
    {
        return make(name, SettingType::flag, nullptr, nullptr);
    }
    static constexpr Setting text(const char *name, const char *metavar)
    {
        return make(name, SettingType::text, metavar, nullptr);
    }
    static constexpr Setting choice(const char *name, const char *words)
    {
        Setting s = make(name, SettingType::choice, words, nullptr);
        s.words = words;
        return s;
    }
    static constexpr Setting pair(const char *name, const char *unit, const char *what)
    {
        Setting s = make(name, SettingType::pair, "LOW,HIGH", unit);
        s.what = what;
        return s;
    }
    static constexpr Setting signed_count(const char *name, uint64_t max)
    {
        Setting s = make(name, SettingType::signed_count, "N", nullptr);
        s.max = max;
        return s;
    }
    static constexpr Setting count_or_time(const char *name, const char *metavar, uint64_t max,
                                           const char *what)
    {
        Setting s = make(name, SettingType::count_or_time, metavar, nullptr);
        s.max = max;
        s.what = what;
        return s;
    }

    constexpr Setting positive() const { return bounded(Bound::positive, 0.0, nullptr); }
    constexpr Setting non_negative() const { return bounded(Bound::non_negative, 0.0, nullptr); }
    constexpr Setting fraction() const { return bounded(Bound::fraction, 0.0, nullptr); }
    constexpr Setting abs_below(double v, const char *message) const
    {
        return bounded(Bound::abs_below, v, message);
    }
    constexpr Setting abs_at_most(double v, const char *message) const
    {
        return bounded(Bound::abs_at_most, v, message);
    }
    constexpr Setting within(double low, double high, const char *message) const
    {
        Setting s = bounded(Bound::within, low, message);
        s.bound_high = high;
        return s;
    }
    constexpr Setting at_least(uint64_t n, const char *message) const
    {
        Setting s = *this;
        s.min = n;
        s.too_small = message;
        return s;
    }
    constexpr Setting or_keyword(const char *word) const
    {
        Setting s = *this;
        s.keyword = word;
        return s;
    }
    constexpr Setting also_words(const char *a) const
    {
        Setting s = *this;
        s.aliases = a;
        return s;
    }
    constexpr Setting by_default(const char *text) const
    {
        Setting s = *this;
        s.default_value = text;
        return s;
    }
    constexpr Setting default_is(const char *words) const
    {
        Setting s = *this;
        s.default_words = words;
        return s;
    }
    constexpr Setting helps(const char *text) const
    {
        Setting s = *this;
        s.help = text;
        return s;
    }
    constexpr Setting only_for(unsigned kinds) const
    {
        Setting s = *this;
        s.applies = kinds;
        return s;
    }
    constexpr Setting refused(InputKind kind, const char *message) const
    {
        Setting s = *this;
        s.refusals[kind_index(kind)] = message;
        return s;
    }
    constexpr Setting spelt(const char *option_spelling, const char *alias_spelling = nullptr) const
    {
        Setting s = *this;
        s.option = option_spelling;
        s.alias = alias_spelling;
        return s;
    }

    static constexpr size_t kind_index(InputKind k)
    {
        return k == InputKind::builtin ? 0 : k == InputKind::text ? 1 : 2;
    }

  private:
    constexpr Setting bounded(Bound b, double v, const char *message) const
    {
        Setting s = *this;
        s.bound = b;
        s.bound_value = v;
        s.out_of_range = message;
        return s;
    }
};

// A setting's value between its text and its fields: the members its type
// uses.
struct SettingValue {
    bool set = false;        // false: not set (none, off, or left to the data)
    bool is_keyword = false; // a real given as its keyword
    double x = 0.0, y = 0.0; // real; pair LOW, HIGH
    uint64_t n = 0;          // count, seed, flag (1: on); count_or_time: N files
    int64_t i = 0;           // signed_count; count_or_time: seconds (0: by count)
    std::string word;        // text; choice

    static SettingValue unset() { return {}; }
    static SettingValue of_real(double v);
    static SettingValue of_count(uint64_t v);
    static SettingValue of_signed(int64_t v);
    static SettingValue of_flag(bool on);
    static SettingValue of_word(std::string w);
    static SettingValue of_pair(double low, double high);
    static SettingValue of_keyword();
};

// A setting and where a Target stores it.  store() writes a parsed value
// (and marks the setting given where that matters); load() reads it back,
// unset where the setting was not given and comes from the data.
template <class Target> struct SettingEntry {
    Setting setting;
    void (*store)(Target &, const SettingValue &);
    SettingValue (*load)(const Target &);
};

template <class Entry> struct SettingTable {
    const Entry *first = nullptr;
    size_t size = 0;
    const Entry *begin() const { return first; }
    const Entry *end() const { return first + size; }
    // By name (z_ref) or by the command line's spelling (--z-ref, -j);
    // nullptr when there is none.
    const Entry *find(const std::string &name) const;
};

// The command line's spelling: --z-ref for z_ref, unless the entry spells it.
std::string option_name(const Setting &s);
// Whether name is the setting's name, its option or its alias.
bool is_named(const Setting &s, const std::string &name);

// The value of text for setting s, checked; label names the setting in the
// messages (as the caller spelt it: "--z-ref").  Throws UsageError.
SettingValue parse_setting(const Setting &s, const std::string &label, const std::string &text);
// The text of a value, which parse_setting reads back to the same value;
// "" for one not set.
std::string format_setting(const Setting &s, const SettingValue &v);

// The settings of the core, in the order of --help.
SettingTable<SettingEntry<RunSettings>> settings_table();

// The settings of one channel of the station, in the order a station file
// is read: device first, so that the messages about the others name it.
SettingTable<SettingEntry<ChannelRecord>> channel_settings_table();

// The setting a name names: one of the core's (z_ref, or --z-ref) or a
// channel's (channel.2.dead_time, whatever the number); nullptr for none.
const Setting *find_setting(const std::string &name);

// Sets a setting of the core by name (z_ref, or --z-ref) from text, as the
// command line, the C API and station files do.  Throws UsageError for a
// name that is none, or for text that the setting refuses; the messages
// name the setting as `name` spells it.
//
// A channel's setting is channel.K.NAME, K from 1: channel K + 1 of a run
// that lists K channels is added to the list (its first setting makes
// it); the messages name it "channel K (DEVICE) NAME".
//
// The overlap setting reads its file then: InputError for one that cannot
// be read (input/overlap_file.h).
void set_setting(RunSettings &r, const std::string &name, const std::string &text);
// Its value as text ("" when not set).  Throws UsageError for no such name,
// or a channel not listed.
std::string get_setting(const RunSettings &r, const std::string &name);

// The kind of a value in a structured file, as its parser gives it.
enum class ValueKind {
    string,
    integer,
    real,    // a floating-point number, inf and nan included
    boolean, // text "true" or "false"
    array,   // of numbers alone: text the numbers, ',' between them
    other,   // an array holding anything but numbers
    table,
    date_time, // a date, a time or both
};

// Sets a setting from a station file's value: the settings of the core by
// their names alone (z_ref, not --z-ref), those of raw recorder files and
// of any input (the options of text profiles are refused), and the
// channels' (channel.K.NAME).  The value's kind must fit the setting: a
// number (integer or real) for a real, an integer for a count, a seed or a
// bin shift, an integer or a string ("10min") for average, a boolean for a
// flag, a string for a text or a choice, and for a pair an array of two
// numbers or a string "LOW,HIGH"; a real's keyword is a string ("auto").
// A real number's text is any that reads as the double (printf's %.17g,
// Python's repr): the messages quote it as the settings table writes it,
// the same from every reader.  Then the text is checked as set_setting
// checks it.  Throws UsageError naming the key.
void set_station_setting(RunSettings &r, const std::string &name, ValueKind kind,
                         const std::string &text);

// The first channel of a list that breaks its rules, in the order listed:
// a channel without its device, wavelength or role; a device listed twice;
// a pair that names the channel itself, no channel listed, a channel of
// another wavelength or role, a channel with a pair of its own, or the
// pair of another channel too; a dead time on the analog channel of a
// pair.  index counts from 0; message names the channel ("channel 2
// (BC0): ...").
struct ChannelProblem {
    size_t index = 0;
    std::string message;
};
std::optional<ChannelProblem> channel_problem(const std::vector<ChannelRecord> &channels);

// The rules that tie settings together, once all are set: the Monte-Carlo
// settings need --mc, --ref-range needs --z-ref auto, each sigma lies
// below its setting, the channels keep their rules (channel_problem),
// --glue names two datasets and takes no --channel, the overlap comes from
// a file or a range but not both, and --overlap-min needs the file.  (The
// glue's shifts alone serve a host that glues arrays; the command line
// refuses them without --glue.)
// Throws UsageError.
void check_setting_combinations(const RunSettings &r);

// Refuses the settings in use that do not apply to this kind of input:
// first those without a refusal of their own, named together ("--channel,
// --dead-time apply to raw recorder files; 'a.csv' is a text profile"),
// then the first with one.  first_input is the first input's name ("" for
// the built-in profile).  Throws UsageError.
void check_fits_input(const std::vector<const Setting *> &in_use, InputKind kind,
                      const std::string &first_input);

// Target taken from the entry alone, so that an Options (a RunSettings)
// reads the core's entries.
template <class T> struct NotDeduced {
    using type = T;
};

// The setting's value in t as text ("" when not set).
template <class Target>
std::string setting_text(const SettingEntry<Target> &e, const typename NotDeduced<Target>::type &t)
{
    return format_setting(e.setting, e.load(t));
}

// A setting is in use when its value differs from a default Target's: one
// set to its default value is not.
template <class Target>
bool setting_in_use(const SettingEntry<Target> &e, const typename NotDeduced<Target>::type &t,
                    const typename NotDeduced<Target>::type &defaults)
{
    return setting_text(e, t) != setting_text(e, defaults);
}

template <class Entry> const Entry *SettingTable<Entry>::find(const std::string &name) const
{
    for (const Entry &e : *this)
        if (is_named(e.setting, name))
            return &e;
    return nullptr;
}

} // namespace kr

#endif
