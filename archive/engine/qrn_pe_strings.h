// String-table entries of a Windows executable, read as data (nothing of it runs): the
// self-extractors of some archivers keep the offset of their archive there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "archive/engine/qrn_source.h"

namespace kavelin::archive {

// The string resource `id` of the PE image in `src`, converted to the ANSI code page and cut to
// `max_chars` characters. None when the file is no PE image, has no such string, or any part of
// the resource tree lies outside the file.
std::optional<std::string> ReadPeString(ArchiveSource& src, std::uint32_t id, std::size_t max_chars);

}  // namespace kavelin::archive
