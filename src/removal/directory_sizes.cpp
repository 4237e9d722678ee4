/*
 * Rewrites a trash folder's "directorysizes" without the lines of one name. The whole file is read
 * under its lock and filtered line by line, and it is replaced only when a line was dropped. The
 * path form merely opens the folder and passes its descriptor on.
 */
#include "removal/directory_sizes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "removal/trash_info.hpp"
#include "shell/durable_writes.hpp"
#include "shell/file_io.hpp"
#include "shell/locks.hpp"

namespace trash_manager {

using file_io::Fd;

void forget_directory_size_at(int trash, const std::string& name) {
    auto held = file_io::lock_in_place_at(trash, "directorysizes");
    if (!held) return;
    auto content = file_io::read_all(held->get(), nullptr, size_t{1} << 20);
    if (!content) return;
    std::istringstream in(*content);
    std::string line, kept;
    bool dropped = false;
    while (std::getline(in, line)) {
        // "size mtime percent-encoded-name"
        auto first = line.find(' ');
        // A line with fewer than two spaces leaves `second` at npos and is kept as it stands. In
        // "4096 17 a%20b" `first` is 4, `second` is 7, and the name compared is "a b".
        auto second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second != std::string::npos && percent_decode(line.substr(second + 1)) == name) {
            dropped = true;
            continue;
        }
        kept += line + "\n";
    }
    if (!dropped) return;
    (void)file_io::write_file_durably_at(trash, "directorysizes", ".directorysizes", kept, 0600);
}

void forget_directory_size(const std::filesystem::path& dir, const std::string& name) {
    Fd trash(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (trash) forget_directory_size_at(trash.get(), name);
}

}  // namespace trash_manager
