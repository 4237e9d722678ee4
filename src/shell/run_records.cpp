/*
 * Keeps records of runs as small locked files in a folder and tells whether a file on disk is
 * still the one a record speaks of. create writes a record, locks it and hands back the open
 * descriptor, so the lock lasts as long as the caller keeps that descriptor. sweep takes records
 * whose lock is free, hands their text to the caller's settle function and removes them, leaves
 * them or moves them aside by its answer; held reads those still locked. The identity functions
 * gather device, inode and further evidence about a file, and turn it into six words of text and
 * back.
 */
#include "shell/run_records.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <sstream>

#include "shell/bounded_reads.hpp"
#include "shell/damaged_files.hpp"
#include "shell/durable_writes.hpp"
#include "shell/locks.hpp"
#include "shell/private_folders.hpp"
#include "shell/store.hpp"
#include "shell/syncs.hpp"

namespace run_records {

using file_io::Fd;

// Gives an empty Fd on failure, with no reason told. With `make` false a missing folder is not
// created.
Fd open_folder(const std::filesystem::path& folder, bool make) {
    if (make && file_io::make_private_dirs(folder) != 0) return Fd();
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // The checks are made on the open descriptor, so they hold for the very folder that is
    // returned. Write permission for group or others refuses it: mode 0755 & 022 is 0 and passes,
    // 0775 & 022 is 020 and does not.
    if (!dir || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022))
        return Fd();
    return dir;
}

std::string hex(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned on purpose: where char is signed, a byte from 0x80 up would be negative and its
    // shift would index before DIGITS.
    for (unsigned char c : bytes) {
        out.push_back(DIGITS[c >> 4]);
        out.push_back(DIGITS[c & 15]);
    }
    return out;
}

// Accepts just what hex writes: "4a" gives 4 * 16 + 10 = 74, the byte 'J'. Capital digits or an
// odd length give nullopt, while empty text gives an empty string.
std::optional<std::string> unhex(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = value(text[i]), lo = value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

std::string unique_part() {
    uint64_t random = 0;
    // Without random bytes at once, zeros are used rather than waiting. Process id and counter
    // still keep names apart within a process, and create refuses a name that is already taken.
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) random = 0;
    static std::atomic<uint64_t> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
           hex(std::string_view(reinterpret_cast<const char*>(&random), sizeof random));
}

// Birth time in nanoseconds since the epoch. The name is looked up anew here, so the inode is
// compared with the caller's: a file put under that name since then must not lend its birth. Also
// nullopt where the filesystem reports no birth time.
std::optional<int64_t> birth_of(int dir, const std::string& name, uint64_t ino) {
    struct statx sx {};
    if (::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO | STATX_BTIME,
                &sx) != 0 ||
        sx.stx_ino != ino || !(sx.stx_mask & STATX_BTIME))
        return std::nullopt;
    return static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
}

// The descriptor fixes the file, so unlike birth_of this needs no inode check.
std::optional<int64_t> made_at(int fd) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
        return std::nullopt;
    return static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
}

