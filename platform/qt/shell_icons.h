// Icons of files and folders: the desktop's icon theme, and the style's own icons where the
// desktop has no theme (a bare X server, a minimal install), so that no entry is left blank.
#pragma once

#include <QFileIconProvider>

namespace kavelin {

class ShellIconProvider : public QFileIconProvider {
 public:
  QIcon icon(IconType type) const override;
  QIcon icon(const QFileInfo& info) const override;
};

// One provider for every model of the program.
ShellIconProvider* SharedIconProvider();

}  // namespace kavelin
