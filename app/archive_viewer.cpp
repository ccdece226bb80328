#include "app/archive_viewer.h"

#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "app/prompts.h"
#include "app/zipextract.h"
#include "app/zipoverwrite.h"
#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_shell.h"
#include "platform/qt/message_box.h"
#include "platform/qt/sort_header.h"

namespace kavelin {

using namespace archive;

namespace {

// Rows travel to the list in batches: at most this many, or what a tenth of a second gathered.
constexpr std::size_t kBatchRows = 4096;
constexpr auto kBatchTime = std::chrono::milliseconds(100);
// A listing still running after this long shows the busy cursor.
constexpr int kBusyCursorMs = 500;

const char kCabWarning[] =
    "If extracting more than a single file... because of CABs continuous "
    "compressed stream method, it is much faster to decompress all "
    "files from the archive and then delete from disk those you "
    "do not wish to keep.  For more info on CAB files, see the "
    "documentation on TUnCAB.\n"
    "Cancel operation?";

QString FromEngine(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string ToEngine(const QString& text) { return text.toUtf8().toStdString(); }

// The extension of an entry name with its dot, from the name part alone.
std::string EntryExtension(const std::string& name) {
  const std::string_view base = EntryFileName(name);
  const std::size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(base.substr(dot));
}

// A failure to write an entry's output (the target folder or its disk), as opposed to one of
// the archive.
bool IsWriteFailure(int id) { return id == msg::DiskFull || id == msg::ErrorWritingToFile; }

}  // namespace

struct TArchiveViewer::Job {
  int id = 0;
  Operation kind = Operation::None;
  std::string path;
  std::string first_name;  // the first entry reported (the worker writes it; read after the join)
  std::atomic<bool> cancelled{false};
  std::thread thread;
};

TArchiveViewer::TArchiveViewer(ViewerHost& host, QWidget* parent, ExtractorFactory extractors)
    : host_(host), qt_host_(host.MainWindow()), factory_(std::move(extractors)), Quarn1_(&qt_host_), names_(&qt_host_) {
  PanelZip_ = new QWidget(parent);
  PanelZip_->setObjectName(QStringLiteral("PanelZip"));
  PanelZip_->installEventFilter(this);
  // The list's columns are sized for the desktop's own font, not the content pane's fixed one.
  PanelZip_->setFont(QApplication::font());
  auto* layout = new QVBoxLayout(PanelZip_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  tbzip_ = new QToolBar(PanelZip_);
  tbzip_->setObjectName(QStringLiteral("tbzip"));
  tbzip_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  tbzip_->setFixedHeight(30);
  bextract_ = tbzip_->addAction(QIcon::fromTheme(QStringLiteral("archive-extract"),
                                                 PanelZip_->style()->standardIcon(QStyle::SP_DialogSaveButton)),
                                QStringLiteral("Extract..."));
  bextract_->setObjectName(QStringLiteral("bextract"));
  bextract_->setToolTip(QStringLiteral("Extract..."));
  connect(bextract_, &QAction::triggered, this, &TArchiveViewer::bextractClick);
  layout->addWidget(tbzip_);

  model_ = new ArchiveListModel([this](const std::string& name) { return FromEngine(names_._GetFileType(name)); }, this);
  ListView1_ = new QTreeView(PanelZip_);
  ListView1_->setObjectName(QStringLiteral("ListView1"));
  ListView1_->setModel(model_);
  ListView1_->setRootIsDecorated(false);
  ListView1_->setItemsExpandable(false);
  ListView1_->setUniformRowHeights(true);
  ListView1_->setAllColumnsShowFocus(true);
  ListView1_->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1_->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1_->setSortingEnabled(false);
  ListView1_->setTextElideMode(Qt::ElideRight);
  ListView1_->setHeader(new SortArrowHeader(ListView1_));
  QHeaderView* header = ListView1_->header();
  header->setStretchLastSection(false);
  header->setSectionsClickable(true);
  header->setSectionsMovable(false);
  for (int c = 0; c < kArchiveColumnCount; ++c) header->resizeSection(c, kArchiveColumns[c].width);
  connect(header, &QHeaderView::sectionClicked, this, &TArchiveViewer::ListView1ColumnClick);
  // Rows that come after a sort (another archive, a decoded one below the first) are in archive
  // order: the indicator goes, so that it never shows an order the rows are not in.
  const auto unsorted = [header] { header->setSortIndicatorShown(false); };
  connect(model_, &QAbstractItemModel::rowsInserted, header, unsorted);
  connect(model_, &QAbstractItemModel::modelReset, header, unsorted);
  // The selection stays visible when the list does not have the focus.
  QPalette palette = ListView1_->palette();
  palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   palette.color(QPalette::Active, QPalette::HighlightedText));
  ListView1_->setPalette(palette);
  connect(ListView1_, &QTreeView::doubleClicked, this, [this] { bextractClick(); });

  popmenuZip_ = new QMenu(ListView1_);
  popmenuZip_->setObjectName(QStringLiteral("popmenuZip"));
  Extract2_ = popmenuZip_->addAction(QStringLiteral("Extract..."));
  Extract2_->setObjectName(QStringLiteral("Extract2"));
  connect(Extract2_, &QAction::triggered, this, &TArchiveViewer::bextractClick);
  ListView1_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ListView1_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { popmenuZip_->popup(ListView1_->viewport()->mapToGlobal(at)); });
  layout->addWidget(ListView1_, 1);

