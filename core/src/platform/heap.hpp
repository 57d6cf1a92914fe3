#pragma once
// The program's own heap.

namespace mardelion::platform {

// Gives the system back the free pages of the heap, those between blocks still in use included.
// The allocator keeps them otherwise: samples come and go at every tick and live for different
// times (a list held under the pointer keeps some), so what they free lies between what still
// lives, and a long run's resident memory creeps up though what it uses does not.
void release_free_heap();

}  // namespace mardelion::platform
