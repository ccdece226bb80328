// The archive panel: listing on a worker into the list, sorting and selection, the extract
// command from its three places with the extractor used_slots, the dialogs' answers and the events of
// an extractor that runs on a worker, the CAB warning, cancelling on a switch and on close.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QThread>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/archive_viewer.h"
#include "archive/extract/qrn_unzip.h"
#include "app/zipextract.h"
#include "app/zipoverwrite.h"
#include "tests/app/archive_prompts.h"
#include "tests/support/archive_patches.h"
#include "tests/support/gui_support.h"
#include "tests/support/sort_arrow.h"

namespace kavelin {
namespace {

namespace fs = std::filesystem;
using namespace archive;

class FakeHost : public ViewerHost {
 public:
  QString CurrentPath() const override { return path; }
  void SetCurrentPath(const QString& p) override { path = p; }
  void ShowFileStatus(const QString& p) override { status.push_back(p); }
  void SetStatusPanel(int, const QString&) override {}
  void ShowErrorCode(int) override {}
  void BringToFront(QWidget* panel) override { front = panel; }
  void SetShownPanel(int) override {}
  int ShownPanel() const override { return -1; }
  QWidget* MainWindow() override { return &window; }
  void SelectFolder(const QString& p) override { folders.push_back(p); }

  QWidget window;
  QString path;
  QWidget* front = nullptr;
  std::vector<QString> status;
  std::vector<QString> folders;
};

// What a fake extractor saw and what its handlers answered; written on the worker.
struct ExtractionLog {
  std::mutex mutex;
  std::vector<ExtractorSlot> used_slots;
  bool on_gui_thread = true;
  std::string archive, folder;
  std::vector<std::string> spec;
  bool stored_dirs = false;
  TDateAttribute date = daFileDate;
  bool confirm = false;
  TOverwriteMode mode_before = omSkip;
  TOverwriteMode answered_mode = omOverwrite;
  bool cancelled_by_answer = false;
  bool confirm_after_answer = true;
  std::string password;
  bool try_again = true;
  bool had_password_handler = false;
  // What the extraction writes, when it writes something.
  std::function<void(TZipCommon&)> produce;
};

// An extractor that extracts nothing and runs each event handler once, from its worker.
class FakeExtractor : public TZipCommon, public PanelExtractor {
 public:
  FakeExtractor(ExtractorSlot slot, ExtractionLog& log, QThread* gui) : slot_(slot), log_(log), gui_(gui) {}
  TZipCommon& Component() override { return *this; }
  void SetOnFileExists(TUnBase_OnFileExists handler) override { on_exists_ = std::move(handler); }
  int Extract() override {
    std::lock_guard lock(log_.mutex);
    log_.used_slots.push_back(slot_);
    log_.on_gui_thread = QThread::currentThread() == gui_;
    log_.archive = GetArchiveFile();
    log_.folder = ExtractDir();
    log_.spec = FileSpec;
    log_.stored_dirs = UseStoredDirs;
    log_.date = DateAttribute;
    log_.confirm = ConfirmOverwrites;
    log_.mode_before = OverwriteMode;
    if (log_.produce) {
      log_.produce(*this);
      return 1;
    }
    bool extract = true;
    if (OnBegin) OnBegin(*this, "docs\\numbers.txt", 1, extract);
    Progress(50, 40);
    Progress(100, 100);
    if (on_exists_) {
      std::string new_name;
      TOverwriteMode mode = omOverwrite;
      on_exists_(*this, ExtractDir() + "a.txt", new_name, mode);
      log_.answered_mode = mode;
      log_.cancelled_by_answer = GetCancel();
      log_.confirm_after_answer = ConfirmOverwrites;
    }
    log_.had_password_handler = static_cast<bool>(OnGetPassword);
    if (OnGetPassword) {
      std::string password = "first";
      TSeedKeyRecord header, data;
      bool again = true;
      OnGetPassword(*this, "a.txt", password, header, data, again);
      log_.password = password;
      log_.try_again = again;
    }
    if (OnEnd) OnEnd(*this, "a.txt", false);
    return 1;
  }

