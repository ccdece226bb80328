/*
 * Pins the archive engine's fixed tables and small predicates: kind names, the sets saying what
 * can be done with a kind, signature checks, method names and message texts. The tests query these
 * lookups directly and share no state. Expected values are literals rather than computed, so a
 * change to a table has to be repeated here.
 */
#include "archive/engine/qrn_consts.h"

#include <gtest/gtest.h>

#include <string>

namespace kavelin::archive {
namespace {

TEST(ArcKinds, DisplayNames) {
  // Every name is padded to ten characters except the first, which is eleven long, and the MSGZ
  // name, which ends with a tab rather than a blank.
  for (int t = 0; t < kArcTypeCount; ++t) {
    const std::size_t want = t == atNA ? 11 : 10;
    EXPECT_EQ(ArcTypeNames[t].size(), want) << "kind " << t;
  }
  EXPECT_EQ(ArcTypeNames[atNA], "Not avail. ");
  EXPECT_EQ(ArcTypeNames[atMsGZ], "MsGZ     \t");
  EXPECT_EQ(ArcTypeNames[atJarExe], "JJAR SFX  ");
  EXPECT_EQ(ArcTypeNames[atBhExe], "BH  SFX   ");
  EXPECT_EQ(ArcTypeNames[atZoo], "ZOO       ");
  EXPECT_EQ(kArcTypeCount, 36);
}

TEST(ArcKinds, CapabilitySets) {
  // The size catches a kind added to or dropped from a set, while the in and out lists only sample
  // it. Swapping one unlisted member for another unlisted kind keeps the count and still passes,
  // so a kind that matters should be listed in its row.
  struct Case {
    const char* name;
    TArcTypeSet set;
    int size;
    std::initializer_list<TArcType> in, out;
  } cases[] = {
      {"Invalid", Invalid_ArcType, 4, {atNA, atUnknown}, {atZip}},
      {"Decompress", Decompress_ArcType, 26, {atZip, atZipDS, atB64, atUUE, atCabExe}, {atJarExe, atHA, atMsGZ, atPak, atPakExe, atTarGZip, atNA}},
      {"Search", Search_ArcType, 27, {atJarExe, atCab, atCabExe}, {atHA, atMsGZ, atTarGZip, atUnknown}},
      {"Verify", Verify_ArcType, 25, {atJarExe, atZoo}, {atCab, atCabExe, atHA}},
      {"Zipped", Zipped_ArcType, 4, {atJarExe, atZipExe}, {atZipDS, atZipMV}},
      {"Split", Split_ArcType, 5, {atZipMV}, {atZipDS}},
      {"Compress", Compress_ArcType, 9, {atBh, atLzh, atZipMV}, {atZipExe, atRar}},
      {"Password", Password_ArcType, 4, {atBh, atZipMV}, {atZipExe}},
      {"SeedKeys", SeedKeys_ArcType, 8, {atBhExe, atZipDS}, {atArj}},
      {"Aes", Aes_ArcType, 6, {atJarExe, atZipDS}, {atBh}},
      {"UnSFX", UnSFX_ArcType, 9, {atPakExe, atZipExe}, {atCabExe, atJarExe}},
      {"Wrapper", Wrapper_ArcType, 6, {atAceExe, atCab, atRarExe}, {atZip}},
      {"Lha", Lha_ArcType, 4, {atLzhExe}, {atHA}},
      {"Zip", Zip_ArcType, 6, {atZipDS, atJarExe}, {atGZip}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.set.Size(), c.size) << c.name;
    for (auto t : c.in) EXPECT_TRUE(c.set.Contains(t)) << c.name << " lacks " << int(t);
    for (auto t : c.out) EXPECT_FALSE(c.set.Contains(t)) << c.name << " has " << int(t);
  }
  EXPECT_TRUE(isAesSupported(atZipMV));
  EXPECT_FALSE(isAesSupported(atBh));
  EXPECT_TRUE(isPasswordSupported(atBh));
  EXPECT_FALSE(isPasswordSupported(atZipExe));
  EXPECT_TRUE(isSeedKeysSupported(atJarExe));
}

TEST(ArcKinds, Signatures) {
  EXPECT_TRUE(is64BitEndingHdr(0x06055B50));  // bytes 50 5B 05 06
  EXPECT_TRUE(is64BitEndingHdr(0x06055C50));
  // This is the ordinary ZIP ending record, bytes 50 4B 05 06. It differs from the two values
  // above only in its second byte and must not be taken for them.
  EXPECT_FALSE(is64BitEndingHdr(0x06054B50));
  // The values are two file bytes read low byte first: gzip's 1F 8B arrives as 0x8B1F, which is
  // why the swapped 0x1F8B is in the rejected list below.
  for (std::uint16_t v : {0x1E1F, 0x8B1F, 0x9D1F, 0x9E1F, 0xA01F}) EXPECT_TRUE(IsGZipSignAttr(v)) << v;
  for (std::uint16_t v : {0x1F8B, 0x0000, 0x9F1F}) EXPECT_FALSE(IsGZipSignAttr(v)) << v;
}

TEST(ArcKinds, MethodNameTables) {
  EXPECT_EQ(ArjMethodNames.Name(4), "Fastest");
  EXPECT_EQ(ArcMethodNames.Name(1), "Stored");
  EXPECT_EQ(ArcMethodNames.Name(10), "Pack12");
  EXPECT_FALSE(ArcMethodNames.Name(11));
  EXPECT_FALSE(ArcMethodNames.Name(0));
  EXPECT_EQ(PakMethodNames.Name(8), "Varible");
  EXPECT_EQ(PakMethodNames.Name(11), "Distill");
  // LHA and RAR methods are keyed by the digit's character code, so '5' looks up 53, not 5.
  EXPECT_EQ(LhaMethodNames.Name('5'), "Frozen-5");
  EXPECT_EQ(RarMethodNames.Name('0'), "Stored");
  EXPECT_EQ(ZipMethodNames.Name(7), "Tokened");
  EXPECT_FALSE(ZipMethodNames.Name(-1));
}

TEST(Messages, TextsExactly) {
  // Texts must match to the last character. Ids 25172 and 25179 share one text, as do 25268 and
  // 26859, so a text alone does not tell which message was raised.
  struct Case {
    int id;
    const char* text;
  } cases[] = {
      {25101, "64 bit hearder"},
      {25249, "Inconsistant local header"},
      {25172, "EOF not found"},
      {25179, "EOF not found"},
      {25268, "Nothing to do"},
      {26859, "Nothing to do"},
      {25298, "Size to small"},
      {25281, "Open paran, but no close paran"},
      {25241, "Line found before 'BEGIN'"},
      {25194, "FileSize exceeds OS's support"},
      {25232, "Flat ScrollBar requires COMCTL32.dll version 4.71 or above."},
      {25260, "Unrar?.dll not found"},
      {25443, "User canceled"},
      {25270, "Required event not assigned"},
      {25160, "Disk full"},
      {25151, "File fails CRC check"},
      {26000, "All_files (*.*)|*.*"},
      {26001, "ALL Archives |*.ace;*.arc;*.arj;*.bh;*.cab;*.enc;*.exe;*.gz;*.ha;*.jar;*.lha;*.lzh;*.mbf;"
              "*.mim;*.pak;*.pk3;*.pk_;*.rar;*.tar;*.tgz;*.uue;*.war;*.xxe;*.z;*.zip;*.zlib;*.zoo"},
      {26517, "Invalid password"},
      {26899, "Directory does not exist... Create?"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadStr(c.id), c.text) << c.id;
  // An unknown id yields an empty string instead of an exception. 25444 and 26900 lie one past ids
  // listed above, which would expose a lookup that settles for the nearest lower entry.
  for (int id : {0, 25100, 25105, 25444, 26900, -1}) EXPECT_EQ(LoadStr(id), "") << id;
  EXPECT_EQ(msg::UserCanceled, 25443);
}

TEST(Messages, RaisedExceptionCarriesText) {
  try {
    // Only the number is passed in; the exception supplies the text and keeps the number for
    // Code().
    throw E_RAISE(msg::DiskFull);
  } catch (const E_RAISE& e) {
    EXPECT_STREQ(e.what(), "Disk full");
    EXPECT_EQ(e.Code(), 25160);
  }
}

}  // namespace
}  // namespace kavelin::archive
