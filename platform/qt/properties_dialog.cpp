/*
 * Gathers a path's file-system details into label and value rows, then builds a form from those
 * rows. The details are read once, in the constructor, so an open window doesn't follow later
 * changes. Rows that don't apply are left out, so their number varies with the kind of path.
 */
#include "platform/qt/properties_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QVBoxLayout>

namespace kavelin {

// Walks the nine flags in owner, group, other order, with i % 3 choosing the letter. Read and
// write for the owner plus read for the others gives "rw-r--r--".
QString PermissionText(QFile::Permissions p) {
  QString text;
  const QFile::Permission bits[9] = {QFile::ReadOwner, QFile::WriteOwner, QFile::ExeOwner,
                                     QFile::ReadGroup, QFile::WriteGroup, QFile::ExeGroup,
                                     QFile::ReadOther, QFile::WriteOther, QFile::ExeOther};
  const char letters[] = "rwx";
  for (int i = 0; i < 9; ++i) text += (p & bits[i]) ? QChar(letters[i % 3]) : QChar('-');
  return text;
}

PropertiesDialog::PropertiesDialog(const QString& path, QWidget* parent) : QDialog(parent) {
  const QFileInfo info(path);
  const QLocale locale;
  // The file name is empty for a path ending in a slash, such as "/" or "/tmp/"; the whole path
  // stands in for it.
  setWindowTitle(QStringLiteral("Properties of ") + (info.fileName().isEmpty() ? path : info.fileName()));

  rows_ << qMakePair(QStringLiteral("Name:"), info.fileName().isEmpty() ? path : info.fileName());
  QString type;
  // Tested first because isDir and isFile follow links: a link to a folder would otherwise be
  // called a folder. A broken link is still named a link here, though exists() is false for it.
  if (info.isSymLink()) {
    type = QStringLiteral("Link");
  } else if (info.isDir()) {
    type = QStringLiteral("Folder");
  } else if (info.isFile()) {
    // Matches by file name alone, so the contents are not opened.
    type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension).comment();
  } else if (info.exists()) {
    type = QStringLiteral("Special file (device, pipe or socket)");
  } else {
    type = QStringLiteral("Missing");
  }
  rows_ << qMakePair(QStringLiteral("Type:"), type);
  rows_ << qMakePair(QStringLiteral("Location:"), info.absolutePath());
  if (info.isSymLink()) rows_ << qMakePair(QStringLiteral("Points to:"), info.symLinkTarget());
  // Also true for a link to a folder, which then shows both its target and a count. Only direct
  // entries are counted, hidden ones included.
  if (info.isDir()) {
    const qsizetype count = QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size();
    rows_ << qMakePair(QStringLiteral("Contains:"), QString::number(count) + QStringLiteral(" items"));
  } else if (info.exists()) {
    rows_ << qMakePair(QStringLiteral("Size:"), locale.formattedDataSize(info.size()) + QStringLiteral(" (") +
                                                    locale.toString(info.size()) + QStringLiteral(" bytes)"));
  }
  if (info.exists()) {
    const QDateTime born = info.birthTime();
    // Not every file system records a creation time; the row is dropped when there is none.
    if (born.isValid()) rows_ << qMakePair(QStringLiteral("Created:"), locale.toString(born, QLocale::ShortFormat));
    rows_ << qMakePair(QStringLiteral("Modified:"), locale.toString(info.lastModified(), QLocale::ShortFormat));
    rows_ << qMakePair(QStringLiteral("Accessed:"), locale.toString(info.lastRead(), QLocale::ShortFormat));
    rows_ << qMakePair(QStringLiteral("Owner:"), info.owner() + ':' + info.group());
    rows_ << qMakePair(QStringLiteral("Permissions:"), PermissionText(info.permissions()));
  }

  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  for (const auto& [label, value] : rows_) {
    auto* field = new QLabel(value, this);
    field->setTextInteractionFlags(Qt::TextSelectableByMouse);
    field->setWordWrap(true);
    form->addRow(label, field);
  }
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
  setMinimumWidth(380);
}

// The returned pointer is valid only until the window closes.
PropertiesDialog* ShowPropertiesDialog(const QString& path, QWidget* parent) {
  auto* dialog = new PropertiesDialog(path, parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
  return dialog;
}

}  // namespace kavelin
