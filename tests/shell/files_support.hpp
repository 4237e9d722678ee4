// The helpers of the tests of the file homes of src/shell: a file's
// permission bits, the names in a folder, the temporaries of durable writes,
// the checks of permissions made as an unprivileged user.
#pragma once

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace files_support {

inline mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

using Names = std::vector<std::string>;

// The names in `dir`, sorted.
inline Names names_in_folder(const std::filesystem::path& dir) {
    Names names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The names in `dir` of temporaries of durable writes based on `base`:
// the base, "-" and twelve lower-case letters or digits.
inline Names temporaries(const std::filesystem::path& dir, const std::string& base) {
    Names out;
    for (const auto& name : names_in_folder(dir)) {
        const std::string rest = name.substr(0, base.size()) == base && name.size() > base.size()
                                     ? name.substr(base.size())
                                     : "";
        if (rest.size() == 13 && rest[0] == '-' &&
            rest.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", 1) == std::string::npos)
            out.push_back(name);
    }
    return out;
}

// The checks of this thread's file accesses made as an unprivileged user
// while the object lives: root passes every permission.
class AsNobody {
  public:
    AsNobody() : root_(::geteuid() == 0) {
        if (root_) {
            ::setfsgid(65534);
            ::setfsuid(65534);
        }
    }
    ~AsNobody() {
        if (root_) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

  private:
    bool root_;
};

}  // namespace files_support
