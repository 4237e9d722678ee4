// The ZIP writer and reader, checked against Info-ZIP's unzip and zipinfo.
#include "archive/zip.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "shell/process.hpp"
#include "test_support.hpp"

namespace zip_test {

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// Calls that must produce different contents pass their own seed, as the growing archive does with
// 1, 2 and 3. Calls that leave it out share seed 3.
std::string random_bytes(size_t n, unsigned seed = 3) {
    return test_support::random_bytes(n, seed);
}

std::string text_bytes(size_t n) {
    return test_support::text_bytes(n, 1013);
}

using test_support::run_program;

// Write-only and truncating, so a path used before starts empty. The Fd is handed on to a
// zip::Writer, and the reading side opens the path again with a descriptor of its own.
file_io::Fd create(const fs::path& p) {
    return file_io::Fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

// The default 0640 is what the zipinfo check later looks for as -rw-r-----. The fixed mtime lets a
// test compare the unpacked file's time with a constant.
zip::Options opts(zip::Method m, uint32_t perms = 0640) {
    zip::Options o;
    o.method = m;
    o.permissions = perms;
    o.mtime = 1700000000;
    // The result is used unchecked: 1700000000 falls in 2023, well inside the years 1980 to 2107
    // that a DOS date can hold. The pair holds the time first and the date second.
    auto dos = zip::dos_time_of(1700000000);
    o.dos_time = dos->first;
    o.dos_date = dos->second;
    return o;
}

// Every entry read back with the reader, name -> content.
std::map<std::string, std::string> read_all(const fs::path& archive, bool* zip64 = nullptr) {
    // The reader below gets only the bare descriptor number, so fd has to stay open for as long as
    // reader is used. Being declared first, it is also destroyed last.
    file_io::Fd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    auto reader = zip::Reader::open(fd.get());
    EXPECT_TRUE(reader) << (reader ? "" : reader.error().text);
    std::map<std::string, std::string> out;
    // The failure is already recorded, so an empty map is enough here. The caller's size check
    // then fails as well, and an error result is not used as a reader.
    if (!reader) return out;
    if (zip64) *zip64 = reader->zip64();
    for (const auto& e : reader->entries()) {
        std::string content;
        // An entry may arrive in several calls, so the sink appends. It also holds each piece to 1
        // MiB, which shows that a large entry is not handed over in one block.
        auto r = reader->read(e, [&](std::string_view piece) -> std::expected<void, std::string> {
            EXPECT_LE(piece.size(), 1u << 20);
            content.append(piece);
            return {};
        });
        EXPECT_TRUE(r) << e.name << ": " << (r ? "" : r.error().text);
        // Keyed by name, so two entries of the same name would count once in the callers' size
        // checks. After a failed read, whatever content arrived before the error is stored.
        out[e.name] = content;
    }
    return out;
}

}  // namespace

TEST(ZipFormat, WritesWhatUnzipAcceptsAndReadsItBack) {
    test_support::TempDir tmp;
    const fs::path archive = tmp / "t.zip";
    const std::string small = text_bytes(5000), big = text_bytes(6 << 20),
                      noise = random_bytes(3 << 20);
    const std::string streamed = text_bytes((3 << 20) + 12345), boundary = text_bytes(2 << 20);
    {
        // A 64 KiB buffer is far smaller than most contents here, so data reaches the file long
        // before finish. The enclosing block ends the writer's life before the outside tools open
        // the archive.
        zip::Writer w(create(archive), 1 << 16, 4);
        ASSERT_TRUE(w.add_directory("top/", opts(zip::Method::stored, 0755)));
        ASSERT_TRUE(w.add_directory("top/empty/", opts(zip::Method::stored, 0700)));
        ASSERT_TRUE(
            w.add_symlink("top/link", "../elsewhere/target", opts(zip::Method::stored, 0777)));
        // A big one deflated in pieces side by side, and whole.
        for (auto [name, content, method, in_pieces] :
             {std::tuple{"top/small.txt", &small, zip::Method::deflate, true},
              {"top/big.txt", &big, zip::Method::deflate, true},
              {"top/big-whole.txt", &big, zip::Method::deflate, false},
              {"top/noise.bin", &noise, zip::Method::stored, true},
              {"top/été ☃.txt", &small, zip::Method::deflate, true}}) {
            // Prepared takes a string of its own, so the content is copied: small and big each go
            // into two entries and are compared again after unpacking.
            auto p = zip::Prepared::make(name, opts(method), std::string(*content), in_pieces);
            ASSERT_TRUE(p);
            ASSERT_TRUE(w.append(std::move(*p)));
        }
        auto empty = zip::Prepared::make("top/zero", opts(zip::Method::stored), std::string());
        ASSERT_TRUE(w.append(std::move(*empty)));
        // Streamed: pieces of 1 MiB and a tail; then one that ends exactly on
        // a piece, and an empty one; then a large-file entry.
        for (auto [name, content] :
             {std::pair{"top/streamed.txt", &streamed}, {"top/boundary.txt", &boundary}}) {
            ASSERT_TRUE(w.start_file(name, opts(zip::Method::deflate)));
            // The streamed text of 3158073 bytes takes four writes, the last one of 12345 bytes.
            // The boundary text takes exactly two, and the loop condition keeps an empty third
            // write from following.
            for (size_t at = 0; at < content->size(); at += 1 << 20)
                ASSERT_TRUE(w.write(std::string_view(*content).substr(at, 1 << 20)));
            ASSERT_TRUE(w.finish_file());
        }
        // Starting and finishing with no write between must still give a valid entry of size zero,
        // which the unpacked file confirms.
        ASSERT_TRUE(w.start_file("top/streamed-empty", opts(zip::Method::deflate)));
        ASSERT_TRUE(w.finish_file());
        zip::Options large = opts(zip::Method::stored);
        // Setting the flag on an entry of 1000 bytes exercises the large-file form without needing
        // a file of several GiB.
        large.large = true;
        ASSERT_TRUE(w.start_file("top/large-flag.bin", large));
        ASSERT_TRUE(w.write(noise.substr(0, 1000)));
        ASSERT_TRUE(w.finish_file());
        ASSERT_TRUE(w.finish());
        auto fd = w.into_fd();
        ASSERT_TRUE(fd);
    }
    auto test = run_program({"unzip", "-tq", archive.string()});
    // With -t, unzip unpacks each entry in memory and compares its CRC. Exit code 0 also rules out
    // warnings, which would give 1.
    EXPECT_EQ(test.exit_code, 0) << test.out << test.err;
    auto info = run_program({"zipinfo", archive.string()});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    // The three modes come from the options above: 0777 on the link, 0700 on top/empty/ and the
    // default 0640 on the plain files. The leading l and d show that the entry type is stored too.
    EXPECT_NE(info.out.find("lrwxrwxrwx"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("drwx------"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("-rw-r-----"), std::string::npos) << info.out;
    // Two directories, one link, five prepared files, top/zero, two streamed files, the empty
    // streamed one and the large-flag one make 13.
    EXPECT_NE(info.out.find("13 files"), std::string::npos) << info.out;

    const fs::path out = tmp / "out";
    auto unpacked = run_program({"unzip", "-q", archive.string(), "-d", out.string()});
    ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
    EXPECT_EQ(read_file(out / "top/big.txt"), big);
    EXPECT_EQ(read_file(out / "top/big-whole.txt"), big);
    EXPECT_EQ(read_file(out / "top/noise.bin"), noise);
    EXPECT_EQ(read_file(out / "top/streamed.txt"), streamed);
    EXPECT_EQ(read_file(out / "top/boundary.txt"), boundary);
    EXPECT_EQ(read_file(out / "top/été ☃.txt"), small);
    EXPECT_EQ(fs::file_size(out / "top/streamed-empty"), 0u);
    EXPECT_TRUE(fs::is_directory(out / "top/empty"));
    EXPECT_EQ(fs::read_symlink(out / "top/link"), "../elsewhere/target");
    // Zeroed first, so if stat fails the time stays 0 and the comparison below fails instead of
    // reading an undefined value.
    struct stat st {};
    ::stat((out / "top/small.txt").c_str(), &st);
    EXPECT_EQ(st.st_mtime, 1700000000);  // the extended timestamp

    auto back = read_all(archive);
    // The reader lists directories and links as entries too, hence the same 13 as zipinfo. The
    // content of a link entry is its target path.
    EXPECT_EQ(back.size(), 13u);
    EXPECT_EQ(back["top/big.txt"], big);
    EXPECT_EQ(back["top/big-whole.txt"], big);
    EXPECT_EQ(back["top/streamed.txt"], streamed);
    EXPECT_EQ(back["top/link"], "../elsewhere/target");
    EXPECT_EQ(back["top/large-flag.bin"], noise.substr(0, 1000));
}

TEST(ZipFormat, AbortTakesTheStreamedEntryBackOut) {
    test_support::TempDir tmp;
    for (size_t buffer :
         {size_t(1) << 20, size_t(4096)}) {  // in the buffer, or already in the file
        const fs::path archive = tmp / ("a" + std::to_string(buffer) + ".zip");
        {
            zip::Writer w(create(archive), buffer, 2);
            auto p = zip::Prepared::make("kept.txt", opts(zip::Method::deflate), text_bytes(1000));
            ASSERT_TRUE(w.append(std::move(*p)));
            ASSERT_TRUE(w.start_file("dropped.bin", opts(zip::Method::stored)));
            // 200000 bytes fit in the 1 MiB buffer but not in the 4096-byte one, so in the second
            // round abort_file has to take back bytes that have already left the buffer.
            ASSERT_TRUE(w.write(random_bytes(200000)));
            ASSERT_TRUE(w.abort_file());
            // Written after the abort, this entry shows that the writer continues from the right
            // offset. A wrong one would make the unzip check or the read back fail.
            ASSERT_TRUE(w.add_directory("after/", opts(zip::Method::stored)));
            ASSERT_TRUE(w.finish());
            ASSERT_TRUE(w.into_fd());
        }
        EXPECT_EQ(run_program({"unzip", "-tq", archive.string()}).exit_code, 0);
        auto back = read_all(archive);
        EXPECT_EQ(back.size(), 2u);
        EXPECT_TRUE(back.count("kept.txt") && back.count("after/"));
        // Missing from the listing is not enough, because the dropped bytes could still lie
        // unlisted in the archive. Those 200000 stored bytes would push the size far beyond this
        // limit.
        EXPECT_LT(fs::file_size(archive), 2000u);
    }
}

TEST(ZipFormat, ManyEntriesTakeTheZip64EndRecords) {
    test_support::TempDir tmp;
    const fs::path archive = tmp / "many.zip";
    {
        zip::Writer w(create(archive));
        // The classic end record counts entries in 16 bits, so it stops at 65535. 70000 entries
        // pass that limit while the archive itself stays small.
        for (int i = 0; i < 70000; ++i)
            ASSERT_TRUE(w.add_directory("d" + std::to_string(i) + "/", opts(zip::Method::stored)));
        ASSERT_TRUE(w.finish());
        ASSERT_TRUE(w.into_fd());
    }
    auto test = run_program({"unzip", "-tq", archive.string()});
    EXPECT_EQ(test.exit_code, 0) << test.out << test.err;
    // read_all sets this only once the archive has opened, so it starts as false and a failed open
    // cannot pass the last check.
    bool zip64 = false;
    EXPECT_EQ(read_all(archive, &zip64).size(), 70000u);
    EXPECT_TRUE(zip64);
}

TEST(ZipFormat, ReaderRefusesDamagedArchives) {
    test_support::TempDir tmp;
    const fs::path good = tmp / "good.zip";
    const std::string content = text_bytes(100000);
    {
        zip::Writer w(create(good));
        auto p = zip::Prepared::make("a.txt", opts(zip::Method::deflate), std::string(content));
        ASSERT_TRUE(w.append(std::move(*p)));
        auto q =
            zip::Prepared::make("b.txt", opts(zip::Method::stored), std::string("stored content"));
        ASSERT_TRUE(w.append(std::move(*q)));
        ASSERT_TRUE(w.finish());
        ASSERT_TRUE(w.into_fd());
    }
    const std::string bytes = read_file(good);
    // The cases below use fixed header offsets. A local header has 30 bytes, then the 5-byte name
    // and 9 bytes of extra field, so data begins 44 bytes in. In a central header, offset 24 is
    // the low byte of the uncompressed size. An end record without a comment has 22 bytes.
    const size_t central = bytes.find("PK\x01\x02");
    // The search starts at 4 to step over the first local header, which lies at offset 0.
    const size_t second_local = bytes.find("PK\x03\x04", 4);
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        bool opens;
        // Compared only when the archive opens, so in the rows with opens false it has no effect.
        // Damaged data is expected as corrupted, and headers that contradict each other as
        // unreadable.
        zip::ReadError::Kind kind;
    } cases[] = {
        {"a flipped byte in deflated data", [](std::string& b) { b[30 + 5 + 9 + 100] ^= 0x55; },
         true, zip::ReadError::corrupted},
        {"a flipped byte in stored data",
         [&](std::string& b) { b[second_local + 30 + 5 + 9 + 2] ^= 1; }, true,
         zip::ReadError::corrupted},
        {"a central size that lies", [&](std::string& b) { b[central + 24] ^= 1; }, true,
         zip::ReadError::unreadable},
        {"a local name that differs", [](std::string& b) { b[30] = 'z'; }, true,
         zip::ReadError::unreadable},
        {"no end record", [](std::string& b) { b.resize(b.size() - 22); }, false,
         zip::ReadError::unreadable},
        {"a cut central directory", [&](std::string& b) { b.erase(central + 10, 5); }, false,
         zip::ReadError::unreadable},
    };
    for (const auto& c : cases) {
        // Each case damages a fresh copy, so the changes do not add up.
        std::string damaged = bytes;
        c.damage(damaged);
        const fs::path p = tmp / "bad.zip";
        write_file(p, damaged);
        file_io::Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
        auto reader = zip::Reader::open(fd.get());
        ASSERT_EQ(bool(reader), c.opens) << c.what;
        if (!reader) continue;
        std::optional<zip::ReadError> first;
        for (const auto& e : reader->entries()) {
            // This sink accepts everything, so an error here can only come from the reader itself.
            auto r = reader->read(
                e, [](std::string_view) -> std::expected<void, std::string> { return {}; });
            // Only one of the two entries is damaged and the other may read well, so the first
            // error over all entries is the one compared.
            if (!r && !first) first = r.error();
        }
        ASSERT_TRUE(first) << c.what;
        EXPECT_EQ(first->kind, c.kind) << c.what << ": " << first->text;
    }
    // A sink that refuses stops the read with its own message.
    file_io::Fd fd(::open(good.c_str(), O_RDONLY | O_CLOEXEC));
    auto reader = zip::Reader::open(fd.get());
    auto r = reader->read(reader->entries()[0],
                          [](std::string_view) -> std::expected<void, std::string> {
                              return std::unexpected("stop");
                          });
    ASSERT_FALSE(r);
    // The separate kind lets a caller tell its own refusal from a damaged archive, and the sink's
    // text comes through unchanged.
    EXPECT_EQ(r.error().kind, zip::ReadError::stopped);
    EXPECT_EQ(r.error().text, "stop");
}

TEST(ZipFormat, NamesAndDates) {
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {
        {"a/b.txt", true},    {"dir/", true},         {"a..b/c", true}, {"./x", true},
        {"", false},          {"/etc/passwd", false}, {"\\x", false},   {"../x", false},
        {"a/../../x", false}, {"a\\..\\x", false},    {"C:/x", false},  {"c:x", false},
        {"a/..", false},
    };
    // Both slashes count as separators and a drive letter is refused even without one, as in c:x.
    // A part that is exactly two dots is refused wherever it stands, while a..b passes because the
    // dots are only part of a longer name.
    for (const auto& c : cases) EXPECT_EQ(zip::safe_name(c.name), c.safe) << c.name;
    // The explicit length 3 keeps the zero byte in the string. Built from the literal alone, it
    // would end at "a" and be a valid name.
    EXPECT_FALSE(zip::safe_name(std::string("a\0b", 3)));

    EXPECT_FALSE(zip::dos_time_of(0));           // 1970
    EXPECT_FALSE(zip::dos_time_of(4354819200));  // 2108
    // DOS times are local times without a zone, so the zone is fixed before the bits are compared
    // with UTC values.
    setenv("TZ", "UTC", 1);
    tzset();
    auto d = zip::dos_time_of(1700000000);  // 2023-11-14 22:13:20 UTC
    ASSERT_TRUE(d);
    // The year counts from 1980 in the top seven bits: 43, 11 and 14 pack to 22382.
    EXPECT_EQ(d->second, ((2023 - 1980) << 9) | (11 << 5) | 14);
    // Seconds are stored halved to fit five bits, so 20 becomes 10.
    EXPECT_EQ(d->first, (22 << 11) | (13 << 5) | 10);

    zip::Entry e;
    e.name = "caf\x82";  // not UTF-8: code page 437
    // Byte 0x82 alone is not valid UTF-8, so the name is decoded from the code page. The valid
    // UTF-8 name below comes back as it is.
    EXPECT_EQ(e.text_name(), "café");
    e.name = "café";
    EXPECT_EQ(e.text_name(), "café");
}

TEST(ZipFormat, EachEntryIsReadToItsOwnEnd) {
    // Deflated entries read one after another on one thread, each larger
    // than the one before and the last just before the central directory:
    // no read runs past its entry's data.
    test_support::TempDir tmp;
    const fs::path archive = tmp / "growing.zip";
    // The sizes are 1, 1.5 and 2.5 MiB. Random bytes hardly shrink when deflated, so the
    // compressed data grows from entry to entry as well.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"a.bin", random_bytes(1 << 20, 1)},
        {"b.bin", random_bytes(3 << 19, 2)},
        {"c.bin", random_bytes(5 << 19, 3)}};
    {
        zip::Writer w(create(archive));
        for (const auto& [name, content] : entries) {
            auto p = zip::Prepared::make(name, opts(zip::Method::deflate), std::string(content));
            ASSERT_TRUE(p);
            ASSERT_TRUE(w.append(std::move(*p)));
        }
        ASSERT_TRUE(w.finish());
        ASSERT_TRUE(w.into_fd());
    }
    auto back = read_all(archive);
    ASSERT_EQ(back.size(), entries.size());
    // Comparing inside EXPECT_TRUE keeps megabytes of binary data out of the failure message.
    for (const auto& [name, content] : entries) EXPECT_TRUE(back[name] == content) << name;
}

}  // namespace zip_test
