# Rounding errors of the quick logarithm (src/math/lanes.h, log_quick_lanes)
# away from 1: e != 0, or e = 0 and an interval other than the one around 1,
# i.e. t1 = e LN2_HI + T_HI != 0; there |t1| >= 2^-9 (TablesAreCorrectlyRounded)
# and |log x| >= 2^-10.01, and the bound is absolute.
#
# z1 = mh r_i - 1 and z2 = ml r_i are exact and z = z1 + z2 = m r_i - 1
# (core.h, log_z): |z| <= 0x1.ffffffffffcp-10 (the generator), |z2| < 2^-25.
# h + l = t1 + zh exactly (Fast2Sum: |t1| >= 2^-9 > |zh|), so with
#   log x = t1 + (e LN2_LO + T_LO) + z - z^2/2 + z^3 P(z)
#           + (tables, polynomial: docs/math.md)
# the result h + lo is within |lo - Mlo| of the right side, the cube taken
# at zh instead of z (their difference is below 2^-80.9, docs/math.md).
# Run: gappa log_quick.g
@rnd = float<ieee_64, ne>;

c3 = 0x1.5555555555555p-2;
c4 = -0x1.fffffffffaedep-3;
c5 = 0x1.9999999a3e003p-3;
c6 = -0x1.5555a5e5d7288p-3;
c7 = 0x1.249078ee16decp-3;
ln2lo = 0x1.ef35793c7673p-45;

z1 = rnd(z1_);
z2 = rnd(z2_);
t1 = rnd(t1_);
ed = rnd(ed_);
tlo = rnd(tlo_);

# The computation, operation by operation.
zh = rnd(z1 + z2);
zl = rnd(rnd(z1 - zh) + z2);
h = rnd(t1 + zh);
l = t1 + zh - h;
q = rnd(zh * zh);
p = rnd(rnd(c3 + rnd(zh * c4)) + rnd(q * rnd(rnd(c5 + rnd(zh * c6)) + rnd(q * c7))));
a1 = rnd(l + zl);
a2 = rnd(a1 + rnd(rnd(ed * ln2lo) + tlo));
a3 = rnd(a2 - rnd(zh * zl));
a4 = rnd(a3 - rnd(0.5 * q));
lo = rnd(a4 + rnd(rnd(zh * q) * p));

# Exact arithmetic: the true z in the linear and square terms, zh in the cube.
z = z1 + z2;
Mzl = z - zh;
Mq = zh * zh;
Mph = (c3 + zh * c4) + Mq * ((c5 + zh * c6) + Mq * c7);
Mlo = l + Mzl + (ed * ln2lo + tlo) - 0.5 * (z * z) + (zh * Mq) * Mph;
# The same as the computation is written (zh and zl for z).
Ma4 = (((l + Mzl) + (ed * ln2lo + tlo)) - zh * Mzl) - 0.5 * Mq;
Mloh = Ma4 + (zh * Mq) * Mph;

{ |z| <= 0x1.ffffffffffcp-10 /\ |z2| <= 1b-24 /\ |t1| <= 746 /\ |ed| <= 1075 /\ |tlo| <= 1b-43
  -> |lo - Mlo| <= 0x1.85p-71 /\ |lo| <= 0x1.01p-19 /\ |zh| <= 1b-9 }

Mzl -> -(zh - z);
Mloh - Mlo -> 0.5 * Mzl * Mzl;
zl - Mzl -> (zl - (rnd(z1 - zh) + z2)) + (rnd(z1 - zh) - (z1 - zh));
rnd(z1 - zh) + z2 -> (rnd(z1 - zh) - (z1 - zh)) - (zh - z);
z1 - zh -> -(zh - z) - z2;
lo - Mloh -> (lo - (a4 + rnd(rnd(zh * q) * p))) + (a4 - Ma4) + (rnd(rnd(zh * q) * p) - (zh * Mq) * Mph);
a4 - Ma4 -> (a4 - (a3 - rnd(0.5 * q))) + (a3 - (((l + Mzl) + (ed * ln2lo + tlo)) - zh * Mzl)) - (rnd(0.5 * q) - 0.5 * Mq);
a3 - (((l + Mzl) + (ed * ln2lo + tlo)) - zh * Mzl) -> (a3 - (a2 - rnd(zh * zl))) + (a2 - ((l + Mzl) + (ed * ln2lo + tlo))) - (rnd(zh * zl) - zh * Mzl);
a2 - ((l + Mzl) + (ed * ln2lo + tlo)) -> (a2 - (a1 + rnd(rnd(ed * ln2lo) + tlo))) + (a1 - (l + Mzl)) + (rnd(rnd(ed * ln2lo) + tlo) - (ed * ln2lo + tlo));
a1 - (l + Mzl) -> (a1 - (l + zl)) + (zl - Mzl);
rnd(zh * zl) - zh * Mzl -> (rnd(zh * zl) - zh * zl) + zh * (zl - Mzl);
