#pragma once
// A result that a loader or job thread hands to the page that draws it every frame.
//
// Empty until the first job fills it, then only ever replaced. Each job takes a ticket when it
// starts; an outcome is stored only if no job started later has stored its own already, so a
// slow, older job can never replace a newer answer (a loader that took long, or a lookup for a
// path the user has since changed). `busy` lets a starter keep to one job of a kind at a time.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace mardelion {

template <typename T>
class ResultSlot {
 public:
  using Ticket = uint64_t;

  // A job starts: its ticket is newer than every ticket handed out before.
  Ticket begin() {
    std::lock_guard lock(mutex_);
    ++running_;
    return ++started_;
  }

  // The job holding `ticket` ends with `value`. Stored unless the outcome of a job started
  // later is already there; returns whether it was stored.
  bool fill(Ticket ticket, T value) {
    std::lock_guard lock(mutex_);
    if (running_ > 0) --running_;
    if (ticket < stored_) return false;
    stored_ = ticket;
    value_ = std::move(value);
    return true;
  }

  // A copy of the content, taken under the lock; empty until a job has filled the slot.
  std::optional<T> copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Some job started and has not filled yet.
  bool busy() const {
    std::lock_guard lock(mutex_);
    return running_ > 0;
  }

  // The ticket of the outcome shown now (0 while empty).
  Ticket stored_ticket() const {
    std::lock_guard lock(mutex_);
    return stored_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
  Ticket started_ = 0;
  Ticket stored_ = 0;
  int running_ = 0;
};

template <typename T>
using ResultSlotPtr = std::shared_ptr<ResultSlot<T>>;

}  // namespace mardelion
