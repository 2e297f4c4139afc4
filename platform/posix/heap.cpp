#include "platform/heap.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void set_up_heap() {
#if defined(__GLIBC__)
  // Arenas grow 16 MiB at a time, free memory at an arena's top goes back
  // to the system only past 32 MiB, and blocks below 4 MiB come from the
  // arenas rather than from mappings of their own, made and unmade for each.
  // Measured on a refresh of 200 releases of 1,000 files with a 100,000-file
  // install: as fast as with 64 MiB, 256 MiB and 32 MiB, at half their cost
  // in peak resident memory (about 20 MiB more than without any setting).
  mallopt(M_TOP_PAD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
}

}  // namespace platform
