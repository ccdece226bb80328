// The archive panel's list: one plain record per entry, cells made when they are painted, the
// shown order an index permutation over the records (rows come in archive order; a click on a
// column header sorts them, rows added later follow in archive order).
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/datetime.h"

namespace kavelin {

// One listed entry, as the catalogue reported it.
struct ArchiveRow {
  std::string name;  // the stored name, '\' between folders; a folder entry ends with '\'
  std::int64_t packed = 0;
  std::int64_t unpacked = 0;
  std::uint8_t ratio = 0;
  TDateTime date = 0;
  std::uint32_t attr = 0;
  std::string attr_text;  // the Attr cell: the letters, as the archive's kind writes them, and the number
  std::uint32_t crc = 0;
  std::int64_t offset = 0;  // the header's position in the archive
  bool encrypted = false;
  std::string comment;
  std::string method;
};

enum ArchiveColumn {
  kColFilename,
  kColFileType,
  kColPacked,
  kColUnpacked,
  kColRatio,
  kColFolder,
  kColDateTime,
  kColAttr,
  kColCrc,
  kColFileOffset,
  kColEncrypted,
  kColFileComment,
  kColMethod,
  kArchiveColumnCount
};

struct ArchiveColumnSpec {
  const char* caption;
  bool right;  // right-aligned
  int width;   // initial width in pixels
};
extern const ArchiveColumnSpec kArchiveColumns[kArchiveColumnCount];

// The name part after the last '\' or ':' (empty for a folder entry), and the part up to and
// including it (empty at the archive's root).
std::string_view EntryFileName(std::string_view name);
std::string_view EntryFolder(std::string_view name);

// "mm/dd/yy hh:mm am" with the locale's date separator, the value rounded to the second.
QString ArchiveDateText(TDateTime value, QChar separator);
// The date separator of the locale's short date format ('/' when it has none).
QChar LocaleDateSeparator();

// Text comparison of the list: only the ASCII letters fold, every other byte by value.
int CompareArchiveText(std::string_view a, std::string_view b);

class ArchiveListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // `type_name` gives the desktop's type name of an entry name; it is asked once per
  // lower-cased extension.
  explicit ArchiveListModel(std::function<QString(const std::string&)> type_name, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  void Clear();
  void Append(std::vector<ArchiveRow> rows);
  // The record shown at a row of the view.
  const ArchiveRow& Row(int shown) const { return rows_[order_[static_cast<std::size_t>(shown)]]; }
  std::size_t Count() const { return rows_.size(); }
  QString Cell(int shown, int column) const;

  // Orders the shown rows by a column (stable: equal rows keep their order).
  void Sort(int column, bool ascending);
  // <0, 0, >0 for first-before, equal, first-after in ascending order of the column.
  int CompareArchiveItems(const ArchiveRow& a, const ArchiveRow& b, int column) const;
  QString TypeName(const std::string& name) const;

  void SetDateSeparator(QChar separator) { separator_ = separator; }

 private:
  std::function<QString(const std::string&)> type_name_;
  mutable QHash<QString, QString> type_cache_;  // lower-cased extension -> type name
  std::deque<ArchiveRow> rows_;  // grows without moving the records already there
  std::vector<std::uint32_t> order_;
  QChar separator_;
};

}  // namespace kavelin
