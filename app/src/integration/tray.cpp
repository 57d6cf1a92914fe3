/*
 * Builds the notification-area icon and its link to the ui. start_tray makes the icon click and
 * both menu entries into callbacks from raise_flag. Each callback sets a shared atomic flag and
 * wakes the ui for a repaint. tray_hooks gives the frame logic access to the icon only through
 * weak pointers, so the hooks never keep the icon alive.
 */
#include "integration/tray.hpp"

#include "integration/icon.hpp"

namespace mardelion {

std::function<void()> raise_flag(std::shared_ptr<std::atomic<bool>> flag, const host::UiContextPtr& ctx) {
  return [flag = std::move(flag), weak = std::weak_ptr<host::UiContext>(ctx)] {
    flag->store(true);
    if (auto c = weak.lock()) c->request_repaint();
  };
}

std::shared_ptr<platform::StatusNotifier> start_tray(std::shared_ptr<std::atomic<bool>> show_requested,
                                                     std::shared_ptr<std::atomic<bool>> quit_requested,
                                                     const host::UiContextPtr& ctx) {
  platform::StatusNotifierOptions options;
  options.id = "mardelion";
  options.title = "Mardelion";
  options.icon_size = 32;
  options.icon_rgba = render_app_icon(32);
  // One callback serves both the icon click and the first menu entry, so the two always act the
  // same way.
  auto open = raise_flag(std::move(show_requested), ctx);
  options.activate = open;
  options.menu = {{"Ouvrir Mardelion", open}, {"Quitter", raise_flag(std::move(quit_requested), ctx)}};
  return platform::start_status_notifier(std::move(options));
}

TrayHooks tray_hooks(const std::shared_ptr<platform::StatusNotifier>& icon) {
  std::weak_ptr<platform::StatusNotifier> weak = icon;
  TrayHooks hooks;
  hooks.available = [weak] {
    auto held = weak.lock();
    return held && held->available();
  };
  hooks.set_tooltip = [weak](const std::string& text) {
    if (auto held = weak.lock()) held->set_tooltip(text);
  };
  return hooks;
}

}  // namespace mardelion
