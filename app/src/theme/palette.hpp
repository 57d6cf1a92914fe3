#pragma once
// The shared palette the theme, the widgets and the pages draw with (r, g, b, opaque).

#include <imgui.h>

#include <cstdint>

namespace mardelion::theme {

struct Rgb {
  std::uint8_t r, g, b;
  constexpr ImU32 u32(std::uint8_t alpha = 255) const {
    return (ImU32(alpha) << IM_COL32_A_SHIFT) | (ImU32(b) << IM_COL32_B_SHIFT) |
           (ImU32(g) << IM_COL32_G_SHIFT) | (ImU32(r) << IM_COL32_R_SHIFT);
  }
  ImVec4 vec4(float alpha = 1.0f) const {
    return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, alpha);
  }
  friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kText{232, 236, 242};
inline constexpr Rgb kMutedText{154, 164, 180};
inline constexpr Rgb kCardFill{18, 21, 26};      // cards, dialogs, popups, windows
inline constexpr Rgb kSeparator{34, 39, 48};
inline constexpr Rgb kBorder{42, 49, 60};        // windows, dialogs, popups, widgets at rest
inline constexpr Rgb kAccent{76, 201, 240};
inline constexpr Rgb kProcessor = kAccent;
inline constexpr Rgb kMemory{183, 148, 246};
inline constexpr Rgb kDisk{244, 181, 68};
inline constexpr Rgb kWarning = kDisk;
inline constexpr Rgb kError{255, 122, 144};
inline constexpr Rgb kAlert = kError;
inline constexpr Rgb kGraphics = kError;
inline constexpr Rgb kNetwork{74, 222, 155};
inline constexpr Rgb kSuccess = kNetwork;
inline constexpr Rgb kPageBackground{11, 13, 16};
inline constexpr Rgb kNavigationBackground{15, 18, 22};  // tab column and compact view
inline constexpr Rgb kSelectionFill{36, 64, 77};
inline constexpr Rgb kHoveredFill{27, 33, 42};
inline constexpr Rgb kPressedFill{23, 42, 51};

}  // namespace mardelion::theme
