// The trash's information files, as the freedesktop.org Trash layout has
// them: "DIR/info/NAME.trashinfo" beside the stored copy "DIR/files/NAME",
// holding the "[Trash Info]" group with the entry's percent-encoded original
// path and its deletion date in local time. Their names, their text, and
// their reading and writing below a folder descriptor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/run_records.hpp"

namespace trash_manager {

// The ending of an information file's name.
constexpr std::string_view INFO_EXT = ".trashinfo";

// One trashed item, read from its information file.
struct Item {
    std::string id;               // the information file's path: DIR/info/NAME.trashinfo
    std::string name;             // NAME, the stored copy's name under DIR/files
    std::string original_parent;  // empty when the information file names no path
    std::string original_name;
    int64_t deleted_unix = 0;  // 0 when the deletion date does not read

    // The original parent joined with the original name; empty when unknown.
    std::string original_path() const;
};

// A name that can stand for one entry of a folder: "." and ".." never do.
bool entry_name(std::string_view name);

// The stored copy of a listed identifier: the identifier's grandparent
// joined with "files" and its file name without the last extension. None
// when the identifier has no grandparent or no file name.
std::optional<std::filesystem::path> stored_copy(const std::string& id);

// The information file of a stored copy DIR/files/NAME: DIR/info/NAME.trashinfo.
std::filesystem::path info_file(const std::filesystem::path& stored);

// The trash folder DIR an item's information file lies in.
std::filesystem::path trash_of(const Item& item);

// The text of a percent-encoded field; none when an escape is malformed or
// the field holds a NUL byte, escaped or not, which no path holds.
std::optional<std::string> percent_decode(std::string_view s);

// The text of the information file of an entry whose original path (as the
// trash records it: absolute in the home trash, relative to the volume's top
// folder in another) is `original`, trashed at `now`.
std::string info_text(const std::string& original, time_t now);

// Reads the original path and deletion time of an information file's text
// into `item`; a relative path is read against `topdir`, the top folder of
// the volume whose trash holds it (none for the home trash, where such a
// path names nothing).
void read_info(const std::string& content, const std::filesystem::path& topdir, Item& item);

// The deletion time an information file's text gives; 0 when none reads.
int64_t deletion_of(const std::string& text);

// The whole content of a small regular file below a folder descriptor; none
// when it cannot be read. A link is not followed, and a pipe put in its
// place does not block the reader.
std::optional<std::string> read_at(int dir, const std::string& name);

// Writes the information file `name` of the "info" folder `info` anew,
// under that name taken exclusively, and brings it and its name to the
// disk. `made` gets what the file is, as written. The errno, or 0.
int write_info_at(int info, const std::string& name, const std::string& text,
                  run_records::Identity* made = nullptr);

// A failure at a path of the trash, as its message says it: "{path}: {system
// text}", invalid UTF-8 bytes of a name shown as U+FFFD.
std::string errno_text(const std::filesystem::path& where, int err);

}  // namespace trash_manager