 private:
  ExtractorSlot slot_;
  ExtractionLog& log_;
  QThread* gui_;
  TUnBase_OnFileExists on_exists_;
};

// `size` bytes that no packer shrinks.
std::string Noise(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// A set of three ARJ volumes (set.arj, set.a01, set.a02) made by arj; big.bin spans them.
fs::path MakeArjSet(const fs::path& folder) {
  fs::create_directories(folder);
  test::WriteFile(folder / "big.bin", Noise(120000));
  test::WriteFile(folder / "s.txt", "small\n");
  const auto made = test::RunTool({"arj", "a", "-v50k", "-y", "set.arj", "big.bin", "s.txt"}, folder);
  EXPECT_EQ(made.exit_code, 0) << made.output;
  EXPECT_TRUE(fs::exists(folder / "set.a02"));
  return folder / "set.arj";
}

class ArchiveViewerTest : public test::PromptedTest {
 protected:
  void TearDown() override {
    viewer.reset();
    PromptedTest::TearDown();
  }

  void Make(ExtractorFactory factory = BuiltInExtractors()) {
    viewer = std::make_unique<TArchiveViewer>(host, &host.window, std::move(factory));
    viewer->Panel()->resize(800, 400);
    host.window.resize(800, 400);
    host.window.show();
  }
  int RowOf(const std::string& name) const {
    for (int i = 0; i < viewer->Model()->rowCount(); ++i) {
      if (viewer->Model()->Row(i).name == name) return i;
    }
    ADD_FAILURE() << name << " not listed";
    return 0;
  }
  // A program whose slots have no extractor yet.
  static ExtractorFactory NoExtractors() {
    return [](ExtractorSlot, ArchiveHost*) -> std::unique_ptr<PanelExtractor> { return nullptr; };
  }
  ExtractorFactory Fakes() {
    return [this](ExtractorSlot slot, ArchiveHost*) -> std::unique_ptr<PanelExtractor> {
      return std::make_unique<FakeExtractor>(slot, log, QThread::currentThread());
    };
  }
  // Waits for the worker's question without running the event loop, so that it stays pending.
  bool QuestionPendingSoon() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!viewer->Host().QuestionPending()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Starts listing an ARJ set whose last volume is missing, and waits until the walk waits for
  // its question (which the GUI thread has not run yet).
  bool ListASetWithoutItsLastVolume() {
    const fs::path set = MakeArjSet(work / "set");
    fs::remove(work / "set" / "set.a02");
    Make();
    host.path = QString::fromStdString(set.string());
    viewer->View({});
    return QuestionPendingSoon();
  }
  // Lists a file and waits until the walk has returned.
  void List(const fs::path& file) {
    host.path = QString::fromStdString(file.string());
    viewer->View({});
    ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
  }
  // A ZIP made by Info-ZIP: a.txt at the root, two files in docs/.
  fs::path MakeZip() {
    fs::create_directories(work / "src" / "docs");
    test::WriteFile(work / "src" / "a.txt", "hello\n");
    test::WriteFile(work / "src" / "docs" / "numbers.txt", std::string(5000, '7'));
    test::WriteFile(work / "src" / "docs" / "Zeta.C", std::string(100, 'x'));
    const auto made = test::RunTool({"zip", "-qr", (work / "t.zip").string(), "a.txt", "docs"}, work / "src");
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return work / "t.zip";
  }
  std::vector<std::string> Column(int column) const {
    std::vector<std::string> out;
    for (int i = 0; i < viewer->Model()->rowCount(); ++i) out.push_back(viewer->Model()->Cell(i, column).toStdString());
    return out;
  }
  void SelectRow(int row) {
    viewer->ListView1()->selectionModel()->select(viewer->Model()->index(row, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  // The extract dialog's answer: the target folder typed and Extract pressed.
  std::function<int(QDialog&)> ExtractTo(const fs::path& folder, int choice = -1) {
    return [folder, choice](QDialog& dialog) {
      auto& extract = static_cast<TfrmExtract&>(dialog);
      if (choice >= 0) extract.SetRadioGroup1Index(choice);
      extract.Edit1()->setText(QString::fromStdString(folder.string()));
      extract.BitBtn1Click();
      return dialog.result();
    };
  }

  FakeHost host;
  ExtractionLog log;
  std::unique_ptr<TArchiveViewer> viewer;
};

TEST_F(ArchiveViewerTest, AnArchiveShowsItsEntriesInThirteenColumns) {
  KAVELIN_REQUIRE_TOOL("zip");
  KAVELIN_REQUIRE_TOOL("python3");
  const fs::path zip = MakeZip();
  Make();
  List(zip);
  EXPECT_EQ(host.front, viewer->Panel());
  ASSERT_EQ(host.status.size(), 1u);
  EXPECT_EQ(host.status[0].toStdString(), zip.string());
  QHeaderView* header = viewer->ListView1()->header();
  ASSERT_EQ(header->count(), 13);
  const int widths[13] = {120, 120, 75, 75, 70, 150, 100, 60, 90, 80, 60, 120, 90};
  for (int c = 0; c < 13; ++c) EXPECT_EQ(header->sectionSize(c), widths[c]) << c;

  // Python's zipfile as the oracle: name, size and CRC of every file entry, in archive order.
  const auto oracle = test::RunTool(
      {"python3", "-c",
       "import sys, zipfile\n"
       "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
       "  if not i.is_dir(): print('%s\\t%d\\t%d\\t%08X\\t%d' % (i.filename.replace('/', '\\\\'), i.file_size,"
       " i.compress_size, i.CRC, i.header_offset))\n",
       zip.string()});
  ASSERT_EQ(oracle.exit_code, 0) << oracle.output;
  std::ostringstream shown;
  for (int i = 0; i < viewer->Model()->rowCount(); ++i) {
    auto cell = [&](int c) { return viewer->Model()->Cell(i, c).toStdString(); };
    shown << cell(kColFolder) << cell(kColFilename) << '\t' << cell(kColUnpacked) << '\t' << cell(kColPacked) << '\t'
          << cell(kColCrc) << '\t' << cell(kColFileOffset) << '\n';
  }
  EXPECT_EQ(shown.str(), oracle.output);
  EXPECT_EQ(Column(kColEncrypted), (std::vector<std::string>(3, "No")));
  EXPECT_EQ(viewer->ArcType(), atZip);
  EXPECT_TRUE(viewer->ExtractButton()->isEnabled());
  EXPECT_TRUE(messages.empty());
}

using test::ArrowDirection;

TEST_F(ArchiveViewerTest, HeaderClicksSortAndOneRowAtMostIsSelected) {
  KAVELIN_REQUIRE_TOOL("zip");
  const fs::path zip = MakeZip();
  Make();
  List(zip);
  const std::vector<std::string> archive_order = Column(kColFilename);
  EXPECT_EQ(viewer->ListView1()->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(viewer->ListView1()->selectionBehavior(), QAbstractItemView::SelectRows);
  QHeaderView* header = viewer->ListView1()->header();
  EXPECT_FALSE(header->isSortIndicatorShown());  // archive order
  // The arrow points up over the smallest first, down over the largest first.
  emit header->sectionClicked(kColUnpacked);
  EXPECT_TRUE(viewer->ArchiveSortAscending());
  EXPECT_EQ(Column(kColUnpacked), (std::vector<std::string>{"6", "100", "5000"}));
  EXPECT_EQ(header->sortIndicatorSection(), kColUnpacked);
  EXPECT_EQ(ArrowDirection(header, kColUnpacked), 1);
  emit header->sectionClicked(kColUnpacked);
  EXPECT_FALSE(viewer->ArchiveSortAscending());
  EXPECT_EQ(Column(kColUnpacked), (std::vector<std::string>{"5000", "100", "6"}));
  EXPECT_EQ(ArrowDirection(header, kColUnpacked), -1);
  // A new column starts ascending, and the choice holds for the next archive (sorted on a click only).
  emit header->sectionClicked(kColFilename);
  EXPECT_EQ(Column(kColFilename), (std::vector<std::string>{"a.txt", "numbers.txt", "Zeta.C"}));
  EXPECT_EQ(viewer->ArchiveSortColumn(), kColFilename);
  EXPECT_EQ(ArrowDirection(header, kColFilename), 1);
  // Clicks select whole rows, one at a time, also with Ctrl and Shift.
  QWidget* port = viewer->ListView1()->viewport();
  auto at = [&](int row, int column) { return viewer->ListView1()->visualRect(viewer->Model()->index(row, column)).center(); };
  QTest::mouseClick(port, Qt::LeftButton, {}, at(1, kColPacked));
  QTest::mouseClick(port, Qt::LeftButton, Qt::ControlModifier, at(2, 0));
  QTest::mouseClick(port, Qt::LeftButton, Qt::ShiftModifier, at(0, 0));
  const auto rows = viewer->ListView1()->selectionModel()->selectedRows();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].row(), 0);
  EXPECT_EQ(viewer->ListView1()->selectionModel()->selectedIndexes().size(), 13);
  // The next archive comes in archive order, and the header shows no order; the sort column and
  // direction stay.
  List(zip);
  EXPECT_EQ(viewer->ArchiveSortColumn(), kColFilename);
  EXPECT_TRUE(viewer->ArchiveSortAscending());
  EXPECT_EQ(Column(kColFilename), archive_order);
  EXPECT_FALSE(header->isSortIndicatorShown());
  EXPECT_EQ(ArrowDirection(header, kColFilename), 0);
  emit header->sectionClicked(kColFilename);  // the same column again: the other direction
  EXPECT_FALSE(viewer->ArchiveSortAscending());
  EXPECT_EQ(Column(kColFilename), (std::vector<std::string>{"Zeta.C", "numbers.txt", "a.txt"}));
  EXPECT_EQ(ArrowDirection(header, kColFilename), -1);
}

TEST_F(ArchiveViewerTest, ExtractFromButtonMenuAndDoubleClickExtractsTheZip) {
  KAVELIN_REQUIRE_TOOL("zip");
  const fs::path zip = MakeZip();
  Make();
  List(zip);
  const std::map<std::string, std::string> sources = {{"a.txt", "hello\n"},
                                                      {"numbers.txt", std::string(5000, '7')},
                                                      {"Zeta.C", std::string(100, 'x')}};
  const std::vector<std::function<void()>> commands = {
      [&] { viewer->ExtractButton()->trigger(); },
      [&] { viewer->ExtractMenuItem()->trigger(); },
      [&] {
        QWidget* port = viewer->ListView1()->viewport();
        const QPoint at = viewer->ListView1()->visualRect(viewer->Model()->index(0, 0)).center();
        QTest::mouseClick(port, Qt::LeftButton, {}, at);
        QTest::mouseDClick(port, Qt::LeftButton, {}, at);
      },
  };
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const fs::path out = work / ("out" + std::to_string(i));
    fs::create_directories(out);
    messages.clear();
    prompts.asked.clear();
    prompts.modal_answers = {ExtractTo(out)};
    commands[i]();
    ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
    ASSERT_EQ(prompts.asked.size(), 1u) << i;
    EXPECT_EQ(prompts.asked[0].caption, "Extract");
    EXPECT_TRUE(messages.empty()) << i << ": " << (messages.empty() ? "" : messages[0].text.toStdString());
    EXPECT_EQ(viewer->LastExtractor(), ExtractorSlot::UnZip1);
    EXPECT_FALSE(viewer->Panel3()->isVisible());
    EXPECT_EQ(host.folders.back().toStdString(), out.string());
    // What was written is what was packed: every file of the archive, or the selected one.
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (!e.is_regular_file()) continue;
      ++files;
      const std::string name = e.path().filename().string();
      ASSERT_TRUE(sources.count(name)) << i << ": " << e.path();
      EXPECT_EQ(test::ReadFile(e.path()), sources.at(name)) << i << ": " << name;
    }
    if (i < 2) {
      EXPECT_EQ(files, 3u) << i;  // nothing selected: the whole archive
    } else {
      EXPECT_EQ(files, 1u) << i;  // the double-clicked entry
    }
  }
}

TEST_F(ArchiveViewerTest, ExtractingALargeZipMovesTheProgressBarAndACancelLeavesNoPartialFile) {
  KAVELIN_REQUIRE_TOOL("zip");
  // Two large entries, so that the bar has many steps; big1.bin already stands in the target.
  fs::create_directories(work / "big");
  std::string data(24 << 20, '\0');
  std::uint32_t x = 88172645u;
  for (std::size_t k = 0; k < data.size(); ++k) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[k] = static_cast<char>(k % 3 == 0 ? x : 'a' + (x % 4));
  }
  test::WriteFile(work / "big" / "big0.bin", data);
  test::WriteFile(work / "big" / "big1.bin", data.substr(1000));
  const auto made = test::RunTool({"zip", "-q", "-1", (work / "big.zip").string(), "big0.bin", "big1.bin"}, work / "big");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  Make();
  List(work / "big.zip");
  const fs::path out = work / "target";
  fs::create_directories(out);
  test::WriteFile(out / "big1.bin", "KEEP ME");
  std::vector<int> values;
  QObject::connect(viewer->ProgressBar2(), &QProgressBar::valueChanged, [&](int v) { values.push_back(v); });
  // Extract with confirmation; the overwrite question for big1.bin is answered with Cancel.
  prompts.modal_answers = {[&](QDialog& d) {
                             auto& dialog = static_cast<TfrmExtract&>(d);
                             dialog.CheckBox2()->setChecked(true);
                             return ExtractTo(out, TfrmExtract::AllFiles)(d);
                           },
                           [&](QDialog&) { return int(QDialog::Rejected); }};
  viewer->bextractClick();
  ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
  EXPECT_EQ(test::ReadFile(out / "big0.bin"), data);
  EXPECT_EQ(test::ReadFile(out / "big1.bin"), "KEEP ME");
  // The bar moved through values between its ends while big0.bin was written.
  EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; }));
  for (const auto& e : fs::directory_iterator(out))
    EXPECT_EQ(e.path().filename().string().rfind(".qrn-", 0), std::string::npos) << e.path();

  // A cancel from the progress event in the middle of an entry leaves no partial file.
  struct CancellingZip : PanelExtractor {
    explicit CancellingZip(ArchiveHost* host) : zip(host) {}
    TZipCommon& Component() override { return zip; }
    void SetOnFileExists(TUnBase_OnFileExists handler) override { zip.OnFileExists = std::move(handler); }
    int Extract() override {
      auto shown = zip.OnProgress;
      zip.OnProgress = [this, shown](TRegisterQuarn& sender, std::uint8_t by_file, std::uint8_t by_archive) {
        if (shown) shown(sender, by_file, by_archive);
        if (by_file > 10) zip.SetCancel(true);
      };
      return zip.Extract();
    }
    TUnZip zip;
  };
  Make([](ExtractorSlot slot, ArchiveHost* host) -> std::unique_ptr<PanelExtractor> {
    if (slot != ExtractorSlot::UnZip1) return nullptr;
    return std::make_unique<CancellingZip>(host);
  });
  List(work / "big.zip");
  const fs::path out2 = work / "target2";
  fs::create_directories(out2);
  prompts.modal_answers = {ExtractTo(out2, TfrmExtract::AllFiles)};
  viewer->bextractClick();
  ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
  EXPECT_TRUE(fs::is_empty(out2));
}

TEST_F(ArchiveViewerTest, TheFirstCommandPointsTheDialogAtTheArchivesFolder) {
  KAVELIN_REQUIRE_TOOL("zip");
  const fs::path zip = MakeZip();
  fs::create_directories(work / "out");
  Make();
  List(zip);
  QString first_folder, second_folder;
  prompts.modal_answers = {[&](QDialog& d) {
                             first_folder = static_cast<TfrmExtract&>(d).Edit1()->text();
                             return ExtractTo(work / "out")(d);
                           },
                           [&](QDialog& d) {
                             second_folder = static_cast<TfrmExtract&>(d).Edit1()->text();
                             return int(QDialog::Rejected);
                           }};
  viewer->bextractClick();
  ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
  viewer->bextractClick();
  EXPECT_EQ(first_folder.toStdString(), work.path().string());
  EXPECT_EQ(second_folder.toStdString(), (work / "out").string());
  // Cancel ends the command: no extractor chosen, no message, the tree left alone.
  EXPECT_EQ(host.folders.size(), 1u);
}

TEST_F(ArchiveViewerTest, KindsWithoutAnExtractorAreNotSupported) {
  Make(Fakes());
  List(test::Fixture("archive/detect/hand.ace"));
  ASSERT_EQ(viewer->ArcType(), atAce);
  prompts.modal_answers = {ExtractTo(work.path(), TfrmExtract::AllFiles)};
  viewer->bextractClick();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Extract not supported for this filetype");
  EXPECT_FALSE(viewer->LastExtractor().has_value());
  EXPECT_TRUE(log.used_slots.empty());
  EXPECT_TRUE(host.folders.empty());
}

TEST_F(ArchiveViewerTest, EachKindHasItsExtractorSlot) {
  const std::pair<TArcType, std::optional<ExtractorSlot>> cases[] = {
      {atArc, ExtractorSlot::UnArc1},   {atArcExe, ExtractorSlot::UnArc1}, {atArj, ExtractorSlot::UnARJ1},
      {atArjExe, ExtractorSlot::UnARJ1}, {atBh, ExtractorSlot::UnBh1},     {atBhExe, ExtractorSlot::UnBh1},
      {atCab, ExtractorSlot::UnCab1},   {atGZip, ExtractorSlot::UnGZip1},  {atJar, ExtractorSlot::UnJar1},
      {atLha, ExtractorSlot::UnLha1},   {atLhaExe, ExtractorSlot::UnLha1}, {atLzh, ExtractorSlot::UnLha1},
      {atLzhExe, ExtractorSlot::UnLha1}, {atRar, ExtractorSlot::UnRar1},   {atRarExe, ExtractorSlot::UnRar1},
      {atTar, ExtractorSlot::UnTar1},   {atUUE, ExtractorSlot::UUDecode1}, {atZip, ExtractorSlot::UnZip1},
      {atZipExe, ExtractorSlot::UnZip1}, {atZoo, ExtractorSlot::UnZoo1},
      {atAce, std::nullopt},            {atAceExe, std::nullopt},          {atCabExe, std::nullopt},
      {atJarExe, std::nullopt},         {atTarGZip, std::nullopt},         {atZipDS, std::nullopt},
      {atZipMV, std::nullopt},          {atB64, std::nullopt},             {atHA, std::nullopt},
      {atMsGZ, std::nullopt},           {atPak, std::nullopt},             {atPakExe, std::nullopt},
      {atNA, std::nullopt},             {atUnknown, std::nullopt},
  };
  for (const auto& [type, slot] : cases) EXPECT_EQ(ExtractorFor(type), slot) << ArcTypeIdentifier(type);
}

