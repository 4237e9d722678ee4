/*
 * Runs the compressor on trees in a temporary folder and checks the archive, the report on each
 * item and what is left on disk. A run walks the items, writes a partial file beside the target,
 * reads it back to verify it and then renames it into place. Progress payloads are the tests' way
 * in: a hook called on them can cancel the run, change a source or plant a file at a known phase.
 * The disk figures come from a table set by the test, so the space checks can be tried to the
 * byte.
 */
#include "archive/compressor.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "archive/partials.hpp"
#include "partials_support.hpp"
#include "shell/file_io.hpp"
#include "shell/fingerprints.hpp"
#include "shell/process.hpp"
#include "shell/units.hpp"
#include "test_support.hpp"

namespace compressor_test {

namespace {

namespace fs = std::filesystem;
using compressor::Outcome;
using test_support::read_file;
using test_support::write_file;

std::string random_bytes(size_t n, unsigned seed = 11) {
    return test_support::random_bytes(n, seed);
}

std::string text_bytes(size_t n) {
    return test_support::text_bytes(n, 311);
}

using test_support::run_program;

// The order of a directory listing is unspecified, hence the sort. Names that start with a dot are
// included, so a partial file left behind shows up in these lists.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A run's progress, unthrottled, with a hook called on each payload.
struct Progress {
    std::vector<nlohmann::ordered_json> sent;
    std::function<void(const nlohmann::ordered_json&)> hook;
    // The lambda keeps this, so a Progress must stay where it was built: a copy's emitter would
    // still write to the first one. The payload is stored before the hook runs, and the hook runs
    // within the same call, so what it does is done before the emitter gets control back.
    compressor::Emitter emitter{[this](const nlohmann::ordered_json& p) {
                                    sent.push_back(p);
                                    if (hook) hook(p);
                                },
                                std::chrono::milliseconds(0)};
};

// A missing path gives 0, which is none of the modes the tests expect, so an absent file fails the
// comparison.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

using test_support::Umask;

class Compressor : public ::testing::Test {
  protected:
    // The tree has three regular files, one symbolic link and one empty folder. Only the three
    // files count in a report's files, but the other two must be in the archive as well.
    void SetUp() override {
        write_file(src / "Photos/a.jpg", random_bytes(3000));
        write_file(src / "Photos/b/c.txt", text_bytes(400000));
        write_file(src / "Photos/b/d.md", text_bytes(1000));
        fs::create_directories(src / "Photos/empty");
        fs::create_symlink("b/c.txt", src / "Photos/link");
        fs::create_directories(out);
    }
    static constexpr uint64_t GB = 1000000000;
    test_support::English english;
    // Members are built in the order they are declared: tmp has to come before disk, src, out and
    // records, and disk before disks.
    test_support::TempDir tmp;
    // A roomy disk of its own: the figures never come from the machine.
    const std::string disk = fs::canonical(tmp.path()).string();
    test_support::DiskSpace disks{{{disk, 400 * GB, 1000 * GB}}};
    fs::path src = tmp / "src", out = tmp / "out";
    // The data folder's records of the partials made.
    partials::Records records{tmp / "data/partials"};
};

TEST_F(Compressor, PacksVerifiesAndPutsTheArchiveInPlace) {
    Umask mask(022);
    Progress progress;
    // Private while it is written.
    std::optional<mode_t> while_writing;
    // The first payload settles the mode. The partial file's name is a dot, the archive's name,
    // the run's number 42 and a suffix.
    progress.hook = [&](const nlohmann::ordered_json&) {
        if (!while_writing) while_writing = mode_of(out / ".Photos.zip.42.vontrel-partiel");
    };
    auto slot = make_slot();
    auto op = op_start(slot, 42);
    auto r = compressor::compress(op, {(src / "Photos").string()}, (out / "Photos.zip").string(),
                                  std::nullopt, progress.emitter, records);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items[0].outcome, Outcome::verified) << r->items[0].message.value_or("");
    EXPECT_EQ(r->items[0].files, 3u);
    EXPECT_EQ(r->items[0].fingerprint, test_support::fingerprint_of(src / "Photos"));
    EXPECT_EQ(r->archive, (out / "Photos.zip").string());
    EXPECT_EQ(r->files, 3u);
    EXPECT_FALSE(r->cancelled);
    // Same disk as the sources: what deleting them would free, less the archive.
    EXPECT_EQ(r->saved,
              r->verifiedAllocated > r->archiveBytes ? r->verifiedAllocated - r->archiveBytes : 0);
    EXPECT_EQ(names_in(out), std::vector<std::string>{"Photos.zip"});  // no partial file left
    struct stat st {};
    ASSERT_EQ(::stat((out / "Photos.zip").c_str(), &st), 0);
    EXPECT_EQ(while_writing, 0600u);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // a new file's mode, once verified
    EXPECT_EQ(r->archiveBytes, static_cast<uint64_t>(st.st_blocks) * 512);

