# Reduction of the quick exponential (src/math/lanes.h, exp_quick_lanes):
# x = k ln2/1024 + Mr, and the computed r against Mr.
#
# kd = k, an integer with |k| < 2^20 (|x| <= 709.7).  a = x - k C_HI is
# exact (k C_HI has at most 49 bits; Sterbenz for k != 0, a = x for k = 0),
# so that with cex = ln2/1024 - C_HI (|cex - C_LO| <= 2^-97, generator and
# TablesAreCorrectlyRounded)
#   Mr = x - k ln2/1024 = a - k cex,
# and |Mr| <= (1/2 + 2^-32) ln2/1024 < 0.0003385 from the rounding of k
# (x 1024/ln2 is within 2^-33 + 2^-33.5 of RN(x RN(1024/ln2))).
# Proves |r - Mr| <= 2^-65 (1 + 2^-11) and |r| < 0.000339 (the hypothesis of
# exp_quick.g and of the polynomial in poly.sollya).  Run: gappa exp_quick_reduce.g
@rnd = float<ieee_64, ne>;

clo = -0x1.718432a1b0e26p-45;

kd = rnd(kd_);
a = rnd(a_);
b = rnd(kd * clo);
r = rnd(a - b);
Mr = a - kd * cex;

{ kd in [-1048576, 1048576] /\ |cex - clo| <= 1b-97 /\ |Mr| <= 0.0003385
  -> |r - Mr| <= 0x1.002p-65 /\ |r| <= 0.000339 }

a - b -> Mr + kd * (cex - clo) + (kd * clo - b);
r - Mr -> (r - (a - b)) + (kd * clo - b) + kd * (cex - clo);
