// The RTF writer: the document model as RTF that the reader reads back to the same document.
// Text is Windows-1252 (\'hh above 127), anything beyond it \uN with a "?" for readers without
// Unicode; pictures keep their kind and their bytes, fields their instruction.
#pragma once

#include <string>

#include "app/rtf/rtf_document.h"

namespace kavelin::rtf {

std::string WriteRtf(const Document& document);

}  // namespace kavelin::rtf
