// Large buffers in transparent huge pages. In the virtual machines this program meets, the first
// touch of each 4 KiB page dominates loading a big file or decoding a big picture (a 512 MiB hex
// load: 1.5 s in small pages, 0.16 s in huge ones). glibc's malloc backs its large blocks with
// huge pages when its tunable glibc.malloc.hugetlb is 1, but tunables are read only when a process
// starts, so the program sets it for itself by starting itself again once.
#pragma once

namespace kavelin::platform {

// Call first thing in main. When the kernel offers huge pages and the tunable is not set yet,
// replaces the process by the same program with GLIBC_TUNABLES extended; otherwise (or when that
// fails) returns and the program goes on as it is. KAVELIN_NO_HUGEPAGES=1 turns this off.
void UseHugePagesForLargeBuffers(char** argv);

// Whether this process runs with glibc's huge-page tunable set.
bool HugePagesTunableSet();

}  // namespace kavelin::platform
