#include "platform/privileges.hpp"

#include <unistd.h>

namespace mardelion::platform {

bool is_admin() { return ::geteuid() == 0; }

}  // namespace mardelion::platform