    EXPECT_EQ(run_program({"unzip", "-tq", (out / "Photos.zip").string()}).exit_code, 0);
    // The option -1 prints bare names in archive order: a folder has a trailing slash and comes
    // before its content, and the empty folder and the link have entries of their own.
    auto listing = run_program({"zipinfo", "-1", (out / "Photos.zip").string()});
    EXPECT_EQ(listing.out,
              "Photos/\nPhotos/a.jpg\nPhotos/b/\nPhotos/b/c.txt\nPhotos/b/d.md\nPhotos/empty/"
              "\nPhotos/link\n");
    // zipinfo shows stor for an entry kept as it is and defN for a deflated one, so both methods
    // must occur.
    auto verbose = run_program({"zipinfo", (out / "Photos.zip").string()});
    EXPECT_NE(verbose.out.find("stor"), std::string::npos);  // the listed .jpg
    EXPECT_NE(verbose.out.find("defN"), std::string::npos);
    ASSERT_EQ(
        run_program({"unzip", "-q", (out / "Photos.zip").string(), "-d", (tmp / "x").string()})
            .exit_code,
        0);
    // Without --no-dereference, diff would follow the link and compare the content of its target
    // instead of the link itself.
    EXPECT_EQ(run_program({"diff", "-r", "--no-dereference", (src / "Photos").string(),
                           (tmp / "x/Photos").string()})
                  .exit_code,
              0);
    EXPECT_EQ(fs::read_symlink(tmp / "x/Photos/link"), "b/c.txt");

    ASSERT_FALSE(progress.sent.empty());
    EXPECT_EQ(progress.sent.front()["phase"], "compress");
    auto journal = compressor::journal_record(*r);
    EXPECT_EQ(journal["kind"], "compress");
    EXPECT_EQ(journal["done"], 1);
    EXPECT_EQ(journal["destination"], (out / "Photos.zip").string());
    EXPECT_EQ(journal["estimatedBytes"], r->archiveBytes);
    EXPECT_EQ(journal["items"][0]["outcome"], "verified");

    // Again: the name is taken, the new archive gets the next free one.
    Umask group(007);
    progress.hook = nullptr;
    auto again =
        compressor::compress(op, {(src / "Photos").string()}, (out / "Photos.zip").string(),
                             std::nullopt, progress.emitter, records);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->archive, (out / "Photos (2).zip").string());
    EXPECT_EQ(mode_of(out / "Photos (2).zip"), 0660u);
}