TEST_F(ArchiveViewerTest, TheExtractCommandHandsEachKindToItsExtractor) {
  struct Case {
    const char* fixture;
    TArcType type;
    std::optional<ExtractorSlot> slot;
  };
  const Case cases[] = {
      {"plain.arc", atArc, ExtractorSlot::UnArc1},
      {"sfx_6674.arc.exe", atArcExe, ExtractorSlot::UnArc1},
      {"plain.arj", atArj, ExtractorSlot::UnARJ1},
      {"sfx_image_end.arj.exe", atArjExe, ExtractorSlot::UnARJ1},
      {"hand.bh", atBh, ExtractorSlot::UnBh1},
      {"sfx_image_end.bh.exe", atBhExe, ExtractorSlot::UnBh1},
      {"plain.cab", atCab, ExtractorSlot::UnCab1},
      {"fox.txt.gz", atGZip, ExtractorSlot::UnGZip1},
      {"fox.txt.Z", atGZip, ExtractorSlot::UnGZip1},
      {"plain.jar", atJar, ExtractorSlot::UnJar1},
      {"lha_header2.lzh", atLha, ExtractorSlot::UnLha1},
      {"sfx_1945.lzh.exe", atLhaExe, ExtractorSlot::UnLha1},
      {"rar_unicode.rar", atRar, ExtractorSlot::UnRar1},
      {"rar5_compressed.rar", atRar, ExtractorSlot::UnRar1},
      {"rar_sfx.exe", atRarExe, ExtractorSlot::UnRar1},
      {"plain.tar", atTar, ExtractorSlot::UnTar1},
      {"plain.uue", atUUE, ExtractorSlot::UUDecode1},
      {"plain.zip", atZip, ExtractorSlot::UnZip1},
      {"pe_strings.zip.exe", atZipExe, ExtractorSlot::UnZip1},
      {"hand.zoo", atZoo, ExtractorSlot::UnZoo1},
      {"hand.ace", atAce, std::nullopt},
      {"pe_strings.ace.exe", atAceExe, std::nullopt},
      {"pe_negative.cab.exe", atCabExe, std::nullopt},
      {"hand.ha", atHA, std::nullopt},
      {"hand.msgz", atMsGZ, std::nullopt},
      {"mail.b64", atB64, std::nullopt},
      {"hand_crushed.pak", atPak, std::nullopt},
  };
  Make(Fakes());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    List(test::Fixture(std::string("archive/detect/") + c.fixture));
    ASSERT_EQ(viewer->ArcType(), c.type) << ArcTypeIdentifier(viewer->ArcType());
    messages.clear();
    log.used_slots.clear();
    prompts.modal_answers = {ExtractTo(work.path(), TfrmExtract::AllFiles)};
    viewer->bextractClick();
    ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
    std::lock_guard lock(log.mutex);
    if (c.slot) {
      EXPECT_EQ(log.used_slots, std::vector<ExtractorSlot>{*c.slot});
      EXPECT_EQ(log.archive, test::Fixture(std::string("archive/detect/") + c.fixture).string());
      EXPECT_EQ(log.spec, std::vector<std::string>{"*.*"});
      EXPECT_EQ(log.had_password_handler, AsksPasswords(*c.slot));
    } else {
      EXPECT_TRUE(log.used_slots.empty());
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages[0].text, "Extract not supported for this filetype");
    }
  }
}

TEST_F(ArchiveViewerTest, AnExtractorRunsOnAWorkerWithTheDialogsOptionsAndItsEventsAreAnswered) {
  KAVELIN_REQUIRE_TOOL("zip");
  const fs::path zip = MakeZip();
  fs::create_directories(work / "out");
  Make(Fakes());
  List(zip);
  SelectRow(RowOf("docs\\numbers.txt"));
  QString overwrite_label;
  prompts.modal_answers = {
      [&](QDialog& d) {
        auto& dialog = static_cast<TfrmExtract&>(d);
        EXPECT_EQ(dialog.RadioGroup1Index(), TfrmExtract::SelectedFiles);
        dialog.CheckBox1()->setChecked(false);
        dialog.ComboBox1()->setCurrentIndex(2);
        return ExtractTo(work / "out")(d);
      },
      [&](QDialog& d) {
        auto& dialog = static_cast<TfrmOverwrite&>(d);
        overwrite_label = dialog.Label1()->text();
        EXPECT_FALSE(dialog.CheckBox1()->isChecked());
        dialog.CheckBox1()->setChecked(true);  // "Don't ask again"
        return int(TfrmOverwrite::No);
      }};
  prompts.input_answers = {QStringLiteral("secret")};
  viewer->bextractClick();
  EXPECT_TRUE(viewer->Busy());
  EXPECT_FALSE(viewer->ExtractButton()->isEnabled());
  EXPECT_FALSE(viewer->ExtractMenuItem()->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));

  std::lock_guard lock(log.mutex);
  ASSERT_EQ(log.used_slots, (std::vector<ExtractorSlot>{ExtractorSlot::UnZip1}));
  EXPECT_FALSE(log.on_gui_thread);
  EXPECT_EQ(log.archive, zip.string());
  EXPECT_EQ(log.folder, (work / "out").string() + "/");
  EXPECT_EQ(log.spec, (std::vector<std::string>{"docs\\numbers.txt"}));
  EXPECT_FALSE(log.stored_dirs);
  EXPECT_EQ(log.date, daMaxFileDate);
  EXPECT_TRUE(log.confirm);
  EXPECT_EQ(overwrite_label.toStdString(), (work / "out").string() + "/a.txt");
  EXPECT_EQ(log.answered_mode, omSkip);
  EXPECT_FALSE(log.cancelled_by_answer);
  EXPECT_FALSE(log.confirm_after_answer);
  EXPECT_TRUE(log.had_password_handler);
  EXPECT_EQ(log.password, "secret");
  EXPECT_TRUE(log.try_again);
  // The password box: masked, captioned, starting with the password tried.
  const auto password = std::find_if(prompts.asked.begin(), prompts.asked.end(),
                                     [](const auto& q) { return q.kind == "password"; });
  ASSERT_NE(password, prompts.asked.end());
  EXPECT_EQ(password->caption, "Encrypted file...");
  EXPECT_EQ(password->text, "Enter password|first");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "a.txt\nExtract failed\n\nOnEnd Event...");
  EXPECT_EQ(viewer->ProgressBar2()->value(), 100);
  EXPECT_TRUE(viewer->Panel3Label()->text().startsWith("Extracting: "));
  EXPECT_TRUE(viewer->Panel3Label()->text().endsWith("numbers.txt"));
  EXPECT_FALSE(viewer->Panel3()->isVisible());
  EXPECT_EQ(host.folders, (std::vector<QString>{QString::fromStdString((work / "out").string())}));
  EXPECT_TRUE(viewer->ExtractButton()->isEnabled());
}

TEST_F(ArchiveViewerTest, AllFilesAndTheOverwriteAnswersYesAndCancel) {
  KAVELIN_REQUIRE_TOOL("zip");
  const fs::path zip = MakeZip();
  Make(Fakes());
  List(zip);
  struct Case {
    int answer;
    TOverwriteMode mode;
    bool cancelled;
  };
  const Case cases[] = {{TfrmOverwrite::Yes, omOverwrite, false}, {QDialog::Rejected, omOverwrite, true}};
  for (const Case& c : cases) {
    prompts.modal_answers = {[&](QDialog& d) {
                               auto& dialog = static_cast<TfrmExtract&>(d);
                               dialog.CheckBox2()->setChecked(false);
                               return ExtractTo(work.path(), TfrmExtract::AllFiles)(d);
                             },
                             [&](QDialog&) { return c.answer; }};
    prompts.input_answers = {std::nullopt};
    viewer->bextractClick();
    ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.spec, (std::vector<std::string>{"*.*"}));
    EXPECT_FALSE(log.confirm);
    EXPECT_EQ(log.mode_before, omOverwrite);  // no confirmation: overwrite
    EXPECT_EQ(log.answered_mode, c.mode);
    EXPECT_EQ(log.cancelled_by_answer, c.cancelled);
    EXPECT_TRUE(log.confirm_after_answer);
    EXPECT_FALSE(log.try_again);  // the password box was cancelled
  }
}

TEST_F(ArchiveViewerTest, AnArchiveChosenDuringAnExtractionIsListedAfterIt) {
  KAVELIN_REQUIRE_TOOL("zip");
  KAVELIN_REQUIRE_TOOL("arj");
  const fs::path zip = MakeZip();
  const fs::path set = MakeArjSet(work / "set");
  Make(Fakes());
  List(zip);
  bool busy_meanwhile = false, commands_meanwhile = true;
  int rows_meanwhile = -1;
  prompts.modal_answers = {ExtractTo(work.path(), TfrmExtract::AllFiles), [&](QDialog&) {
                             // The extractor waits for this answer: the user picks another archive.
                             host.path = QString::fromStdString(set.string());
                             viewer->View({});
                             busy_meanwhile = viewer->Busy();
                             commands_meanwhile = viewer->ExtractButton()->isEnabled();
                             rows_meanwhile = viewer->Model()->rowCount();
                             return int(TfrmOverwrite::Yes);
                           }};
  viewer->bextractClick();
  ASSERT_TRUE(WaitFor([&] { return !viewer->Busy() && viewer->ArchiveFile() == set.string(); }));
  EXPECT_TRUE(busy_meanwhile);
  EXPECT_FALSE(commands_meanwhile);
  EXPECT_EQ(rows_meanwhile, 3) << "the extracted archive stays listed until its extraction is over";
  EXPECT_EQ(Column(kColFilename), (std::vector<std::string>{"big.bin", "s.txt"}));
  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.archive, zip.string());
}

TEST_F(ArchiveViewerTest, SelectedFilesFromACabinetWarnFirst) {
  Make(Fakes());
  List(test::Fixture("archive/detect/plain.cab"));
  ASSERT_EQ(viewer->ArcType(), atCab);
  if (viewer->Model()->rowCount() == 0) GTEST_SKIP() << "cabinets are not listed yet";
  const std::string warning =
      "If extracting more than a single file... because of CABs continuous compressed stream method, it is much "
      "faster to decompress all files from the archive and then delete from disk those you do not wish to keep.  For "
      "more info on CAB files, see the documentation on TUnCAB.\nCancel operation?";
  for (const bool yes : {true, false}) {
    SelectRow(0);
    prompts.asked.clear();
    prompts.confirm_answers = {yes};
    prompts.modal_answers = {ExtractTo(work.path(), TfrmExtract::SelectedFiles)};
    viewer->bextractClick();
    ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
    // The extract dialog, the warning, then (after No) what the extractor asks.
    ASSERT_GE(prompts.asked.size(), 2u);
    EXPECT_EQ(prompts.asked[1].kind, "warning");
    EXPECT_EQ(prompts.asked[1].caption, "Warning");
    EXPECT_EQ(prompts.asked[1].text.toStdString(), warning);
    // Yes cancels: nothing extracted, and the tree still moves to the target folder.
    EXPECT_EQ(log.used_slots, yes ? std::vector<ExtractorSlot>{} : std::vector<ExtractorSlot>{ExtractorSlot::UnCab1});
    EXPECT_EQ(host.folders.back().toStdString(), work.path().string());
  }
}

