// Compressed data through the clipboard, and the shell routines that name and shorten files for
// display. The clipboard and the desktop's icons are the host's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/engine/qrn_host.h"
#include "archive/engine/qrn_streams.h"

namespace kavelin::archive {

// The one clipboard format of the archive components.
inline constexpr std::string_view kCompressedDataFormat = "Quarn_CompressedData";

// Puts the first `Count` bytes of the stream's memory on the clipboard; false on any failure.
bool CopyStreamToClipboard(ArchiveHost& host, TMemoryStream32& Stream, std::int32_t Count);
// Writes the clipboard's data of the format at the stream's position, then moves the position
// to 0; false when the clipboard holds no such data or not all of it could be written.
bool CopyStreamFromClipboard(ArchiveHost& host, TMemoryStream32& Stream);

// The index of the file's icon in the desktop's icon list, by its name alone.
std::int32_t GetImageIndex(ArchiveHost& host, const std::string& FileName);

// Fits a path into `width` (as `measure` measures text) by replacing its leading folders with
// "...": "/home/ann/projects/kavelin/a.zip" becomes ".../kavelin/a.zip" and so on. A shortened
// form names the file by the part before its first '.' and its last extension ("a.tar.gz"
// becomes "a.gz"); the name fits as it is, it is returned whole.
std::string ShortName(const std::function<int(const std::string&)>& measure, int width, const std::string& FileName);

}  // namespace kavelin::archive