TEST_F(Compressor, TargetChecksFreeNamesAndReserve) {
    Progress progress;
    auto op = op_always();
    const std::vector<std::string> items{(src / "Photos").string()};
    // The relative a.zip has no parent folder in its path and is refused like a missing one, and a
    // path ending in .. gives the archive no name. The last row asks for 2^62 bytes where 400 GB
    // are available. None of these refusals may leave anything in the target folder.
    struct Case {
        fs::path target;
        std::optional<uint64_t> expected;
        const char* message;
    } cases[] = {
        {tmp / "missing/a.zip", std::nullopt, "Destination folder not found."},
        {"a.zip", std::nullopt, "Destination folder not found."},
        {out / "..", std::nullopt, "Archive name expected."},
        {out / "a.zip", uint64_t(1) << 62, "Not enough space for the archive: about "},
    };
    for (const auto& c : cases) {
        auto r = compressor::compress(op, items, c.target.string(), c.expected, progress.emitter,
                                      records);
        ASSERT_FALSE(r) << c.target;
        EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
    }
    EXPECT_TRUE(names_in(out).empty());

    // On a 1000 GB disk 5 GiB stay free: the archive needs that much more.
    constexpr uint64_t RESERVE = 5368709120, NEEDED = 3 * GB;
    // With 5368709120 bytes kept free and 3000000000 needed, 8368709119 available is refused and
    // 8368709120 is accepted: the exact sum is enough.
    disks.set({{disk, RESERVE + NEEDED - 1, 1000 * GB}});
    auto short_by_one = compressor::compress(op, items, (out / "a.zip").string(), NEEDED,
                                             progress.emitter, records);
    ASSERT_FALSE(short_by_one);
    EXPECT_EQ(short_by_one.error(),
              "Not enough space for the archive: about " + units::human(NEEDED) + " needed, " +
                  units::human(RESERVE + NEEDED - 1) + " available (" + units::human(RESERVE) +
                  " kept free). Choose an external drive.");
    EXPECT_TRUE(names_in(out).empty());
    disks.set({{disk, RESERVE + NEEDED, 1000 * GB}});
    auto just_enough = compressor::compress(op, items, (out / "a.zip").string(), NEEDED,
                                            progress.emitter, records);
    ASSERT_TRUE(just_enough) << just_enough.error();
    EXPECT_EQ(just_enough->items[0].outcome, Outcome::verified);
    fs::remove(out / "a.zip");

    write_file(out / "Archive.zip", "x");
    write_file(out / "backup", "x");
    fs::create_symlink("nowhere", out / "dangling.zip");
    // The number goes before the extension, or at the end when there is none, and counts up from 2
    // until a name is free.
    EXPECT_EQ(compressor::free_name(out.string(), "Archive.zip"), "Archive (2).zip");
    write_file(out / "Archive (2).zip", "x");
    EXPECT_EQ(compressor::free_name(out.string(), "Archive.zip"), "Archive (3).zip");
    EXPECT_EQ(compressor::free_name(out.string(), "backup"), "backup (2)");
    // A link, dangling or not, is something the final rename would replace.
    EXPECT_EQ(compressor::free_name(out.string(), "dangling.zip"), "dangling (2).zip");
    EXPECT_EQ(compressor::free_name(out.string(), "new.zip"), "new.zip");

    // The rows fit 2% of the disk held between 512 MiB and 5 GiB: 100 GB gives 2 GB, 10 GB would
    // give 0.2 GB and is raised, 1000 GB would give 20 GB and is capped. An unknown total gets the
    // lower bound.
    for (auto [total, reserve] : {std::pair{std::optional<uint64_t>(100 * GB), uint64_t(2 * GB)},
                                  {std::optional<uint64_t>(10 * GB), uint64_t(536870912)},
                                  {std::optional<uint64_t>(1000 * GB), uint64_t(5368709120)},
                                  {std::optional<uint64_t>(), uint64_t(536870912)}})
        EXPECT_EQ(compressor::reserve_for(total), reserve);
}

