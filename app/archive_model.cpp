/*
 * Holds the listed entries and turns them into table cells on demand. Records stay in rows_ in the
 * order they arrived, while order_ lists their positions in the order shown, so sorting rearranges
 * small numbers and never moves a record. Painting goes from data through Cell and Row to the
 * record; sorting goes through CompareArchiveItems, which often compares the stored value and not
 * the text shown. Each change to rows or order is wrapped in the matching Qt begin and end calls
 * or layout signals, which keep attached views in step.
 */
#include "app/archive_model.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace kavelin {

// Indexed by ArchiveColumn, so the entries must stay in the order of that enum. The captions are
// read as Latin-1.
const ArchiveColumnSpec kArchiveColumns[kArchiveColumnCount] = {
    {"Filename", false, 120}, {"File Type", false, 120}, {"Packed", true, 75},     {"Unpacked", true, 75},
    {"Ratio", false, 70},     {"Folder", false, 150},    {"Date / Time", false, 100}, {"Attr", false, 60},
    {"CRC", false, 90},       {"File Offset", true, 80}, {"Encrypted", false, 60}, {"File Comment", false, 120},
    {"Method", false, 90},
};

namespace {

// Gives the index where the file name starts: 5 for "docs\a.txt", 0 when there is no separator.
// For "docs\" it is 5, the length of the string, which substr accepts and answers with an empty
// name. A '/' does not separate.
std::size_t NameSplit(std::string_view name) {
  const std::size_t at = name.find_last_of("\\:");
  return at == std::string_view::npos ? 0 : at + 1;
}

// The days the calendar can show: 0001-01-01 to 9999-12-31.
constexpr TDateTime kFirstDay = -693593, kPastLastDay = 2958466;
// The upper bound is exclusive so that every time of day on the last day still counts.
bool Showable(TDateTime value) { return std::isfinite(value) && value >= kFirstDay && value < kPastLastDay; }

// Whole seconds of a TDateTime (days since 1899-12-30), rounded; a value no calendar shows
// counts as the first day.
std::int64_t RoundedSeconds(TDateTime value) {
  // The substitution comes before llround because rounding a NaN, an infinity or a value too large
  // for the result type gives no defined number.
  return std::llround((Showable(value) ? value : kFirstDay) * 86400.0);
}

// Division that rounds down, where C++ rounds toward zero. For -21600 and 86400 the plain quotient
// is 0; the remainder is not zero and the signs differ, so the result is -1. This keeps the second
// of the day between 0 and 86399 for dates before 1899-12-30.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

QString FromEngine(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

template <class T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// Both functions return views into the caller's string, so the result must not outlive it. Joined,
// folder and file name give the stored name again.
std::string_view EntryFileName(std::string_view name) { return name.substr(NameSplit(name)); }
std::string_view EntryFolder(std::string_view name) { return name.substr(0, NameSplit(name)); }

QString ArchiveDateText(TDateTime value, QChar separator) {
  if (!Showable(value)) return {};
  // Rounding comes before the split into day and time, so a value just short of midnight carries
  // into the next day and the date agrees with the time. For 1.75 this gives 151200 seconds: day 1
  // and 64800 seconds of the day, shown as 06:00 pm.
  const std::int64_t seconds = RoundedSeconds(value);
  const std::int64_t day = FloorDiv(seconds, 86400);
  const std::int64_t of_day = seconds - day * 86400;
  // Only the date is taken from the decoded whole day; hour and minute are then set from the
  // rounded seconds.
  CivilTime t = DecodeDateTime(static_cast<double>(day));
  t.hour = static_cast<int>(of_day / 3600);
  t.minute = static_cast<int>(of_day / 60 % 60);
  // Hours 0 and 12 both show as 12; am or pm tells them apart.
  const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  // Each arg call fills the lowest-numbered marker left, in every place it occurs, so the one
  // separator call fills both %2 and the order of the calls matters.
  return QStringLiteral("%1%2%3%2%4 %5:%6 %7")
      .arg(t.month, 2, 10, QChar('0'))
      .arg(separator)
      .arg(t.day, 2, 10, QChar('0'))
      .arg(((t.year % 100) + 100) % 100, 2, 10, QChar('0'))
      .arg(hour12, 2, 10, QChar('0'))
      .arg(t.minute, 2, 10, QChar('0'))
      .arg(t.hour < 12 ? QStringLiteral("am") : QStringLiteral("pm"));
}

QChar LocaleDateSeparator() {
  const QString format = QLocale().dateFormat(QLocale::ShortFormat);
  bool quoted = false;
  for (QChar c : format) {
    if (c == '\'') quoted = !quoted;
    if (!quoted && !c.isLetter() && !c.isSpace()) return c;
  }
  return QChar('/');
}

int CompareArchiveText(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The bytes are compared unsigned, so UTF-8 bytes above 127 sort after all ASCII. Letters fold
    // to lower case, which puts '_' (95) before 'a' (97).
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    const unsigned char x = fold(static_cast<unsigned char>(a[i]));
    const unsigned char y = fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // With an equal common part the shorter text comes first: "ab" before "abc".
  return Order(a.size(), b.size());
}

ArchiveListModel::ArchiveListModel(std::function<QString(const std::string&)> type_name, QObject* parent)
    : QAbstractTableModel(parent), type_name_(std::move(type_name)), separator_(LocaleDateSeparator()) {}

// A valid parent is a cell, and cells have no children; answering 0 for it keeps the table flat.
int ArchiveListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int ArchiveListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kArchiveColumnCount; }

QVariant ArchiveListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kArchiveColumnCount) return {};
  if (role == Qt::DisplayRole) return QString::fromLatin1(kArchiveColumns[section].caption);
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(Qt::AlignVCenter | (kArchiveColumns[section].right ? Qt::AlignRight : Qt::AlignLeft));
  }
  return {};
}

