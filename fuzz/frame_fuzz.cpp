// Fuzz target of the frame's bin rounding, Round_To_Int, over every double:
// the literal rule (integral part, plus one for a fraction strictly above
// one half; NaN gives 0; saturation at the signed 32-bit limits), no
// undefined conversion anywhere, and order kept: x <= y gives
// Round_To_Int(x) <= Round_To_Int(y).
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "frame/round_to_int.h"
#include "literal/frame_literal.h"
#include "support/fuzz_input.h"
#include "support/guarded.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    kavo_fuzz::Input in(data, size);
    double x = in.real();
    double y;
    switch (in.byte() % 4) {
    case 0:
        y = std::nextafter(x, kavo_fuzz::special_value(11)); // toward +inf
        break;
    case 1:
        y = x + in.between(0.0, 2.0);
        break;
    case 2: // bin quotients as the exports form them
        x = in.real() / in.real();
        y = in.real();
        break;
    default:
        y = in.real();
        break;
    }
    for (const double v : {x, y}) {
        const std::int32_t got = kv::Round_To_Int(v);
        const std::int32_t want = kavo_literal::round_to_int_saturated(v);
        if (got != want)
            kavo_fuzz::fail("Round_To_Int", "value", 0, static_cast<double>(got),
                            static_cast<double>(want));
    }
    if (x <= y && kv::Round_To_Int(x) > kv::Round_To_Int(y))
        kavo_fuzz::fail("Round_To_Int", "order not kept", 0, x, y);
    return 0;
}
