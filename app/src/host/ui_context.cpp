// The thread-safe half of UiContext: commands, repaint requests and temporary values.

#include "host/host.hpp"

#include <algorithm>

namespace mardelion::host {

// The flag is set inside the block and wake runs after it, because wake locks the same mutex;
// calling it inside the block would lock it twice on one thread.
void UiContext::request_repaint() {
  {
    std::lock_guard lock(mutex_);
    repaint_now_ = true;
  }
  wake();
}

void UiContext::request_repaint_after(std::chrono::milliseconds delay) {
  // A negative delay is clamped to zero, so a delay of -50 ms asks for a repaint at once.
  const auto at = Clock::now() + std::max(delay, std::chrono::milliseconds(0));
  bool earlier = false;
  {
    std::lock_guard lock(mutex_);
    // Only a sooner deadline replaces the stored one: asking for 100 ms and then 500 ms keeps the
    // 100 ms deadline, and the second call does not wake the loop.
    if (!repaint_deadline_ || at < *repaint_deadline_) {
      repaint_deadline_ = at;
      earlier = true;
    }
  }
  // The loop may be sleeping towards a later deadline; let it recompute its wait.
  if (earlier) wake();
}

void UiContext::send(WindowCommand command) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
  }
  wake();
}

void UiContext::set_temp(const std::string& key, TempValue value) {
  std::lock_guard lock(mutex_);
  temps_.insert_or_assign(key, std::move(value));
}

std::optional<TempValue> UiContext::get_temp(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = temps_.find(key);
  if (it == temps_.end()) return std::nullopt;
  return it->second;
}

std::optional<bool> UiContext::temp_bool(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = temps_.find(key);
  if (it == temps_.end()) return std::nullopt;
  // A value of another kind, such as the string "true", gives an empty result, just as a missing
  // key does.
  if (const bool* b = std::get_if<bool>(&it->second)) return *b;
  return std::nullopt;
}

void UiContext::remove_temp(const std::string& key) {
  std::lock_guard lock(mutex_);
  temps_.erase(key);
}

// No lock is taken, since frame_ is used only on the ui thread. Only the first match is erased, so
// two presses of the same key need two calls.
bool UiContext::consume_key(Key key, Modifiers modifiers) {
  auto& presses = frame_.presses;
  auto it = std::find_if(presses.begin(), presses.end(), [&](const KeyPress& p) {
    return p.key == key && p.modifiers.ctrl == modifiers.ctrl &&
           p.modifiers.shift == modifiers.shift && p.modifiers.alt == modifiers.alt;
  });
  if (it == presses.end()) return false;
  presses.erase(it);
  return true;
}

std::vector<WindowCommand> UiContext::take_commands() {
  std::lock_guard lock(mutex_);
  // The queue is emptied in one locked step, so commands sent while the host applies this batch go
  // into the next one.
  return std::exchange(commands_, {});
}

bool UiContext::take_repaint_now() {
  std::lock_guard lock(mutex_);
  return std::exchange(repaint_now_, false);
}

std::optional<UiContext::Clock::time_point> UiContext::take_repaint_deadline() {
  std::lock_guard lock(mutex_);
  // Taking clears the deadline; peek_repaint_deadline reads it without clearing.
  return std::exchange(repaint_deadline_, std::nullopt);
}

std::optional<UiContext::Clock::time_point> UiContext::peek_repaint_deadline() const {
  std::lock_guard lock(mutex_);
  return repaint_deadline_;
}

void UiContext::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

void UiContext::wake() {
  // Held under the lock so the host cannot remove the waker (and shut GLFW down) while a
  // thread is inside it.
  std::lock_guard lock(mutex_);
  // The waker runs with the mutex held, so it must not call back into this context's locking
  // methods.
  if (waker_) waker_();
}

}  // namespace mardelion::host
