#pragma once
// The compact view that replaces the whole window while AppState.mini is set: four meters,
// the network rates and the busiest processes; plus the Toast's message label.

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "theme/palette.hpp"

namespace mardelion {

struct CompactMeter {
  const char* label;
  float percent;  // shown unchanged; the bar is clamped
  theme::Rgb color;
};

// "CPU", "GPU", "RAM", "Disque", in display order.
std::array<CompactMeter, 4> compact_meters(const Snapshot& snapshot);

// The processes other than PID 0, busiest first (equal figures keep the snapshot's order),
// at most `limit`.
std::vector<const ProcessInfo*> busiest_processes(const Snapshot& snapshot, std::size_t limit = 6);

// The compact view; its process rows stay in their places while the pointer rests on them
// (pages.compact_rows).
void mini_view(AppState& state, PageStates& pages);
void mini_title_row(AppState& state);
void restore_button(AppState& state);

// The message of the Toast: 440 wide, or `max_width` when the window leaves less room (NaN or
// negative: 0), wrapped at that width over three lines at most, the last ending with "…" when
// the message is longer; then the whole message shows, wrapped at the same width, while the
// pointer is on the Toast. A message to be read `whole` shows all its lines. Returns the width
// the message was laid out in.
float confirm_message(std::string_view text, float max_width, bool whole = false);

}  // namespace mardelion
