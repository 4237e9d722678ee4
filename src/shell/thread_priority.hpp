// The priority of background threads.
#pragma once

#include <cstddef>

namespace platform {

// Start hook of background worker threads: nice 10 and the lowest
// best-effort I/O priority for the calling thread. Failures are ignored.
void quiet_pool(size_t worker_index);

}  // namespace platform
