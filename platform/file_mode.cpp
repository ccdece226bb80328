#include "platform/file_mode.h"

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace kavelin::platform {

namespace {

// The umask as the kernel reports it, without setting it: setting and restoring it would change
// it for a moment for every thread. Old kernels do not report it; then it is set and restored.
mode_t ProcessUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

}  // namespace

mode_t NewFileMode() {
  // The program never changes its umask: it is read once.
  static const mode_t mode = 0666 & ~ProcessUmask();
  return mode;
}

}  // namespace kavelin::platform
