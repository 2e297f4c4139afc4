#include "platform/heap.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void set_up_heap() {
#if defined(__GLIBC__)
  // Arenas grow 64 MiB at a time, free memory at an arena's top goes back
  // to the system only past 256 MiB, and blocks below 32 MiB come from the
  // arenas rather than from mappings of their own, made and unmade for each.
  mallopt(M_TOP_PAD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

}  // namespace platform
