#include "platform/heap.h"

namespace platform {

// The Windows heap needs no setting up: its low-fragmentation heap is on by
// default.
void set_up_heap() {}

}  // namespace platform
