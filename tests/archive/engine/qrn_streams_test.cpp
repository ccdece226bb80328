/*
 * Checks the stream classes and the file routines they sit beside against real files, a socket
 * pair and memory buffers, down to exact return values. Pattern supplies recognisable bytes, while
 * WriteFile and ReadFile reach the disk without the streams, so an error in one direction cannot
 * hide one in the other. Files that cannot be opened show as a negative handle and failed
 * transfers as a count of zero; impossible sizes and sources that run short are expected to throw.
 * Streams that write a file sit in inner blocks, so that they are gone before it is read back.
 */
#include "archive/engine/qrn_streams.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "archive/engine/qrn_file_io.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

using test::TempDir;
using test::WriteFile;
using test::ReadFile;

// The factor 131 is odd and so runs through all 256 byte values before repeating, and i / 251
// shifts the later stretches. Byte 0 is 0 but byte 256 is 1, so data displaced by 256 bytes does
// not compare equal.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return s;
}

TEST(FileStream, MissingFileGivesNegativeHandleAndNoData) {
  TempDir dir;
  TFileStream32 f((dir / "missing").string(), fmOpenRead | fmShareDenyWrite);
  EXPECT_LT(f.Handle(), 0);
  char buf[4];
  EXPECT_EQ(f.Read(buf, 4), 0);
  EXPECT_EQ(f.GetSize(), 0);
}

TEST(FileStream, RefusesFifosDevicesAndFolders) {
  TempDir dir;
  const auto fifo = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Would block forever in open() or read() if it were taken as a file.
  EXPECT_LT(TFileStream32(fifo, fmOpenRead).Handle(), 0);
  // Creating is refused as well: the name exists, but not as a regular file that could be emptied.
  EXPECT_LT(TFileStream32(fifo, fmCreate).Handle(), 0);
  EXPECT_LT(TFileStream32("/dev/zero", fmOpenRead).Handle(), 0);
  EXPECT_LT(TFileStream32(dir.path().string(), fmOpenRead).Handle(), 0);
  EXPECT_LT(qrnOpenFileRead(nullptr, fifo), 0);
  EXPECT_LT(qrnOpenFileRead(nullptr, "/dev/zero"), 0);
}

TEST(FileStream, CreateWriteReopenRead) {
  TempDir dir;
  const auto name = (dir / "a.bin").string();
  const std::string data = Pattern(1000);
  {
    TFileStream32 f(name, fmCreate);
    ASSERT_GE(f.Handle(), 0);
    EXPECT_EQ(f.Write(data.data(), 1000), 1000);
  }
  EXPECT_EQ(ReadFile(name), data);
  TFileStream32 f(name, fmOpenRead);
  ASSERT_GE(f.Handle(), 0);
  EXPECT_EQ(f.GetSize(), 1000);
  // 1000 - 10 = 990, which leaves ten bytes, so the read of 20 below comes back short instead of
  // failing.
  EXPECT_EQ(f.Seek(-10, soEnd), 990);
  char buf[20];
  EXPECT_EQ(f.Read(buf, 20), 10);
  EXPECT_EQ(std::string(buf, 10), data.substr(990));
  EXPECT_EQ(f.Write(buf, 1), 0);  // opened for reading only
  {
    TFileStream32 again(name, fmCreate);  // fmCreate empties an existing file
    ASSERT_GE(again.Handle(), 0);
  }
  EXPECT_EQ(ReadFile(name), "");
}

TEST(FileStream, PositionsAndSizesBeyondFourGigabytes) {
  TempDir dir;
  const auto name = (dir / "big.bin").string();
  const std::int64_t size = 5LL << 30;
  // Cut to 32 bits this offset would be 12345, so a seek that lost its upper half would show in
  // the value returned.
  const std::int64_t mark = (4LL << 30) + 12345;
  {
    TFileStream32 f(name, fmCreate);
    ASSERT_GE(f.Handle(), 0);
    try {
      f.SetSize(size);  // sparse: takes no real space
    } catch (const EStreamError&) {
      GTEST_SKIP() << "file system without large sparse files";
    }
    ASSERT_EQ(f.Seek(mark, soBeginning), mark);
    ASSERT_EQ(f.Write("MARK", 4), 4);
  }
  TFileStream32 f(name, fmOpenRead);
  EXPECT_EQ(f.GetSize(), size);
  EXPECT_EQ(f.Seek(mark, soBeginning), mark);
  char buf[4];
  ASSERT_EQ(f.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "MARK");
  EXPECT_EQ(f.GetPosition(), mark + 4);
  // The result has 32 bits and five gigabytes do not fit: the answer is the all-ones value, not
  // the lower half of the size, 0x40000000.
  EXPECT_EQ(qrnGetFileSize(f.Handle()), 0xFFFFFFFFu);
}

