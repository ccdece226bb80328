/*
 * Holds the shared default drive layer and fallback host, each built on first use.
 */
#include "archive/engine/qrn_host.h"

namespace kavelin::archive {

DriveLayer& ArchiveHost::Drives() {
  static LinuxDriveLayer drives;
  return drives;
}

ArchiveHost& HeadlessArchiveHost() {
  static ArchiveHost host;
  return host;
}

}  // namespace kavelin::archive