  Panel3_ = new QWidget(PanelZip_);
  Panel3_->setObjectName(QStringLiteral("Panel3"));
  auto* strip = new QHBoxLayout(Panel3_);
  strip->setContentsMargins(4, 2, 4, 2);
  Panel3Label_ = new QLabel(QStringLiteral("Extracting..."), Panel3_);
  Panel3Label_->setObjectName(QStringLiteral("Panel3Label"));
  Panel3Label_->setMinimumWidth(120);
  ProgressBar2_ = new QProgressBar(Panel3_);
  ProgressBar2_->setObjectName(QStringLiteral("ProgressBar2"));
  ProgressBar2_->setRange(0, 100);
  ProgressBar2_->setTextVisible(false);
  strip->addWidget(Panel3Label_, 1);
  strip->addWidget(ProgressBar2_, 1);
  layout->addWidget(Panel3_);
  Panel3_->hide();

  busy_timer_ = new QTimer(this);
  busy_timer_->setSingleShot(true);
  connect(busy_timer_, &QTimer::timeout, this, [this] {
    if (operation_ == Operation::Listing) SetBusyCursor(true);
  });

  // Made once with the main window; they keep their folder and options between extractions.
  frmExtract_ = new TfrmExtract([this] { return SelectedRows(); }, host.MainWindow());
  frmOverwrite_ = new TfrmOverwrite(host.MainWindow());

