/*
 * Checks render_app_icon(n), which returns n × n RGBA pixels, four bytes each, in rows. Its
 * corners are transparent, its square is opaque background, and its line blends into that
 * background at the edges with one coverage shared by all three channels.
 */
#include "integration/icon.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace mardelion {
namespace {

using Pixel = std::array<int, 4>;

Pixel pixel_at(const std::vector<std::uint8_t>& image, std::uint32_t n, std::uint32_t row,
               std::uint32_t column) {
  // Row-major offset, widened to size_t before the multiply.
  const std::uint8_t* p = &image[(static_cast<std::size_t>(row) * n + column) * 4];
  return {p[0], p[1], p[2], p[3]};
}

constexpr Pixel kTransparent{0, 0, 0, 0};
constexpr Pixel kBackground{18, 26, 34, 255};
constexpr Pixel kLine{76, 201, 240, 255};

TEST(AppIcon, CornersBackgroundAndLineAt64) {
  const auto image = render_app_icon(64);
  ASSERT_EQ(image.size(), 64u * 64 * 4);
  // Each corner pixel lies outside the rounded square.
  for (auto [row, column] : {std::pair{0u, 0u}, {0u, 63u}, {63u, 0u}, {63u, 63u}})
    EXPECT_EQ(pixel_at(image, 64, row, column), kTransparent) << row << "," << column;
  EXPECT_EQ(pixel_at(image, 64, 0, 32), kBackground);
  EXPECT_EQ(pixel_at(image, 64, 35, 10), kLine);  // 0.3 px below the first segment
  EXPECT_EQ(pixel_at(image, 64, 5, 32), kBackground);
}

TEST(AppIcon, HardSquareEdgeAndSoftLineEdge) {
  const std::uint32_t n = 64;
  const auto image = render_app_icon(n);
  int transparent = 0, intermediate = 0;
  for (std::uint32_t row = 0; row < n; ++row) {
    for (std::uint32_t column = 0; column < n; ++column) {
      const Pixel p = pixel_at(image, n, row, column);
      if (p[3] == 0) {
        EXPECT_EQ(p, kTransparent);
        ++transparent;
        continue;
      }
      // No pixel is partly transparent: any pixel with alpha is fully opaque.
      ASSERT_EQ(p[3], 255);
      ASSERT_GE(p[0], 18);
      ASSERT_LE(p[0], 76);
      if (p[0] > 18 && p[0] < 76) {
        ++intermediate;
        // One coverage for the three channels (each truncated on its own).
        const float a = (p[0] - 18) / 58.0f;
        EXPECT_NEAR(p[1], 26 + 175 * a, 3.1) << row << "," << column;
        EXPECT_NEAR(p[2], 34 + 206 * a, 3.6) << row << "," << column;
      }
    }
  }
  // The transparent pixels are all in the four rounded corners.
  EXPECT_EQ(transparent, 168);
  EXPECT_GT(intermediate, 0);
}

TEST(AppIcon, TinySizes) {
  // Size 0 gives no bytes, and size 1 gives one opaque pixel.
  EXPECT_TRUE(render_app_icon(0).empty());
  const auto one = render_app_icon(1);
  ASSERT_EQ(one.size(), 4u);
  EXPECT_EQ(one[3], 255);
  const auto tray = render_app_icon(32);
  EXPECT_EQ(tray.size(), 32u * 32 * 4);
  EXPECT_EQ(pixel_at(tray, 32, 0, 0), kTransparent);
}

}  // namespace
}  // namespace mardelion
