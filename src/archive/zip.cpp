/*
 * Builds ZIP archives on a file descriptor and reads them back entry by entry with strict checks.
 * Writer sends its bytes through one buffer in State and keeps a Record per entry, from which
 * finish writes the central directory; into_fd then flushes and hands the descriptor back. Content
 * arrives either whole, as a Prepared that was compressed beforehand and is passed to append, or
 * in pieces through start_file, write and finish_file (or abort_file), where groups of pieces are
 * deflated on an arena while the caller goes on. Reader::open parses the end records and the
 * directory, and Reader::read decodes one entry, compares it with its directory record and passes
 * the content to a sink. A write error makes the Writer refuse further work.
 */
#include "archive/zip.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <future>

#include "shell/dates.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"

namespace zip {

namespace {

// The signatures are numbers as put32 and get32 handle them, low byte first: 0x04034b50 stands in
// the file as the bytes 50 4B 03 04.
constexpr uint32_t LOCAL_SIG = 0x04034b50;
constexpr uint32_t CENTRAL_SIG = 0x02014b50;
constexpr uint32_t END_SIG = 0x06054b50;
constexpr uint32_t END64_SIG = 0x06064b50;
constexpr uint32_t LOCATOR_SIG = 0x07064b50;
// Tag of the extra field that holds the 64-bit sizes and offset when the 32-bit fields are too
// small.
constexpr uint16_t ZIP64_TAG = 0x0001;
// Tag of the extra field that holds the modification time as Unix seconds, which is finer than the
// two-second DOS time and free of a time zone.
constexpr uint16_t TIME_TAG = 0x5455;
constexpr uint16_t UTF8_FLAG = 0x0800;
// Made on Unix, by version 6.3 of the format.
constexpr uint16_t MADE_BY = (3 << 8) | 63;
// In a 32-bit field this value means "look in the ZIP64 field", so a real value equal to it must
// go there too. That is why the size tests use >= and not >. MAX16 plays the same part for the
// entry count.
constexpr uint32_t MAX32 = 0xFFFFFFFFu;
constexpr uint16_t MAX16 = 0xFFFF;
// The unit of parallel compression in Prepared::make, of reading, and of what a sink gets at once.
// It must stay at least as large as WINDOW, because make takes the window of piece i from the
// WINDOW bytes before i * PIECE.
constexpr size_t PIECE = 1 << 20;
// Entries up to this size are decoded whole by libdeflate, larger ones
// streamed through zlib.
constexpr uint64_t WHOLE_DECODE = 32ull << 20;
// The window a streamed piece takes over from the one before it.
constexpr size_t WINDOW = 32 * 1024;
// Write-back is started every this many bytes.
constexpr uint64_t KICK = 32ull << 20;
// Prepared files above this size are deflated in pieces, in parallel.
constexpr size_t SPLIT = 4u << 20;

// Carries the errno, while format_error below carries 0, so a caller can tell a system failure
// such as a full disk from a complaint about the archive itself.
Error sys_error(int err) {
    return Error{err, process::error_text(err)};
}
Error format_error(std::string text) {
    return Error{0, std::move(text)};
}

// The put and get helpers work byte by byte, low byte first, so the result does not depend on the
// byte order or alignment rules of the machine.
void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
uint16_t get16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t get32(const unsigned char* p) {
    // Each byte is widened to uint32_t before the shift: as a plain int, a top byte of 0x80 or
    // more shifted by 24 would run into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t get64(const unsigned char* p) {
    return static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32);
}

uint32_t crc_of(uint32_t crc, std::string_view bytes) {
    // `crc` is the value so far, 0 at the start, so content that comes in pieces gives the same
    // result as the whole in one call.
    return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

// One compressor per thread and level: allocating one costs more than
// compressing a small file.
libdeflate_compressor* compressor_for(int level) {
    // Being thread_local, the cache needs no lock, and its destructor frees the compressors when
    // the thread ends.
    struct Cache {
        std::array<libdeflate_compressor*, 13> by_level{};
        ~Cache() {
            for (auto* c : by_level)
                if (c) libdeflate_free_compressor(c);
        }
    };
    thread_local Cache cache;
    // The level is used as an index, so it is brought into the 13 slots first: 15 becomes 12 and
    // -1 becomes 0.
    level = std::clamp(level, 0, 12);
    auto*& c = cache.by_level[static_cast<size_t>(level)];
    // A failed allocation leaves the slot null, so the next call tries again; the caller has to
    // check for null.
    if (!c) c = libdeflate_alloc_compressor(level);
    return c;
}

libdeflate_decompressor* decompressor() {
    struct Cache {
        libdeflate_decompressor* d = nullptr;
        ~Cache() {
            if (d) libdeflate_free_decompressor(d);
        }
    };
    thread_local Cache cache;
    if (!cache.d) cache.d = libdeflate_alloc_decompressor();
    return cache.d;
}

// What the central directory keeps of each entry written.
struct Record {
    std::string name;
    // The flag that tells readers the name is UTF-8. The data descriptor bit stays clear, because
    // finish_file patches the real sizes into the local header.
    uint16_t flags = UTF8_FLAG;
    uint16_t method = 0;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc = 0;
    // For a streamed entry both counts grow as the content passes: `size` in Writer::write,
    // `compressed` there too when stored, else in take_inflight.
    uint64_t compressed = 0;
    uint64_t size = 0;
    // Where the local header starts, counted from the start of the archive.
    uint64_t offset = 0;
    uint32_t external = 0;
    std::optional<int64_t> mtime;
    // Chosen by the caller before the sizes are known, since it decides whether the local header
    // reserves room for 64-bit sizes. That room cannot be added once content follows the header.
    bool large = false;
};

bool fits_time_field(const std::optional<int64_t>& t) {
    // The time field has 32 bits and is read as signed, so times before 1970 or past 0x7FFFFFFF
    // (January 2038) are left out and the entry keeps just its DOS time.
    return t && *t >= 0 && *t <= 0x7FFFFFFF;
}

// The local header of an entry; `sizes_at` tells where its CRC and sizes
// are, to be filled in after a streamed entry.
std::string local_header(const Record& r, size_t* sizes_at = nullptr, size_t* zip64_at = nullptr) {
    std::string h;
    put32(h, LOCAL_SIG);
    // The format version a reader needs: 4.5 for ZIP64 fields, else 2.0.
    put16(h, r.large ? 45 : 20);
    put16(h, r.flags);
    put16(h, r.method);
    put16(h, r.dos_time);
    put16(h, r.dos_date);
    // This is 14 here, after the signature and five 16-bit fields. The CRC and the two 32-bit
    // sizes follow without a gap, so finish_file can replace them with one 12-byte patch.
    if (sizes_at) *sizes_at = h.size();
    put32(h, r.crc);
    put32(h, r.large ? MAX32 : static_cast<uint32_t>(r.compressed));
    put32(h, r.large ? MAX32 : static_cast<uint32_t>(r.size));
    put16(h, static_cast<uint16_t>(r.name.size()));
    std::string extra;
    if (r.large) {
        put16(extra, ZIP64_TAG);
        put16(extra, 16);
        // The fixed header has 30 bytes, then come the name and the 4 bytes of tag and length just
        // added: for a name of 10 bytes the 64-bit sizes start at 44.
        if (zip64_at) *zip64_at = 30 + r.name.size() + extra.size();
        // The uncompressed size comes first here, the reverse of the 32-bit fields above.
        // finish_file patches in this same order.
        put64(extra, r.size);
        put64(extra, r.compressed);
    }
    if (fits_time_field(r.mtime)) {
        put16(extra, TIME_TAG);
        // Five bytes follow: a flag byte whose bit 0 says a modification time is present, and the
        // time in 4 bytes.
        put16(extra, 5);
        extra.push_back(1);
        put32(extra, static_cast<uint32_t>(*r.mtime));
    }
    put16(h, static_cast<uint16_t>(extra.size()));
    h += r.name;
    h += extra;
    return h;
}

std::string central_header(const Record& r) {
    // An entry declared large keeps its ZIP64 sizes here even if it turned out small, in line with
    // its local header. Both sizes go to the ZIP64 field as soon as one needs it.
    const bool big_sizes = r.large || r.size >= MAX32 || r.compressed >= MAX32;
    // Separate from the sizes: a small file that starts beyond 4 GiB needs a 64-bit offset alone,
    // which gives a ZIP64 field of 8 bytes instead of 16 or 24.
    const bool big_offset = r.offset >= MAX32;
    std::string extra;
    if (big_sizes || big_offset) {
        std::string fields;
        if (big_sizes) {
            put64(fields, r.size);
            put64(fields, r.compressed);
        }
        // The order size, compressed size, offset is fixed by the format. A reader finds each
        // value by its position, counting just those whose 32-bit field is saturated.
        if (big_offset) put64(fields, r.offset);
        put16(extra, ZIP64_TAG);
        put16(extra, static_cast<uint16_t>(fields.size()));
        extra += fields;
    }
    if (fits_time_field(r.mtime)) {
        put16(extra, TIME_TAG);
        put16(extra, 5);
        extra.push_back(1);
        put32(extra, static_cast<uint32_t>(*r.mtime));
    }
    std::string h;
    put32(h, CENTRAL_SIG);
    put16(h, MADE_BY);
    put16(h, (big_sizes || big_offset) ? 45 : 20);
    put16(h, r.flags);
    put16(h, r.method);
    put16(h, r.dos_time);
    put16(h, r.dos_date);
    put32(h, r.crc);
    put32(h, big_sizes ? MAX32 : static_cast<uint32_t>(r.compressed));
    put32(h, big_sizes ? MAX32 : static_cast<uint32_t>(r.size));
    put16(h, static_cast<uint16_t>(r.name.size()));
    put16(h, static_cast<uint16_t>(extra.size()));
    put16(h, 0);  // comment
    put16(h, 0);  // disk
    put16(h, 0);  // internal attributes
    put32(h, r.external);
    put32(h, big_offset ? MAX32 : static_cast<uint32_t>(r.offset));
    h += r.name;
    h += extra;
    return h;
}

Record record_for(const std::string& name, const Options& o, mode_t type) {
    Record r;
    r.name = name;
    r.method = static_cast<uint16_t>(o.method);
    r.dos_time = o.dos_time;
    r.dos_date = o.dos_date;
    r.mtime = o.mtime;
    r.large = o.large;
    // Permission bits are masked so that the file type comes from `type` alone, whatever the
    // options hold above them.
    uint32_t mode = static_cast<uint32_t>(type) | (o.permissions & 07777);
    // Unix mode in the high half, DOS attributes in the low one. A regular file with 0644 has mode
    // 0x81A4 and gives 0x81A40000; a folder with 0755 has 0x41ED and gives 0x41ED0010, where 0x10
    // is the DOS folder bit.
    r.external = (mode << 16) | (type == S_IFDIR ? 0x10u : 0u);
    return r;
}

// One zlib deflater per thread and level, reset between pieces: setting one
// up costs more than compressing a piece that packs well.
z_stream* deflater_for(int level) {
    struct Cache {
        std::array<std::optional<z_stream>, 10> by_level;
        ~Cache() {
            for (auto& z : by_level)
                if (z) deflateEnd(&*z);
        }
    };
    thread_local Cache cache;
    level = std::clamp(level, 0, 9);
    auto& slot = cache.by_level[static_cast<size_t>(level)];
    if (!slot) {
        // The stream is created in its slot before deflateInit2 runs and stays there: zlib keeps a
        // pointer back to the z_stream, so an initialised one must not be copied or moved.
        slot.emplace();
        *slot = z_stream{};
        // Negative window bits ask for raw deflate without a zlib header or trailer, as ZIP needs;
        // 15 means a 32 KiB window, which matches WINDOW.
        if (deflateInit2(&*slot, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            // Emptied so that the next call starts with deflateInit2 again, and neither
            // deflateReset nor deflateEnd meets a stream that was never set up.
            slot.reset();
            return nullptr;
        }
    } else if (deflateReset(&*slot) != Z_OK) {
        return nullptr;
    }
    return &*slot;
}

// Raw deflate of one piece of a streamed entry with zlib, the window of the
// piece before it given as the dictionary; every piece but the last ends on a
// byte boundary (a sync flush), so that the pieces join into one stream.
std::expected<std::string, std::string> deflate_piece(std::string_view in, std::string_view window,
                                                      int level, bool last) {
    z_stream* z = deflater_for(level);
    if (!z) return std::unexpected(std::string("deflateInit2 failed"));
    // The dictionary has to be set after the reset in deflater_for and before the first deflate
    // call. It lets this piece refer back to bytes the decoder will already have put out.
    if (!window.empty() && deflateSetDictionary(z, reinterpret_cast<const Bytef*>(window.data()),
                                                static_cast<uInt>(window.size())) != Z_OK)
        return std::unexpected(std::string("deflateSetDictionary failed"));
    // Scratch space kept per thread, so the worst-case bound is not allocated anew for each piece;
    // the caller gets a copy of just the bytes used.
    thread_local std::string room;
    // The extra 64 bytes leave room for the marker a sync flush adds. Should the guess be short,
    // the loop below grows the buffer.
    const size_t bound = deflateBound(z, static_cast<uLong>(in.size())) + 64;
    if (room.size() < bound) text::resize_for_overwrite(room, bound);
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    // avail_in is a 32-bit count, so a piece must be shorter than 4 GiB.
    z->avail_in = static_cast<uInt>(in.size());
    size_t used = 0;
    for (;;) {
        z->next_out = reinterpret_cast<Bytef*>(room.data() + used);
        z->avail_out = static_cast<uInt>(room.size() - used);
        int rc = deflate(z, last ? Z_FINISH : Z_SYNC_FLUSH);
        used = room.size() - z->avail_out;
        if (rc == Z_STREAM_ERROR) return std::unexpected(std::string("deflate failed"));
        // The last piece is done when zlib reports the end of the stream. Any other is done when
        // its input is used up and output room is left; a full buffer can mean that part of the
        // flush is still waiting inside zlib.
        if (last ? rc == Z_STREAM_END : (z->avail_out != 0 && z->avail_in == 0)) break;
        // resize keeps the bytes already produced, and the next round goes on behind them at
        // `used`.
        room.resize(room.size() * 2);
    }
    return std::string(room.data(), used);
}

}  // namespace

std::optional<std::pair<uint16_t, uint16_t>> dos_time_of(int64_t unix_seconds) {
    const auto local = dates::local_time(unix_seconds);
    // The year has 7 bits counted from 1980, so 2107 (127) is the last one that fits. Other years,
    // or a time that cannot be converted, give no value.
    if (!local || local->year < 1980 || local->year > 2107) return std::nullopt;
    // For 15 March 2024 this is (44 << 9) | (3 << 5) | 15 = 22639.
    const auto date =
        static_cast<uint16_t>(((local->year - 1980) << 9) | (local->month << 5) | local->day);
    // Seconds are halved to fit 5 bits: 13:45:31 gives (13 << 11) | (45 << 5) | 15 = 28079, which
    // reads back as 13:45:30. The pair returned holds the time first, then the date.
    const auto time =
        static_cast<uint16_t>((local->hour << 11) | (local->minute << 5) | (local->second / 2));
    return std::pair{time, date};
}

// Refuses names that could lead out of the folder they are unpacked in: empty ones, ones with a
// NUL, absolute ones, ones with a drive letter such as "C:x", and ones with a ".." part.
// Backslashes count as separators too, since some systems treat them so.
bool safe_name(std::string_view name) {
    if (name.empty()) return false;
    if (name.find('\0') != std::string_view::npos) return false;
    if (name.front() == '/' || name.front() == '\\') return false;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        // Compares whole parts: "a/../b" is refused, while "a..b/c" passes.
        if (name.substr(start, end - start) == "..") return false;
        // For a name that ends in a separator, `start` reaches name.size() and one more empty part
        // is looked at; after the final part it becomes size + 1, which ends the loop.
        start = end + 1;
    }
    return true;
}

// ------------------------------------------------------------------ prepared

Result<Prepared> Prepared::make(std::string name, const Options& options, std::string&& content,
                                bool in_pieces) {
    // Works on its arguments and per-thread caches alone, with no Writer involved, so entries can
    // be prepared on several threads and appended later by one.
    Prepared p;
    p.name_ = std::move(name);
    p.options_ = options;
    // Size and CRC describe the uncompressed content, so they are taken before `content` is moved
    // from or compressed.
    p.size_ = content.size();
    p.crc_ = crc_of(0, content);
    if (options.method == Method::stored) {
        p.data_ = std::move(content);
        return p;
    }
    if (in_pieces && content.size() > SPLIT) {
        // A large file is cut into pieces deflated side by side, each with
        // the window of the one before it, so that one file keeps every
        // worker busy.
        const size_t pieces = (content.size() + PIECE - 1) / PIECE;
        // One slot per piece, sized beforehand: each task writes its own slot, so no lock is
        // needed and the order of completion does not matter.
        std::vector<std::expected<std::string, std::string>> out(pieces);
        const std::string_view all(content);
        // The windows are cut from the uncompressed content, so no piece waits for another. With
        // 4.5 MiB there are 5 pieces: piece 1 starts at 1 MiB with the 32 KiB before it as its
        // window, and piece 4 holds the last half MiB.
        tbb::parallel_for(size_t{0}, pieces, [&](size_t i) {
            const size_t at = i * PIECE;
            const std::string_view window =
                at == 0 ? std::string_view() : all.substr(at - WINDOW, WINDOW);
            out[i] = deflate_piece(all.substr(at, PIECE), window, options.level, i + 1 == pieces);
        });
        // Summed first so that the joined data is allocated once; the first failed piece in order
        // ends the whole entry.
        size_t total = 0;
        for (const auto& o : out) {
            if (!o) return std::unexpected(format_error(o.error()));
            total += o->size();
        }
        p.data_.reserve(total);
        for (const auto& o : out) p.data_ += *o;
        return p;
    }
    auto* c = compressor_for(options.level);
    if (!c) return std::unexpected(sys_error(ENOMEM));
    size_t n = 0;
    // Lets libdeflate write straight into the string without zeroing it first; the length returned
    // from the lambda becomes the string's size.
    p.data_.resize_and_overwrite(
        libdeflate_deflate_compress_bound(c, content.size()), [&](char* out, size_t room) {
            n = libdeflate_deflate_compress(c, content.data(), content.size(), out, room);
            return n;
        });
    // libdeflate answers 0 when the output did not fit. Even empty content deflates to at least
    // one byte, so 0 can only mean failure.
    if (n == 0) return std::unexpected(format_error("deflate failed"));
    return p;
}

// -------------------------------------------------------------------- writer

struct Writer::State {
    file_io::Fd fd;
    std::string buffer;
    size_t capacity = 0;
    // Moves on once a write has gone through completely. Positions count from 0 and patch uses
    // them as file offsets, so the descriptor must be handed over empty and at its start.
    uint64_t flushed = 0;  // bytes already in the file
    int threads = 1;
    int level = 6;
    std::vector<Record> records;
    // Stays set once set: after a failed write the file may end in the middle of an entry, and
    // offsets no longer describe it.
    bool failed = false;
    bool finished = false;

