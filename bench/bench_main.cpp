// One main for every benchmark source of kavo_bench.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