TEST_F(ArchiveViewerTest, AFileThatIsGoneClearsTheList) {
  KAVELIN_REQUIRE_TOOL("zip");
  const fs::path zip = MakeZip();
  Make();
  List(zip);
  ASSERT_EQ(viewer->Model()->rowCount(), 3);
  fs::remove(zip);
  List(zip);
  EXPECT_EQ(viewer->Model()->rowCount(), 0);
  EXPECT_EQ(viewer->ArchiveFile(), "");
  prompts.modal_answers = {ExtractTo(work.path())};
  viewer->bextractClick();
  EXPECT_TRUE(prompts.asked.empty()) << "nothing to extract from: no dialog";
}

TEST_F(ArchiveViewerTest, AThreeVolumeSetListsAcrossItsVolumesWithoutAQuestion) {
  KAVELIN_REQUIRE_TOOL("arj");
  const fs::path set = MakeArjSet(work / "set");
  Make();
  List(set);
  EXPECT_EQ(Column(kColFilename), (std::vector<std::string>{"big.bin", "s.txt"}));
  EXPECT_EQ(Column(kColUnpacked), (std::vector<std::string>{"120000", "6"}));
  EXPECT_TRUE(prompts.asked.empty());
}

TEST_F(ArchiveViewerTest, AMissingVolumeIsAskedFor) {
  KAVELIN_REQUIRE_TOOL("arj");
  const fs::path set = MakeArjSet(work / "set");
  fs::create_directories(work / "elsewhere");
  fs::rename(work / "set" / "set.a02", work / "elsewhere" / "third.a02");
  Make();
  prompts.file_answers = {QString::fromStdString((work / "elsewhere" / "third.a02").string())};
  List(set);
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(prompts.asked[0].kind, "file");
  EXPECT_EQ(prompts.asked[0].caption, "Next volume in set");
  EXPECT_EQ(prompts.asked[0].text.toStdString(), (work / "set" / "set.a02").string());
  EXPECT_EQ(Column(kColFilename), (std::vector<std::string>{"big.bin", "s.txt"}));

  // Cancel ends the listing and keeps what was listed.
  prompts.asked.clear();
  prompts.file_answers = {QString()};
  List(set);
  EXPECT_EQ(prompts.asked.size(), 1u);
  EXPECT_FALSE(viewer->Busy());
  EXPECT_TRUE(viewer->ExtractButton()->isEnabled());
}

// The extraction reads the set across its volumes as the listing does: those that are there
// without a question, a missing one asked for; when its question is cancelled, the entry that
// needs it is reported as failed.
TEST_F(ArchiveViewerTest, AVolumeSetExtractsWholeAcrossItsVolumes) {
  KAVELIN_REQUIRE_TOOL("arj");
  const fs::path set = MakeArjSet(work / "set");
  const std::string big = test::ReadFile(work / "set" / "big.bin");
  Make();
  List(set);
  enum Third { kThere, kMoved, kCancelled };
  for (const Third third : {kThere, kMoved, kCancelled}) {
    const fs::path moved = work / "elsewhere" / "third.a02";
    if (third == kMoved) {
      fs::create_directories(work / "elsewhere");
      fs::rename(work / "set" / "set.a02", moved);
    }
    prompts.file_answers = {third == kMoved ? QString::fromStdString(moved.string()) : QString()};
    const fs::path out = work / ("out" + std::to_string(third));
    fs::create_directories(out);
    prompts.asked.clear();
    messages.clear();
    prompts.modal_answers = {ExtractTo(out, TfrmExtract::AllFiles)};
    viewer->bextractClick();
    ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
    // The extract dialog, then the missing volume's question only.
    ASSERT_EQ(prompts.asked.size(), third == kThere ? 1u : 2u) << third;
    if (third != kThere) EXPECT_EQ(prompts.asked[1].caption, "Next volume in set");
    if (third == kCancelled) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text.toStdString(), (out / "big.bin").string() +
                                                    "\nExtract failed\n\nOnEnd Event...\nNext volume in set: " +
                                                    (work / "set" / "set.a02").string());
      continue;
    }
    EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages[0].text.toStdString());
    ASSERT_TRUE(fs::exists(out / "big.bin") && fs::exists(out / "s.txt")) << third;
    EXPECT_TRUE(test::ReadFile(out / "big.bin") == big) << third;
    EXPECT_EQ(test::ReadFile(out / "s.txt"), "small\n") << third;
  }
}

// A ZIP split set opened at an earlier volume while its last one (the directory) is not beside
// it: the listing asks for that volume. Found elsewhere, the set is listed whole from it; refused,
// the volume opened is listed from its local headers. So is a volume that begins inside an entry
// and holds no header at all. A later volume that holds a local header is extracted from them,
// an entry that goes on in the next volume leaves nothing, and the extraction ends by naming the
// volume refused.
TEST_F(ArchiveViewerTest, AZipSetWithoutItsLastVolumeAsksForIt) {
  KAVELIN_REQUIRE_TOOL("zip");
  fs::create_directories(work / "src");
  test::WriteFile(work / "src" / "big.bin", Noise(150000));
  test::WriteFile(work / "src" / "s.txt", "small\n");
  test::WriteFile(work / "src" / "more.bin", Noise(60000));
  fs::create_directories(work / "set");
  const auto made = test::RunTool(
      {"zip", "-q", "-s", "64k", (work / "set" / "split.zip").string(), "big.bin", "s.txt", "more.bin"}, work / "src");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  ASSERT_TRUE(fs::exists(work / "set" / "split.z03"));
  fs::create_directories(work / "elsewhere");
  fs::rename(work / "set" / "split.zip", work / "elsewhere" / "split.zip");
  const std::string last = (work / "set" / "split.zip").string();
  Make();
  prompts.file_answers = {QString::fromStdString((work / "elsewhere" / "split.zip").string())};
  List(work / "set" / "split.z01");
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(prompts.asked[0].kind, "file");
  EXPECT_EQ(prompts.asked[0].caption, "Next volume in set");
  EXPECT_EQ(prompts.asked[0].text.toStdString(), last);
  EXPECT_EQ(Column(kColFilename), (std::vector<std::string>{"big.bin", "s.txt", "more.bin"}));

  prompts.asked.clear();
  prompts.file_answers = {QString()};
  List(work / "set" / "split.z01");
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(Column(kColFilename), std::vector<std::string>{"big.bin"});

  // split.z02 lies inside big.bin from its first byte to its last.
  for (const bool given : {true, false}) {
    prompts.asked.clear();
    prompts.file_answers = {given ? QString::fromStdString((work / "elsewhere" / "split.zip").string()) : QString()};
    List(work / "set" / "split.z02");
    ASSERT_EQ(prompts.asked.size(), 1u) << given;
    EXPECT_EQ(prompts.asked[0].caption, "Next volume in set");
    EXPECT_EQ(prompts.asked[0].text.toStdString(), last);
    const std::vector<std::string> rows = given ? std::vector<std::string>{"big.bin", "s.txt", "more.bin"}
                                                : std::vector<std::string>{};
    EXPECT_EQ(Column(kColFilename), rows);
  }

  // split.z03 begins inside big.bin; s.txt lies whole on it, more.bin goes on in the last volume.
  prompts.asked.clear();
  prompts.file_answers = {QString()};
  List(work / "set" / "split.z03");
  ASSERT_EQ(prompts.asked.size(), 1u);
  ASSERT_FALSE(Column(kColFilename).empty());
  EXPECT_EQ(Column(kColFilename)[0], "s.txt");
  const fs::path out = work / "out";
  fs::create_directories(out);
  prompts.asked.clear();
  prompts.file_answers = {QString()};
  prompts.modal_answers = {ExtractTo(out, TfrmExtract::AllFiles)};
  viewer->bextractClick();
  ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
  ASSERT_EQ(prompts.asked.size(), 2u);
  EXPECT_EQ(prompts.asked[1].caption, "Next volume in set");
  EXPECT_EQ(test::ReadFile(out / "s.txt"), "small\n");
  EXPECT_FALSE(fs::exists(out / "more.bin"));
  ASSERT_EQ(messages.size(), 2u);
  // The entry that goes on into the volume refused says so in its box, and the run names it.
  EXPECT_TRUE(messages.front().text.startsWith(QString::fromStdString((out / "more.bin").string())))
      << messages.front().text.toStdString();
  EXPECT_TRUE(messages.front().text.endsWith(QString::fromStdString("\nNext volume in set: " + last)))
      << messages.front().text.toStdString();
  EXPECT_EQ(messages.back().text.toStdString(), "split.z03\nNext volume in set: " + last);
  EXPECT_EQ(messages.back().icon, MessageIcon::Error);
}

TEST_F(ArchiveViewerTest, AListingStillRunningAfterHalfASecondShowsTheBusyCursor) {
  KAVELIN_REQUIRE_TOOL("arj");
  const fs::path set = MakeArjSet(work / "set");
  fs::remove(work / "set" / "set.a02");
  Make();
  QWidget* port = viewer->ListView1()->viewport();
  Qt::CursorShape late = Qt::ArrowCursor;
  prompts.while_file_asked = [&] {
    QTest::qWait(800);
    late = port->cursor().shape();
  };
  List(set);
  EXPECT_EQ(late, Qt::BusyCursor);
  EXPECT_NE(port->cursor().shape(), Qt::BusyCursor) << "the walk has returned";
}

