# Rounding errors of the quick exponential (src/math/lanes.h,
# exp_quick_lanes): q against the q of exact arithmetic on the same doubles.
#
# 2^(j/1024) = th + tl (table), exp(r) = 1 + P(r) (poly.sollya), and
#   (th + tl)(1 + P(r)) = th + Mq,  Mq = th P + tl + tl P,
# so hi + lo = th + q (Fast2Sum, exact) is within |q - Mq| of
# (th + tl)(1 + P(r)).  Bounded here relative to th; the method errors
# (polynomial, reduction, table) are added in docs/math.md.
# Run: gappa exp_quick.g
@rnd = float<ieee_64, ne>;

c3 = 0x1.55555565c93b8p-3;
c4 = 0x1.5555555ad14cbp-5;

r = rnd(r_);
th = rnd(th_);
tl = rnd(tl_);

# The computation, operation by operation.
r2 = rnd(r * r);
s = rnd(r2 * rnd(rnd(0.5 + rnd(r * c3)) + rnd(r2 * c4)));
p = rnd(r + s);
tp = rnd(th * p);
u = rnd(tl + rnd(tl * p));
q = rnd(tp + u);

# The same in exact arithmetic.
Mr2 = r * r;
Ms = Mr2 * ((0.5 + r * c3) + Mr2 * c4);
Mp = r + Ms;
Mu = tl + tl * Mp;
Mq = th * Mp + Mu;

{ r in [-0.000339, 0.000339] /\ th in [1, 2] /\ |tl| <= 1b-53
  -> |(q - Mq) / th| <= 1b-63 /\ |q| <= 1b-10 }

q - Mq -> (q - (tp + u)) + (tp - th * Mp) + (u - Mu);
tp - th * Mp -> (tp - th * p) + th * (p - Mp);
p - Mp -> (p - (r + s)) + (s - Ms);
(q - Mq) / th -> (q - (tp + u)) / th + (tp - th * p) / th + (p - Mp) + (u - Mu) / th;
$ th in 8;
