#pragma once
// The descriptor holder of the Linux file code lives beside the platform interfaces.

#include "platform/owned_fd.hpp"
