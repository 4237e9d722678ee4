/*
 * Turns a scan index into the bytes of its file and back. `header_of` builds the JSON header and
 * `write` streams the magic, the header's length, the header and the folder records through a
 * small buffer. `parse` checks the form of the whole file, asks the caller for the root's device
 * now, and only then rebuilds the maps. `damaged` puts just the head of a file through the same
 * form check, so both agree on what is well formed. The header carries the number of records, so
 * `header_of` and `write` must be given the same unchanged set of folders.
 */
#include "storage/index_file.hpp"

#include <fcntl.h>

#include <cstring>
#include <vector>

#include "shell/bounded_reads.hpp"
#include "shell/file_io.hpp"
#include "shell/i18n.hpp"
#include "shell/json_read.hpp"
#include "shell/json_writer.hpp"
#include "shell/text.hpp"

namespace index_file {

using filesystem_scanner::DevIno;
using filesystem_scanner::DirStats;
using filesystem_scanner::ExtensionStat;
using filesystem_scanner::LargeFile;

namespace {

constexpr char MAGIC[6] = {'S', 'B', 'I', 'X', '1', '\n'};

// Least significant byte first, whatever the machine's own order: 258 becomes the bytes 2 and 1,
// then six zeros.
void put_u64(char* out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint64_t get_u64(const char* in) {
    uint64_t v = 0;
    // Each byte goes through unsigned char before it is widened; a plain char of 0xFF can be
    // negative and would set the higher bits too.
    for (int i = 0; i < 8; ++i)
        v |= static_cast<uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return v;
}

class FileWriter {
  public:
    explicit FileWriter(int fd) : fd_(fd) { buf_.reserve(8192); }
    bool put(const char* data, size_t n) {
        // The buffer is emptied before it could pass 8192 bytes, so a large block written straight
        // to the descriptor below never overtakes smaller pieces put earlier.
        if (buf_.size() + n > 8192 && !flush()) return false;
        if (n >= 8192) return file_io::write_all(fd_, std::string_view(data, n)) == 0;
        buf_.append(data, n);
        return true;
    }
    // The buffer is cleared even when the write fails, so a caller must stop at the first false;
    // going on would leave a gap in the file.
    bool flush() {
        if (buf_.empty()) return true;
        bool ok = file_io::write_all(fd_, buf_) == 0;
        buf_.clear();
        return ok;
    }

  private:
    int fd_;
    std::string buf_;
};

// A folder measured after the scan, and when (`ScanIndex::later`).
struct Later {
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint64_t measuredUnix = 0;
};

template <class V, json_fields::Self<Later> S>
void fields(V& v, S& l) {
    v("dev", l.dev);
    v("ino", l.ino);
    v("measuredUnix", l.measuredUnix);
}
constexpr std::string_view record_name(const Later*) {
    return "struct Later";
}

// The JSON header of the index file: the nine members every reader needs
// (others are skipped), then the root's inode, so that a folder put in the
// root's place is not taken for it when the index is read back, and the
// folders measured after the scan.
struct Header {
    uint32_t version = 1;
    std::string root;
    uint64_t rootDev = 0;
    DirStats rootStats;
    std::vector<LargeFile> largeFiles;
    std::vector<ExtensionStat> extensions;
    uint64_t finishedUnix = 0;
    uint64_t durationMs = 0;
    uint64_t count = 0;
    std::optional<uint64_t> rootIno;
    std::optional<std::vector<Later>> later;
};

template <class V, json_fields::Self<Header> S>
void fields(V& v, S& h) {
    v("version", h.version);
    v("root", h.root);
    v("rootDev", h.rootDev);
    v("rootStats", h.rootStats);
    v("largeFiles", h.largeFiles);
    v("extensions", h.extensions);
    v("finishedUnix", h.finishedUnix);
    v("durationMs", h.durationMs);
    v("count", h.count);
    v("rootIno", h.rootIno);
    v("later", h.later);
}

// The header of an index file and its length H, the file's form checked:
// `d` holds at least the file's first 14 + H bytes (all of it for a load),
// `size` is the file's length.
struct Form {
    Header head;
    uint64_t length = 0;
};

// The lengths must add up exactly: a header of 200 bytes with a count of 3 needs a file of 14 +
// 200 + 3 * 64 = 406 bytes, and one byte more or less is refused.
std::expected<Form, std::string> read_form(std::string_view d, uint64_t size) {
    if (d.size() < 14 || std::memcmp(d.data(), MAGIC, 6) != 0)
        return std::unexpected(i18n::tr("Index illisible.", "Unreadable index."));
    const std::string truncated = i18n::tr("Index tronqué.", "Truncated index.");
    const uint64_t h = get_u64(d.data() + 6);
    // The file's length and the bytes at hand are separate bounds, since `damaged` passes the head
    // alone. Subtracting 14 from the sizes avoids adding it to `h`, which a huge value would wrap.
    if (h > size - 14 || h > d.size() - 14) return std::unexpected(truncated);
    auto parsed = json_read::parse_strict(d.substr(14, h));
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    auto head = json_read::record_of<Header>("struct Header")(*parsed);
    if (!head) return std::unexpected(std::move(head.error()));
    const uint64_t rest = size - 14 - h, count = head->count;
    // The division comes first because `count * 64` could wrap for a huge count and seem to fit;
    // `parse` also reserves its map by this count.
    if (count > rest / 64 || rest != count * 64) return std::unexpected(truncated);
    return Form{std::move(*head), h};
}

}  // namespace

std::expected<std::string, std::string> header_of(const ScanIndex& index, const struct stat& root) {
    if (!text::valid_utf8(index.root.native()))
        return std::unexpected(std::string("path contains invalid UTF-8 characters"));
    Header head;
    head.root = index.root.native();
    head.rootDev = static_cast<uint64_t>(root.st_dev);
    head.rootStats = index.rootStats;
    head.largeFiles = index.largeFiles;
    head.extensions = index.extensions;
    head.finishedUnix = index.finishedUnix;
    head.durationMs = index.durationMs;
    head.count = static_cast<uint64_t>(index.dirs.size());
    head.rootIno = static_cast<uint64_t>(root.st_ino);
    // The member stays without a value when no folder was measured after the scan.
    if (!index.later.empty()) {
        head.later.emplace();
        for (const auto& [k, at] : index.later) head.later->push_back({k.dev, k.ino, at});
    }
    json_writer::Writer w;
    w.value(head);
    return w.take();
}

int write(int fd, const std::string& header, const filesystem_scanner::DirMap& dirs) {
    // Cleared so that an old errno is not reported for this write; a failure that sets none is
    // answered as EIO.
    errno = 0;
    FileWriter out(fd);
    char num[8];
    put_u64(num, header.size());
    bool ok = out.put(MAGIC, 6) && out.put(num, 8) && out.put(header.data(), header.size());
    char rec[64];
    // Records follow the map's order, which means nothing: `parse` finds each folder by its device
    // and inode.
    for (auto it = dirs.begin(); ok && it != dirs.end(); ++it) {
        const auto& [k, s] = *it;
        put_u64(rec, k.dev);
        put_u64(rec + 8, k.ino);
        put_u64(rec + 16, s.allocated);
        put_u64(rec + 24, s.logical);
        put_u64(rec + 32, s.files);
        put_u64(rec + 40, s.dirs);
        put_u64(rec + 48, s.denied);
        put_u64(rec + 56, s.cloudOnly);
        ok = out.put(rec, 64);
    }
    if (!ok || !out.flush()) return errno ? errno : EIO;
    return 0;
}

std::expected<ScanIndex, std::string> parse(std::string_view d, const RootCheck& check) {
    auto form = read_form(d, d.size());
    if (!form) return std::unexpected(std::move(form.error()));
    auto* head = &form->head;
    const uint64_t h = form->length;
    const uint64_t root_dev = head->rootDev, count = head->count;
    // The root is settled before any record is read, as the records need its present device.
    auto dev_now = check(head->root, root_dev, head->rootIno);
    if (!dev_now) return std::unexpected(std::move(dev_now.error()));
    ScanIndex index;
    index.root = std::move(head->root);
    index.rootStats = head->rootStats;
    index.largeFiles = std::move(head->largeFiles);
    index.extensions = std::move(head->extensions);
    index.finishedUnix = head->finishedUnix;
    index.durationMs = head->durationMs;
    index.dirs.reserve(count);
    const char* p = d.data() + 14 + h;
    for (uint64_t i = 0; i < count; ++i, p += 64) {
        DevIno key{get_u64(p), get_u64(p + 8)};
        // Device numbers can change from one mount to the next. With 40 recorded for the root and
        // 52 now, the record (40, 7) becomes (52, 7); records on other devices keep their number.
        if (key.dev == root_dev) key.dev = *dev_now;
        index.dirs.insert_or_assign(
            key, DirStats{get_u64(p + 16), get_u64(p + 24), get_u64(p + 32), get_u64(p + 40),
                          get_u64(p + 48), get_u64(p + 56)});
    }
    for (const auto& l : head->later.value_or(std::vector<Later>{})) {
        DevIno key{l.dev == root_dev ? *dev_now : l.dev, l.ino};
        // The key is moved to the present device like the records' keys, or it would match none.
        // An entry whose folder has no record is dropped.
        if (index.dirs.count(key) > 0) index.later.insert_or_assign(key, l.measuredUnix);
    }
    return index;
}

// A file that cannot be opened or read is answered false, as nothing is then known of its form.
bool damaged(const std::filesystem::path& file, std::optional<std::string>& bytes) {
    struct stat st {};
    auto fd = file_io::open_regular(file, O_NOFOLLOW, &st);
    // Missing, or not a file of ours at all (the rename replaces a link,
    // refuses a folder).
    if (!fd) return false;
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > LIMIT) return true;
    auto start = file_io::read_at(fd->get(), 14, 0);
    if (!start) return false;
    std::string d = std::move(*start);
    if (d.size() == 14 && std::memcmp(d.data(), MAGIC, 6) == 0) {
        const uint64_t h = get_u64(d.data() + 6);
        if (h <= size - 14) {
            auto head = file_io::read_at(fd->get(), static_cast<size_t>(h), 14);
            if (!head) return false;
            d += *head;
        }
    }
    // When the stated header length passes the end of the file, `d` still holds only the first 14
    // bytes and this check refuses it.
    if (read_form(d, size)) return false;
    // The copy is handed over only when its length still equals the size seen at the start;
    // otherwise the file is reported damaged without its bytes.
    if (auto whole = file_io::read_all(fd->get(), nullptr, LIMIT); whole && whole->size() == size)
        bytes = std::move(*whole);
    return true;
}

}  // namespace index_file