    // The streamed entry.
    bool streaming = false;
    Record current;
    // Start of the streamed entry's local header: the base for the two patches in finish_file and
    // the point abort_file cuts back to.
    uint64_t header_at = 0;
    size_t sizes_at = 0;
    size_t zip64_at = 0;
    // Pieces of the streamed entry not yet sent for compression, at most `threads` of them.
    std::vector<std::string> pending;
    std::string window;  // the end of the last piece compressed

    uint64_t kicked = 0;  // bytes handed to the disk's write-back

    // The archive position the next byte will get, whether or not the bytes before it have reached
    // the file.
    uint64_t offset() const { return flushed + buffer.size(); }

    // Starts writing back what is in the file so far, without waiting, so
    // that the final sync finds little left to do.
    void kick() {
        if (flushed - kicked < KICK) return;
        ::sync_file_range(fd.get(), static_cast<off_t>(kicked),
                          static_cast<off_t>(flushed - kicked), SYNC_FILE_RANGE_WRITE);
        kicked = flushed;
    }

    Result<> flush() {
        if (buffer.empty()) return {};
        // On failure the buffer and `flushed` stay as they were, and fail() stops later use.
        if (int e = file_io::write_all(fd.get(), buffer)) return fail(e);
        flushed += buffer.size();
        buffer.clear();
        kick();
        return {};
    }
    Result<> fail(int e) {
        failed = true;
        return std::unexpected(sys_error(e));
    }
    Result<> put(std::string_view bytes) {
        // Earlier bytes go out before the new ones are taken, which keeps the archive in order and
        // the buffer within its capacity.
        if (buffer.size() + bytes.size() > capacity) {
            if (auto r = flush(); !r) return r;
        }
        // The buffer is empty at this point: either it was just flushed, or `bytes` fills the
        // capacity exactly and nothing was held. With a capacity of 4096, 100 bytes held and 5000
        // coming, the 100 are written first and then the 5000 directly.
        if (bytes.size() >= capacity) {
            if (int e = file_io::write_all(fd.get(), bytes)) return fail(e);
            flushed += bytes.size();
            kick();
            return {};
        }
        buffer.append(bytes);
        return {};
    }
    // Rewrites bytes already written: in the buffer, or in the file.
    Result<> patch(uint64_t at, std::string_view bytes) {
        // The bytes to patch lie wholly on one side of `flushed`: put buffers or writes a header
        // in one go, and flush empties the entire buffer.
        if (at >= flushed) {
            std::memcpy(buffer.data() + (at - flushed), bytes.data(), bytes.size());
            return {};
        }
        size_t done = 0;
        while (done < bytes.size()) {
            // pwrite leaves the file position alone, so the next ordinary write still lands at the
            // end of the archive.
            ssize_t n = ::pwrite(fd.get(), bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(at + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(errno);
            }
            done += static_cast<size_t>(n);
        }
        return {};
    }
    Result<> usable() const {
        if (failed) return std::unexpected(format_error("the archive writer failed earlier"));
        if (finished) return std::unexpected(format_error("the archive is already finished"));
        return {};
    }

    // Streamed pieces are compressed a group at a time on the pool, while
    // the caller reads the next group; the groups are written in order.
    struct Group {
        // Uncompressed pieces. They are kept until the whole group is done, because each one also
        // serves as the window of the next.
        std::vector<std::string> in;
        std::vector<std::expected<std::string, std::string>> out;
        std::string window;  // the end of the piece before the first
        bool last = false;
        // Fulfilled after the last access to the pieces by the work; its future is what settle
        // waits on.
        std::promise<void> finished;
    };
    // Borrowed, not owned. Without one, pieces are compressed on the caller's thread.
    tbb::task_arena* arena = nullptr;
    // One group at most is in flight. It lives on the heap, so the plain pointer the worker holds
    // stays good when this unique_ptr is moved.
    std::unique_ptr<Group> inflight;
    std::future<void> inflight_done;
    std::vector<std::string> spare;  // emptied piece buffers, kept for reuse

    // A worker may still be using the group, so the members must not be destroyed before it is
    // done.
    ~State() { settle(); }

    // Static on purpose of safety between threads: it sees the group and the level but not State,
    // whose fields the caller's thread keeps changing meanwhile.
    static void compress_group(Group& g, int lvl) {
        auto one = [&](size_t i) {
            std::string_view before =
                i == 0 ? std::string_view(g.window) : std::string_view(g.in[i - 1]);
            if (before.size() > WINDOW) before = before.substr(before.size() - WINDOW);
            // An exception, say from a failed allocation, becomes the piece's result. If it
            // escaped, the promise would stay unfulfilled and settle would not learn that the work
            // ended.
            try {
                // The final block belongs to the last piece of the last group alone; a decoder
                // stops at the first final block it meets.
                g.out[i] = deflate_piece(g.in[i], before, lvl, g.last && i + 1 == g.in.size());
            } catch (const std::exception& e) {
                g.out[i] = std::unexpected(std::string(e.what()));
            }
        };
        if (g.in.size() > 1)
            tbb::parallel_for(size_t{0}, g.in.size(), one);
        else if (g.in.size() == 1)
            one(0);
    }

    // Waits for the group in flight, without writing it.
    void settle() {
        // wait() leaves the future valid, unlike get(), so settling twice does no harm.
        if (inflight_done.valid()) inflight_done.wait();
    }

    // Writes the group in flight once it is compressed.
    Result<> take_inflight() {
        if (!inflight) return {};
        settle();
        // Taken out of State first, so the group is released on each way out, errors included.
        auto g = std::move(inflight);
        for (auto& o : g->out) {
            if (!o) {
                // Pieces before this one may already be in the archive, so the entry cannot simply
                // be refused.
                failed = true;
                return std::unexpected(format_error(o.error()));
            }
            // The compressed size is known only here, so it is not final until the last group has
            // been taken.
            current.compressed += o->size();
            if (auto r = put(*o); !r) return r;
        }
        for (auto& piece : g->in) {
            // clear() keeps the allocated memory, which Writer::write then reuses for later
            // pieces.
            piece.clear();
            spare.push_back(std::move(piece));
        }
        return {};
    }

    // Sends the pending pieces off as a group; the last one is compressed
    // at once.
    Result<> launch(bool last) {
        // The earlier group is written before a new one starts. This keeps the compressed pieces
        // in order and limits what is held to one group in flight and one being filled.
        if (auto r = take_inflight(); !r) return r;
        auto g = std::make_unique<Group>();
        g->in = std::move(pending);
        pending.clear();
        g->out.resize(g->in.size());
        g->window = window;
        g->last = last;
        if (!g->in.empty()) {
            const std::string& tail = g->in.back();
            // The new group's window was copied above, before this update. A last piece shorter
            // than 32 KiB gives a shorter window, which costs some packing but stays valid, since
            // the decoder has at least that much history.
            window = tail.size() > WINDOW ? tail.substr(tail.size() - WINDOW) : tail;
        }
        inflight_done = g->finished.get_future();
        Group* raw = g.get();
        inflight = std::move(g);
        const int lvl = level;
        // Captures by value, because with enqueue the work outlives this call and its local
        // variables.
        auto work = [raw, lvl] {
            compress_group(*raw, lvl);
            raw->finished.set_value();
        };
        // enqueue returns at once and lets the caller read on. The last group is needed right
        // away, and an arena with a single slot gains nothing from waiting in a queue, so these
        // run through execute, which returns when the work is done.
        if (arena && !last && arena->max_concurrency() > 1)
            arena->enqueue(work);
        else if (arena)
            arena->execute(work);
        else
            work();
        // finish_file needs the final compressed size, so the last group is written before
        // returning.
        if (last) return take_inflight();
        return {};
    }

    void drop_stream() {
        // The wait comes first: resetting `inflight` frees memory a worker may still be reading.
        settle();
        inflight.reset();
        inflight_done = {};
        pending.clear();
        window.clear();
    }
};

Writer::Writer(file_io::Fd fd, size_t buffer_bytes, int threads, tbb::task_arena* arena)
    : s_(std::make_unique<State>()) {
    s_->fd = std::move(fd);
    s_->arena = arena;
    // Never below 4096, so that headers and other small parts are gathered instead of each costing
    // a write.
    s_->capacity = std::max<size_t>(buffer_bytes, 4096);
    s_->buffer.reserve(s_->capacity);
    // Also the number of pieces in a group: with 4, write sends off every fourth piece, and up to
    // 8 pieces are held at a time.
    s_->threads = std::max(threads, 1);
}

// Defined here, where State is complete, as unique_ptr needs; State's destructor waits for work in
// flight.
Writer::~Writer() = default;

uint64_t Writer::offset() const {
    // Pieces that are pending or in flight are not counted yet, so during a deflated stream this
    // lags behind the content given.
    return s_->offset();
}

// Writes a header without content, whatever method or large flag the options ask for. The name
// goes in as given: a trailing slash has to come from the caller.
Result<> Writer::add_directory(const std::string& name, const Options& options) {
    if (auto r = s_->usable(); !r) return r;
    if (s_->streaming) return std::unexpected(format_error("an entry is being streamed"));
    Options o = options;
    o.method = Method::stored;
    o.large = false;
    Record r = record_for(name, o, S_IFDIR);
    r.offset = s_->offset();
    r.crc = 0;
    if (auto w = s_->put(local_header(r)); !w) return w;
    // Recorded after the bytes were accepted, so the directory lists no entry whose writing
    // failed.
    s_->records.push_back(std::move(r));
    return {};
}

// The link's target text is stored as the entry's content, and the S_IFLNK type in the mode is
// what marks it as a link for Entry::is_symlink.
Result<> Writer::add_symlink(const std::string& name, std::string_view target,
                             const Options& options) {
    if (auto r = s_->usable(); !r) return r;
    if (s_->streaming) return std::unexpected(format_error("an entry is being streamed"));
    Options o = options;
    o.method = Method::stored;
    o.large = false;
    Record r = record_for(name, o, S_IFLNK);
    r.offset = s_->offset();
    r.crc = crc_of(0, target);
    r.size = r.compressed = target.size();
    if (auto w = s_->put(local_header(r)); !w) return w;
    if (auto w = s_->put(target); !w) return w;
    s_->records.push_back(std::move(r));
    return {};
}

Result<> Writer::append(Prepared&& entry) {
    if (auto r = s_->usable(); !r) return r;
    if (s_->streaming) return std::unexpected(format_error("an entry is being streamed"));
    Record r = record_for(entry.name_, entry.options_, S_IFREG);
    r.offset = s_->offset();
    r.crc = entry.crc_;
    r.size = entry.size_;
    r.compressed = entry.data_.size();
    // Tested before any byte is put, so a refused entry leaves the archive intact and the Writer
    // usable.
    if (!r.large && (r.size >= MAX32 || r.compressed >= MAX32))
        return std::unexpected(format_error("entry too large without the large-file flag"));
    if (auto w = s_->put(local_header(r)); !w) return w;
    if (auto w = s_->put(entry.data_); !w) return w;
    s_->records.push_back(std::move(r));
    return {};
}

Result<> Writer::start_file(const std::string& name, const Options& options) {
    if (auto r = s_->usable(); !r) return r;
    if (s_->streaming) return std::unexpected(format_error("an entry is being streamed"));
    s_->current = record_for(name, options, S_IFREG);
    s_->level = options.level;
    // Must be read before the header is put, since putting it moves the offset.
    s_->current.offset = s_->header_at = s_->offset();
    // Clears the window above all: the first piece of this entry must not refer back to the
    // content of the one before.
    s_->drop_stream();
    // CRC and sizes are still zero here, or saturated in a large entry; finish_file fills them in.
    if (auto w = s_->put(local_header(s_->current, &s_->sizes_at, &s_->zip64_at)); !w) return w;
    s_->streaming = true;
    return {};
}

Result<> Writer::write(std::string_view piece) {
    if (auto r = s_->usable(); !r) return r;
    if (!s_->streaming) return std::unexpected(format_error("no entry is being streamed"));
    // An empty piece adds nothing, and finish_file supplies the empty final piece itself where one
    // is needed.
    if (piece.empty()) return {};
    Record& c = s_->current;
    c.crc = crc_of(c.crc, piece);
    c.size += piece.size();
    if (c.method == 0) {
        c.compressed += piece.size();
        return s_->put(piece);
    }
    // The piece is copied, because it may be compressed after this call has returned and the
    // caller has refilled its own buffer.
    std::string buffer;
    if (!s_->spare.empty()) {
        buffer = std::move(s_->spare.back());
        s_->spare.pop_back();
    }
    buffer.assign(piece);
    s_->pending.push_back(std::move(buffer));
    if (s_->pending.size() >= static_cast<size_t>(s_->threads)) return s_->launch(false);
    return {};
}

Result<> Writer::finish_file() {
    if (auto r = s_->usable(); !r) return r;
    if (!s_->streaming) return std::unexpected(format_error("no entry is being streamed"));
    Record& c = s_->current;
    if (c.method == 8) {
        // The last piece ends the stream; an entry that ended on a piece
        // boundary (or is empty) gets an empty final block.
        if (s_->pending.empty()) s_->pending.emplace_back();
        // Has to come before the size test and the patches, which need the final compressed size.
        if (auto r = s_->launch(true); !r) return r;
    }
    if (!c.large && (c.size >= MAX32 || c.compressed >= MAX32)) {
        // Unlike in append, the content is already in the archive behind a header that cannot hold
        // its size, so the whole Writer is given up.
        s_->failed = true;
        return std::unexpected(format_error("entry too large without the large-file flag"));
    }
    // Same order as in local_header: CRC, compressed size, uncompressed size.
    std::string sizes;
    put32(sizes, c.crc);
    put32(sizes, c.large ? MAX32 : static_cast<uint32_t>(c.compressed));
    put32(sizes, c.large ? MAX32 : static_cast<uint32_t>(c.size));
    if (auto r = s_->patch(s_->header_at + s_->sizes_at, sizes); !r) return r;
    if (c.large) {
        std::string big;
        put64(big, c.size);
        put64(big, c.compressed);
        if (auto r = s_->patch(s_->header_at + s_->zip64_at, big); !r) return r;
    }
    // Leaves `current` moved from; start_file assigns a new record before it is used again.
    s_->records.push_back(std::move(c));
    s_->streaming = false;
    s_->drop_stream();
    return {};
}

// Takes back the entry being streamed as if it had not been started, so the next one begins where
// it did. Without such an entry it does nothing.
Result<> Writer::abort_file() {
    if (s_->failed) return std::unexpected(format_error("the archive writer failed earlier"));
    if (!s_->streaming) return {};
    s_->streaming = false;
    // Drops the group in flight unwritten, so nothing of the entry can be added after the cut.
    s_->drop_stream();
    const uint64_t back = s_->header_at;
    // The header is still in the buffer, so cutting the buffer is enough: with 4096 bytes flushed
    // and the header at 5000, the first 904 stay.
    if (back >= s_->flushed) {
        s_->buffer.resize(static_cast<size_t>(back - s_->flushed));
        return {};
    }
    // The header is already in the file, so everything buffered after it belongs to the aborted
    // entry.
    s_->buffer.clear();
    if (::ftruncate(s_->fd.get(), static_cast<off_t>(back)) != 0) return s_->fail(errno);
    // ftruncate does not move the file position. Without this seek the next write would land past
    // the new end and leave a hole.
    if (::lseek(s_->fd.get(), static_cast<off_t>(back), SEEK_SET) < 0) return s_->fail(errno);
    s_->flushed = back;
    return {};
}

Result<> Writer::finish() {
    if (auto r = s_->usable(); !r) return r;
    if (s_->streaming) return std::unexpected(format_error("an entry is still being streamed"));
    const uint64_t start = s_->offset();
    for (const Record& r : s_->records)
        if (auto w = s_->put(central_header(r)); !w) return w;
    const uint64_t end = s_->offset();
    const uint64_t count = s_->records.size();
    const uint64_t size = end - start;
    // Reaching a limit is enough, since the limit itself is the marker: 65535 entries already need
    // the ZIP64 records, 65534 do not.
    const bool big = count >= MAX16 || size >= MAX32 || start >= MAX32;
    std::string tail;
    if (big) {
        put32(tail, END64_SIG);
        // The size of this record without its first 12 bytes (signature and this field): 2 + 2 + 4
        // + 4 + 4 * 8 = 44.
        put64(tail, 44);
        put16(tail, MADE_BY);
        put16(tail, 45);
        put32(tail, 0);
        put32(tail, 0);
        put64(tail, count);
        put64(tail, count);
        put64(tail, size);
        put64(tail, start);
        put32(tail, LOCATOR_SIG);
        put32(tail, 0);
        // Where the ZIP64 end record starts: `end` was taken before `tail`, and that record comes
        // first in it.
        put64(tail, end);
        put32(tail, 1);
    }
    put32(tail, END_SIG);
    put16(tail, 0);
    put16(tail, 0);
    put16(tail, count >= MAX16 ? MAX16 : static_cast<uint16_t>(count));
    put16(tail, count >= MAX16 ? MAX16 : static_cast<uint16_t>(count));
    put32(tail, size >= MAX32 ? MAX32 : static_cast<uint32_t>(size));
    put32(tail, start >= MAX32 ? MAX32 : static_cast<uint32_t>(start));
    put16(tail, 0);
    if (auto w = s_->put(tail); !w) return w;
    // The last bytes may still be in the buffer; into_fd writes them out.
    s_->finished = true;
    return {};
}

// Flushes and gives the descriptor away, which ends the use of this Writer. It writes what was put
// so far, so finish must come first for a complete archive. Nothing is synced here.
Result<file_io::Fd> Writer::into_fd() {
    if (s_->failed) return std::unexpected(format_error("the archive writer failed earlier"));
    if (auto r = s_->flush(); !r) return std::unexpected(r.error());
    return std::move(s_->fd);
}

// -------------------------------------------------------------------- reader

namespace {

// Indexed by the byte minus 0x80, for text_name: byte 0x82 is entry 2, U+00E9.
constexpr char16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Three bytes are enough, because the table holds 16-bit values. U+00E9 takes the middle branch
// and becomes C3 A9.
void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Reads exactly `n` bytes at `at`; a short file is EIO.
Result<> read_at(int fd, uint64_t at, void* into, size_t n) {
    size_t done = 0;
    auto* p = static_cast<char*>(into);
    while (done < n) {
        ssize_t got = ::pread(fd, p + done, n - done, static_cast<off_t>(at + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(sys_error(errno));
        }
        // A format error, so its number is 0 and not an errno. Stopping here also keeps the loop
        // from spinning at the end of the file.
        if (got == 0) return std::unexpected(format_error("unexpected end of file"));
        done += static_cast<size_t>(got);
    }
    return {};
}

}  // namespace

std::optional<uint32_t> Entry::unix_mode() const {
    // The high byte names the system the entry was made on, and 3 is Unix. For others the upper
    // half of `external` has no agreed meaning as a mode.
    if ((made_by >> 8) != 3) return std::nullopt;
    return external >> 16;
}

bool Entry::is_symlink() const {
    auto mode = unix_mode();
    return mode && (*mode & S_IFMT) == S_IFLNK;
}

std::string Entry::text_name() const {
    // Goes by the bytes and not by the UTF-8 flag. The result is for showing; `name` keeps the raw
    // bytes, which Reader::read compares.
    if (text::valid_utf8(name)) return name;
    std::string out;
    for (unsigned char c : name)
        put_utf8(out, c < 0x80 ? char32_t(c) : char32_t(CP437_HIGH[c - 0x80]));
    return out;
}

// Checks the structure of the archive but reads no entry's content. The Reader goes on using this
// same descriptor, so it must stay open as long as entries are read.
Result<Reader> Reader::open(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(sys_error(errno));
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size < 22) return std::unexpected(format_error("not a ZIP archive (too short)"));
    // The end record has 22 bytes and may be followed by a comment of up to 65535, so it starts
    // within the last 65557 bytes.
    const uint64_t tail_size = std::min<uint64_t>(size, 22 + 0xFFFF);
    std::string tail(tail_size, '\0');
    if (auto r = read_at(fd, size - tail_size, tail.data(), tail.size()); !r)
        return std::unexpected(r.error());
    const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
    std::optional<uint64_t> end_at;
    // Searches from the back. The + 1 pairs with the decrement in the test: a file of exactly 22
    // bytes still has position 0 examined.
    for (uint64_t i = tail_size - 22 + 1; i-- > 0;) {
        if (get32(t + i) != END_SIG) continue;
        // The comment length must lead exactly to the end of the file, which rules out most chance
        // signatures inside a comment or in entry data.
        if (i + 22 + get16(t + i + 20) != tail_size) continue;
        end_at = i;
        break;
    }
    if (!end_at) return std::unexpected(format_error("end of central directory not found"));
    const unsigned char* e = t + *end_at;
    // Turns the position in the tail into one in the file: with 100000 bytes, a tail of 65557 and
    // a match at 65535, it is 34443 + 65535 = 99978.
    const uint64_t end_pos = size - tail_size + *end_at;
    uint64_t count = get16(e + 10);
    uint64_t dir_size = get32(e + 12);
    uint64_t dir_at = get32(e + 16);
    if (get16(e + 4) != 0 && get16(e + 4) != MAX16)
        return std::unexpected(format_error("multi-part archives are not supported"));
    if (get16(e + 8) != get16(e + 10))
        return std::unexpected(format_error("multi-part archives are not supported"));

