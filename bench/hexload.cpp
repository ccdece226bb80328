// hexload FILE: loads FILE into the hex control's data buffer the way the hex panel does
// (LoadFromFile of the extended control's core, with its progress steps) and exits 0; a file the
// control refuses gives its message and exit code 1.
#include <cstdio>
#include <exception>

#include "hexedit/hex_editor_ex.h"
#include "platform/huge_pages.h"

int main(int argc, char** argv) {
  kavelin::platform::UseHugePagesForLargeBuffers(argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: hexload FILE\n");
    return 2;
  }
  try {
    kavelin::hex::HexEditorExCore core;
    int steps = 0;
    core.OnProgress = [&](kavelin::hex::THexProgressKind, const std::string&, std::uint8_t, bool&) { ++steps; };
    core.LoadFromFile(argv[1]);
    std::printf("%d bytes, %d progress steps\n", core.GetDataSize(), steps);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hexload: %s\n", e.what());
    return 1;
  }
  return 0;
}
