// Partials made as a run makes them, for the tests of what the sweeps take.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "archive/partials.hpp"
#include "shell/file_io.hpp"
#include "test_support.hpp"

namespace partials_support {

// The partial `name` (a file, or a folder holding a file) in `folder`,
// recorded, made, described and put in place in `records` as a run does it;
// `just_made`, when given, is done to the new partial (a descriptor of it)
// before it is described, and fails the making when it answers false. The
// claim comes back held, as a live run holds it; dropping it while the
// partial is there leaves what a killed run leaves.
inline std::unique_ptr<partials::Claim> make_partial(
    const partials::Records& records, const std::filesystem::path& folder, const std::string& name,
    bool dir, const std::function<bool(int)>& just_made = {}) {
    file_io::Fd at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at) return nullptr;
    auto claim = std::make_unique<partials::Claim>(records, at.get(), name);
    const std::string& staging = claim->staging();
    if (dir ? ::mkdirat(at.get(), staging.c_str(), 0700) != 0
            : file_io::Fd(::openat(at.get(), staging.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600))
                      .get() < 0)
        return nullptr;
    if (just_made) {
        file_io::Fd made(::openat(at.get(), staging.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!made || !just_made(made.get())) return nullptr;
    }
    struct stat st {};
    if (::fstatat(at.get(), staging.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
    claim->made(st);
    if (claim->place() != 0) return nullptr;
    if (dir)
        test_support::write_file(folder / name / "2020/a.jpg", "part");
    else
        test_support::write_file(folder / name, "part");
    claim->written();
    return claim;
}

}  // namespace partials_support
