// Constants of the signal conditioning: the trigger delay, in bins for the
// range correction and as the offset of Trigger_Delay.
#ifndef KAVO_CONDITIONING_CONSTANTS_H
#define KAVO_CONDITIONING_CONSTANTS_H

namespace kv {

// Centre of bin 0 in bin widths: bin i is range-corrected at (i + 0.5)
// bin widths.  Exact.
constexpr double kFirstBinCentre = 0.5;

// Bins by which a delayed trigger moves the range of every sample: with the
// flag set, sample i is weighted as if it lay 27 bins farther out.  The
// instrument's delay, a whole number of bins; 27.5 bin widths, the centre of
// bin 0 when delayed, is exact.
constexpr int kTriggerDelayBins = 27;
constexpr double kDelayedFirstBinCentre = kTriggerDelayBins + kFirstBinCentre;

// Offset that Trigger_Delay adds, in the unit of its argument: the double
// nearest 0.4 (0.4000000000000000222...), as the routine was defined; the
// sum is rounded once.
constexpr double kTriggerDelayOffset = 0.4;

} // namespace kv

#endif
