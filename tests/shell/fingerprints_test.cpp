/*
 * Checks how a stat record becomes a short text that changes with the file, and when two records
 * count as one version, one set of times or one file. Two tests build their records in memory, so
 * that dates before 1970 or in the year 3000 need no file system that can hold them. The third
 * changes a real file in a temporary folder and calls stat after each change.
 */
#include "shell/fingerprints.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform_support.hpp"
#include "removal_support.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/i18n.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace fingerprints_test {

namespace {

using namespace platform_support;

// Fields not passed stay zero, the access and change times among them, so a test sets those itself
// where they matter.
struct stat make_stat(uint64_t dev, uint64_t ino, int64_t sec, long nsec, int64_t size) {
    struct stat st {};
    st.st_dev = dev;
    st.st_ino = ino;
    st.st_mtim.tv_sec = sec;
    st.st_mtim.tv_nsec = nsec;
    st.st_size = size;
    return st;
}

// The time in the text is seconds times 10^9 plus nanoseconds, so 1 s and 5 ns give 1000000005. A
// time before 1970 gives 0 in both results, even at -1 s and 999999999 ns.
TEST(PlatformFingerprint, FormatsDeviceInodeNanosecondsAndSize) {
    struct Case {
        int64_t sec;
        long nsec;
        uint64_t secs;
        std::string fp;
    } cases[] = {
        {0, 0, 0, "66306:42:0:7"},
        {-100, 0, 0, "66306:42:0:7"},        // before the epoch
        {-1, 999999999, 0, "66306:42:0:7"},  // one nanosecond before it
        {1, 5, 1, "66306:42:1000000005:7"},
        {1700000000, 123456789, 1700000000, "66306:42:1700000000123456789:7"},
        // Beyond 2^64 nanoseconds (the year 3000): needs 128 bits.
        {32503680000, 7, 32503680000, "66306:42:32503680000000000007:7"},
    };
    for (const auto& c : cases) {
        auto st = make_stat(66306, 42, c.sec, c.nsec, 7);
        EXPECT_EQ(platform::mtime_secs(st), c.secs) << c.sec;
        EXPECT_EQ(platform::fingerprint(st), c.fp) << c.sec;
    }
    // The largest device and inode must print as unsigned numbers; through a signed 64-bit type
    // they would come out as -1.
    auto big = make_stat(UINT64_MAX, UINT64_MAX, 0, 0, INT64_MAX);
    EXPECT_EQ(platform::fingerprint(big),
              "18446744073709551615:18446744073709551615:0:9223372036854775807");
}

TEST(PlatformFingerprint, FollowsEveryChangeOfARealFile) {
    TempDir t;
    auto file = t / "f";
    write(file, "abc");
    // Calls stat anew each time, so the text shows the file as it is at that moment.
    auto fp_of = [&] {
        struct stat st;
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        return platform::fingerprint(st);
    };
    // UTIME_OMIT leaves the access time alone; the second entry sets the modification time. A
    // failed ASSERT_EQ leaves just this lambda, and the test runs on.
    auto set_mtime = [&](time_t sec, long nsec) {
        timespec times[2] = {{0, UTIME_OMIT}, {sec, nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    set_mtime(1700000000, 100);
    auto first = fp_of();
    EXPECT_EQ(fp_of(), first);  // unchanged file, same text
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(first, std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) +
                         ":1700000000000000100:3");

    set_mtime(1700000000, 200);  // touched within the same second
    auto touched = fp_of();
    // Only the nanoseconds differ, 200 against 100, so a text made from whole seconds would miss
    // the touch.
    EXPECT_NE(touched, first);

    write(file, "abcd");  // a new size, with the old time put back
    set_mtime(1700000000, 200);
    EXPECT_NE(fp_of(), touched);

    set_mtime(-86400, 0);  // 31 December 1969
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    ASSERT_LT(st.st_mtim.tv_sec, 0) << "file system cannot store times before 1970";
    EXPECT_EQ(platform::mtime_secs(st), 0u);
    EXPECT_EQ(platform::fingerprint(st),
              std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":0:4");
}

// Two readings are one version only when nothing but the access time
// differs; times are compared whole, also before the epoch and past 2^63
// nanoseconds, where a count of nanoseconds would no longer hold them. They
// are of one file whatever changed but the device or the inode.
TEST(PlatformFingerprint, OneVersionHasTheSameIdentitySizeAndTimes) {
    const struct stat seen = [] {
        struct stat st = make_stat(66306, 42, 1700000000, 100, 7);
        st.st_ctim = {1700000000, 300};
        st.st_atim = {1700000000, 500};
        return st;
    }();
    // same_times looks at the modification and change times, same_file at device and inode,
    // same_version at all of these and the size. Another size thus keeps the times and the file
    // but makes another version. The lambdas must capture nothing, or they would not convert to
    // the plain function pointer.
    struct Case {
        const char* what;
        void (*change)(struct stat&);
        bool same_version, same_times, same_file;
    } cases[] = {
        {"nothing", [](struct stat&) {}, true, true, true},
        {"read again", [](struct stat& st) { st.st_atim.tv_sec += 60; }, true, true, true},
        {"another device", [](struct stat& st) { st.st_dev += 1; }, false, true, false},
        {"another inode", [](struct stat& st) { st.st_ino += 1; }, false, true, false},
        {"another size", [](struct stat& st) { st.st_size += 1; }, false, true, true},
        {"touched", [](struct stat& st) { st.st_mtim.tv_nsec += 1; }, false, false, true},
        {"changed, time put back", [](struct stat& st) { st.st_ctim.tv_nsec += 1; }, false, false,
         true},
        {"a second later", [](struct stat& st) { st.st_ctim.tv_sec += 1; }, false, false, true},
        {"before the epoch",
         [](struct stat& st) {
             st.st_mtim = {-1, 999999999};
         },
         false, false, true},
        {"year 3000", [](struct stat& st) { st.st_mtim.tv_sec = 32503680000; }, false, false, true},
    };
    for (const auto& c : cases) {
        struct stat now = seen;
        c.change(now);
        EXPECT_EQ(platform::same_version(seen, now), c.same_version) << c.what;
        EXPECT_EQ(platform::same_version(now, seen), c.same_version) << c.what;
        EXPECT_EQ(platform::same_times(seen, now), c.same_times) << c.what;
        EXPECT_EQ(platform::same_file(seen, now), c.same_file) << c.what;
        EXPECT_EQ(platform::same_file(now, seen), c.same_file) << c.what;
    }
    struct stat early = make_stat(66306, 42, -100, 0, 7), earlier = early;
    earlier.st_mtim.tv_sec = -200;
    // Both times count as 0, so both texts read 66306:42:0:7. Equal fingerprints therefore do not
    // prove one version before 1970, whereas same_version compares the times as they are.
    EXPECT_EQ(platform::fingerprint(early), platform::fingerprint(earlier));
    EXPECT_FALSE(platform::same_version(early, earlier));
}

}  // namespace

}  // namespace fingerprints_test
