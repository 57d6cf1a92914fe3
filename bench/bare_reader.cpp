// Placeholder until the yardstick lands.
#include <benchmark/benchmark.h>
BENCHMARK_MAIN();
