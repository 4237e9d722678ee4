// The moves of a batch beside other programs at work on the same trash:
// what a move given up removes, what a move reports when the trash is
// emptied or its information file lost right after it, and the size of its
// record.
#include "removal/trash_batch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "removal/cleanup_execution.hpp"
#include "removal/trash_manager.hpp"
#include "shell/file_io.hpp"
#include "test_support.hpp"

namespace trash_batch_test {

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using Fate = trash_manager::Stored::Fate;

struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

bool present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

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
