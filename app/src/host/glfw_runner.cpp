// The native runner: a GLFW window with an OpenGL 3.3 context, Dear ImGui on top, and an
// event loop that sleeps until input, a repaint request or a repaint deadline arrives.

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "host/host.hpp"
#include "host/window_system_error.hpp"

namespace mardelion::host {

// These values must equal GLFW's key codes, because the key callback casts GLFW's int straight to
// Key; a mismatch fails the build.
static_assert(static_cast<int>(Key::N) == GLFW_KEY_N);
static_assert(static_cast<int>(Key::Escape) == GLFW_KEY_ESCAPE);
static_assert(static_cast<int>(Key::End) == GLFW_KEY_END);
static_assert(static_cast<int>(Key::F5) == GLFW_KEY_F5);
static_assert(static_cast<int>(Key::KeypadEnter) == GLFW_KEY_KP_ENTER);

namespace {

// GLFW reports errors through a callback; the runner keeps the last one for its own message.
WindowSystemError& last_glfw_error() {
  // One per process: open clears it, and each GLFW error overwrites it, so a failure message names
  // the latest error.
  static WindowSystemError last;
  return last;
}

void on_glfw_error(int code, const char* description) {
  // A null description is kept as an empty string.
  last_glfw_error() = WindowSystemError{code, description ? description : ""};
}

// What the window's callbacks collect between two frames. Lives on the runner's stack.
struct WindowEvents {
  // count counts any event since the last frame, and run uses it to draw one more frame without
  // waiting. presses and dropped are moved into the frame input each frame.
  int count = 0;
  std::vector<KeyPress> presses;
  std::vector<std::string> dropped;
};

// open sets the user pointer to the runner's events before installing the callbacks, and the
// callbacks fire only inside the poll and wait calls made from run.
WindowEvents& events_of(GLFWwindow* window) {
  return *static_cast<WindowEvents*>(glfwGetWindowUserPointer(window));
}

Modifiers modifiers_from(int mods) {
  // Each flag is tested separately; for example, Ctrl+Shift gives {true, true, false, false}.
  return Modifiers{(mods & GLFW_MOD_CONTROL) != 0, (mods & GLFW_MOD_SHIFT) != 0,
                   (mods & GLFW_MOD_ALT) != 0, (mods & GLFW_MOD_SUPER) != 0};
}

void install_event_callbacks(GLFWwindow* window) {
  // Installed before ImGui's backend, which chains to them.
  glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int, int action, int mods) {
    auto& ev = events_of(w);
    ++ev.count;
    // Releases and unknown keys are only counted; a repeat is recorded with its repeat flag set.
    if (key != GLFW_KEY_UNKNOWN && (action == GLFW_PRESS || action == GLFW_REPEAT))
      ev.presses.push_back({static_cast<Key>(key), modifiers_from(mods), action == GLFW_REPEAT});
  });
  // These callbacks record nothing but a count, so any input ends the wait and earns a frame.
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned) { ++events_of(w).count; });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { ++events_of(w).count; });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { ++events_of(w).count; });
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { ++events_of(w).count; });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { ++events_of(w).count; });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { ++events_of(w).count; });
  glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int, int) { ++events_of(w).count; });
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { ++events_of(w).count; });
  glfwSetWindowIconifyCallback(window, [](GLFWwindow* w, int) { ++events_of(w).count; });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { ++events_of(w).count; });
  glfwSetWindowCloseCallback(window, [](GLFWwindow* w) { ++events_of(w).count; });
  glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
    auto& ev = events_of(w);
    ++ev.count;
    // Null paths are skipped, but the drop still counts as an event.
    for (int i = 0; i < count; ++i)
      if (paths[i]) ev.dropped.emplace_back(paths[i]);
  });
}

Modifiers held_modifiers(GLFWwindow* window) {
  // Reads the live state of both left and right keys, since modifiers held between events reach no
  // callback.
  auto down = [&](int a, int b) {
    return glfwGetKey(window, a) == GLFW_PRESS || glfwGetKey(window, b) == GLFW_PRESS;
  };
  return Modifiers{down(GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL),
                   down(GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT),
                   down(GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT),
                   down(GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER)};
}

// Rounds and clamps to [1, 100000]; for example, 0.4 and NaN give 1, and 1359.6 gives 1360.
int to_pixels(float points) {
  if (!(points > 1.0f)) return 1;  // NaN and tiny values
  if (points > 100000.0f) return 100000;
  return static_cast<int>(std::lround(points));
}

