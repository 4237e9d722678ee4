#include "shell/overlays.hpp"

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

namespace overlays_test {

namespace {

using namespace platform_support;

// The folders an overlay stacks, from its line of the mount table: the
// upper one first, then the lower ones, their escapes undone; data-only and
// relative folders left out; other file systems are no overlays.
TEST(PlatformOverlays, TheFoldersEachOverlayStacks) {
    struct Case {
        std::string options;
        std::vector<std::string> layers;
    } cases[] = {
        {"rw,lowerdir=/b/lo:/b/lo2,upperdir=/b/up,workdir=/b/wk,uuid=on",
         {"/b/up", "/b/lo", "/b/lo2"}},
        // "l o,w:x" written "l o\,w\:x" by the mounter, the table's escapes on top.
        {R"(rw,lowerdir=/b/l\040o\134\054w\134:x:/b/two,upperdir=/b/u\134\054p,workdir=/b/w)",
         {"/b/u,p", "/b/l o,w:x", "/b/two"}},
        {"ro,lowerdir=/l1:/l2::/d1::/d2", {"/l1", "/l2"}},
        {"rw,lowerdir+=/a,lowerdir+=/b\\134c,datadir+=/d,upperdir=/u,workdir=/w",
         {"/u", "/a", "/b\\c"}},
        {"ro,lowerdir=relative:/abs", {"/abs"}},
        {"ro", {}},
    };
    for (const auto& c : cases) {
        const std::string table =
            "70 47 0:41 /sub /home/u/box/merged rw,relatime - overlay overlay " + c.options + "\n";
        auto found = platform::overlays(table);
        ASSERT_EQ(found.size(), 1u) << c.options;
        EXPECT_EQ(found[0], (platform::Overlay{70, "/home/u/box/merged", 0, 41, "/sub", c.layers}))
            << c.options;
    }
    EXPECT_TRUE(platform::overlays("29 1 8:1 / / rw - ext4 /dev/sda1 rw,lowerdir=/x\n").empty());
}

// A file and its views through overlays are one file by all their names,
// through an overlay shown by another, a layer reached by a bind mount of
// one of its folders, and a copy the upper folder shadows; what an overlay
// hides (a whiteout) is no view of it. In a mount namespace of the test's
// own, where box/merged shows box/zlower below box/up, box/ro shows
// box/zlower (over an empty folder) and stacked shows box/merged again.
TEST(PlatformOverlays, OneFileByAllItsNamesThroughOverlays) {
    std::string why;
    switch (removal_support::in_own_mounts(why)) {
        case removal_support::Mounts::unavailable:
            GTEST_SKIP() << why;
        case removal_support::Mounts::ran:
            return;
        case removal_support::Mounts::own:
            break;
    }
    TempDir t;
    const fs::path top = fs::canonical(t.path), box = top / "box";
    write(box / "zlower/photo.jpg", "p");
    write(box / "zlower/shadowed.txt", "lower");
    write(box / "zlower/hidden.txt", "h");
    write(box / "zlower/sub/deep.txt", "d");
    write(box / "up/shadowed.txt", "upper");
    write(box / "up/new.txt", "n");
    ASSERT_EQ(::mknod((box / "up/hidden.txt").c_str(), S_IFCHR | 0600, makedev(0, 0)), 0);
    write(top / "other.txt", "p");
    for (const char* d : {"box/merged", "box/work", "box/ro", "box/empty", "stacked", "bound"})
        fs::create_directories(top / d);
    auto merged = removal_support::TestMount::overlay(box / "merged", {box / "zlower"}, box / "up",
                                                      box / "work");
    if (!merged) GTEST_SKIP() << merged.why();
    auto ro = removal_support::TestMount::overlay(box / "ro", {box / "zlower", box / "empty"});
    ASSERT_TRUE(ro) << ro.why();
    auto stacked =
        removal_support::TestMount::overlay(top / "stacked", {box / "merged", box / "empty"});
    ASSERT_TRUE(stacked) << stacked.why();
    auto bound = removal_support::TestMount::bind(box / "zlower/sub", top / "bound");
    ASSERT_TRUE(bound) << bound.why();

    auto names = [](const fs::path& p) {
        auto got = platform::overlay_names(p.string());
        std::sort(got.begin(), got.end());
        return got;
    };
    auto sorted = [](std::vector<fs::path> ps) {
        std::vector<std::string> out;
        for (const auto& p : ps) out.push_back(p.string());
        std::sort(out.begin(), out.end());
        return out;
    };
    struct Case {
        fs::path path;
        std::vector<fs::path> names;
    } cases[] = {
        {box / "merged/photo.jpg",
         {box / "zlower/photo.jpg", box / "ro/photo.jpg", top / "stacked/photo.jpg"}},
        {box / "zlower/photo.jpg",
         {box / "merged/photo.jpg", box / "ro/photo.jpg", top / "stacked/photo.jpg"}},
        {top / "stacked/photo.jpg",
         {box / "merged/photo.jpg", box / "zlower/photo.jpg", box / "ro/photo.jpg"}},
        {box / "up/new.txt", {box / "merged/new.txt", top / "stacked/new.txt"}},
        {box / "merged/shadowed.txt",
         {box / "up/shadowed.txt", box / "zlower/shadowed.txt", box / "ro/shadowed.txt",
          top / "stacked/shadowed.txt"}},
        {box / "zlower/hidden.txt", {box / "ro/hidden.txt"}},
        {top / "bound/deep.txt",
         {box / "merged/sub/deep.txt", box / "zlower/sub/deep.txt", box / "ro/sub/deep.txt",
          top / "stacked/sub/deep.txt"}},
        {top / "other.txt", {}},
        {box / "merged/none.txt", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(c.path), sorted(c.names)) << c.path;
}

}  // namespace

}  // namespace overlays_test
