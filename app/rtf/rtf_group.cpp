/*
 * Scans raw RTF bytes token by token, without building a document. ReadControlWord is the shared
 * step: it returns offsets into the input, which GroupEnd uses to move on and RenumberTableWords
 * uses to copy or rewrite a word. Both step over \bin data by its count, since a brace or
 * backslash there is not markup. GroupStartingWith searches for the word as plain text, then has
 * GroupEnd measure the group. No state lasts between calls, and the views returned point into the
 * caller's bytes, which must outlive them.
 */
#include "app/rtf/rtf_group.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace kavelin::rtf {
namespace {

bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// A control word at `at` (just after its backslash): its name, its number, and where it ends (past
// the blank that delimits it).
struct ControlWord {
  std::string_view name;
  bool has_number = false;
  long long number = 0;
  std::size_t number_at = 0, number_end = 0, end = 0;
};

ControlWord ReadControlWord(std::string_view rtf, std::size_t at) {
  ControlWord w;
  std::size_t pos = at;
  while (pos < rtf.size() && pos - at < 32 && IsLetter(rtf[pos])) ++pos;
  w.name = rtf.substr(at, pos - at);
  w.number_at = pos;
  const bool negative = pos < rtf.size() && rtf[pos] == '-';
  if (negative) ++pos;
  std::size_t digits = 0;
  while (pos < rtf.size() && IsDigit(rtf[pos])) {
    // Digits past the tenth are consumed but not added, so the number cannot overflow:
    // "12345678901" reads as 1234567890.
    if (digits < 10) w.number = w.number * 10 + (rtf[pos] - '0');
    ++digits;
    ++pos;
  }
  w.has_number = digits > 0;
  if (negative) w.number = -w.number;
  if (!w.has_number) pos = w.number_at;  // a lone '-' is text
  w.number_end = pos;
  w.end = pos < rtf.size() && rtf[pos] == ' ' ? pos + 1 : pos;
  return w;
}

// Where the group opened at `open` ends (past its '}'); npos when it does not.
std::size_t GroupEnd(std::string_view rtf, std::size_t open) {
  // Starts at 0 because `open` is the '{' itself, which the loop counts first; the matching '}'
  // brings the depth back to 0.
  int depth = 0;
  for (std::size_t pos = open; pos < rtf.size();) {
    const char c = rtf[pos];
    if (c == '{') {
      ++depth, ++pos;
    } else if (c == '}') {
      ++pos;
      if (--depth == 0) return pos;
    } else if (c == '\\' && pos + 1 < rtf.size() && IsLetter(rtf[pos + 1])) {
      const ControlWord w = ReadControlWord(rtf, pos + 1);
      pos = w.end;
      if (w.name == "bin" && w.has_number && w.number > 0) {
        // The count is cut to the bytes left, so `pos` stops at the end of the data and the group
        // counts as not ended.
        pos += std::min<std::size_t>(static_cast<std::size_t>(w.number), rtf.size() - pos);
      }
    } else {
      // A control symbol takes two bytes, so an escaped brace leaves the depth alone.
      pos += c == '\\' ? 2 : 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

TableWord TableWordOf(std::string_view word) {
  if (word == "f" || word == "af") return TableWord::Font;
  static constexpr std::string_view kColors[] = {"cf",      "cb",      "highlight", "chcbpat",   "chcfpat",
                                                 "cbpat",   "cfpat",   "brdrcf",    "ulc",       "clcbpat",
                                                 "clcfpat", "clcbpatraw", "clcfpatraw", "trcbpat", "trcfpat"};
  return std::find(std::begin(kColors), std::end(kColors), word) != std::end(kColors) ? TableWord::Color
                                                                                        : TableWord::None;
}

std::string RenumberTableWords(std::string_view rtf, const std::function<int(TableWord, int)>& renumber) {
  std::string out;
  out.reserve(rtf.size());
  std::size_t pos = 0;
  while (pos < rtf.size()) {
    const char c = rtf[pos];
    if (c != '\\' || pos + 1 >= rtf.size() || !IsLetter(rtf[pos + 1])) {
      // A byte, or a control symbol (its character goes with it: "\\{" is no group).
      const std::size_t n = c == '\\' ? std::min<std::size_t>(2, rtf.size() - pos) : 1;
      out.append(rtf.substr(pos, n));
      pos += n;
      continue;
    }
    const ControlWord w = ReadControlWord(rtf, pos + 1);
    const TableWord kind = w.has_number ? TableWordOf(w.name) : TableWord::None;
    // A negative number, or one too large for an int, names no table entry here: the word is
    // copied unchanged and `renumber` is not called.
    if (kind != TableWord::None && w.number >= 0 && w.number <= std::numeric_limits<int>::max()) {
      out += '\\';
      out += w.name;
      out += std::to_string(renumber(kind, static_cast<int>(w.number)));
      // The blank must stay: with 2 becoming 5, "\cf2 7" gives "\cf5 7", while without it the text
      // 7 would join the number as "\cf57".
      out.append(rtf.substr(w.number_end, w.end - w.number_end));  // its blank
    } else {
      out.append(rtf.substr(pos, w.end - pos));
    }
    pos = w.end;
    if (w.name == "bin" && w.has_number && w.number > 0) {
      const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(w.number), rtf.size() - pos);
      out.append(rtf.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

std::string_view GroupStartingWith(std::string_view rtf, std::string_view word, std::size_t from) {
  const std::string opening = "\\" + std::string(word);
  for (std::size_t at = rtf.find(opening, from); at != std::string_view::npos; at = rtf.find(opening, at + 1)) {
    const std::size_t after = at + opening.size();
    if (after < rtf.size() && IsLetter(rtf[after])) continue;  // a longer word ("\pictprop")
    // The group's '{' is right before the word, or before "\*".
    std::size_t open = at;
    // For "{\*\pict", `at` is 3 and `open` drops to 1, so the byte before it is the '{' at 0.
    if (open >= 2 && rtf.substr(open - 2, 2) == "\\*") open -= 2;
    if (open == 0 || rtf[open - 1] != '{') continue;
    --open;
    const std::size_t end = GroupEnd(rtf, open);
    // An unclosed match ends the search; later matches are not tried.
    if (end == std::string_view::npos) return {};
    return rtf.substr(open, end - open);
  }
  return {};
}

}  // namespace kavelin::rtf
