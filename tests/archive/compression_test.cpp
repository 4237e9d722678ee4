/*
 * Checks how files are judged worth compressing: by name, by leading bytes, by the deflate ratio
 * of a sample, and by an estimate over whole folders that sorts files into buckets. Most expected
 * sizes are not fixed numbers: the tests deflate the same bytes in memory with the same chunk
 * arithmetic and compare for equality. A change to the chunk size, the 256 KiB limit or the entry
 * overhead must therefore be made here as well. Trees live in temporary folders, and the throttle
 * runs on a clock moved by hand.
 */
#include "archive/compression.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <random>

#include "test_support.hpp"

namespace compression_test {

namespace {

namespace fs = std::filesystem;
using compression::Family;
using test_support::write_file;

std::string random_bytes(size_t n, unsigned seed = 7) {
    return test_support::random_bytes(n, seed);
}

std::string text_bytes(size_t n) {
    return test_support::text_bytes(n, 97);
}

}  // namespace

TEST(CompressionRules, ExtensionsFamiliesAndLists) {
    EXPECT_EQ(compression::INCOMPRESSIBLE_EXTENSIONS.size(), 74u);
    EXPECT_EQ(compression::BUNDLE_EXTENSIONS.size(), 13u);
    // Extensions come back in lower case, beyond ASCII too (ÉTÉ gives été). A leading dot starts
    // no extension, so .bashrc has none, and neither has a name that ends in a dot. The family
    // does not settle whether a file is incompressible: gz and tar are both archives, yet only gz
    // is listed.
    struct Case {
        const char* path;
        const char* ext;
        Family family;
        bool incompressible;
    } cases[] = {
        {"/p/PHOTO.JPG", "jpg", Family::image, true},
        {"backup.tar.gz", "gz", Family::archive, true},
        {"/a/Makefile", "", Family::other, false},
        {"/a/.bashrc", "", Family::other, false},
        {"notes.", "", Family::other, false},
        {".", "", Family::other, false},
        {"..", "", Family::other, false},
        {"/x/report.DOCX", "docx", Family::document, true},
        {"sound.wav", "wav", Family::audio, false},
        {"disk.iso", "iso", Family::archive, false},
        {"a.tar", "tar", Family::archive, false},
        {"x.dat", "dat", Family::database, false},
        {"Main.Swift", "swift", Family::code, false},
        {"été.ÉTÉ", "été", Family::other, false},
        {"dir.d/file.LOG", "log", Family::text, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compression::extension(c.path), c.ext) << c.path;
        EXPECT_EQ(compression::family_of(compression::extension(c.path)), c.family) << c.path;
        EXPECT_EQ(compression::is_incompressible(compression::extension(c.path)), c.incompressible)
            << c.path;
    }
    // The byte 0xff cannot occur in UTF-8, and such a name must still yield its extension.
    EXPECT_EQ(compression::extension(std::string("bad\xff.TxT")), "txt");
    EXPECT_EQ(compression::family_name(Family::database), "database");
    // The bundle test ignores case and a trailing slash but needs the whole extension: app without
    // a dot and .apps are ordinary names.
    for (auto [path, bundle] : {std::pair{"/Apps/Foo.APP", true},
                                {"/x/Library.photoslibrary/", true},
                                {"/x/app", false},
                                {"/x/Foo.apps", false},
                                {"/x/My.framework", true}})
        EXPECT_EQ(compression::is_protected(path), bundle) << path;
}

TEST(CompressionRules, Signatures) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded zero bytes, at which a plain C string would end. Some
    // literals are split because a hex escape takes every hex digit after it: unsplit, \x18f would
    // swallow the f of ftyp. RIFF alone decides nothing; the type at offset 8 does, so WEBP counts
    // and WAVE does not.
    struct Case {
        std::string bytes;
        bool compressed;
    } cases[] = {
        {"\x1f\x8b"s, true},
        {"\x1f"s, false},
        {"BZh"s, true},
        {"BZ"s, false},
        {"7z\xbc\xaf\x27"s, false},
        {"7z\xbc\xaf\x27\x1c"s, true},
        {"\xfd"
         "7zXZ\x00"s,
         true},
        {"PK\x03\x04rest"s, true},
        {"\xff\xd8\xff\xe0"s, true},
        {"RIFF\0\0\0\0WEBPVP8 "s, true},
        {"RIFF\0\0\0\0WAVEfmt "s, false},
        {"\0\0\0\x18"
         "ftyp"s,
         true},
        {"\0\0\0\x18"
         "fty"s,
         false},
        {"fLaC"s, true},
        {"koly"s, true},
        {"plain text"s, false},
        {""s, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compression::compressed_magic(c.bytes), c.compressed) << c.bytes.size();
}

TEST(CompressionRules, DeflatedLength) {
    // An empty buffer still takes its final block; random bytes barely grow
    // (stored blocks); text shrinks.
    EXPECT_GT(compression::deflated(""), 0u);
    const std::string noise = random_bytes(5000);
    EXPECT_GE(compression::deflated(noise), noise.size());
    EXPECT_LE(compression::deflated(noise), noise.size() + 16);
    const std::string text = text_bytes(300000);
    EXPECT_LT(compression::deflated(text), text.size() / 4);
}

TEST(CompressionRules, Samples) {
    test_support::TempDir tmp;
    // 262,144 bytes is the largest size sampled whole; one byte more goes by chunks. There the
    // step is (262145 - 32768) / 7 = 32768, so the last chunk ends at 262,144 and the final byte
    // is left out.
    const std::string whole = text_bytes(262144), longer = text_bytes(262145);
    write_file(tmp / "whole.txt", whole);
    write_file(tmp / "longer.txt", longer);
    write_file(tmp / "empty", "");
    write_file(tmp / "random.bin", random_bytes(400000));
    // The length 12 has to be given: the literal starts with a zero byte, so without it this part
    // would be empty and the ftyp at offset 4 would be lost.
    std::string mp4 = std::string(
                          "\0\0\0\x20"
                          "ftypisom",
                          12) +
                      random_bytes(500000);
    write_file(tmp / "movie.bin", mp4);

    auto s = compression::sample((tmp / "whole.txt").string(), whole.size());
    ASSERT_TRUE(std::holds_alternative<compression::Sampled>(s));
    EXPECT_EQ(std::get<compression::Sampled>(s).sampled, 262144u);
    EXPECT_EQ(std::get<compression::Sampled>(s).deflated, compression::deflated(whole));

    // One byte more: eight adjacent chunks of 32 KiB (step 32768) that cover
    // the first 262,144 bytes, each deflated on its own.
    s = compression::sample((tmp / "longer.txt").string(), longer.size());
    ASSERT_TRUE(std::holds_alternative<compression::Sampled>(s));
    uint64_t expected = 0;
    for (int k = 0; k < 8; ++k)
        expected += compression::deflated(std::string_view(longer).substr(k * 32768, 32768));
    EXPECT_EQ(std::get<compression::Sampled>(s).sampled, 262144u);
    EXPECT_EQ(std::get<compression::Sampled>(s).deflated, expected);

    // An empty file leaves nothing to divide by; its ratio is set at 1.0, as for data that gains
    // nothing.
    EXPECT_EQ(compression::ratio((tmp / "empty").string(), 0), 1.0);
    EXPECT_TRUE(std::holds_alternative<compression::Compressed>(
        compression::sample((tmp / "movie.bin").string(), mp4.size())));
    EXPECT_GT(*compression::ratio((tmp / "random.bin").string(), 400000),
              compression::MAX_COMPRESSIBLE_RATIO);
    EXPECT_LT(*compression::ratio((tmp / "whole.txt").string(), whole.size()), 0.5);
    // Listed larger than it is now: a read error, hence no ratio.
    EXPECT_FALSE(compression::ratio((tmp / "whole.txt").string(), whole.size() + 10));
    EXPECT_FALSE(compression::ratio((tmp / "missing").string(), 10));
}

TEST(CompressionEstimate, BucketsFollowTheRules) {
    test_support::TempDir tmp;
    const fs::path docs = tmp / "Docs";
    const std::string text = text_bytes(50000), data = text_bytes(300000);
    write_file(docs / "a/b.txt", text);
    write_file(docs / "empty.log", "");
    write_file(docs / "photo.jpg", text);  // listed: never read
    write_file(docs / "noise.bin", random_bytes(20000));
    write_file(docs / "x.dat", data);
    write_file(docs / "Foo.app/inside.txt", text);             // a bundle: not entered
    write_file(tmp / "Foo.app", text);                         // a file of that name counts
    // Both names are 12 bytes long inside the archive, so the expected size holds whichever of the
    // two links the walk meets first.
    fs::create_hard_link(docs / "a/b.txt", docs / "a/c.txt");  // same name length
    fs::create_symlink("a/b.txt", docs / "soft");

    std::vector<std::string> progress;
    std::mutex mu;
    // Docs is given twice, yet its files are counted and read once; only the bundle is reported
    // for each visit.
    auto e = compression::estimate({docs.string(), (tmp / "Foo.app").string(), docs.string()},
                                   op_always(), [&](const nlohmann::ordered_json& p) {
                                       std::lock_guard lock(mu);
                                       progress.push_back(p.dump());
                                   });
    auto allocated = [](const fs::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        // st_blocks counts units of 512 bytes whatever the file system's block size, so this is
        // the disk space taken, not the length.
        return static_cast<uint64_t>(st.st_blocks) * 512;
    };
    // ⌈ratio × size⌉ + the entry overhead, the ratio from the whole file or,
    // above 256 KiB, from its eight chunks.
    auto predicted = [](const std::string& content, uint64_t name_length) {
        // For x.dat the step is (300000 - 32768) / 7 = 38176: the eight chunks start at 0, 38176
        // and so on up to 267232, and the last one ends exactly at 300,000. The 5,408 bytes
        // between two chunks are not looked at.
        uint64_t deflated = 0, sampled = content.size();
        if (content.size() <= 262144) {
            deflated = compression::deflated(content);
        } else {
            const size_t step = (content.size() - 32768) / 7;
            for (size_t k = 0; k < 8; ++k)
                deflated +=
                    compression::deflated(std::string_view(content).substr(k * step, 32768));
            sampled = 262144;
        }
        // Sizes are compared for equality, so the order of division and multiplication matters:
        // another one could round differently and move the ceiling by one.
        const double r = static_cast<double>(deflated) / static_cast<double>(sampled);
        return static_cast<uint64_t>(std::ceil(r * static_cast<double>(content.size()))) + 104 +
               2 * name_length;
    };
    EXPECT_FALSE(e.cancelled);
    // b.txt (12-byte name Docs/a/b.txt, its hard link counted once), x.dat,
    // Foo.app the file; photo.jpg; empty.log and noise.bin.
    EXPECT_EQ(e.total.files, 6u);
    EXPECT_EQ(e.skipped.compressed.files, 1u);
    // A listed file is counted at its full size: 50000 + 104 + 2 × 14 = 50132.
    EXPECT_EQ(e.skipped.compressed.compressed,
              text.size() + 104 + 2 * std::string("Docs/photo.jpg").size());
    EXPECT_EQ(e.skipped.incompressible.files, 2u);
    // Both are counted as if stored: 132 for the empty file and 20132 for the noise, 20264
    // together.
    EXPECT_EQ(e.skipped.incompressible.compressed,
              (104 + 2 * std::string("Docs/empty.log").size()) +
                  (20000 + 104 + 2 * std::string("Docs/noise.bin").size()));
    // Docs was chosen twice: its bundle was met twice.
    EXPECT_EQ(e.skipped.protected_, std::vector<std::string>(2, (docs / "Foo.app").string()));
    EXPECT_EQ(e.skipped.unreadable, 0u);

    std::map<Family, compression::Gain> by;
    for (const auto& f : e.families) by[f.family] = f.gain;
    ASSERT_EQ(by.size(), 3u);
    EXPECT_EQ(by[Family::text].files, 1u);
    EXPECT_EQ(by[Family::text].compressed, predicted(text, 12));
    EXPECT_EQ(by[Family::text].allocated, allocated(docs / "a/b.txt"));
    EXPECT_EQ(by[Family::database].compressed, predicted(data, std::string("Docs/x.dat").size()));
    EXPECT_EQ(by[Family::other].files, 1u);  // Foo.app, the file
    EXPECT_EQ(by[Family::other].compressed, predicted(text, 7));
    for (size_t i = 1; i < e.families.size(); ++i)
        EXPECT_GE(e.families[i - 1].saved(), e.families[i].saved());
    EXPECT_EQ(e.compressible.files, 3u);
    EXPECT_EQ(e.total.compressed, e.compressible.compressed + e.skipped.compressed.compressed +
                                      e.skipped.incompressible.compressed);
    // The subtraction is unsigned, so an archive larger than its sources has to give 0 instead of
    // wrapping round.
    EXPECT_EQ(e.saved,
              e.total.allocated > e.total.compressed ? e.total.allocated - e.total.compressed : 0);
    // Read: b.txt, x.dat (sampled) and Foo.app whole, noise.bin whole.
    EXPECT_EQ(e.sampled, text.size() + 262144 + text.size() + 20000);
    ASSERT_FALSE(progress.empty());
    auto last = nlohmann::json::parse(progress.back());
    EXPECT_EQ(progress.size(), 6u);
    // Despite its name, totalBytes carries the number of files here.
    EXPECT_EQ(last["totalBytes"], 6);
    EXPECT_EQ(last["phase"], "estimate");
    EXPECT_EQ(last["current"], "");

    auto json = compression::to_json(e);
    std::vector<std::string> keys;
    for (auto& [k, v] : json.items()) keys.push_back(k);
    // ordered_json keeps insertion order, so this fixes the order of the keys as well as their
    // names.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"total", "saved", "compressible", "skipped", "families",
                                        "sampled", "inPlace", "inPlaceSaved", "cancelled"}));
}

