// The "properties" verb: a window with what the file system says about a file or folder.
#pragma once

#include <QDialog>
#include <QFile>

namespace kavelin {

class PropertiesDialog : public QDialog {
  Q_OBJECT

 public:
  PropertiesDialog(const QString& path, QWidget* parent = nullptr);
  // The rows shown: label and value.
  const QList<QPair<QString, QString>>& Rows() const { return rows_; }

 private:
  QList<QPair<QString, QString>> rows_;
};

// Opens the window for `path` (not modal; it deletes itself when closed) and returns it.
PropertiesDialog* ShowPropertiesDialog(const QString& path, QWidget* parent);

QString PermissionText(QFile::Permissions permissions);

}  // namespace kavelin
