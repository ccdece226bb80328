/*
 * Builds two modal settings dialogs and the indexed radio group that one of them uses, and moves
 * their values between widgets and one section of an ini file. Constructors only create, arrange
 * and connect widgets; the show event calls FormShow, which loads the stored values before the
 * base class handles the event. OK collects the widgets' values into an IniFile and closes the
 * dialog only after SaveSettings succeeds, while Cancel writes nothing. Both dialogs work on the
 * same section under different keys, so each leaves the other's settings alone.
 */
#include "app/settings_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "app/commonfunc.h"
#include "app/list_files.h"
#include "platform/ini_file.h"
#include "platform/qt/input_box.h"
#include "platform/qt/message_box.h"

namespace kavelin {

namespace {

// Keys in this section are spelled out separately in each dialog's FormShow and OK handler; a key
// renamed in one must be renamed in the other, or the saved value is no longer read back.
constexpr char kSection[] = "IniParas";
constexpr int kMinInterval = 1;
constexpr int kMaxInterval = 20;
constexpr int kDefaultInterval = 4;

const QString kSavedText = QStringLiteral("Setting is saved! All settings will validate in next running.");

}  // namespace

// For example, 0 gives 1, 7 stays 7 and 45 gives 20.
int SlideShowSeconds(int stored) { return std::clamp(stored, kMinInterval, kMaxInterval); }

// The arguments come in the filter file's order, mask first, but the text puts the description
// first: "*.txt" and "Text" give "Text(*.txt)".
QString FilterItemText(const QString& mask, const QString& description) {
  return description + '(' + mask + ')';
}

// ---- RadioGroup ----

RadioGroup::RadioGroup(const QString& title, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(title, parent), buttons_(new QButtonGroup(this)) {
  auto* grid = new QGridLayout(this);
  // Rounded up so that a last, partly filled column still fits: 5 items in 2 columns give (5 + 2 -
  // 1) / 2 = 3 rows.
  const int rows = (static_cast<int>(items.size()) + columns - 1) / columns;
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);
    // The button's id is its item index, which ItemIndex, SetItemIndex and Click all rely on.
    buttons_->addButton(button, i);
    // Fills column by column: with 4 items in 2 columns there are 2 rows, so item 1 lands in row
    // 1, column 0 and item 2 in row 0, column 1.
    grid->addWidget(button, i % rows, i / rows);
  }
  // idClicked comes from a click, by the user or through Click, but not from setChecked, so
  // SetItemIndex changes the choice without emitting Clicked.
  connect(buttons_, &QButtonGroup::idClicked, this, [this](int) { emit Clicked(); });
}

// Gives -1 when no button is checked, the same value SetItemIndex takes to clear the choice.
int RadioGroup::ItemIndex() const { return buttons_->checkedId(); }

int RadioGroup::Count() const { return static_cast<int>(buttons_->buttons().size()); }

void RadioGroup::SetItemIndex(int index) {
  if (index < 0) {
    // An exclusive group keeps one button checked; none checked needs the rule lifted a moment.
    buttons_->setExclusive(false);
    for (QAbstractButton* button : buttons_->buttons()) button->setChecked(false);
    buttons_->setExclusive(true);
    return;
  }
  // Needs at least one item, as there must be a button to check. In a group of 4, index 9 becomes
  // min(9, 3) = 3.
  buttons_->button(std::min(index, Count() - 1))->setChecked(true);
}

void RadioGroup::Click(int index) {
  // An index without a button is ignored here, where SetItemIndex would take the last item.
  if (QAbstractButton* button = buttons_->button(index)) button->click();
}

// ---- TForm3 ----

