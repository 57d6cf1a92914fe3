/*
 * Turns the window library's last error into a French message for the user. A missing DISPLAY
 * variable, or a display that cannot be opened, is recognised from the library's English
 * description and replaces the step's text. Any other error gives the step, a French cause for its
 * code and the description in parentheses.
 */
#include "host/window_system_error.hpp"

#include <GLFW/glfw3.h>

#include <fmt/format.h>

namespace mardelion::host {
namespace {

// The screen problems are told by text: GLFW reports them all as platform errors.
constexpr std::string_view kNoDisplayVariable = "DISPLAY environment variable is missing";
constexpr std::string_view kDisplayNotOpened = "Failed to open display";

std::string cause_in_french(int code) {
  switch (code) {
    case GLFW_OUT_OF_MEMORY: return "mémoire insuffisante";
    case GLFW_API_UNAVAILABLE: return "OpenGL indisponible";
    case GLFW_VERSION_UNAVAILABLE: return "version d'OpenGL non prise en charge";
    case GLFW_FORMAT_UNAVAILABLE: return "format de pixels non pris en charge";
    case GLFW_PLATFORM_ERROR: return "erreur du système de fenêtres";
    // An unlisted code is printed in hexadecimal with a 0x prefix.
    default: return fmt::format("erreur {:#x} de la bibliothèque de fenêtres", code);
  }
}

}  // namespace

std::string window_system_failure(std::string_view what, const WindowSystemError& cause) {
  // Code 0 means no error was reported, so only the step's text is returned.
  if (cause.code == 0) return std::string(what);
  const std::string_view text = cause.description;
  if (text.find(kNoDisplayVariable) != std::string_view::npos) return "aucun écran : DISPLAY n'est pas défini";
  if (const auto at = text.find(kDisplayNotOpened); at != std::string_view::npos) {
    // The display name follows the matched words; leading spaces are dropped, so "Failed to open
    // display :1" names ":1", and with nothing after them the name is left out.
    std::string_view name = text.substr(at + kDisplayNotOpened.size());
    while (name.starts_with(' ')) name.remove_prefix(1);
    return name.empty() ? std::string("aucun écran : impossible d'ouvrir l'écran")
                        : fmt::format("aucun écran : impossible d'ouvrir l'écran {}", name);
  }
  std::string out = fmt::format("{} : {}", what, cause_in_french(cause.code));
  // The library's words are added only when there are some, so no empty parentheses appear.
  if (!text.empty()) out += fmt::format(" ({})", text);
  return out;
}

}  // namespace mardelion::host
