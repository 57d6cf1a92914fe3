#pragma once
// For tests that open a real window under LeakSanitizer: Mesa unloads its driver when the
// display closes, and the blocks its globals still point to then look leaked. Call this once a
// frame has been drawn (the driver is loaded by then) to keep the driver mapped to the end.

#include <dlfcn.h>
#include <link.h>

#include <string_view>

namespace mardelion::testing {

inline void keep_graphics_driver_loaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
        if (name.ends_with("_dri.so")) dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

}  // namespace mardelion::testing