TEST_F(Compressor, ItemChecksRootNamesAndTheWalk) {
    write_file(tmp / "other/photos", "a file named like the folder");
    write_file(tmp / "Foo.app/x", "bundle");
    fs::create_symlink("Photos", src / "alias");
    fs::create_directories(src / "bare");
    write_file(src / "names/ok.txt", "ok");
    // With 0xff in them these five names are not UTF-8 and cannot be stored. Each becomes a note
    // on its item instead of refusing the whole item.
    for (int i = 0; i < 5; ++i) write_file(src / ("names/bad\xff" + std::to_string(i)), "x");
    const std::string final_path = (out / "a.zip").string();
    // Of the twelve paths, four are refused and eight become items. tmp is refused because the
    // target folder lies inside it. Both lists keep the order in which the paths were given, and
    // the indexes below rely on that.
    auto w = compressor::walk(
        {(tmp / "nothing").string(), tmp.path().string(), (tmp / "Foo.app").string(),
         (src / "Photos").string(), (tmp / "other/photos").string(), (src / "Photos").string(),
         (src / "alias").string(), (src / "bare").string(), (src / "names").string(),
         // A folder's name, however its path ends; a path ending in ".." has none.
         (src / "bare/").string(), (src / "bare/.").string(), (src / "bare/..").string()},
        final_path);
    ASSERT_EQ(w.refusals.size(), 4u);
    EXPECT_EQ(w.refusals[0].message, "Item not found.");
    EXPECT_EQ(w.refusals[1].message, "The archive would be written inside the item itself.");
    EXPECT_EQ(w.refusals[2].message,
              "Apps and Photos, Music or Mail libraries are not compressed.");
    EXPECT_EQ(w.refusals[3].message, "Name cannot be stored in an archive.");
    std::vector<std::string> roots;
    for (const auto& i : w.items) roots.push_back(i.name);
    // The second Photos would be "Photos (2)", which clashes with "photos (2)".
    EXPECT_EQ(roots, (std::vector<std::string>{"Photos", "photos (2)", "Photos (3)", "alias",
                                               "bare", "names", "bare (2)", "bare (3)"}));
    std::map<std::string, const compressor::Entry*> by_name;
    // The pointers lead into w.entries, so that list must not change while the map is in use.
    for (const auto& e : w.entries) by_name[e.name] = &e;
    ASSERT_TRUE(by_name.count("alias"));
    // A chosen link is stored as a link, with the text of its target, and is not followed; its
    // item therefore counts no files.
    EXPECT_EQ(by_name["alias"]->kind, compressor::Entry::Kind::link);
    EXPECT_EQ(by_name["alias"]->target, "Photos");
    EXPECT_EQ(w.items[3].files, 0u);
    ASSERT_TRUE(by_name.count("bare/"));
    EXPECT_EQ(by_name["bare/"]->kind, compressor::Entry::Kind::dir);
    EXPECT_TRUE(by_name.count("Photos (3)/b/c.txt"));
    EXPECT_EQ(w.items[0].files, 3u);
    EXPECT_EQ(w.items[5].notes.size(), 5u);
    EXPECT_TRUE(w.items[5].notes[0].starts_with("unrepresentable name: ")) << w.items[5].notes[0];

    // Packed, the five notes make the item partial, summarised.
    Progress progress;
    auto r = compressor::compress(op_always(), {(src / "names").string()}, final_path, std::nullopt,
                                  progress.emitter, records);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->items[0].outcome, Outcome::partial);
    // Three of the five notes are spelled out, and the count of the rest follows after a third
    // separator. In UTF-8, U+00B7 is the two bytes C2 B7, so counting B7 counts each separator
    // once.
    const std::string& m = *r->items[0].message;
    EXPECT_TRUE(m.ends_with(" · and 2 more")) << m;
    EXPECT_EQ(std::count(m.begin(), m.end(), '\xb7'), 3) << m;  // three separators (U+00B7)
    EXPECT_EQ(r->files, 1u);
    // Only verified items add to this figure. A partial one adds nothing, even though ok.txt was
    // stored.
    EXPECT_EQ(r->verifiedAllocated, 0u);
}

TEST_F(Compressor, RefusedItemsOnlyGiveAReportWithoutArchive) {
    Progress progress;
    auto r =
        compressor::compress(op_always(), {(tmp / "nothing").string()}, (out / "a.zip").string(),
                             std::nullopt, progress.emitter, records);
    // Having nothing to pack is not an error of the call: it returns a report without an archive,
    // in which the refused item is skipped.
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->archive);
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items[0].outcome, Outcome::skipped);
    EXPECT_EQ(r->items[0].fingerprint, "");
    EXPECT_TRUE(names_in(out).empty());
}

TEST_F(Compressor, AStopRemovesThePartialFileAndFailsEveryItem) {
    // A big file streams in pieces, so that a stop lands inside it.
    write_file(src / "big/zeros.bin", std::string(40 << 20, '\0'));
    struct Case {
        const char* when;
        std::string phase;  // empty: stopped before the start
    } cases[] = {{"before", ""}, {"while writing", "compress"}, {"while verifying", "verify"}};
    for (const auto& c : cases) {
        auto slot = make_slot();
        auto op = op_start(slot, 7);
        // Here the slot is cancelled before compress is called, so the run starts with a token
        // that is already stopped.
        if (c.phase.empty()) op_cancel(slot);
        Progress progress;
        progress.hook = [&](const nlohmann::ordered_json& p) {
            if (p["phase"] == c.phase) op_cancel(slot);
        };
        auto r =
            compressor::compress(op, {(src / "big").string(), (src / "Photos").string()},
                                 (out / "a.zip").string(), std::nullopt, progress.emitter, records);
        ASSERT_TRUE(r) << c.when;
        EXPECT_TRUE(r->cancelled) << c.when;
        EXPECT_FALSE(r->archive) << c.when;
        for (const auto& i : r->items) {
            EXPECT_EQ(i.outcome, Outcome::failed) << c.when;
            EXPECT_EQ(i.message, "Cancelled.") << c.when;
            EXPECT_EQ(i.files, 0u);
            // The space taken is reported even for a run stopped before its start, while files
            // falls to 0.
            EXPECT_GT(i.allocated, 0u);
        }
        EXPECT_EQ(compressor::journal_record(*r)["done"], 0);
        EXPECT_TRUE(names_in(out).empty()) << c.when;
    }
}