TEST_F(ArchiveViewerTest, ChoosingAnotherFileCancelsAListingThatWaitsForAVolume) {
  KAVELIN_REQUIRE_TOOL("arj");
  KAVELIN_REQUIRE_TOOL("zip");
  const fs::path zip = MakeZip();
  ASSERT_TRUE(ListASetWithoutItsLastVolume());
  List(zip);
  EXPECT_TRUE(prompts.asked.empty()) << "the cancelled question is never shown";
  EXPECT_EQ(viewer->ArchiveFile(), zip.string());
  EXPECT_EQ(viewer->Model()->rowCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_NE(viewer->Model()->Row(i).name, "big.bin");
}

TEST_F(ArchiveViewerTest, ClosingWithAQuestionPendingDoesNotHang) {
  KAVELIN_REQUIRE_TOOL("arj");
  ASSERT_TRUE(ListASetWithoutItsLastVolume());
  viewer.reset();  // cancels, answers the question with Cancel, and lets the walk return
  QCoreApplication::processEvents();
  EXPECT_TRUE(prompts.asked.empty());
}

TEST_F(ArchiveViewerTest, AnotherPanelInFrontStopsAListing) {
  KAVELIN_REQUIRE_TOOL("arj");
  ASSERT_TRUE(ListASetWithoutItsLastVolume());
  viewer->Panel()->hide();  // what the content pane does when a text file is chosen
  ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
  EXPECT_TRUE(prompts.asked.empty());
  EXPECT_EQ(viewer->Model()->rowCount(), 0);
}

TEST_F(ArchiveViewerTest, TheDisksOfASpannedSetAreAskedForFromTheWorker) {
  Make();
  TQuarn& q = viewer->Quarn1();
  prompts.retry_answers = {true, false, true};
  std::vector<bool> cancels;
  auto walk = std::async(std::launch::async, [&] {
    bool cancel = true;
    q.OnGetZipFirstDisk(q, cancel);
    cancels.push_back(cancel);
    q.OnGetZipLastDisk(q, cancel);
    cancels.push_back(cancel);
    q.OnGetZipNextDisk(q, "3", cancel);
    cancels.push_back(cancel);
  });
  ASSERT_TRUE(WaitFor([&] { return walk.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(cancels, (std::vector<bool>{false, true, false}));
  ASSERT_EQ(prompts.asked.size(), 3u);
  EXPECT_EQ(prompts.asked[0].text, "Insert FIRST diskette of this archive set");
  EXPECT_EQ(prompts.asked[1].text, "Insert LAST disk of this archive set");
  EXPECT_EQ(prompts.asked[2].text, "Next volume in set: 3");
  for (const auto& question : prompts.asked) EXPECT_EQ(question.kind, "retry");
}

// A uuencoded copy of `data` named `name` in its begin line.
std::string UuEncode(const std::string& name, const std::string& data) {
  std::string out = "begin 644 " + name + "\n";
  auto enc = [](unsigned v) { return static_cast<char>(v ? (v & 63) + 32 : '`'); };
  for (std::size_t at = 0; at < data.size(); at += 45) {
    const std::string line = data.substr(at, 45);
    out += enc(static_cast<unsigned>(line.size()));
    for (std::size_t i = 0; i < line.size(); i += 3) {
      unsigned char b[3] = {0, 0, 0};
      for (std::size_t k = 0; k < 3 && i + k < line.size(); ++k) b[k] = static_cast<unsigned char>(line[i + k]);
      out += enc(b[0] >> 2);
      out += enc(((b[0] & 3) << 4) | (b[1] >> 4));
      out += enc(((b[1] & 15) << 2) | (b[2] >> 6));
      out += enc(b[2] & 63);
    }
    out += '\n';
  }
  return out + "`\nend\n";
}

TEST_F(ArchiveViewerTest, AnEncodedArchiveIsOfferedForDecodingIntoAPrivateFolder) {
  KAVELIN_REQUIRE_TOOL("zip");
  KAVELIN_REQUIRE_TOOL("uudecode");
  const fs::path zip = MakeZip();
  const std::string zip_bytes = test::ReadFile(zip);
  test::WriteFile(work / "pack.uue", UuEncode("inner.zip", zip_bytes));
  // uudecode as the oracle of the encoding.
  ASSERT_EQ(test::RunTool({"uudecode", "-o", (work / "check.zip").string(), (work / "pack.uue").string()}).exit_code, 0);
  ASSERT_EQ(test::ReadFile(work / "check.zip"), zip_bytes);

  fs::path decoded_into;
  log.produce = [&](TZipCommon& c) {
    decoded_into = c.ExtractDir();
    test::WriteFile(decoded_into / "inner.zip", zip_bytes);
    c.FileName = (decoded_into / "inner.zip").string();
    // As the decoder ends each file it wrote.
    if (c.OnEnd) c.OnEnd(c, c.FileName, true);
  };
  Make(Fakes());
  prompts.confirm_answers = {true};
  List(work / "pack.uue");
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(prompts.asked[0].kind, "confirm");
  EXPECT_EQ(prompts.asked[0].text, "Decode archive to a temp folder and open it?");
  ASSERT_TRUE(WaitFor([&] { return !viewer->Busy() && viewer->Model()->rowCount() == 4; }));
  EXPECT_EQ(log.used_slots, (std::vector<ExtractorSlot>{ExtractorSlot::UUDecode1}));
  EXPECT_EQ(log.archive, (work / "pack.uue").string());
  // The encoded file's row, then the decoded archive's rows; extracting now works on that.
  EXPECT_EQ(Column(kColFilename)[0], "inner.zip");
  EXPECT_EQ(viewer->ArchiveFile(), (decoded_into / "inner.zip").string());
  EXPECT_EQ(viewer->ArcType(), atZip);
  ASSERT_EQ(viewer->DecodeFolders().size(), 1u);
  const fs::path folder = viewer->DecodeFolders()[0];
  EXPECT_EQ(folder.string() + "/", decoded_into.string());
  EXPECT_EQ(folder.parent_path(), fs::temp_directory_path());
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  viewer.reset();
  EXPECT_FALSE(fs::exists(folder)) << "the private folder goes with the panel";
}

TEST_F(ArchiveViewerTest, TheDecodeOfferWritesNothingUntilDecodingExists) {
  KAVELIN_REQUIRE_TOOL("zip");
  const fs::path zip = MakeZip();
  test::WriteFile(work / "pack.uue", UuEncode("inner.zip", test::ReadFile(zip)));
  test::WriteFile(work / "text.uue", UuEncode("notes.txt", "plain words\n"));
  Make(NoExtractors());
  prompts.confirm_answers = {true};
  List(work / "pack.uue");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Extraction is not available yet");
  EXPECT_TRUE(viewer->DecodeFolders().empty());
  EXPECT_EQ(viewer->Model()->rowCount(), 1);
  // An encoded file that is no archive is not offered.
  prompts.asked.clear();
  List(work / "text.uue");
  EXPECT_TRUE(prompts.asked.empty());
  EXPECT_EQ(Column(kColFilename), (std::vector<std::string>{"notes.txt"}));
}

// The program's own extractors, from the extract command: each kind's entries land in the target
// folder as the archiver stored them.
TEST_F(ArchiveViewerTest, ExtractWritesTheEntriesOfEachKindWithTheBuiltInExtractors) {
  KAVELIN_REQUIRE_TOOL("gzip");
  KAVELIN_REQUIRE_TOOL("tar");
  KAVELIN_REQUIRE_TOOL("arj");
  KAVELIN_REQUIRE_TOOL("arc");
  fs::create_directories(work / "src" / "docs");
  const std::string numbers = [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += std::to_string(i) + "\n";
    return s;
  }();
  test::WriteFile(work / "src" / "a.txt", "hello\n");
  test::WriteFile(work / "src" / "docs" / "numbers.txt", numbers);
  const fs::path src = work / "src";
  auto tool = [&](std::vector<std::string> args) {
    const auto made = test::RunTool(args, src);
    EXPECT_EQ(made.exit_code, 0) << made.output;
  };
  tool({"tar", "cf", (work / "t.tar").string(), "a.txt", "docs"});
  tool({"sh", "-c", "gzip -c docs/numbers.txt > " + (work / "numbers.txt.gz").string()});
  tool({"arj", "a", "-r", "-y", (work / "t.arj").string(), "a.txt", "docs"});
  tool({"arc", "a", (work / "t.arc").string(), "a.txt"});
  struct Case {
    fs::path archive;
    ExtractorSlot slot;
    std::vector<std::pair<std::string, std::string>> files;
  };
  const fs::path lzh = fs::path(KAVELIN_SOURCE_DIR_FOR_TESTS) / "tests/fixtures/archive/lzh/h2_lh5.lzh";
  const std::vector<Case> cases = {
      {work / "t.tar", ExtractorSlot::UnTar1, {{"a.txt", "hello\n"}, {"docs/numbers.txt", numbers}}},
      {work / "numbers.txt.gz", ExtractorSlot::UnGZip1, {{"numbers.txt", numbers}}},
      {work / "t.arj", ExtractorSlot::UnARJ1, {{"a.txt", "hello\n"}, {"docs/numbers.txt", numbers}}},
      {work / "t.arc", ExtractorSlot::UnArc1, {{"a.txt", "hello\n"}}},
      {lzh, ExtractorSlot::UnLha1, {}},
      {fs::path(KAVELIN_SOURCE_DIR_FOR_TESTS) / "tests/fixtures/archive/zoo/lzd.zoo", ExtractorSlot::UnZoo1,
       {{"short.txt", test::ReadFile(fs::path(KAVELIN_SOURCE_DIR_FOR_TESTS) / "tests/fixtures/archive/zoo/lzd_short.txt")}}},
      {fs::path(KAVELIN_SOURCE_DIR_FOR_TESTS) / "tests/fixtures/archive/bh/small.bh", ExtractorSlot::UnBh1,
       {{"a.txt", "hello\n"},
        {"docs/b.txt", test::ReadFile(fs::path(KAVELIN_SOURCE_DIR_FOR_TESTS) / "tests/fixtures/archive/bh/small_b.txt")}}},
  };
  Make();
  for (const Case& c : cases) {
    const fs::path out = work / ("out-" + c.archive.filename().string());
    fs::create_directories(out);
    List(c.archive);
    messages.clear();
    prompts.modal_answers = {ExtractTo(out, TfrmExtract::AllFiles)};
    viewer->ExtractButton()->trigger();
    ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); })) << c.archive;
    EXPECT_TRUE(messages.empty()) << c.archive << ": " << (messages.empty() ? "" : messages[0].text.toStdString());
    EXPECT_EQ(viewer->LastExtractor(), c.slot) << c.archive;
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(test::ReadFile(out / name), bytes) << c.archive << " " << name;
    if (c.files.empty()) EXPECT_FALSE(fs::is_empty(out)) << c.archive;
  }
}

// An entry whose stored path is longer than 255 bytes is extracted from its row under its whole
// name ("Selected Files" asks the extractor for the row's name).
TEST_F(ArchiveViewerTest, ASelectedEntryWithAPathOver300CharactersIsExtracted) {
  KAVELIN_REQUIRE_TOOL("arj");
  std::string folder;
  for (int i = 0; i < 7; ++i) folder += (i ? "/d" : "d") + std::to_string(i) + std::string(40, 'x');
  fs::create_directories(work / "src" / folder);
  test::WriteFile(work / "src" / folder / "the-file.txt", "deep\n");
  test::WriteFile(work / "src" / "top.txt", "top\n");
  const auto made =
      test::RunTool({"arj", "a", "-y", (work / "long.arj").string(), "top.txt", folder + "/the-file.txt"}, work / "src");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  ASSERT_GT(folder.size() + 13, 300u);
  Make();
  List(work / "long.arj");
  ASSERT_EQ(viewer->Model()->rowCount(), 2);
  std::string stored = folder + "\\the-file.txt";
  std::replace(stored.begin(), stored.end(), '/', '\\');
  SelectRow(RowOf(stored));
  const fs::path out = work / "out";
  fs::create_directories(out);
  prompts.modal_answers = {ExtractTo(out, TfrmExtract::SelectedFiles)};
  viewer->bextractClick();
  ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
  EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages[0].text.toStdString());
  EXPECT_EQ(test::ReadFile(out / folder / "the-file.txt"), "deep\n");
  EXPECT_FALSE(fs::exists(out / "top.txt"));
}

TEST_F(ArchiveViewerTest, TheDecodeOfferListsTheDecodedArchive) {
  KAVELIN_REQUIRE_TOOL("zip");
  const fs::path zip = MakeZip();
  test::WriteFile(work / "pack.uue", UuEncode("inner.zip", test::ReadFile(zip)));
  Make();
  prompts.confirm_answers = {true};
  List(work / "pack.uue");
  ASSERT_TRUE(WaitFor([&] { return !viewer->Busy() && viewer->Model()->rowCount() == 4; }));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(Column(kColFilename)[0], "inner.zip");
  EXPECT_EQ(viewer->ArcType(), atZip);
  ASSERT_EQ(viewer->DecodeFolders().size(), 1u);
  EXPECT_EQ(test::ReadFile(fs::path(viewer->DecodeFolders()[0]) / "inner.zip"), test::ReadFile(zip));
}

