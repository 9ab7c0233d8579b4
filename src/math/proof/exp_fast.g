# Rounding errors of the fast exponential (src/math/core.h, exp_core): the
# computed lo against the lo of exact arithmetic on the same doubles.
#
# With hi + l1 + pl = th + th rh exactly (Fast2Sum, Dekker's product) and
# E1 = l1 + pl, hi + Mlo = (th + tl)(1 + rh + Ms) where
#   Ms = rh^2 (1/2 + rh q(rh)) + rl + rh rl,
# so |hi + lo - (th + tl)(1 + rh + Ms)| = |lo - Mlo|, bounded here.  The
# method errors (polynomial, dropped rl terms, reduction, table) are added in
# docs/math.md.  Run: gappa exp_fast.g
@rnd = float<ieee_64, ne>;

c3 = 0x1.5555555555552p-3;
c4 = 0x1.5555555555558p-5;
c5 = 0x1.111111dddbd5cp-7;
c6 = 0x1.6c16c1d9fbdafp-10;

rh = rnd(rh_);
rl = rnd(rl_);
th = rnd(th_);
tl = rnd(tl_);

# The computation, operation by operation.
u = rnd(rh * rh);
w1 = rnd(c5 + rnd(rh * c6));
w2 = rnd(c4 + rnd(rh * w1));
w3 = rnd(c3 + rnd(rh * w2));
w = rnd(0.5 + rnd(rh * w3));
s = rnd(rnd(u * w) + rnd(rl + rnd(rh * rl)));
lo = rnd(rnd(rnd(E1) + rnd(tl * rnd(rnd(1 + rh) + s))) + rnd(th * s));

# The same in exact arithmetic.
Mu = rh * rh;
Mw = 0.5 + rh * (c3 + rh * (c4 + rh * (c5 + rh * c6)));
Ms = Mu * Mw + (rl + rh * rl);
Mlo = E1 + tl * (1 + rh + Ms) + th * Ms;

{ rh in [-0.00136, 0.00136] /\ |rl| <= 1b-59 /\ th in [1, 2] /\ |tl| <= 1b-53
  /\ |E1| <= 1b-51
  -> |lo - Mlo| <= 1b-70 /\ |s - Ms| <= 1b-71 }

s - Ms -> (rnd(u * w) - Mu * Mw) + (rnd(rl + rnd(rh * rl)) - (rl + rh * rl)) + (s - (rnd(u * w) + rnd(rl + rnd(rh * rl))));
