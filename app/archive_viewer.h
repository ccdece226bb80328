// The archive panel: every entry of the current archive as a row of the list, sorting by any
// column, and the extract command with the extract and overwrite dialogs.
//
// Listing and extracting run on a worker thread, one archive operation at a time: rows reach the
// list in batches by queued calls; the engine's questions (a missing volume, an existing file, a
// password) are asked on the GUI thread while the worker waits. Choosing another file cancels a
// listing (its rows are dropped) and the newest request is listed once the walk has returned;
// during an extraction the extract commands are disabled and an archive chosen meanwhile is
// listed afterwards. The GUI thread never waits for a worker that may wait for it: closing
// cancels the job, answers a pending question with Cancel, and then lets the job return.
#pragma once

#include <QObject>
#include <QPointer>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/archive_extractors.h"
#include "app/archive_model.h"
#include "app/qrn_qt_host.h"
#include "app/viewer.h"
#include "archive/engine/qrn_quarn.h"

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QTimer;
class QToolBar;
class QTreeView;

namespace kavelin {

class TfrmExtract;
class TfrmOverwrite;

class TArchiveViewer : public QObject, public ContentViewer {
  Q_OBJECT

 public:
  TArchiveViewer(ViewerHost& host, QWidget* parent, ExtractorFactory extractors = BuiltInExtractors());
  ~TArchiveViewer() override;

  ViewerSlot Slot() const override { return ViewerSlot::Archive; }
  QWidget* Panel() override { return PanelZip_; }
  QWidget* ToolBar() override;
  void View(const ImageRequest&) override { ShowArchive(); }

  // Lists the current file.
  void ShowArchive();
  // The extract command (button, pop-up menu, double-click).
  void bextractClick();
  void ListView1ColumnClick(int column);

  // What tests and the main window look at.
  QTreeView* ListView1() const { return ListView1_; }
  ArchiveListModel* Model() const { return model_; }
  QAction* ExtractButton() const { return bextract_; }
  QAction* ExtractMenuItem() const { return Extract2_; }
  QWidget* Panel3() const { return Panel3_; }
  QLabel* Panel3Label() const { return Panel3Label_; }
  QProgressBar* ProgressBar2() const { return ProgressBar2_; }
  TfrmExtract* ExtractDialog() const { return frmExtract_; }
  TfrmOverwrite* OverwriteDialog() const { return frmOverwrite_; }
  QtArchiveHost& Host() { return qt_host_; }
  archive::TQuarn& Quarn1() { return Quarn1_; }
  const std::string& ArchiveFile() const { return archive_file_; }
  archive::TArcType ArcType() const { return arc_type_; }
  std::optional<ExtractorSlot> LastExtractor() const { return LastExtractor_; }
  int ArchiveSortColumn() const { return ArchiveSortColumn_; }
  bool ArchiveSortAscending() const { return ArchiveSortAscending_; }
  // True while a listing or an extraction runs.
  bool Busy() const { return operation_ != Operation::None; }
  // The private folders that decoded archives went to (removed with the panel).
  const std::vector<std::string>& DecodeFolders() const { return decode_folders_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Operation { None, Listing, Extracting };
  struct Job;

  void StartListing(const std::string& path, bool append);
  void ListingFinished(int id);
  void CancelListing();
  void DecodeUueArchive(const std::string& encoded_name);
  // Runs the extractor of a slot on a worker: `setup` gives it its options there, `done` runs
  // on the GUI thread afterwards.
  void StartExtraction(ExtractorSlot slot, std::function<void(archive::TZipCommon&)> setup,
                       std::function<void()> done);
  void ExtractionFinished(int id);
  void RunPending();
  void UpdateCommands();
  PanelExtractor* Extractor(ExtractorSlot slot);
  void BindVolumePrompts(archive::TZipCommon& c);
  void BindExtractor(ExtractorSlot slot, PanelExtractor& extractor);
  int SelectedRows() const;
  void SetBusyCursor(bool on);

  ViewerHost& host_;
  QtArchiveHost qt_host_;
  ExtractorFactory factory_;
  std::array<std::unique_ptr<PanelExtractor>, kExtractorSlotCount> extractors_;
  std::array<bool, kExtractorSlotCount> made_{};

  QWidget* PanelZip_;
  QToolBar* tbzip_;
  QAction* bextract_;
  QTreeView* ListView1_;
  QMenu* popmenuZip_;
  QAction* Extract2_;
  QWidget* Panel3_;
  QLabel* Panel3Label_;
  QProgressBar* ProgressBar2_;
  QTimer* busy_timer_;
  ArchiveListModel* model_;
  TfrmExtract* frmExtract_;
  TfrmOverwrite* frmOverwrite_;

  // The catalogue; a worker uses it while a listing runs, the GUI thread only in between.
  archive::TQuarn Quarn1_;
  // A component for the type names of the list's cells (GUI thread).
  archive::TZipCommon names_;
  std::string archive_file_;  // the listed archive (Quarn1.ArchiveFile once the walk returned)
  archive::TArcType arc_type_ = archive::atNA;

  Operation operation_ = Operation::None;
  std::unique_ptr<Job> job_;
  int next_job_id_ = 0;
  std::optional<std::string> pending_;  // the newest archive asked for while a job ran
  std::function<void()> extraction_done_;
  std::atomic<bool> extraction_cancel_{false};
  // The first report since the last entry's end (written on the worker, read after its join): a
  // failure outside any entry, shown once the extraction has ended. Kept: it is about the archive
  // itself, and no entry's end takes it away.
  std::string extraction_error_;
  bool extraction_error_kept_ = false;
  // The first volume the user did not give, which the entry it cut names (worker, as above).
  std::string refused_volume_;
  // The entries a failure kept the extraction from (worker, as above): one box says them all,
  // however many they are, with the first one's reason.
  std::vector<std::string> skipped_;
  std::string skipped_reason_;
  // The output of the extraction's first entry, when it came out whole (worker, as above): what a
  // decode offered is the first encoded file, and more files may follow it.
  std::optional<std::string> first_written_;
  bool first_ended_ = false;
  // An entry's box has said that its output could not be written (worker, as above).
  bool write_failure_shown_ = false;
  // The entry the last password was asked for (worker).
  std::optional<std::string> password_asked_for_;

  std::optional<ExtractorSlot> LastExtractor_;
  int ArchiveSortColumn_ = 0;
  bool ArchiveSortAscending_ = false;
  std::vector<std::string> decode_folders_;
};

}  // namespace kavelin
