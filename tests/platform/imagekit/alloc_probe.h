// Watches the largest single allocation made through operator new, so a test can show that a
// decoder refused a picture before allocating it. The test executable replaces operator new.
#pragma once

#include <cstddef>

namespace kavelin::test {

void ResetLargestAllocation();
std::size_t LargestAllocation();

}  // namespace kavelin::test