    Reader reader;
    reader.fd_ = fd;
    reader.size_ = size;
    uint64_t records_end = end_pos;
    if (end_pos >= 20) {
        unsigned char loc[20];
        if (auto r = read_at(fd, end_pos - 20, loc, sizeof loc); !r)
            return std::unexpected(r.error());
        // When a locator is there, the count, size and offset of the ZIP64 record replace the
        // short ones, saturated or not.
        if (get32(loc) == LOCATOR_SIG) {
            const uint64_t rec_at = get64(loc + 8);
            if (rec_at + 56 > end_pos - 20)
                return std::unexpected(format_error("bad ZIP64 end of central directory locator"));
            unsigned char rec[56];
            if (auto r = read_at(fd, rec_at, rec, sizeof rec); !r)
                return std::unexpected(r.error());
            if (get32(rec) != END64_SIG)
                return std::unexpected(format_error("bad ZIP64 end of central directory record"));
            if (get64(rec + 24) != get64(rec + 32))
                return std::unexpected(format_error("multi-part archives are not supported"));
            count = get64(rec + 32);
            dir_size = get64(rec + 40);
            dir_at = get64(rec + 48);
            // The directory must now end before the ZIP64 record instead of before the plain end
            // record.
            records_end = rec_at;
            reader.zip64_ = true;
        } else if (count == MAX16 || dir_size == MAX32 || dir_at == MAX32) {
            return std::unexpected(format_error("ZIP64 end records missing"));
        }
    }
    // Compared by subtraction after the first test, since the sum of two 64-bit values from the
    // file could wrap around.
    if (dir_at > records_end || dir_size > records_end - dir_at)
        return std::unexpected(format_error("central directory out of bounds"));
    // An entry takes at least 46 bytes. This ties the count to the real file size before reserve
    // allocates memory for it.
    if (count > dir_size / 46) return std::unexpected(format_error("central directory too short"));
    reader.directory_offset_ = dir_at;