  Quarn1_.FileSpec = {"*.*"};
  Quarn1_.RecurseDirs = true;
  Quarn1_.SeedHeaderKeys.SetDefaultKeys();
  BindVolumePrompts(Quarn1_);
  UpdateCommands();
}

TArchiveViewer::~TArchiveViewer() {
  if (job_) {
    job_->cancelled = true;
    Quarn1_.RequestCancel();
    extraction_cancel_ = true;
    qt_host_.CancelQuestions();
    if (job_->thread.joinable()) job_->thread.join();
  }
  qt_host_.SetWorkerHook({});
  std::error_code ignored;
  for (const std::string& folder : decode_folders_) std::filesystem::remove_all(folder, ignored);
}

QWidget* TArchiveViewer::ToolBar() { return tbzip_; }

int TArchiveViewer::SelectedRows() const {
  return ListView1_->selectionModel() ? static_cast<int>(ListView1_->selectionModel()->selectedRows().size()) : 0;
}

void TArchiveViewer::SetBusyCursor(bool on) {
  if (on) {
    ListView1_->viewport()->setCursor(Qt::BusyCursor);
  } else {
    ListView1_->viewport()->unsetCursor();
  }
}

void TArchiveViewer::UpdateCommands() {
  const bool idle = operation_ == Operation::None;
  bextract_->setEnabled(idle);
  Extract2_->setEnabled(idle);
}

bool TArchiveViewer::eventFilter(QObject* watched, QEvent* event) {
  // Another panel came to the front (another file was chosen): a listing stops.
  if (watched == PanelZip_ && event->type() == QEvent::Hide && !event->spontaneous() &&
      operation_ == Operation::Listing) {
    CancelListing();
  }
  return QObject::eventFilter(watched, event);
}

void TArchiveViewer::ShowArchive() {
  host_.BringToFront(PanelZip_);
  const QString path = host_.CurrentPath();
  if (operation_ == Operation::Extracting) {
    pending_ = ToEngine(path);  // listed once the extraction is over
  } else if (operation_ == Operation::Listing) {
    CancelListing();
    model_->Clear();
    pending_ = ToEngine(path);
  } else {
    pending_ = ToEngine(path);
    RunPending();
  }
  host_.ShowFileStatus(path);
}

void TArchiveViewer::RunPending() {
  if (operation_ != Operation::None || !pending_) return;
  const std::string path = *pending_;
  pending_.reset();
  if (!QFileInfo(FromEngine(path)).isFile()) {
    // A file that is gone leaves nothing to extract from.
    model_->Clear();
    archive_file_.clear();
    arc_type_ = atNA;
    UpdateCommands();
    return;
  }
  StartListing(path, false);
}

void TArchiveViewer::StartListing(const std::string& path, bool append) {
  auto job = std::make_unique<Job>();
  job->id = ++next_job_id_;
  job->kind = Operation::Listing;
  job->path = path;
  operation_ = Operation::Listing;
  if (!append) {
    model_->Clear();
    archive_file_.clear();
    arc_type_ = atNA;
  }
  UpdateCommands();
  busy_timer_->start(kBusyCursorMs);
  Job* j = job.get();
  job_ = std::move(job);
  j->thread = std::thread([this, j] {
    std::vector<ArchiveRow> batch;
    batch.reserve(kBatchRows);
    auto last = std::chrono::steady_clock::now();
    auto flush = [&] {
      if (batch.empty()) return;
      qt_host_.Post([this, id = j->id, rows = std::move(batch)]() mutable {
        if (job_ && job_->id == id && !job_->cancelled) model_->Append(std::move(rows));
      });
      batch.clear();
      batch.reserve(kBatchRows);
      last = std::chrono::steady_clock::now();
    };
    TQuarn& q = Quarn1_;
    q.OnRead = [&, first = true](TRegisterQuarn&, std::uint32_t, std::uint32_t) mutable {
      if (first) j->first_name = q.FileName;
      first = false;
      ArchiveRow row;
      row.name = q.FileName;
      row.packed = q.PackedSize;
      row.unpacked = q.UnpackedSize;
      row.ratio = q.Ratio;
      row.date = q.FileDateTime;
      row.attr = q.ExternalAttr;
      row.attr_text = q.AttrText();
      row.crc = q.FileCRC;
      row.offset = q.EntryOffset;
      row.encrypted = q.Encrypted;
      row.comment = q.FileComment.substr(0, std::strlen(q.FileComment.c_str()));
      row.method = q.CompressMethodStr;
      batch.push_back(std::move(row));
      // The clock is looked at every 256 rows.
      if (batch.size() >= kBatchRows ||
          (batch.size() % 256 == 0 && std::chrono::steady_clock::now() - last >= kBatchTime)) {
        flush();
      }
    };
    q.SetArchiveFile(j->path);
    if (!j->cancelled) q.Activate();
    flush();
    q.OnRead = nullptr;
    qt_host_.Post([this, id = j->id] { ListingFinished(id); });
  });
}

void TArchiveViewer::CancelListing() {
  if (!job_ || job_->kind != Operation::Listing) return;
  job_->cancelled = true;
  Quarn1_.RequestCancel();
  qt_host_.CancelQuestions();
}

void TArchiveViewer::ListingFinished(int id) {
  if (!job_ || job_->id != id) return;
  job_->thread.join();
  const bool cancelled = job_->cancelled;
  const std::string first_name = job_->first_name;
  job_.reset();
  operation_ = Operation::None;
  busy_timer_->stop();
  SetBusyCursor(false);
  qt_host_.Resume();
  if (cancelled) {
    archive_file_.clear();
    arc_type_ = atNA;
  } else {
    archive_file_ = Quarn1_.GetArchiveFile();
    arc_type_ = Quarn1_.ArcType();
  }
  UpdateCommands();
  if (!cancelled && !pending_) {
    ListView1_->setFocus();
    // The offer names the first encoded file of the listing.
    if (arc_type_ == atUUE) DecodeUueArchive(first_name);
  }
  RunPending();
}

PanelExtractor* TArchiveViewer::Extractor(ExtractorSlot slot) {
  const auto n = static_cast<std::size_t>(slot);
  if (!made_[n]) {
    made_[n] = true;
    if (factory_) extractors_[n] = factory_(slot, &qt_host_);
    if (extractors_[n]) BindExtractor(slot, *extractors_[n]);
  }
  return extractors_[n].get();
}

// The listing and every extraction ask alike for the next volume of a set and for the disks of a
// spanned ZIP set.
void TArchiveViewer::BindVolumePrompts(TZipCommon& c) {
  // An existing volume opens without a question; only a missing one is asked for.
  c.OnNextVolume = [this](TRegisterQuarn&, std::string& VolumeName, std::int32_t, bool FExists, bool& Cancel) {
    Cancel = false;
    if (FExists) return;
    const QString expected = FromEngine(VolumeName);
    const QString picked = qt_host_.Ask<QString>([this, expected] {
      return CurrentPrompts().OpenFile(host_.MainWindow(), FromEngine(std::string(LoadStr(msg::NextVolumeInSet))),
                                       expected);
    }, QString());
    if (picked.isEmpty()) {
      Cancel = true;
    } else {
      VolumeName = ToEngine(picked);
    }
  };
  // A ZIP set spanned over removable disks asks for its disks (the engine calls these only for a
  // disk whose label says "PKBACK#"). Retry means the disk is in the drive.
  auto ask_disk = [this](const std::string& text) {
    return qt_host_.Ask<bool>([this, text] {
      return CurrentPrompts().Retry(host_.MainWindow(), QCoreApplication::applicationName(), FromEngine(text));
    }, false);
  };
  c.OnGetZipFirstDisk = [ask_disk](TRegisterQuarn&, bool& Cancel) {
    Cancel = !ask_disk(std::string(LoadStr(msg::InsertFirstDisk)));
  };
  c.OnGetZipLastDisk = [ask_disk](TRegisterQuarn&, bool& Cancel) {
    Cancel = !ask_disk(std::string(LoadStr(msg::InsertLastDisk)));
  };
  c.OnGetZipNextDisk = [ask_disk](TRegisterQuarn&, const std::string& Disk, bool& Cancel) {
    Cancel = !ask_disk(std::string(LoadStr(msg::NextVolumeInSet)) + ": " + Disk);
  };
}

void TArchiveViewer::BindExtractor(ExtractorSlot slot, PanelExtractor& extractor) {
  TZipCommon& c = extractor.Component();
  c.SetHost(&qt_host_);
  BindVolumePrompts(c);
  // A volume refused is what the extraction ends with, unless an entry that it cut ends after it
  // and says so in its own box.
  c.OnNextVolume = [this, ask = c.OnNextVolume](TRegisterQuarn& Sender, std::string& VolumeName, std::int32_t Id,
                                                bool FExists, bool& Cancel) {
    ask(Sender, VolumeName, Id, FExists, Cancel);
    if (!Cancel) return;
    if (refused_volume_.empty()) refused_volume_ = VolumeName;
    if (!extraction_error_kept_) extraction_error_ = std::string(LoadStr(msg::NextVolumeInSet)) + ": " + VolumeName;
  };
  auto last_percent = std::make_shared<int>(-1);
  c.OnProgress = [this, last_percent](TRegisterQuarn&, std::uint8_t, std::uint8_t ByArchive) {
    if (*last_percent == ByArchive) return;
    *last_percent = ByArchive;
    qt_host_.Post([this, value = int(ByArchive)] {
      ProgressBar2_->setValue(value);
      ProgressBar2_->repaint();
    });
  };
  c.OnBegin = [this, last_percent](TRegisterQuarn&, const std::string& FileName, std::int32_t, bool&) {
    *last_percent = -1;
    qt_host_.Post([this, name = FileName] {
      const QFontMetrics metrics(Panel3Label_->font());
      const int width = std::max(Panel3Label_->width() - metrics.horizontalAdvance(QStringLiteral("Extracting: ")), 40);
      const std::string shown =
          ShortName([&](const std::string& s) { return metrics.horizontalAdvance(FromEngine(s)); }, width, name);
      Panel3Label_->setText(QStringLiteral("Extracting: ") + FromEngine(shown));
      Panel3Label_->repaint();
    });
  };
  // A report that no entry's end follows (a damaged archive, a broken set) is kept for the end, and
  // so is one about the archive itself, whatever entries end after it (the walk before them met a
  // damaged header). A full disk, or a write that failed, is reported against the archive too (a
  // cabinet's library names the cabinet), but it is the entry's own failure, which its box says;
  // the cabinet raises the library's error once more after its later files came out, which is
  // said already when an entry's box said its failed write.
  c.OnError = [this, &c](TRegisterQuarn&, const std::string& FileName, const std::string& ExtendedMsg,
                         const std::string&, int ECode) {
    if (ECode == 0 || ECode == msg::UserCanceled) return;
    if (write_failure_shown_ && IsWriteFailure(ECode)) return;
    const bool about_archive = FileName == c.GetArchiveFile() && !IsWriteFailure(ECode);
    if (!extraction_error_.empty() && (extraction_error_kept_ || !about_archive)) return;
    extraction_error_ = std::string(LoadStr(ECode));
    if (!ExtendedMsg.empty()) extraction_error_ += " (" + ExtendedMsg + ")";
    extraction_error_kept_ = about_archive;
  };
  // A ZIP without its directory is read from its local headers; whether they are all of it
  // cannot be known, which is said once the extraction ends (whatever its entries give). A split
  // set whose last volume was refused says which volume that was.
  c.OnCorruptZipHeader = [this](TRegisterQuarn&, THeaderTypeState, bool& Cancel) {
    Cancel = false;
    if (extraction_error_kept_) return;
    if (extraction_error_.empty()) extraction_error_ = std::string(LoadStr(msg::HeaderNotFound));
    extraction_error_kept_ = true;
  };
  c.OnEnd = [this, &extractor](TRegisterQuarn&, const std::string& FileName, bool CRC_PASS) {
    if (!extraction_error_kept_) extraction_error_.clear();
    if (!first_ended_ && CRC_PASS) first_written_ = FileName;
    first_ended_ = true;
    if (CRC_PASS) return;
    if (IsWriteFailure(extractor.FailureId())) write_failure_shown_ = true;
    if (extractor.FailureId() == msg::SkippedFile) {
      if (skipped_.empty()) skipped_reason_ = extractor.FailureReason(refused_volume_);
      skipped_.push_back(FileName);
      return;
    }
    // The box ends with the entry's reason, as `qrn extract` gives it.
    const std::string reason = extractor.FailureReason(refused_volume_);
    qt_host_.Ask<bool>([this, FileName, reason] {
      ShowMessage(host_.MainWindow(), FromEngine(FileName) + QStringLiteral("\nExtract failed\n\nOnEnd Event...") +
                                          (reason.empty() ? QString() : QStringLiteral("\n") + FromEngine(reason)));
      return true;
    }, false);
  };
  PanelExtractor* ex = &extractor;
  extractor.SetOnFileExists([this, ex](TRegisterQuarn&, const std::string& FileName, std::string&,
                                       TOverwriteMode& OverwriteMode) {
    struct Answer {
      int result = QDialog::Rejected;
      bool dont_ask = false;
    };
    const Answer answer = qt_host_.Ask<Answer>([this, FileName]() -> Answer {
      frmOverwrite_->Label1()->setText(FromEngine(FileName));
      const int result = CurrentPrompts().Modal(*frmOverwrite_);
      return Answer{result, frmOverwrite_->CheckBox1()->isChecked()};
    }, Answer{});
    if (answer.result == TfrmOverwrite::Yes) {
      OverwriteMode = omOverwrite;
    } else if (answer.result == TfrmOverwrite::No) {
      OverwriteMode = omSkip;
    } else {
      ex->Component().SetCancel(true);
    }
    ex->Component().ConfirmOverwrites = !answer.dont_ask;
  });
  if (AsksPasswords(slot)) {
    c.OnGetPassword = [this](TRegisterQuarn&, const std::string& FileName, std::string& Password, TSeedKeyRecord&,
                             TSeedKeyRecord&, bool& TryAgain) {
      // Asked again for the same entry: the password typed last did not open it.
      QString prompt = QStringLiteral("Enter password");
      if (password_asked_for_ && *password_asked_for_ == FileName)
        prompt = FromEngine(std::string(LoadStr(msg::InvalidPassword))) + QStringLiteral("\n") + prompt;
      password_asked_for_ = FileName;
      const auto entry = qt_host_.Ask<std::optional<QString>>([this, prompt, initial = FromEngine(Password)] {
        return CurrentPrompts().Input(host_.MainWindow(), QStringLiteral("Encrypted file..."), prompt, initial, true);
      }, std::nullopt);
      if (entry) {
        Password = ToEngine(*entry);
      } else {
        TryAgain = false;
      }
    };
  }
}

void TArchiveViewer::StartExtraction(ExtractorSlot slot, std::function<void(TZipCommon&)> setup,
                                     std::function<void()> done) {
  PanelExtractor* ex = Extractor(slot);
  auto job = std::make_unique<Job>();
  job->id = ++next_job_id_;
  job->kind = Operation::Extracting;
  operation_ = Operation::Extracting;
  extraction_done_ = std::move(done);
  extraction_cancel_ = false;
  extraction_error_.clear();
  extraction_error_kept_ = false;
  refused_volume_.clear();
  skipped_.clear();
  skipped_reason_.clear();
  first_written_.reset();
  first_ended_ = false;
  write_failure_shown_ = false;
  password_asked_for_.reset();
  UpdateCommands();
  // The engine pumps between chunks; on the worker that is where a close's cancel reaches it.
  qt_host_.SetWorkerHook([this, ex] {
    if (extraction_cancel_ && !ex->Component().GetCancel()) ex->Component().SetCancel(true);
  });
  Job* j = job.get();
  job_ = std::move(job);
  j->thread = std::thread([this, j, ex, setup = std::move(setup)] {
    // Setting the archive detects its kind: that reads the file, so it happens here too.
    setup(ex->Component());
    ex->Extract();
    qt_host_.Post([this, id = j->id] { ExtractionFinished(id); });
  });
}

void TArchiveViewer::ExtractionFinished(int id) {
  if (!job_ || job_->id != id) return;
  job_->thread.join();
  job_.reset();
  operation_ = Operation::None;
  qt_host_.SetWorkerHook({});
  qt_host_.Resume();
  auto done = std::move(extraction_done_);
  extraction_done_ = nullptr;
  UpdateCommands();
  if (done) done();
  if (!skipped_.empty()) {
    // The first names, then an ellipsis: the box stays on the screen however many there are.
    constexpr std::size_t kNamesShown = 10;
    QString text = QFileInfo(FromEngine(archive_file_)).fileName() + QStringLiteral("\n") + FromEngine(skipped_reason_);
    for (std::size_t i = 0; i < skipped_.size() && i < kNamesShown; ++i) text += QStringLiteral("\n") + FromEngine(skipped_[i]);
    if (skipped_.size() > kNamesShown) text += QStringLiteral("\n...");
    ShowMessage(host_.MainWindow(), text, {}, MessageIcon::Error);
    skipped_.clear();
  }
  if (!extraction_error_.empty()) {
    const QString archive = QFileInfo(FromEngine(archive_file_)).fileName();
    ShowMessage(host_.MainWindow(), archive + QStringLiteral("\n") + FromEngine(extraction_error_), {},
                MessageIcon::Error);
    extraction_error_.clear();
  }
  RunPending();
}

void TArchiveViewer::ListView1ColumnClick(int column) {
  if (column == ArchiveSortColumn_) {
    ArchiveSortAscending_ = !ArchiveSortAscending_;
  } else {
    ArchiveSortColumn_ = column;
    ArchiveSortAscending_ = true;
  }
  ListView1_->header()->setSortIndicatorShown(true);
  ListView1_->header()->setSortIndicator(column, ArchiveSortAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
  model_->Sort(ArchiveSortColumn_, ArchiveSortAscending_);
  if (ListView1_->currentIndex().isValid()) ListView1_->scrollTo(ListView1_->currentIndex());
}

void TArchiveViewer::bextractClick() {
  if (archive_file_.empty() || operation_ != Operation::None) return;
  const QString archive = FromEngine(archive_file_);
  if (!LastExtractor_) frmExtract_->DirectoryListBox1()->SetDirectory(QFileInfo(archive).absolutePath());
  frmExtract_->SetRadioGroup1Index(SelectedRows() > 0 ? TfrmExtract::SelectedFiles : TfrmExtract::AllFiles);
  if (CurrentPrompts().Modal(*frmExtract_) != QDialog::Accepted) return;
  const bool selected_only = frmExtract_->RadioGroup1Index() == TfrmExtract::SelectedFiles;
  if (selected_only && SelectedRows() == 0) return;
  const std::optional<ExtractorSlot> slot = ExtractorFor(arc_type_);
  if (!slot) {
    ShowMessage(host_.MainWindow(), QStringLiteral("Extract not supported for this filetype"));
    return;
  }
  LastExtractor_ = slot;
  const QString target = frmExtract_->Edit1()->text();

  Panel3_->show();
  Panel3Label_->setText(QStringLiteral("Extracting..."));
  ProgressBar2_->setValue(0);
  QWidget* window = host_.MainWindow();
  if (window) window->setCursor(Qt::WaitCursor);
  auto finish = [this, window, target] {
    Panel3_->hide();
    if (window) window->unsetCursor();
    host_.SelectFolder(target);
  };

  std::vector<std::string> spec;
  if (selected_only) {
    if (arc_type_ == atCab &&
        CurrentPrompts().Confirm(host_.MainWindow(), QStringLiteral("Warning"), QString::fromLatin1(kCabWarning), true)) {
      finish();
      return;
    }
    for (const QModelIndex& index : ListView1_->selectionModel()->selectedRows()) {
      spec.push_back(model_->Row(index.row()).name);  // its Folder and Filename cells joined
    }
  } else {
    spec = Quarn1_.FileSpec;
  }
  PanelExtractor* ex = Extractor(*slot);
  if (!ex) {
    ShowMessage(host_.MainWindow(), QStringLiteral("Extraction is not available yet"));
    finish();
    return;
  }
  auto setup = [archive = archive_file_, folder = ToEngine(target), spec, slot = *slot,
                stored = frmExtract_->RestoreOriginalFolders(),
                date = static_cast<TDateAttribute>(frmExtract_->DateAttributeIndex()),
                confirm = frmExtract_->ConfirmOverwrites(), comments = Quarn1_.ZipCmntBufSize()](TZipCommon& c) {
    c.SetArchiveFile(archive);
    c.SetExtractDir(folder);
    c.UseStoredDirs = stored;
    c.DateAttribute = date;
    c.ConfirmOverwrites = confirm;
    if (!confirm) c.OverwriteMode = omOverwrite;
    if (slot == ExtractorSlot::UnZip1) c.SetZipCmntBufSize(comments);
    c.SetFileSpec(spec);
  };
  StartExtraction(*slot, setup, finish);
}

void TArchiveViewer::DecodeUueArchive(const std::string& encoded_name) {
  if (encoded_name.empty() || TZipCommon::IsArchiveExt(EntryExtension(encoded_name)) < 0) return;
  if (!CurrentPrompts().Confirm(host_.MainWindow(), QStringLiteral("Confirm"),
                                QStringLiteral("Decode archive to a temp folder and open it?"))) {
    return;
  }
  PanelExtractor* ex = Extractor(ExtractorSlot::UUDecode1);
  if (!ex) {
    ShowMessage(host_.MainWindow(), QStringLiteral("Extraction is not available yet"));
    return;
  }
  // A private folder of our own (mode 0700) that no other user can put a file into.
  std::string folder = (std::filesystem::temp_directory_path() / "kavelin-decode-XXXXXX").string();
  if (!::mkdtemp(folder.data())) {
    ShowMessage(host_.MainWindow(), QStringLiteral("Cannot create a temporary folder: %1")
                                        .arg(QString::fromLocal8Bit(std::strerror(errno))),
                {}, MessageIcon::Error);
    return;
  }
  decode_folders_.push_back(folder);
  Panel3_->show();
  SetBusyCursor(true);
  auto setup = [archive = archive_file_, folder](TZipCommon& c) {
    // Its other options stay as the last extract command left them.
    c.SetArchiveFile(archive);
    c.SetExtractDir(folder);
  };
  StartExtraction(ExtractorSlot::UUDecode1, setup, [this] {
    Panel3_->hide();
    SetBusyCursor(false);
    // The file the offer named is the first one decoded; the files after it are left in the
    // folder. One that did not come out whole has said so in its box and is not listed.
    const std::string decoded = first_written_.value_or(std::string());
    // The decoded archive's rows follow the encoded file's; extracting then works on it.
    if (!decoded.empty() && QFileInfo(FromEngine(decoded)).isFile() && !pending_) StartListing(decoded, true);
    host_.ShowFileStatus(host_.CurrentPath());
  });
}

}  // namespace kavelin
