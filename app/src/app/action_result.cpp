/*
 * Senders hold only a weak reference to the queue that the receiver owns, so messages sent after
 * the receiver is gone are dropped; the ui thread drains the whole deque at once, and update_toast
 * turns each drained message into the notice shown, the newest replacing the rest.
 */
#include "app/action_result.hpp"

namespace mardelion {

void ActionSender::send(ActionResult result) const {
  // Locking the weak pointer keeps the queue alive for this push even if the receiver is destroyed
  // meanwhile.
  const auto queue = queue_.lock();
  if (!queue) return;
  std::lock_guard lock(queue->mutex);
  queue->messages.push_back(std::move(result));
}

std::vector<ActionResult> ActionReceiver::take_all() {
  std::deque<ActionResult> taken;
  {
    std::lock_guard lock(queue_->mutex);
    // Swapping under the lock keeps the critical section short; the copy into a vector happens
    // after the lock is released.
    taken.swap(queue_->messages);
  }
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

void post_result(const ActionSender& sender, std::string success_text, Status outcome) {
  if (outcome.ok()) {
    sender.send(ActionResult{true, std::move(success_text)});
  } else {
    sender.send(ActionResult{false, outcome.error()});
  }
}

void post_result_after(const ActionSender& sender, std::string done_text, Status outcome) {
  if (outcome.ok()) {
    sender.send(ActionResult{true, std::move(done_text)});
  } else {
    sender.send(ActionResult{false, outcome.error(), std::move(done_text)});
  }
}

std::string Toast::text() const {
  if (result.success) return result.text;
  std::string shown = result.done.empty() ? std::string() : result.done + "\n";
  return shown + "Échec : " + result.text;
}

const Toast* update_toast(std::optional<Toast>& toast, ActionReceiver& receiver,
                          std::chrono::steady_clock::time_point now) {
  for (auto& message : receiver.take_all()) toast = Toast{std::move(message), now};
  if (toast && toast->hovered) toast->arrived = now;
  if (toast && !toast->result.until_closed && now - toast->arrived > Toast::kLifetime) toast.reset();
  return toast ? &*toast : nullptr;
}

}  // namespace mardelion
