// The kind of the disk under a path, hard or not, how many reading threads
// it takes, and how many processors this process may run on. The probe's
// flag is the only state kept here.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace platform {

namespace rotational {
// True while a disk probe thread runs.
inline std::atomic<bool> PENDING{false};

// Whether the disk mounted at the longest mount point leading `path` is a hard
// disk, from the text of /proc/self/mountinfo and the folder /sys/dev/block.
// Only a disk reported as a hard disk counts: virtual block devices whose
// flag is the kernel's default (virtio "vd*", xen "xvd*", "nbd*", "zram*",
// "loop*", and device-mapper or RAID devices built only on those) are of
// undetermined kind, as are devices without a flag.
bool judge(const std::string& path, std::string_view mountinfo, const std::string& sys_dev_block);
}  // namespace rotational

// Reading threads for the disk holding `path`: 2 on a hard disk, else 8. Waits
// at most 2 seconds for the probe; answers 8 at once while one still runs.
int io_threads(const std::string& path);

// The logical processors this process may run on (its affinity: fewer than
// the machine's when it is pinned to some, by taskset or a container's CPU
// set); 0 when the system does not tell.
unsigned processors();

// Whether the disk of the block device `major`:`minor` reports itself
// removable, by the folder /sys/dev/block `sys_dev_block`; false when the
// device is not known there.
bool device_is_removable(const std::string& sys_dev_block, unsigned major, unsigned minor);

}  // namespace platform
