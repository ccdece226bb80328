// The freedesktop trash: an entry goes into the trash of its own disk (the home trash below the
// data folder, or a disk's top-level ".Trash/$uid" or ".Trash-$uid"), with an info file saying
// where it came from and when, so that any desktop's trash can put it back. An entry is only ever
// renamed, never copied: a disk that has no trash of its own refuses, and the entry stays.
#pragma once

#include <filesystem>
#include <string>

namespace kavelin {

// Moves `entry` (a link itself, not what it points to) into the trash. `data_home` holds the home
// trash ("Trash" below it), made when missing. False with `reason` filled (a phrase that follows
// the entry's name, "is on another disk that has no trash", "cannot be moved: permission denied")
// when the entry could not go; then it is where it was and no info file is left behind.
// Safe to call from any thread.
bool MoveEntryToTrash(const std::filesystem::path& entry, const std::filesystem::path& data_home,
                      std::string* reason = nullptr);

// The reason for a failed file operation's errno, in the words MoveEntryToTrash uses (fixed
// English, whatever the locale).
std::string TrashFailureReason(int error_number);

}  // namespace kavelin
