// An installed-library host in C++: background, range correction, logarithm
// and clearing of a four-bin profile, checked against values worked by hand.
#include <kavo.h>

#include <cmath>
#include <cstdio>

int main()
{
    double raw[4] = {5.0, 5.0, 6.0, 9.0}; // background window: bins 0 and 1, mean 5
    double sig[4], rcs[4], lrcs[4];
    L_array_bg(raw, 4u, 0u, 2u, sig);          // {0, 0, 1, 4}
    if (L_Si_to_RCS(sig, 4, 1.0, 0, rcs) != 4) // r = 0.5, 1.5, 2.5, 3.5 km
        return 1;
    RCS_LRCS(rcs, 4, lrcs);           // {0, 0, ln 6.25, ln 49}
    B_Correction(lrcs, 4u, 2u, lrcs); // bin 3 lies beyond the last bin
    const double want[4] = {0.0, 0.0, std::log(6.25), 0.0};
    for (int i = 0; i < 4; ++i) {
        if (std::fabs(lrcs[i] - want[i]) > 1e-15 * want[i]) {
            std::printf("bin %d: %.17g, expected %.17g\n", i, lrcs[i], want[i]);
            return 2;
        }
    }
    std::printf("kavo consumer (C++): ok\n");
    return 0;
}