TEST_F(Compressor, ADiskThatFillsWhileWritingStopsTheRun) {
    // More than one stretch between two looks at the disk.
    write_file(src / "big/zeros.bin", std::string(66 << 20, '\0'));
    const uint64_t left = 2 * GB;  // under the 5 GiB this disk keeps free
    Progress progress;
    progress.hook = [&](const nlohmann::ordered_json& p) {
        if (p["phase"] == "compress") disks.set({{disk, left, 1000 * GB}});
    };
    // The estimate of 1 MiB passes the check made at the start, with 400 GB free. Only the hook's
    // change to 2 GB, made once writing has begun, can stop the run.
    auto r = compressor::compress(op_always(), {(src / "big").string()}, (out / "a.zip").string(),
                                  uint64_t(1) << 20, progress.emitter, records);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->archive);
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items[0].outcome, Outcome::failed);
    EXPECT_EQ(r->items[0].message,
              "Stopped so as not to fill the disk: only " + units::human(left) + " left.");
    EXPECT_TRUE(names_in(out).empty());
}

TEST_F(Compressor, ChangedSourcesAreNeverVerified) {
    write_file(src / "big/zeros.bin", std::string(40 << 20, '\0'));
    const fs::path later = src / "Photos/b/d.md";
    // run_failure is the message when a change sinks the whole run; without one the archive is
    // kept and only Photos suffers. In the first case 999 bytes plus an exclamation mark make 1000
    // again, so the size cannot give the change away. In the second the file grows from 1000 to
    // 5000 bytes, the read-back no longer matches, and no archive is kept at all.
    struct Case {
        const char* what;
        std::string phase;
        std::function<void()> change;
        std::optional<std::string> run_failure;
        Outcome photos;
        std::string message;
    } cases[] = {
        {"rewritten, same size, while the run reads", "compress",
         [&] { write_file(later, text_bytes(999) + "!"); }, std::nullopt, Outcome::failed,
         "changed during compression: " + later.string()},
        {"grown while the run reads", "compress", [&] { write_file(later, text_bytes(5000)); },
         "Verification: Photos/b/d.md does not match the original.", Outcome::failed, ""},
        {"touched after it was read", "verify",
         [&] {
             // UTIME_OMIT leaves the access time alone, and the modification time becomes
             // 1,000,000 seconds after the epoch. The bytes stay the same, yet the item still
             // drops to partial.
             struct timespec t[2] = {{0, UTIME_OMIT}, {1000000, 0}};
             ::utimensat(AT_FDCWD, later.c_str(), t, 0);
         },
         std::nullopt, Outcome::partial, "changed during compression: " + later.string()},
        // The archive holds the bytes read; only the change time tells.
        {"rewritten in place after it was read, same size, time put back", "verify",
         [&] {
             struct stat st {};
             // A failed ASSERT in here leaves only the lambda, not the test.
             ASSERT_EQ(::lstat(later.c_str(), &st), 0);
             ::usleep(20000);  // past a coarse clock's tick
             {
                 // Opening for both reading and writing does not truncate, so nine bytes are
                 // overwritten and the size stays 1000. The block closes the stream, and so
                 // flushes it, before the times are put back; a later flush would set a new
                 // modification time.
                 std::fstream f(later, std::ios::binary | std::ios::in | std::ios::out);
                 f << "REWRITTEN";
             }
             // utimensat restores the access and modification times but cannot set the change
             // time, which the kernel updates itself. The check after it proves that the
             // fingerprint no longer tells the two states apart.
             const struct timespec t[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, later.c_str(), t, 0), 0);
             ASSERT_EQ(test_support::fingerprint_of(later), platform::fingerprint(st));
         },
         std::nullopt, Outcome::partial, "changed during compression: " + later.string()},
    };
    for (const auto& c : cases) {
        // Each case starts from the original 1000 bytes and an empty target folder; an archive
        // left by the case before would take the name and show up in the listing.
        write_file(later, text_bytes(1000));
        for (const auto& f : fs::directory_iterator(out)) fs::remove(f.path());
        Progress progress;
        bool done = false;
        progress.hook = [&](const nlohmann::ordered_json& p) {
            if (!done && p["phase"] == c.phase) {
                done = true;
                c.change();
            }
        };
        // The big item streams first; Photos is read after the change.
        auto r =
            compressor::compress(op_always(), {(src / "big").string(), (src / "Photos").string()},
                                 (out / "a.zip").string(), std::nullopt, progress.emitter, records);
        ASSERT_TRUE(r) << c.what;
        ASSERT_EQ(r->items.size(), 2u);
        if (c.run_failure) {
            EXPECT_FALSE(r->archive) << c.what;
            EXPECT_EQ(r->items[1].message, c.run_failure) << c.what;
            EXPECT_TRUE(names_in(out).empty()) << c.what;
        } else {
            EXPECT_TRUE(r->archive) << c.what;
            EXPECT_EQ(r->items[0].outcome, Outcome::verified) << c.what;
            EXPECT_EQ(r->items[1].message, c.message) << c.what;
        }
        EXPECT_EQ(r->items[1].outcome, c.photos) << c.what;
        // Only the verified big item counts here, and nothing does when the run fails.
        EXPECT_EQ(r->verifiedAllocated, c.run_failure ? 0 : r->items[0].allocated) << c.what;
    }
}

