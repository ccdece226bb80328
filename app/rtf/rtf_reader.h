// The RTF reader: RTF bytes into the document model.
//
// It takes paragraphs (alignment, indents, spacing, tab stops, the format in effect at their mark,
// the rendered bullets of \pntext and \listtext), character formats, the font and colour tables,
// text in the code page of \ansicpg or of the font's \fcharset (double-byte pages included), \uN
// with \ucN, fields (their instruction and their result), pictures of every kind RTF names (their
// bytes as they are: showing them is the pane's business), and tables, nested up to a cap. The
// words it has no more model of than to write them back it keeps as they were written: tracked
// changes and their authors (of characters' and paragraphs' formats too), sections, bookmarks,
// languages, hyphenation and widow control. Destinations it does not know are skipped. Hostile input is safe: the groups live on a heap
// stack with a nesting cap, tables deeper than their cap are flattened, \binN is bounded by the
// bytes left, \ucN is capped, and equal paragraph formats are held once. A file cut short (or a
// \binN past its end) gives what was read up to there (Document::damaged). Half of a surrogate
// pair without the other right after it is U+FFFD, and no text holds a NUL.
#pragma once

#include <cstddef>
#include <string_view>

#include "app/rtf/rtf_document.h"

namespace kavelin::rtf {

// Groups nested deeper than this are read as text of their parent (their formatting is lost).
inline constexpr int kMaxGroupDepth = 1000;
// Tables nested deeper than this are read as paragraphs of the deepest cell.
inline constexpr std::size_t kMaxTableDepth = 4;

// What the model of one document may take (an estimate of its bytes). A file of tiny paragraphs
// holds some 15 bytes of model for each of its own, so the size bound of text files alone does not
// bound this: a document whose model reaches it is read up to the end of that paragraph, and the
// rest is lost (kLostEnd).
inline constexpr std::size_t kMaxModelBytes = std::size_t{384} << 20;
// A paragraph longer than the rich-text pane can lay out (its bound of 100,000 lines of 80
// characters), or of more runs than it can hold formats for, ends the reading in the same way.
inline constexpr std::size_t kMaxParagraphCharacters = 8'000'000;
inline constexpr std::size_t kMaxParagraphRuns = 200'000;

// True when the data starts as an RTF file does ("{\rtf").
bool LooksLikeRtf(std::string_view data);

Document ReadRtf(std::string_view data, std::size_t max_model_bytes = kMaxModelBytes);

}  // namespace kavelin::rtf
