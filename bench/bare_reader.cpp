// The yardstick alone: CPU time of one bare read of /proc with 500 extra idle processes.
#include "bare_reader.hpp"

BENCHMARK(mardelion::bench::bare_reader_benchmark)->Name("bare_reader")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
