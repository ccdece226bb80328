// A QSaveFile that only ever replaces a regular file.
//
// QSaveFile writes a temporary file and renames it over the target. Over /dev/null, a FIFO or a
// device that rename puts a plain file in the special file's place (as root it even replaces
// /dev/null for the whole system), so a target that exists and is not a regular file is refused
// at open() with an error string saying so. Symbolic links are followed: a link to a regular file
// is saved through as QSaveFile does.
#pragma once

#include <QSaveFile>

namespace kavelin {

class SaveFile : public QSaveFile {
 public:
  using QSaveFile::QSaveFile;
  bool open(OpenMode mode) override;
};

}  // namespace kavelin