TEST_F(Compressor, TheFinalRenameNeverReplacesWhatAppeared) {
    Progress progress;
    bool planted = false;
    // By the first payload the run has already settled on its target name, so the planted file
    // goes unnoticed until the final rename. That rename has to refuse and must not overwrite.
    progress.hook = [&](const nlohmann::ordered_json&) {
        if (!planted) {
            planted = true;
            write_file(out / "Photos.zip", "someone else's file");
        }
    };
    auto r = compressor::compress(op_always(), {(src / "Photos").string()},
                                  (out / "Photos.zip").string(), std::nullopt, progress.emitter,
                                  records);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Something appeared at " + (out / "Photos.zip").string() +
                  " during the compression: nothing was replaced and the archive was not kept.");
    EXPECT_EQ(read_file(out / "Photos.zip"), "someone else's file");
    EXPECT_EQ(names_in(out), std::vector<std::string>{"Photos.zip"});
}

TEST_F(Compressor, FullAndReadOnlyDisks) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    const fs::path small = tmp / "small";
    fs::create_directories(small);
    // Being root may not be enough, in a container for instance, so a refused mount skips the test
    // too.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
    // The destructor runs on each later way out of the test, so the mount is detached before the
    // fixture's temporary folder is removed. MNT_DETACH works even while something there is still
    // in use.
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{small};
    // 12 MiB of random bytes do not shrink, so they cannot fit in the 8 MiB tmpfs and the disk
    // fills during the write.
    write_file(src / "noise/n.bin", random_bytes(12 << 20));
    Progress progress;
    auto r =
        compressor::compress(op_always(), {(src / "noise").string()}, (small / "n.zip").string(),
                             std::nullopt, progress.emitter, records);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->items[0].outcome, Outcome::failed);
    EXPECT_EQ(r->items[0].message, "Disk full while writing the archive.");
    EXPECT_TRUE(names_in(small).empty());

    // The same mount becomes read-only, so the archive cannot be written there; the item carries
    // the system's own error text.
    ASSERT_EQ(::mount(nullptr, small.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    r = compressor::compress(op_always(), {(src / "Photos").string()}, (small / "p.zip").string(),
                             std::nullopt, progress.emitter, records);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->items[0].message, "Cannot write the archive: Read-only file system");
}