void center_on_monitor(GLFWwindow* window) {
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  if (!monitor) return;
  int x = 0, y = 0, w = 0, h = 0;
  glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
  int ww = 0, wh = 0;
  glfwGetWindowSize(window, &ww, &wh);
  // With no work area the window keeps its place; a window larger than the area is placed at the
  // area's origin by the max(0, …).
  if (w <= 0 || h <= 0) return;
  glfwSetWindowPos(window, x + std::max(0, (w - ww) / 2), y + std::max(0, (h - wh) / 2));
}

// The work area of the screen the window's centre is on (else the primary screen's) less the
// window's frame; zero sides when the window system tells nothing.
InnerSize room_on_screen(GLFWwindow* window) {
  int x = 0, y = 0, width = 0, height = 0;
  glfwGetWindowPos(window, &x, &y);
  glfwGetWindowSize(window, &width, &height);
  const int centre_x = x + width / 2, centre_y = y + height / 2;
  GLFWmonitor* chosen = glfwGetPrimaryMonitor();
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  // The window's centre picks the monitor whose video mode rectangle contains it, and a later
  // match replaces an earlier one; with no match the primary monitor stays.
  for (int i = 0; i < count; ++i) {
    int mx = 0, my = 0;
    glfwGetMonitorPos(monitors[i], &mx, &my);
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
    if (mode && centre_x >= mx && centre_x < mx + mode->width && centre_y >= my && centre_y < my + mode->height)
      chosen = monitors[i];
  }
  if (!chosen) return {};
  int ax = 0, ay = 0, aw = 0, ah = 0;
  glfwGetMonitorWorkarea(chosen, &ax, &ay, &aw, &ah);
  int left = 0, top = 0, right = 0, bottom = 0;
  glfwGetWindowFrameSize(window, &left, &top, &right, &bottom);
  // For example, a work area of 1920×1040 with a 30-pixel title bar and no side frame leaves
  // 1920×1010.
  return InnerSize{static_cast<float>(aw - left - right), static_cast<float>(ah - top - bottom)};
}

CapturedImage read_back_frame(GLFWwindow* window) {
  CapturedImage image;
  glfwGetFramebufferSize(window, &image.width, &image.height);
  // An empty or minimised framebuffer yields an empty image.
  if (image.width <= 0 || image.height <= 0) return CapturedImage{};
  const std::size_t row = static_cast<std::size_t>(image.width) * 4;
  image.rgba.resize(row * static_cast<std::size_t>(image.height));
  // A pack alignment of 1 keeps rows at exactly width×4 bytes, matching the buffer's size.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  // OpenGL rows go bottom-up; the image's go top-down.
  std::vector<std::uint8_t> swap(row);
  // Rows are swapped in pairs until the middle; with an odd height the middle row stays where it
  // is.
  for (int top = 0, bottom = image.height - 1; top < bottom; ++top, --bottom) {
    auto* a = image.rgba.data() + row * static_cast<std::size_t>(top);
    auto* b = image.rgba.data() + row * static_cast<std::size_t>(bottom);
    std::memcpy(swap.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, swap.data(), row);
  }
  return image;
}

// Owns the window system, the window and the ImGui context; tears them down in reverse.
class Runner {
 public:
  Runner() = default;
  // Copies are deleted: the window holds the address of events_, and two runners would tear the
  // same objects down twice.
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  ~Runner() {
    // Each flag is set only after its step succeeded, so a failed open tears down only what it
    // built.
    if (context_) context_->set_waker({});  // no glfwPostEmptyEvent after glfwTerminate
    if (opengl_ready_) ImGui_ImplOpenGL3_Shutdown();
    if (glfw_backend_ready_) ImGui_ImplGlfw_Shutdown();
    if (imgui_) ImGui::DestroyContext(imgui_);
    if (window_) glfwDestroyWindow(window_);
    if (glfw_ready_) glfwTerminate();
  }

  Status open(const WindowOptions& options) {
    // The callback is set before glfwInit so that initialisation errors are recorded too, and the
    // last error is cleared so no earlier error reaches this open's message.
    glfwSetErrorCallback(on_glfw_error);
    last_glfw_error() = WindowSystemError{};
    if (!glfwInit()) return failure("impossible d'initialiser le système de fenêtres");
    glfw_ready_ = true;

    // A core 3.3 context, matching the "#version 330 core" given to the OpenGL backend.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // shown once placed
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_name.c_str());
    window_ = glfwCreateWindow(to_pixels(options.width), to_pixels(options.height),
                               options.title.c_str(), nullptr, nullptr);
    if (!window_) return failure("impossible de créer la fenêtre");
    glfwSetWindowUserPointer(window_, &events_);
    glfwSetWindowSizeLimits(window_, to_pixels(options.min_width), to_pixels(options.min_height),
                            GLFW_DONT_CARE, GLFW_DONT_CARE);
    // The icon needs size×size×4 bytes (64 gives 16384); a negative size counts as 0, and data of
    // another length sets no icon.
    const std::size_t icon_bytes =
        static_cast<std::size_t>(std::max(options.icon_size, 0)) * options.icon_size * 4;
    if (options.icon_size > 0 && options.icon_rgba.size() == icon_bytes) {
      GLFWimage icon{options.icon_size, options.icon_size,
                     const_cast<unsigned char*>(options.icon_rgba.data())};
      glfwSetWindowIcon(window_, 1, &icon);
    }
    // The first size keeps within the screen as later ones do: without a window manager
    // nothing else would, and a part of the window would lie out of reach.
    const InnerSize first = fit_inner_size({options.width, options.height}, room_on_screen(window_));
    // The window was created at the requested size and is shrunk here to the room on its screen.
    glfwSetWindowSize(window_, to_pixels(first.width), to_pixels(first.height));
    if (options.centered) center_on_monitor(window_);
    // The context must be current before the swap interval and the OpenGL backend are set up.
    glfwMakeContextCurrent(window_);
    glfwSwapInterval(options.vsync ? 1 : 0);