TEST(HandleStream, BytesLeftFallsByTheCountAskedForWhenDataCame) {
  TempDir dir;
  const auto name = (dir / "ten").string();
  WriteFile(name, "0123456789");
  const int fd = ::open(name.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    THandleStream32 s(fd);
    std::int64_t left = 100;
    int notified = 0;
    s.BytesLeft = &left;
    s.ReadNotify = [&](TStream32&) { ++notified; };
    char buf[8];
    EXPECT_EQ(s.Read(buf, 8), 8);
    EXPECT_EQ(left, 92);
    EXPECT_EQ(s.Read(buf, 8), 2);  // short read near the end: the full count is taken off
    EXPECT_EQ(left, 84);
    EXPECT_EQ(s.Read(buf, 8), 0);  // at the end: untouched
    EXPECT_EQ(left, 84);
    // Three reads but two notifications: the read that found the end gives none.
    EXPECT_EQ(notified, 2);
  }
  // The handle stream does not own the descriptor.
  EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  ::close(fd);
}

// A transfer that fails part way counts as nothing moved (the descriptor's error is kept).
TEST(HandleStream, FailedTransferCountsAsZero) {
  // A socket pair allows a transfer that moves some bytes and then fails. Both ends are made
  // non-blocking, because a blocking write of this size would wait for a reader that runs only
  // afterwards in the same thread.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const int small = 4096;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  {
    // The peer's buffer takes part of the data, then the write would block.
    THandleStream32 writer(fds[0]);
    const std::string data = Pattern(1 << 20);
    EXPECT_EQ(writer.Write(data.data(), static_cast<std::int32_t>(data.size())), 0);
    EXPECT_EQ(writer.LastError(), EAGAIN);
    // The reader gets what arrived, then the read would block.
    THandleStream32 reader(fds[1]);
    std::int64_t left = 100;
    reader.BytesLeft = &left;
    reader.ReadNotify = [](TStream32&) {};
    // Room for everything the writer offered, hence more than arrived. The read empties the socket
    // and then meets EAGAIN, not an end of data, because fds[0] is still open.
    std::vector<char> buf(data.size());
    EXPECT_EQ(reader.Read(buf.data(), static_cast<std::int32_t>(buf.size())), 0);
    EXPECT_EQ(reader.LastError(), EAGAIN);
    EXPECT_EQ(left, 100);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(StreamConversions, StandardStreamsToTheFamilyAndBack) {
  const std::string data = Pattern(300000);
  std::istringstream in(data);
  in.seekg(1000);
  TMemoryStream32 m;
  EXPECT_EQ(TStreamToqrnStream(in, m), 299000);
  EXPECT_EQ(m.GetPosition(), 0);
  ASSERT_EQ(m.Size(), 299000);
  EXPECT_EQ(std::memcmp(m.Memory(), data.data() + 1000, 299000), 0);

  int pumped = 0;
  m.ProcessMessages = [&] { ++pumped; };
  // Position 100 in m is byte 1100 of data, and 299000 - 100 = 298900 bytes remain. That is two
  // full chunks, 262144 bytes, and a third of 36756, hence three pumps.
  m.SetPosition(100);
  std::ostringstream out;
  out << "xx";
  EXPECT_EQ(qrnStreamToTStream(m, out, 1 << 30), 298900);  // no more than the source holds
  EXPECT_TRUE(out.str() == "xx" + data.substr(1100));  // written where the target stood, then back at 0
  EXPECT_EQ(out.tellp(), 0);
  EXPECT_EQ(pumped, 3);  // before each chunk of 131,072 bytes
  m.SetPosition(0);
  std::ostringstream part;
  EXPECT_EQ(qrnStreamToTStream(m, part, 10), 10);
  EXPECT_EQ(part.str(), data.substr(1000, 10));
}

TEST(CopyFrom, WholeSourceCancelAndShortSource) {
  const std::string data = Pattern(300000);
  TMemoryStream32 src;
  src.Write(data.data(), static_cast<std::int32_t>(data.size()));

  {  // count 0: the whole source from its start, wherever it stood
    src.SetPosition(1234);
    TMemoryStream32 dst;
    EXPECT_EQ(dst.CopyFrom(src, 0), 300000);
    EXPECT_EQ(std::string(static_cast<char*>(dst.Memory()), dst.Size()), data);
  }
  {  // a flag already set copies nothing
    bool cancel = true;
    TMemoryStream32 dst;
    dst.CancelRef = &cancel;
    EXPECT_EQ(dst.CopyFrom(src, 0), 0);
    EXPECT_EQ(dst.Size(), 0);
  }
  {  // a flag set while the host's events run stops after the chunk in flight, quietly
    bool cancel = false;
    int pumps = 0;
    TMemoryStream32 dst;
    dst.CancelRef = &cancel;
    dst.ProcessMessages = [&] {
      // The first call lets one chunk through and the second raises the flag. The result of
      // exactly one kCopyChunk shows that nothing more was copied.
      if (++pumps == 2) cancel = true;
    };
    EXPECT_EQ(dst.CopyFrom(src, 0), TStream32::kCopyChunk);
    EXPECT_EQ(pumps, 2);
  }
  {  // a source shorter than the count raises the read error
    src.SetPosition(0);
    TMemoryStream32 dst;
    // src holds 300000 bytes. An explicit count is a demand here, unlike in qrnStreamToTStream,
    // which settles for what the source has.
    EXPECT_THROW(dst.CopyFrom(src, 400000), EReadError);
  }
  {  // the progress method in force during a copy is the target's ProgressEvent
    TMemoryStream32 dst;
    int calls = 0;
    // Adds 1 only when the stream handed over is dst itself; one counted call covers both the copy
    // and the explicit Progress.
    dst.ProgressEvent = [&](TStream32& s) { calls += &s == &dst; };
    src.SetPosition(0);
    dst.CopyFrom(src, 10);
    dst.Progress(dst);
    EXPECT_EQ(calls, 1);
  }
}

TEST(MemoryStream, ReadSeekWriteAndGrowth) {
  TMemoryStream32 m;
  char buf[16];
  EXPECT_EQ(m.Read(buf, 4), 0);
  EXPECT_EQ(m.Write("hello", 5), 5);
  EXPECT_EQ(m.Capacity(), 8192);
  EXPECT_EQ(m.Seek(-100, soCurrent), -95);  // positions are not clamped
  EXPECT_EQ(m.Read(buf, 4), 0);             // but a negative one reads nothing
  EXPECT_EQ(m.Write("x", 1), 0);            // and writes nothing
  // The end is 5, so this stands at 15. The byte written there makes the size 16 and leaves bytes
  // 5 to 14 as the gap of ten zeros.
  EXPECT_EQ(m.Seek(10, soEnd), 15);
  EXPECT_EQ(m.Read(buf, 4), 0);
  EXPECT_EQ(m.Write("!", 1), 1);  // a gap beyond the end reads back as zeros
  EXPECT_EQ(m.Size(), 16);
  m.SetPosition(0);
  ASSERT_EQ(m.Read(buf, 16), 16);
  EXPECT_EQ(std::string(buf, 16), std::string("hello") + std::string(10, '\0') + "!");
  EXPECT_EQ(m.Read(buf, -1), 0);

  m.SetPosition(16);
  m.SetSize(3);  // the position moves back to the new end
  EXPECT_EQ(m.GetPosition(), 3);
  EXPECT_EQ(m.Size(), 3);
  // One byte more than 8192 takes the capacity up by a whole further 8192. Clear then gives up the
  // capacity too, not just the size.
  m.SetSize(8193);
  EXPECT_EQ(m.Capacity(), 16384);
  m.Clear();
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.Capacity(), 0);
  EXPECT_EQ(m.GetPosition(), 0);
}

