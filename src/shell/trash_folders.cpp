#include "shell/trash_folders.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "shell/paths.hpp"

namespace platform {

namespace {

// ".Trash", or ".Trash-" followed by a user id.
bool trash_name(std::string_view name) {
    if (name == ".Trash") return true;
    constexpr std::string_view prefix = ".Trash-";
    return name.size() > prefix.size() && name.starts_with(prefix) &&
           name.find_first_not_of("0123456789", prefix.size()) == std::string_view::npos;
}

}  // namespace

namespace {

// The data folder of the running user when `home` is that user's home.
std::string own_data_folder(const std::string& home) {
    const char* mine = g_get_home_dir();
    const char* data = g_get_user_data_dir();
    return mine && data && *data && paths::same_path(home, mine) ? std::string(data) : "";
}

}  // namespace

TrashFolders::TrashFolders(const std::string& home) : TrashFolders(home, own_data_folder(home)) {}

TrashFolders::TrashFolders(const std::string& home, const std::string& data_folder) {
    if (!data_folder.empty()) add(data_folder);
    // The default place stays a trash when the data folder was moved: what
    // the desktop put there before, or puts there still, is trashed all the
    // same.
    add(paths::join(home, ".local/share"));
}

void TrashFolders::add(const std::string& base) {
    if (base.empty() || base[0] != '/') return;
    const std::string written = paths::join(base, "Trash");
    for (const auto& h : home_)
        if (paths::same_path(h, written)) return;
    home_.push_back(written);
    // Where it really is: the folder itself, else its data folder (a trash
    // not made yet is still looked for there).
    auto real = paths::resolved(written);
    if (!real) {
        if (auto real_base = paths::resolved(base)) real = paths::join(*real_base, "Trash");
    }
    const std::string& there = real ? *real : written;
    if (real && !paths::same_path(*real, written)) home_.push_back(*real);
    struct stat st {};
    if (::lstat(there.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        ids_.emplace_back(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

TrashFolders::TrashFolders() : TrashFolders(g_get_home_dir() ? g_get_home_dir() : "") {}

bool TrashFolders::is_trash(std::string_view path, uint64_t dev, uint64_t ino) const {
    auto parts = paths::components(path);
    if (!parts.empty() && trash_name(parts.back())) return true;
    for (const auto& [d, i] : ids_)
        if (d == dev && i == ino) return true;
    for (const auto& h : home_)
        if (paths::same_path(path, h)) return true;
    return false;
}

bool TrashFolders::holds(std::string_view path) const {
    if (named_in(path)) return true;
    for (const auto& h : home_)
        if (paths::is_under(path, h)) return true;
    return false;
}

bool TrashFolders::named_in(std::string_view path) {
    for (auto part : paths::components(path))
        if (trash_name(part)) return true;
    return false;
}

const std::string& TrashFolders::home_trash() const {
    static const std::string none;
    return home_.empty() ? none : home_.front();
}

}  // namespace platform
