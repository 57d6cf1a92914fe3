#pragma once
// The notification-area icon of the running copy: "Ouvrir Mardelion" (also a click on the
// icon) and "Quitter" set the shared show or quit flag and ask for a repaint, so the next
// frame's logic acts on them.

#include <atomic>
#include <functional>
#include <memory>

#include "app/frame_logic.hpp"
#include "host/host.hpp"
#include "platform/status_notifier.hpp"

namespace mardelion {

// For a thread other than the ui's: sets the flag and asks for a repaint, so the next frame's
// logic sees it; the repaint is skipped once the window is gone.
std::function<void()> raise_flag(std::shared_ptr<std::atomic<bool>> flag, const host::UiContextPtr& ctx);

std::shared_ptr<platform::StatusNotifier> start_tray(std::shared_ptr<std::atomic<bool>> show_requested,
                                                     std::shared_ptr<std::atomic<bool>> quit_requested,
                                                     const host::UiContextPtr& ctx);

// What the frame logic asks of the icon; the hooks do nothing once the icon is gone.
TrayHooks tray_hooks(const std::shared_ptr<platform::StatusNotifier>& icon);

}  // namespace mardelion
