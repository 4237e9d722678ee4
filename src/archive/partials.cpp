#include "archive/partials.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "removal/safe_remove.hpp"
#include "shell/durable_writes.hpp"
#include "shell/fingerprints.hpp"
#include "shell/json_order.hpp"
#include "shell/json_read.hpp"
#include "shell/json_writer.hpp"
#include "shell/run_records.hpp"
#include "shell/syncs.hpp"
#include "shell/temporaries.hpp"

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
    // Where it keeps none: the inode's generation, which the file system
    // sets anew each time it gives the inode out, where it tells it; and the
    // change time (nanoseconds) and size the run last left the partial with.
    std::optional<uint64_t> generation;
    std::optional<int64_t> ctime;
    std::optional<uint64_t> size;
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
    v("generation", r.generation);
    v("ctime", r.ctime);
    v("size", r.size);
}

int64_t nanos(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::optional<Record> read_record(std::string_view text) {
    auto value = json_read::parse_strict(text);
    if (!value) return std::nullopt;
    auto r = json_read::record_of<Record>("struct Record")(*value);
    if (!r) return std::nullopt;
    return *r;
}

// Writes the whole record over what the file held, and syncs it. Emptied
// first: a record cut short by a crash does not parse, and only tells that
// its run is unknown.
int rewrite(int fd, std::string_view content) {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return errno;
    if (int e = file_io::write_all(fd, content)) return e;
    return file_io::sync_file(fd);
}

// The records folder, opened; made private to the user when missing.
Fd open_records(const Records& records, bool make) {
    return run_records::open_folder(records.folder(), make);
}

// The entry `name` of `dir` is the partial `r` describes: the very file or
// folder made (device, inode, kind), owned by this user. An inode number is
// given again once freed, so that a file the user makes at the partial's
// name after removing it may have its number: the birth time tells them
// apart where the file system keeps one; else the inode's generation, where
// it tells one; else the change time and size the run left the partial
// with. A record that has none of them (of an earlier version) proves
// nothing.
bool is_recorded(int dir, const std::string& name, const struct stat& st, const Record& r) {
    if (static_cast<uint64_t>(st.st_dev) != r.dev || static_cast<uint64_t>(st.st_ino) != r.ino ||
        st.st_uid != ::geteuid() || S_ISDIR(st.st_mode) != r.dir ||
        !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        return false;
    run_records::Identity recorded;
    recorded.dev = r.dev;
    recorded.ino = r.ino;
    recorded.birth = r.birth;
    recorded.generation = r.generation;
    recorded.ctime = r.ctime;
    recorded.size = r.size;
    return run_records::still_the_file(dir, name, st, recorded);
}

// Settles the partial of a record whose run ended. True when the record
// can go: nothing of it is left, or what is left is not what it recorded;
// false to keep it for another try (a removal that failed).
bool settle(int folder, const Record& r) {
    auto name = run_records::unhex(r.name);
    auto staging = run_records::unhex(r.staging);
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
    // The partial is made at a name no one else knows, the temporary of one
    // taken from the record's own unique part (hidden, and short whatever the
    // final name's length).
    auto staging_of = [](std::string_view unique) {
        return file_io::temporary_base(".vontrel-" + std::string(unique)).string();
    };
    auto held = run_records::create(dir_.get(), RECORD, [&](std::string_view unique) {
        Record r;
        r.folderDev = folder_dev_;
        r.folderIno = folder_ino_;
        r.name = run_records::hex(name_);
        r.staging = run_records::hex(staging_of(unique));
        return json_order::compact(json_writer::tree(r));
    });
    if (!held) return;
    record_ = std::move(held->fd);
    file_ = std::move(held->name);
    staging_ = staging_of(held->unique);
}

bool Claim::is_partial(const std::string& at, const struct stat& st) const {
    if (!made_ || static_cast<uint64_t>(st.st_dev) != made_->dev ||
        static_cast<uint64_t>(st.st_ino) != made_->ino)
        return false;
    // What no write of the run changes, where the record knows it.
    if (made_->birth || made_->generation)
        return run_records::still_the_file(folder_.get(), at, st, *made_);
    // Else the inode, which no other file is given while it is held open.
    return static_cast<bool>(held_);
}

bool Claim::holds_partial(const std::string& at) const {
    struct stat st {};
    return ::fstatat(folder_.get(), at.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           is_partial(at, st);
}

Claim::~Claim() {
    if (!record_) return;
    // Still there under either name: the record stays, free, for a sweep.
    if (holds_partial(name_) || holds_partial(staging_)) return;
    ::unlinkat(dir_.get(), file_.c_str(), 0);
}

void Claim::made(const struct stat& st) {
    if (!record_) return;
    Record r;
    r.folderDev = folder_dev_;
    r.folderIno = folder_ino_;
    r.name = run_records::hex(name_);
    r.staging = run_records::hex(staging_);
    r.made = true;
    r.dir = S_ISDIR(st.st_mode);
    r.dev = static_cast<uint64_t>(st.st_dev);
    r.ino = static_cast<uint64_t>(st.st_ino);
    const run_records::Identity id = run_records::identity_of(folder_.get(), staging_, st);
    made_ = id;
    held_ = Fd(::openat(folder_.get(), staging_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat now {};
    if (held_ && (::fstat(held_.get(), &now) != 0 || !platform::same_file(now, st))) held_ = Fd();
    r.birth = id.birth;
    r.generation = id.generation;
    r.ctime = id.ctime;
    r.size = id.size;
    described_ = json_order::compact(json_writer::tree(r));
    (void)rewrite(record_.get(), described_);
}

void Claim::left_as(const std::string& at) {
    if (!record_ || !made_ || described_.empty()) return;
    struct stat st {};
    if (::fstatat(folder_.get(), at.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !is_partial(at, st))
        return;
    auto r = read_record(described_);
    if (!r || r->birth) return;
    r->ctime = nanos(st.st_ctim);
    r->size = static_cast<uint64_t>(st.st_size);
    described_ = json_order::compact(json_writer::tree(*r));
    (void)rewrite(record_.get(), described_);
}

int Claim::place() {
    if (staging_ == name_) return 0;
    int err =
        file_io::rename_no_replace(folder_.get(), staging_.c_str(), folder_.get(), name_.c_str());
    // A rename changes the entry's change time.
    if (err == 0) {
        placed_ = true;
        left_as(name_);
    }
    return err;
}

void Claim::written() {
    left_as(placed_ ? name_ : staging_);
}

void sweep(const Records& records, int folder) {
    struct stat here {};
    if (::fstat(folder, &here) != 0) return;
    Fd dir = open_records(records, false);
    if (!dir) return;
    // Removal goes through a descriptor that can be read, whatever kind
    // the caller holds.
    Fd at(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at) return;
    run_records::sweep(dir.get(), RECORD, RECORD_LIMIT, [&](std::string_view text) {
        auto r = read_record(text);
        if (r && (r->folderDev != static_cast<uint64_t>(here.st_dev) ||
                  r->folderIno != static_cast<uint64_t>(here.st_ino)))
            return false;  // another folder's, for the sweep of that one
        return !r || settle(at.get(), *r);
    });
}

}  // namespace partials
