#include "shell/open_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <set>

#include "shell/executables.hpp"
#include "shell/file_io.hpp"
#include "shell/i18n.hpp"
#include "shell/paths.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"
#include "shell/walker.hpp"

namespace platform {

using file_io::Fd;

OpenFiles parse_lsof(std::string_view output) {
    OpenFiles map;
    std::string command;
    for (auto line : text::split_lines(output)) {
        if (line.starts_with("c")) {
            command = line.substr(1);
        } else if (line.starts_with("n")) {
            map[std::string(line.substr(1))] = command;
        }
    }
    return map;
}

namespace {

using DevIno = std::pair<uint64_t, uint64_t>;

DevIno id_of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool denied(int err) {
    return err == EACCES || err == EPERM;
}

// Asks lsof about `paths` in one run.
std::expected<OpenFiles, std::string> ask_lsof(const std::vector<std::string>& paths,
                                               int timeout_ms) {
    auto cannot = [](std::string_view why) {
        return std::unexpected(
            text::subst(i18n::tr("Impossible de vérifier les fichiers ouverts : {}",
                                 "Cannot check for open files: {}"),
                        {why}));
    };
    auto lsof = first_regular({"/usr/sbin/lsof", "/usr/bin/lsof", "/bin/lsof"});
    if (!lsof) return cannot(i18n::tr("lsof est introuvable.", "lsof is not installed."));
    process::Options run;
    run.argv = {*lsof, "-w", "-Fcn", "--"};
    run.argv.insert(run.argv.end(), paths.begin(), paths.end());
    run.capture_err = false;
    run.timeout_ms = timeout_ms;
    auto done = process::run(run);
    if (!done) return cannot(text::subst("{}: {}", {*lsof, process::error_text(done.error())}));
    if (done->timed_out) {
        return cannot(i18n::tr("lsof n'a pas répondu à temps.", "lsof did not answer in time."));
    }
    if (done->signal != 0) {
        return cannot(i18n::tr("lsof s'est arrêté anormalement.", "lsof ended abnormally."));
    }
    // lsof exits with 1 when no path is open at all: the status says nothing.
    return parse_lsof(text::lossy_utf8(done->out));
}

// The lease question of `open_state`, for the entry `name` of the folder
// `dir` (AT_FDCWD: a path).
OpenState lease_probe(int dir, const char* name, const struct stat* seen) {
    constexpr int FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Not even the access time moves, where the file is ours.
    Fd fd(::openat(dir, name, FLAGS | O_NOATIME));
    if (!fd && errno == EPERM) fd = Fd(::openat(dir, name, FLAGS));
    // Another process holds a lease on it: that one has it open.
    if (!fd) return errno == EWOULDBLOCK ? OpenState::open : OpenState::unknown;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (seen && id_of(st) != id_of(*seen)))
        return OpenState::unknown;
    // A program that opens the file while the lease is held breaks it, which
    // the kernel signals to this process: SIGURG, ignored unless handled,
    // rather than SIGIO, which would end it.
    if (::fcntl(fd.get(), F_SETSIG, SIGURG) != 0) return OpenState::unknown;
    if (::fcntl(fd.get(), F_SETLEASE, F_WRLCK) == 0) {
        (void)::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
        return OpenState::closed;
    }
    return errno == EAGAIN || errno == EBUSY ? OpenState::open : OpenState::unknown;
}

// What a pass over the process table looks for: identities and, for
// folders, paths at or under which a link's text is a use too. Each stands
// for one target, by its position.
struct Wanted {
    std::map<DevIno, std::vector<size_t>> ids;
    std::vector<std::pair<std::string, size_t>> under;
    size_t targets = 0;
};

struct Scan {
    bool listed = false;                         // the table could be listed
    std::vector<std::optional<std::string>> by;  // per target: a process that uses it
    // A process whose links could not all be read, and that may hold
    // something: neither a kernel thread nor one that has ended.
    std::optional<std::string> unreadable;
};

// The content of a small file of the process table, or the errno.
std::expected<std::string, int> read_proc(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    int err = 0;
    auto text = file_io::read_all(fd.get(), &err);
    if (!text) return std::unexpected(err ? err : EIO);
    return std::move(*text);
}

// A kernel thread, or a process that has ended and not been collected:
// neither holds any file.
bool holds_nothing(const std::string& base) {
    auto stat = read_proc(base + "/stat");
    if (!stat) return true;  // gone meanwhile
    // "pid (comm) state ppid pgrp session tty tpgid flags ...": the name may
    // hold anything, the fields start after its last parenthesis.
    auto close = stat->rfind(')');
    if (close == std::string::npos) return false;
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    for (size_t at = 0; at < rest.size() && fields.size() < 7;) {
        at = rest.find_first_not_of(' ', at);
        if (at == std::string_view::npos) break;
        size_t end = rest.find(' ', at);
        if (end == std::string_view::npos) end = rest.size();
        fields.push_back(rest.substr(at, end - at));
        at = end;
    }
    if (fields.size() < 7) return false;
    if (fields[0] == "Z" || fields[0] == "X") return true;
    constexpr unsigned long KERNEL_THREAD = 0x00200000;  // PF_KTHREAD
    unsigned long flags = 0;
    std::from_chars(fields[6].data(), fields[6].data() + fields[6].size(), flags);
    return (flags & KERNEL_THREAD) != 0;
}

// The device and inode, and the path, of one line of /proc/PID/maps: its
// fourth and fifth fields ("fd:01 1234", the device in hexadecimal) and what
// follows them. The kernel writes a newline of a name as "\012". A file
// deleted since keeps its path, followed by " (deleted)".
struct MapLine {
    std::optional<DevIno> id;
    std::optional<std::string> path;
};
MapLine map_line(std::string_view line) {
    MapLine out;
    std::string_view fields[5];
    size_t at = 0;
    for (auto& field : fields) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) return out;
        size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        field = line.substr(at, end - at);
        at = end;
    }
    auto hex = [](std::string_view t, unsigned& v) {
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 16);
        return ec == std::errc() && end == t.data() + t.size();
    };
    auto colon = fields[3].find(':');
    unsigned major = 0, minor = 0;
    uint64_t ino = 0;
    auto [end, ec] = std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), ino);
    if (colon != std::string_view::npos && hex(fields[3].substr(0, colon), major) &&
        hex(fields[3].substr(colon + 1), minor) && ec == std::errc() && ino != 0)
        out.id = DevIno{static_cast<uint64_t>(::makedev(major, minor)), ino};
    at = line.find_first_not_of(' ', at);
    if (at != std::string_view::npos && line[at] == '/') {
        std::string path;
        for (size_t i = at; i < line.size(); ++i) {
            if (line.compare(i, 4, "\\012") == 0) {
                path.push_back('\n');
                i += 3;
            } else {
                path.push_back(line[i]);
            }
        }
        out.path = std::move(path);
    }
    return out;
}

