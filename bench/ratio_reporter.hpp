#pragma once
// The console reporter that also keeps each run's CPU time per iteration, so that a program can
// print how two benchmarks of the same run compare once the table is out.

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mardelion::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) cpu_time_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }

  // CPU time of `measured` over that of `reference`; nothing when either did not run.
  std::optional<double> ratio(const std::string& measured, const std::string& reference) const {
    const auto m = cpu_time_.find(measured);
    const auto r = cpu_time_.find(reference);
    if (m == cpu_time_.end() || r == cpu_time_.end() || !(r->second > 0)) return std::nullopt;
    return m->second / r->second;
  }

 private:
  std::map<std::string, double> cpu_time_;
};

}  // namespace mardelion::bench
