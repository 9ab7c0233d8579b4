# Rounding errors of the fast logarithm (src/math/core.h, log_core) away from
# 1: e != 0, or e = 0 and an interval other than the one around 1; there
# |log x| >= 2^-10.01.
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
ln2lo = 0x1.ef35793c7673p-45;

zh = rnd(zh_);
zl = rnd(zl_);
t1 = rnd(t1_);
ed = rnd(ed_);
tlo = rnd(tlo_);

qh = rnd(zh * zh);
ql = zh * zh - qh;
h = rnd(t1 + zh);
l = t1 + zh - h;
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
b2 = rnd(rnd(ed * ln2lo) + tlo);
small = rnd(a5 + b2);
lo = rnd(small + cube);

Mp = c3 + zh * (c4 + zh * (c5 + zh * (c6 + zh * (c7 + zh * c8))));
Ma3 = (l + l2) + (zl - ql / 2);
Ma5 = Ma3 - zh * zl;
Mb2 = ed * ln2lo + tlo;
Msmall = Ma5 + Mb2;
Mlo = Msmall + zh * qh * Mp;

{ |zh| <= 1b-9 /\ |zl| <= 1b-62 /\ |t1| <= 746 /\ |ed| <= 1075 /\ |tlo| <= 1b-43
  -> |lo - Mlo| <= 1b-79 }

lo - Mlo -> (small - Msmall) + (cube - zh * qh * Mp) + (lo - (small + cube));
small - Msmall -> (a5 - Ma5) + (b2 - Mb2) + (small - (a5 + b2));
a5 - Ma5 -> (a3 - Ma3) - (rnd(zh * zl) - zh * zl) + (a5 - (a3 - rnd(zh * zl)));
a3 - Ma3 -> (a1 - (l + l2)) + (a2 - (zl - ql / 2)) + (a3 - (a1 + a2));