// A file that holds more than the offered archive (uuencode's output for inner.zip, then another
// file's): the archive the offer named is the one listed and extracted from, not the file that
// was decoded last.
TEST_F(ArchiveViewerTest, TheDecodeOfferListsTheArchiveItNamedWhenMoreFilesFollowIt) {
  KAVELIN_REQUIRE_TOOL("zip");
  KAVELIN_REQUIRE_TOOL("uuencode");
  const fs::path zip = MakeZip();
  test::WriteFile(work / "notes.txt", "not an archive\n");
  fs::copy_file(zip, work / "other.zip");
  const struct {
    const char* after;
  } cases[] = {{"notes.txt"}, {"other.zip"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    const fs::path pack = work / (std::string("pack-") + c.after + ".uue");
    const auto made = test::RunTool({"sh", "-c",
                                     "uuencode t.zip inner.zip > '" + pack.string() + "' && uuencode " + c.after + " " +
                                         c.after + " >> '" + pack.string() + "'"},
                                    work.path());
    ASSERT_EQ(made.exit_code, 0) << made.output;
    Make();
    messages.clear();
    prompts.confirm_answers = {true};
    List(pack);
    // The decode and the listing of what it gave follow the listing at once.
    ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
    EXPECT_TRUE(messages.empty());
    // The encoded file's row, then the zip's (in the order zip found them on the disk).
    std::vector<std::string> names = Column(kColFilename);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "inner.zip");
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"inner.zip", "Zeta.C", "a.txt", "numbers.txt"}));
    EXPECT_EQ(viewer->ArcType(), atZip);
    EXPECT_EQ(fs::path(viewer->ArchiveFile()).filename(), "inner.zip");
    if (viewer->ArcType() != atZip) {
      viewer.reset();
      continue;
    }
    // The extract command works on the decoded archive.
    const fs::path out = work / (std::string("out-") + c.after);
    fs::create_directories(out);
    prompts.modal_answers = {ExtractTo(out, TfrmExtract::AllFiles)};
    viewer->bextractClick();
    ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(test::ReadFile(out / "a.txt"), "hello\n");
    EXPECT_EQ(test::ReadFile(out / "docs" / "numbers.txt"), std::string(5000, '7'));
    viewer.reset();
  }
}

TEST_F(ArchiveViewerTest, RarArchivesExtractThroughTheirSlot) {
  KAVELIN_REQUIRE_TOOL("bsdtar");
  for (const char* file : {"test_read_format_rar_sfx.exe", "test_read_format_rar5_compressed.rar"}) {
    const fs::path rar = test::Fixture(std::string("archive/listing/libarchive/") + file);
    Make();
    List(rar);
    ASSERT_GT(viewer->Model()->rowCount(), 0) << file;
    const fs::path out = work / (std::string(file) + ".out"), theirs = work / (std::string(file) + ".theirs");
    fs::create_directories(out);
    fs::create_directories(theirs);
    prompts.modal_answers = {ExtractTo(out)};
    viewer->bextractClick();
    ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
    EXPECT_EQ(viewer->LastExtractor(), ExtractorSlot::UnRar1) << file;
    const auto made = test::RunTool({"bsdtar", "-xf", rar.string()}, theirs);
    ASSERT_EQ(made.exit_code, 0) << made.output;
    for (const auto& entry : fs::recursive_directory_iterator(theirs)) {
      if (!entry.is_regular_file()) continue;
      const fs::path rel = fs::relative(entry.path(), theirs);
      EXPECT_EQ(test::ReadFile(out / rel), test::ReadFile(entry.path())) << file << ": " << rel;
    }
  }
}

TEST_F(ArchiveViewerTest, AnEncipheredRarEntryShowsWhyItIsNotExtracted) {
  const fs::path rar = test::Fixture("archive/listing/libarchive/test_read_format_rar_encryption_data.rar");
  Make();
  List(rar);
  fs::create_directories(work / "out");
  prompts.modal_answers = {ExtractTo(work / "out")};
  viewer->bextractClick();
  ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
  ASSERT_FALSE(messages.empty());
  for (const auto& m : messages) {
    const std::string text = m.text.toStdString();
    EXPECT_NE(text.find("Extract failed"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 42), "encrypted RAR archives cannot be extracted") << text;
  }
  EXPECT_TRUE(fs::is_empty(work / "out"));
}

// A failure outside any entry is shown once the extraction ends, with the archive's name: a RAR
// archive cut in half (its two entries come out, then the walk finds the rest missing), an ARJ
// archive whose second header is damaged and an LHA archive cut inside its second header (their
// walks find the damage before the entries in front of it come out), and an ARJ volume set, which
// the panel follows no further than its first volume.
TEST_F(ArchiveViewerTest, AFailureOutsideAnyEntryIsShownWhenTheExtractionEnds) {
  KAVELIN_REQUIRE_TOOL("arj");
  KAVELIN_REQUIRE_TOOL("zip");
  const std::string rar = test::ReadFile(test::Fixture("archive/listing/libarchive/test_read_format_rar_unicode.rar"));
  test::WriteFile(work / "cut.rar", rar.substr(0, rar.size() / 2));
  fs::create_directories(work / "src");
  test::WriteFile(work / "src" / "one.txt", "first\n");
  test::WriteFile(work / "src" / "two.txt", "second\n");
  const auto made = test::RunTool({"arj", "a", "-y", (work / "damaged.arj").string(), "one.txt", "two.txt"}, work / "src");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  // The main header, one.txt's, two.txt's, the end: a byte of two.txt's header changed breaks its CRC.
  std::string arj = test::ReadFile(work / "damaged.arj");
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) at = arj.find("\x60\xEA", i == 0 ? 0 : at + 2);
  ASSERT_NE(at, std::string::npos);
  arj[at + 10] = static_cast<char>(arj[at + 10] ^ 0x55);
  test::WriteFile(work / "damaged.arj", arj);
  // Level-2 headers: the second lies after the first's 16-bit size and its packed bytes.
  const std::string lzh = test::ReadFile(test::Fixture("archive/lzh/level2_long_headers.lzh"));
  auto u16 = [&](std::size_t i) { return std::size_t(std::uint8_t(lzh[i])) | std::size_t(std::uint8_t(lzh[i + 1])) << 8; };
  const std::size_t second = u16(0) + (u16(7) | u16(9) << 16);
  test::WriteFile(work / "cut.lzh", lzh.substr(0, second + 10));
  // A ZIP cut inside its last entry, before its directory: that entry's box, then the archive's.
  test::WriteFile(work / "src" / "noise.bin", Noise(300000));
  const auto zipped = test::RunTool({"zip", "-q", (work / "whole.zip").string(), "one.txt", "noise.bin"}, work / "src");
  ASSERT_EQ(zipped.exit_code, 0) << zipped.output;
  test::WriteFile(work / "cut.zip", test::ReadFile(work / "whole.zip").substr(0, 200000));
  const struct {
    fs::path archive;
    int rows;
    const char* message;
    std::size_t entry_boxes;  // shown before the archive's message
  } cases[] = {
      {work / "cut.rar", 2, "cut.rar\nBad block", 0},
      {work / "damaged.arj", 2, "damaged.arj\nBad file header", 0},
      {work / "cut.lzh", 1, "cut.lzh\nBad file header", 0},
      {work / "cut.zip", 2, "cut.zip\nHeader not found. File may be corrupt", 1},
  };
  Make();
  int n = 0;
  for (const auto& c : cases) {
    messages.clear();
    List(c.archive);
    ASSERT_EQ(viewer->Model()->rowCount(), c.rows) << c.archive;
    const fs::path out = work / ("out" + std::to_string(++n));
    fs::create_directories(out);
    prompts.modal_answers = {ExtractTo(out, TfrmExtract::AllFiles)};
    viewer->bextractClick();
    ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
    ASSERT_EQ(messages.size(), c.entry_boxes + 1) << c.archive;
    for (std::size_t i = 0; i < c.entry_boxes; ++i)
      EXPECT_NE(messages[i].text.indexOf(QStringLiteral("Extract failed")), -1) << c.archive;
    EXPECT_EQ(messages.back().text, c.message);
    EXPECT_EQ(messages.back().icon, MessageIcon::Error);
    EXPECT_FALSE(fs::is_empty(out)) << c.archive;
  }
  // A whole archive ends without a word.
  messages.clear();
  List(test::Fixture("archive/listing/libarchive/test_read_format_rar_unicode.rar"));
  prompts.modal_answers = {ExtractTo(work / "whole", TfrmExtract::AllFiles)};
  fs::create_directories(work / "whole");
  viewer->bextractClick();
  ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
  EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages[0].text.toStdString());
}

// An entry that the target cuts short (here its writes fail past the process's file-size limit,
// as they do on a full disk) is shown as failed and leaves no file; the entry that fits is whole
// and a file that was there keeps its bytes. (The cut file stayed, as a damaged entry's does.)
TEST_F(ArchiveViewerTest, AnEntryTheTargetCutsShortIsShownAsFailedAndLeavesNoFile) {
  KAVELIN_REQUIRE_TOOL("zip");
  fs::create_directories(work / "src");
  test::WriteFile(work / "src" / "small.txt", "it fits\n");
  test::WriteFile(work / "src" / "big.bin", Noise(200000));
  const auto made = test::RunTool({"zip", "-q", (work / "a.zip").string(), "small.txt", "big.bin"}, work / "src");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  Make();
  List(work / "a.zip");
  const fs::path out = work / "out";
  test::WriteFile(out / "kept.txt", "KEEP ME");
  prompts.modal_answers = {ExtractTo(out, TfrmExtract::AllFiles)};
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur <= 65535) GTEST_SKIP() << "the file-size limit is lower";
  // SIGXFSZ ignored, as the program's own start does (program_start_test.cpp tries that start).
  struct Limited {
    rlimit saved;
    decltype(SIG_IGN) signal_was = ::signal(SIGXFSZ, SIG_IGN);
    ~Limited() {
      ::setrlimit(RLIMIT_FSIZE, &saved);
      ::signal(SIGXFSZ, signal_was);
    }
  } limited{saved};
  struct rlimit cut = saved;
  cut.rlim_cur = 65535;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cut), 0);
  viewer->bextractClick();
  ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text.toStdString(),
            (out / "big.bin").string() + "\nExtract failed\n\nOnEnd Event...\nError writing to file");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kept.txt", "small.txt"}));
  EXPECT_EQ(test::ReadFile(out / "small.txt"), "it fits\n");
  EXPECT_EQ(test::ReadFile(out / "kept.txt"), "KEEP ME");
}

TEST_F(ArchiveViewerTest, ACabinetExtractsThroughItsSlot) {
  KAVELIN_REQUIRE_TOOL("cabextract");
  const fs::path cab = test::Fixture("archive/listing/libarchive/test_read_format_cab_3.cab");
  Make();
  List(cab);
  ASSERT_EQ(viewer->ArcType(), atCab);
  ASSERT_EQ(viewer->Model()->rowCount(), 4);
  fs::create_directories(work / "out");
  prompts.modal_answers = {ExtractTo(work / "out")};
  viewer->bextractClick();
  ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
  EXPECT_EQ(viewer->LastExtractor(), ExtractorSlot::UnCab1);
  const auto theirs = test::RunTool({"cabextract", "-q", "-d", (work / "theirs").string(), cab.string()}, work.path());
  ASSERT_EQ(theirs.exit_code, 0) << theirs.output;
  for (const char* name : {"dir1/file1", "dir2/file2", "zero", "empty"})
    EXPECT_EQ(test::ReadFile(work / "out" / name), test::ReadFile(work / "theirs" / name)) << name;
}