TEST_F(Compressor, SeveralArchivesAtOnceUnderLoadAllVerify) {
    // Small files over several pieces of work, a file deflated in pieces side
    // by side, a streamed one, a link; at the end, files whose deflated data
    // grow from one to the next up to the last entry of the archive, read
    // back on whichever worker is free.
    for (int i = 0; i < 300; ++i)
        write_file(src / ("many/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt"),
                   i % 3 ? text_bytes(500 + 97 * i) : random_bytes(300 + 31 * i, i));
    write_file(src / "many/split.py", text_bytes(9 << 20));
    write_file(src / "many/streamed.py", text_bytes((33 << 20) + 12345));
    for (int i = 0; i < 8; ++i)
        write_file(src / ("many/zy" + std::to_string(i) + ".bin"),
                   random_bytes(1 << 20, 100 + i) + text_bytes(1 << 20));
    // This file has 1.5 MiB of random bytes where the zy files have 1 MiB, and random bytes hardly
    // shrink, so its deflated data are larger than theirs. Its name also sorts after zy7.bin.
    write_file(src / "many/zz.bin", random_bytes(3 << 19, 99) + text_bytes(3 << 19));
    fs::create_symlink("split.py", src / "many/link");

    std::atomic<bool> busy{true};
    std::vector<std::jthread> load;
    // hardware_concurrency may return 0, hence the floor of one thread.
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency() / 2); ++i)
        load.emplace_back([&] {
            // volatile keeps the arithmetic from being optimised away.
            volatile uint64_t x = 0;
            while (busy.load(std::memory_order_relaxed)) x = x * 31 + 7;
        });
    constexpr int RUNS = 4;
    // The vector has its full size before the threads start and each run writes only its own slot,
    // so no lock is needed.
    std::vector<std::expected<compressor::CompressReport, std::string>> results(RUNS);
    {
        // A jthread joins when it is destroyed, so at the end of this block the four runs are over
        // and their results can be read.
        std::vector<std::jthread> runs;
        for (int i = 0; i < RUNS; ++i)
            runs.emplace_back([&, i] {
                fs::create_directories(out / std::to_string(i));
                Progress progress;
                auto slot = make_slot();
                results[i] = compressor::compress(op_start(slot, 1), {(src / "many").string()},
                                                  (out / std::to_string(i) / "many.zip").string(),
                                                  std::nullopt, progress.emitter, records);
            });
    }
    // The load threads look only at busy, not at a stop request, and destroying load waits for
    // them. This has to come before the ASSERTs below: an early return with busy still set would
    // hang.
    busy = false;
    for (int i = 0; i < RUNS; ++i) {
        ASSERT_TRUE(results[i]) << results[i].error();
        ASSERT_EQ(results[i]->items.size(), 1u);
        EXPECT_EQ(results[i]->items[0].outcome, Outcome::verified)
            << i << ": " << results[i]->items[0].message.value_or("");
        // 300 small files, split.py, streamed.py, eight zy files and zz.bin make 311; the link is
        // not counted.
        EXPECT_EQ(results[i]->items[0].files, 311u);
    }
}

TEST_F(Compressor, ALongValidNameTakesTheShortPartialName) {
    // 246 + 4 = 250 bytes is valid where names may have 255. The usual partial name adds a dot in
    // front and the number and suffix behind, which makes 270, so the run takes the short form
    // without the archive's name.
    const std::string name = std::string(246, 'n') + ".zip";
    Progress progress;
    std::optional<bool> partial_seen;
    progress.hook = [&](const nlohmann::ordered_json&) {
        if (!partial_seen) partial_seen = fs::exists(out / ".42.vontrel-partiel");
    };
    auto slot = make_slot();
    auto r = compressor::compress(op_start(slot, 42), {(src / "Photos").string()},
                                  (out / name).string(), std::nullopt, progress.emitter, records);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->items[0].outcome, Outcome::verified) << r->items[0].message.value_or("");
    EXPECT_EQ(r->archive, (out / name).string());
    EXPECT_EQ(partial_seen, true);
    EXPECT_EQ(names_in(out), std::vector<std::string>{name});
}

TEST_F(Compressor, ALinkWhoseTargetIsNotUtf8LeavesItsItemPartial) {
    write_file(src / "links/ok.txt", "ok");
    fs::create_symlink("ok.txt", src / "links/good");
    fs::create_symlink("caf\xe9.txt", src / "links/bad");  // Latin-1, not UTF-8
    fs::create_symlink("x\xff", src / "lone");
    Progress progress;
    // The bad link is left out of the archive and named in its item's message, while the rest is
    // packed. For lone the item itself is such a link: it ends as partial, not failed, and does
    // not hold back Photos.
    auto r = compressor::compress(
        op_always(), {(src / "links").string(), (src / "lone").string(), (src / "Photos").string()},
        (out / "l.zip").string(), std::nullopt, progress.emitter, records);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->items.size(), 3u);
    EXPECT_EQ(r->items[0].outcome, Outcome::partial);
    EXPECT_EQ(r->items[0].message, "unrepresentable link target: " + (src / "links/bad").string());
    EXPECT_EQ(r->items[1].outcome, Outcome::partial);
    EXPECT_EQ(r->items[1].message, "unrepresentable link target: " + (src / "lone").string());
    EXPECT_EQ(r->items[2].outcome, Outcome::verified);
    EXPECT_EQ(run_program({"zipinfo", "-1", (out / "l.zip").string()}).out.find("links/bad"),
              std::string::npos);
}

