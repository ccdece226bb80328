#include "hexedit/hex_print.h"

namespace kavelin::hex {

const std::vector<std::string_view>& PrintFlagNames() {
  static const std::vector<std::string_view> names = {"pfSelectionOnly",      "pfSelectionBold",   "pfMonochrome",
                                                      "pfUseBackgroundColor", "pfCurrentViewOnly", "pfIncludeRuler"};
  return names;
}

const std::vector<std::string_view>& FontStyleNames() {
  static const std::vector<std::string_view> names = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
  return names;
}

}  // namespace kavelin::hex
