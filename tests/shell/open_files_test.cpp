#include "shell/open_files.hpp"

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

namespace platform {
void PrintTo(const Holder& h, std::ostream* os) {
    *os << "{\"" << h.name << "\", " << (h.certain ? "certain" : "uncertain") << "}";
}
}  // namespace platform

namespace open_files_test {

namespace {

using namespace platform_support;

TEST(PlatformOpenFiles, ParsesLsofFieldOutput) {
    struct Case {
        std::string out;
        platform::OpenFiles map;
    } cases[] = {
        {"n/a\ncx\nn/b\n", {{"/a", ""}, {"/b", "x"}}},                // a name before any command
        {"p1\ncone\nf3\nn/f\np2\nctwo\nf4\nn/f\n", {{"/f", "two"}}},  // the last one wins
        {"p1\r\ncsh\r\nf1\r\nn/with space\r\n", {{"/with space", "sh"}}},
        {"cfoo\nn/last", {{"/last", "foo"}}},  // no final line break
        {"\n\np3\nf1\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::parse_lsof(c.out), c.map) << c.out;
}

TEST(PlatformOpenFiles, FindsAFileHeldOpenByAnotherProcess) {
    EXPECT_TRUE(platform::open_files({}).empty());
    TempDir t;
    auto held = fs::canonical(t.path).string() + "/held, 100%.log";
    auto idle = fs::canonical(t.path).string() + "/idle.log";
    write(held, "x\n");
    write(idle, "x\n");
    auto tail = process::spawn({"tail", "-f", held});
    ASSERT_TRUE(tail.has_value());
    platform::OpenFiles map;
    EXPECT_TRUE(eventually([&] {
        map = platform::open_files({idle, held});
        return map.count(held) == 1;
    }));
    EXPECT_EQ(map[held], "tail");
    EXPECT_EQ(map.count(idle), 0u);
    auto checked = platform::check_open_files({held});
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_EQ(checked->count(held), 1u);
    tail->kill();
    ASSERT_TRUE(tail->wait_for(test_support::scaled_ms(60000)));
    auto after = platform::check_open_files({held});
    ASSERT_TRUE(after.has_value()) << after.error();
    EXPECT_TRUE(after->empty());
}

}  // namespace

// Who works in a folder, runs a program from it, maps one of its files or
// holds one open, read from a process table laid out as /proc is. A link is
// a use by its text or by what it reaches: through another name of the
// same folder (as a program in another mount namespace names it), its text
// tells nothing, its device and inode do.
TEST(PlatformProcesses, HolderReadsFoldersProgramsMapsAndDescriptors) {
    TempDir t;
    const fs::path base = fs::canonical(t.path);
    const fs::path cache = base / "home/u/.cache";
    for (const char* f : {"app/lock", "apple", "tool/bin/player", "thumbs/x.png", "my index/db",
                          "boxed/deep/f", "mapped/f"})
        write(cache / f, "x");
    for (const char* d : {"other/sub", "ap", "empty"}) fs::create_directories(cache / d);
    // The cache as a container sees it, under another path.
    fs::create_directories(base / "container");
    fs::create_symlink(cache, base / "container/cache");
    const fs::path proc = base / "proc";
    auto process = [&](const char* pid, const char* comm, const fs::path& cwd,
                       std::vector<std::string> fds) {
        fs::create_directories(proc / pid / "fd");
        std::ofstream(proc / pid / "comm") << comm << "\n";
        fs::create_symlink(cwd, proc / pid / "cwd");
        for (size_t i = 0; i < fds.size(); ++i)
            fs::create_symlink(fds[i], proc / pid / "fd" / std::to_string(i));
    };
    process("101", "editor", base / "home/u", {"socket:[77]", (cache / "app/lock").string()});
    process("102", "shell", cache / "other/sub", {});
    process("103", "pipe", "/", {"pipe:[5]", (cache / "apple").string()});
    // A program run from a cache folder, and files mapped without a
    // descriptor left open: through "map_files", else through "maps".
    process("104", "player", "/", {});
    fs::create_symlink(cache / "tool/bin/player", proc / "104/exe");
    process("105", "viewer", "/", {});
    fs::create_directories(proc / "105/map_files");
    fs::create_symlink(cache / "thumbs/x.png", proc / "105/map_files/7f00-7f10");
    process("106", "indexer", "/", {});
    struct stat mapped {};
    ASSERT_EQ(::lstat((cache / "mapped/f").c_str(), &mapped), 0);
    char dev[32];
    std::snprintf(dev, sizeof dev, "%02x:%02x", ::major(mapped.st_dev), ::minor(mapped.st_dev));
    std::ofstream(proc / "106/maps")
        << "55d0-55d1 r-xp 00000000 fd:01 42                         /usr/bin/indexer\n"
           "7f00-7f10 r--s 00000000 fd:01 1234                       "
        << (cache / "my index/db").string()
        << "\n"
           "7f10-7f20 r--s 00000000 "
        << dev << " " << mapped.st_ino
        << "                       /elsewhere/f\n"
           "7f20-7f30 rw-p 00000000 00:00 0 \n"
           "7ffc-7ffd rw-p 00000000 00:00 0                          [stack]\n";
    process("107", "boxed", base / "container/cache/boxed/deep", {});
    fs::create_directories(proc / "self");  // not a process number
    struct Case {
        fs::path dir;
        std::optional<std::string> holder;
    } cases[] = {
        {cache / "app", "editor"},        // a file of it open
        {cache / "other", "shell"},       // working inside it
        {cache / "app/", "editor"},       // a trailing separator changes nothing
        {cache / "ap", std::nullopt},     // components, not text prefixes
        {cache / "empty", std::nullopt},  // nobody
        {cache / "tool", "player"},       // its program
        {cache / "thumbs", "viewer"},     // a mapped file
        {cache / "my index", "indexer"},  // a mapped file, from "maps"
        {cache / "mapped", "indexer"},    // from "maps", by device and inode
        {cache / "boxed", "boxed"},       // its working folder under another name
        {base / "container/cache/boxed", "boxed"},
    };
    for (const auto& c : cases) {
        auto found = platform::holder(c.dir.string(), platform::Unreadable::ignored, proc.string());
        EXPECT_EQ(found ? std::optional<std::string>(found->name) : std::nullopt, c.holder)
            << c.dir;
        if (found) {
            EXPECT_TRUE(found->certain) << c.dir;
        }
    }
    // A process table that cannot be read tells nothing; an unattended
    // cleaning then counts the folder as possibly in use.
    const std::string missing = (proc / "missing").string();
    EXPECT_EQ(platform::holder((cache / "empty").string(), platform::Unreadable::ignored, missing),
              std::nullopt);
    EXPECT_EQ(platform::holder((cache / "empty").string(), platform::Unreadable::suspect, missing),
              (platform::Holder{"", false}));
    EXPECT_EQ(platform::holder((cache / "gone").string(), platform::Unreadable::suspect, missing),
              std::nullopt);
}

// Programs of a mount namespace of their own, where the folder is bound
// under another path: the working folder, an open file and a file mapped
// with no descriptor left are all seen, by what the links reach.
TEST(PlatformProcesses, HolderSeesProgramsOfAnotherMountNamespace) {
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace with a bind mount needs root";
    if (!fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "unshare is not installed";
    TempDir t;
    const fs::path base = fs::canonical(t.path);
    const fs::path dir = base / "cache/app";
    const fs::path data = dir / "data.bin";
    write(data, std::string(8192, 'd'));
    fs::create_directories(dir / "sub");
    fs::create_directories(base / "mnt");
    // Each body runs with the folder bound on $2 in its own namespace.
    struct Case {
        const char* how;
        std::string body;
        std::string name;  // the program, once it holds the folder
        bool file;         // the data file is held, not only the folder
    } cases[] = {
        {"working folder", "cd \"$2/sub\" && exec sleep 120", "sleep", false},
        {"open file", "exec 3<\"$2/data.bin\" && exec sleep 120", "sleep", true},
        {"mapped file", "exec python3 -c \"$3\" \"$2/data.bin\"", "mapper", true},
    };
    const std::string mapper =
        "import ctypes, os, sys, time\n"
        "libc = ctypes.CDLL(None, use_errno=True)\n"
        "libc.mmap.restype = ctypes.c_void_p\n"
        "libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int,\n"
        "                      ctypes.c_int, ctypes.c_long]\n"
        "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
        "if libc.mmap(None, 4096, 1, 1, fd, 0) in (None, ctypes.c_void_p(-1).value):\n"
        "    sys.exit(1)\n"
        "os.close(fd)\n"
        "os.chdir('/')\n"
        "with open('/proc/self/comm', 'w') as comm:\n"
        "    comm.write('mapper')\n"
        "time.sleep(120)\n";
    for (const auto& c : cases) {
        auto user = process::spawn({"unshare", "-m", "--propagation", "private", "sh", "-c",
                                    "mount --bind \"$1\" \"$2\" && " + c.body, "sh", dir.string(),
                                    (base / "mnt").string(), mapper});
        ASSERT_TRUE(user) << c.how;
        const std::string comm = "/proc/" + std::to_string(user->pid()) + "/comm";
        eventually(
            [&] {
                return test_support::proc_file(comm.c_str()).starts_with(c.name) || user->exited();
            },
            60s);
        ASSERT_TRUE(test_support::proc_file(comm.c_str()).starts_with(c.name)) << c.how;
        EXPECT_EQ(platform::holder(dir.string(), platform::Unreadable::ignored),
                  (platform::Holder{c.name, true}))
            << c.how;
        if (c.file) {
            EXPECT_EQ(platform::open_state(data.string()), platform::OpenState::open) << c.how;
            EXPECT_EQ(platform::holder(data.string(), platform::Unreadable::ignored),
                      (platform::Holder{c.name, true}))
                << c.how;
        }
        user->kill();
        ASSERT_TRUE(user->wait_for(test_support::scaled_ms(60000))) << c.how;
        EXPECT_EQ(platform::holder(dir.string(), platform::Unreadable::ignored), std::nullopt)
            << c.how;
        EXPECT_EQ(platform::open_state(data.string()), platform::OpenState::closed) << c.how;
    }
}

// Where the kernel can be asked about a file, its answer stands; where it
// cannot (a file of another owner, which a user without the right to lease
// it cannot lease), the process table answers, by device and inode.
TEST(PlatformProcesses, AFileThatCannotBeLeasedIsAnsweredByTheProcessTable) {
    if (::geteuid() != 0) GTEST_SKIP() << "asking as another user needs root";
    TempDir t;
    const fs::path base = fs::canonical(t.path);
    ::chmod(base.c_str(), 0755);
    const fs::path file = base / "data.bin", free_file = base / "free.bin";
    write(file, "x");
    write(free_file, "x");
    // A table where "editor" holds data.bin under another name, and nobody
    // holds free.bin.
    fs::create_symlink(base, base / "alias");
    const fs::path proc = base / "proc";
    fs::create_directories(proc / "101/fd");
    std::ofstream(proc / "101/comm") << "editor\n";
    fs::create_symlink("/", proc / "101/cwd");
    fs::create_symlink(base / "alias/data.bin", proc / "101/fd/3");
    for (const auto& p : fs::recursive_directory_iterator(base))
        if (!p.is_symlink()) ::chmod(p.path().c_str(), p.is_directory() ? 0755 : 0644);

    // Asked by this process, which may lease any file: nothing has it open,
    // whatever the table says.
    EXPECT_EQ(platform::open_state(file.string()), platform::OpenState::closed);
    EXPECT_EQ(platform::holder(file.string(), platform::Unreadable::ignored, proc.string()),
              std::nullopt);

    // Asked by another user, for whom neither file can be leased: 0 when the
    // table named editor for data.bin and nobody for free.bin.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(10);
        if (platform::open_state(file.string()) != platform::OpenState::unknown) ::_exit(11);
        const auto held =
            platform::holder(file.string(), platform::Unreadable::ignored, proc.string());
        if (held != platform::Holder{"editor", true}) ::_exit(12);
        if (platform::holder(free_file.string(), platform::Unreadable::ignored, proc.string()))
            ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10: could not become another user, 11: the lease answered, 12: the table's holder "
           "was not found, 13: a holder was found for a file nobody holds";
}

}  // namespace open_files_test
