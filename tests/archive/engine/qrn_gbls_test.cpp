// Runs under TZ=UTC and TZ=Europe/Berlin.
#include "archive/engine/qrn_gbls.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/engine/qrn_streams.h"
#include "platform/codepage.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

using test::TempDir;

bool InBerlin() {
  const char* tz = std::getenv("TZ");
  return tz != nullptr && std::string(tz) == "Europe/Berlin";
}

TEST(Paths, SeparatorRoutines) {
  EXPECT_EQ(SlashSep("", "x"), "");
  EXPECT_EQ(SlashSep("a\\", "x"), "a\\x");
  EXPECT_EQ(SlashSep("a", "x"), "a\\x");
  EXPECT_EQ(_AppendDirTail(""), "");
  EXPECT_EQ(_AppendDirTail("a"), "a\\");
  EXPECT_EQ(_AppendDirTail("a\\"), "a\\");
  EXPECT_EQ(RemoveDirTail("a\\"), "a");
  EXPECT_EQ(RemoveDirTail("a"), "a");
  EXPECT_EQ(RemoveDirTail(""), "");
  EXPECT_TRUE(IsDrivePath("C:\\x"));
  EXPECT_FALSE(IsDrivePath("C:\\"));
  EXPECT_FALSE(IsDrivePath("\\\\\\x"));
  EXPECT_TRUE(IsUncPath("\\\\s"));
  EXPECT_FALSE(IsUncPath("\\\\"));
  EXPECT_EQ(UnixToDosFilename("a/b/c"), "a\\b\\c");
  EXPECT_EQ(DOSToUnixFilename("a\\b\\c"), "a/b/c");
}

TEST(Paths, Splitting) {
  struct Case {
    const char* path;
    const char* name;
    const char* dir;
    const char* path_part;
    const char* ext;
    const char* drive;
  } cases[] = {
      {"dir\\sub\\file.tar.gz", "file.tar.gz", "dir\\sub", "dir\\sub\\", ".gz", ""},
      {"C:\\file.txt", "file.txt", "C:\\", "C:\\", ".txt", "C:"},
      {"C:file", "file", "C:", "C:", "", "C:"},
      {"\\file", "file", "\\", "\\", "", ""},
      {"/home/u/a.zip", "a.zip", "/home/u", "/home/u/", ".zip", ""},
      {"dir.x\\name", "name", "dir.x", "dir.x\\", "", ""},
      {"\\\\server\\share\\f.c", "f.c", "\\\\server\\share", "\\\\server\\share\\", ".c", "\\\\server\\share"},
      {"time:12.log", "time:12.log", "", "", ".log", ""},  // ':' is a drive only after a leading letter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(_ExtractFileDir(c.path), c.dir) << c.path;
    EXPECT_EQ(_ExtractFilePath(c.path), c.path_part) << c.path;
    EXPECT_EQ(_ExtractFileExt(c.path), c.ext) << c.path;
    EXPECT_EQ(_ExtractFileDrive(c.path), c.drive) << c.path;
  }
  EXPECT_EQ(_ChangeFileExt("a\\b.txt", ".bak"), "a\\b.bak");
  EXPECT_EQ(_ChangeFileExt("a.d\\b", ".bak"), "a.d\\b.bak");
  EXPECT_EQ(ExtractFilenameOnly("x\\name.tar.gz"), "name");
  EXPECT_EQ(ChangeFileExtTmp("a.html"), "a.~htm");
  EXPECT_EQ(ChangeFileExtTmp("a.gz"), "a.~gz");
  EXPECT_EQ(ChangeFileExtTmp("a"), "a.~");
  EXPECT_EQ(ChangeFileExtTmp("a."), "a.~");
  EXPECT_EQ(ChangeFileExtTmp("d.x\\b.txt"), "d.x\\b.~tx");
  std::string s = "one, two, three";
  EXPECT_EQ(GetToken(s, ", "), "one");
  EXPECT_EQ(s, "two, three");
  EXPECT_EQ(GetToken(s, ";"), "two, three");
  EXPECT_EQ(s, "");
}

