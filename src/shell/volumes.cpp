/*
 * Collects the folders that stand for external volumes by listing each mount root and keeping the
 * real, visible folders directly inside it. The version without arguments builds the four roots
 * from the USER variable and passes them on to the version that does the reading. A root that
 * cannot be opened is passed over, so absent mount places cost nothing, and the order of the roots
 * decides the order of the result.
 */
#include "shell/volumes.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "shell/paths.hpp"
#include "shell/text.hpp"
#include "shell/walker.hpp"

namespace platform {

std::vector<Volume> external_volumes() {
    const char* env = std::getenv("USER");
    std::string user = env && text::valid_utf8(env) ? env : "";
    std::string own = paths::join("/media", user);
    return external_volumes({own, paths::join("/run/media", user), "/mnt", "/media"}, own);
}

std::vector<Volume> external_volumes(const std::vector<std::string>& roots,
                                     const std::string& own_folder) {
    std::vector<Volume> found;
    for (const auto& root : roots) {
        // A root named through a link is read as the folder it names.
        auto dir = walker::open_following(root, walker::Key{});
        if (!dir) continue;
        for (const auto& entry : walker::list_at(dir->get()).entries) {
            std::string_view name = entry.name;
            if (name.starts_with(".")) continue;
            struct stat st;
            if (::fstatat(dir->get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (!S_ISDIR(st.st_mode)) continue;
            std::string path = paths::join(root, name);
            bool seen = false;
            for (const auto& v : found) seen = seen || paths::same_path(v.path, path);
            // /media is itself a root, so with USER=ann its listing holds /media/ann, the
            // container of volumes already read; own_folder keeps it out.
            if (seen || paths::same_path(path, own_folder)) continue;
            found.push_back({text::lossy_utf8(name), std::move(path)});
        }
    }
    return found;
}

}  // namespace platform
