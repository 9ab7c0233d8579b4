#include "parallel.h"

namespace kr {

unsigned default_jobs()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

} // namespace kr