TEST(Names, CodePageFilters) {
  // CP437 0x81 is u-umlaut, 0x9B the cent sign; '/' becomes '\' in every case.
  EXPECT_EQ(_OemToCharFilter("\x81" "ber/x", true), "\xC3\xBC" "ber\\x");
  EXPECT_EQ(_OemToCharFilter("\x9B", true), "\xC2\xA2");
  // A name that already is UTF-8 stays UTF-8.
  EXPECT_EQ(_OemToCharFilter("\xC3\xBC" "ber/x", true), "\xC3\xBC" "ber\\x");
  // Without translation a name that is not UTF-8 is read as Windows-1252.
  EXPECT_EQ(_OemToCharFilter("caf\xE9", false), "caf\xC3\xA9");
  EXPECT_EQ(_OemToCharFilter("plain/name", false), "plain\\name");
  EXPECT_EQ(CharToUnixOemFilter("\xC3\xBC" "ber\\x", true), "\x81" "ber/x");
  EXPECT_EQ(CharToUnixOemFilter("a\\b", false), "a/b");
  EXPECT_EQ(CharToOemFilter("\xC3\xBC", true), "\x81");
  EXPECT_EQ(CharToOemFilter("\xC3\xBC", false), "\xC3\xBC");
}

TEST(Names, DecodeDir) {
  EXPECT_EQ(DecodeDir(std::string("a/b\xFF", 4)), "a\\b\\");
  EXPECT_EQ(DecodeDir("\x81/x"), "\x81/x");  // the '/' is the second byte of a double-byte character
  EXPECT_EQ(DecodeDir(" \tdir/sub \r\n"), "dir\\sub");
  EXPECT_EQ(DecodeDir("   "), "");
  // A lead byte at the very end has no second byte: nothing past the input is looked at.
  const std::string tail = "ab\xE0";
  EXPECT_EQ(DecodeDir(tail), "ab\xE0");
  // UTF-8 has no double-byte characters: 0x8D ends 前 and leads nothing.
  EXPECT_EQ(DecodeDir("\xE5\x89\x8D\xFFsub\xFF"), "\xE5\x89\x8D\\sub\\");
  EXPECT_EQ(DecodeDir("\x96\xBC\x91\x4F\xFFsub"), "\x96\xBC\x91\x4F\\sub");  // 名前 in Shift JIS
}

TEST(Names, GetFilenameFromBuffer) {
  std::size_t pos = 0;
  std::string name;
  const std::string buf = "name.txt\"more text";
  GetFilenameFromBuffer(buf, pos, name);
  EXPECT_EQ(name, "name.txt");
  EXPECT_EQ(pos, buf.size());

  const std::string line = "begin 644 file.bin\r\nM...";
  pos = 10;
  GetFilenameFromBuffer(line, pos, name);
  EXPECT_EQ(name, "file.bin");

  const std::string long_name(300, 'n');
  pos = 0;
  GetFilenameFromBuffer(long_name, pos, name);
  EXPECT_EQ(name.size(), 255u);
  EXPECT_EQ(pos, 255u);

  pos = buf.size() + 5;
  GetFilenameFromBuffer(buf, pos, name);
  EXPECT_EQ(name, "");
  EXPECT_EQ(pos, buf.size());
}

// The lines that open an uuencoded file: its mode is the encoded file's own.
TEST(Names, UUBeginLines) {
  const std::pair<const char*, bool> cases[] = {
      {"begin 644 a.txt", true},      {"BEGIN 6", true},  {"begin 755 run.sh", true},
      {"begin 444 readonly.txt", true}, {"begin 400 key", true}, {"begin 999 part.bin", true},
      {"begin 0644 a.txt", true},     {"begin 44 x", false}, {"begin 44444 x", false},
      {"begin 444", false},           {"begin the day", false}, {"Begin 444 x", false},
      {"begin-base64 644 x", true},   {"  begin 644 x", false}, {"", false},
  };
  for (const auto& [line, opens] : cases) EXPECT_EQ(IsUUBeginLine(line), opens) << line;
}