TForm3::TForm3(QString config_path, QString filter_path, QWidget* parent)
    : QDialog(parent), config_path_(std::move(config_path)), filter_path_(std::move(filter_path)) {
  setObjectName(QStringLiteral("Form3"));
  setWindowTitle(QStringLiteral("General settings"));
  setModal(true);

  RadioGroup1 = new RadioGroup(QString(), {QStringLiteral("Use followed settings"), QStringLiteral("Use last running settings")},
                               2, this);
  connect(RadioGroup1, &RadioGroup::Clicked, this, &TForm3::RadioGroup1Click);

  auto* panel = new QFrame(this);
  panel->setFrameShape(QFrame::StyledPanel);
  auto* grid = new QGridLayout(panel);
  auto* path_label = new QLabel(QStringLiteral("Default path:"), panel);
  Edit1 = new QLineEdit(panel);
  Button1 = new QPushButton(QStringLiteral("..."), panel);
  Button1->setFixedWidth(32);
  connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
  auto* filter_label = new QLabel(QStringLiteral("Default filter:"), panel);
  filter = new QComboBox(panel);
  filter->setEditable(false);
  ShowGrid = new QCheckBox(QStringLiteral("Show Grid in FileList"), panel);
  ShowFolders = new QCheckBox(QStringLiteral("Show Folders in FileList"), panel);
  auto* layout_label = new QLabel(QStringLiteral("Default Layout:"), panel);
  layout = new RadioGroup(QString(),
                          {QStringLiteral("Left:Tree+List   Right:Content"), QStringLiteral("Left:Tree   Right:List+Content"),
                           QStringLiteral("Left:List   Right:Content"), QStringLiteral("Left:None   Right:List+Content"),
                           QStringLiteral("Only Content"), QStringLiteral("Left:Tree Middle:List Right:Content")},
                          1, panel);
  auto* views_label = new QLabel(QStringLiteral("Default Views:"), panel);
  viewmode = new RadioGroup(QString(),
                            {QStringLiteral("Details"), QStringLiteral("List"), QStringLiteral("Large Icon"),
                             QStringLiteral("Small Icon")},
                            2, panel);
  grid->addWidget(path_label, 0, 0);
  grid->addWidget(Edit1, 0, 1);
  grid->addWidget(Button1, 0, 2);
  grid->addWidget(filter_label, 1, 0);
  grid->addWidget(filter, 1, 1, 1, 2);
  grid->addWidget(ShowGrid, 2, 1, 1, 2);
  grid->addWidget(ShowFolders, 3, 1, 1, 2);
  grid->addWidget(layout_label, 4, 0, Qt::AlignTop);
  grid->addWidget(layout, 4, 1, 1, 2);
  grid->addWidget(views_label, 5, 0, Qt::AlignTop);
  grid->addWidget(viewmode, 5, 1, 1, 2);
  // Holds the labels too, so that they grey out with their fields. Disabling a radio group also
  // disables the buttons inside it.
  followed_ = {path_label, filter_label, layout_label, views_label, Button1, Edit1,
               filter,     layout,       viewmode,     ShowGrid,    ShowFolders};

  Button2 = new QPushButton(QStringLiteral("OK"), this);
  Button3 = new QPushButton(QStringLiteral("Cancel"), this);
  connect(Button2, &QPushButton::clicked, this, &TForm3::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm3::Button3Click);

  auto* column = new QVBoxLayout(this);
  column->addWidget(RadioGroup1);
  column->addWidget(panel, 1);
  column->addLayout(DialogButtonRow(Button2, Button3));
  resize(453, 420);
}

void TForm3::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

void TForm3::FormShow() {
  const IniFile ini(config_path_.toStdString());
  // Without a stored value, item 1 ("Use last running settings") is chosen, which leaves the panel
  // below disabled.
  RadioGroup1->SetItemIndex(ini.ReadInteger(kSection, "RetainLastSettings", 1));
  Edit1->setText(QString::fromStdString(ini.ReadString(kSection, "IniDir", "")));
  // Only a stored 1 checks the box; any other number unchecks it.
  ShowGrid->setChecked(ini.ReadInteger(kSection, "Showgrid", 1) == 1);
  ShowFolders->setChecked(ini.ReadInteger(kSection, "Showfolders", 1) == 1);
  viewmode->SetItemIndex(ini.ReadInteger(kSection, "ViewMode", 0));
  layout->SetItemIndex(ini.ReadInteger(kSection, "Layout", 1));
  const int stored_filter = ini.ReadInteger(kSection, "Filter", 0);

  // SetItemIndex emits no Clicked, so the panel's state has to be set here, once the radio group
  // holds the stored choice.
  EnableFollowedSettings(RadioGroup1->ItemIndex() == 0);

  // A missing filter file leaves the combo empty.
  const QStringList lines = LoadLines(filter_path_);
  filter->clear();
  for (int i = 0; i < PairCount(lines); ++i) filter->addItem(FilterItemText(lines[2 * i], lines[2 * i + 1]));
  // Must follow the filling, as the range check needs the final count. Unlike the radio groups, an
  // index past the end selects nothing instead of the last entry.
  filter->setCurrentIndex(stored_filter >= 0 && stored_filter < filter->count() ? stored_filter : -1);
}

void TForm3::EnableFollowedSettings(bool on) {
  for (QWidget* widget : followed_) widget->setEnabled(on);
}

void TForm3::RadioGroup1Click() { EnableFollowedSettings(RadioGroup1->ItemIndex() == 0); }

void TForm3::Button1Click() {
  QString folder = SelectDirectory(this, QStringLiteral("Please select directory"));
  if (folder.isEmpty()) return;
  // The test keeps the root folder "/" from becoming "//". A path typed by hand gets no slash
  // added.
  if (!folder.endsWith('/')) folder += '/';
  Edit1->setText(folder);
}

