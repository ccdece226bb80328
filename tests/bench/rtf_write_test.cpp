// rtf write IN OUT writes what a save of the edited document writes, and names what that save
// drops as the save's question does.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/rtf/rtf_reader.h"
#include "app/rtf/rtf_writer.h"
#include "tests/support/test_support.h"

namespace kavelin {
namespace {

std::string Rtf() { return std::getenv("KAVELIN_RTF") ? std::getenv("KAVELIN_RTF") : "rtf"; }

TEST(RtfWrite, WritesWhatASaveWritesAndNamesWhatItDrops) {
  test::TempDir dir;
  struct Case {
    const char* fixture;
    const char* drops;  // what the save would drop, nullptr for nothing
  } cases[] = {{"rtf/pandoc/tables.rtf", nullptr}, {"rtf/office/tables.rtf", nullptr}, {"rtf/office/word.rtf", "the save drops: lists, styles"},
                {"rtf/office/kept.rtf", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto out = dir / "out.rtf";
    const auto run = test::RunTool({Rtf(), "write", test::Fixture(c.fixture).string(), out.string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(test::ReadFile(out), rtf::WriteRtf(rtf::ReadRtf(test::ReadFile(test::Fixture(c.fixture)))));
    EXPECT_EQ(run.output, c.drops ? std::string(c.drops) + "\n" : std::string());
  }
  const auto missing = test::RunTool({Rtf(), "write", (dir / "none.rtf").string(), (dir / "out2.rtf").string()});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "out2.rtf"));
}

}  // namespace
}  // namespace kavelin
