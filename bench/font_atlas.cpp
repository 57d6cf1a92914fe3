// What the window's fonts cost at start: the time to bake the atlas as the window does (the
// fonts installed, then the texture taken as RGBA, which the OpenGL backend uploads), and the
// atlas's texture: width, height, its bytes as RGBA and the glyphs baked. Each round starts
// with its memory handed back to the system, as a starting program has none to reuse.

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <malloc.h>

#include "theme/theme.hpp"

namespace {

void BM_FontAtlasBuild(benchmark::State& bench) {
  int width = 0, height = 0, glyphs = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    malloc_trim(0);
    bench.ResumeTiming();
    ImGuiContext* context = ImGui::CreateContext();
    mardelion::theme::install_fonts(*context);
    ImGui::SetCurrentContext(context);
    unsigned char* pixels = nullptr;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    benchmark::DoNotOptimize(pixels);
    glyphs = 0;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) glyphs += font->Glyphs.Size;
    ImGui::DestroyContext(context);
  }
  bench.counters["width"] = width;
  bench.counters["height"] = height;
  bench.counters["rgba_bytes"] = static_cast<double>(width) * height * 4;
  bench.counters["glyphs"] = glyphs;
}
BENCHMARK(BM_FontAtlasBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
