#pragma once
// Stand-ins drawn in the page area: before the first sample, and for a page whose body is
// not built yet.

#include "app/page.hpp"

namespace mardelion {

// "Premier relevé en cours…" centred in the page area.
void first_sample_placeholder();

// The page's name as a heading and a line saying that it is not available yet.
void placeholder_page(Page page);

}  // namespace mardelion
