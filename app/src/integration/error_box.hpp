#pragma once
// The error message of a command-line mode: a small window of its own with a modal message
// when a display exists, standard error otherwise. Returns when the user has closed it.

#include <string>

namespace mardelion {

void error_box(const std::string& text);

// The window alone: false, and nothing shown, without a display or when it cannot be opened.
bool error_window(const std::string& text);

}  // namespace mardelion
