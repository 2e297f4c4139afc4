#pragma once
// The process's heap: how the C library's allocator is set up for a program
// that allocates and frees much memory on many threads at once.
namespace platform {

// Sets up the allocator; call it first thing at start, before any thread is
// made. On glibc each thread's arena then grows in large steps and keeps
// what it has freed for the next allocation, instead of growing a few pages
// at a time and handing memory back after large frees: each of those steps
// is a change of the process's mappings, which holds up every other
// thread's page faults while it runs (a catalog refresh of 200 releases
// made over a thousand). The cost is resident memory: up to some tens of
// megabytes freed at the top of each arena stay with the process for its
// next allocations instead of going back to the system. Elsewhere
// (Windows) it does nothing.
void set_up_heap();

}  // namespace platform
