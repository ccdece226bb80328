#include "app/list_files.h"

#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "platform/qt/message_box.h"
#include "platform/text_file.h"

namespace kavelin {

QStringList LoadLines(const QString& path) {
  QStringList lines;
  for (const std::string& line : LoadTextLines(path.toStdString())) lines << QString::fromStdString(line);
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

void AppendPair(QStringList& lines, const QString& first, const QString& second) {
  const qsizetype at = 2 * PairCount(lines);
  lines.insert(at, second);
  lines.insert(at, first);
}

bool HasLineBreak(const QString& text) {
  return text.contains('\n') || text.contains('\r');
}

bool OneLine(QWidget* owner, const QString& what, std::initializer_list<QString> texts) {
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