TEST_F(Compressor, WhatKilledRunsLeftInTheFolderGoesAtTheNextRun) {
    // Being recorded, not being named like a partial, is what gets a file removed: these two are
    // made with records, while the two of the user's own below have no record and must survive.
    ASSERT_TRUE(partials_support::make_partial(records, out, ".old.zip.4.vontrel-partiel", false));
    ASSERT_TRUE(partials_support::make_partial(records, out, ".9.vontrel-partiel", true));
    // The user's own, named like partials.
    write_file(out / ".thesis.pdf.7.vontrel-partiel", "mine");
    write_file(out / ".photos.3.vontrel-partiel/a.jpg", "mine");
    write_file(out / "notes.txt", "mine");
    // While the run writes, someone else holds the folder's lock and a
    // sweep of that folder runs (another run starting there): the run's
    // own partial stays, as it is recorded and held.
    Progress progress;
    // A flock belongs to the open file description, so it counts as someone else's for any other
    // opening of the folder, even in this process. It stays held until the test ends, and the run
    // has to finish all the same.
    file_io::Fd locked(::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(locked.get(), LOCK_EX), 0);
    std::vector<std::string> while_live;
    progress.hook = [&](const nlohmann::ordered_json&) {
        if (!while_live.empty()) return;
        file_io::Fd folder(::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        partials::sweep(records, folder.get());
        while_live = names_in(out);
    };
    auto r =
        compressor::compress(op_always(), {(src / "Photos").string()}, (out / "a.zip").string(),
                             std::nullopt, progress.emitter, records);
    ASSERT_TRUE(r && r->archive);
    EXPECT_EQ(r->items[0].outcome, Outcome::verified) << r->items[0].message.value_or("");
    // The 1 in the name is the number that a run started with op_always goes by.
    EXPECT_NE(std::find(while_live.begin(), while_live.end(), ".a.zip.1.vontrel-partiel"),
              while_live.end())
        << testing::PrintToString(while_live);
    EXPECT_EQ(names_in(out),
              (std::vector<std::string>{".photos.3.vontrel-partiel",
                                        ".thesis.pdf.7.vontrel-partiel", "a.zip", "notes.txt"}));
    EXPECT_EQ(read_file(out / ".photos.3.vontrel-partiel/a.jpg"), "mine");
    // The run's own record has to go as well once the archive is in place, not just those of the
    // leftovers.
    EXPECT_TRUE(fs::is_empty(records.folder()));
}

// The read-back refuses an archive holding a name that extraction would
// put outside its folder, whatever the rest holds.
TEST_F(Compressor, VerificationRefusesNamesThatLeaveTheFolder) {
    // Backslashes and a drive prefix are refused too, since some extractors act on them. Only a
    // whole part equal to .. counts: ..b and ... are ordinary names. Photos/.. would lead back to
    // the extraction folder itself and is refused all the same.
    struct Case {
        const char* name;
        bool escapes;
    } cases[] = {
        {"../evil.txt", true}, {"Photos/../../evil.txt", true}, {"/etc/evil", true},
        {"\\evil", true},      {"Photos\\..\\..\\evil", true},  {"C:evil.txt", true},
        {"Photos/..", true},   {"Photos/..b/c.txt", false},     {"Photos/...", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path archive = out / "crafted.zip";
        {
            file_io::Fd fd(::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            zip::Writer w(std::move(fd));
            zip::Options o;
            o.method = zip::Method::stored;
            ASSERT_TRUE(w.add_directory("Photos/", o));
            auto entry = zip::Prepared::make(c.name, o, std::string("payload"));
            ASSERT_TRUE(entry);
            ASSERT_TRUE(w.append(std::move(*entry)));
            ASSERT_TRUE(w.finish());
            auto done = w.into_fd();
            ASSERT_TRUE(done);
        }
        file_io::Fd back(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
        // The callback accepts everything, and the crafted names are not in the list passed here.
        // The ordinary ones pass nevertheless, so a refusal can only come from the name itself.
        auto v = compressor::verify(
            back.get(), {{"Photos/", std::nullopt}},
            [](uint64_t, const std::string&) -> std::expected<void, std::string> { return {}; });
        if (c.escapes) {
            ASSERT_FALSE(v);
            EXPECT_EQ(v.error(), std::string("Verification: the name ") + c.name +
                                     " would leave the extraction folder.");
        } else {
            EXPECT_TRUE(v) << v.error();
        }
    }
}

}  // namespace

}  // namespace compressor_test
