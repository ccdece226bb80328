// Buffers that cost nothing until they are written. Plain C++, shared by the image kit and the
// GIF and PSD readers.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace kavelin {

// Memory from calloc, whose large blocks are the kernel's zero pages until written: a picture
// allocated whole costs only the rows a decoder has written so far (a decode stopped midway
// touched little), and a decoder that writes every pixel writes each once. A value-initialised
// element is left as calloc made it, so a buffer is sized once, when empty (as AllocatePicture
// does); filling from a smaller size after a shrink would not give zeros.
template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    void* p = n ? std::calloc(n, sizeof(T)) : nullptr;
    if (n && !p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

template <class T>
using ZeroedVector = std::vector<T, ZeroedAllocator<T>>;

}  // namespace kavelin
