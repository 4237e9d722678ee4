// Fixtures of the removal and measuring tests: mounts made for one test and
// undone afterwards, and a very deep tree built through descriptors.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shell/mount_ids.hpp"
#include "shell/mountinfo.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace removal_support {

namespace fs = std::filesystem;

// A mount made for one test, detached when it goes. Declare it after the
// temporary folder that holds it, so that it goes first.
class TestMount {
  public:
    // `source` (a folder or a file) bound onto `target`, which must exist.
    static TestMount bind(const fs::path& source, const fs::path& target) {
        TestMount m(target);
        if (::geteuid() != 0) {
            m.why_ = "bind mounts need root";
        } else if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            m.why_ = std::string("mount --bind is not permitted here: ") + std::strerror(errno);
        } else {
            m.mounted_ = true;
            m.remember_id();
        }
        return m;
    }
    // An overlay on `target`, which must exist: the folders `lowers` below
    // (the first one on top) and, when `upper` is given, `upper` above, with
    // `work` beside it. Without an upper folder it takes two lower ones.
    static TestMount overlay(const fs::path& target, const std::vector<fs::path>& lowers,
                             const std::optional<fs::path>& upper = std::nullopt,
                             const fs::path& work = {}) {
        TestMount m(target);
        std::string options = "lowerdir=";
        for (size_t i = 0; i < lowers.size(); ++i) options += (i ? ":" : "") + lowers[i].string();
        if (upper) options += ",upperdir=" + upper->string() + ",workdir=" + work.string();
        if (::geteuid() != 0) {
            m.why_ = "mounting an overlay needs root";
        } else if (::mount("overlay", target.c_str(), "overlay", 0, options.c_str()) != 0) {
            m.why_ =
                std::string("mounting an overlay is not permitted here: ") + std::strerror(errno);
        } else {
            m.mounted_ = true;
            m.remember_id();
        }
        return m;
    }
    // A small tmpfs on `target`, which must exist.
    static TestMount tmpfs(const fs::path& target, const std::string& size = "1m") {
        TestMount m(target);
        const std::string options = "size=" + size;
        if (::geteuid() != 0) {
            m.why_ = "mounting a tmpfs needs root";
        } else if (::mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            m.why_ = std::string("mounting a tmpfs is not permitted here: ") + std::strerror(errno);
        } else {
            m.mounted_ = true;
            m.remember_id();
        }
        return m;
    }
    TestMount(TestMount&& o) noexcept
        : target_(std::move(o.target_)), mounted_(o.mounted_), id_(o.id_), why_(std::move(o.why_)) {
        o.mounted_ = false;
    }
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;
    TestMount& operator=(TestMount&&) = delete;
    ~TestMount() { undo(); }

    explicit operator bool() const { return mounted_; }
    const std::string& why() const { return why_; }
    // Undone where the mount is now: a faulty move may have carried it
    // elsewhere (into the trash, say), so it is found by its id.
    void undo() {
        if (!mounted_) return;
        mounted_ = false;
        std::string at = target_.string();
        std::ifstream table("/proc/self/mountinfo");
        std::string line;
        while (id_ && std::getline(table, line)) {
            if (std::strtoull(line.c_str(), nullptr, 10) != id_) continue;
            auto points = platform::mount_points(line);
            if (!points.empty()) at = points.front();
        }
        ::umount2(at.c_str(), MNT_DETACH);
    }

  private:
    explicit TestMount(fs::path target) : target_(std::move(target)) {}
    void remember_id() {
        auto look = file_io::look_at(AT_FDCWD, target_.c_str());
        if (look && look->mount_id) id_ = *look->mount_id;
    }
    fs::path target_;
    bool mounted_ = false;
    uint64_t id_ = 0;
    std::string why_;
};

// What a tree holds, counted as the tree scan counts a folder: every
// entry's allocated blocks (the folder's own included), the length of the
// files, the files and the folders below the top.
struct Totals {
    uint64_t allocated = 0;
    uint64_t logical = 0;
    uint64_t files = 0;
    uint64_t dirs = 0;
};

