#include "app/unit2.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>

#include "app/artwork.h"
#include "app/product.h"
#include "platform/qt/desktop_services.h"

namespace kavelin {

// Builds a fixed-size dialog with a picture, three text labels and a button, two of the labels
// acting as links. The constructor creates and wires the widgets but leaves those three labels
// empty; FormShow fills them each time showEvent runs. A left press on a link travels through its
// clicked signal to a slot that hands a URL to DesktopServices.
LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {
  setCursor(Qt::PointingHandCursor);
  setStyleSheet(QStringLiteral("color: green; text-decoration: underline;"));
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
  // The signal goes out on the press, not the release, and other buttons emit nothing.
  if (event->button() == Qt::LeftButton) emit clicked();
  QLabel::mousePressEvent(event);
}

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmAbout"));
  setWindowTitle(QStringLiteral("About"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  auto* picture = new QLabel(this);
  picture->setPixmap(KavelinLogo(32));
  picture->setFixedSize(32, 32);
  Label3 = new QLabel(this);
  QFont bold = Label3->font();
  bold.setBold(true);
  // Scales the default size rather than fixing one: 10 points become 13.
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  Label3->setFont(bold);
  Label4 = new LinkLabel(this);
  Label4->setToolTip(QStringLiteral("Go to my homepage!"));
  Label7 = new LinkLabel(this);
  Label7->setToolTip(QStringLiteral("Email to me!"));
  bLater = new QPushButton(QStringLiteral("OK"), this);
  bLater->setDefault(true);

  auto* grid = new QGridLayout(this);
  // Keeps the dialog at its size hint, so it refits itself when FormShow sets the texts after
  // construction.
  grid->setSizeConstraint(QLayout::SetFixedSize);
  grid->setHorizontalSpacing(12);
  grid->addWidget(picture, 0, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(Label3, 0, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("File browser and universal file viewer"), this), 1, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Homepage:"), this), 2, 1);
  grid->addWidget(Label4, 2, 2);
  grid->addWidget(new QLabel(QStringLiteral("Email:"), this), 3, 1);
  grid->addWidget(Label7, 3, 2);
  // Created without a parent; addLayout below makes the grid its owner.
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(bLater);
  grid->addLayout(buttons, 4, 0, 1, 3);

  connect(bLater, &QPushButton::clicked, this, &TfrmAbout::bLaterClick);
  connect(Label4, &LinkLabel::clicked, this, &TfrmAbout::Label4Click);
  connect(Label7, &LinkLabel::clicked, this, &TfrmAbout::Label7Click);
}

void TfrmAbout::showEvent(QShowEvent* event) {
  // Runs before the base handler, so the texts are set by the time QDialog handles the event.
  FormShow();
  QDialog::showEvent(event);
}

void TfrmAbout::FormShow() {
  Label3->setText(product::kCaptionText);
  Label4->setText(product::kHomePageUrl);
  Label7->setText(product::kMailAddress);
  bLater->setText(QStringLiteral("OK"));
  bLater->setDefault(true);
  bLater->setVisible(true);
}

void TfrmAbout::bLaterClick() { close(); }

void TfrmAbout::Label4Click() { DesktopServices::Instance().OpenUrl(QUrl(product::kHomePageUrl)); }

// The label shows the bare address, while the link opened comes from MailtoLink.
void TfrmAbout::Label7Click() { DesktopServices::Instance().OpenUrl(QUrl(product::MailtoLink())); }

}  // namespace kavelin