// Names in mail headers as mail programs write them, and damaged: a name never takes what lies
// past a line end, a NUL or 255 bytes, and an escape or a word that does not decode stays as it
// is written.
TEST(Names, MailHeaderNames) {
  const std::string many(200 * 6, ' ');
  std::string e200;
  for (int i = 0; i < 200; ++i) e200 += "%C3%A9";
  std::string e127;
  for (int i = 0; i < 127; ++i) e127 += "\xC3\xA9";
  const std::pair<std::string, std::string> cases[] = {
      // The RFC 2231 form before the plain one that readers without it take, in either order.
      {"Content-Disposition: attachment; filename=\"resume.bin\"; filename*=utf-8''r%C3%A9sum%C3%A9.bin",
       "r\xC3\xA9sum\xC3\xA9.bin"},
      {"Content-Disposition: attachment; filename*=utf-8''r%C3%A9sum%C3%A9.bin; filename=\"resume.bin\"",
       "r\xC3\xA9sum\xC3\xA9.bin"},
      {"Content-Disposition: attachment; filename*=iso-8859-1'fr'r%E9sum%E9.bin", "r\xC3\xA9sum\xC3\xA9.bin"},
      {"Content-Type: text/plain; charset=\"us-ascii\"; name=plain.txt", "plain.txt"},
      {"Content-Disposition: attachment; x-filename=other.bin; filename=this.bin", "this.bin"},
      {"Content-Disposition: attachment; filename=\"a \\\"quoted\\\" name.bin\"", "a \"quoted\" name.bin"},
      // (a Windows path written unescaped keeps its backslashes)
      {"Content-Disposition: attachment; filename=\"C:\\dir\\file.txt\"", "C:\\dir\\file.txt"},
      {"Content-Disposition: attachment; filename*=utf-8''a%zz.bin", "a%zz.bin"},
      {"Content-Disposition: attachment; filename*=utf-8''a%00b.bin", "a"},
      {"Content-Disposition: attachment; filename*=utf-8''a%0D%0Ab.bin", "a"},
      {"Content-Disposition: attachment; filename*=utf-8''na%EFve.bin", "na\xEF\xBF\xBDve.bin"},
      // A charset nobody knows: the bytes read as every stored name is.
      {"Content-Disposition: attachment; filename*=x-unknown''na%EFve.bin", "na\xC3\xAFve.bin"},
      {"Content-Disposition: attachment; filename*=utf-8//IGNORE''na%C3%AFve.bin", "na\xC3\xAFve.bin"},
      // Sections run to the first one missing.
      {"Content-Disposition: attachment; filename*0=\"first \"; filename*2=\"name.bin\"", "first "},
      {"Content-Disposition: attachment; filename*1=\" name.bin\"; filename*0*=utf-8''%C3%BCber",
       "\xC3\xBC" "ber name.bin"},
      {"Content-Disposition: attachment; filename=\"=?utf-8?B?no*base64?=\"", "=?utf-8?B?no*base64?="},
      {"Content-Disposition: attachment; filename=\"=?utf-8?Q?cut", "=?utf-8?Q?cut"},
      {"Content-Disposition: attachment; filename=\"=?utf-8?Q?a?= =?utf-8?Q?b?= c.bin\"", "ab c.bin"},
      // Adjacent words of one charset (in any letter case, B and Q alike) are read as one: a
      // character split between them stays whole. Words of two charsets, or apart, are not joined
      // (Python's mail package reads all four so).
      {"Content-Type: application/octet-stream; name=\"=?utf-8?B?bmHD?= =?utf-8?B?r3ZlLmJpbg==?=\"", "na\xC3\xAFve.bin"},
      {"Content-Type: application/octet-stream; name=\"=?UTF-8?B?bmHD?=\t=?utf-8?Q?=AFve.bin?=\"", "na\xC3\xAFve.bin"},
      {"Content-Type: application/octet-stream; name=\"=?utf-8?B?bmHD?= =?iso-8859-1?Q?=AFve.bin?=\"",
       "na\xEF\xBF\xBD\xC2\xAFve.bin"},
      {"Content-Type: application/octet-stream; name=\"=?utf-8?B?bmHD?= x =?utf-8?Q?=AF?=.bin\"",
       "na\xEF\xBF\xBD x \xEF\xBF\xBD.bin"},
      {"Content-Disposition: attachment; filename*=utf-8''" + e200, e127},
      {"Content-Disposition: attachment;" + many + "filename=x.bin", "x.bin"},
      {"Content-Disposition: attachment", ""},
      {"Content-Disposition: attachment; filename*=", ""},
  };
  for (const auto& [header, name] : cases) EXPECT_EQ(MailHeaderFilename(header), name) << header;
}

