#pragma once

#include <rcutils/allocator.h>

// ROS 2's C layer names the allocator after itself; it is rcutils' allocator.
typedef rcutils_allocator_t rcl_allocator_t;
#define rcl_get_default_allocator rcutils_get_default_allocator
