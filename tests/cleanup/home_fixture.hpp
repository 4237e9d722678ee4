// A small home folder for the global cleanup: projects in real git working
// copies, old dependencies, application caches and old downloads.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace home_fixture {

namespace fs = std::filesystem;

// Sets the modification (and access) time `days` days back, links not followed.
inline bool age(const fs::path& p, double days) {
    struct timespec t[2];
    t[0].tv_sec = t[1].tv_sec = std::time(nullptr) - static_cast<time_t>(days * 86400);
    t[0].tv_nsec = t[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW) == 0;
}

// A file of `bytes` apparent size that takes no room on disk.
inline bool sparse(const fs::path& p, off_t bytes) {
    fs::create_directories(p.parent_path());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, bytes) == 0;
    return ::close(fd) == 0 && ok;
}

constexpr off_t MIB = 1 << 20;

// Builds the home under `home`; false when a step failed.
inline bool build(const fs::path& home) {
    using test_support::fixture_git;
    using test_support::fixture_repo;
    using test_support::write_file;
    const fs::path p = home / "Projects";
    bool ok = true;
    // A Rust project whose target/ git ignores, and one whose target/ it does not.
    ok &= fixture_repo(p / "rust-ignored");
    write_file(p / "rust-ignored/Cargo.toml", "[package]\n");
    write_file(p / "rust-ignored/.gitignore", "/target/\n");
    write_file(p / "rust-ignored/target/debug/app", std::string(10000, 'x'));
    ok &= fixture_repo(p / "rust-plain");
    write_file(p / "rust-plain/Cargo.toml", "[package]\n");
    write_file(p / "rust-plain/target/debug/app", std::string(10000, 'x'));
    ok &= age(p / "rust-ignored/target", 3) && age(p / "rust-plain/target", 3);
    // Old dependencies with and without a lockfile, outside any working copy.
    write_file(p / "web-lock/package.json", "{}");
    write_file(p / "web-lock/yarn.lock", "");
    write_file(p / "web-lock/node_modules/left-pad/index.js", "module.exports = 1;\n");
    write_file(p / "web-nolock/package.json", "{}");
    write_file(p / "web-nolock/node_modules/left-pad/index.js", "module.exports = 1;\n");
    write_file(p / "web-young/package.json", "{}");
    write_file(p / "web-young/node_modules/x/index.js", "");
    ok &= age(p / "web-lock/node_modules", 200) && age(p / "web-nolock/node_modules", 200);
    // Application caches: one the user caches propose, ones they leave to
    // the development caches, and a hidden one.
    write_file(home / ".cache/thumbnails/large/a.png", std::string(5000, 'p'));
    write_file(home / ".cache/pip/http/x", std::string(3000, 'p'));
    write_file(home / ".cache/JetBrains/idx", "j");
    write_file(home / ".cache/.hidden/x", "h");
    write_file(home / ".npm/_cacache/index", std::string(2000, 'n'));
    // Downloads: a 200 MiB zip 100 days old, and an old folder holding an archive.
    ok &= sparse(home / "Downloads/big.zip", 200 * MIB) && age(home / "Downloads/big.zip", 100);
    ok &= sparse(home / "Downloads/old-stuff/inner.tar.gz", 150 * MIB);
    ok &= age(home / "Downloads/old-stuff", 120);
    write_file(home / "Downloads/fresh.txt", "new");
    write_file(home / "Documents/setup.DEB", "deb");
    return ok;
}

}  // namespace home_fixture
