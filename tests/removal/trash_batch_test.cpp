// The moves into the trash, one at a time and in batches: the names they
// take, what they leave of a move not made, the folders on the way they
// never follow; and beside other programs at work on the same trash, what
// a move given up removes, what a move reports when the trash is emptied
// or its information file lost right after it, and the size of its record.
#include "removal/trash_batch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "removal/cleanup_execution.hpp"
#include "removal/trash_manager.hpp"
#include "shell/file_io.hpp"
#include "test_support.hpp"
#include "trash_support.hpp"

namespace trash_batch_test {

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using trash_support::names_in;
using trash_support::present;
using trash_support::stat_of;
using Fate = trash_manager::Stored::Fate;

// What another program leaves at a name: written elsewhere, then renamed
// in, so that it is another inode than the one that had the name.
void put_in(const fs::path& at, const std::string& content) {
    const fs::path aside = at.string() + ".new";
    write_file(aside, content);
    fs::rename(aside, at);
}

const std::string OTHER_INFO =
    "[Trash Info]\nPath=/elsewhere/f\nDeletionDate=2024-01-01T00:00:00\n";

// Whether this machine lets a test make a folder immutable: the file
// system keeps the flag and the process may set it.
bool immutable_folders(const fs::path& scratch) {
    fs::create_directories(scratch);
    test_support::ImmutableFolder probe(scratch);
    return static_cast<bool>(probe);
}

TEST(TrashManager, MoveWritesTheInformationFileFirstUnderAFreeName) {
    test_support::TempDir tmp;
    test_support::English english;
    trash_manager::Owner owner{tmp / "data", ::getuid()};
    fs::path bin = tmp / "data/Trash";
    std::string a = (tmp / "home/a b%.txt").string();

    int64_t before = ::time(nullptr);
    write_file(a, "first");
    auto first = trash_manager::move_to_trash(a, stat_of(a), owner);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->path, (bin / "files/a b%.txt").string());
    EXPECT_EQ(read_file(first->path), "first");
    EXPECT_FALSE(present(a));
    auto info = read_file(bin / "info/a b%.txt.trashinfo");
    std::string escaped = (tmp / "home").string() + "/a%20b%25.txt";
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + escaped + "\nDeletionDate=")) << info;
    for (auto [dir, mode] : {std::pair{bin, 0700}, {bin / "files", 0700}, {bin / "info", 0700}})
        EXPECT_EQ(stat_of(dir).st_mode & 07777, static_cast<mode_t>(mode)) << dir;

    // A name taken by an information file, or by a stored copy left without
    // one, is passed over; a stale "directorysizes" line of the name used
    // is dropped.
    write_file(bin / "files/a b%.txt.2", "orphan");
    write_file(bin / "directorysizes", "9 1 a%20b%25.txt.3\n7 1 other\n");
    write_file(a, "second");
    auto second = trash_manager::move_to_trash(a, stat_of(a), owner);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->path, (bin / "files/a b%.txt.3").string());
    EXPECT_EQ(read_file(bin / "files/a b%.txt.2"), "orphan");
    EXPECT_FALSE(present(bin / "info/a b%.txt.2.trashinfo"));
    EXPECT_EQ(read_file(bin / "directorysizes"), "7 1 other\n");

    const int64_t after = ::time(nullptr);

    auto listing = trash_manager::list({{bin, {}}});
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->size(), 2u);
    for (const auto& item : *listing) {
        EXPECT_EQ(item.original_path(), a);
        // Local time, read back: within the moves, however long they took.
        EXPECT_GE(item.deleted_unix, before);
        EXPECT_LE(item.deleted_unix, after);
    }

    // Not the file that was examined: nothing moves, nothing is left behind.
    write_file(a, "third");
    write_file(tmp / "home/other", "other");
    auto replaced = trash_manager::move_to_trash(a, stat_of(tmp / "home/other"), owner);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), "Changed since the scan: refresh the list before deleting it.");
    EXPECT_EQ(read_file(a), "third");
    EXPECT_EQ(trash_manager::list({{bin, {}}})->size(), 2u);

    // A folder on the way that is a link is not followed.
    fs::create_directory_symlink(tmp / "home", tmp / "via");
    auto linked = trash_manager::move_to_trash(tmp / "via/a b%.txt", stat_of(a), owner);
    ASSERT_FALSE(linked);
    EXPECT_EQ(read_file(a), "third");

    // A name too long to take ".N.trashinfo" is shortened, never inside a
    // character.
    std::string long_name = std::string(232, 'x') + "\xc3\xa9\xc3\xa9.txt";
    write_file(tmp / "home" / long_name, "long");
    auto shortened = trash_manager::move_to_trash(tmp / "home" / long_name,
                                                  stat_of(tmp / "home" / long_name), owner);
    ASSERT_TRUE(shortened) << shortened.error();
    EXPECT_EQ(fs::path(shortened->path).filename().string(), std::string(232, 'x'));
}

