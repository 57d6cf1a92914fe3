#pragma once
// French agreement with a count: the singular for 0 and 1, the plural from 2 on.

#include <cstdint>
#include <string_view>

namespace mardelion {

inline std::string_view by_count(uint64_t count, std::string_view one, std::string_view many) {
  return count >= 2 ? many : one;
}

}  // namespace mardelion