QVariant ArchiveListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= kArchiveColumnCount) return {};
  if (role == Qt::DisplayRole) return Cell(index.row(), index.column());
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(Qt::AlignVCenter | (kArchiveColumns[index.column()].right ? Qt::AlignRight : Qt::AlignLeft));
  }
  return {};
}

QString ArchiveListModel::TypeName(const std::string& name) const {
  // Only the name part is searched, so the dot in "v1.2\readme" is not taken for an extension.
  // Names without a dot, and folder entries, share the empty extension.
  const std::string_view base = EntryFileName(name);
  const std::size_t dot = base.rfind('.');
  const QString extension =
      dot == std::string_view::npos ? QString() : QString::fromUtf8(base.data() + dot, static_cast<qsizetype>(base.size() - dot)).toLower();
  auto it = type_cache_.constFind(extension);
  if (it != type_cache_.constEnd()) return *it;
  // One name stands for its extension: the type is the extension's, not the file's.
  const QString type = type_name_ ? type_name_("x" + extension.toStdString()) : QString();
  // Empty answers are cached as well, so they are not asked for again. This writes to the cache
  // from a const method, so calls must not run at the same time on different threads.
  type_cache_.insert(extension, type);
  return type;
}

QString ArchiveListModel::Cell(int shown, int column) const {
  // Row does not check its index; the caller must pass a shown row that exists, as data does.
  const ArchiveRow& row = Row(shown);
  switch (column) {
    case kColFilename: {
      const std::string_view part = EntryFileName(row.name);
      return QString::fromUtf8(part.data(), static_cast<qsizetype>(part.size()));
    }
    case kColFileType: return TypeName(row.name);
    case kColPacked: return QString::number(row.packed);
    case kColUnpacked: return QString::number(row.unpacked);
    case kColRatio: return QString::number(row.ratio) + '%';
    case kColFolder: {
      const std::string_view part = EntryFolder(row.name);
      return QString::fromUtf8(part.data(), static_cast<qsizetype>(part.size()));
    }
    case kColDateTime: return ArchiveDateText(row.date, separator_);
    case kColAttr: return FromEngine(row.attr_text);
    // Padded to eight hexadecimal digits: 0x1a2b shows as 00001A2B.
    case kColCrc: return QStringLiteral("%1").arg(row.crc, 8, 16, QChar('0')).toUpper();
    case kColFileOffset: return QString::number(row.offset);
    case kColEncrypted: return row.encrypted ? QStringLiteral("Yes") : QStringLiteral("No");
    case kColFileComment: return FromEngine(row.comment);
    case kColMethod: return FromEngine(row.method);
    default: return {};
  }
}

