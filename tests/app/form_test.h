// A GUI test around one main window, started as the program starts it (exit animation off).
#pragma once

#include <memory>

#include "app/unit1.h"
#include "tests/support/gui_support.h"

namespace kavelin::test {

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
