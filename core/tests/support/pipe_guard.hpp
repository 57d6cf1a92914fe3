#pragma once
// Keeps a test from hanging on a named pipe planted where a file is expected: once `patience`
// has passed, it keeps opening the pipes for writing, which lets a reader stuck in open() go on
// and read nothing. A regression then fails the test on its result and on `had_to_step_in()`,
// instead of holding the whole run until its time limit.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace mardelion::testing {

class PipeGuard {
 public:
  explicit PipeGuard(std::vector<std::filesystem::path> pipes,
                     std::chrono::milliseconds patience = std::chrono::seconds(5))
      : pipes_(std::move(pipes)), thread_([this, patience] { watch(patience); }) {}
  ~PipeGuard() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  PipeGuard(const PipeGuard&) = delete;
  PipeGuard& operator=(const PipeGuard&) = delete;

  // Whether a reader was found waiting on one of the pipes.
  bool had_to_step_in() const { return stepped_in_; }

 private:
  void watch(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, patience, [this] { return done_; })) return;
    while (!done_) {
      for (const auto& pipe : pipes_) {
        // Succeeds only while someone has the pipe open for reading.
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          stepped_in_ = true;
          ::close(fd);
        }
      }
      wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return done_; });
    }
  }

  std::vector<std::filesystem::path> pipes_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<bool> stepped_in_{false};
  std::thread thread_;
};

}  // namespace mardelion::testing
