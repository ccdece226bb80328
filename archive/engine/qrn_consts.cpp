/*
 * Finds a message's text by binary search in a table built at compile time from the header's
 * message list.
 */
#include "archive/engine/qrn_consts.h"

#include <algorithm>

namespace kavelin::archive {
namespace {

struct MessageEntry {
  int id;
  std::string_view text;
};

#define KAVELIN_QRN_MESSAGE_ENTRY(name, id, text) {id, text},
constexpr MessageEntry kMessages[] = {KAVELIN_QRN_MESSAGES(KAVELIN_QRN_MESSAGE_ENTRY)};
#undef KAVELIN_QRN_MESSAGE_ENTRY

// Equal neighbours fail too, so a duplicate id stops the build.
constexpr bool SortedById() {
  for (std::size_t i = 1; i < std::size(kMessages); ++i)
    if (kMessages[i - 1].id >= kMessages[i].id) return false;
  return true;
}
static_assert(SortedById(), "message ids must stay in ascending order for the lookup");

}  // namespace

std::string_view LoadStr(int id) {
  const auto* it = std::lower_bound(std::begin(kMessages), std::end(kMessages), id,
                                    [](const MessageEntry& e, int v) { return e.id < v; });
  // A gap lands on the next id: 25105 finds 25106, so the result is empty.
  if (it == std::end(kMessages) || it->id != id) return {};
  return it->text;
}

}  // namespace kavelin::archive
