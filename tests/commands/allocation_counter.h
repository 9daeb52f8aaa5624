#pragma once

// Counts global operator new calls while armed (the replacement lives in allocation_counter.cpp),
// to show that a per-cycle path allocates nothing.
namespace allocation_counter {
void arm();
// Stops counting and returns the allocations since arm().
int disarm();
}  // namespace allocation_counter
