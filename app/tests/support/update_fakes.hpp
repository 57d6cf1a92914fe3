#pragma once
// An update service that never reaches the network: checks fail at once. For tests that run the
// application's frame logic, whose first frame starts an automatic check.

#include <memory>

#include "app/update_status.hpp"

namespace mardelion::testing {

inline std::shared_ptr<const UpdateService> offline_update_service() {
  auto service = std::make_shared<UpdateService>();
  service->check_for_update = [](std::string_view) -> Result<std::optional<OfferedRelease>> {
    return error("hors ligne");
  };
  return service;
}

}  // namespace mardelion::testing
