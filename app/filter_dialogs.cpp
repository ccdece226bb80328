/*
 * Edits a file of filters through a working copy held in the list view. FormShow loads the file
 * into rows; adding, deleting and moving change those rows alone, and Button1Click writes them all
 * back. Cancel therefore discards the edits simply by closing. The file keeps each filter as two
 * lines, mask first and description second, while the columns show the description first, so
 * loading and saving each swap the two. TfrmAddFilter puts its new row straight into the list view
 * of the TfrmFilter it was given.
 */
#include "app/filter_dialogs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/commonfunc.h"
#include "app/list_files.h"

namespace kavelin {

// ---- TfrmFilter ----

TfrmFilter::TfrmFilter(QString filter_path, QWidget* parent) : QDialog(parent), path_(std::move(filter_path)) {
  setObjectName(QStringLiteral("frmFilter"));
  setWindowTitle(QStringLiteral("Filter setting"));
  setModal(true);
  // The last argument allows several rows to be selected, which Delete then removes in one go.
  ListView1 = NewReportView(this, {QStringLiteral("Description"), QStringLiteral("Filter")}, true);
  // Grid lines under each row. Once its items are styled the sheet paints their selection too,
  // or a selected row shows neither highlight nor text.
  ListView1->setStyleSheet(QStringLiteral(
      "QTreeWidget::item { border-bottom: 1px solid palette(midlight); }"
      "QTreeWidget::item:selected { background: palette(highlight); color: palette(highlighted-text); }"));
  ListView1->header()->resizeSection(0, 110);
  ListView1->header()->setStretchLastSection(true);

  Button4 = new QPushButton(QStringLiteral("Add"), this);
  Button5 = new QPushButton(QStringLiteral("Delete"), this);
  Button6 = new QPushButton(QStringLiteral("Up"), this);
  Button7 = new QPushButton(QStringLiteral("Down"), this);
  Button1 = new QPushButton(QStringLiteral("&OK"), this);
  Button2 = new QPushButton(QStringLiteral("Cancel"), this);
  connect(Button4, &QPushButton::clicked, this, &TfrmFilter::Button4Click);
  connect(Button5, &QPushButton::clicked, this, &TfrmFilter::Button5Click);
  connect(Button6, &QPushButton::clicked, this, &TfrmFilter::Button6Click);
  connect(Button7, &QPushButton::clicked, this, &TfrmFilter::Button7Click);
  connect(Button1, &QPushButton::clicked, this, &TfrmFilter::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TfrmFilter::Button2Click);

  auto* side = new QVBoxLayout;
  for (QPushButton* button : {Button4, Button5, Button6, Button7}) side->addWidget(button);
  side->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addWidget(ListView1, 1);
  top->addLayout(side);
  auto* column = new QVBoxLayout(this);
  column->addLayout(top, 1);
  column->addLayout(DialogButtonRow(Button1, Button2));
  resize(600, 340);
}

// Each time the dialog is shown the rows are loaded again, so edits that were not saved with OK do
// not survive hiding and reopening it.
void TfrmFilter::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

void TfrmFilter::FormShow() {
  ListView1->clear();
  const QStringList lines = LoadLines(path_);
  // The swap from file order to column order: the lines "*.txt" and "Text" become a row with
  // "Text" in column 0 and "*.txt" in column 1. Button1Click must keep the opposite order.
  for (int i = 0; i < PairCount(lines); ++i) AddListRow(ListView1, {lines[2 * i + 1], lines[2 * i]});
  ListView1->header()->resizeSections(QHeaderView::ResizeToContents);
  // Fitting to the contents can leave the description column very narrow, so it gets at least 110
  // pixels: a fitted width of 80 becomes 110, and one of 200 stays.
  ListView1->header()->resizeSection(0, std::max(110, ListView1->header()->sectionSize(0)));
}

void TfrmFilter::Button4Click() {
  if (ShowAddDialog) ShowAddDialog();
}

void TfrmFilter::Button5Click() { DeleteSelectedRows(ListView1); }
void TfrmFilter::Button6Click() { MoveListRow(ListView1, 0); }
void TfrmFilter::Button7Click() { MoveListRow(ListView1, 1); }

// Builds the whole file in memory from the rows in their present order, so moving a row up or down
// changes its place in the file.
void TfrmFilter::Button1Click() {
  QStringList lines;
  for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = ListView1->topLevelItem(i);
    // A text with a line break would upset the two-line pairs. One row refused here ends the save
    // before anything is written, and the dialog stays open.
    if (!OneLine(this, QStringLiteral("A filter's description and mask"), {row->text(0), row->text(1)})) return;
    // Back to file order: the mask from column 1 first, then the description from column 0.
    lines << row->text(1) << row->text(0);
  }
  if (!SaveLines(this, path_, lines)) return;  // the dialog stays open with its rows
  accept();
}

void TfrmFilter::Button2Click() { reject(); }

// ---- TfrmAddFilter ----

TfrmAddFilter::TfrmAddFilter(TfrmFilter* filter, QWidget* parent) : QDialog(parent), filter_(filter) {
  setObjectName(QStringLiteral("frmAddFilter"));
  setWindowTitle(QStringLiteral("Add new filter"));
  setModal(true);
  Edit1 = new QLineEdit(this);
  Edit2 = new QLineEdit(this);
  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button2 = new QPushButton(QStringLiteral("Cancel"), this);
  connect(Button1, &QPushButton::clicked, this, &TfrmAddFilter::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TfrmAddFilter::Button2Click);
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("Description   "), this), 0, 0);
  grid->addWidget(Edit1, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Filter:   "), this), 1, 0);
  grid->addWidget(Edit2, 1, 1);
  grid->addLayout(DialogButtonRow(Button1, Button2), 2, 0, 1, 2);
  resize(360, 110);
}

void TfrmAddFilter::Button1Click() {
  // Checked here so that the user can correct the text while the fields are still open; the same
  // check runs again over all rows on OK.
  if (!OneLine(this, QStringLiteral("The description and the filter"), {Edit1->text(), Edit2->text()})) return;
  // The row goes into the list view, not the file, so it is lost if the filter dialog is then
  // cancelled. filter_ is used without a null check and must outlive this dialog. Empty fields are
  // not turned away by this method itself.
  AddListRow(filter_->ListView1, {Edit1->text(), Edit2->text()});
  accept();
}

void TfrmAddFilter::Button2Click() { reject(); }

}  // namespace kavelin