// A ZIP, an ARJ archive and a tar.gz made by their own tools from the files `names` in `folder`:
// the files whose names begin with "big" hold 200,000 bytes of noise or more, the others
// "it fits\n".
std::vector<fs::path> MakeEachKind(const fs::path& folder, const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool big = names[i].rfind("big", 0) == 0;
    test::WriteFile(folder / "src" / names[i], big ? Noise(200000 + i) : std::string("it fits\n"));
  }
  const struct {
    std::string archive;
    std::vector<std::string> command;
  } tools[] = {
      {"a.zip", {"zip", "-q", (folder / "a.zip").string()}},
      {"a.arj", {"arj", "a", "-y", (folder / "a.arj").string()}},
      {"a.tar", {"tar", "cf", (folder / "a.tar").string()}},
  };
  std::vector<fs::path> made;
  for (const auto& tool : tools) {
    std::vector<std::string> command = tool.command;
    command.insert(command.end(), names.begin(), names.end());
    const auto run = test::RunTool(command, folder / "src");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    made.push_back(folder / tool.archive);
  }
  const auto gzipped = test::RunTool({"gzip", (folder / "a.tar").string()});
  EXPECT_EQ(gzipped.exit_code, 0) << gzipped.output;
  made.back() = folder / "a.tar.gz";
  return made;
}

class FailureBoxTest : public ArchiveViewerTest {
 protected:
  // Extracts every entry of `archive` into `out` and expects one box for each failed entry, in
  // order: its output's name, the failure's text, and the reason `qrn extract` gives for it
  // (each entry of `failed`: the output's name and the reason); nothing else is shown.
  void ExpectBoxes(const fs::path& archive, const fs::path& out,
                   const std::vector<std::pair<std::string, std::string>>& failed) {
    SCOPED_TRACE(archive.filename().string());
    messages.clear();
    List(archive);
    prompts.modal_answers = {ExtractTo(out, TfrmExtract::AllFiles)};
    viewer->bextractClick();
    ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
    std::vector<std::string> shown, want;
    for (const auto& m : messages) shown.push_back(m.text.toStdString());
    for (const auto& [name, reason] : failed)
      want.push_back((out / name).string() + "\nExtract failed\n\nOnEnd Event...\n" + reason);
    EXPECT_EQ(shown, want);
  }
};

// A byte changed in the middle of big.bin (a.tar, the gzip member, in a tar.gz): that entry's
// box says that it fails its CRC check, and the other entries come out.
TEST_F(FailureBoxTest, ACrcFailureIsSaidInTheEntrysBox) {
  KAVELIN_REQUIRE_TOOL("zip");
  KAVELIN_REQUIRE_TOOL("arj");
  KAVELIN_REQUIRE_TOOL("gzip");
  Make();
  int n = 0;
  for (const fs::path& archive : MakeEachKind(work / "made", {"small.txt", "big.bin"})) {
    std::string bytes = test::ReadFile(archive);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    const fs::path damaged = work / "damaged" / archive.filename();
    test::WriteFile(damaged, bytes);
    const bool gz = archive.extension() == ".gz";
    const fs::path out = work / ("out" + std::to_string(++n));
    fs::create_directories(out);
    ExpectBoxes(damaged, out, {{gz ? "a.tar" : "big.bin", "File fails CRC check"}});
    if (!gz) EXPECT_EQ(test::ReadFile(out / "small.txt"), "it fits\n");
  }
}

// A target folder the user may not write in: each entry's box says why its file could not be
// made. Run as a user who is not the superuser, for whom the folder's permissions hold.
TEST_F(FailureBoxTest, AReadOnlyTargetIsSaidInEachEntrysBox) {
  KAVELIN_REQUIRE_TOOL("zip");
  KAVELIN_REQUIRE_TOOL("arj");
  KAVELIN_REQUIRE_TOOL("gzip");
  KAVELIN_RUN_AS_ANOTHER_USER();
  Make();
  int n = 0;
  for (const fs::path& archive : MakeEachKind(work / "made", {"small.txt", "big.bin", "docs/inner.txt"})) {
    const fs::path out = work / ("locked" + std::to_string(++n));
    fs::create_directories(out);
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
    const std::string denied = "Error opening file: Permission denied";
    if (archive.extension() == ".gz") {
      ExpectBoxes(archive, out, {{"a.tar", denied}});
    } else {
      ExpectBoxes(archive, out,
                  {{"small.txt", denied}, {"big.bin", denied}, {"docs/inner.txt", "Error creating dir: Permission denied"}});
    }
    fs::permissions(out, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(out));
  }
}

// A disk that fills up: each entry cut by it says so in its own box (a ZIP's two such entries
// too), once, and the entry that fits comes out. Run again in a mount namespace of its own, on a
// small disk there (as another user than root inside a user namespace too).
TEST_F(FailureBoxTest, AFullDiskIsSaidInEachEntrysBox) {
  constexpr char kInside[] = "KAVELIN_PANEL_FULL_DISK";
  KAVELIN_REQUIRE_TOOL("zip");
  KAVELIN_REQUIRE_TOOL("arj");
  KAVELIN_REQUIRE_TOOL("gzip");
  KAVELIN_RUN_IN_MOUNT_NAMESPACE(work.path(), kInside);
  const std::vector<fs::path> archives = MakeEachKind(work / "made", {"small.txt", "big1.bin", "big2.bin"});
  Make();
  int n = 0;
  for (const fs::path& archive : archives) {
    const fs::path disk = work / ("disk" + std::to_string(++n));
    fs::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    struct Unmount {
      fs::path disk;
      ~Unmount() { ::umount2(disk.c_str(), MNT_DETACH); }
    } unmount{disk};
    if (archive.extension() == ".gz") {
      ExpectBoxes(archive, disk, {{"a.tar", "Disk full"}});
    } else {
      ExpectBoxes(archive, disk, {{"big1.bin", "Disk full"}, {"big2.bin", "Disk full"}});
      EXPECT_EQ(test::ReadFile(disk / "small.txt"), "it fits\n");
    }
  }
}

// Cabinets made by gcab, stored and compressed (one folder holds every file): each file the
// full disk cuts is said once, in its own box, and nothing more is said about the cabinet; the
// file after them comes out.
TEST_F(FailureBoxTest, AFullDiskIsSaidOnceForEachFileOfACabinet) {
  constexpr char kInside[] = "KAVELIN_PANEL_FULL_DISK_CAB";
  KAVELIN_REQUIRE_TOOL("gcab");
  KAVELIN_RUN_IN_MOUNT_NAMESPACE(work.path(), kInside);
  const std::vector<std::string> names = {"small.txt", "big1.bin", "big2.bin", "tail.txt"};
  test::WriteFile(work / "src" / "small.txt", "it fits\n");
  test::WriteFile(work / "src" / "big1.bin", Noise(200000));
  test::WriteFile(work / "src" / "big2.bin", Noise(200001));
  test::WriteFile(work / "src" / "tail.txt", "after them\n");
  Make();
  const struct {
    const char* cab;
    bool compressed;
  } cases[] = {{"stored.cab", false}, {"mszip.cab", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cab);
    std::vector<std::string> command = {"gcab", "-c"};
    if (c.compressed) command.push_back("-z");
    command.push_back((work / c.cab).string());
    command.insert(command.end(), names.begin(), names.end());
    const auto made = test::RunTool(command, work / "src");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const fs::path disk = work / ("disk" + std::to_string(++n));
    fs::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    struct Unmount {
      fs::path disk;
      ~Unmount() { ::umount2(disk.c_str(), MNT_DETACH); }
    } unmount{disk};
    ExpectBoxes(work / c.cab, disk, {{"big1.bin", "Disk full"}, {"big2.bin", "Disk full"}});
    EXPECT_EQ(test::ReadFile(disk / "small.txt"), "it fits\n");
    EXPECT_EQ(test::ReadFile(disk / "tail.txt"), "after them\n");
    EXPECT_FALSE(fs::exists(disk / "big1.bin"));
    EXPECT_FALSE(fs::exists(disk / "big2.bin"));
  }
}

// Text-encoded files in parts that do not give their file whole, each said in its box: a set cut
// by split from uuencode's output whose third piece is another file's first of the same name (its
// begin line), a uuenview set whose second part's heading counts other parts, and a part whose
// last data line lost its count character and half its width.
TEST_F(FailureBoxTest, ATextFileInPartsThatIsNotWholeIsSaidInItsBox) {
  KAVELIN_REQUIRE_TOOL("uuencode");
  KAVELIN_REQUIRE_TOOL("uuenview");
  KAVELIN_REQUIRE_TOOL("split");
  Make();
  const std::string data = Noise(30000), other(data.rbegin(), data.rend());
  test::WriteFile(work / "split" / "data.bin", data);
  test::WriteFile(work / "split" / "other" / "data.bin", other);
  test::WriteFile(work / "count" / "data.bin", data);
  test::WriteFile(work / "last" / "data.bin", data);
  const auto sh = [](const fs::path& dir, const std::string& command) {
    const auto ran = test::RunTool({"sh", "-c", command}, dir);
    EXPECT_EQ(ran.exit_code, 0) << command << ": " << ran.output;
  };
  const std::string split = " | split -l 200 -a 3 --numeric-suffixes=1 - data.";
  sh(work / "split", "uuencode data.bin data.bin" + split);
  sh(work / "split" / "other", "uuencode data.bin data.bin" + split + " && cp data.001 ../data.003");
  sh(work / "count", "uuenview -u -200 -o data.bin && sed -i 's/^_=_ Part 002 of 004 /_=_ Part 002 of 006 /' data.002");
  sh(work / "last", "uuenview -u -200 -o data.bin");
  {
    // The last data line of the second part: its count character damaged, half its width gone.
    std::string part = test::ReadFile(work / "last" / "data.002");
    const std::size_t end = part.rfind("\n\n") == part.size() - 2 ? part.size() - 2 : part.rfind('\n');
    const std::size_t line = part.rfind('\n', end - 1) + 1;
    ASSERT_EQ(end - line, 61u);
    part[line] = '!';
    part.erase(line + 30, 31);
    test::WriteFile(work / "last" / "data.002", part);
  }
  const struct {
    const char* set;
    std::string reason;
  } cases[] = {{"split", "EOL not found"}, {"count", "EOL not found"}, {"last", "Bad block"}};
  for (const auto& c : cases) {
    const fs::path out = work / (std::string("out-") + c.set);
    fs::create_directories(out);
    ExpectBoxes(work / c.set / "data.001", out, {{"data.bin", c.reason}});
  }
}

