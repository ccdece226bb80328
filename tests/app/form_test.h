// A GUI test around one main window, started as the program starts it (exit animation off).
#pragma once

#include <QAction>
#include <QMenu>
#include <memory>

#include "app/unit1.h"
#include "tests/support/gui_support.h"

namespace kavelin::test {

// The entries of a favourites menu: what follows the separator under its two commands.
inline QStringList FavoriteEntries(const QMenu* menu) {
  QStringList captions;
  bool past_head = false;
  for (QAction* item : menu->actions()) {
    if (item->isSeparator()) {
      past_head = true;
    } else if (past_head) {
      captions << item->text();
    }
  }
  return captions;
}

class FormTest : public GuiTest {
 protected:
  std::unique_ptr<TForm1> Start() {
    auto form = std::make_unique<TForm1>();
    form->SetExitAnimationMs(0);
    form->show();
    return form;
  }
  QString Path(std::string_view name) const { return QString::fromStdString((work / name).string()); }
};

}  // namespace kavelin::test