// The type cache stays, since it depends on extensions and not on the rows.
void ArchiveListModel::Clear() {
  beginResetModel();
  rows_.clear();
  order_.clear();
  endResetModel();
}

void ArchiveListModel::Append(std::vector<ArchiveRow> rows) {
  // Qt takes the last row as inclusive, so an empty batch would announce a range that ends before
  // it starts.
  if (rows.empty()) return;
  const int first = static_cast<int>(order_.size());
  beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
  for (ArchiveRow& row : rows) {
    // Takes the record's index before the record is added. With three records present, a batch of
    // two announces rows 3 and 4 and appends indexes 3 and 4. New rows land at the end even when
    // the list is sorted.
    order_.push_back(static_cast<std::uint32_t>(rows_.size()));
    rows_.push_back(std::move(row));
  }
  endInsertRows();
}

int ArchiveListModel::CompareArchiveItems(const ArchiveRow& a, const ArchiveRow& b, int column) const {
  switch (column) {
    case kColFilename: return CompareArchiveText(EntryFileName(a.name), EntryFileName(b.name));
    case kColFileType: return CompareArchiveText(TypeName(a.name).toStdString(), TypeName(b.name).toStdString());
    case kColPacked: return Order(a.packed, b.packed);
    case kColUnpacked: return Order(a.unpacked, b.unpacked);
    case kColRatio: return Order(a.ratio, b.ratio);
    case kColFolder: return CompareArchiveText(EntryFolder(a.name), EntryFolder(b.name));
    // By the day alone: the time of day is not compared.
    case kColDateTime: return Order(FloorDiv(RoundedSeconds(a.date), 86400), FloorDiv(RoundedSeconds(b.date), 86400));
    // Compares the attribute number, not the text in the cell.
    case kColAttr: return Order(a.attr, b.attr);
    case kColCrc: return Order(a.crc, b.crc);
    case kColFileOffset: return Order(a.offset, b.offset);
    case kColEncrypted: return Order(a.encrypted, b.encrypted);  // "No" before "Yes"
    case kColFileComment: return CompareArchiveText(a.comment, b.comment);
    case kColMethod: return CompareArchiveText(a.method, b.method);
    default: return 0;
  }
}

void ArchiveListModel::Sort(int column, bool ascending) {
  if (column < 0 || column >= kArchiveColumnCount) return;
  // Sent before the persistent indexes are read, because a view or selection model may create some
  // in response, and those must be moved too.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  std::vector<std::uint32_t> rows_before;
  rows_before.reserve(static_cast<std::size_t>(before.size()));
  // Remembers the record behind each persistent index while order_ still has the old order;
  // afterwards the row number alone would not tell.
  for (const QModelIndex& index : before) rows_before.push_back(order_[static_cast<std::size_t>(index.row())]);
  // The type names are made once, outside the comparisons.
  std::vector<std::string> types;
  if (column == kColFileType) {
    types.reserve(rows_.size());
    for (const ArchiveRow& row : rows_) types.push_back(TypeName(row.name).toStdString());
  }
  // The sort starts from the order now shown, so ties keep the result of an earlier sort.
  // Descending flips the test instead of reversing the list, which keeps equal rows in place there
  // too. Here x and y are record indexes, which is also how types is filled.
  std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t x, std::uint32_t y) {
    const int c = column == kColFileType ? CompareArchiveText(types[x], types[y])
                                         : CompareArchiveItems(rows_[x], rows_[y], column);
    return ascending ? c < 0 : c > 0;
  });
  std::vector<int> position(rows_.size());
  // Inverts order_, giving the shown row of each record. If order_ is 2, 0, 1, then record 2 is at
  // row 0, record 0 at row 1 and record 1 at row 2.
  for (std::size_t i = 0; i < order_.size(); ++i) position[order_[i]] = static_cast<int>(i);
  QModelIndexList after;
  after.reserve(before.size());
  for (qsizetype i = 0; i < before.size(); ++i) {
    after.push_back(index(position[rows_before[static_cast<std::size_t>(i)]], before[i].column()));
  }
  // Moves the selection and current row along with their records; without it they would stay at
  // the old row numbers and point at other entries.
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace kavelin
