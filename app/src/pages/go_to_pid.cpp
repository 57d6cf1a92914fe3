/*
 * Passes a PID between pages through the context's temporary store: the request writes it as a
 * 64-bit integer, and taking it reads it and removes it, returning nothing when the value is not
 * an integer or is outside the uint32 range.
 */
#include "pages/go_to_pid.hpp"

#include <limits>
#include <variant>

namespace mardelion {

void request_go_to_pid(host::UiContext& ctx, const ProcessInfo& process) {
  ctx.set_temp(kGoToPidKey, static_cast<std::int64_t>(process.pid));
}

std::optional<uint32_t> take_go_to_pid(host::UiContext& ctx) {
  const auto value = ctx.get_temp(kGoToPidKey);
  if (!value) return std::nullopt;
  ctx.remove_temp(kGoToPidKey);
  const auto* pid = std::get_if<std::int64_t>(&*value);
  if (!pid || *pid < 0 || *pid > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*pid);
}

}  // namespace mardelion