    IMGUI_CHECKVERSION();
    imgui_ = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // nothing is stored through the toolkit
    ImGui::GetIO().LogFilename = nullptr;
    install_event_callbacks(window_);
    if (!ImGui_ImplGlfw_InitForOpenGL(window_, true))
      return failure("impossible de préparer l'interface");
    glfw_backend_ready_ = true;
    if (!ImGui_ImplOpenGL3_Init("#version 330 core"))
      return failure("OpenGL 3.3 indisponible");
    opengl_ready_ = true;

    context_ = std::make_shared<UiContext>();
    // Posting an empty event ends glfwWaitEvents, so a repaint asked for from another thread wakes
    // the loop.
    context_->set_waker([] { glfwPostEmptyEvent(); });
    visible_at_start_ = options.visible_at_start;
    return ok_status();
  }

  void run(const AppCreator& create) {
    AppCallbacks app = create(context_);
    if (visible_at_start_) glfwShowWindow(window_);

    int quick_frames = 2;  // frames drawn without waiting: ImGui settles hover and layout
    std::vector<CaptureCallback> captures_for_next_render;
    for (;;) {
      // Polls without blocking while quick frames remain or an immediate repaint was asked for;
      // otherwise it sleeps until an event or the repaint deadline.
      wait_for_work(quick_frames > 0 || context_->take_repaint_now());
      if (quick_frames > 0) --quick_frames;
      if (events_.count > 0) {
        events_.count = 0;
        quick_frames = std::max(quick_frames, 1);
      }
      // A deadline that has passed is consumed, or every later wait would return at once.
      if (auto deadline = context_->peek_repaint_deadline();
          deadline && *deadline <= UiContext::Clock::now())
        context_->take_repaint_deadline();

      UiContext::FrameInput input;
      input.close_requested = glfwWindowShouldClose(window_) != 0;
      // Remembers whether the close request was already set when the application got this frame's
      // input.
      const bool close_seen = input.close_requested;
      input.focused = glfwGetWindowAttrib(window_, GLFW_FOCUSED) != 0;
      input.held = held_modifiers(window_);
      // exchange leaves the vectors empty for the callbacks of the next frame.
      input.presses = std::exchange(events_.presses, {});
      input.dropped = std::exchange(events_.dropped, {});
      context_->begin_frame(std::move(input));

      // While hidden or iconified, logic still runs, but nothing is drawn or swapped, and pending
      // captures wait for a drawn frame.
      const bool shown = glfwGetWindowAttrib(window_, GLFW_VISIBLE) != 0 &&
                         glfwGetWindowAttrib(window_, GLFW_ICONIFIED) == 0;
      if (app.logic) app.logic(*context_);
      bool rendered = false;
      if (shown) {
        ImGui_ImplOpenGL3_NewFrame();
        // The backend has uploaded the font atlas: its pixels (tens of MB with every script's
        // letters) need not stay in memory; ImGui bakes them again should it ask once more.
        if (ImGui::GetIO().Fonts->TexPixelsRGBA32) ImGui::GetIO().Fonts->ClearTexData();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        if (app.ui) app.ui(*context_);
        ImGui::Render();
        int fb_width = 0, fb_height = 0;
        glfwGetFramebufferSize(window_, &fb_width, &fb_height);
        glViewport(0, 0, fb_width, fb_height);
        glClearColor(11 / 255.0f, 13 / 255.0f, 16 / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        rendered = true;
      }
      if (rendered && !captures_for_next_render.empty()) {
        // Read before the swap, so the image is the frame just drawn.
        CapturedImage image = read_back_frame(window_);
        auto callbacks = std::exchange(captures_for_next_render, {});
        for (auto& deliver : callbacks)
          if (deliver) deliver(image);
      }
      if (rendered) glfwSwapBuffers(window_);

      bool closing = false;
      for (auto& command : context_->take_commands()) {
        // Commands the application queued during this frame; those that change the window earn two
        // unblocked frames so the layout settles.
        if (apply(command, closing, captures_for_next_render)) quick_frames = std::max(quick_frames, 2);
      }
      // A user close ends the loop only once the application has seen it (and not cancelled
      // it); one that arrived during the frame is handled by the next.
      if (closing) break;
      if (glfwWindowShouldClose(window_)) {
        // A close the application had already seen and did not cancel ends the loop; one set
        // during the frame gets one more frame with close_requested true.
        if (close_seen) break;
        quick_frames = std::max(quick_frames, 1);
      }
    }
    // on_exit runs while the window and the ImGui context still exist.
    if (app.on_exit) app.on_exit();
    // The application's own threads may still hold the context: they must no longer wake a
    // window system that is going away.
    context_->set_waker({});
  }

 private:
  // Joins the given text with the last error GLFW reported.
  Status failure(const char* what) { return error(window_system_failure(what, last_glfw_error())); }

  void wait_for_work(bool immediate) {
    if (immediate) {
      glfwPollEvents();
      return;
    }
    if (auto deadline = context_->peek_repaint_deadline()) {
      // The time left in seconds; a deadline already past means a poll instead of a wait.
      const auto left = std::chrono::duration<double>(*deadline - UiContext::Clock::now()).count();
      if (left > 0) glfwWaitEventsTimeout(left);
      else glfwPollEvents();
      return;
    }
    glfwWaitEvents();
  }

  // Applies one command; true when the window should draw promptly afterwards.
  bool apply(WindowCommand& command, bool& closing, std::vector<CaptureCallback>& captures) {
    return std::visit(
        [&](auto& c) -> bool {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, command::Show>) {
            glfwShowWindow(window_);
          } else if constexpr (std::is_same_v<C, command::Hide>) {
            glfwHideWindow(window_);
            return false;
          } else if constexpr (std::is_same_v<C, command::Restore>) {
            glfwRestoreWindow(window_);
          } else if constexpr (std::is_same_v<C, command::Focus>) {
            glfwFocusWindow(window_);
          } else if constexpr (std::is_same_v<C, command::Close>) {
            // Once closing is set, a CancelClose later in the same batch leaves the close in
            // place.
            closing = true;
            glfwSetWindowShouldClose(window_, GLFW_TRUE);
            return false;
          } else if constexpr (std::is_same_v<C, command::CancelClose>) {
            if (!closing) glfwSetWindowShouldClose(window_, GLFW_FALSE);
            return false;
          } else if constexpr (std::is_same_v<C, command::SetLevel>) {
            // Toggles GLFW's floating attribute, which keeps the window above others.
            glfwSetWindowAttrib(window_, GLFW_FLOATING,
                                c.level == WindowLevel::AlwaysOnTop ? GLFW_TRUE : GLFW_FALSE);
            return false;
          } else if constexpr (std::is_same_v<C, command::SetInnerSize>) {
            // Every requested size is fitted to the room on the window's current screen, as the
            // first one was in open.
            const InnerSize size = fit_inner_size({c.width, c.height}, room_on_screen(window_));
            glfwSetWindowSize(window_, to_pixels(size.width), to_pixels(size.height));
          } else if constexpr (std::is_same_v<C, command::CaptureNextFrame>) {
            // Kept until the next frame that is actually drawn, then called with its pixels.
            captures.push_back(std::move(c.on_image));
          } else if constexpr (std::is_same_v<C, command::SetClipboard>) {
            glfwSetClipboardString(window_, c.text.c_str());
            return false;
          }
          // Show, Restore, Focus, SetInnerSize and CaptureNextFrame reach this return.
          return true;
        },
        command);
  }

  // Each flag records that its setup step succeeded, so the destructor undoes only those steps.
  bool glfw_ready_ = false;
  bool glfw_backend_ready_ = false;
  bool opengl_ready_ = false;
  bool visible_at_start_ = true;
  GLFWwindow* window_ = nullptr;
  ImGuiContext* imgui_ = nullptr;
  // GLFW holds this member's address as the window's user pointer.
  WindowEvents events_;
  UiContextPtr context_;
};

}  // namespace

Status run_window(const WindowOptions& options, AppCreator create) {
  Runner runner;
  // On a failed open the runner's destructor undoes whatever was already set up.
  if (Status opened = runner.open(options); !opened) return opened;
  runner.run(create);
  return ok_status();
}

Status run_window(const WindowOptions& options, AppCallbacks callbacks) {
  // The fixed callbacks are wrapped in a creator that ignores the context; run calls the creator
  // once.
  return run_window(options, [callbacks = std::move(callbacks)](const UiContextPtr&) { return callbacks; });
}

}  // namespace mardelion::host
