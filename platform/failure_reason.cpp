/*
 * Maps an errno value to a short English phrase through a fixed table, where related codes share
 * one phrase; a value outside the table gets the message of the standard generic error category.
 */
#include "platform/failure_reason.h"

#include <cerrno>
#include <system_error>

namespace kavelin {

std::string ReadableReason(int error_number) {
  switch (error_number) {
    case EACCES:
    case EPERM: return "permission denied";
    case ENOSPC:
    case EDQUOT: return "the disk is full";
    case EROFS: return "the disk is read-only";
    case EFBIG: return "the file is too big for the disk";
    case ENAMETOOLONG: return "its name is too long";
    case EIO: return "the disk reported an error";
    case EEXIST: return "an entry of that name is already there";
    default: return std::error_code(error_number, std::generic_category()).message();
  }
}

}  // namespace kavelin