// Moves made ready together: each information file reserves its own name
// (two entries of one name get two), all are on disk before any entry
// moves, and what is not moved leaves no information file: a move given
// up, an entry replaced since it was made ready, one whose stored name
// another file took meanwhile (it goes under the next free name), and
// every move of a batch that ends uncommitted.
TEST(TrashManager, BatchReservesEachNameAndLeavesNothingOfWhatDidNotMove) {
    test_support::TempDir tmp;
    test_support::English english;
    trash_manager::Owner owner{tmp / "data", ::getuid()};
    const fs::path bin = tmp / "data/Trash";
    auto infos = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(bin / "info"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    for (const char* f : {"a/x.txt", "b/x.txt", "c/given-up", "d/replaced", "e/taken"})
        write_file(tmp / "home" / f, f);
    {
        trash_manager::Batch batch(owner);
        std::vector<size_t> moves;
        for (const char* f : {"a/x.txt", "b/x.txt", "c/given-up", "d/replaced", "e/taken"}) {
            auto m = batch.prepare(tmp / "home" / f, stat_of(tmp / "home" / f));
            ASSERT_TRUE(m) << m.error();
            moves.push_back(*m);
        }
        EXPECT_EQ(infos(), (std::vector<std::string>{"given-up.trashinfo", "replaced.trashinfo",
                                                     "taken.trashinfo", "x.txt.2.trashinfo",
                                                     "x.txt.trashinfo"}));
        batch.sync();
        batch.drop(moves[2]);
        const struct stat replaced = stat_of(tmp / "home/d/replaced");
        // Made before the old one goes, so that it cannot take its inode.
        write_file(tmp / "home/d/new", "another file");
        fs::rename(tmp / "home/d/new", tmp / "home/d/replaced");
        write_file(bin / "files/taken", "came meanwhile");
        auto a = batch.commit(moves[0], stat_of(tmp / "home/a/x.txt"));
        auto b = batch.commit(moves[1], stat_of(tmp / "home/b/x.txt"));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->path, (bin / "files/x.txt").string());
        EXPECT_EQ(b->path, (bin / "files/x.txt.2").string());
        auto d = batch.commit(moves[3], replaced);
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error(), "Changed since the scan: refresh the list before deleting it.");
        auto e = batch.commit(moves[4], stat_of(tmp / "home/e/taken"));
        ASSERT_TRUE(e) << e.error();
        EXPECT_EQ(e->path, (bin / "files/taken.2").string());
        EXPECT_EQ(read_file(bin / "files/taken"), "came meanwhile");
        // Made ready, never committed: undone when the batch ends.
        write_file(tmp / "home/f/left", "left");
        ASSERT_TRUE(batch.prepare(tmp / "home/f/left", stat_of(tmp / "home/f/left")));
    }
    EXPECT_EQ(infos(), (std::vector<std::string>{"taken.2.trashinfo", "x.txt.2.trashinfo",
                                                 "x.txt.trashinfo"}));
    for (const char* f : {"c/given-up", "d/replaced", "f/left"})
        EXPECT_TRUE(present(tmp / "home" / f)) << f;
    auto listing = trash_manager::list({{bin, {}}});
    ASSERT_TRUE(listing);
    std::vector<std::string> from;
    for (const auto& item : *listing) from.push_back(item.original_path());
    EXPECT_EQ(from, (std::vector<std::string>{(tmp / "home/e/taken").string(),
                                              (tmp / "home/b/x.txt").string(),
                                              (tmp / "home/a/x.txt").string()}));
}

