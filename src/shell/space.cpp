/*
 * Answers how much space a path's file system has, from statvfs or from a JSON table named by an
 * environment variable. disk_space asks statvfs first, so a path it cannot query gets none even
 * when the table covers it; space_of then prefers the table's figures to the real ones.
 */
#include "shell/space.hpp"

#include <sys/statvfs.h>

#include <cstdlib>

#include "shell/bounded_reads.hpp"
#include "shell/json_read.hpp"
#include "shell/paths.hpp"

namespace platform {

std::expected<std::optional<Space>, std::string> space_in_table(std::string_view table,
                                                                std::string_view path) {
    auto parsed = json_read::parse_strict(table);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_object())
        return std::unexpected("invalid type: " + json_read::describe(*parsed) +
                               ", expected a map");
    std::optional<Space> found;
    size_t depth = 0;
    // An entry is checked whether or not it covers the path, so one bad entry fails the whole
    // table.
    for (const auto& [folder, figures] : parsed->items()) {
        if (!figures.is_object() || figures.size() != 2 || !figures.contains("available") ||
            !figures.contains("total"))
            return std::unexpected("`" + folder + "`: expected {\"available\", \"total\"}");
        auto available = json_read::read_unsigned<uint64_t>(figures["available"]);
        auto total = json_read::read_unsigned<uint64_t>(figures["total"]);
        if (!available) return std::unexpected("`" + folder + "`: " + available.error());
        if (!total) return std::unexpected("`" + folder + "`: " + total.error());
        if (*available > *total)
            return std::unexpected("`" + folder + "`: more available than in total");
        const size_t d = paths::components(folder).size();
        // Depth counts components: for /mnt/a/b the key /mnt/a wins over /mnt in either order.
        // Testing `found` lets a first match in even at depth 0.
        if (paths::is_under(path, folder) && (!found || d > depth)) {
            found = Space{*total, *available};
            depth = d;
        }
    }
    return found;
}

namespace {

// The figures the tests' table gives `path`: not set when there is no table
// or it leaves the path out, none when the table is unreadable.
std::optional<std::optional<Space>> given_space(const std::string& path) {
    const char* file = std::getenv(DISK_SPACE_TABLE);
    if (!file || !*file) return std::nullopt;
    auto table = file_io::read_system_file(file);
    if (!table) return std::nullopt;
    auto given = space_in_table(*table, path);
    // A table that was read but is in error gives an inner none, which space_of returns as its
    // answer; a file that could not be read counts as no table.
    if (!given) return std::optional<Space>();
    if (!*given) return std::nullopt;
    return *given;
}

}  // namespace
std::optional<Space> space_of(const std::string& path, const struct statvfs& fs) {
    if (auto given = given_space(path)) return *given;
    // Widened before multiplying, so the product is taken in 64 bits even where the fields are
    // narrower: 1000 blocks of 4096 bytes give 4096000.
    return Space{static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize,
                 static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize};
}

std::optional<Space> disk_space(const std::string& path) {
    struct statvfs fs;
    if (::statvfs(path.c_str(), &fs) != 0) return std::nullopt;
    return space_of(path, fs);
}

}  // namespace platform
