/* An installed-library host in C, built with the flags of pkg-config only:
 * the decorated B_Correction is reached through the header's declaration. */
#include <kavo.h>

#include <stdio.h>

int main(void)
{
    double in[4] = {1.0, -1.0, 2.0, 3.0};
    double out[4] = {9.0, 9.0, 9.0, 9.0};
    B_Correction(in, 4u, 2u, out);
    if (out[0] != 9.0 || out[1] != 0.0 || out[2] != 9.0 || out[3] != 0.0)
        return 1;
    if (Trigger_Delay(1.0, 1) != 1.4)
        return 2;
    printf("kavo consumer (C, pkg-config): ok\n");
    return 0;
}
