#pragma once
// The application's icon, drawn in code: a dark rounded square with a bright pulse line.

#include <cstdint>
#include <vector>

namespace mardelion {

// An n × n image, 4 bytes per pixel (red, green, blue, alpha), rows top to bottom. Pixels
// outside the rounded square are fully transparent; every pixel inside is opaque.
std::vector<std::uint8_t> render_app_icon(std::uint32_t n);

}  // namespace mardelion
