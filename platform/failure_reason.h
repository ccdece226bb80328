// The reason for a failed file operation in plain words, the same whatever the locale: "permission
// denied", "the disk is full". Messages put it after a colon, behind what could not be done.
#pragma once

#include <string>

namespace kavelin {

// The reason for a failed file operation's errno; the system's own text for the rarer ones.
std::string ReadableReason(int error_number);

}  // namespace kavelin
