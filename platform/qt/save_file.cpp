/*
 * Checks the target with stat(); a failed stat(), as for a file not there yet, leaves the decision
 * to QSaveFile.
 */
#include "platform/qt/save_file.h"

#include <sys/stat.h>

#include <QFile>

namespace kavelin {

bool SaveFile::open(OpenMode mode) {
  struct stat st {};
  if (::stat(QFile::encodeName(fileName()).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
    setErrorString(QStringLiteral("%1 is not a regular file").arg(fileName()));
    return false;
  }
  return QSaveFile::open(mode);
}

}  // namespace kavelin
