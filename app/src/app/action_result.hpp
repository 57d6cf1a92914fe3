#pragma once
// The one channel through which pages, menus, dialogs and job threads report the outcome of an
// action to the ui thread, and the notice (Toast) that shows the last one.

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "result.hpp"

namespace mardelion {

struct ActionResult {
  bool success = true;
  std::string text;  // the success text, or the error text unchanged
  // A failure after part of the action was done (a file written whose folder would not
  // open): what was done, told before the failure.
  std::string done;
  // A notice that tells the user what to do (settings left unread, and the remedy): shown
  // whole, and kept until the user closes it, however long it takes to read.
  bool until_closed = false;
  friend bool operator==(const ActionResult&, const ActionResult&) = default;
};

namespace detail {
struct ActionQueue {
  std::mutex mutex;
  std::deque<ActionResult> messages;
};
}  // namespace detail

class ActionReceiver;

// Sending end: copy it freely, send from any thread. Once the receiving end is gone, sends
// are dropped silently.
class ActionSender {
 public:
  ActionSender() = default;
  void send(ActionResult result) const;

 private:
  friend class ActionReceiver;
  explicit ActionSender(std::weak_ptr<detail::ActionQueue> queue) : queue_(std::move(queue)) {}
  std::weak_ptr<detail::ActionQueue> queue_;
};

// Receiving end, unbounded; one per channel, drained on the ui thread.
class ActionReceiver {
 public:
  ActionReceiver() : queue_(std::make_shared<detail::ActionQueue>()) {}
  ActionSender sender() const { return ActionSender(queue_); }
  // Every waiting message, oldest first, without blocking.
  std::vector<ActionResult> take_all();

 private:
  std::shared_ptr<detail::ActionQueue> queue_;
};

// Sends `success_text` as a success when `outcome` holds no error, else the error text as an
// error.
void post_result(const ActionSender& sender, std::string success_text, Status outcome);

// The same, except that `done_text` stands whatever the outcome: a failure is told after it.
void post_result_after(const ActionSender& sender, std::string done_text, Status outcome);

// The notice being shown: a message and when it arrived. While the pointer rests on it, it is
// being read: it stays, and its lifetime starts over when the pointer leaves. One to be kept
// until closed (ActionResult::until_closed) has no lifetime.
struct Toast {
  static constexpr std::chrono::seconds kLifetime{5};
  ActionResult result;
  std::chrono::steady_clock::time_point arrived;
  bool hovered = false;  // in the last frame drawn

  // "Échec : " and the text for an error, on a line of its own after what was done.
  std::string text() const;
};

// One frame's toast bookkeeping: every waiting message replaces the toast in turn (so the
// last of the frame is shown, from now on); a toast older than its lifetime is removed unless
// it is under the pointer or is kept until closed.
// Returns the toast to show in this frame, if any.
const Toast* update_toast(std::optional<Toast>& toast, ActionReceiver& receiver,
                          std::chrono::steady_clock::time_point now);

}  // namespace mardelion
