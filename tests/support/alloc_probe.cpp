/*
 * Replaces the global operator new and delete with versions that count in atomics shared by all
 * threads. Allocate raises the counters and Release lowers the held bytes. A test calls a reset,
 * runs the code it measures, then reads the matching figure.
 */
#include "tests/support/alloc_probe.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> largest{0};
std::atomic<std::size_t> held{0}, peak{0}, held_at_reset{0};

void* Allocate(std::size_t size) {
  std::size_t seen = largest.load(std::memory_order_relaxed);
  // A failed exchange reloads `seen`, so the loop ends once this size is stored or a larger one is
  // found. Requests count even if malloc then fails.
  while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  // malloc(0) may return null, which would look like exhausted memory.
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  // Release asks for the same usable size, so additions and subtractions match without storing a
  // size.
  const std::size_t bytes = malloc_usable_size(p);
  const std::size_t now = held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::size_t most = peak.load(std::memory_order_relaxed);
  while (now > most && !peak.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
  }
  return p;
}

void Release(void* p) {
  if (!p) return;
  held.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

namespace kavelin::test {
void ResetLargestAllocation() { largest.store(0); }
std::size_t LargestAllocation() { return largest.load(); }
void ResetHeldPeak() {
  held_at_reset.store(held.load());
  peak.store(held.load());
}
// With 1000 bytes held at the reset and a peak of 5000, this gives 4000.
std::size_t HeldPeak() { return peak.load() - held_at_reset.load(); }
}  // namespace kavelin::test

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
