// Build-time tool: writes the application icon, drawn by the program's own code, as a PNG.
//   mardelion_render_icon <size> <output.png>

#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "integration/icon.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage : %s <taille> <fichier.png>\n", argv[0]);
    return 2;
  }
  const int size = std::atoi(argv[1]);
  if (size < 16 || size > 1024) {
    std::fprintf(stderr, "taille invalide : %s\n", argv[1]);
    return 2;
  }
  const auto rgba = mardelion::render_app_icon(static_cast<std::uint32_t>(size));
  if (!stbi_write_png(argv[2], size, size, 4, rgba.data(), size * 4)) {
    std::fprintf(stderr, "écriture impossible : %s\n", argv[2]);
    return 1;
  }
  return 0;
}
