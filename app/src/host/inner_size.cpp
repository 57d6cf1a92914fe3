// How large the window may be made on its screen.

#include "host/host.hpp"

namespace mardelion::host {

InnerSize fit_inner_size(InnerSize wanted, InnerSize room) {
  const auto fit = [](float asked, float free) { return free > 0 && asked > free ? free : asked; };
  return InnerSize{fit(wanted.width, room.width), fit(wanted.height, room.height)};
}

}  // namespace mardelion::host
