#include "archive/partials.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include "removal/safe_remove.hpp"
#include "shell/json_read.hpp"
#include "shell/json_writer.hpp"

namespace partials {

namespace {

using file_io::Fd;

constexpr std::string_view SUFFIX = ".vontrel-partiel";
constexpr std::string_view RECORD = ".record";
constexpr size_t RECORD_LIMIT = 8192;

bool digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string hex(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(DIGITS[c >> 4]);
        out.push_back(DIGITS[c & 15]);
    }
    return out;
}

std::optional<std::string> unhex(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = value(text[i]), lo = value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

// What a record says. The partial's name is kept as hex: a name need not
// be UTF-8.
struct Record {
    uint64_t folderDev = 0;
    uint64_t folderIno = 0;
    std::string name;
    std::string staging;  // where it is made before it takes its name
    bool made = false;    // the partial exists and is described below
    bool dir = false;
    uint64_t dev = 0;
    uint64_t ino = 0;
    std::optional<int64_t> birth;  // nanoseconds, where the file system keeps it
};

template <class V, json_fields::Self<Record> S>
void fields(V& v, S& r) {
    v("folderDev", r.folderDev);
    v("folderIno", r.folderIno);
    v("name", r.name);
    v("staging", r.staging);
    v("made", r.made);
    v("dir", r.dir);
    v("dev", r.dev);
    v("ino", r.ino);
    v("birth", r.birth);
}

std::optional<Record> read_record(std::string_view text) {
    auto value = json_read::parse_strict(text);
    if (!value) return std::nullopt;
    auto r = json_read::record_of<Record>("struct Record")(*value);
    if (!r) return std::nullopt;
    return *r;
}

// The birth time of the entry `name` of `dir`, when it is the inode `ino`
// and the file system keeps one.
std::optional<int64_t> birth_of(int dir, const std::string& name, uint64_t ino) {
    struct statx sx {};
    if (::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO | STATX_BTIME,
                &sx) != 0 ||
        sx.stx_ino != ino || !(sx.stx_mask & STATX_BTIME))
        return std::nullopt;
    return static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
}

// Writes the whole record over what the file held, and syncs it. Emptied
// first: a record cut short by a crash does not parse, and only tells that
// its run is unknown.
int rewrite(int fd, std::string_view content) {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return errno;
    if (int e = file_io::write_all(fd, content)) return e;
    return file_io::sync_file(fd);
}

std::string unique_part() {
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) random = 0;
    static std::atomic<uint64_t> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
           hex(std::string_view(reinterpret_cast<const char*>(&random), sizeof random));
}

// The records folder, opened; made private to the user when missing. Only a
// folder of this user that no one else may write to is used: a record
// planted by someone else would name what the sweep removes.
Fd open_records(const Records& records, bool make) {
    if (make && file_io::make_private_dirs(records.folder()) != 0) return Fd();
    Fd dir(::open(records.folder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!dir || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022))
        return Fd();
    return dir;
}

// The entry `name` of `dir` is the partial `r` describes: the very file or
// folder made (device, inode, kind, birth time where the file system keeps
// one: an inode number is given again once freed), owned by this user.
bool is_recorded(int dir, const std::string& name, const struct stat& st, const Record& r) {
    if (static_cast<uint64_t>(st.st_dev) != r.dev || static_cast<uint64_t>(st.st_ino) != r.ino ||
        st.st_uid != ::geteuid() || S_ISDIR(st.st_mode) != r.dir ||
        !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        return false;
    if (!r.birth) return true;
    auto now = birth_of(dir, name, r.ino);
    return now && *now == *r.birth;
}

// Settles the partial of a record whose run ended. True when the record
// can go: nothing of it is left, or what is left is not what it recorded;
// false to keep it for another try (a removal that failed).
bool settle(int folder, const Record& r) {
    auto name = unhex(r.name);
    auto staging = unhex(r.staging);
    // Only ever a name `name_for` gives: no record of ours names another.
    if (!name || !staging || !is_partial_name(*name)) return true;
    bool settled = true;
    for (const std::string* at : {&*name, &*staging}) {
        struct stat st {};
        if (at->empty() || ::fstatat(folder, at->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!at->empty() && errno != ENOENT) settled = false;
            continue;
        }
        if (!r.made) {
            // Made but not yet described: only at its staging name, which
            // no one else knew, and only while it is still empty.
            if (at != &*staging || st.st_uid != ::geteuid()) continue;
            if (S_ISREG(st.st_mode) && st.st_size == 0)
                ::unlinkat(folder, at->c_str(), 0);
            else if (S_ISDIR(st.st_mode))
                ::unlinkat(folder, at->c_str(), AT_REMOVEDIR);
            continue;
        }
        if (!is_recorded(folder, *at, st, r)) continue;
        auto removed = safe_remove::remove_entry(folder, *at, st);
        if (!removed && removed.error().why != safe_remove::Why::Replaced) settled = false;
    }
    return settled;
}

}  // namespace

