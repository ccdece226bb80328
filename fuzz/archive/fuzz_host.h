// The host of the archive fuzz targets: every drive is a fixed local disk, so that the split-set
// decision needs no real file system.
#pragma once

#include <optional>
#include <string>

#include "archive/engine/qrn_host.h"

namespace kavelin::archive::fuzz {

class FixedDrives : public DriveLayer {
 public:
  std::optional<DriveInfo> Examine(const std::string&, std::string*) override {
    DriveInfo d;
    d.type = dtFixed;
    return d;
  }
};

class FuzzHost : public ArchiveHost {
 public:
  DriveLayer& Drives() override { return drives; }
  FixedDrives drives;
};

}  // namespace kavelin::archive::fuzz
