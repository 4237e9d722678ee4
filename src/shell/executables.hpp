// Where a program is: the first of its usual places that holds one.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The first of `candidates` that is a regular file (links followed); none
// when none is.
std::optional<std::string> first_regular(const std::vector<std::string>& candidates);
// The first candidate that is a regular file (links followed), else `name`.
std::string executable(const std::string& name, const std::vector<std::string>& candidates);

}  // namespace platform