// Between the writing of a move's information file and the move, another
// program may empty the trash (the file then describes nothing it holds) or
// give its name to a file of its own. The entry never lands without its own
// information file: one removed is written again, and the record told, so
// that a kill right after the move still leaves it written down; a name
// taken sends the move to the next free one and leaves the other file as
// it is.
TEST(TrashManager, AMoveWhoseInformationFileWentMeanwhileKeepsOne) {
    const std::string other = "[Trash Info]\nPath=/elsewhere\nDeletionDate=2024-01-01T00:00:00\n";
    struct Case {
        const char* name;
        std::function<void(const fs::path& info, const fs::path& tmp)> meanwhile;
        std::string stored;  // where the entry lands
        bool other_there;    // the other program's file is at the first name
    } cases[] = {
        {"removed by an emptying", [](const fs::path& info, const fs::path&) { fs::remove(info); },
         "f", false},
        {"removed, its name given to another file",
         [&](const fs::path& info, const fs::path& tmp) {
             // Made before the old one goes, so that it cannot take its inode.
             write_file(tmp / "new.trashinfo", other);
             fs::rename(tmp / "new.trashinfo", info);
         },
         "f.2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir tmp;
        trash_manager::Owner owner{tmp / "data", ::getuid()};
        const fs::path bin = tmp / "data/Trash", records = tmp / "state/trash-ahead";
        write_file(tmp / "home/f", "the entry");
        // The batch's process ends right after the move, without ending the
        // batch, as when it is killed: only its record tells the move.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            trash_manager::Batch batch(owner);
            batch.record_in(records);
            auto m = batch.prepare(tmp / "home/f", stat_of(tmp / "home/f"), 4096);
            if (!m) ::_exit(2);
            batch.sync();
            c.meanwhile(bin / "info/f.trashinfo", tmp.path());
            auto moved = batch.commit(*m, stat_of(tmp / "home/f"));
            ::_exit(moved && moved->path == (bin / "files" / c.stored).string() ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "not moved to " << c.stored;
        EXPECT_FALSE(present(tmp / "home/f"));
        EXPECT_EQ(read_file(bin / "files" / c.stored), "the entry");
        auto listing = trash_manager::list({{bin, {}}});
        ASSERT_TRUE(listing) << listing.error();
        std::vector<std::string> from;
        for (const auto& item : *listing)
            if (item.name == c.stored) from.push_back(item.original_path());
        EXPECT_EQ(from, std::vector<std::string>{(tmp / "home/f").string()})
            << "the entry is listed from its own information file";
        if (c.other_there) {
            EXPECT_EQ(read_file(bin / "info/f.trashinfo"), other);
        }
        std::vector<trash_manager::Moved> written;
        trash_manager::sweep_ahead(records,
                                   trash_manager::trash_dirs(owner.data_home, ::getuid(), {}),
                                   [&](const std::vector<trash_manager::Moved>& m) {
                                       written.insert(written.end(), m.begin(), m.end());
                                       return true;
                                   });
        ASSERT_EQ(written.size(), 1u) << "the move is written down from the record";
        EXPECT_EQ(written[0].stored, (bin / "files" / c.stored).string());
        EXPECT_EQ(written[0].original, (tmp / "home/f").string());
    }
}

// A move whose record cannot be written is not made, nor any later one of
// the batch: the information file is never made. Here the process may not
// write beyond its first bytes, as on a full disk.
TEST(TrashManager, NoMoveIsMadeWithoutItsRecord) {
    test_support::TempDir tmp;
    test_support::English english;
    trash_manager::Owner owner{tmp / "data", ::getuid()};
    for (const char* f : {"a", "b"}) write_file(tmp / "home" / f, f);
    fs::create_directories(tmp / "data/Trash/info");
    fs::create_directories(tmp / "data/Trash/files");
    trash_manager::Batch batch(owner);
    batch.record_in(tmp / "state/trash-ahead");
    std::optional<test_support::FileSizeLimit> none(std::in_place, 0);
    ASSERT_TRUE(*none);
    auto a = batch.prepare(tmp / "home/a", stat_of(tmp / "home/a"));
    none.reset();
    auto b = batch.prepare(tmp / "home/b", stat_of(tmp / "home/b"));
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "Not moved: the record of this move could not be saved (File too large).");
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), a.error());
    EXPECT_EQ(batch.record_error(), "File too large");
    EXPECT_TRUE(fs::is_empty(tmp / "data/Trash/info"));
    EXPECT_TRUE(batch.waiting().empty());
}