TEST(MemoryStream, SizesPastThirtyTwoBitsRaiseInsteadOfWrapping) {
  TMemoryStream32 m;
  // Seeking this far leaves the stream empty. The write would end at 2147483645 + 4 = 2147483649,
  // two beyond INT32_MAX, which a 32-bit sum would turn negative; it must raise before the size
  // changes.
  m.Seek(INT32_MAX - 2, soBeginning);
  EXPECT_THROW(m.Write("abcd", 4), EStreamError);
  EXPECT_EQ(m.Size(), 0);
  EXPECT_THROW(m.SetSize(std::int64_t{INT32_MAX} + 1), EStreamError);
  try {
    // The lower 32 bits of 1 << 40 are zero, so a size cut short before the check would pass for a
    // request to empty the stream.
    m.SetSize(std::int64_t{1} << 40);
  } catch (const EStreamError& e) {
    EXPECT_STREQ(e.what(), "Out of memory while expanding memory stream");
  }
}

TEST(MemoryStream, FilesAndOtherStreams) {
  TempDir dir;
  const std::string data = Pattern(20000);
  WriteFile(dir / "in", data);
  TMemoryStream32 m;
  m.LoadFromFile((dir / "in").string());
  EXPECT_EQ(std::string(static_cast<char*>(m.Memory()), m.Size()), data);
  m.SaveToFile((dir / "out").string());
  EXPECT_EQ(ReadFile(dir / "out"), data);
  m.SaveToFile((dir / "no" / "such" / "folder").string());  // nothing written, nothing raised
  TMemoryStream32 other;
  other.LoadFromFile((dir / "missing").string());
  EXPECT_EQ(other.Size(), 0);

  TCustomMemoryStream32 view;
  char block[] = "abcdef";
  view.SetPointer(block, 6);
  char buf[4];
  view.Seek(4, soBeginning);
  EXPECT_EQ(view.Read(buf, 4), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
}

TEST(CommentStream, ReadsNeverPassTheCallersCount) {
  TMainCommentStream c;
  EXPECT_TRUE(c.WriteComment("archive comment", 15));
  // Position 7 has no effect on the next read, which delivers the first byte and leaves the
  // position at 0. The second read therefore gets all 15 bytes, not the 14 after the first.
  c.SetPosition(7);
  char one[1] = {'?'};
  EXPECT_EQ(c.Read(one, 1), 1);
  EXPECT_EQ(one[0], 'a');
  EXPECT_EQ(c.GetPosition(), 0);
  char big[64];
  EXPECT_EQ(c.Read(big, 64), 15);
  EXPECT_EQ(std::string(big, 15), "archive comment");
  std::string text;
  std::uint16_t len = 99;
  c.ReadComment(text, len);
  EXPECT_EQ(text, "archive comment");
  EXPECT_EQ(len, 15);
  EXPECT_EQ(c.GetPosition(), 0);
}

TEST(CommentStream, WriteOnlyWhatChanged) {
  TMainCommentStream c;
  TMemoryStream32 src;
  src.Write("old comment", 11);
  // Count 0 copies all 11 bytes although the source stands at 4, and CopiedFrom keeps that earlier
  // position. Text copied in is the baseline, so Changed stays false until WriteComment puts in
  // something different.
  src.SetPosition(4);
  EXPECT_EQ(c.CopyFrom(src, 0), 11);
  EXPECT_FALSE(c.Changed());
  EXPECT_EQ(c.CopiedFrom(), 4);
  EXPECT_FALSE(c.WriteComment(nullptr, 0));
  EXPECT_FALSE(c.isChanged("old comment", 11));
  EXPECT_TRUE(c.isChanged("old commenT", 11));
  EXPECT_TRUE(c.isChanged("old", 3));
  EXPECT_FALSE(c.WriteComment("old comment", 11));  // same text: nothing to do
  EXPECT_TRUE(c.WriteComment("new", 3));
  EXPECT_TRUE(c.Changed());
  std::string text;
  std::uint16_t len = 0;
  c.ReadComment(text, len);
  EXPECT_EQ(text, "new");
  TempDir t;
  WriteFile(t / "other.txt", "another comment");
  c.LoadFromFile((t / "other.txt").string());  // a comment is never loaded from elsewhere
  c.ReadComment(text, len);
  EXPECT_EQ(text, "new");
}

TEST(AllocHooks, ZeroFilled) {
  auto* p = static_cast<unsigned char*>(qrnAllocMem(nullptr, 10, 100));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0);
  qrnFreeMem(nullptr, p);
  EXPECT_EQ(qrnAllocMem(nullptr, 0, 100), nullptr);
}