// A news article with two uuencoded pictures of one name (uuencode's): the second is written
// beside the first under a numbered name, as mail programs save it; nothing is asked and nothing
// is written over.
TEST_F(FailureBoxTest, LaterFilesOfOneNameAreWrittenUnderNumberedNames) {
  KAVELIN_REQUIRE_TOOL("uuencode");
  Make();
  const std::string first = Noise(4000), second(first.rbegin(), first.rend());
  test::WriteFile(work / "src" / "1", first);
  test::WriteFile(work / "src" / "2", second);
  const auto made = test::RunTool(
      {"sh", "-c", "{ printf 'Subject: pictures\\n\\n'; uuencode 1 pic.jpg; echo; uuencode 2 pic.jpg; } > news.txt"},
      work / "src");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const fs::path out = work / "out";
  fs::create_directories(out);
  ExpectBoxes(work / "src" / "news.txt", out, {});
  EXPECT_EQ(Column(kColFilename), (std::vector<std::string>{"pic.jpg"}));
  EXPECT_TRUE(fs::exists(out / "pic.jpg") && test::ReadFile(out / "pic.jpg") == first);
  EXPECT_TRUE(fs::exists(out / "pic-2.jpg") && test::ReadFile(out / "pic-2.jpg") == second);
  std::vector<std::string> asked;
  for (const auto& q : prompts.asked) asked.push_back(q.kind.toStdString());
  EXPECT_EQ(asked, std::vector<std::string>{"modal"});
}

// What the extraction refuses is said in the entry's box, as a failure is: a folder where the
// entry's file would go, an ARJ entry that needs a later version, a ZIP entry whose directory
// record points at no local header; the other entries come out. (No box was shown: the report
// of a refusal before the entry's end was dropped at the next entry's end, and a folder in the
// way ended its entry with nothing that reached the panel.)
TEST_F(FailureBoxTest, ARefusalIsSaidInTheEntrysBox) {
  KAVELIN_REQUIRE_TOOL("zip");
  KAVELIN_REQUIRE_TOOL("arj");
  KAVELIN_REQUIRE_TOOL("gzip");
  Make();
  int n = 0;
  for (const fs::path& archive : MakeEachKind(work / "made", {"small.txt", "big.bin"})) {
    const bool gz = archive.extension() == ".gz";
    const std::string blocked = gz ? "a.tar" : "big.bin";
    const fs::path out = work / ("out" + std::to_string(++n));
    fs::create_directories(out / blocked);
    ExpectBoxes(archive, out, {{blocked, "Error writing to file"}});
    EXPECT_TRUE(fs::is_directory(out / blocked));
    if (!gz) EXPECT_EQ(test::ReadFile(out / "small.txt"), "it fits\n");
  }
  const fs::path src = work / "made" / "src";
  const auto made = test::RunTool({"arj", "a", "-y", "-m1", (work / "v.arj").string(), "small.txt", "big.bin"}, src);
  ASSERT_EQ(made.exit_code, 0) << made.output;
  std::string arj = test::ReadFile(work / "v.arj");
  ASSERT_TRUE(test::ArjNeedsVersion(arj, "small.txt", 4));
  test::WriteFile(work / "v4.arj", arj);
  fs::create_directories(work / "arj_out");
  fs::create_directories(work / "zip_out");
  ExpectBoxes(work / "v4.arj", work / "arj_out", {{"small.txt", "Version error"}});
  EXPECT_FALSE(fs::exists(work / "arj_out" / "small.txt"));
  EXPECT_EQ(fs::file_size(work / "arj_out" / "big.bin"), 200001u);
  std::string zip = test::ReadFile(work / "made" / "a.zip");
  ASSERT_TRUE(test::ZipLocalHeaderAt(zip, "small.txt", 100000));
  test::WriteFile(work / "offset.zip", zip);
  ExpectBoxes(work / "offset.zip", work / "zip_out", {{"small.txt", "Bad offset to local header"}});
  EXPECT_EQ(fs::file_size(work / "zip_out" / "big.bin"), 200001u);
}

// The entries that a failure keeps the extraction from share one box that names them, after the
// failed entry's own: a cabinet stops at an entry whose output cannot be made (its folder's name
// is a file's). (Those entries were said nowhere.)
TEST_F(FailureBoxTest, TheEntriesAStoppedExtractionSkipsShareOneBox) {
  KAVELIN_REQUIRE_TOOL("gcab");
  const fs::path src = work / "src";
  test::WriteFile(src / "a.txt", "first\n");
  test::WriteFile(src / "sub" / "b.txt", "second\n");
  for (int i = 0; i < 12; ++i) test::WriteFile(src / ("c" + std::to_string(i + 10) + ".txt"), "more\n");
  std::vector<std::string> command = {"gcab", "-c", (work / "a.cab").string(), "a.txt", "sub/b.txt"};
  for (int i = 0; i < 12; ++i) command.push_back("c" + std::to_string(i + 10) + ".txt");
  const auto made = test::RunTool(command, src);
  ASSERT_EQ(made.exit_code, 0) << made.output;
  Make();
  List(work / "a.cab");
  const fs::path out = work / "out";
  test::WriteFile(out / "sub", "a file of the user's\n");
  messages.clear();
  prompts.modal_answers = {ExtractTo(out, TfrmExtract::AllFiles)};
  viewer->bextractClick();
  ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text.toStdString(),
            (out / "sub" / "b.txt").string() + "\nExtract failed\n\nOnEnd Event...\nInvalid file name");
  std::string skipped = "a.cab\nSkipped File: Invalid file name (sub/b.txt)";
  for (int i = 0; i < 10; ++i) skipped += "\n" + (out / ("c" + std::to_string(i + 10) + ".txt")).string();
  EXPECT_EQ(messages[1].text.toStdString(), skipped + "\n...");
  EXPECT_EQ(messages[1].icon, MessageIcon::Error);
  EXPECT_EQ(test::ReadFile(out / "a.txt"), "first\n");
  EXPECT_EQ(test::ReadFile(out / "sub"), "a file of the user's\n");
}

// A tar's hard links come out as files with their file's bytes. With that file deleted from the
// archive (tar --delete), each link names no earlier entry: its box says so, it leaves nothing,
// and the other entries come out.
TEST_F(FailureBoxTest, ATarsHardLinksAreFilesAndALinkToNothingIsSaidInItsBox) {
  KAVELIN_REQUIRE_TOOL("tar");
  const fs::path src = work / "src";
  fs::create_directories(src / "d");
  const std::string bytes = Noise(100000);
  test::WriteFile(src / "b.txt", bytes);
  fs::create_hard_link(src / "b.txt", src / "a.txt");
  fs::create_hard_link(src / "b.txt", src / "d" / "c.txt");
  test::WriteFile(src / "other.txt", "other\n");
  auto tool = [&](std::vector<std::string> args) {
    const auto ran = test::RunTool(args, work.path());
    ASSERT_EQ(ran.exit_code, 0) << ran.output;
  };
  // (GNU tar stores the first name it meets as the file, the others as links to it.)
  tool({"tar", "-C", src.string(), "-cf", "h.tar", "b.txt", "a.txt", "d", "other.txt"});
  fs::copy_file(work / "h.tar", work / "cut.tar");
  tool({"tar", "--delete", "-f", "cut.tar", "b.txt"});
  Make();
  fs::create_directories(work / "whole");
  ExpectBoxes(work / "h.tar", work / "whole", {});
  for (const char* name : {"a.txt", "b.txt", "d/c.txt"})
    EXPECT_TRUE(test::ReadFile(work / "whole" / name) == bytes) << name;
  fs::create_directories(work / "cut");
  ExpectBoxes(work / "cut.tar", work / "cut", {{"a.txt", "File not found (hard link to b.txt)"}, {"d/c.txt", "File not found (hard link to b.txt)"}});
  EXPECT_FALSE(fs::exists(work / "cut" / "a.txt"));
  EXPECT_FALSE(fs::exists(work / "cut" / "d" / "c.txt"));
  EXPECT_EQ(test::ReadFile(work / "cut" / "other.txt"), "other\n");
}

// A ZIP's names in Unicode Path fields (Python's zipfile writes '?' in the name fields) are listed
// and extracted as those fields give them. Of directory records that point at one local record
// (a zip bomb), each but the first is refused in its own box and writes nothing.
TEST_F(FailureBoxTest, UnicodePathNamesAreListedAndEntriesThatOverlapAreRefused) {
  KAVELIN_REQUIRE_TOOL("python3");
  KAVELIN_REQUIRE_TOOL("zip");
  const std::string script = R"(
import struct, sys, warnings, zipfile, zlib
warnings.simplefilter('ignore')
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for real, data in (('日本.txt', b'first\n'), ('中国.txt', b'second\n')):
        field = b'\x01' + struct.pack('<I', zlib.crc32(b'??.txt')) + real.encode()
        i = zipfile.ZipInfo('??.txt')
        i.extra = struct.pack('<HH', 0x7075, len(field)) + field
        z.writestr(i, data)
)";
  const auto made = test::RunTool({"python3", "-c", script, (work / "names.zip").string()});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  Make();
  List(work / "names.zip");
  EXPECT_EQ(Column(kColFilename), (std::vector<std::string>{"日本.txt", "中国.txt"}));
  fs::create_directories(work / "names");
  ExpectBoxes(work / "names.zip", work / "names", {});
  EXPECT_EQ(test::ReadFile(work / "names" / "日本.txt"), "first\n");
  EXPECT_EQ(test::ReadFile(work / "names" / "中国.txt"), "second\n");

  const auto bombs = test::RunTool(
      {"python3", (fs::path(KAVELIN_SOURCE_DIR_FOR_TESTS) / "tests/archive/extract/make_overlapping_zips.py").string(),
       (work / "bombs").string(), "3", "3"});
  ASSERT_EQ(bombs.exit_code, 0) << bombs.output;
  fs::create_directories(work / "bomb");
  ExpectBoxes(work / "bombs" / "shared.zip", work / "bomb",
              {{"copy01.bin", "Bad offset to local header (shares its local header with zeros.bin)"},
               {"copy02.bin", "Bad offset to local header (shares its local header with zeros.bin)"}});
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(work / "bomb")) written.push_back(e.path().filename().string());
  EXPECT_EQ(written, (std::vector<std::string>{"zeros.bin"}));
}

// A wrong password is said in the password box that asks again; the right one then opens the
// entry.
TEST_F(ArchiveViewerTest, APasswordAskedAgainSaysTheLastOneWasWrong) {
  KAVELIN_REQUIRE_TOOL("zip");
  fs::create_directories(work / "src");
  test::WriteFile(work / "src" / "secret.txt", "the secret\n");
  const auto made = test::RunTool({"zip", "-q", "-P", "right", (work / "locked.zip").string(), "secret.txt"}, work / "src");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  Make();
  List(work / "locked.zip");
  fs::create_directories(work / "out");
  prompts.modal_answers = {ExtractTo(work / "out", TfrmExtract::AllFiles)};
  prompts.input_answers = {QStringLiteral("wrong"), QStringLiteral("right")};
  viewer->bextractClick();
  ASSERT_TRUE(WaitFor([&] { return !viewer->Busy(); }));
  std::vector<std::string> asked;
  for (const auto& q : prompts.asked)
    if (q.kind == "password") asked.push_back(q.text.toStdString());
  EXPECT_EQ(asked, (std::vector<std::string>{"Enter password|", "Invalid password\nEnter password|"}));
  EXPECT_EQ(test::ReadFile(work / "out" / "secret.txt"), "the secret\n");
  EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages[0].text.toStdString());
}

}  // namespace
}  // namespace kavelin
