/*
 * Asks a modal yes-or-no question and returns the answer through done(), so the caller gets Yes,
 * No or Rejected from the dialog's result. The constructor builds the widgets with the dialog as
 * their parent; the caller fills in the question through Label1(). Each showing centres the dialog
 * and clears the check box, so its state has to be read after the answer and before the next
 * showing.
 */
#include "app/zipoverwrite.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace kavelin {

TfrmOverwrite::TfrmOverwrite(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmOverwrite"));
  setWindowTitle(QStringLiteral("Confirm file overwrite..."));
  setModal(true);
  Label1_ = new QLabel(this);
  Label1_->setObjectName(QStringLiteral("Label1"));
  Label1_->setWordWrap(true);
  Label1_->setFixedSize(360, 60);
  Label1_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Plain text keeps Qt from reading characters such as < or & in the question as markup.
  Label1_->setTextFormat(Qt::PlainText);
  BitBtn2_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogNoButton), QStringLiteral("&No"), this);
  BitBtn2_->setObjectName(QStringLiteral("BitBtn2"));
  BitBtn1_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogYesButton), QStringLiteral("&Yes"), this);
  BitBtn1_->setObjectName(QStringLiteral("BitBtn1"));
  CheckBox1_ = new QCheckBox(QStringLiteral("Don't ask again"), this);
  CheckBox1_->setObjectName(QStringLiteral("CheckBox1"));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(CheckBox1_);
  buttons->addStretch(1);
  buttons->addWidget(BitBtn2_);
  buttons->addWidget(BitBtn1_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1_);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(BitBtn1_, &QPushButton::clicked, this, [this] { done(Yes); });
  connect(BitBtn2_, &QPushButton::clicked, this, [this] { done(No); });
}

void TfrmOverwrite::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centred here because the layout has fixed the dialog's size by then; screen() may be null, and
  // the position is then left alone.
  if (QScreen* on = screen()) move(on->availableGeometry().center() - rect().center());
  FormActivate();
}

void TfrmOverwrite::FormActivate() { CheckBox1_->setChecked(false); }

}  // namespace kavelin