void TForm3::Button2Click() {
  const int retain = RadioGroup1->ItemIndex();
  // The path is checked only when it is going to be written; a refusal returns before any key is
  // set and leaves the dialog open.
  if (retain == 0 && !OneLine(this, QStringLiteral("The default path"), {Edit1->text()})) return;
  IniFile ini(config_path_.toStdString());
  ini.WriteInteger(kSection, "RetainLastSettings", retain);
  // With "Use last running settings" the disabled fields are not written, so only the choice
  // itself is set.
  if (retain == 0) {
    ini.WriteInteger(kSection, "ViewMode", viewmode->ItemIndex());
    ini.WriteInteger(kSection, "Layout", layout->ItemIndex());
    // Stored as a position in the filter file, so reordering that file changes which filter the
    // number means; -1 stands for no selection.
    ini.WriteInteger(kSection, "Filter", filter->currentIndex());
    ini.WriteString(kSection, "IniDir", Edit1->text().toStdString());
    ini.WriteInteger(kSection, "Showgrid", ShowGrid->isChecked() ? 1 : 0);
    ini.WriteInteger(kSection, "Showfolders", ShowFolders->isChecked() ? 1 : 0);
  }
  // A failed write changes nothing: the dialog stays open and the main window keeps its state.
  if (!SaveSettings(this, ini)) return;
  // Called only after a successful save, so the listener never hears of a choice that was not
  // stored. The callback may be left unset.
  if (OnRetainChanged) OnRetainChanged(retain != 0);
  ShowMessage(this, kSavedText);
  accept();
}

void TForm3::Button3Click() { reject(); }

// ---- TfrmMisc ----

TfrmMisc::TfrmMisc(QString config_path, QWidget* parent) : QDialog(parent), config_path_(std::move(config_path)) {
  setObjectName(QStringLiteral("frmMisc"));
  setWindowTitle(QStringLiteral("Misc settings"));
  setModal(true);
  SaveHistory = new QCheckBox(QStringLiteral("Save History List"), this);
  Animate = new QCheckBox(QStringLiteral("Show Animate When Exit Kavelin"), this);
  auto* label = new QLabel(QStringLiteral("Slide show interval (seconds):"), this);
  Interval = new QSpinBox(this);
  // The same bounds as in SlideShowSeconds, so a clamped value always fits the box.
  Interval->setRange(kMinInterval, kMaxInterval);
  Interval->setValue(kDefaultInterval);
  Interval->setWrapping(false);
  label->setBuddy(Interval);
  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button2 = new QPushButton(QStringLiteral("Cancel"), this);
  connect(Button1, &QPushButton::clicked, this, &TfrmMisc::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TfrmMisc::Button2Click);

  auto* interval_row = new QHBoxLayout;
  interval_row->addWidget(label);
  interval_row->addWidget(Interval);
  interval_row->addStretch(1);
  auto* column = new QVBoxLayout(this);
  column->addWidget(SaveHistory);
  column->addWidget(Animate);
  column->addLayout(interval_row);
  column->addStretch(1);
  column->addLayout(DialogButtonRow(Button1, Button2));
}

void TfrmMisc::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

void TfrmMisc::FormShow() {
  const IniFile ini(config_path_.toStdString());
  SaveHistory->setChecked(ini.ReadInteger(kSection, "Saverecent", 1) == 1);
  Animate->setChecked(ini.ReadInteger(kSection, "EnableAnimate", 1) == 1);
  // The spin box holds only what the slide show offers: a stored value outside it shows clamped,
  // a value that is no number as the default.
  const auto stored = ParseInt32(ini.ReadString(kSection, "SlideShowInterval", "4"));
  // A stored "45" shows as 20, "0" as 1 and "abc" as 4. Pressing OK then writes the number shown,
  // replacing the stored one.
  Interval->setValue(stored ? SlideShowSeconds(*stored) : kDefaultInterval);
}

void TfrmMisc::Button1Click() {
  IniFile ini(config_path_.toStdString());
  ini.WriteInteger(kSection, "Saverecent", SaveHistory->isChecked() ? 1 : 0);
  ini.WriteInteger(kSection, "EnableAnimate", Animate->isChecked() ? 1 : 0);
  ini.WriteInteger(kSection, "SlideShowInterval", Interval->value());
  if (!SaveSettings(this, ini)) return;  // all three keys or none
  ShowMessage(this, kSavedText);
  accept();
}

void TfrmMisc::Button2Click() { reject(); }

}  // namespace kavelin