// A chain of `depth` folders named `name` below the new folder `top`, with
// a small file in every `every`-th one; built through descriptors, so that
// paths far longer than PATH_MAX are no obstacle. Removed again (with rm,
// which walks any depth) when it goes, if it is still there.
class DeepTree {
  public:
    DeepTree(const fs::path& top, size_t depth, size_t every, const std::string& name = "d")
        : top_(top) {
        fs::create_directories(top);
        int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (size_t level = 1; level <= depth && fd >= 0; ++level) {
            if (level % every == 0) {
                int f = ::openat(fd, "file", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (f >= 0) {
                    ssize_t n = ::write(f, "some bytes\n", 11);
                    (void)n;
                    ::close(f);
                }
            }
            if (::mkdirat(fd, name.c_str(), 0755) != 0) break;
            int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
            ++made_;
        }
        if (fd >= 0) ::close(fd);
        // Counted once the whole chain stands, from the top down.
        fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0) totals_.allocated += uint64_t(st.st_blocks) * 512;
        while (fd >= 0) {
            if (::fstatat(fd, "file", &st, AT_SYMLINK_NOFOLLOW) == 0) {
                totals_.allocated += uint64_t(st.st_blocks) * 512;
                totals_.logical += uint64_t(st.st_size);
                totals_.files += 1;
            }
            int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
            if (fd >= 0 && ::fstat(fd, &st) == 0) {
                totals_.allocated += uint64_t(st.st_blocks) * 512;
                totals_.dirs += 1;
            }
        }
    }
    ~DeepTree() {
        struct stat st {};
        if (::lstat(top_.c_str(), &st) != 0) return;
        process::Options o;
        o.argv = {"rm", "-rf", "--one-file-system", top_.string()};
        o.timeout_ms = test_support::scaled_ms(120000);
        (void)process::run(o);
    }
    DeepTree(const DeepTree&) = delete;
    DeepTree& operator=(const DeepTree&) = delete;

    size_t made() const { return made_; }
    const Totals& totals() const { return totals_; }

  private:
    fs::path top_;
    size_t made_ = 0;
    Totals totals_;
};

// Where a test that mounts runs: `in_own_mounts` runs the test being run
// again, alone, in a process of its own with a private mount namespace
// (`unshare -m`), where what it mounts is seen by no other program and goes
// with the process. In that process the test goes on (`own`); here it ends
// once that run has (`ran`: its failures are reported here, with its
// output), or is skipped (`unavailable`, with the reason in `why`: no
// namespace could be made, or the run there skipped itself).
enum class Mounts { own, ran, unavailable };
inline constexpr const char* OWN_MOUNTS = "VONTREL_TEST_OWN_MOUNTS";
inline Mounts in_own_mounts(std::string& why) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    if (const char* inside = std::getenv(OWN_MOUNTS); inside && name == inside) return Mounts::own;
    if (::geteuid() != 0) {
        why = "a mount namespace of its own needs root";
        return Mounts::unavailable;
    }
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        why = "the test program cannot be found again: " + ec.message();
        return Mounts::unavailable;
    }
    process::Options o;
    o.argv = {"unshare", "-m", "--propagation", "private", self.string(), "--gtest_filter=" + name};
    o.env = {{OWN_MOUNTS, name}};
    o.timeout_ms = test_support::scaled_ms(300000);
    auto run = process::run(o);
    if (!run) {
        why = std::string("unshare cannot be started: ") + std::strerror(run.error());
        return Mounts::unavailable;
    }
    const std::string said = run->out + run->err;
    if (run->success() && said.find("[  SKIPPED ]") != std::string::npos) {
        why = "skipped in its own mount namespace:\n" + said;
        return Mounts::unavailable;
    }
    if (run->success() && said.find("[  PASSED  ] 1 test") != std::string::npos) return Mounts::ran;
    if (!run->success() && said.find("[ RUN      ]") == std::string::npos) {
        why = "no mount namespace of its own here:\n" + said;
        return Mounts::unavailable;
    }
    ADD_FAILURE() << "in its own mount namespace:\n" << said;
    return Mounts::ran;
}

// The number of descriptors this process holds open now.
inline size_t open_descriptors() {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::end(it);
         it.increment(ec))
        ++n;
    return n;
}

}  // namespace removal_support
