/*
 * Builds the search form and turns its widgets into a search request. Typing drives the Find Next
 * button, whose click emits Find(); a receiver can then read FindText() and Options(). Neither
 * answer is cached, so both reflect the widgets at the moment of the call.
 */
#include "app/find_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kavelin {

TFindDialog::TFindDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FindDialog1"));
  setWindowTitle(QStringLiteral("Find"));
  setModal(false);
  auto* grid = new QGridLayout(this);
  auto* label = new QLabel(QStringLiteral("Fi&nd what:"), this);
  text_ = new QLineEdit(this);
  label->setBuddy(text_);
  grid->addWidget(label, 0, 0);
  grid->addWidget(text_, 0, 1, 1, 2);
  whole_word_ = new QCheckBox(QStringLiteral("Match &whole word only"), this);
  match_case_ = new QCheckBox(QStringLiteral("Match &case"), this);
  auto* checks = new QVBoxLayout;
  checks->addWidget(whole_word_);
  checks->addWidget(match_case_);
  grid->addLayout(checks, 1, 0, 1, 2);
  auto* direction = new QGroupBox(QStringLiteral("Direction"), this);
  up_ = new QRadioButton(QStringLiteral("&Up"), direction);
  down_ = new QRadioButton(QStringLiteral("&Down"), direction);
  down_->setChecked(true);
  auto* direction_layout = new QHBoxLayout(direction);
  direction_layout->addWidget(up_);
  direction_layout->addWidget(down_);
  grid->addWidget(direction, 1, 2);
  auto* buttons = new QDialogButtonBox(Qt::Vertical, this);
  // ActionRole makes the button box emit neither accepted nor rejected, so a search leaves the
  // dialog open.
  find_ = buttons->addButton(QStringLiteral("&Find Next"), QDialogButtonBox::ActionRole);
  find_->setDefault(true);
  buttons->addButton(QDialogButtonBox::Cancel);
  grid->addWidget(buttons, 0, 3, 2, 1);
  connect(find_, &QPushButton::clicked, this, [this] {
    if (!FindText().isEmpty()) emit Find();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(text_, &QLineEdit::textChanged, this, [this] { find_->setEnabled(!FindText().isEmpty()); });
  // The field starts empty and textChanged has not fired yet, so the initial disabled state is set
  // by hand.
  find_->setEnabled(false);
}

QString TFindDialog::FindText() const { return text_->text(); }

// A text that differs from the current one fires textChanged, so prefilling also updates the Find
// Next button.
void TFindDialog::SetFindText(const QString& text) { text_->setText(text); }

// Starts from no flags, which means a case-insensitive match anywhere in a word; each checked box
// adds one restriction.
QTextDocument::FindFlags TFindDialog::Options() const {
  QTextDocument::FindFlags flags;
  if (whole_word_->isChecked()) flags |= QTextDocument::FindWholeWords;
  if (match_case_->isChecked()) flags |= QTextDocument::FindCaseSensitively;
  return flags;
}

}  // namespace kavelin
