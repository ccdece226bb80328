// The two libmspack calls of this library, bound to libmspack when the first cabinet is opened
// rather than when the program starts. When libmspack cannot be loaded no decompressor is made
// and the caller reports that it cannot read cabinets.
#include <dlfcn.h>

#include <mspack.h>

namespace {

void* Libmspack() {
  static void* const handle = [] {
    void* h = dlopen("libmspack.so.0", RTLD_NOW | RTLD_LOCAL);
    return h ? h : dlopen("libmspack.so", RTLD_NOW | RTLD_LOCAL);
  }();
  return handle;
}

template <class Fn>
Fn Resolve(const char* name) {
  void* const h = Libmspack();
  return h ? reinterpret_cast<Fn>(dlsym(h, name)) : nullptr;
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
