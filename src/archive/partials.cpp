#include "archive/partials.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "removal/safe_remove.hpp"

namespace partials {

namespace {

constexpr std::string_view SUFFIX = ".vontrel-partiel";

file_io::Fd reopen(int folder) {
    return file_io::Fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string name_for(std::string_view final_name, uint64_t id) {
    const std::string number = std::to_string(id);
    std::string name = "." + std::string(final_name) + "." + number + std::string(SUFFIX);
    if (name.size() > NAME_MAX) name = "." + number + std::string(SUFFIX);
    return name;
}

bool is_partial_name(std::string_view name) {
    if (name.size() <= SUFFIX.size() + 1 || name.front() != '.' || !name.ends_with(SUFFIX))
        return false;
    const std::string_view middle = name.substr(1, name.size() - 1 - SUFFIX.size());
    const size_t dot = middle.rfind('.');
    if (dot == std::string_view::npos) return digits(middle);
    return dot > 0 && digits(middle.substr(dot + 1));
}

InUse::InUse(int folder) : fd_(reopen(folder)) {
    // Anyone who can open the folder can lock it: a lock that stays taken
    // is waited for a while only. A sweep lists the folder as soon as it
    // has the lock, so a partial made after that wait is never in its list.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fd_ && ::flock(fd_.get(), LOCK_SH | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
            fd_.reset();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void sweep(int folder) {
    file_io::Fd held = reopen(folder);
    if (!held || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) return;
    auto names = file_io::names_in(held.get());
    if (!names) return;
    for (const auto& name : *names) {
        if (!is_partial_name(name)) continue;
        struct stat st {};
        if (::fstatat(held.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (st.st_uid != ::geteuid() || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) continue;
        (void)safe_remove::remove_entry(held.get(), name, st);
    }
}

}  // namespace partials
