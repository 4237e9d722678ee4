/*
 * Lowers one thread's CPU and I/O priority, leaving its siblings unchanged.
 */
#include "shell/thread_priority.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

void quiet_pool(size_t /*worker_index*/) {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    // With this selector, the id 0 passed below means the calling thread.
    constexpr int kWhoProcess = 1;                    // IOPRIO_WHO_PROCESS
    constexpr int kBestEffortLowest = (2 << 13) | 7;  // class 2, level 7: 16391
    ::syscall(SYS_ioprio_set, kWhoProcess, 0, kBestEffortLowest);
}

}  // namespace platform
