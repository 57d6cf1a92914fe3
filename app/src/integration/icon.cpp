/*
 * Draws the application icon into an n × n RGBA buffer. Each pixel centre is first tested against
 * a rounded square with corner radius 0.22n. Pixels inside get an opaque colour blended from a
 * dark base towards a bright teal, according to how close the centre lies to the kPulse polyline
 * scaled to n.
 */
#include "integration/icon.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace mardelion {

namespace {

struct Point {
  float x, y;
};

// The pulse: flat, a sharp rise, a deep fall, back to the middle, flat (fractions of the size).
constexpr Point kPulse[] = {{0.06f, 0.55f}, {0.28f, 0.55f}, {0.40f, 0.18f},
                            {0.58f, 0.86f}, {0.72f, 0.55f}, {0.94f, 0.55f}};

// Blends linearly and truncates: red is 18 at coverage 0 and 18 + 58 = 76 at coverage 1.
std::uint8_t channel(float base, float span, float coverage) {
  const float value = std::clamp(base + span * coverage, 0.0f, 255.0f);
  return static_cast<std::uint8_t>(value);  // truncated
}

}  // namespace

std::vector<std::uint8_t> render_app_icon(std::uint32_t n) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(n) * n * 4, 0);
  const float size = static_cast<float>(n);
  const float radius = 0.22f * size;
  const float half_width = 0.075f * size;
  Point points[std::size(kPulse)];
  for (std::size_t k = 0; k < std::size(kPulse); ++k)
    points[k] = {kPulse[k].x * size, kPulse[k].y * size};

  for (std::uint32_t j = 0; j < n; ++j) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const float x = static_cast<float>(i) + 0.5f;
      const float y = static_cast<float>(j) + 0.5f;
      // Clamping into the rectangle inset by the radius gives its nearest point. For n = 64
      // (radius 14.08), pixel (0.5, 0.5) is 19.2 away, so it stays transparent.
      const float cx = std::clamp(x, radius, size - radius);
      const float cy = std::clamp(y, radius, size - radius);
      if (std::hypot(x - cx, y - cy) > radius) continue;  // outside: stays transparent

      float distance = INFINITY;
      for (std::size_t k = 0; k + 1 < std::size(points); ++k) {
        const float x0 = points[k].x, y0 = points[k].y;
        const float dx = points[k + 1].x - x0, dy = points[k + 1].y - y0;
        // Projects the pixel onto segment k, clamped to its ends; consecutive kPulse points all
        // differ, so the divisor is non-zero.
        const float t = std::clamp((dx * (x - x0) + dy * (y - y0)) / (dx * dx + dy * dy), 0.0f, 1.0f);
        distance = std::min(distance, std::hypot(x - x0 - dx * t, y - y0 - dy * t));
      }
      // Gives about one pixel of antialiasing: with n = 64 (half width 4.8), distances up to 4.3
      // give full colour and 5.3 or more give the base.
      const float coverage = std::clamp(half_width - distance + 0.5f, 0.0f, 1.0f);

      std::uint8_t* p = &pixels[(static_cast<std::size_t>(j) * n + i) * 4];
      p[0] = channel(18, 58, coverage);
      p[1] = channel(26, 175, coverage);
      p[2] = channel(34, 206, coverage);
      p[3] = 255;
    }
  }
  return pixels;
}

}  // namespace mardelion
