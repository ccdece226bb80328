/*
 * Carries string lists and settings between Qt callers and the std::string file helpers, and turns
 * a failed save into a message box. Both save functions end in Report, which shows the error and
 * hands the result back for them to return. SaveLines first reads the target through LoadLines,
 * since a file it cannot read must not be replaced. AppendPair and OneLine guard the flat lists in
 * which two lines make one entry.
 */
#include "app/list_files.h"

#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "platform/qt/message_box.h"
#include "platform/text_file.h"

namespace kavelin {

QStringList LoadLines(const QString& path, QString* error) {
  std::string why;
  QStringList lines;
  for (const std::string& line : ReadListFile(path.toStdString(), &why)) lines << QString::fromStdString(line);
  // Set on success too, so an old message does not linger; SaveLines takes an empty text to mean
  // the file was readable.
  if (error) *error = QString::fromStdString(why);
  return lines;
}

namespace {

bool Report(QWidget* owner, bool ok, const std::string& error) {
  if (!ok) {
    ShowMessage(owner, QStringLiteral("The file could not be saved; it is left as it was.\n") +
                           QString::fromStdString(error),
                QString(), MessageIcon::Warning);
  }
  return ok;
}

}  // namespace

bool SaveLines(QWidget* owner, const QString& path, const QStringList& lines) {
  QString unread;
  LoadLines(path, &unread);
  if (!unread.isEmpty()) return Report(owner, false, (unread + QStringLiteral(" (what it holds is not known)")).toStdString());
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(lines.size()));
  for (const QString& line : lines) out.push_back(line.toStdString());
  std::string error;
  const bool ok = SaveTextLines(path.toStdString(), out, &error);
  return Report(owner, ok, error);
}

bool SaveSettings(QWidget* owner, const IniFile& ini) {
  std::string error;
  const bool ok = ini.UpdateFile(&error);
  return Report(owner, ok, error);
}

void ReportUnreadFiles(QWidget* owner, const QStringList& errors) {
  if (errors.isEmpty()) return;
  ShowMessage(owner, QStringLiteral("These files cannot be read; they are left as they are, and what they hold is not "
                                    "used:\n") + errors.join('\n'),
              QString(), MessageIcon::Warning);
}

void AppendPair(QStringList& lines, const QString& first, const QString& second) {
  // With five lines there are two complete pairs, so at = 4. Inserting the second text and then
  // the first at the same index leaves them in order, with the lone line after them.
  const qsizetype at = 2 * PairCount(lines);
  lines.insert(at, second);
  lines.insert(at, first);
}

bool HasLineBreak(const QString& text) {
  return text.contains('\n') || text.contains('\r');
}

bool OneLine(QWidget* owner, const QString& what, std::initializer_list<QString> texts) {
  // Stops at the first offending text, so the user sees one message however many texts are wrong.
  for (const QString& text : texts) {
    if (HasLineBreak(text)) {
      ShowMessage(owner, what + QStringLiteral(" must be one line: a line break cannot be stored."), QString(),
                  MessageIcon::Warning);
      return false;
    }
  }
  return true;
}

}  // namespace kavelin
