// File routines shared by the viewer panels.
#pragma once

#include <QString>

namespace kavelin {

// A text file as the plain-text panel shows it: a file that starts with the UTF-16 little-endian
// byte-order mark is read as UTF-16 up to its first zero unit (an odd last byte is dropped); any
// other file is read byte for byte up to its first zero byte and decoded as Windows-1252. An empty
// or unreadable file gives empty text. `ok` tells a failed read from an empty file.
QString ReadTextFile(const QString& path, bool* ok = nullptr);

}  // namespace kavelin