// One pass over the process table `proc` (every process but this one): the
// working folder, root folder and program of each, its descriptors and its
// mapped files, by the identity a stat of the link reaches (the file itself,
// in whatever mount namespace the process lives) and, for the folders
// wanted, by the link's text. Stops once every target has a user.
Scan scan_processes(const std::string& proc, const Wanted& wanted) {
    Scan out;
    out.by.resize(wanted.targets);
    size_t left = wanted.targets;
    file_io::Dir all(::opendir(proc.c_str()));
    if (!all) return out;
    out.listed = true;
    const std::string self = std::to_string(::getpid());
    while (dirent* entry = ::readdir(all.get())) {
        std::string_view pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos ||
            pid == self)
            continue;
        const std::string base = paths::join(proc, pid);
        std::optional<std::string> name;
        auto use = [&](size_t target) {
            if (out.by[target]) return;
            if (!name) {
                auto comm = read_proc(base + "/comm");
                name = comm ? std::string(text::trim(*comm)) : std::string();
                if (name->empty()) name = std::string(pid);
            }
            out.by[target] = name;
            --left;
        };
        auto by_text = [&](std::string_view target) {
            // Pipes, sockets and anonymous files read as "type:[...]": never
            // a path.
            if (!target.starts_with("/")) return;
            for (const auto& [dir, t] : wanted.under)
                if (paths::is_under(target, dir)) use(t);
        };
        auto by_id = [&](const struct stat& st) {
            auto it = wanted.ids.find(id_of(st));
            if (it != wanted.ids.end())
                for (size_t t : it->second) use(t);
        };
        // One link, `name` of the folder `dir`: 0, or the errno of a look
        // that was refused.
        auto link = [&](int dir, const char* entry_name) -> int {
            int refused = 0;
            struct stat st {};
            if (::fstatat(dir, entry_name, &st, 0) == 0)
                by_id(st);
            else if (denied(errno))
                refused = errno;
            if (!wanted.under.empty()) {
                char buf[PATH_MAX];
                ssize_t n = ::readlinkat(dir, entry_name, buf, sizeof buf);
                if (n > 0 && static_cast<size_t>(n) < sizeof buf)
                    by_text(std::string_view(buf, static_cast<size_t>(n)));
                else if (n < 0 && denied(errno))
                    refused = errno;
            }
            return refused;
        };
        Fd dir(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dir) continue;  // ended meanwhile
        bool blocked = false;
        for (const char* l : {"cwd", "root", "exe"})
            if (link(dir.get(), l)) blocked = true;
        // Every entry of the folder `sub` (fd, map_files): true when all
        // were read, false when the folder or its links could not be (the
        // rest are not tried then), none when it is not there.
        auto links_of = [&](const char* sub) -> std::optional<bool> {
            int raw = ::openat(dir.get(), sub, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (raw < 0) return denied(errno) ? std::optional<bool>(false) : std::nullopt;
            file_io::Dir entries(::fdopendir(raw));
            if (!entries) {
                ::close(raw);
                return false;
            }
            while (dirent* e = ::readdir(entries.get()))
                if (e->d_name[0] != '.' && link(::dirfd(entries.get()), e->d_name)) return false;
            return true;
        };
        if (links_of("fd") == false) blocked = true;
        // The files mapped into memory: by their own links where these can
        // be looked at (an administrator's right), else as "maps" tells.
        if (links_of("map_files") != true) {
            if (auto maps = read_proc(base + "/maps")) {
                for (auto line : text::split_lines(*maps)) {
                    auto mapped = map_line(line);
                    if (mapped.id) {
                        auto it = wanted.ids.find(*mapped.id);
                        if (it != wanted.ids.end())
                            for (size_t t : it->second) use(t);
                    }
                    if (mapped.path) by_text(*mapped.path);
                }
            } else if (denied(maps.error())) {
                blocked = true;
            }
        }
        if (left == 0 && wanted.targets > 0) break;
        if (blocked && !out.unreadable && !holds_nothing(base)) {
            auto comm = read_proc(base + "/comm");
            std::string who = comm ? std::string(text::trim(*comm)) : std::string();
            out.unreadable = who.empty() ? std::string(pid) : who;
        }
    }
    return out;
}

