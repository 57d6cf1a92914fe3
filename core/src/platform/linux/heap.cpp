/*
 * Hands memory that malloc holds free back to the system, keeping no padding.
 */
#include "platform/heap.hpp"

#include <malloc.h>

namespace mardelion::platform {

void release_free_heap() { malloc_trim(0); }

}  // namespace mardelion::platform
