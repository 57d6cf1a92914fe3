#pragma once
// The characters the tests' windows draw. The harness bakes the program's faces at the
// program's sizes with these alone: a few hundred glyphs a font instead of thousands, so a test
// that opens a window starts at once. What the program itself bakes is checked on its own atlas
// (theme_test.cpp). A character left out here draws as "�" in the harness only: add it.

#include <imgui.h>

namespace mardelion::testing {

// Zero-terminated pairs, as ImGui takes them; valid to the end of the program.
const ImWchar* test_glyph_ranges();

}  // namespace mardelion::testing