TEST(CompressionEstimate, EmptyVanishedAndStopped) {
    auto none = compression::estimate({}, op_always(), [](const auto&) {});
    EXPECT_EQ(compression::to_json(none)["total"],
              nlohmann::ordered_json({{"files", 0}, {"allocated", 0}, {"compressed", 0}}));
    EXPECT_TRUE(none.families.empty());
    EXPECT_FALSE(none.cancelled);

    test_support::TempDir tmp;
    write_file(tmp / "a.txt", text_bytes(1000));
    // A missing item is counted as unreadable, and the run goes on to the next one.
    auto gone = compression::estimate({(tmp / "missing").string(), (tmp / "a.txt").string()},
                                      op_always(), [](const auto&) {});
    EXPECT_EQ(gone.skipped.unreadable, 1u);
    EXPECT_EQ(gone.total.files, 1u);

    auto slot = make_slot();
    OpToken stopped{slot, 5};  // the slot holds 0: no longer this run's
    auto e = compression::estimate({(tmp / "a.txt").string()}, stopped, [](const auto&) {});
    EXPECT_TRUE(e.cancelled);
    EXPECT_EQ(e.total.files, 0u);
}

TEST(CompressionThrottle, FirstThenOneEvery100ms) {
    using namespace std::chrono_literals;
    auto now = std::chrono::steady_clock::time_point{} + 5s;
    // The throttle reads now by reference, so the test moves time without sleeping. Calls pass at
    // 0, 100 and 200 ms and are refused at 0, 99 and 150 ms. A refused call must not restart the
    // wait, or the one at 100 ms, just after a refusal, would be refused too.
    compression::Throttle t([&] { return now; });
    EXPECT_TRUE(t.admit());
    EXPECT_FALSE(t.admit());
    now += 99ms;
    EXPECT_FALSE(t.admit());
    now += 1ms;
    EXPECT_TRUE(t.admit());
    now += 50ms;
    EXPECT_FALSE(t.admit());  // 100 ms from the last one sent, not the first
    now += 50ms;
    EXPECT_TRUE(t.admit());
}

}  // namespace compression_test
