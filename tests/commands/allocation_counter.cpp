/*
 * Replaces the global operator new and both sized and unsized deletes so allocations can be
 * counted between arm() and disarm(); new allocates through malloc, so delete must free.
 */
#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_armed{false};
std::atomic<int> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (g_armed.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request still takes one byte, so a usable non-null pointer comes back.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace allocation_counter {
void arm() {
  g_allocations = 0;
  g_armed = true;
}
int disarm() {
  g_armed = false;
  return g_allocations.load();
}
}  // namespace allocation_counter
