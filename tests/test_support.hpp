// Shared helpers of the tests: temporary folders and small file utilities.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "shell/i18n.hpp"
#include "shell/platform.hpp"
#include "shell/process.hpp"

namespace test_support {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
  public:
    TempDir() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "vontrel-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // Test fixtures only: the folder was made by this object.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Sets the process-wide message language for a test and puts the former
// one back afterwards.
class English {
  public:
    explicit English(bool on = true) : was_(i18n::english()) { i18n::ENGLISH.store(on); }
    ~English() { i18n::ENGLISH.store(was_); }
    English(const English&) = delete;
    English& operator=(const English&) = delete;

  private:
    bool was_;
};

// Looks at `done` every few milliseconds until it answers true or `limit`
// has passed, and answers its last answer: a wait that ends on its
// condition, as soon on a quiet machine and as sure on a loaded one.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The disks as the program under test sees them: a table of folders with
// their free and total bytes, in a temporary folder of its own, that every
// disk reading of this process (and of the programs it starts) takes while
// the object lives; `set` replaces it whole, at once for a reader running
// alongside. The former setting comes back afterwards.
class DiskSpace {
  public:
    struct Disk {
        std::string folder;
        uint64_t available = 0;
        uint64_t total = 0;
    };
    explicit DiskSpace(const std::vector<Disk>& disks) {
        if (const char* was = ::getenv(platform::DISK_SPACE_TABLE)) was_ = was;
        set(disks);
        ::setenv(platform::DISK_SPACE_TABLE, file().c_str(), 1);
    }
    ~DiskSpace() {
        if (was_)
            ::setenv(platform::DISK_SPACE_TABLE, was_->c_str(), 1);
        else
            ::unsetenv(platform::DISK_SPACE_TABLE);
    }
    DiskSpace(const DiskSpace&) = delete;
    DiskSpace& operator=(const DiskSpace&) = delete;

    void set(const std::vector<Disk>& disks) {
        nlohmann::json table = nlohmann::json::object();
        for (const auto& d : disks)
            table[d.folder] = {{"available", d.available}, {"total", d.total}};
        const auto next = dir_ / "disks.json.next";
        std::ofstream(next, std::ios::binary | std::ios::trunc) << table.dump();
        std::filesystem::rename(next, file());
    }
    std::filesystem::path file() const { return dir_ / "disks.json"; }

  private:
    TempDir dir_;
    std::optional<std::string> was_;
};

// The fingerprint of what stands at `p` now (a link itself, not its target),
// or "missing".
inline std::string fingerprint_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "missing";
    return platform::fingerprint(st);
}

// The identity a cleanup checks for a copy of a duplicate that must stay.
inline std::string kept_fingerprint_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "missing";
    return platform::kept_fingerprint(st);
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A file of `size` bytes that takes no room on the disk (a sparse file, all
// zeros), optionally starting with `head`: a data file grown beyond reason.
inline void sparse_file(const std::filesystem::path& p, uint64_t size,
                        const std::string& head = "") {
    write_file(p, head);
    std::filesystem::resize_file(p, size);
}

// A JSON text of `depth` nested arrays around a number: "[[[1]]]" for 3.
inline std::string nested_json(size_t depth) {
    return std::string(depth, '[') + "1" + std::string(depth, ']');
}

// Runs the real git for a fixture, with no user or system configuration and
// a fixed identity. True when it exits with 0.
inline bool fixture_git(const std::filesystem::path& dir, std::vector<std::string> args,
                        const std::vector<std::pair<std::string, std::string>>& env = {}) {
    process::Options o;
    o.argv = {"git",
              "-C",
              dir.string(),
              "-c",
              "user.name=Fixture",
              "-c",
              "user.email=fixture@example.invalid",
              "-c",
              "init.defaultBranch=main"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {{"GIT_CONFIG_GLOBAL", "/dev/null"},
             {"GIT_CONFIG_NOSYSTEM", "1"},
             {"GIT_DIR", std::nullopt},
             {"GIT_WORK_TREE", std::nullopt}};
    for (const auto& [name, value] : env) o.env.emplace_back(name, value);
    o.timeout_ms = 30000;
    auto r = process::run(o);
    return r && r->success();
}

// What `du` says a path takes on disk, in bytes (hard links counted once).
inline uint64_t du_bytes(const std::filesystem::path& p) {
    process::Options o;
    o.argv = {"du", "-s", "-B1", "--", p.string()};
    o.timeout_ms = 30000;
    auto r = process::run(o);
    if (!r || !r->success()) return 0;
    return std::stoull(r->out);
}

// A new repository in `dir` (created when missing).
inline bool fixture_repo(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    return fixture_git(dir, {"init", "-q"});
}

// `n` bytes of noise that no compressor shrinks, the same for one seed.
inline std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// `n` bytes of plain text that compresses well: numbered lines that repeat
// every `period` lines.
inline std::string text_bytes(size_t n, unsigned period) {
    std::string s;
    for (size_t i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i % period) + " of some plain text\n";
    s.resize(n);
    return s;
}

// Runs a program with the given arguments, at most two minutes; an empty
// result when it could not start.
inline process::Result run_program(std::vector<std::string> argv) {
    process::Options o;
    o.argv = std::move(argv);
    o.timeout_ms = 120000;
    return process::run(o).value_or(process::Result{});
}

}  // namespace test_support
