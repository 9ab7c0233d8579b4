# Rounding errors of the fast logarithm (src/math/core.h, log_core) near 1:
# e = 0 and the interval around 1 (r = 1, t1 = 0, tlo = 0), where the result
# is log1p(z) itself: z in [-2^-10, 2^-9).  Bounded here on the top binade of
# either sign, zh in [2^-10, 2^-9] and [-2^-10, -2^-11]; in a lower binade
# the terms linear in zh scale with it and the cube shrinks faster, so the
# relative bound of the top binade holds for every zh (docs/math.md).
#
# h + l = t1 + zh and h2 + l2 = h - qh/2 exactly (2Sum), qh + ql = zh^2
# exactly (Dekker), so the result h2 + lo equals
#   t1 + zh - qh/2 + Mlo + (lo - Mlo),
#   Mlo = l + l2 + zl - ql/2 - zh zl + (ed LN2_LO + tlo) + zh qh q(zh),
# the exact-arithmetic value of the same terms; |lo - Mlo| is bounded here.
# Run: gappa log_fast.g
@rnd = float<ieee_64, ne>;

c3 = 0x1.5555555555555p-2;
c4 = -0x1p-2;
c5 = 0x1.9999999a3cc2ep-3;
c6 = -0x1.555555558195cp-3;
c7 = 0x1.24907ed684fcep-3;
c8 = -0x1.fffecb0e9fccdp-4;

zh = rnd(zh_);
zl = rnd(zl_);

qh = rnd(zh * zh);
ql = zh * zh - qh;
h = zh;
l = 0;
h2 = rnd(h - qh / 2);
l2 = h - qh / 2 - h2;

p5 = rnd(c7 + rnd(zh * c8));
p4 = rnd(c6 + rnd(zh * p5));
p3 = rnd(c5 + rnd(zh * p4));
p2 = rnd(c4 + rnd(zh * p3));
p = rnd(c3 + rnd(zh * p2));
cube = rnd(rnd(zh * qh) * p);
a1 = rnd(l + l2);
a2 = rnd(zl - rnd(ql / 2));
a3 = rnd(a1 + a2);
a5 = rnd(a3 - rnd(zh * zl));
small = a5;
lo = rnd(small + cube);

Mp = c3 + zh * (c4 + zh * (c5 + zh * (c6 + zh * (c7 + zh * c8))));
Ma3 = (l + l2) + (zl - ql / 2);
Ma5 = Ma3 - zh * zl;
Msmall = Ma5;
Mlo = Msmall + zh * qh * Mp;

{ (zh in [1b-10, 1b-9] \/ zh in [-1b-10, -1b-11]) /\ |zl| <= 1b-63
  -> |lo - Mlo| <= 1b-80 }

lo - Mlo -> (small - Msmall) + (cube - zh * qh * Mp) + (lo - (small + cube));
a5 - Ma5 -> (a3 - Ma3) - (rnd(zh * zl) - zh * zl) + (a5 - (a3 - rnd(zh * zl)));
a3 - Ma3 -> (a1 - (l + l2)) + (a2 - (zl - ql / 2)) + (a3 - (a1 + a2));