// A move takes its name by trying it: it lists no trash folder and reads no
// information file of the items already there, however many there are. Their
// access times and that of the information folder stay two days back, where
// the test put them, which any read moves on a file system that records reads.
TEST(TrashManager, MoveFindsItsCopyWithoutReadingTheTrash) {
    test_support::TempDir tmp;
    trash_manager::Owner owner{tmp / "data", ::getuid()};
    fs::path info = tmp / "data/Trash/info";
    fs::create_directories(info);
    std::vector<fs::path> old;
    for (int i = 0; i < 100; ++i) {
        old.push_back(info / ("old" + std::to_string(i) + ".trashinfo"));
        write_file(old.back(), "[Trash Info]\nPath=/h/old\nDeletionDate=2024-01-01T00:00:00\n");
    }
    // new0 is trashed already: the first move of that name takes "new0.2".
    write_file(info / "new0.trashinfo",
               "[Trash Info]\nPath=/h/new0\nDeletionDate=2024-01-01T00:00:00\n");
    old.push_back(info / "new0.trashinfo");
    const fs::path probe = tmp / "probe";
    write_file(probe, "p");
    const struct timespec back = {::time(nullptr) - 2 * 86400, 0};
    auto set_back = [&](const fs::path& p) {
        const struct timespec times[2] = {back, {0, UTIME_OMIT}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
    };
    auto read_since = [&](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_atim.tv_sec != back.tv_sec;
    };
    for (const auto& p : old) set_back(p);
    set_back(info);
    set_back(probe);
    (void)test_support::read_file(probe);
    if (!read_since(probe)) GTEST_SKIP() << "this file system does not record reads";

    std::vector<fs::path> items;
    for (int i = 0; i < 20; ++i) {
        items.push_back(tmp / "home" / ("new" + std::to_string(i)));
        write_file(items.back(), "n");
    }
    for (const auto& p : items) {
        auto moved = trash_manager::move_to_trash(p, stat_of(p), owner);
        ASSERT_TRUE(moved) << moved.error();
        const std::string stored = p.filename() == "new0" ? "new0.2" : p.filename().string();
        EXPECT_EQ(moved->path, (tmp / "data/Trash/files" / stored).string());
    }
    EXPECT_FALSE(read_since(info)) << "the information folder was listed";
    for (const auto& p : old) EXPECT_FALSE(read_since(p)) << p << " was read";
}

// Renames the two paths into each other's place, over and over, while it
// lives.
class Swapper {
  public:
    Swapper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0)
                    ++swaps_;
            }
        });
    }
    ~Swapper() { stop(); }
    // Stops, leaving both paths as they were at the start.
    void stop() {
        if (!thread_.joinable()) return;
        stop_ = true;
        thread_.join();
        if (swaps_ % 2) ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
    }
    uint64_t swaps() const { return swaps_; }

  private:
    fs::path a_, b_;
    std::atomic<bool> stop_{false};
    uint64_t swaps_ = 0;
    std::thread thread_;
};

TEST(TrashManager, MoveNeverFollowsAParentFolderSwappedForALink) {
    test_support::TempDir tmp;
    trash_manager::Owner owner{tmp / "data", ::getuid()};
    fs::path sub = tmp / "work/sub", link = tmp / "work/link", kept = tmp / "protected";
    fs::create_directories(sub);
    fs::create_directory_symlink(kept, link);
    if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0)
        GTEST_SKIP() << "renameat2 RENAME_EXCHANGE is not supported here: " << errno;
    ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);

    constexpr int N = 200;
    for (int i = 0; i < N; ++i) write_file(kept / ("f" + std::to_string(i)), "protected");
    uint64_t moved = 0, swaps = 0;
    for (int run = 0; run < 5; ++run) {
        // Each run lists its items with the folder in place, then moves them
        // as a cleanup does: the item's path checked against its listing
        // (through whatever the path resolves to now), then moved.
        std::vector<struct stat> listed(N);
        for (int i = 0; i < N; ++i) {
            fs::path p = sub / ("f" + std::to_string(i));
            if (!present(p)) write_file(p, "work");
            listed[i] = stat_of(p);
        }
        Swapper swapper(sub, link);
        for (int i = 0; i < N; ++i) {
            fs::path p = sub / ("f" + std::to_string(i));
            struct stat now {};
            if (::lstat(p.c_str(), &now) != 0 || now.st_ino != listed[i].st_ino ||
                now.st_dev != listed[i].st_dev)
                continue;
            if (trash_manager::move_to_trash(p, now, owner)) ++moved;
        }
        swapper.stop();
        swaps += swapper.swaps();
    }
    ASSERT_GT(swaps, 0u);
    ASSERT_GT(moved, 0u) << "no move ran between the swaps";
    for (int i = 0; i < N; ++i)
        EXPECT_EQ(read_file(kept / ("f" + std::to_string(i))), "protected") << i;
    for (const auto& e : fs::directory_iterator(tmp / "data/Trash/files"))
        EXPECT_EQ(read_file(e.path()), "work") << e.path();
}

