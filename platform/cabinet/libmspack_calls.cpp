// The two libmspack calls of this library, bound to libmspack when the first cabinet is opened
// rather than when the program starts. When libmspack cannot be loaded no decompressor is made
// and the caller reports that it cannot read cabinets.
#include <mspack.h>

#include "platform/lazy_library.h"

namespace {

void* Library() {
  static void* const library = kavelin::platform::OpenLibrary("libmspack.so.0", "libmspack.so");
  return library;
}

template <class Fn>
Fn Resolve(const char* name) {
  return kavelin::platform::ResolveIn<Fn>(Library(), name);
}

}  // namespace

extern "C" struct mscab_decompressor* mspack_create_cab_decompressor(struct mspack_system* sys) {
  static const auto fn = Resolve<struct mscab_decompressor* (*)(struct mspack_system*)>("mspack_create_cab_decompressor");
  return fn ? fn(sys) : nullptr;
}

extern "C" void mspack_destroy_cab_decompressor(struct mscab_decompressor* self) {
  static const auto fn = Resolve<void (*)(struct mscab_decompressor*)>("mspack_destroy_cab_decompressor");
  if (fn) fn(self);
}
