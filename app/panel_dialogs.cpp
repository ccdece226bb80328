/*
 * Creates the menu button and runs three modal dialogs, each a local object or static call that
 * blocks until the user answers and whose outcome comes back as a plain string or bool.
 */
#include "app/panel_dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QToolBar>
#include <QToolButton>

namespace kavelin {

QToolButton* AddMenuButton(QToolBar* toolbar, QMenu* popup) {
  auto* button = new QToolButton(toolbar);
  button->setText(QStringLiteral("Menu"));
  button->setToolTip(QStringLiteral("Menu"));
  // QToolButton takes no ownership of the menu, so `popup` must be kept alive by its owner.
  button->setMenu(popup);
  button->setPopupMode(QToolButton::InstantPopup);
  toolbar->addWidget(button);
  return button;
}

QString RunSaveDialog(QWidget* owner, const QString& title, const QString& folder, const QString& name,
                      const QString& filter, const QString& suffix) {
  QFileDialog dialog(owner, title, folder, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(suffix);
  if (!name.isEmpty()) dialog.selectFile(name);
  // Cancelling and an accepted but empty selection both end in the same null string.
  return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().front()
                                                                                 : QString();
}

bool AskYesNoQuestion(QWidget* owner, const QString& text) {
  return QMessageBox::question(owner, QCoreApplication::applicationName(), text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

bool RunPrintDialog(QWidget* owner, QPrinter& printer) {
  QPrintDialog dialog(&printer, owner);
  // The dialog writes the user's choices into `printer`, which the caller then prints with.
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace kavelin
