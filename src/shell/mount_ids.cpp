/*
 * Reads through statx what an entry is and which mount it lies on, so that a caller can tell where
 * a folder tree passes onto another mount. `look_at` gathers this into a `Look`, and `other_mount`
 * compares an entry's with that of the top folder. `pseudo_file_system` judges an open descriptor
 * by its file system type instead.
 */
#include "shell/mount_ids.hpp"

#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace file_io {

// statx gives device numbers as separate major and minor parts; makedev joins them, so that st_dev
// compares equal to the one from fstat.
struct stat stat_of(const struct statx& sx) {
    struct stat st {};
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = sx.stx_ino;
    st.st_mode = sx.stx_mode;
    st.st_nlink = sx.stx_nlink;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_blksize = sx.stx_blksize;
    st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
    st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
    st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
    return st;
}

namespace {

std::optional<uint64_t> mount_id_in(const struct statx& sx) {
    // stx_mask tells which fields were really filled. Without this bit the id field holds no
    // answer, and its 0 would make unrelated mounts look the same.
    if (!(sx.stx_mask & STATX_MNT_ID)) return std::nullopt;
    return sx.stx_mnt_id;
}

}  // namespace

std::optional<uint64_t> mount_id_of(int fd) {
    struct statx sx {};
    // The empty path with AT_EMPTY_PATH asks about the descriptor itself.
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) != 0)
        return std::nullopt;
    return mount_id_in(sx);
}

std::expected<Look, int> look_at(int dir, const char* name) {
    struct statx sx {};
    // An empty `name` asks about `dir` itself. A link is described rather than its target, and
    // looking at an automount point does not trigger the mount.
    int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == 0 ? AT_EMPTY_PATH : 0);
    if (::statx(dir, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0)
        return std::unexpected(errno);
    Look l;
    l.st = stat_of(sx);
    l.mount_id = mount_id_in(sx);
    // The attribute bit means something only when the mask says it is supported; otherwise this
    // stays false and `other_mount` relies on device and mount id.
    l.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                   (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return l;
}

bool other_mount(const Look& entry, const Look& top) {
    if (entry.mount_root || entry.st.st_dev != top.st.st_dev) return true;
    // A bind mount can keep the same device number, so ids 31 and 45 on one device still mean two
    // mounts. When either id is unknown, the entry counts as being on the same mount.
    return entry.mount_id && top.mount_id && *entry.mount_id != *top.mount_id;
}

bool pseudo_file_system(int fd) {
    struct statfs sf {};
    int rc;
    do {
        rc = ::fstatfs(fd, &sf);
    } while (rc != 0 && errno == EINTR);
    // A type that cannot be read gets the same answer as a pseudo file system.
    if (rc != 0) return true;
    // The magic numbers of <linux/magic.h>, written out so that no kernel
    // header is needed.
    switch (static_cast<unsigned long>(sf.f_type)) {
        case 0x9fa0:      // proc
        case 0x62656572:  // sysfs
        case 0x1cd1:      // devpts
        case 0x27e0eb:    // cgroup
        case 0x63677270:  // cgroup2
        case 0x64626720:  // debugfs
        case 0x74726163:  // tracefs
        case 0x73636673:  // securityfs
        case 0x6165676c:  // pstore
        case 0xcafe4a11:  // bpf
        case 0x62656570:  // configfs
        case 0x65735543:  // fusectl
        case 0x19800202:  // mqueue
        case 0xf97cff8c:  // selinuxfs
        case 0xde5e81e4:  // efivarfs
        case 0x42494e4d:  // binfmt_misc
        case 0x6e736673:  // nsfs
        case 0x67596969:  // rpc_pipefs
        case 0x0187:      // autofs
            return true;
        // Types not listed count as ordinary storage, tmpfs among them although it lives in
        // memory.
        default:
            return false;
    }
}

}  // namespace file_io
