// What a failed start of the window says: the screen problems in French on their own, other
// causes in French after the failed step with the library's words kept in brackets.

#include <gtest/gtest.h>

#include "host/window_system_error.hpp"

namespace mardelion::host {
namespace {

TEST(WindowSystemFailure, FrenchCauseWithTheLibrarysWordsKeptWhereTheyAddADetail) {
  constexpr const char* kInit = "impossible d'initialiser le système de fenêtres";
  constexpr const char* kWindow = "impossible de créer la fenêtre";
  const struct {
    const char* what;
    WindowSystemError cause;
    const char* expected;
  } cases[] = {
      // The codes are GLFW's, as its error callback gives them.
      {kInit, {65544, "X11: The DISPLAY environment variable is missing"}, "aucun écran : DISPLAY n'est pas défini"},
      {kInit, {65544, "X11: Failed to open display :99"}, "aucun écran : impossible d'ouvrir l'écran :99"},
      {kInit, {65544, "X11: Failed to open display "}, "aucun écran : impossible d'ouvrir l'écran"},
      {kWindow, {65543, "GLX: Failed to create context: GLXBadFBConfig"},
       "impossible de créer la fenêtre : version d'OpenGL non prise en charge (GLX: Failed to create context: GLXBadFBConfig)"},
      {kWindow, {65542, "GLX: No GLXFBConfigs returned"},
       "impossible de créer la fenêtre : OpenGL indisponible (GLX: No GLXFBConfigs returned)"},
      {kWindow, {65545, "GLX: Failed to find a suitable GLXFBConfig"},
       "impossible de créer la fenêtre : format de pixels non pris en charge (GLX: Failed to find a suitable GLXFBConfig)"},
      {kInit, {65541, ""}, "impossible d'initialiser le système de fenêtres : mémoire insuffisante"},
      {kInit, {65544, "X11: Failed to load Xlib"},
       "impossible d'initialiser le système de fenêtres : erreur du système de fenêtres (X11: Failed to load Xlib)"},
      {kInit, {65550, "Failed to detect any supported platform"},
       "impossible d'initialiser le système de fenêtres : erreur 0x1000e de la bibliothèque de fenêtres "
       "(Failed to detect any supported platform)"},
      {kWindow, {}, "impossible de créer la fenêtre"},  // the library said nothing
  };
  for (const auto& c : cases) EXPECT_EQ(window_system_failure(c.what, c.cause), c.expected) << c.cause.description;
}

}  // namespace
}  // namespace mardelion::host
