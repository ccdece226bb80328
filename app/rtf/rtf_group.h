// Groups kept as they were read (KeptGroup): the control words in them that name an entry of the
// document's font or colour table, found and given other numbers.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kavelin::rtf {

enum class TableWord { None, Font, Color };

// What the control word `word` (without its backslash and number) names by its number.
TableWord TableWordOf(std::string_view word);

// `rtf` (the bytes of a group) with the number of each control word that names a font or a colour
// replaced by `renumber(kind, number)`; everything else, \bin data included, as it was.
std::string RenumberTableWords(std::string_view rtf, const std::function<int(TableWord, int)>& renumber);

// The first group in `rtf` that starts with the control word `word` ("{\pict..."), from `from`
// on: its bytes, empty when there is none or it does not end.
std::string_view GroupStartingWith(std::string_view rtf, std::string_view word, std::size_t from = 0);

}  // namespace kavelin::rtf
