#pragma once

// Opening a large workspace builds a few hundred megabytes of objects in
// fresh memory. Inside a virtual machine each 4 KiB page faulted in costs a
// trap of its own; glibc's heap can ask the kernel for transparent 2 MiB
// pages instead, which opens a 100 000-message workspace in about half the
// time. glibc reads that choice (the tunable glibc.malloc.hugetlb) only when
// a program starts, so a program that wants it starts itself once more with
// the tunable set.

namespace shell {

// Call first thing in main(). Unless the heap already asks for huge pages
// or the system has them off, replaces the process with the same program,
// arguments and environment plus the tunable (the pid stays the same).
// When that cannot be done, returns and the program goes on as it is.
void start_with_large_pages();

} // namespace shell