// Names put in a file name's 255 bytes, or numbered: the stem loses its end, the extension stays,
// and no UTF-8 character is cut.
TEST(Names, NameWithinKeepsTheExtension) {
  std::string e130;
  for (int i = 0; i < 130; ++i) e130 += "\xC3\xA9";
  const struct {
    std::string name, insert, want;
  } cases[] = {
      {"same.bin", "-2", "same-2.bin"},
      {"attachment", "-2", "attachment-2"},
      {"archive.tar.gz", "-3", "archive.tar-3.gz"},
      {".profile", "-2", ".profile-2"},
      {"dir.d/notes", "-2", "dir.d/notes-2"},
      {"short.bin", "", "short.bin"},
      {std::string(292, 'x') + ".bin", "", std::string(251, 'x') + ".bin"},
      {std::string(251, 'x') + ".bin", "-2", std::string(249, 'x') + "-2.bin"},
      {e130 + ".bin", "", e130.substr(0, 250) + ".bin"},
      // (no extension to keep past 32 bytes: the end is cut)
      {"a." + std::string(300, 'z'), "", "a." + std::string(253, 'z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40) + " " + c.insert);
    EXPECT_EQ(NameWithin(c.name, 255, c.insert), c.want);
  }
}

// Header lines given one by one: a folded header is read whole, up to the blank line that ends
// the headers.
TEST(Names, MailAttachmentNameOfFoldedHeaders) {
  TMailAttachmentName folded;
  for (const char* line : {"Content-Type: application/octet-stream;", "\tname=\"type.bin\"",
                           "Content-Disposition: attachment;", " filename*0=\"long \";", " filename*1=\"name.bin\""})
    folded.HeaderBefore(line);
  EXPECT_EQ(folded.Name(), "long name.bin");
  TMailAttachmentName body;
  for (const char* line : {"Content-Type: application/octet-stream;", "", " name=\"body text\""})
    body.HeaderBefore(line);
  EXPECT_EQ(body.Name(), "attachment");
}

TEST(Names, ReadFromStreams) {
  TMemoryStream32 m;
  const std::string data = std::string("first\0second\0", 13) + std::string(300, 'z');
  m.Write(data.data(), static_cast<std::int32_t>(data.size()));
  std::int64_t pos = 0;
  EXPECT_EQ(ReadFilename_NullTerminate(m, pos), "first");
  EXPECT_EQ(pos, 6);
  EXPECT_EQ(ReadFilename_NullTerminate(m, pos), "second");
  EXPECT_EQ(pos, 13);
  EXPECT_EQ(ReadFilename_NullTerminate(m, pos), std::string(256, 'z'));  // no NUL: all 256
  pos = 2;
  EXPECT_EQ(ReadFilename_DefinedLen(m, pos, 3), "rst");
  EXPECT_EQ(pos, 5);
  m.SetPosition(static_cast<std::int64_t>(data.size()) - 2);
  EXPECT_EQ(ReadFilename_DefinedLen(m, 10), "zz");  // only what the stream holds
}

TEST(Strings, SmallRoutines) {
  EXPECT_EQ(SwapWords(0x12345678u), 0x56781234u);
  EXPECT_EQ(UnformatNumber("1,234.5 kB"), "12345");
  const std::vector<std::string> lines = {"a", "b", "c"};
  EXPECT_EQ(TStringsToStr(lines, ';'), "a;b;c");
  EXPECT_EQ(TStringsToStr(lines, ' '), "a b c");
  EXPECT_EQ(TStringsToStr(lines, '|'), "");
  std::string spec = std::string(",a;;b,,c\0d", 10);
  std::vector<std::string> out;
  StrToTStrings(spec, out);
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(spec, std::string("\0a\0\0b\0\0c\0d", 10));  // separators overwritten in place
}

// ----- dates --------------------------------------------------------------------------------------

TDateTime Date(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
  return *EncodeDateTime({y, m, d, h, mi, s, 0});
}

constexpr std::uint32_t Dos(int y, int m, int d, int h, int mi, int s) {
  return (std::uint32_t(y - 1980) << 25) | (std::uint32_t(m) << 21) | (std::uint32_t(d) << 16) |
         (std::uint32_t(h) << 11) | (std::uint32_t(mi) << 5) | std::uint32_t(s / 2);
}

TEST(Dates, ConvertDosDateTimes) {
  struct Case {
    std::uint32_t dos;
    TDateTime want;
  } cases[] = {
      {0, Date(1980, 1, 1, 0, 1, 0)},
      {0x00210020, Date(1980, 1, 1, 0, 1, 0)},
      {Dos(2021, 7, 4, 12, 34, 56), Date(2021, 7, 4, 12, 34, 56)},
      {Dos(2020, 2, 29, 23, 59, 58), Date(2020, 2, 29, 23, 59, 58)},
      {Dos(2021, 13, 1, 10, 0, 0), kNoDateTime + 10.0 / 24},  // month 13: the fallback date, the time kept
      {Dos(2021, 2, 29, 10, 0, 0), kNoDateTime + 10.0 / 24},  // no 29th in 2021
      {Dos(2021, 7, 0, 10, 0, 0), kNoDateTime + 10.0 / 24},
      {Dos(2021, 7, 4, 12, 60, 0), kNoDateTime},  // minute 60: all of it falls back
      {Dos(2021, 7, 4, 24, 0, 0), kNoDateTime},
      {(Dos(2021, 7, 4, 12, 0, 0) & ~31u) | 30, kNoDateTime},  // 60 seconds
  };
  for (const auto& c : cases) EXPECT_NEAR(qrnConvertDate(c.dos), c.want, 1e-9) << std::hex << c.dos;
}

TEST(Dates, UnixTimesBecomeLocalDateTimes) {
  const double hour = 1.0 / 24;
  // 0 means "no date": no zone is applied.
  EXPECT_NEAR(UnixDateToDos(0), Date(1980, 1, 1, 0, 1, 0), 1e-9);
  // An exact midnight stays at midnight.
  EXPECT_NEAR(UnixDateToDos(86400), Date(1970, 1, 2) + (InBerlin() ? hour : 0), 1e-9);
  // 2100 is no leap year: a day after 2100-02-28 is March 1st.
  const std::int64_t feb28_2100 = 4107456000;  // 2100-02-28 00:00:00 UTC
  EXPECT_NEAR(UnixDateToDos(feb28_2100 + 86400), Date(2100, 3, 1) + (InBerlin() ? hour : 0), 1e-9);
  EXPECT_NEAR(UnixDateToDos(951782400), Date(2000, 2, 29) + (InBerlin() ? hour : 0), 1e-9);  // 2000 is one
  // Summer time in Berlin.
  EXPECT_NEAR(UnixDateToDos(1625402096), Date(2021, 7, 4, InBerlin() ? 14 : 12, 34, 56), 1e-9);
  // Before 1970 the date is the real one, not its mirror image after 1970.
  EXPECT_NEAR(UnixDateToDos(-86400), Date(1969, 12, 31) + (InBerlin() ? hour : 0), 1e-9);
}

TEST(Dates, LocalAndUniversal) {
  const TDateTime summer = Date(2021, 7, 4, 14, 34, 56), winter = Date(2021, 1, 4, 14, 0, 0);
  EXPECT_EQ(IsDaylightTime(summer), InBerlin());
  EXPECT_FALSE(IsDaylightTime(winter));
  const double hour = 1.0 / 24;
  EXPECT_NEAR(LocalTimeToUniversal(summer), summer - (InBerlin() ? 2 * hour : 0), 1e-9);
  EXPECT_NEAR(LocalTimeToUniversal(winter), winter - (InBerlin() ? hour : 0), 1e-9);
  EXPECT_NEAR(UniversalTimeToLocal(LocalTimeToUniversal(summer)), summer, 1e-9);
  // Fractions of a second survive the trip.
  const TDateTime with_ms = winter + 0.25 / 86400;
  EXPECT_NEAR(UniversalTimeToLocal(LocalTimeToUniversal(with_ms)), with_ms, 1e-9);

  const std::uint32_t t = 1625402096;  // 2021-07-04 12:34:56 UTC
  EXPECT_EQ(DosDateToUnix(Date(2021, 7, 4, InBerlin() ? 14 : 12, 34, 56)), t);
  EXPECT_EQ(DosDateToUnix(Date(2021, 7, 4, 12, 34, 56), false), t);
  EXPECT_EQ(DosDateToUnix(Date(1960, 1, 1), false), 0u);  // before 1970: held at 0
  // 2100-03-01 counts 2100 as a common year.
  EXPECT_EQ(DosDateToUnix(Date(2100, 3, 1), false), 4107542400u);

  const std::int64_t filetime = UnixToFileTime(t);
  EXPECT_EQ(FileTimeToInt(filetime), Dos(2021, 7, 4, InBerlin() ? 14 : 12, 34, 56));
  EXPECT_EQ(FileTimeToInt(UnixToFileTime(0)), 0u);  // 1970 has no DOS form
}

TEST(Ratios, RoundedHalfToEvenAndNeverOverflowing) {
  struct Case {
    std::int64_t packed, unpacked, ratio;
  } cases[] = {
      {0, 0, 0},     {50, 100, 50}, {150, 100, 0}, {100, 100, 0}, {0, 100, 100},
      {1, 8, 88},    // 87.5 goes to the even 88
      {3, 8, 62},    // 62.5 goes to the even 62
      {1, 3, 67},    {-5, 10, 100},
      {1, std::int64_t{1} << 62, 100},  // (Unpacked - Packed) * 100 overflows 64 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CalcRatio(c.packed, c.unpacked), c.ratio) << c.packed << "/" << c.unpacked;
    EXPECT_EQ(CalcRatio(static_cast<double>(c.packed), static_cast<double>(c.unpacked)), c.ratio);
  }
  EXPECT_EQ(CalcRatio(std::int32_t{1}, std::int32_t{2147483647}), 100);  // the product exceeds 32 bits
  EXPECT_EQ(CalcRatio(std::int32_t{3}, std::int32_t{8}), 62);

  EXPECT_EQ(CalcProgress32(1, 0), 0);
  EXPECT_EQ(CalcProgress32(300, 200), 100);
  EXPECT_EQ(CalcProgress32(1, 8), 12);  // 12.5
  EXPECT_EQ(CalcProgress32(3, 8), 38);  // 37.5
  EXPECT_EQ(CalcProgress32(4000000000u, 4000000001u), 100);
  EXPECT_EQ(CalcProgress64(-5, 10), 0);
  EXPECT_EQ(CalcProgress64(5, -10), 0);
  EXPECT_EQ(CalcProgress64(std::int64_t{1} << 61, std::int64_t{1} << 62), 50);
  EXPECT_EQ(CalcProgressDbl(1, 3), 33);
  EXPECT_EQ(CalcProgressDbl(1, 0), 0);
  EXPECT_EQ(CalcProgressDbl(5, 2), 100);

  const char* names[] = {"DFLT-N", "DFLT-N", "DFLT-X", "DFLT-N", "DFLT-F", "DFLT-N", "DFLT-S", "DFLT-N", "DFLT-N"};
  for (int v = 0; v <= 8; ++v) EXPECT_EQ(GetDeflateMethodStr(v), names[v]) << v;
  EXPECT_EQ(GetDeflateMethodStr64(6), "DFLT-64S");
  EXPECT_EQ(GetDeflateMethodStr64(-2), "DFLT-64N");
}

TEST(Octal, TextAndNumbers) {
  EXPECT_EQ(OctStrToInt("0000644 "), 420u);
  EXPECT_EQ(OctStrToInt(""), 0u);
  EXPECT_EQ(OctStrToInt("8"), 0u);
  EXPECT_EQ(OctStrToInt(" 1 7\0"), 15u);
  EXPECT_EQ(OctStrToInt("77777777777"), 0xFFFFFFFFu);  // wraps at 32 bits
  EXPECT_EQ(OctStrToInt64("77777777777"), 8589934591u);
  EXPECT_EQ(OctStrToInt64("100000000000"), 8589934592u);  // an 8 GiB tar member

  char buf[9] = "xxxxxxxx";
  IntToOctStr(420, 8, false, buf);
  EXPECT_EQ(std::string(buf, 8), "0000644 ");
  IntToOctStr(420, 8, true, buf);
  EXPECT_EQ(std::string(buf, 8), std::string("0000644\0", 8));
  IntToOctStr(511, 3, false, buf);
  EXPECT_EQ(std::string(buf, 3), "77 ");  // the digit that does not fit is dropped
  char untouched[2] = {'q', 'q'};
  IntToOctStr(5, 0, false, untouched);
  EXPECT_EQ(untouched[0], 'q');
}

// ----- RAR Unicode names ------------------------------------------------------------------------

std::u16string Decode(std::string_view ansi, const std::vector<std::uint8_t>& enc, std::size_t capacity = 64) {
  std::vector<char16_t> out(capacity + 1, u'#');
  const std::size_t n = DecodeRarFN(ansi, enc.data(), enc.size(), out.data(), capacity);
  EXPECT_EQ(out[capacity], u'#') << "wrote past the capacity";
  EXPECT_EQ(out[n], u'\0');
  return std::u16string(out.data(), n);
}

TEST(RarNames, Codes) {
  // Code 3 with length 0x81: three characters from the ANSI name, corrected, with the high byte.
  EXPECT_EQ(Decode("abc", {0x04, 0xC0, 0x81, 0x10}), (std::u16string{0x0471, 0x0472, 0x0473}));
  // Code 3 without the correction bit copies L + 2 ANSI bytes.
  EXPECT_EQ(Decode("abcd", {0x00, 0xC0, 0x01}), u"abc");
  // Codes 0, 1, 2, 0 in one flag byte.
  EXPECT_EQ(Decode("", {0x04, 0x18, 'X', 0x30, 0x3B, 0x04, 'Y'}), (std::u16string{u'X', 0x0430, 0x043B, u'Y'}));
}

TEST(RarNames, NeverReadsOrWritesPastItsBuffers) {
  EXPECT_EQ(Decode("", {0x04, 0x80, 0x3B}), u"");     // code 2 needs two bytes, one is there
  EXPECT_EQ(Decode("ab", {0x00, 0xC0, 0x05}), u"ab");  // a run longer than the ANSI name stops at its end
  EXPECT_EQ(Decode("ab", {0x00, 0xC0, 0x85}), u"");    // the correction byte is missing
  EXPECT_EQ(Decode("", {0x04}), u"");                  // the high byte alone
  EXPECT_EQ(Decode("", {0x04, 0x00}), u"");            // a flag byte with nothing after it
  EXPECT_EQ(Decode("", {}), u"");
  // A full output keeps its NUL in the last place.
  EXPECT_EQ(Decode("", {0x00, 0x00, 'a', 'b', 'c', 'd'}, 3), u"ab");
  char16_t none[1] = {u'#'};
  EXPECT_EQ(DecodeRarFN("abc", nullptr, 5, none, 0), 0u);
  EXPECT_EQ(none[0], u'#');
}

std::uint32_t Le(const std::string& d, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(d.at(at + i));
  return v;
}

TEST(RarNames, NamesOfARealArchiveAsLsarListsThem) {
  const std::string rar = kavelin::test::ReadFile(kavelin::test::Fixture("archive/test_read_format_rar_unicode.rar"));
  std::vector<std::string> names;
  for (std::size_t at = 7; at + 7 <= rar.size();) {
    const std::uint32_t type = Le(rar, at + 2, 1), flags = Le(rar, at + 3, 2), size = Le(rar, at + 5, 2);
    std::uint32_t add = (flags & 0x8000) ? Le(rar, at + 7, 4) : 0;
    if (type == 0x74) {
      const std::size_t name_size = Le(rar, at + 26, 2);
      const std::string field = rar.substr(at + 32, name_size);
      const std::size_t nul = field.find('\0');
      if ((flags & 0x200) && nul != std::string::npos) {
        std::vector<char16_t> wide(512);
        const auto* enc = reinterpret_cast<const std::uint8_t*>(field.data()) + nul + 1;
        const std::size_t n = DecodeRarFN(field.substr(0, nul), enc, field.size() - nul - 1, wide.data(), wide.size());
        names.push_back(codepage::Utf16ToUtf8(std::u16string_view(wide.data(), n)));
      } else {
        names.push_back(field);  // stored as UTF-8 (or plain ASCII) alone
      }
    }
    if (type == 0x7B) break;
    at += size + add;
  }
  const std::vector<std::string> lsar = {
      "表だよ\\新しいフォルダ\\新規テキスト ドキュメント.txt",
      "表だよ\\漢字長いファイル名long-filename-in-漢字.txt",
      "表だよ\\新しいフォルダ",
      "表だよ",
      "表だよ\\ファイル",
      "abcdefghijklmnopqrsテスト.txt",
  };
  EXPECT_EQ(names, lsar);
}

// ----- files and folders ------------------------------------------------------------------------

TEST(Files, AttributesExistenceAndWildcards) {
  TempDir dir;
  const std::string base = dir.path().string() + "/";
  test::WriteFile(base + "data.bin", "x");
  test::WriteFile(base + ".hidden", "x");
  ASSERT_EQ(::mkdir((base + "sub").c_str(), 0755), 0);
  EXPECT_EQ(FileAttributesOf(base + "data.bin"), 0u);
  EXPECT_EQ(FileAttributesOf(base + ".hidden"), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(FileAttributesOf(base + "sub"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(FileAttributesOf(base + "sub/"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(FileAttributesOf(base + "missing"));
  std::uint32_t attr = 99;
  EXPECT_TRUE(_FileExists(base + "*.BIN", attr));
  EXPECT_EQ(attr, 0u);
  EXPECT_TRUE(_FileExists(base + "s?b", attr));
  EXPECT_EQ(attr, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(_FileExists(base + "*.txt"));
  EXPECT_TRUE(_FileExists(base + "sub"));
  EXPECT_TRUE(_DirectoryExists(base + "sub"));
  EXPECT_FALSE(_DirectoryExists(base + "data.bin"));

  EXPECT_TRUE(IsWriteable(base + "data.bin"));
  EXPECT_TRUE(_SetFileAttributes(base + "data.bin", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(FileAttributesOf(base + "data.bin"), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(IsWriteable(base + "data.bin"));
  EXPECT_TRUE(_SetFileAttributes(base + "data.bin", 0));
  EXPECT_TRUE(IsWriteable(base + "data.bin"));
  // Through a link nothing changes: the file it points at keeps its mode.
  ASSERT_EQ(::symlink((base + "data.bin").c_str(), (base + "link.bin").c_str()), 0);
  EXPECT_FALSE(_SetFileAttributes(base + "link.bin", FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(IsWriteable(base + "data.bin"));
  ::unlink((base + "link.bin").c_str());
  EXPECT_FALSE(IsWriteable(base + ".hidden"));
  EXPECT_FALSE(IsWriteable(base + "sub"));
  EXPECT_FALSE(IsWriteable(base + "missing"));
  EXPECT_EQ(VerifyAttr(0xFFFF), 0x40BFu & 0xFFFF);

  const std::string fifo = base + "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(FileAttributesOf(fifo), FILE_ATTRIBUTE_SYSTEM);
}

TEST(Files, EraseCreateAndEmptyFolders) {
  TempDir dir;
  const std::string base = dir.path().string() + "/";
  test::WriteFile(base + "ro", "x");
  ::chmod((base + "ro").c_str(), 0444);
  EXPECT_TRUE(_EraseFile(base + "ro", doFinal));  // read-only goes as well
  EXPECT_FALSE(_FileExists(base + "ro"));

  int trashed = 0;
  const auto trash = [&](const std::string&) { return ++trashed, true; };
  EXPECT_FALSE(_EraseFile(base + "missing", doAllowUndo, trash));
  EXPECT_EQ(trashed, 0);  // the trash is not asked about a missing file
  test::WriteFile(base + "keep", "x");
  EXPECT_FALSE(_EraseFile(base + "keep", doAllowUndo));  // no trash: kept, not deleted for good
  EXPECT_TRUE(_FileExists(base + "keep"));
  EXPECT_TRUE(_EraseFile(base + "keep", doAllowUndo, trash));
  EXPECT_EQ(trashed, 1);

  const std::string deep = base + "a/b/c";
  EXPECT_TRUE(CreateDirEx(deep));
  EXPECT_TRUE(CreateDirEx(deep));
  EXPECT_TRUE(isDirEmpty(base + "a/"));  // only empty folders below
  ::chmod((base + "a/b/c").c_str(), 0555);
  EXPECT_FALSE(isDirEmpty(base + "a/"));  // a read-only empty folder counts as content
  ::chmod((base + "a/b/c").c_str(), 0755);
  ASSERT_EQ(::symlink("..", (base + "a/b/loop").c_str()), 0);
  EXPECT_FALSE(isDirEmpty(base + "a"));  // a link is content and is never followed
  ::unlink((base + "a/b/loop").c_str());
  test::WriteFile(base + "a/b/c/file", "");
  EXPECT_FALSE(isDirEmpty(base + "a/"));
  EXPECT_FALSE(isDirEmpty(base + "missing/"));
  test::WriteFile(base + "plain", "");
  EXPECT_FALSE(CreateDirEx(base + "plain/x"));

  EXPECT_EQ(GetTempPathStr().back(), '/');
  const std::string cwd = _GetCurrentDir();
  EXPECT_TRUE(_SetCurrentDir(base + "a/b/file.txt"));
  EXPECT_EQ(_GetCurrentDir(), std::filesystem::canonical(base + "a/b").string());
  EXPECT_TRUE(_SetCurrentDir(cwd + "/"));
}

}  // namespace
}  // namespace kavelin::archive
