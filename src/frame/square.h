// x^2 as x * x: the exactly rounded square, identical on every platform
// (pow(x, 2.0) may differ from it by an ulp depending on the C library).
#ifndef KAVO_FRAME_SQUARE_H
#define KAVO_FRAME_SQUARE_H

namespace kv {

inline double square(double x) noexcept
{
    return x * x;
}

} // namespace kv

#endif
