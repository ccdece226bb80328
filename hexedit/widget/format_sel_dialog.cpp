/*
 * Shows the offered formats in a list and returns the one picked, with a check box for reading
 * text as hex digits. Choose builds the dialog, runs it and, once accepted, takes the answer from
 * Result. The choice is kept in a file-wide variable shared by all dialogs, which the next
 * constructor uses to preselect a row.
 */
#include "hexedit/widget/format_sel_dialog.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace kavelin {
namespace {
int g_last_chosen = -1;

// Decides whether the hex-text box applies. UnicodeText is not in the set, so the box stays
// disabled for it.
bool IsText(int format) {
  return format == static_cast<int>(hex::THexClipFormat::Text) || format == static_cast<int>(hex::THexClipFormat::OemText);
}
}  // namespace

// With an empty format list OK stays disabled and no row is current, so Result would return false.
TFormatSelDialog::TFormatSelDialog(QWidget* owner, const std::vector<hex::THexClipFormat>& formats, bool hex_text)
    : QDialog(owner) {
  setWindowTitle(QStringLiteral("Select Data Format"));
  if (const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen()) {
    resize(screen->size().width() / 4, screen->size().height() / 4);
  }
  list_ = new QListWidget(this);
  hex_text_ = new QCheckBox(QStringLiteral("Hex Text"), this);
  hex_text_->setChecked(hex_text);
  hex_text_->setEnabled(false);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setDefault(true);
  ok_->setEnabled(false);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addWidget(hex_text_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ok_);
  buttons->addStretch();
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);

  for (hex::THexClipFormat f : formats) {
    auto* item = new QListWidgetItem(QString::fromStdString(hex::ClipFormatName(f)), list_);
    item->setData(Qt::UserRole, static_cast<int>(f));
    ok_->setEnabled(true);
    // The row is worked out again after each item is added. With the remembered format second of
    // three, the row goes 0, 1, 1; without a match it stays 0.
    int row = 0;
    for (int i = 0; i < list_->count(); ++i) {
      if (list_->item(i)->data(Qt::UserRole).toInt() == g_last_chosen) row = i;
    }
    list_->setCurrentRow(row);
  }
  // Connected after the list is filled, so the selections made above do not reach the slot; the
  // direct call at the end sets the box's first state.
  connect(list_, &QListWidget::currentRowChanged, this, [this] { UpdateHexTextBox(); });
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  UpdateHexTextBox();
}

void TFormatSelDialog::UpdateHexTextBox() {
  const QListWidgetItem* item = list_->currentItem();
  hex_text_->setEnabled(item && IsText(item->data(Qt::UserRole).toInt()));
}

// For a format that is not text, hex_text keeps the caller's value. The choice is remembered here,
// so a cancelled Choose leaves the earlier one in place.
bool TFormatSelDialog::Result(bool& hex_text, hex::THexClipFormat& chosen) const {
  const QListWidgetItem* item = list_->currentItem();
  if (!item) return false;
  const int format = item->data(Qt::UserRole).toInt();
  chosen = static_cast<hex::THexClipFormat>(format);
  if (IsText(format)) hex_text = hex_text_->isChecked();
  g_last_chosen = format;
  return true;
}

bool TFormatSelDialog::Choose(QWidget* owner, const std::vector<hex::THexClipFormat>& formats, bool& hex_text,
                              hex::THexClipFormat& chosen) {
  TFormatSelDialog dialog(owner ? owner->window() : nullptr, formats, hex_text);
  if (dialog.exec() != QDialog::Accepted) return false;
  return dialog.Result(hex_text, chosen);
}

int TFormatSelDialog::LastChosenFormat() { return g_last_chosen; }
void TFormatSelDialog::ForgetLastChosenFormat() { g_last_chosen = -1; }

}  // namespace kavelin
