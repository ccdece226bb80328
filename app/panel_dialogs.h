// The pieces the text, rich-text, hex and web panels share: their "Menu" button and the default
// forms of their save dialog, yes/no question and print dialog (each panel keeps them in a
// replaceable function, so that tests answer instead of a modal window).
#pragma once

#include <QString>

class QMenu;
class QPrinter;
class QToolBar;
class QToolButton;
class QWidget;

namespace kavelin {

// The toolbar's first button: "Menu", dropping down the panel's pop-up menu.
QToolButton* AddMenuButton(QToolBar* toolbar, QMenu* popup);

// A save dialog (Qt's own overwrite question kept); the chosen name, empty when cancelled.
// `suffix` is the default extension ("" for none), `name` the file name preset.
QString RunSaveDialog(QWidget* owner, const QString& title, const QString& folder, const QString& name,
                      const QString& filter, const QString& suffix = {});

// A question with Yes and No, No the default; true for Yes.
bool AskYesNoQuestion(QWidget* owner, const QString& text);

// The print dialog on `printer`; true when confirmed.
bool RunPrintDialog(QWidget* owner, QPrinter& printer);

}  // namespace kavelin