std::string name_for(std::string_view final_name, uint64_t id) {
    const std::string number = std::to_string(id);
    std::string name = "." + std::string(final_name) + "." + number + std::string(SUFFIX);
    if (name.size() > NAME_MAX) name = "." + number + std::string(SUFFIX);
    return name;
}

bool is_partial_name(std::string_view name) {
    if (name.size() <= SUFFIX.size() + 1 || name.front() != '.' || !name.ends_with(SUFFIX))
        return false;
    const std::string_view middle = name.substr(1, name.size() - 1 - SUFFIX.size());
    const size_t dot = middle.rfind('.');
    if (dot == std::string_view::npos) return digits(middle);
    return dot > 0 && digits(middle.substr(dot + 1));
}

Claim::Claim(const Records& records, int folder, std::string name)
    : folder_(::fcntl(folder, F_DUPFD_CLOEXEC, 0)), name_(std::move(name)), staging_(name_) {
    struct stat here {};
    if (!folder_ || ::fstat(folder_.get(), &here) != 0) return;
    dir_ = open_records(records, true);
    if (!dir_) return;
    folder_dev_ = static_cast<uint64_t>(here.st_dev);
    folder_ino_ = static_cast<uint64_t>(here.st_ino);
    // Written and locked under a name no sweep reads, then given its name:
    // a sweep never meets a record that is not yet locked.
    for (int attempt = 0; attempt < 4 && !record_; ++attempt) {
        const std::string unique = unique_part();
        const std::string temp = "." + unique + ".tmp";
        // A name no one else knows, where the partial is made.
        const std::string staging = ".vontrel-" + unique + ".new";
        Record r;
        r.folderDev = folder_dev_;
        r.folderIno = folder_ino_;
        r.name = hex(name_);
        r.staging = hex(staging);
        Fd fd(::openat(dir_.get(), temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
        if (!fd) continue;
        const bool ready = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
                           rewrite(fd.get(), json_writer::tree(r).dump()) == 0;
        file_ = unique + std::string(RECORD);
        if (ready &&
            file_io::rename_no_replace(dir_.get(), temp.c_str(), dir_.get(), file_.c_str()) == 0) {
            file_io::sync_folder_at(dir_.get());
            record_ = std::move(fd);
            staging_ = staging;
        } else {
            ::unlinkat(dir_.get(), temp.c_str(), 0);
        }
    }
}

bool Claim::holds_partial(const std::string& at) const {
    struct stat st {};
    return made_ && ::fstatat(folder_.get(), at.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_dev == made_->st_dev && st.st_ino == made_->st_ino;
}

Claim::~Claim() {
    if (!record_) return;
    // Still there under either name: the record stays, free, for a sweep.
    if (holds_partial(name_) || holds_partial(staging_)) return;
    ::unlinkat(dir_.get(), file_.c_str(), 0);
}

void Claim::made(const struct stat& st) {
    made_ = st;
    if (!record_) return;
    Record r;
    r.folderDev = folder_dev_;
    r.folderIno = folder_ino_;
    r.name = hex(name_);
    r.staging = hex(staging_);
    r.made = true;
    r.dir = S_ISDIR(st.st_mode);
    r.dev = static_cast<uint64_t>(st.st_dev);
    r.ino = static_cast<uint64_t>(st.st_ino);
    r.birth = birth_of(folder_.get(), staging_, r.ino);
    (void)rewrite(record_.get(), json_writer::tree(r).dump());
}

int Claim::place() {
    if (staging_ == name_) return 0;
    return file_io::rename_no_replace(folder_.get(), staging_.c_str(), folder_.get(),
                                      name_.c_str());
}

void sweep(const Records& records, int folder) {
    struct stat here {};
    if (::fstat(folder, &here) != 0) return;
    Fd dir = open_records(records, false);
    if (!dir) return;
    auto names = file_io::names_in(dir.get());
    if (!names) return;
    // Removal goes through a descriptor that can be read, whatever kind
    // the caller holds.
    Fd at(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at) return;
    for (const auto& file : *names) {
        if (file.starts_with('.') || !file.ends_with(RECORD)) continue;
        struct stat st {};
        auto fd = file_io::open_regular_at(dir.get(), file.c_str(), O_NOFOLLOW, &st);
        if (!fd || st.st_uid != ::geteuid()) continue;
        // Held: its run goes on.
        if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Still the record of that name (another sweep may have settled it).
        struct stat now {};
        if (::fstatat(dir.get(), file.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            now.st_dev != st.st_dev || now.st_ino != st.st_ino)
            continue;
        int error = 0;
        auto text = file_io::read_all(fd->get(), &error, RECORD_LIMIT);
        auto r = text ? read_record(*text) : std::nullopt;
        if (r && (r->folderDev != static_cast<uint64_t>(here.st_dev) ||
                  r->folderIno != static_cast<uint64_t>(here.st_ino)))
            continue;  // another folder's, for the sweep of that one
        if (!r || settle(at.get(), *r)) ::unlinkat(dir.get(), file.c_str(), 0);
    }
}

}  // namespace partials
