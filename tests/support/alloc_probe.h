// Watches what is allocated through operator new: the largest single allocation, so that a test
// can show that a decoder refused a picture before allocating it, and the most bytes held at once,
// so that a test can show that a reader does not hold its input's model twice. A test executable
// that links alloc_probe.cpp replaces operator new.
#pragma once

#include <cstddef>

namespace kavelin::test {

void ResetLargestAllocation();
std::size_t LargestAllocation();

// The most bytes held through operator new at once since ResetHeldPeak, above what was held then.
void ResetHeldPeak();
std::size_t HeldPeak();

}  // namespace kavelin::test
