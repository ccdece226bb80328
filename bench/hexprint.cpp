// hexprint FILE OUT.pdf [options]: prints a file as the hex panel's control prints it, into a PDF.
//   --pages A-B        only pages A to B (from 1)
//   --selection S-E    only the bytes S to E (printed as a selection; positions in decimal)
//   --view TOP         only the rows in view, the view starting at row TOP (from 0)
//   --ruler            the ruler above the data
//   --colors           the panel's colours with their backgrounds, in place of black on white
//   --header TEXT      header ("left|centre|right", macros %f %F %p %P %d %t %< %>)
//   --footer TEXT      footer
//   --settings FILE    a settings string (Name=Value lines) to apply first
//   --properties       print the control's settings string and stop
// It prints "pages N" (the page count) and, per page printed, "page P".
#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/hex_viewer.h"
#include "hexedit/hex_error.h"
#include "hexedit/widget/hex_editor_ex.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: hexprint FILE OUT.pdf [--pages A-B] [--selection S-E] [--view TOP] [--ruler] [--colors]\n"
               "                [--header TEXT] [--footer TEXT] [--settings FILE] [--properties]\n");
  return 2;
}

bool Range(const char* text, long& a, long& b) { return std::sscanf(text, "%ld-%ld", &a, &b) == 2 && a <= b; }

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  if (argc < 3) return Usage();
  kavelin::THexEditorEx editor;
  editor.resize(800, 400);
  kavelin::ApplyHexPanelSettings(editor);
  auto& c = editor.Ex();
  try {
    c.LoadFromFile(argv[1]);
    long first_page = 0, last_page = 0, view_top = -1;
    long sel_from = -1, sel_to = -1;
    bool properties = false;
    for (int i = 3; i < argc; ++i) {
      const std::string a = argv[i];
      const bool has_value = i + 1 < argc;
      if (a == "--pages" && has_value) {
        if (!Range(argv[++i], first_page, last_page) || first_page < 1) return Usage();
      } else if (a == "--selection" && has_value) {
        if (!Range(argv[++i], sel_from, sel_to) || sel_from < 0) return Usage();
      } else if (a == "--view" && has_value) {
        view_top = std::atol(argv[++i]);
      } else if (a == "--ruler") {
        c.SetShowRuler(true);
        c.PrintOptions.Flags |= kavelin::hex::PrintFlag(kavelin::hex::pfIncludeRuler);
      } else if (a == "--colors") {
        c.PrintOptions.Flags &= ~kavelin::hex::PrintFlag(kavelin::hex::pfMonochrome);
        c.PrintOptions.Flags |= kavelin::hex::PrintFlag(kavelin::hex::pfUseBackgroundColor);
      } else if (a == "--header" && has_value) {
        c.PrintOptions.PageHeader = argv[++i];
      } else if (a == "--footer" && has_value) {
        c.PrintOptions.PageFooter = argv[++i];
      } else if (a == "--settings" && has_value) {
        QFile file(QString::fromLocal8Bit(argv[++i]));
        if (!file.open(QIODevice::ReadOnly)) {
          std::fprintf(stderr, "hexprint: cannot read %s\n", argv[i]);
          return 2;
        }
        c.SetPropertiesAsString(file.readAll().toStdString());
      } else if (a == "--properties") {
        properties = true;
      } else {
        return Usage();
      }
    }
    if (properties) {
      std::fputs(c.GetPropertiesAsString().c_str(), stdout);
      return 0;
    }
    if (sel_from >= 0) {
      c.NewSelection(static_cast<std::int32_t>(sel_from), static_cast<std::int32_t>(sel_to));
      c.PrintOptions.Flags |= kavelin::hex::PrintFlag(kavelin::hex::pfSelectionOnly);
    }
    if (view_top >= 0) {
      editor.show();
      c.SetTopRow(static_cast<std::int32_t>(view_top) + 2);
      c.PrintOptions.Flags |= kavelin::hex::PrintFlag(kavelin::hex::pfCurrentViewOnly);
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromLocal8Bit(argv[2]));
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setFullPage(true);
    const int pages = editor.PrintNumPages(printer);
    std::printf("pages %d\n", pages);
    if (first_page == 0) {
      first_page = 1;
      last_page = pages;
    }
    QPainter painter;
    if (!painter.begin(&printer)) {
      std::fprintf(stderr, "hexprint: cannot write %s\n", argv[2]);
      return 2;
    }
    for (long page = first_page; page <= last_page; ++page) {
      if (page > first_page) printer.newPage();
      editor.Print(static_cast<int>(page), printer, painter);
      std::printf("page %ld\n", page);
    }
    painter.end();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hexprint: %s\n", e.what());
    return 1;
  }
  return 0;
}
