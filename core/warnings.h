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
    glue_fit = 12,           // the glue fit's r^2 below kGlueMinR2 (glue.h)
    glue_slope = 13,         // the glue slope changes across the window by more than 5 %
    glue_dead_time = 14,     // a photon channel glued without a dead-time correction
};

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