    std::string dir(dir_size, '\0');
    if (auto r = read_at(fd, dir_at, dir.data(), dir.size()); !r) return std::unexpected(r.error());
    const auto* d = reinterpret_cast<const unsigned char*>(dir.data());
    uint64_t pos = 0;
    reader.entries_.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        if (pos + 46 > dir_size || get32(d + pos) != CENTRAL_SIG)
            return std::unexpected(format_error("bad central directory entry"));
        const unsigned char* h = d + pos;
        Entry en;
        en.made_by = get16(h + 4);
        en.flags = get16(h + 8);
        en.method = get16(h + 10);
        en.dos_time = get16(h + 12);
        en.dos_date = get16(h + 14);
        en.crc = get32(h + 16);
        en.compressed = get32(h + 20);
        en.size = get32(h + 24);
        const size_t name_len = get16(h + 28), extra_len = get16(h + 30),
                     comment_len = get16(h + 32);
        const uint16_t disk = get16(h + 34);
        en.external = get32(h + 38);
        en.offset = get32(h + 42);
        if (pos + 46 + name_len + extra_len + comment_len > dir_size)
            return std::unexpected(format_error("bad central directory entry"));
        en.name.assign(reinterpret_cast<const char*>(h + 46), name_len);
        const unsigned char* x = h + 46 + name_len;
        size_t k = 0;
        // Notes which values are saturated. The ZIP64 field holds just those, in this order, so
        // with only the offset saturated its first 8 bytes are the offset.
        bool need_size = en.size == MAX32, need_comp = en.compressed == MAX32,
             need_off = en.offset == MAX32, need_disk = disk == MAX16;
        bool seen64 = false;
        while (k + 4 <= extra_len) {
            const uint16_t tag = get16(x + k), len = get16(x + k + 2);
            if (k + 4 + len > extra_len) return std::unexpected(format_error("bad extra field"));
            // The first ZIP64 field counts; another one in the same entry is skipped.
            if (tag == ZIP64_TAG && !seen64) {
                seen64 = true;
                const unsigned char* f = x + k + 4;
                size_t left = len;
                auto take = [&](uint64_t& into) -> bool {
                    if (left < 8) return false;
                    into = get64(f);
                    f += 8;
                    left -= 8;
                    return true;
                };
                if (need_size && !take(en.size))
                    return std::unexpected(format_error("bad ZIP64 field"));
                if (need_comp && !take(en.compressed))
                    return std::unexpected(format_error("bad ZIP64 field"));
                if (need_off && !take(en.offset))
                    return std::unexpected(format_error("bad ZIP64 field"));
                // The disk number has to be present, but its value is not used.
                if (need_disk && left < 4) return std::unexpected(format_error("bad ZIP64 field"));
                need_size = need_comp = need_off = false;
                en.zip64 = true;
            }
            k += 4 + len;
        }
        // A saturated value without its 64-bit counterpart is refused rather than taken as a real
        // size.
        if (need_size || need_comp || need_off)
            return std::unexpected(format_error("ZIP64 field missing"));
        if (disk != 0 && disk != MAX16)
            return std::unexpected(format_error("multi-part archives are not supported"));
        if (en.offset >= dir_at) return std::unexpected(format_error("local header out of bounds"));
        pos += 46 + name_len + extra_len + comment_len;
        reader.entries_.push_back(std::move(en));
    }
    // The entries must fill the directory exactly; left-over bytes mean that the count and the
    // size disagree.
    if (pos != dir_size) return std::unexpected(format_error("central directory size mismatch"));
    return reader;
}

// Asks the kernel to start reading a run of entries. It is a hint whose result is ignored, so a
// range that is too wide costs some reading and changes no outcome.
void Reader::prefetch(const Entry& first, const Entry& last) const {
    // The local header of the last entry may carry up to 64 KiB of extra
    // field before its data.
    const uint64_t from = std::min(first.offset, last.offset);
    const uint64_t to =
        std::min<uint64_t>(directory_offset_, std::max(first.offset, last.offset) + 30 + 0xFFFF +
                                                  last.name.size() + last.compressed);
    if (to > from)
        ::posix_fadvise(fd_, static_cast<off_t>(from), static_cast<off_t>(to - from),
                        POSIX_FADV_WILLNEED);
}

// The error kind tells what went wrong: `unreadable` for headers that are bad, unsupported or at
// odds with the directory, `corrupted` for the content, `stopped` when the sink refused. The sink
// gets its pieces before the CRC is known, so they count only once the call has succeeded.
std::expected<void, ReadError> Reader::read(
    const Entry& en,
    const std::function<std::expected<void, std::string>(std::string_view)>& sink) const {
    auto unreadable = [](std::string text) {
        return std::unexpected(ReadError{ReadError::unreadable, std::move(text)});
    };
    auto corrupted = [](std::string text) {
        return std::unexpected(ReadError{ReadError::corrupted, std::move(text)});
    };
    unsigned char h[30];
    if (en.offset + 30 > directory_offset_) return unreadable("local header out of bounds");
    if (auto r = read_at(fd_, en.offset, h, sizeof h); !r) return unreadable(r.error().text);
    if (get32(h) != LOCAL_SIG) return unreadable("bad local header signature");
    // Taken from the local header, because its extra field may differ in length from the one in
    // the directory and the data starts right behind it.
    const size_t name_len = get16(h + 26), extra_len = get16(h + 28);
    const uint64_t data_at = en.offset + 30 + name_len + extra_len;
    if (data_at > directory_offset_ || en.compressed > directory_offset_ - data_at)
        return unreadable("entry data out of bounds");
    std::string local(name_len + extra_len, '\0');
    if (auto r = read_at(fd_, en.offset + 30, local.data(), local.size()); !r)
        return unreadable(r.error().text);
    if (std::string_view(local).substr(0, name_len) != en.name)
        return unreadable("local name differs");
    const uint16_t flags = get16(h + 6), method = get16(h + 8);
    if (flags & 1) return unreadable("encrypted entry");
    if (method != en.method) return unreadable("local method differs");
    if (method != 0 && method != 8) return unreadable("unsupported compression method");
    // With bit 3 set, the writer put CRC and sizes behind the data and the local fields may be
    // zero, so there is nothing to compare; the directory's values are used in both cases.
    if (!(flags & 0x0008)) {
        uint64_t csize = get32(h + 18), usize = get32(h + 22);
        const auto* x = reinterpret_cast<const unsigned char*>(local.data() + name_len);
        if (usize == MAX32 || csize == MAX32) {
            for (size_t k = 0; k + 4 <= extra_len;) {
                const uint16_t tag = get16(x + k), len = get16(x + k + 2);
                if (k + 4 + len > extra_len) break;
                if (tag == ZIP64_TAG) {
                    size_t off = k + 4;
                    // Size first, then compressed size, each present only if its 32-bit field is
                    // saturated. A field too short leaves the value at MAX32 for the comparison
                    // below.
                    if (usize == MAX32 && off + 8 <= k + 4 + len) usize = get64(x + off), off += 8;
                    if (csize == MAX32 && off + 8 <= k + 4 + len) csize = get64(x + off);
                    break;
                }
                k += 4 + len;
            }
        }
        if (get32(h + 14) != en.crc || csize != en.compressed || usize != en.size)
            return unreadable("local sizes differ from the central directory");
    }

    uint32_t crc = 0;
    auto hand = [&](std::string_view piece) -> std::expected<void, ReadError> {
        // Cuts large output into parts of at most 1 MiB, so that a sink which counts progress or
        // cancels is called often enough even for an entry decoded whole.
        while (!piece.empty()) {
            std::string_view part = piece.substr(0, PIECE);
            crc = crc_of(crc, part);
            if (auto s = sink(part); !s)
                return std::unexpected(ReadError{ReadError::stopped, s.error()});
            piece.remove_prefix(part.size());
        }
        return {};
    };

    if (method == 0) {
        if (en.compressed != en.size) return corrupted("stored sizes differ");
        // Reused per thread, so the view a sink receives holds only until the sink returns.
        thread_local std::string buf;
        text::resize_for_overwrite(buf, static_cast<size_t>(std::min<uint64_t>(en.size, PIECE)));
        for (uint64_t done = 0; done < en.size;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(en.size - done, PIECE));
            if (auto r = read_at(fd_, data_at + done, buf.data(), n); !r)
                return corrupted(r.error().text);
            if (auto r = hand(std::string_view(buf.data(), n)); !r) return r;
            done += n;
        }
    } else if (en.size <= WHOLE_DECODE && en.compressed <= 2 * WHOLE_DECODE) {
        // Both sizes are bounded in this branch, so the buffers reach at most 32 MiB of output and
        // 64 MiB of input, whatever the directory claims.
        thread_local std::string in, out;
        text::resize_for_overwrite(in, static_cast<size_t>(en.compressed));
        if (auto r = read_at(fd_, data_at, in.data(), in.size()); !r)
            return corrupted(r.error().text);
        // Room for exactly the recorded size, so content that is longer shows up as
        // INSUFFICIENT_SPACE.
        text::resize_for_overwrite(out, static_cast<size_t>(en.size));
        size_t used_in = 0, used_out = 0;
        auto rc = libdeflate_deflate_decompress_ex(decompressor(), in.data(), in.size(), out.data(),
                                                   out.size(), &used_in, &used_out);
        if (rc == LIBDEFLATE_INSUFFICIENT_SPACE)
            return corrupted("more data than the recorded size");
        if (rc != LIBDEFLATE_SUCCESS) return corrupted("invalid deflate data");
        if (used_out != en.size) return corrupted("less data than the recorded size");
        // The stream ended before the recorded data did, so bytes are left that belong to nothing.
        if (used_in != en.compressed) return corrupted("compressed size differs");
        if (auto r = hand(std::string_view(out).substr(0, used_out)); !r) return r;
    } else {
        z_stream z{};
        if (inflateInit2(&z, -15) != Z_OK) return corrupted("inflateInit2 failed");
        // Frees the inflate state on each way out, the early returns for bad data and a stopped
        // sink included.
        struct End {
            z_stream* z;
            ~End() { inflateEnd(z); }
        } end{&z};
        std::string in(PIECE, '\0'), out(PIECE, '\0');
        uint64_t read_in = 0, total_out = 0;
        bool ended = false;
        while (!ended) {
            // Refilled only when zlib has used everything, because next_in points into `in` and a
            // refill overwrites it.
            if (z.avail_in == 0 && read_in < en.compressed) {
                const size_t n =
                    static_cast<size_t>(std::min<uint64_t>(en.compressed - read_in, PIECE));
                if (auto r = read_at(fd_, data_at + read_in, in.data(), n); !r)
                    return corrupted(r.error().text);
                read_in += n;
                z.next_in = reinterpret_cast<Bytef*>(in.data());
                z.avail_in = static_cast<uInt>(n);
            }
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            int rc = inflate(&z, Z_NO_FLUSH);
            const size_t produced = out.size() - z.avail_out;
            if (rc == Z_STREAM_END) {
                ended = true;
            } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && produced > 0)) {
                // Z_BUF_ERROR is tolerated only when the call still produced output; without any,
                // decoding cannot move on.
                return corrupted(z.msg ? z.msg : "invalid deflate data");
            } else if (produced == 0 && z.avail_in == 0 && read_in >= en.compressed) {
                return corrupted("truncated deflate data");
            }
            total_out += produced;
            // Tested before the piece is handed on, so the sink never gets more bytes than the
            // recorded size.
            if (total_out > en.size) return corrupted("more data than the recorded size");
            if (auto r = hand(std::string_view(out.data(), produced)); !r) return r;
        }
        // The final block must end exactly at the end of the recorded data, with nothing unread or
        // left over.
        if (z.avail_in != 0 || read_in != en.compressed)
            return corrupted("compressed size differs");
        if (total_out != en.size) return corrupted("less data than the recorded size");
    }
    if (crc != en.crc) return corrupted("CRC-32 mismatch");
    return {};
}

}  // namespace zip
