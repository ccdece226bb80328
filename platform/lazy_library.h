// Shared libraries loaded the first time one of their functions is wanted, for libraries that
// most runs of the program never use (each one linked in costs every start its loading).
#pragma once

#include <dlfcn.h>

namespace kavelin::platform {

// Opens `soname`, else `fallback` (the development name); null when neither loads.
inline void* OpenLibrary(const char* soname, const char* fallback) {
  void* const h = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  return h ? h : dlopen(fallback, RTLD_NOW | RTLD_LOCAL);
}

// The function `name` of an opened library; null without the library or the function.
template <class Fn>
Fn ResolveIn(void* library, const char* name) {
  return library ? reinterpret_cast<Fn>(dlsym(library, name)) : nullptr;
}

}  // namespace kavelin::platform
