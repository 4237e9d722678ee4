/*
 * Tries the candidates in order with stat, so an earlier one wins; a path that is missing or
 * cannot be examined is passed over like a folder, without an error.
 */
#include "shell/executables.hpp"

#include <sys/stat.h>

namespace platform {

namespace {

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::string> first_regular(const std::vector<std::string>& candidates) {
    for (const auto& c : candidates) {
        if (is_regular_file(c)) return c;
    }
    return std::nullopt;
}

std::string executable(const std::string& name, const std::vector<std::string>& candidates) {
    return first_regular(candidates).value_or(name);
}

}  // namespace platform