// The inode generation can only be asked of an open file, so the name is opened and compared with
// `st` to be sure it is the same file. O_NONBLOCK keeps a FIFO found there from blocking the open.
// A file we may not read gives nullopt.
std::optional<uint64_t> generation_of(int dir, const std::string& name, const struct stat& st) {
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat now {};
    if (!fd || ::fstat(fd.get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        return std::nullopt;
    // The kernel writes an int there; the room of a long is given.
    uint64_t generation = 0;
    if (::ioctl(fd.get(), FS_IOC_GETVERSION, &generation) != 0) return std::nullopt;
    generation &= 0xffffffffu;
    // Zero counts as no answer; an identity without birth then rests on ctime and size.
    if (generation == 0) return std::nullopt;
    return generation;
}

namespace {

int64_t nanos(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

// `st` must be a fresh stat of `name` in `dir`. The weaker evidence is gathered only when there is
// no birth time: ctime also moves when the same file is written, renamed or has its mode changed.
Identity identity_of(int dir, const std::string& name, const struct stat& st) {
    Identity id;
    id.dev = static_cast<uint64_t>(st.st_dev);
    id.ino = static_cast<uint64_t>(st.st_ino);
    id.birth = birth_of(dir, name, id.ino);
    if (!id.birth) {
        id.generation = generation_of(dir, name, st);
        id.ctime = nanos(st.st_ctim);
        id.size = static_cast<uint64_t>(st.st_size);
    }
    return id;
}

// False means same_identity can never match this record: device and inode alone prove nothing, as
// an inode number is reused after a deletion.
bool tells(const Identity& recorded) {
    return recorded.birth || recorded.generation || (recorded.ctime && recorded.size);
}

// The strongest evidence in the record decides alone, with no falling back: a recorded birth
// against a file that now shows none is a mismatch.
bool same_identity(const Identity& recorded, const Identity& now) {
    if (now.dev != recorded.dev || now.ino != recorded.ino) return false;
    if (recorded.birth) return now.birth == recorded.birth;
    if (recorded.generation) return now.generation == recorded.generation;
    return recorded.ctime && recorded.size && now.ctime == recorded.ctime &&
           now.size == recorded.size;
}

// Asks only for the kind of evidence that was recorded. identity_of would not do here: where it
// finds a birth time it leaves the generation empty, and a record that holds only a generation
// would then never match.
bool still_the_file(int dir, const std::string& name, const struct stat& st,
                    const Identity& recorded) {
    Identity now;
    now.dev = static_cast<uint64_t>(st.st_dev);
    now.ino = static_cast<uint64_t>(st.st_ino);
    if (now.dev != recorded.dev || now.ino != recorded.ino) return false;
    if (recorded.birth) {
        now.birth = birth_of(dir, name, now.ino);
    } else if (recorded.generation) {
        now.generation = generation_of(dir, name, st);
    } else {
        now.ctime = nanos(st.st_ctim);
        now.size = static_cast<uint64_t>(st.st_size);
    }
    return same_identity(recorded, now);
}

namespace {

template <class T>
std::string text_of(const std::optional<T>& value) {
    return value ? std::to_string(*value) : std::string("-1");
}

// "-1" returns true but leaves `into` as it was, so callers should pass an empty optional.
template <class T>
bool read_into(const std::string& word, std::optional<T>& into) {
    std::istringstream n(word);
    long long v = 0;
    // The whole word must be the number: "12x" stops before the end and is refused, as are an
    // empty word and values beyond long long.
    if (!(n >> v) || !n.eof() || v < -1) return false;
    if (v >= 0) into = static_cast<T>(v);
    return true;
}

}  // namespace

std::string optional_text(const std::optional<int64_t>& value) {
    return text_of(value);
}

std::string optional_text(const std::optional<uint64_t>& value) {
    return text_of(value);
}

bool read_number(const std::string& word, uint64_t& into) {
    std::istringstream n(word);
    return static_cast<bool>(n >> into) && n.eof();
}

bool read_optional(const std::string& word, std::optional<int64_t>& into) {
    return read_into(word, into);
}

bool read_optional(const std::string& word, std::optional<uint64_t>& into) {
    return read_into(word, into);
}

// Words in the order read_identity expects, -1 for what is absent: device 2049, inode 77 and birth
// 5 alone give "2049 77 5 -1 -1 -1".
std::string identity_text(const Identity& id) {
    return std::to_string(id.dev) + " " + std::to_string(id.ino) + " " + optional_text(id.birth) +
           " " + optional_text(id.generation) + " " + optional_text(id.ctime) + " " +
           optional_text(id.size);
}

// The caller must make sure that words[from + 5] exists. On false, `id` may be partly filled.
bool read_identity(const std::vector<std::string>& words, size_t from, Identity& id) {
    return read_number(words[from], id.dev) && read_number(words[from + 1], id.ino) &&
           read_optional(words[from + 2], id.birth) &&
           read_optional(words[from + 3], id.generation) &&
           read_optional(words[from + 4], id.ctime) && read_optional(words[from + 5], id.size);
}

namespace {

constexpr std::string_view TEMP_SUFFIX = ".tmp";

// A record still at its temporary name: its run never acted on it.
bool temporary_record(std::string_view file) {
    return file.size() > 1 + TEMP_SUFFIX.size() && file.starts_with('.') &&
           file.ends_with(TEMP_SUFFIX);
}

}  // namespace

// The record is written, synced and locked under a temporary name and then renamed, so its final
// name never shows half a text. The lock belongs to the open file and survives the rename.
// `content` may be called up to four times, each time with another unique part.
std::expected<Held, int> create(
    int dir, std::string_view suffix,
    const std::function<std::string(std::string_view unique)>& content) {
    int error = EEXIST;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::string unique = unique_part();
        const std::string temp = "." + unique + std::string(TEMP_SUFFIX);
        Fd fd(
            ::openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            error = errno;
            // Not removed here, since the file of that name is not ours.
            if (error == EEXIST) continue;
            return std::unexpected(error);
        }
        // A sweep may have taken the new file before its lock: it is then
        // made again under another name.
        error = file_io::lock_descriptor(fd.get(), true, false) == 0 ? 0 : EAGAIN;
        if (error == 0) error = file_io::write_all(fd.get(), content(unique));
        if (error == 0) error = file_io::sync_file(fd.get());
        std::string name = unique + std::string(suffix);
        if (error == 0) error = file_io::rename_no_replace(dir, temp.c_str(), dir, name.c_str());
        if (error == 0) {
            // Makes the new name itself last through a crash. The outcome is not looked at: the
            // record already stands.
            file_io::sync_folder_at(dir);
            return Held{std::move(fd), std::move(name), unique};
        }
        ::unlinkat(dir, temp.c_str(), 0);
        // A full disk or a refusal does not get better with another name.
        if (error != EAGAIN && error != EEXIST && error != ENOENT) return std::unexpected(error);
    }
    return std::unexpected(error);
}

// For each record the order matters: lock, check that the name still leads to the locked file,
// read, settle, remove. The lock is held until the end of the loop's turn, so two sweeps never
// settle one record at the same time.
void sweep(int dir, std::string_view suffix, size_t limit,
           const std::function<Settled(std::string_view text, int record)>& settle) {
    (void)store::sweep_leftovers(dir, temporary_record, true);
    auto names = file_io::names_in(dir);
    if (!names) return;
    for (const auto& file : *names) {
        if (file.starts_with('.') || !file.ends_with(suffix)) continue;
        struct stat st {};
        auto fd = file_io::open_regular_at(dir, file.c_str(), O_NOFOLLOW, &st);
        if (!fd || st.st_uid != ::geteuid()) continue;
        // Held: its run goes on.
        if (file_io::lock_descriptor(fd->get(), true, false) != 0) continue;
        // Still the record of that name (another sweep may have settled it).
        struct stat now {};
        if (::fstatat(dir, file.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            now.st_dev != st.st_dev || now.st_ino != st.st_ino)
            continue;
        int error = 0;
        auto text = file_io::read_all(fd->get(), &error, limit);
        if (!text) {
            // Not read whole: nothing it names is settled, and it never goes.
            // One past the limit is kept aside, as no sweep would read it;
            // one that failed to read stays for the next sweep.
            if (error == EFBIG) (void)file_io::move_damaged_aside_at(dir, file, std::nullopt);
            continue;
        }
        // Settled::later matches neither case below, so the record stays for another sweep.
        const Settled settled = settle(*text, fd->get());
        if (settled == Settled::done) ::unlinkat(dir, file.c_str(), 0);
        // Kept aside while this sweep still holds its lock; where that
        // cannot be done, it stays for the next sweep to find damaged again.
        if (settled == Settled::damaged) (void)file_io::move_damaged_aside_at(dir, file, text);
    }
}

void sweep(int dir, std::string_view suffix, size_t limit,
           const std::function<Settled(std::string_view text)>& settle) {
    sweep(dir, suffix, limit,
          std::function<Settled(std::string_view, int)>(
              [&](std::string_view text, int) { return settle(text); }));
}

// For callers with a plain yes or no: false keeps the record for later. Naming the std::function
// type selects the overload above.
void sweep(int dir, std::string_view suffix, size_t limit,
           const std::function<bool(std::string_view text)>& settle) {
    sweep(dir, suffix, limit, std::function<Settled(std::string_view)>([&](std::string_view text) {
              return settle(text) ? Settled::done : Settled::later;
          }));
}

// The counterpart of sweep: a lock that can be taken means nobody holds the record, so it is
// passed over and the lock goes with `fd`. Records that cannot be read whole within `limit` are
// skipped silently and left in place.
void held(int dir, std::string_view suffix, size_t limit,
          const std::function<void(std::string_view text)>& read) {
    auto names = file_io::names_in(dir);
    if (!names) return;
    for (const auto& file : *names) {
        if (file.starts_with('.') || !file.ends_with(suffix)) continue;
        struct stat st {};
        auto fd = file_io::open_regular_at(dir, file.c_str(), O_NOFOLLOW, &st);
        if (!fd || st.st_uid != ::geteuid()) continue;
        // Free: its run ended, and what it names is a sweep's to settle.
        if (file_io::lock_descriptor(fd->get(), false, false) != EWOULDBLOCK) continue;
        int error = 0;
        if (auto text = file_io::read_all(fd->get(), &error, limit)) read(*text);
    }
}

}  // namespace run_records