// Between the emptying of the trash and the end of a move made ready before
// it, another program trashes a file of the same name: its information
// file takes the name the batch's had. However the move is then given up
// (by the run, by the end of the batch, or because its entry changed or went
// meanwhile), that file and its copy stay; the batch's record goes.
TEST(TrashBatch, ADroppedMoveRemovesOnlyTheInformationFileItWrote) {
    enum class Drop { given_up, batch_ends, entry_changed, entry_gone };
    struct Case {
        const char* name;
        Drop drop;
    } cases[] = {
        {"given up", Drop::given_up},
        {"the batch ends", Drop::batch_ends},
        {"its entry changed", Drop::entry_changed},
        {"its entry gone", Drop::entry_gone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir tmp;
        test_support::English english;
        trash_manager::Owner owner{tmp / "data", ::getuid()};
        const fs::path bin = tmp / "data/Trash", records = tmp / "state/trash-ahead";
        const fs::path f = tmp / "home/f40";
        write_file(f, "ours");
        {
            trash_manager::Batch batch(owner);
            batch.record_in(records);
            const struct stat seen = stat_of(f);
            auto move = batch.prepare(f, seen);
            ASSERT_TRUE(move) << move.error();
            batch.sync();
            ASSERT_TRUE(present(bin / "info/f40.trashinfo"));
            // The trash emptied, then another program's "f40" trashed.
            fs::remove(bin / "info/f40.trashinfo");
            put_in(bin / "info/f40.trashinfo", OTHER_INFO);
            write_file(bin / "files/f40", "theirs");
            switch (c.drop) {
                case Drop::given_up:
                    batch.drop(*move);
                    break;
                case Drop::batch_ends:
                    break;
                case Drop::entry_changed:
                    put_in(f, "changed");
                    EXPECT_FALSE(batch.commit(*move, seen));
                    break;
                case Drop::entry_gone:
                    fs::remove(f);
                    EXPECT_FALSE(batch.commit(*move, seen));
                    break;
            }
        }
        EXPECT_EQ(read_file(bin / "info/f40.trashinfo"), OTHER_INFO);
        EXPECT_EQ(read_file(bin / "files/f40"), "theirs");
        EXPECT_EQ(names_in(bin / "info"), std::vector<std::string>{"f40.trashinfo"});
        EXPECT_TRUE(names_in(records).empty());
    }
}

// Another program empties the trash right after an entry moved into it,
// before the move looks at it there. The entry left its place: the move is
// made, and reported as taken out of the trash at once. Nothing is moved
// back, and nothing that program left, or put at those names afterwards,
// is touched.
TEST(TrashBatch, AnEntryTakenOutOfTheTrashRightAfterItsMoveWasMoved) {
    struct Case {
        const char* name;
        bool info_left;    // the emptying has not removed it yet
        bool names_given;  // another program's item took both names
    } cases[] = {
        {"the copy and its information file removed", false, false},
        {"the copy removed, its information file still to go", true, false},
        {"both names given to another program's item", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir tmp;
        trash_manager::Owner owner{tmp / "data", ::getuid()};
        const fs::path bin = tmp / "data/Trash", f = tmp / "home/f";
        write_file(f, "the entry");
        trash_manager::Batch batch(owner);
        batch.record_in(tmp / "state/trash-ahead");
        const struct stat seen = stat_of(f);
        auto move = batch.prepare(f, seen);
        ASSERT_TRUE(move) << move.error();
        batch.sync();
        batch.on_moved([&](const fs::path& stored) {
            EXPECT_EQ(stored, bin / "files/f");
            fs::remove(bin / "files/f");
            if (!c.info_left) fs::remove(bin / "info/f.trashinfo");
            if (c.names_given) {
                put_in(bin / "info/f.trashinfo", OTHER_INFO);
                write_file(bin / "files/f", "theirs");
            }
        });
        auto moved = batch.commit(*move, seen);
        ASSERT_TRUE(moved) << moved.error();
        EXPECT_EQ(moved->fate, Fate::emptied);
        EXPECT_EQ(moved->path, (bin / "files/f").string());
        EXPECT_FALSE(present(f)) << "nothing is moved back";
        EXPECT_EQ(present(bin / "info/f.trashinfo"), c.info_left || c.names_given);
        if (c.names_given) {
            EXPECT_EQ(read_file(bin / "info/f.trashinfo"), OTHER_INFO);
            EXPECT_EQ(read_file(bin / "files/f"), "theirs");
        }
    }
}

// Makes at `at` a new entry (`make` makes one at a path) on the inode `ino`,
// just freed on a volume of the test's own: entries are made in `near`, the
// folder where the freed one was made, until the volume gives that inode
// again (it gives the lowest free one of the folder's group), then the one
// made on it is renamed to `at` and the others go. False when it never did.
bool remake_on_inode(const fs::path& near, ino_t ino, const fs::path& at,
                     const std::function<void(const fs::path&)>& make) {
    std::vector<fs::path> made;
    bool given = false;
    for (int n = 0; n < 500 && !given; ++n) {
        made.push_back(near / ("made-" + std::to_string(n)));
        make(made.back());
        given = stat_of(made.back()).st_ino == ino;
    }
    if (given) {
        fs::rename(made.back(), at);
        made.pop_back();
    }
    for (const auto& p : made) fs::remove(p);
    return given;
}

// Another program's file takes the inode of the entry being moved, freed and
// given again at once: at the stored name, the trash emptied right after the
// move and another item trashed under both names; or at the entry's place,
// made again there between the move's preparing and its commit. By the
// entry's birth time (ext4) or its inode's generation (ext3 with small
// inodes) it is never taken for the entry: the move is reported as taken out
// of the trash and nothing comes to the user's folder, or the file at the
// entry's place stays there. A link on ext3 has neither: what has the stored
// name on its inode is not moved back either, nor given an information
// file, and a move nobody disturbs is still listed.
TEST(TrashBatch, AFileOnTheEntrysFreedInodeIsNeverTakenForIt) {
    test_support::TempDir tmp;
    test_support::LoopVolume ext4(tmp / "backing4", tmp / "ext4",
                                  {"mkfs.ext4", "-q", "-E", "nodiscard"});
    if (!ext4) GTEST_SKIP() << ext4.why();
    test_support::LoopVolume ext3(tmp / "backing3", tmp / "ext3",
                                  test_support::EXT3_WITHOUT_BIRTH_TIME);
    if (!ext3) GTEST_SKIP() << ext3.why();
    ASSERT_EQ(test_support::keeps_birth_time(ext4.path()), std::optional<bool>(true));
    ASSERT_EQ(test_support::keeps_birth_time(ext3.path()), std::optional<bool>(false));
    enum class Then { nothing, both_names_given, place_taken };
    struct Case {
        const char* what;
        const test_support::LoopVolume& vol;
        bool link;
        Then then;
    } cases[] = {
        {"ext4, a file, both names given on its inode", ext4, false, Then::both_names_given},
        {"ext4, a file, its place taken on its inode", ext4, false, Then::place_taken},
        {"ext3, a file, both names given on its inode", ext3, false, Then::both_names_given},
        {"ext3, a file, its place taken on its inode", ext3, false, Then::place_taken},
        {"ext3, a link, nothing else", ext3, true, Then::nothing},
        {"ext3, a link, both names given on its inode", ext3, true, Then::both_names_given},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::English english;
        const fs::path top = c.vol.path() / ("row-" + std::to_string(++row));
        const trash_manager::Owner owner{top / "data", ::getuid()};
        const fs::path bin = top / "data/Trash", home = top / "home", f = home / "f";
        // A file holds its text, a link its target.
        const auto make = [&](const std::string& text) {
            return [&c, text](const fs::path& p) {
                if (c.link)
                    fs::create_symlink(text, p);
                else
                    write_file(p, text);
            };
        };
        const auto held = [&](const fs::path& p) {
            return c.link ? fs::read_symlink(p).string() : read_file(p);
        };
        fs::create_directories(home);
        make("the entry")(f);
        trash_manager::Batch batch(owner);
        batch.record_in(tmp / "state/trash-ahead");
        const struct stat seen = stat_of(f);
        auto move = batch.prepare(f, seen);
        ASSERT_TRUE(move) << move.error();
        batch.sync();
        if (c.then == Then::place_taken) {
            fs::remove(f);
            ASSERT_TRUE(remake_on_inode(home, seen.st_ino, f, make("a new f")));
            // Checked again just before the move, as a cleanup does.
            const auto moved = batch.commit(*move, stat_of(f));
            ASSERT_FALSE(moved) << "the new f was moved";
            EXPECT_EQ(held(f), "a new f");
            EXPECT_TRUE(names_in(bin / "files").empty());
            EXPECT_TRUE(names_in(bin / "info").empty());
            continue;
        }
        bool given = c.then == Then::nothing;
        batch.on_moved([&](const fs::path&) {
            if (given) return;
            fs::remove(bin / "files/f");
            fs::remove(bin / "info/f.trashinfo");
            given = remake_on_inode(home, seen.st_ino, bin / "files/f", make("theirs"));
            put_in(bin / "info/f.trashinfo", OTHER_INFO);
        });
        const auto moved = batch.commit(*move, seen);
        ASSERT_TRUE(given) << "the volume never gave the entry's inode again";
        ASSERT_TRUE(moved) << moved.error();
        EXPECT_EQ(moved->path, (bin / "files/f").string());
        EXPECT_FALSE(present(f)) << "nothing is moved back";
        if (c.then == Then::nothing) {
            EXPECT_EQ(moved->fate, Fate::listed);
            EXPECT_EQ(held(bin / "files/f"), "the entry");
            EXPECT_TRUE(read_file(bin / "info/f.trashinfo").starts_with("[Trash Info]\nPath="));
            continue;
        }
        EXPECT_EQ(moved->fate, Fate::emptied);
        EXPECT_EQ(read_file(bin / "info/f.trashinfo"), OTHER_INFO);
        EXPECT_EQ(held(bin / "files/f"), "theirs");
    }
}

// The information file of an entry just moved is removed and cannot be
// written again (its folder takes no new entry, as on a full disk). The
// entry goes back to its place when that is free, and the move fails; when
// a new file took its name meanwhile, it stays in the trash, where the move
// says it is, and the batch keeps the record of the move for the next
// sweep to write the file again.
TEST(TrashBatch, AMoveWhoseInformationFileCannotBeWrittenAgainIsNeverStranded) {
    test_support::TempDir scratch;
    if (!immutable_folders(scratch / "probe"))
        GTEST_SKIP() << "this file system keeps no immutable flag for the test to set";
    struct Case {
        const char* name;
        bool place_taken;
    } cases[] = {{"its place still free", false}, {"its place taken again", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir tmp;
        test_support::English english;
        trash_manager::Owner owner{tmp / "data", ::getuid()};
        const fs::path bin = tmp / "data/Trash", records = tmp / "state/trash-ahead";
        const fs::path f = tmp / "home/doc";
        write_file(f, "the only copy");
        std::optional<test_support::ImmutableFolder> full;
        std::expected<trash_manager::Stored, std::string> moved;
        {
            trash_manager::Batch batch(owner);
            batch.record_in(records);
            const struct stat seen = stat_of(f);
            auto move = batch.prepare(f, seen);
            ASSERT_TRUE(move) << move.error();
            batch.sync();
            batch.on_moved([&](const fs::path&) {
                fs::remove(bin / "info/doc.trashinfo");
                full.emplace(bin / "info");
                if (c.place_taken) write_file(f, "a new doc");
            });
            moved = batch.commit(*move, seen);
        }
        ASSERT_TRUE(full && *full) << "the folder could not be made immutable";
        full->lift();
        if (!c.place_taken) {
            ASSERT_FALSE(moved);
            EXPECT_TRUE(moved.error().starts_with("Not moved: the Trash was emptied meanwhile"))
                << moved.error();
            EXPECT_EQ(read_file(f), "the only copy");
            EXPECT_TRUE(names_in(bin / "files").empty());
            EXPECT_TRUE(names_in(records).empty());
            continue;
        }
        ASSERT_TRUE(moved) << moved.error();
        EXPECT_EQ(moved->fate, Fate::unlisted);
        EXPECT_EQ(moved->error, EPERM);
        EXPECT_EQ(moved->path, (bin / "files/doc").string());
        EXPECT_EQ(read_file(bin / "files/doc"), "the only copy");
        EXPECT_EQ(read_file(f), "a new doc");
        EXPECT_EQ(names_in(records).size(), 1u) << "the record of the move stays";
    }
}

// However many names of an entry the trash holds already, the record of its
// move holds one line for it: the names taken are passed over before
// anything is written. Here an entry whose path is thousands of bytes long
// meets fifteen hundred names taken.
TEST(TrashBatch, ARecordHoldsALinePerMoveWhateverTheNamesTaken) {
    test_support::TempDir tmp;
    trash_manager::Owner owner{tmp / "data", ::getuid()};
    const fs::path bin = tmp / "data/Trash", records = tmp / "state/trash-ahead";
    fs::path folder = tmp / "home";
    while (folder.native().size() < 3400) folder /= std::string(200, 'd');
    const fs::path f = folder / "data";
    write_file(f, "data");
    write_file(bin / "info/data.trashinfo", "");
    for (int n = 2; n <= 1500; ++n)
        write_file(bin / "info" / ("data." + std::to_string(n) + ".trashinfo"), "");
    // A stored copy left without its information file takes its name too.
    write_file(bin / "files/data.1501", "stray");
    trash_manager::Batch batch(owner);
    batch.record_in(records);
    auto move = batch.prepare(f, stat_of(f));
    ASSERT_TRUE(move) << move.error();
    batch.sync();
    auto moved = batch.commit(*move, stat_of(f));
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->path, (bin / "files/data.1502").string());
    auto kept = names_in(records);
    ASSERT_EQ(kept.size(), 1u);
    const std::string record = read_file(records / kept[0]);
    size_t moves = 0;
    for (size_t at = record.find("move "); at != std::string::npos;
         at = record.find("move ", at + 1))
        moves += at == 0 || record[at - 1] == '\n';
    EXPECT_EQ(moves, 1u);
    EXPECT_LT(record.size(), size_t{64} << 10);
}

// The record of a whole group of moves (as many as a cleanup puts in one),
// each of a path near PATH_MAX whose every character is escaped in its
// information file, is read by the sweep after a kill: every move is
// written down.
TEST(TrashBatch, TheRecordOfAGroupOfTheLongestPathsIsReadBySweep) {
    test_support::TempDir tmp;
    trash_manager::Owner owner{tmp / "data", ::getuid()};
    const fs::path records = tmp / "state/trash-ahead";
    // "é" is escaped as "%C3%A9": three bytes of text for each byte of path.
    std::string e;
    for (int i = 0; i < 125; ++i) e += "\xc3\xa9";
    // Folders down to PATH_MAX - 260 bytes, then names that fill the rest.
    const size_t depth = PATH_MAX - 260;
    fs::path folder = tmp / "home";
    while (folder.native().size() + 1 + e.size() < depth) folder /= e;
    if (const size_t need = depth - folder.native().size() - 1; need > 0)
        folder /= e.substr(0, need & ~size_t{1}) + (need % 2 ? "x" : "");
    const size_t count = cleanup_execution::GROUP_ITEMS;
    std::vector<fs::path> items;
    for (size_t i = 0; i < count; ++i) {
        const size_t room = PATH_MAX - 2 - folder.native().size() - std::to_string(i).size();
        items.push_back(folder /
                        (e.substr(0, std::min(room, e.size()) & ~size_t{1}) + std::to_string(i)));
        write_file(items.back(), "item");
    }
    ASSERT_GT(items.back().native().size(), size_t{PATH_MAX - 200});
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        trash_manager::Batch batch(owner);
        batch.record_in(records);
        std::vector<size_t> moves;
        for (const auto& p : items) {
            auto m = batch.prepare(p, stat_of(p), 4096);
            if (!m) ::_exit(2);
            moves.push_back(*m);
        }
        batch.sync();
        for (size_t i = 0; i < count; ++i)
            if (!batch.commit(moves[i], stat_of(items[i]))) ::_exit(3);
        ::_exit(0);  // no destructor runs, as when the process is killed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto kept = names_in(records);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_LT(fs::file_size(records / kept[0]), trash_manager::AHEAD_LIMIT / 2);
    std::vector<trash_manager::Moved> written;
    trash_manager::sweep_ahead(records, trash_manager::trash_dirs(owner.data_home, ::getuid(), {}),
                               [&](const std::vector<trash_manager::Moved>& m) {
                                   written.insert(written.end(), m.begin(), m.end());
                                   return true;
                               });
    EXPECT_EQ(written.size(), count);
    EXPECT_TRUE(names_in(records).empty());
}

}  // namespace

}  // namespace trash_batch_test
