#pragma once
// The thread "collecte": one sample per tick, analysis, publication, repaint request, sleep;
// once a minute, the heap's free pages given back to the system.

#include <chrono>
#include <cstdint>
#include <thread>

#include "engine/shared_state.hpp"

namespace mardelion {

// The body of the collector thread. Returns only once `stop` is set; the waits wake at once
// when it is.
void run_collector(CollectorArgs args);

// The sleep after a tick: the period (interval_ms, at least 250 ms) minus what the tick took;
// none when the tick took the whole period. Saturates: any interval_ms gives a finite wait.
std::chrono::nanoseconds collector_sleep(uint64_t interval_ms, std::chrono::nanoseconds tick_took);

// While the window is hidden, a repaint is forced only when more than 5 s have passed since the
// last forced one; then `last` becomes `now`.
bool hidden_repaint_due(std::chrono::steady_clock::time_point& last, std::chrono::steady_clock::time_point now);

// Owns the running collector thread. Destroying it (or calling stop_and_join) requests the stop
// and joins, so the thread never runs on into state that is being torn down.
class CollectorThread {
 public:
  CollectorThread() = default;
  CollectorThread(CollectorThread&&) noexcept = default;
  CollectorThread& operator=(CollectorThread&& other) noexcept;
  CollectorThread(const CollectorThread&) = delete;
  CollectorThread& operator=(const CollectorThread&) = delete;
  ~CollectorThread();

  // Starts the thread, named "collecte". A thread that cannot be started ends the process
  // with "impossible de lancer la collecte".
  static CollectorThread start(CollectorArgs args);

  void stop_and_join();
  bool running() const { return thread_.joinable(); }

 private:
  std::shared_ptr<SharedState> shared_;
  std::thread thread_;
};

}  // namespace mardelion