// Every regular file at or under the folder `dir`, on its device: each
// handed to `each(folder_fd, name, stat)`, which answers false to stop.
// The identities of everything met go to `ids` when given.
template <class Each>
void files_under(const std::string& dir, std::set<DevIno>* ids, Each&& each) {
    walker::WalkOptions options;
    options.rules.bounds = walker::Bounds::device;
    walker::walk(
        dir, options,
        [&](walker::Entry& e, const std::string&) {
            const struct stat* st = e.stat();
            if (!st) return walker::Step::skip;
            if (ids) ids->insert(id_of(*st));
            if (S_ISDIR(st->st_mode)) return walker::Step::descend;
            if (S_ISREG(st->st_mode) && !each(e.folder(), e.name(), *st)) return walker::Step::stop;
            return walker::Step::skip;
        },
        [](const std::string&, int) {});
}

}  // namespace

OpenState open_state(const std::string& path, const struct stat* seen) {
    return lease_probe(AT_FDCWD, path.c_str(), seen);
}

std::optional<Holder> holder(const std::string& path, Unreadable unreadable,
                             const std::string& proc) {
    const bool suspect = unreadable == Unreadable::suspect;
    struct stat st {};
    if (path.empty() || path.find('\0') != std::string::npos || ::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    Wanted wanted;
    wanted.targets = 1;
    wanted.ids[id_of(st)].push_back(0);
    if (S_ISREG(st.st_mode)) {
        const OpenState state = open_state(path, &st);
        if (state == OpenState::closed) return std::nullopt;
        auto found = scan_processes(proc, wanted);
        if (found.by[0]) return Holder{*found.by[0], true};
        if (!found.listed) {
            auto asked = ask_lsof({path}, 20000);
            if (asked && !asked->empty()) return Holder{asked->begin()->second, true};
            if (state == OpenState::open) return Holder{"", true};
            if (!asked && suspect) return Holder{"", false};
            return std::nullopt;
        }
        // Open, but no process that can be read names it.
        if (state == OpenState::open) return Holder{"", true};
        if (suspect && found.unreadable) return Holder{*found.unreadable, false};
        return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    std::set<DevIno> inside;
    files_under(path, &inside, [](int, const char*, const struct stat&) { return true; });
    for (const auto& id : inside) wanted.ids[id].push_back(0);
    wanted.under.emplace_back(paths::normal_form(path), 0);
    auto found = scan_processes(proc, wanted);
    if (found.by[0]) return Holder{*found.by[0], true};
    if (!suspect) return std::nullopt;
    if (!found.listed) return Holder{"", false};
    if (!found.unreadable) return std::nullopt;
    // Some processes cannot be read: the kernel answers for every file of
    // the folder instead.
    std::optional<Holder> held;
    files_under(path, nullptr, [&](int folder, const char* name, const struct stat& file) {
        switch (lease_probe(folder, name, &file)) {
            case OpenState::closed:
                return true;
            case OpenState::open:
                held = Holder{"", true};
                return false;
            case OpenState::unknown:
                held = Holder{*found.unreadable, false};
                return true;
        }
        return true;
    });
    return held;
}

std::expected<OpenFiles, std::string> check_open_files(const std::vector<std::string>& paths,
                                                       int timeout_ms) {
    OpenFiles open;
    Wanted wanted;
    std::vector<std::string> asked;  // the files the kernel does not tell closed
    std::vector<bool> sure;          // the kernel tells them open
    for (const auto& p : paths) {
        struct stat st {};
        if (p.empty() || p.find('\0') != std::string::npos || ::lstat(p.c_str(), &st) != 0)
            continue;
        const OpenState state = S_ISREG(st.st_mode) ? open_state(p, &st) : OpenState::unknown;
        if (state == OpenState::closed) continue;
        wanted.ids[id_of(st)].push_back(asked.size());
        asked.push_back(p);
        sure.push_back(state == OpenState::open);
    }
    if (asked.empty()) return open;
    wanted.targets = asked.size();
    auto found = scan_processes("/proc", wanted);
    if (!found.listed) {
        auto told = ask_lsof(asked, timeout_ms);
        if (!told && std::find(sure.begin(), sure.end(), false) != sure.end())
            return std::unexpected(told.error());
        if (told) open = std::move(*told);
        for (size_t i = 0; i < asked.size(); ++i)
            if (sure[i]) open.emplace(asked[i], "");
        return open;
    }
    for (size_t i = 0; i < asked.size(); ++i) {
        if (found.by[i])
            open[asked[i]] = *found.by[i];
        else if (sure[i])
            open[asked[i]] = "";
    }
    return open;
}

OpenFiles open_files(const std::vector<std::string>& paths, int timeout_ms) {
    return check_open_files(paths, timeout_ms).value_or(OpenFiles{});
}

}  // namespace platform
