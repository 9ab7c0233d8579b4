// The molecular extinction-to-backscatter ratio S_m = 8 pi / 3 sr, in the
// three stored forms the retrieval uses.
//
// Each form is a decimal of its own, used exactly as written; none is
// computed from pi or from another.  Their roundings differ (five digits in
// Klet, a value good to seven in Acof), and each is part of the results:
// replacing any of them by 8 pi / 3 to full precision would move every
// retrieved backscatter or extinction.
#ifndef KAVO_RETRIEVAL_CONSTANTS_H
#define KAVO_RETRIEVAL_CONSTANTS_H

namespace kv {

// Klet: 2 S_m, sr, to five digits (16 pi / 3 = 16.7551608...).  It enters
// the transmission correction as exp(M * q * (-16.755)).
constexpr double kTwiceMolecularRatio = 16.755;

// Klet: 1 / S_m, sr^-1, to five digits (3 / (8 pi) = 0.1193662...), in
// q = 1 - 0.11936 / bsc_to_ext.  A bsc_to_ext equal to it makes q zero.
constexpr double kInverseMolecularRatio = 0.11936;

// Acof: S_m, sr, as stored: 8.37758005722716, which is not 8 pi / 3 rounded
// (8.37758040957278...) and agrees with it to seven significant digits only.
// Extinction is backscatter times this value.
constexpr double kMolecularRatio = 8.37758005722716;

} // namespace kv

#endif
