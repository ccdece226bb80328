// The archive list's model: the cells of a record, the date text, the sorting by each column and
// the type names asked once per extension.
#include <gtest/gtest.h>

#include <QPersistentModelIndex>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "app/archive_model.h"
#include "platform/datetime.h"
#include "tests/support/gui_support.h"

namespace kavelin {
namespace {

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return *EncodeDateTime({y, mo, d, h, mi, s, ms});
}

ArchiveRow Entry(std::string name) {
  ArchiveRow row;
  row.name = std::move(name);
  row.date = At(2001, 2, 3, 4, 5, 6);
  return row;
}

class ArchiveModelTest : public ::testing::Test {
 protected:
  ArchiveListModel model{[this](const std::string& name) {
    asked.push_back(name);
    return QString::fromStdString("type of " + name);
  }};
  std::vector<std::string> asked;

  std::vector<std::string> Column(int column) const {
    std::vector<std::string> out;
    for (int i = 0; i < model.rowCount(); ++i) out.push_back(model.Cell(i, column).toStdString());
    return out;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (int i = 0; i < model.rowCount(); ++i) out.push_back(model.Row(i).name);
    return out;
  }
};

TEST_F(ArchiveModelTest, CellsOfARecord) {
  model.SetDateSeparator('/');
  ArchiveRow row = Entry("docs\\sub\\Read Me.TXT");
  row.packed = 5000000000LL;
  row.unpacked = 9000000000LL;
  row.ratio = 44;
  row.date = At(2009, 12, 31, 23, 7, 0);
  row.attr = 0x21;
  row.attr_text = "ar___ (33)";
  row.crc = 0x0A1B2C3D;
  row.offset = 4294967296LL + 12;
  row.encrypted = true;
  row.comment = "note";
  row.method = "Deflate-N";
  ArchiveRow folder = Entry("docs\\");
  folder.attr = 0x80000010u;
  folder.attr_text = "d____ (2147483664)";
  model.Append({row, folder, Entry("root.bin")});

  const std::vector<std::string> cells = {"Read Me.TXT", "type of x.txt", "5000000000", "9000000000", "44%",
                                          "docs\\sub\\", "12/31/09 11:07 pm", "ar___ (33)", "0A1B2C3D",
                                          "4294967308", "Yes", "note", "Deflate-N"};
  for (int c = 0; c < kArchiveColumnCount; ++c) EXPECT_EQ(model.Cell(0, c).toStdString(), cells[c]) << c;
  EXPECT_EQ(model.Cell(1, kColFilename), "");
  EXPECT_EQ(model.Cell(1, kColFolder), "docs\\");
  EXPECT_EQ(model.Cell(2, kColFolder), "");
  EXPECT_EQ(model.Cell(2, kColEncrypted), "No");
  EXPECT_EQ(model.Cell(2, kColCrc), "00000000");
  EXPECT_EQ(model.data(model.index(0, kColPacked), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight,
            Qt::AlignRight);
  EXPECT_EQ(model.headerData(12, Qt::Horizontal).toString(), "Method");
}

TEST_F(ArchiveModelTest, ColumnsHaveTheirCaptionsAndWidths) {
  const std::vector<std::pair<std::string, int>> expected = {
      {"Filename", 120}, {"File Type", 120}, {"Packed", 75},      {"Unpacked", 75},       {"Ratio", 70},
      {"Folder", 150},   {"Date / Time", 100}, {"Attr", 60},      {"CRC", 90},            {"File Offset", 80},
      {"Encrypted", 60}, {"File Comment", 120}, {"Method", 90}};
  ASSERT_EQ(model.columnCount(), 13);
  for (int c = 0; c < 13; ++c) {
    EXPECT_EQ(kArchiveColumns[c].caption, expected[c].first);
    EXPECT_EQ(kArchiveColumns[c].width, expected[c].second);
  }
}

TEST_F(ArchiveModelTest, DateTextRoundsToTheSecondAndUsesTheSeparator) {
  struct Case {
    TDateTime value;
    QChar separator;
    const char* text;
  };
  const Case cases[] = {
      {At(2024, 7, 4, 0, 0, 0), '/', "07/04/24 12:00 am"},
      {At(2024, 7, 4, 12, 30, 0), '/', "07/04/24 12:30 pm"},
      {At(1999, 1, 2, 13, 5, 59), '.', "01.02.99 01:05 pm"},
      // Half a second before midnight is the next day, not 11:59 pm of this one.
      {At(2000, 2, 28, 23, 59, 59, 600), '-', "02-29-00 12:00 am"},
      {At(1980, 1, 1, 0, 1, 0), '/', "01/01/80 12:01 am"},
  };
  for (const Case& c : cases) EXPECT_EQ(ArchiveDateText(c.value, c.separator), c.text);
  // A damaged header's date beyond any calendar shows nothing rather than garbage.
  for (TDateTime wild : {1e300, -1e300, std::nan(""), 2958466.0}) EXPECT_EQ(ArchiveDateText(wild, '/'), "");
}

TEST_F(ArchiveModelTest, TextComparisonFoldsOnlyAsciiLetters) {
  EXPECT_EQ(CompareArchiveText("ABC", "abc"), 0);
  EXPECT_LT(CompareArchiveText("abc", "abd"), 0);
  EXPECT_LT(CompareArchiveText("ab", "abc"), 0);
  // 'Z' compares as 'z' (0x7A), so '_' (0x5F) comes first, unlike in plain byte order.
  EXPECT_LT(CompareArchiveText("_", "Z"), 0);
  // Bytes above ASCII compare by value and do not fold: "É" (C3 89) is not "é" (C3 A9).
  EXPECT_NE(CompareArchiveText("\xC3\x89", "\xC3\xA9"), 0);
  EXPECT_GT(CompareArchiveText("\xC3\xA9", "z"), 0);
}

TEST_F(ArchiveModelTest, SortsByEachColumnsValue) {
  auto make = [](std::string name, std::int64_t size, std::uint8_t ratio, TDateTime date, std::uint32_t attr,
                 std::uint32_t crc, std::int64_t offset) {
    ArchiveRow r = Entry(std::move(name));
    r.packed = size;
    r.unpacked = size * 2;
    r.ratio = ratio;
    r.date = date;
    r.attr = attr;
    r.crc = crc;
    r.offset = offset;
    return r;
  };
  const std::vector<ArchiveRow> rows = {make("b\\Zeta.txt", 9, 50, At(2020, 5, 1, 23, 0), 0x20, 0xFFFFFFFF, 5000000000LL),
                make("a\\alpha.c", 10, 5, At(2020, 5, 1, 1, 0), 0x4000, 0x10, 0),
                make("Beta.c", 100, 100, At(2019, 12, 31), 0x1, 0x9, 100),
                make("a\\gamma.TXT", 2, 0, At(2021, 1, 1), 0x21, 0xA, 7)};
  // Each sort starts from the archive order, so that equal rows show the sort's stability.
  auto sorted = [&](int column, bool ascending) {
    model.Clear();
    model.Append(rows);
    model.Sort(column, ascending);
    return Names();
  };
  struct Case {
    int column;
    std::vector<std::string> ascending;
  };
  const Case cases[] = {
      {kColFilename, {"a\\alpha.c", "Beta.c", "a\\gamma.TXT", "b\\Zeta.txt"}},
      // numbers, not text: 9 before 10 before 100
      {kColPacked, {"a\\gamma.TXT", "b\\Zeta.txt", "a\\alpha.c", "Beta.c"}},
      {kColUnpacked, {"a\\gamma.TXT", "b\\Zeta.txt", "a\\alpha.c", "Beta.c"}},
      {kColRatio, {"a\\gamma.TXT", "a\\alpha.c", "b\\Zeta.txt", "Beta.c"}},
      // stable: equal folders keep the archive order
      {kColFolder, {"Beta.c", "a\\alpha.c", "a\\gamma.TXT", "b\\Zeta.txt"}},
      // by the day alone: the two of 2020-05-01 keep their archive order
      {kColDateTime, {"Beta.c", "b\\Zeta.txt", "a\\alpha.c", "a\\gamma.TXT"}},
      // by the attribute number
      {kColAttr, {"Beta.c", "b\\Zeta.txt", "a\\gamma.TXT", "a\\alpha.c"}},
      {kColCrc, {"Beta.c", "a\\gamma.TXT", "a\\alpha.c", "b\\Zeta.txt"}},
      {kColFileOffset, {"a\\alpha.c", "a\\gamma.TXT", "Beta.c", "b\\Zeta.txt"}},
      // type names by lower-cased extension: "type of x.c" < "type of x.txt"
      {kColFileType, {"a\\alpha.c", "Beta.c", "b\\Zeta.txt", "a\\gamma.TXT"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sorted(c.column, true), c.ascending) << "column " << c.column;
  }
  // Descending reverses the order of unequal rows; equal rows stay in archive order.
  EXPECT_EQ(sorted(kColFolder, false), (std::vector<std::string>{"b\\Zeta.txt", "a\\alpha.c", "a\\gamma.TXT", "Beta.c"}));
  EXPECT_EQ(sorted(kColPacked, false), (std::vector<std::string>{"Beta.c", "a\\alpha.c", "b\\Zeta.txt", "a\\gamma.TXT"}));
}

TEST_F(ArchiveModelTest, RowsAddedAfterASortFollowInArchiveOrder) {
  model.Append({Entry("c"), Entry("a")});
  model.Sort(kColFilename, true);
  model.Append({Entry("z"), Entry("b")});
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "c", "z", "b"}));
  model.Clear();
  EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(ArchiveModelTest, ASelectedRowStaysSelectedThroughASort) {
  model.Append({Entry("c"), Entry("a"), Entry("b")});
  QPersistentModelIndex selected = model.index(0, 0);  // "c"
  model.Sort(kColFilename, true);
  EXPECT_EQ(selected.row(), 2);
  EXPECT_EQ(model.Row(selected.row()).name, "c");
}

TEST_F(ArchiveModelTest, TypeNamesAreAskedOncePerLowerCasedExtension) {
  model.Append({Entry("a.TXT"), Entry("d\\b.txt"), Entry("c.Txt"), Entry("noext"), Entry("other"), Entry("x.c")});
  for (int i = 0; i < model.rowCount(); ++i) model.Cell(i, kColFileType);
  model.Sort(kColFileType, true);
  EXPECT_EQ(asked, (std::vector<std::string>{"x.txt", "x", "x.c"}));
  EXPECT_EQ(model.Cell(0, kColFileType), "type of x");
}

}  // namespace
}  // namespace kavelin
