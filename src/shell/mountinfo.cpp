/*
 * Parses mount tables into `Mount` records and hands this process's own table to callers, as raw
 * text, as records or as bare mount points. A table given by the tests is read and parsed again at
 * each call and never touches the kept copy. Otherwise `own_mounts` keeps an open descriptor, the
 * parsed records and the identity of the mount namespace, all under one lock, and parses again
 * only when a poll or a change of namespace calls for it. Callers share a const vector, so a copy
 * they hold stays valid after a newer one replaces it.
 */
#include "shell/mountinfo.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <mutex>

#include "shell/bounded_reads.hpp"
#include "shell/file_io.hpp"
#include "shell/text.hpp"

namespace platform {

// A backslash is an escape only when three octal digits follow it; otherwise it is copied as it
// stands. "\040" gives 0*64 + 4*8 + 0 = 32, a space.
std::string unescape_mount_field(std::string_view s) {
    auto octal = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '7'; };
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out.push_back(
                static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::vector<Mount> parse_mountinfo(std::string_view text) {
    std::vector<Mount> mounts;
    for (auto line : text::split_lines(text)) {
        std::vector<std::string_view> fields;
        size_t i = 0;
        while (i < line.size()) {
            size_t end = line.find(' ', i);
            if (end == std::string_view::npos) end = line.size();
            // Runs of spaces add no empty field, so the positions used below do not shift.
            if (end > i) fields.push_back(line.substr(i, end - i));
            i = end + 1;
        }
        // The fixed positions read below go up to 4, the mount point; a shorter line cannot be
        // used.
        if (fields.size() < 5) continue;
        Mount m;
        auto dev = fields[2];
        auto colon = dev.find(':');
        if (colon == std::string_view::npos) continue;
        // The whole text must be one number that fits: "8x", an empty text or an overflow is
        // refused.
        auto number = [](std::string_view t, unsigned& v) {
            auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
            return ec == std::errc() && end == t.data() + t.size();
        };
        if (!number(dev.substr(0, colon), m.major) || !number(dev.substr(colon + 1), m.minor)) {
            continue;
        }
        auto [id_end, id_ec] =
            std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), m.id);
        if (id_ec != std::errc() || id_end != fields[0].data() + fields[0].size()) continue;
        // The kernel names a removed root with "//deleted" after its path,
        // which no path itself can end with.
        m.root_deleted = fields[3].ends_with("//deleted");
        // The "//deleted" ending stays in `root`; the flag is set beside it, not in its place.
        m.root = unescape_mount_field(fields[3]);
        m.point = unescape_mount_field(fields[4]);
        // After the optional fields comes "-", the file-system type and the source.
        for (size_t k = 5; k < fields.size(); ++k) {
            // In "36 35 8:1 / /mnt rw shared:1 - ext4 /dev/sda1 rw" the "-" is field 7, so the
            // type is field 8, the source 9 and the options 10. The number of optional fields
            // varies, hence the search. Without a "-" the mount is kept with these three empty.
            if (fields[k] == "-") {
                if (k + 1 < fields.size()) m.type = unescape_mount_field(fields[k + 1]);
                if (k + 2 < fields.size()) m.source = unescape_mount_field(fields[k + 2]);
                if (k + 3 < fields.size()) m.options = std::string(fields[k + 3]);
                break;
            }
        }
        mounts.push_back(std::move(m));
    }
    return mounts;
}

namespace {

// The tests' mount table, when MOUNT_TABLE names a file (its text, or none
// when it cannot be read); not set otherwise.
std::optional<std::optional<std::string>> given_mount_table() {
    const char* file = std::getenv(MOUNT_TABLE);
    if (!file || !*file) return std::nullopt;
    return file_io::read_system_file(file);
}

}  // namespace

std::optional<std::string> read_mount_table() {
    // A given table that cannot be read comes back as none, without falling back on the real one.
    if (auto given = given_mount_table()) return *given;
    return file_io::read_system_file("/proc/self/mountinfo");
}

std::vector<std::string> mount_points(std::string_view mountinfo) {
    std::vector<std::string> points;
    for (auto& m : parse_mountinfo(mountinfo)) points.push_back(std::move(m.point));
    return points;
}

using file_io::Fd;

std::shared_ptr<const std::vector<Mount>> own_mounts() {
    if (auto given = given_mount_table()) {
        if (!*given) return nullptr;
        return std::make_shared<const std::vector<Mount>>(parse_mountinfo(**given));
    }
    static std::mutex lock;
    static Fd table;
    static std::shared_ptr<const std::vector<Mount>> known;
    static std::pair<dev_t, ino_t> space{};
    std::lock_guard guard(lock);
    struct stat ns {};
    const bool ns_known = ::stat("/proc/thread-self/ns/mnt", &ns) == 0;
    // An open table goes on describing the namespace it was opened in, so another namespace needs
    // a new descriptor. When the namespace cannot be told, everything is dropped at each call and
    // the table is read again.
    if (!ns_known || std::pair{ns.st_dev, ns.st_ino} != space) {
        table.reset();
        known.reset();
        space = ns_known ? std::pair{ns.st_dev, ns.st_ino} : std::pair<dev_t, ino_t>{};
    }
    if (table && known) {
        struct pollfd p {
            // With a timeout of 0 the poll never waits. An event and a failed poll both lead to a
            // new read.
            table.get(), POLLPRI, 0
        };
        // Nothing to report: the table is as it was read.
        if (::poll(&p, 1, 0) == 0) return known;
    }
    known.reset();
    if (!table) table = Fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (!table) return nullptr;
    // A change between the poll and this read only makes the next poll
    // report one more.
    std::optional<std::string> text;
    // The descriptor is rewound rather than reopened, since the kernel reports changes per open
    // file. If the read fails it is closed, and the next call starts from a new one.
    if (::lseek(table.get(), 0, SEEK_SET) == 0) text = file_io::read_all(table.get());
    if (!text) {
        table.reset();
        return nullptr;
    }
    known = std::make_shared<const std::vector<Mount>>(parse_mountinfo(*text));
    return known;
}

std::optional<std::vector<std::string>> mount_points() {
    auto mounts = own_mounts();
    if (!mounts) return std::nullopt;
    std::vector<std::string> points;
    points.reserve(mounts->size());
    // Copied, not moved: other callers may share these records.
    for (const auto& m : *mounts) points.push_back(m.point);
    return points;
}

}  // namespace platform
