// Raw file-descriptor routines of the archive components. Each open reports a failure through
// the owner's report slot (25235 "Error opening file") and returns -1, which callers test.
#pragma once

#include <cstdint>
#include <string>

#include "archive/engine/qrn_consts.h"

namespace kavelin::archive {

enum class FileAccess : std::uint8_t { Read, Write, ReadWrite };
enum class FileDisposition : std::uint8_t { CreateNew, CreateAlways, OpenExisting };

// The general open. An existing file is opened only when it is a regular file: a FIFO or a device
// would block the reader or never end. `owner` may be null (nothing is reported).
int qrnOpenFile(ErrorReporter* owner, const std::string& name, FileAccess access, FileDisposition disposition);
int qrnOpenFileRead(ErrorReporter* owner, const std::string& name);
int qrnOpenFileReadWrite(ErrorReporter* owner, const std::string& name);
// Creates the file: replacing an existing one when `overwrite`, else only when it does not exist.
int qrnOpenFileWrite(ErrorReporter* owner, const std::string& name, bool overwrite);
// Makes the file writable first, then opens it for writing at its end.
int qrnOpenFileAppend(ErrorReporter* owner, const std::string& name);
void qrnCloseFile(int handle);

std::uint32_t qrnGetFilePos(int handle);
// `method` is the seek origin: 0 from the start, 1 from the current position, 2 from the end.
bool qrnSetFilePointer(int handle, std::int64_t distance, int method);
// The size, held at 0xFFFFFFFF for files of 4 GiB and more (the 64-bit size of the streams is
// what the archive code relies on); 0 when it cannot be read.
std::uint32_t qrnGetFileSize(int handle);
// The creation, last-write or last-access time as a local DOS date-time (date in the high word);
// -1 when the time cannot be read or has no DOS form. Files without a birth time give their
// last-write time for dtCreate.
std::int32_t qrnGetFileDate(int handle, TDateMethod method);

}  // namespace kavelin::archive
