// The warnings of a retrieval that ran but should not be trusted as it is:
// each a stable code, for hosts that act on a kind of warning (the C API
// gives it with the text), and a sentence for people.
#ifndef KAVO_RETRIEVE_WARNINGS_H
#define KAVO_RETRIEVE_WARNINGS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kr {

// The codes never change meaning; a new kind of warning takes a new one.
// include/kavo_retrieve.h spells them KR_WARNING_*.
enum class WarningCode : int32_t {
    profile_stops = 1,   // a run of bins without signal after the background ended the retrieval
    negative_aod = 2,    // aerosol optical depth below -kNegativeAod
    cleared_bins = 3,    // more than kMaxClearedFraction of the retrieved bins cleared
    fit_unchecked = 4,   // too few bins with signal around the reference for the Rayleigh fit
    not_molecular = 5,   // the signal around the reference does not follow the molecular profile
    noisy_reference = 6, // the reference window's signal-to-noise ratio below kMinReferenceSnr
    layer_outside = 7,   // the layer reaches beyond the retrieved bins
    failed_realisations = 8, // Monte-Carlo realisations left out
    file = 9,                // a file of a combined profile skipped, or bins of it left out
    below_molecular = 10,    // many retrieved bins below the molecular beyond their noise
    saturated = 11,          // bins of the retrieval range beyond the saturation limits
    raman_line = 12,         // the channel is a Raman line, whose elastic retrieval means nothing
    glue_fit = 13,           // the glue fit's r^2 below kGlueMinR2 (glue.h)
    glue_slope = 14,         // the glue slope changes across the window by more than 5 %
    glue_dead_time = 15,     // a photon channel glued without a dead-time correction
};

// A profile's warnings as one bitmask, as the netCDF file's
// retrieval_status(time) holds it: code c is bit c (1 << c), and bit 0 is
// a profile of a series that was not retrieved at all (no acceptable
// reference window, settings that do not fit it), which has no code since
// a single retrieval fails instead.  0: retrieved, nothing to warn of.
using WarningMask = uint32_t;

constexpr WarningMask kNotRetrieved = 1;

constexpr WarningMask warning_bit(WarningCode code)
{
    return WarningMask{1} << static_cast<int32_t>(code);
}

// Each bit of a WarningMask with its meaning in the warning's words, joined
// by underscores (one word of a CF flag_meanings list), in bit order.
struct WarningMeaning {
    WarningMask bit;
    const char *words;
};

constexpr WarningMeaning kWarningMeanings[] = {
    {kNotRetrieved, "not_retrieved"},
    {warning_bit(WarningCode::profile_stops), "profile_stops_at_bins_without_signal"},
    {warning_bit(WarningCode::negative_aod), "aerosol_optical_depth_below_zero"},
    {warning_bit(WarningCode::cleared_bins), "retrieved_bins_negative_and_cleared"},
    {warning_bit(WarningCode::fit_unchecked), "reference_not_checked"},
    {warning_bit(WarningCode::not_molecular), "signal_around_reference_not_molecular"},
    {warning_bit(WarningCode::noisy_reference), "reference_window_signal_to_noise_low"},
    {warning_bit(WarningCode::layer_outside), "layer_beyond_retrieved_bins"},
    {warning_bit(WarningCode::failed_realisations), "monte_carlo_realisations_left_out"},
    {warning_bit(WarningCode::file), "input_file_skipped_or_bins_left_out"},
    {warning_bit(WarningCode::below_molecular), "retrieved_bins_below_molecular"},
    {warning_bit(WarningCode::saturated), "retrieval_range_saturated"},
    {warning_bit(WarningCode::raman_line), "channel_is_raman_line"},
    {warning_bit(WarningCode::glue_fit), "glue_fit_poor"},
    {warning_bit(WarningCode::glue_slope), "glue_slope_changes_across_window"},
    {warning_bit(WarningCode::glue_dead_time), "glued_photon_channel_without_dead_time"},
};
constexpr size_t kWarningMeaningCount = sizeof kWarningMeanings / sizeof kWarningMeanings[0];

// Every bit a WarningMask may hold.
constexpr WarningMask all_warning_bits()
{
    WarningMask m = 0;
    for (const WarningMeaning &w : kWarningMeanings)
        m |= w.bit;
    return m;
}

constexpr bool meanings_in_bit_order()
{
    for (size_t i = 0; i < kWarningMeaningCount; ++i)
        if (kWarningMeanings[i].bit != WarningMask{1} << i)
            return false;
    return true;
}

// A new code takes the next bit and a meaning above.  The bits stay below
// the sign bit, so that a reader taking the mask as a signed 32-bit integer
// (netCDF's int) sees each as a positive mask.
static_assert(meanings_in_bit_order(), "the meanings are those of bits 0, 1, 2, ... in order");
static_assert(kWarningMeaningCount == static_cast<size_t>(WarningCode::glue_dead_time) + 1,
              "every code has its bit and its meaning");
static_assert(kWarningMeaningCount <= 31, "a new warning code needs a bit below bit 31");

// The warnings of one retrieval, in the order found.  Read as a list of
// their texts (size, iteration, front, back); add() gives each its code.
class Warnings {
  public:
    using value_type = std::string;
    using const_iterator = std::vector<std::string>::const_iterator;
    using iterator = const_iterator;

    void add(WarningCode code, std::string text)
    {
        text_.push_back(std::move(text));
        code_.push_back(code);
    }
    void append(const Warnings &more)
    {
        text_.insert(text_.end(), more.text_.begin(), more.text_.end());
        code_.insert(code_.end(), more.code_.begin(), more.code_.end());
    }
    // The index of the first warning of this text; size() when none.
    size_t find(const std::string &text) const
    {
        size_t i = 0;
        while (i < text_.size() && text_[i] != text)
            ++i;
        return i;
    }
    // Warning i's text replaced, its code kept; warning i taken out.
    void replace(size_t i, std::string text) { text_[i] = std::move(text); }
    void erase(size_t i)
    {
        text_.erase(text_.begin() + static_cast<std::ptrdiff_t>(i));
        code_.erase(code_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    void clear()
    {
        text_.clear();
        code_.clear();
    }

    size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    const std::string &operator[](size_t i) const { return text_[i]; }
    const std::string &front() const { return text_.front(); }
    const std::string &back() const { return text_.back(); }
    const_iterator begin() const { return text_.begin(); }
    const_iterator end() const { return text_.end(); }
    WarningCode code(size_t i) const { return code_[i]; }
    // The bit of each code present (0 for none).
    WarningMask mask() const
    {
        WarningMask m = 0;
        for (const WarningCode c : code_)
            m |= warning_bit(c);
        return m;
    }

    const std::vector<std::string> &texts() const { return text_; }
    operator const std::vector<std::string> &() const { return text_; }

    friend bool operator==(const Warnings &a, const Warnings &b)
    {
        return a.text_ == b.text_ && a.code_ == b.code_;
    }
    friend bool operator!=(const Warnings &a, const Warnings &b) { return !(a == b); }

  private:
    std::vector<std::string> text_;
    std::vector<WarningCode> code_;
};

} // namespace kr

#endif
