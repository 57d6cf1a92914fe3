// Making a text valid and composed, as every name and command line read from the system is:
// a line of ASCII, one already composed, and one with an accent written apart from its letter.

#include <benchmark/benchmark.h>

#include <string>

#include "text/utf8.hpp"

namespace {

void make_valid(benchmark::State& state, std::string text) {
  for (auto _ : state) benchmark::DoNotOptimize(mardelion::make_valid_utf8(text));
}

const std::string ascii_line =
    "/usr/lib/firefox-esr/firefox-esr -contentproc -childID 12 -isForBrowser -prefsLen 31337 "
    "-prefMapSize 226 -jsInitLen 2784";

}  // namespace

BENCHMARK_CAPTURE(make_valid, ascii_120_bytes, ascii_line.substr(0, 120))->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(make_valid, composed, std::string("/home/élodie/Téléchargements/éditeur-de-paysages --fenêtre"))
    ->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(make_valid, decomposed, std::string("/home/e\u0301lodie/Cafe\u0301 --fene\u0302tre"))
    ->Unit(benchmark::kNanosecond);
BENCHMARK_MAIN();
