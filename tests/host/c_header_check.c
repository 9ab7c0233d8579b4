/* A C host: the public header compiles as C99 and every declaration, the
 * decorated B_Correction included, links against the shared library. */
#include "kavo.h"

int main(void)
{
    double in[4] = {1.0, -1.0, 2.0, 3.0};
    double out[4] = {9.0, 9.0, 9.0, 9.0};
    B_Correction(in, 4u, 2u, out);
    if (out[0] != 9.0 || out[1] != 0.0 || out[2] != 9.0 || out[3] != 0.0)
        return 1;
    if (Trigger_Delay(0.0, 1) != 0.4)
        return 2;
    return 0;
}
