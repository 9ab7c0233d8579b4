# Rounding errors of the quick logarithm (src/math/lanes.h, log_quick_lanes)
# around 1: e = 0 and the interval around 1 (r = 1, T_HI = T_LO = 0, so
# t1 = 0), where the result is log1p(z) and the bound relative, z in
# [-2^-10, 2^-9).  Here z1 = mh - 1 and z2 = ml, zh = RN(z1 + z2) = m - 1
# = z exactly (Sterbenz) and zl = RN(RN(z1 - zh) + z2) = RN(-z2 + z2) = 0;
# h = zh, l = 0, and lo reduces to RN(RN(zh (zh^2) p) - RN(zh^2)/2) (the
# terms in zl, l and the tables are zeros, and a3 - q/2 is exact).  z is 0
# or at least 2^-53 in magnitude.
# This script: -2^-10 <= z <= -2^-53; log_quick_near1.g: 2^-53 <= z <= 2^-9.
# Run: gappa log_quick_near1_neg.g
@rnd = float<ieee_64, ne>;

c3 = 0x1.5555555555555p-2;
c4 = -0x1.fffffffffaedep-3;
c5 = 0x1.9999999a3e003p-3;
c6 = -0x1.5555a5e5d7288p-3;
c7 = 0x1.249078ee16decp-3;

zh = rnd(zh_);

# The computation, operation by operation.
q = rnd(zh * zh);
p = rnd(rnd(c3 + rnd(zh * c4)) + rnd(q * rnd(rnd(c5 + rnd(zh * c6)) + rnd(q * c7))));
cube = rnd(rnd(zh * q) * p);
h5 = rnd(0.5 * q);
lo = rnd(cube - h5);

# The same in exact arithmetic: log1p(z) - z = -z^2/2 + z^3 P(z) + (polynomial).
Mq = zh * zh;
Mp = (c3 + zh * c4) + Mq * ((c5 + zh * c6) + Mq * c7);
Mc = (zh * Mq) * Mp;
Mh5 = 0.5 * Mq;
Mlo = Mc - Mh5;

{ zh in [-1b-10, -1b-53]
  -> |(lo - Mlo) / zh| <= 0x1.01p-63 /\ |lo / zh| <= 1b-10 }

# Relative errors: each rounding is relative, no value being subnormal.
(lo - Mlo) / zh -> ((lo - Mlo) / Mlo) * (Mlo / zh);
Mlo / zh -> zh * (zh * Mp - 0.5);
(lo - Mlo) / Mlo -> ((lo - (cube - h5)) / (cube - h5)) * ((cube - h5) / Mlo) + ((cube - Mc) / Mc) * (Mc / Mlo) - ((h5 - Mh5) / Mh5) * (Mh5 / Mlo);
(cube - h5) / Mlo -> 1 + ((cube - Mc) / Mc) * (Mc / Mlo) - ((h5 - Mh5) / Mh5) * (Mh5 / Mlo);
Mc / Mlo -> (zh * Mp) / (zh * Mp - 0.5);
Mh5 / Mlo -> 0.5 / (zh * Mp - 0.5);
lo / zh -> ((lo - Mlo) / Mlo + 1) * (Mlo / zh);
