// The RTF reader: RTF bytes into the document model.
//
// It takes paragraphs (alignment, indents, spacing, the rendered bullets of \pntext and
// \listtext), character formats, the font and colour tables, text in the code page of \ansicpg or
// of the font's \fcharset (double-byte pages included), \uN with \ucN, fields as their result,
// PNG, JPEG, WMF and EMF pictures, and tables, nested too. Destinations it does not know are
// skipped. Hostile input is safe: the groups live on a heap stack with a nesting cap, \binN is
// bounded by the bytes left, \ucN is capped, and a picture larger than the pixel cap is dropped.
// A file cut short gives what was read up to there (Document::damaged).
#pragma once

#include <string_view>

#include "app/rtf/rtf_document.h"

namespace kavelin::rtf {

// Groups nested deeper than this are read as text of their parent (their formatting is lost).
inline constexpr int kMaxGroupDepth = 1000;
// Pictures with more pixels than this are not taken.
inline constexpr std::uint64_t kMaxPicturePixels = 1ull << 28;

// True when the data starts as an RTF file does ("{\rtf").
bool LooksLikeRtf(std::string_view data);

Document ReadRtf(std::string_view data);

}  // namespace kavelin::rtf
