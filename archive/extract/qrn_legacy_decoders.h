// The two oldest ZIP methods, decoded by the ZIP extractor itself: shrinking (method 1, LZW with
// partial clearing) and reducing (methods 2 to 5, follower sets and a run/distance expander).
// Both read through the component's read callback within the entry's packed size and write
// through its write callback, never past the entry's unpacked size.
#pragma once

#include <cstdint>

#include "archive/engine/qrn_inflate64.h"

namespace kavelin::archive {

// Results: 0 when the entry's unpacked size was produced, else the message id of the failure
// (25116 "Bad block", 25305 "Stack overflow", 25136 "Error writing to file", 25176 "Unexpected
// end of file" when the input ended first).
int Unshrink(TStream32& in, TStream32* out, const TInflateRec& rec, const TInflateProc& procs);
// `factor` 1 to 4 (the method less one).
int Unreduce(TStream32& in, TStream32* out, const TInflateRec& rec, const TInflateProc& procs, int factor);

}  // namespace kavelin::archive
