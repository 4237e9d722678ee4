/*
 * Turns an entry's original path and deletion time into the text of an information file and back,
 * and moves that text to and from the disk. A move builds it with `info_text` and stores it with
 * `write_info_at`; a listing fetches it with `read_at` and parses it with `read_info`. The path
 * helpers work on text alone and never look at the disk, while the reading and writing go through
 * a folder descriptor the caller has opened.
 */
#include "removal/trash_info.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <sstream>

#include "shell/dates.hpp"
#include "shell/file_io.hpp"
#include "shell/fingerprints.hpp"
#include "shell/process.hpp"
#include "shell/syncs.hpp"
#include "shell/text.hpp"

namespace trash_manager {

namespace fs = std::filesystem;
using file_io::Fd;

namespace {

// "YYYY-MM-DDThh:mm:ss" in local time; 0 when it does not read.
int64_t read_deletion_date(std::string_view text) {
    auto at = dates::read_local_date_time(text);
    // A date before 1970 is negative and gives 0 too, the same as one that does not read.
    return at && *at >= 0 ? *at : 0;
}

std::string percent_encode(const std::string& path) {
    // Only "/" is kept among the reserved characters, and bytes outside ASCII are escaped: "/tmp/a
    // b" becomes "/tmp/a%20b". A newline in a name becomes "%0A", so it cannot break the line
    // format.
    std::unique_ptr<char, decltype(&g_free)> escaped(g_uri_escape_string(path.c_str(), "/", FALSE),
                                                     &g_free);
    return escaped ? std::string(escaped.get()) : path;
}

}  // namespace

std::string Item::original_path() const {
    if (original_parent.empty() || original_name.empty()) return {};
    return (fs::path(original_parent) / original_name).string();
}

bool entry_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// "/t/info/a.txt.trashinfo" gives "/t/files/a.txt": only the last extension goes, and it is not
// checked to be INFO_EXT.
std::optional<fs::path> stored_copy(const std::string& id) {
    fs::path p(id);
    if (!p.has_filename() || !p.has_parent_path()) return std::nullopt;
    fs::path info = p.parent_path();
    if (!info.has_parent_path() || info.parent_path() == info) return std::nullopt;
    return info.parent_path() / "files" / p.stem();
}

fs::path info_file(const fs::path& stored) {
    return stored.parent_path().parent_path() / "info" /
           (stored.filename().native() + std::string(INFO_EXT));
}

fs::path trash_of(const Item& item) {
    return fs::path(item.id).parent_path().parent_path();
}

std::optional<std::string> percent_decode(std::string_view s) {
    // GLib takes a C string, which would end silently at a raw NUL; an escaped one makes it answer
    // null below.
    if (s.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string field(s);
    std::unique_ptr<char, decltype(&g_free)> plain(g_uri_unescape_string(field.c_str(), nullptr),
                                                   &g_free);
    if (!plain) return std::nullopt;
    return std::string(plain.get());
}

std::string info_text(const std::string& original, time_t now) {
    return "[Trash Info]\nPath=" + percent_encode(original) +
           "\nDeletionDate=" + dates::local_date_time(now) + "\n";
}

// Fields that do not read keep the value `item` came with. The date is set before the path is
// looked at, so an item without a usable path still has its date.
void read_info(const std::string& content, const fs::path& topdir, Item& item) {
    std::istringstream in(content);
    std::string line;
    bool in_group = false;
    std::optional<std::string> path, date;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with('[')) {
            // Another group's header ends this one, so a "Path=" below it is ignored. Within the
            // group the first of a repeated key counts.
            in_group = line == "[Trash Info]";
            continue;
        }
        if (!in_group) continue;
        if (line.starts_with("Path=") && !path) path = line.substr(5);
        if (line.starts_with("DeletionDate=") && !date) date = line.substr(13);
    }
    if (date) item.deleted_unix = read_deletion_date(*date);
    if (!path || path->empty()) return;
    auto decoded = percent_decode(*path);
    if (!decoded || decoded->empty()) return;
    fs::path original = std::move(*decoded);
    if (original.is_relative()) {
        if (topdir.empty()) return;
        // "docs/a.txt" with the top folder "/media/usb" gives the parent "/media/usb/docs" and the
        // name "a.txt".
        original = topdir / original;
    }
    if (!original.has_filename() || !original.has_parent_path()) return;
    item.original_parent = original.parent_path().string();
    item.original_name = original.filename().string();
}

// The newline in the search makes the key begin a line; 14 is its length with that newline.
// Without a closing newline the value runs to the end of the text.
int64_t deletion_of(const std::string& text) {
    auto at = text.find("\nDeletionDate=");
    if (at == std::string::npos) return 0;
    auto end = text.find('\n', at + 1);
    return read_deletion_date(text.substr(at + 14, end == std::string::npos ? end : end - at - 14));
}

std::optional<std::string> read_at(int dir, const std::string& name) {
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    // Checked after the open, on the descriptor, so a folder, pipe or device is never read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return file_io::read_all(fd.get(), nullptr, size_t{1} << 20);
}

int write_info_at(int info, const std::string& name, const std::string& text,
                  run_records::Identity* made) {
    Fd fd(::openat(info, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return errno;
    struct stat opened {};
    int err = ::fstat(fd.get(), &opened) == 0 ? 0 : errno;
    if (err == 0) err = file_io::write_all(fd.get(), text);
    if (err == 0) err = file_io::sync_file(fd.get());
    struct stat written {};
    // Looked at again after the write, since the size and times have changed: `made` must describe
    // the finished file.
    if (err == 0 && ::fstat(fd.get(), &written) != 0) err = errno;
    if (err == 0 && made) *made = run_records::identity_of(info, name, written);
    if (err == 0) err = fd.close();
    if (err != 0) {
        // Only the file made here goes, should another have taken its name.
        struct stat now {};
        if (opened.st_ino != 0 && ::fstatat(info, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            platform::same_file(now, opened))
            ::unlinkat(info, name.c_str(), 0);
        return err;
    }
    // The new name itself is kept by the folder, so the folder is synced once the file is
    // complete.
    file_io::sync_folder_at(info);
    return 0;
}

std::string errno_text(const fs::path& where, int err) {
    return text::lossy_utf8(where.native()) + ": " + process::error_text(err);
}

}  // namespace trash_manager