// Collects what the open routines report. It returns normally instead of throwing, so the routine
// goes on to give back -1 and a test can check both the report and the result.
struct RecordingReporter : ErrorReporter {
  struct Report {
    std::string file, ext, volume;
    int code;
  };
  std::vector<Report> reports;
  void RaiseErrorStr(const std::string& f, const std::string& e, const std::string& v, int c) override {
    reports.push_back({f, e, v, c});
  }
};

TEST(FileIo, OpenRoutinesReportFailures) {
  TempDir dir;
  RecordingReporter owner;
  const auto missing = (dir / "missing").string();
  EXPECT_EQ(qrnOpenFileRead(&owner, missing), -1);
  ASSERT_EQ(owner.reports.size(), 1u);
  EXPECT_EQ(owner.reports[0].file, missing);
  EXPECT_EQ(owner.reports[0].volume, "0");
  EXPECT_EQ(owner.reports[0].code, 25235);

  const auto name = (dir / "f").string();
  int fd = qrnOpenFileWrite(&owner, name, false);
  ASSERT_GE(fd, 0);
  qrnCloseFile(fd);
  EXPECT_EQ(qrnOpenFileWrite(&owner, name, false), -1);  // create-new refuses an existing file
  fd = qrnOpenFileWrite(&owner, name, true);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  qrnCloseFile(fd);

  // The append must get past the read-only mode. It stands at the end at once, position 3 after
  // "abc", so "de" lands behind it without a seek.
  ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
  fd = qrnOpenFileAppend(&owner, name);  // a read-only file becomes writable
  ASSERT_GE(fd, 0);
  EXPECT_EQ(qrnGetFilePos(fd), 3u);
  ASSERT_EQ(::write(fd, "de", 2), 2);
  EXPECT_EQ(qrnGetFileSize(fd), 5u);
  qrnCloseFile(fd);
  EXPECT_EQ(ReadFile(name), "abcde");

  fd = qrnOpenFileReadWrite(&owner, name);
  ASSERT_GE(fd, 0);
  // Origin 2 is the end of the file: 5 - 2 = 3. A target before the start is refused with false,
  // and so is a negative handle.
  EXPECT_TRUE(qrnSetFilePointer(fd, -2, 2));
  EXPECT_EQ(qrnGetFilePos(fd), 3u);
  EXPECT_FALSE(qrnSetFilePointer(fd, -10, 0));
  EXPECT_FALSE(qrnSetFilePointer(-1, 0, 0));
  qrnCloseFile(fd);
}

