#pragma once
// A page's title, at the top left of its toolbar.

#include <string_view>

namespace mardelion::ui {

// The text in the heading size, strong.
void page_heading(std::string_view text);

}  // namespace mardelion::ui
