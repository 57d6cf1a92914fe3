#pragma once
// The window host: one native window (GLFW), Dear ImGui drawn with OpenGL 3, and the
// application's three per-frame operations. Every GLFW and ImGui call happens on the thread
// that called run_window (the ui thread). Other threads talk to the window only through the
// thread-safe parts of UiContext: repaint requests, window commands, temporary values and
// the clipboard.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "result.hpp"

namespace mardelion::host {

// Key codes of the window system (the values are GLFW's, so the host passes them through).
// Letters and digits are their upper-case ASCII codes: Key{'N'} is the N key.
enum class Key : int {
  Space = 32,
  Digit0 = '0', Digit9 = '9',
  A = 'A', C = 'C', F = 'F', N = 'N', V = 'V', X = 'X', Z = 'Z',
  Escape = 256,
  Enter = 257,
  Tab = 258,
  Backspace = 259,
  Insert = 260,
  Delete = 261,
  Right = 262,
  Left = 263,
  Down = 264,
  Up = 265,
  PageUp = 266,
  PageDown = 267,
  Home = 268,
  End = 269,
  F1 = 290,
  F5 = 294,
  KeypadEnter = 335,
};

inline constexpr Key letter_key(char upper) { return static_cast<Key>(upper); }

struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

inline constexpr Modifiers kNoModifiers{};
inline constexpr Modifiers kCtrl{.ctrl = true};

struct KeyPress {
  Key key;
  Modifiers modifiers;
  bool repeat = false;  // auto-repeat of a held key
};

// A frame read back from the renderer: width × height pixels, 4 bytes each (red, green,
// blue, alpha), rows from top to bottom.
struct CapturedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

using CaptureCallback = std::function<void(CapturedImage)>;

enum class WindowLevel { Normal, AlwaysOnTop };

struct InnerSize {
  float width = 0;
  float height = 0;
};

// The inner size asked for, made no larger than `room` (the work area of the window's screen,
// without its panels, less the window's frame): a window never comes out larger than its
// screen. A side of the room that is unknown (0, negative or NaN) leaves that side as asked.
InnerSize fit_inner_size(InnerSize wanted, InnerSize room);

// Commands to the window, applied by the host on the ui thread after the frame's logic and
// drawing, in the order they were sent.
namespace command {
struct Show {};
struct Hide {};
struct Restore {};      // un-minimise
struct Focus {};
struct Close {};        // close for good: on_exit runs and run_window returns
struct CancelClose {};  // undo the close the user asked for in this frame
struct SetLevel { WindowLevel level; };
struct SetInnerSize { float width; float height; };  // kept within the screen (fit_inner_size)
struct CaptureNextFrame { CaptureCallback on_image; };  // called on the ui thread
struct SetClipboard { std::string text; };
}  // namespace command

using WindowCommand =
    std::variant<command::Show, command::Hide, command::Restore, command::Focus, command::Close,
                 command::CancelClose, command::SetLevel, command::SetInnerSize,
                 command::CaptureNextFrame, command::SetClipboard>;

// Values kept in the context's memory under a text key (e.g. "quitter").
using TempValue = std::variant<bool, std::int64_t, double, std::string>;

// Shared handle to the window and its toolkit. Hold it in a std::shared_ptr; every thread may
// keep a copy. Methods marked "any thread" are safe from any thread at any time, also after
// the window has closed (they then do nothing). The per-frame input queries are for the ui
// thread only, during logic or ui.
class UiContext {
 public:
  using Clock = std::chrono::steady_clock;

  UiContext() = default;
  UiContext(const UiContext&) = delete;
  UiContext& operator=(const UiContext&) = delete;

  // --- any thread ---------------------------------------------------------------------------
  void request_repaint();
  void request_repaint_after(std::chrono::milliseconds delay);
  void send(WindowCommand command);
  void set_clipboard_text(std::string text) { send(command::SetClipboard{std::move(text)}); }

  void set_temp(const std::string& key, TempValue value);
  std::optional<TempValue> get_temp(const std::string& key) const;
  // The value under key when it is a bool; empty when absent or of another kind.
  std::optional<bool> temp_bool(const std::string& key) const;
  void remove_temp(const std::string& key);

  // --- ui thread, during a frame ------------------------------------------------------------
  // Whether the user asked to close the window in this frame (title bar button, window manager).
  bool close_requested() const { return frame_.close_requested; }
  bool window_focused() const { return frame_.focused; }
  Modifiers held_modifiers() const { return frame_.held; }
  // Key presses of this frame, oldest first, not yet consumed.
  const std::vector<KeyPress>& key_presses() const { return frame_.presses; }
  // Full paths of the files dropped on the window since the last frame, in the order given.
  const std::vector<std::string>& dropped_paths() const { return frame_.dropped; }
  // Removes the first press of key with exactly these modifiers (ctrl, shift, alt; super is
  // ignored) and tells whether there was one. Auto-repeats count as presses.
  bool consume_key(Key key, Modifiers modifiers);

  // --- for the host (and the headless test harness) -----------------------------------------
  struct FrameInput {
    bool close_requested = false;
    bool focused = false;
    Modifiers held;
    std::vector<KeyPress> presses;
    std::vector<std::string> dropped;
  };
  void begin_frame(FrameInput input) { frame_ = std::move(input); }
  std::vector<WindowCommand> take_commands();
  // True once when an immediate repaint was asked since the last call.
  bool take_repaint_now();
  // The earliest pending delayed repaint, if any; cleared when taken.
  std::optional<Clock::time_point> take_repaint_deadline();
  std::optional<Clock::time_point> peek_repaint_deadline() const;
  // How the host wakes its event loop from another thread (glfwPostEmptyEvent). Set to an
  // empty function before the window system shuts down.
  void set_waker(std::function<void()> waker);

 private:
  void wake();

  mutable std::mutex mutex_;
  std::vector<WindowCommand> commands_;
  std::map<std::string, TempValue, std::less<>> temps_;
  bool repaint_now_ = false;
  std::optional<Clock::time_point> repaint_deadline_;
  std::function<void()> waker_;
  FrameInput frame_;  // ui thread only
};

using UiContextPtr = std::shared_ptr<UiContext>;

// The application's per-frame operations. logic runs every iteration of the loop, also while
// the window is hidden or minimised; ui runs after it only while the window is shown and not
// minimised, inside an ImGui frame; on_exit runs once when the window closes for good.
struct AppCallbacks {
  std::function<void(UiContext&)> logic;
  std::function<void(UiContext&)> ui;
  std::function<void()> on_exit;
};

// Builds the application once the window and the ImGui context exist (fonts may be added
// here). Called once, on the ui thread, before the first frame.
using AppCreator = std::function<AppCallbacks(const UiContextPtr&)>;

struct WindowOptions {
  std::string title = "Mardelion";
  std::string app_name = "Mardelion";  // X11 class name
  float width = 1360;
  float height = 860;
  float min_width = 360;
  float min_height = 380;
  // Square RGBA icon (icon_size × icon_size × 4 bytes); none when empty.
  std::vector<std::uint8_t> icon_rgba;
  int icon_size = 0;
  bool centered = true;
  bool vsync = true;
  // The window is created hidden when false; a Show command brings it up.
  bool visible_at_start = true;
};

// Opens the window, calls create once, then runs frames until the window closes (a Close
// command, or a user close that the frame did not cancel). Returns an error text when the
// window or its renderer cannot be made; create is then never called.
Status run_window(const WindowOptions& options, AppCreator create);

// For an application whose callbacks need nothing from the context at creation.
Status run_window(const WindowOptions& options, AppCallbacks callbacks);

}  // namespace mardelion::host
