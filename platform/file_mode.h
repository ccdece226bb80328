// The permissions a new file gets: what open(name, O_CREAT, 0666) would give it under the
// process's umask. For files made under another mode first (a temporary file is 0600) and given
// their final mode when they are complete.
#pragma once

#include <sys/types.h>

namespace kavelin::platform {

mode_t NewFileMode();

}  // namespace kavelin::platform
