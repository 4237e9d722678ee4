// What the trash's tests share: a trash folder filled by hand, and the
// looks at the entries they check (a put-back's folders in the making among
// them).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "removal/trash_bins.hpp"
#include "test_support.hpp"

namespace trash_support {

// Whether anything stands at `p`, a dangling link included.
inline bool present(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The metadata of `p` itself, which must be there.
inline struct stat stat_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

// The names in `dir`, sorted; none when it is not there.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The paths of `dir` and below that a put-back gives the folders it is
// still making.
inline std::vector<std::string> making_names_below(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != decltype(it)(); it.increment(ec))
        if (it->path().filename().string().starts_with(".vontrel-making-"))
            out.push_back(it->path().string());
    return out;
}

// A trash folder in the freedesktop.org layout, filled by hand.
struct FakeTrash {
    std::filesystem::path dir;
    void add_info(const std::string& name, const std::string& path_field,
                  const std::string& date = "2024-03-01T10:20:30") const {
        test_support::write_file(
            dir / "info" / (name + ".trashinfo"),
            "[Trash Info]\nPath=" + path_field + "\nDeletionDate=" + date + "\n");
    }
    void add_file(const std::string& name, const std::string& original,
                  const std::string& content) const {
        test_support::write_file(dir / "files" / name, content);
        add_info(name, original);
    }
    std::vector<trash_manager::TrashDir> dirs(const std::filesystem::path& topdir = {}) const {
        return {{dir, topdir}};
    }
};

}  // namespace trash_support