TEST(FileIo, FileDateIsLocalDosTime) {
  TempDir dir;
  const auto name = (dir / "dated").string();
  WriteFile(name, "x");
  // 2021-07-04 12:34:56 UTC
  const struct timespec times[2] = {{1625402096, 0}, {1625402096, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
  const int fd = qrnOpenFileRead(nullptr, name);
  ASSERT_GE(fd, 0);
  // From the top the word holds seven bits of years since 1980, four of month, five of day, five
  // of hour, six of minutes and five of seconds halved, so 56 is stored as 28. It is made unsigned
  // because years from 2044 on set the top bit, which a signed right shift would drag down.
  const auto dos = static_cast<std::uint32_t>(qrnGetFileDate(fd, dtLastWrite));
  const char* tz = std::getenv("TZ");
  const int hour = tz && std::string(tz) == "Europe/Berlin" ? 14 : 12;  // summer time there
  EXPECT_EQ(dos >> 25, 2021u - 1980);
  EXPECT_EQ((dos >> 21) & 15, 7u);
  EXPECT_EQ((dos >> 16) & 31, 4u);
  EXPECT_EQ((dos >> 11) & 31, static_cast<unsigned>(hour));
  EXPECT_EQ((dos >> 5) & 63, 34u);
  EXPECT_EQ((dos & 31) * 2, 56u);
  EXPECT_EQ(qrnGetFileDate(fd, dtLastAccess), static_cast<std::int32_t>(dos));
  // utimensat cannot set a creation time, so the test only asks that some date comes back.
  EXPECT_NE(qrnGetFileDate(fd, dtCreate), -1);
  qrnCloseFile(fd);
  EXPECT_EQ(qrnGetFileDate(-1, dtLastWrite), -1);
}

}  // namespace
}  // namespace kavelin::archive
