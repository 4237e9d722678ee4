#include "removal/put_back_record.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "removal/trash_manager.hpp"
#include "shell/file_io.hpp"
#include "shell/run_records.hpp"
#include "test_support.hpp"
#include "trash_support.hpp"

namespace put_back_record_test {

namespace {

namespace fs = std::filesystem;
using test_support::identity_fields;
using test_support::read_file;
using test_support::write_file;
using trash_support::making_names_below;
using trash_support::names_in;
using trash_support::present;

std::string hex(const fs::path& p) {
    return run_records::hex(p.string());
}

// A trash folder holding one item, a home, and the data folder's records,
// all in a folder of their own. The item's stored copy is "files/f", its
// information file "info/f.trashinfo".
struct Place {
    test_support::TempDir tmp;
    fs::path trash = tmp / "Trash", home = tmp / "home", records = tmp / "records";
    int journalled = 0;

    Place() {
        fs::create_directories(home);
        write_file(trash / "files/f", "content");
    }
    // The trash item of an item trashed from `original`.
    trash_manager::Item item(const fs::path& original) {
        write_file(trash / "info/f.trashinfo", "[Trash Info]\nPath=" + original.string() +
                                                   "\nDeletionDate=2024-01-01T00:00:00\n");
        auto listing = trash_manager::list({{trash, {}}});
        EXPECT_TRUE(listing && listing->size() == 1u);
        return listing && !listing->empty() ? listing->at(0) : trash_manager::Item{};
    }
    // A record the test writes itself, as a put-back record of `original`
    // out of `from` whose stored copy went nowhere, followed by `lines`.
    fs::path write_record(const fs::path& from, const fs::path& original,
                          const std::string& lines) {
        fs::create_directories(records);
        ::chmod(records.c_str(), 0700);
        const fs::path record = records / "1-1-00.back";
        write_file(record, "back " + hex(from) + " " + hex("f.trashinfo") + " " + hex("f") + " " +
                               hex(original) + " 0 0 " + hex(original) +
                               " 8 1700000000 0 0 -1 -1 -1 -1 end\n" + lines);
        return record;
    }
    void sweep() {
        restore::sweep_put_backs(records, {{trash, {}}}, [this](const restore::Trashed&, uint64_t) {
            ++journalled;
            return true;
        });
    }
    // What became of the records: "gone", "kept" (as it was) or "aside"
    // (kept aside as damaged, under a name no sweep reads).
    std::string record_state(const fs::path& record) {
        auto names = names_in(records);
        if (names.empty()) return "gone";
        if (names == std::vector<std::string>{record.filename()}) return "kept";
        if (names.size() == 1 && names[0].starts_with(record.filename().string() + ".unreadable-"))
            return "aside";
        return "unexpected";
    }
};

std::string folder_line(const fs::path& p) {
    return "folder " + hex(p) + " " + identity_fields(p) + " end\n";
}

// A record in the data folder is data: it acts only once its trash is there
// and is ours, and its folder lines may name only folders on the way to its
// item's path that it made (born since the record, still the very folders
// noted, empty). Folders it names that were there before (an empty
// "~/.ssh", an empty folder outside the home) are never removed, whatever
// trash the record names: a record naming them is kept aside as damaged,
// one whose trash is not there waits for it, and nothing is journalled.
TEST(PutBackRecord, ARecordActsOnlyOnceShownOurs) {
    struct Case {
        const char* what;
        const char* trash;     // "ours", "missing" (not there), "other" (not a trash of ours)
        const char* original;  // below the test's folder
        std::vector<const char*> named;  // folder lines, below the test's folder
        const char* state;               // what becomes of the record
    } cases[] = {
        {"a trash not there, folders elsewhere",
         "missing",
         "home/nowhere/f",
         {"home/.ssh", "outside"},
         "aside"},
        {"a trash not there, a folder on the way",
         "missing",
         "home/.ssh/x/f",
         {"home/.ssh"},
         "kept"},
        {"our trash, folders elsewhere",
         "ours",
         "home/nowhere/f",
         {"home/.ssh", "outside"},
         "aside"},
        {"our trash, ~/.ssh on the way", "ours", "home/.ssh/x/f", {"home/.ssh"}, "aside"},
        {"our trash, a folder outside the home on the way",
         "ours",
         "outside/x/f",
         {"outside"},
         "aside"},
        {"our trash, the item's own path", "ours", "home/.ssh", {"home/.ssh"}, "aside"},
        {"our trash, folders out of order",
         "ours",
         "outside/in/x/f",
         {"outside/in", "outside"},
         "aside"},
        {"another folder than a trash of ours", "other", "home/.ssh/x/f", {"home/.ssh"}, "aside"},
    };
    Place place;
    fs::create_directories(place.home / ".ssh");
    fs::create_directories(place.tmp / "outside/in");
    write_file(place.tmp / "other/Trash/files/f", "another's");
    // The folders are older than the records, by more than the step the
    // sweep allows for file times.
    ASSERT_TRUE(test_support::made_later_than(place.tmp / "outside/in", std::chrono::seconds(1)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(place.records);
        const fs::path from = std::string(c.trash) == "ours"      ? place.trash
                              : std::string(c.trash) == "missing" ? place.tmp / "gone/Trash"
                                                                  : place.tmp / "other/Trash";
        std::string lines;
        for (const char* n : c.named) lines += folder_line(place.tmp / n);
        const fs::path record = place.write_record(from, place.tmp / c.original, lines);
        for (int sweep = 0; sweep < 2; ++sweep) place.sweep();
        EXPECT_TRUE(present(place.home / ".ssh"));
        EXPECT_TRUE(present(place.tmp / "outside/in"));
        EXPECT_EQ(read_file(place.trash / "files/f"), "content");
        EXPECT_EQ(place.record_state(record), c.state);
        EXPECT_EQ(place.journalled, 0);
    }
}

// A line naming where a folder is made ("make") may give it only a name a
// put-back gives, and a folder there must have been made since the record:
// a record that names the user's folder as one it was making, or a folder of
// such a name older than itself, is damaged, and nothing is touched.
TEST(PutBackRecord, ATemporaryNameIsOnlyOneAPutBackGives) {
    struct Case {
        const char* what;
        const char* temp;  // the name the line gives, in the home
    } cases[] = {
        {"the user's folder", ".ssh"},
        {"a name of that form held by a folder older than the record", ".vontrel-making-1-2-3"},
    };
    Place place;
    for (const auto& c : cases) fs::create_directories(place.home / c.temp);
    ASSERT_TRUE(test_support::made_later_than(place.home / cases[1].temp, std::chrono::seconds(1)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(place.records);
        // "make DEPTH TEMP PARENT end", DEPTH the number of names of the
        // folder ("home/new"), TEMP its name while it is made, in PARENT.
        const size_t depth = paths::components((place.home / "new").string()).size() - 1;
        const fs::path record =
            place.write_record(place.trash, place.home / "new/f",
                               "make " + std::to_string(depth) + " " + hex(c.temp) + " " +
                                   identity_fields(place.home) + " end\n");
        place.sweep();
        EXPECT_TRUE(present(place.home / c.temp));
        EXPECT_EQ(place.record_state(record), "aside");
    }
}

// The steps of a put-back making the folders on the way to its item, in
// the order the program takes them, for `Folders` to stop after any of
// them, as a kill does.
enum Step { named, made_at_temp, noted, renamed };

// The folders a put-back of `original` makes (`folders`, from the top down),
// recorded in `records`, taken step by step.
struct Folders {
    restore::PutBack record;
    std::vector<fs::path> folders;
    std::vector<std::string> temps;

    // Takes the first `steps` steps (four for each folder; one more puts the
    // item back from `stored`).
    void take(size_t steps, const fs::path& stored, const fs::path& original) {
        size_t taken = 0;
        for (const auto& folder : folders) {
            for (Step s : {named, made_at_temp, noted, renamed}) {
                if (taken++ == steps) return;
                const fs::path parent = folder.parent_path();
                file_io::Fd at(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                ASSERT_TRUE(at);
                struct stat st {};
                switch (s) {
                    case named: {
                        ASSERT_EQ(::fstatat(at.get(), ".", &st, 0), 0);
                        auto temp =
                            record.naming(folder, run_records::identity_of(at.get(), ".", st));
                        ASSERT_TRUE(temp);
                        temps.push_back(*temp);
                        break;
                    }
                    case made_at_temp:
                        ASSERT_EQ(::mkdirat(at.get(), temps.back().c_str(), 0777), 0);
                        break;
                    case noted:
                        ASSERT_EQ(::fstatat(at.get(), temps.back().c_str(), &st, 0), 0);
                        ASSERT_EQ(record.made(folder,
                                              run_records::identity_of(at.get(), temps.back(), st)),
                                  0);
                        break;
                    case renamed:
                        ASSERT_EQ(::renameat2(at.get(), temps.back().c_str(), at.get(),
                                              folder.filename().c_str(), RENAME_NOREPLACE),
                                  0);
                        break;
                }
            }
        }
        if (steps > taken) fs::rename(stored, original);
    }
};

// A put-back killed at any step of making its item's folders: the sweep
// removes every folder it made (at its temporary name or at its own), the
// deepest first, while empty; a folder the user made at a name the
// put-back had named but not yet given stays, and so does one that holds
// something now, with those above it. Killed once the item is back, its
// folders stay, and the put-back is journalled.
TEST(PutBackRecord, APutBackCutShortAtAnyStepLeavesNoFolderItMade) {
    enum Then { nothing, user_makes_next, file_in_top };
    for (Then then : {nothing, user_makes_next, file_in_top}) {
        for (size_t steps = 0; steps <= 9; ++steps) {
            SCOPED_TRACE("after " + std::to_string(steps) + " steps, then " +
                         std::to_string(static_cast<int>(then)));
            Place place;
            const fs::path pp = place.home / "pp", a = pp / "a", original = a / "f";
            const restore::Trashed entry{original.string(), (place.trash / "files/f").string(), 0,
                                         7, restore::Status::inTrash};
            const auto item = place.item(original);
            Folders run;
            run.folders = {pp, a};
            {
                auto held = restore::PutBack::record(place.records, item, entry);
                ASSERT_TRUE(held) << held.error();
                run.record = std::move(*held);
                run.take(steps, place.trash / "files/f", original);
            }
            run = Folders{};  // ends without `done`, as a killed program does
            const bool back = steps == 9;
            // The first folder not yet at its name, made there by the user.
            const fs::path next = steps < 4 ? pp : a;
            const bool user_made = then == user_makes_next && steps < 8;
            if (user_made) fs::create_directories(next);
            const bool filled = then == file_in_top && present(pp);
            if (filled) write_file(pp / "later.txt", "later");
            place.sweep();
            EXPECT_EQ(names_in(place.records), std::vector<std::string>{});
            EXPECT_EQ(place.journalled, back ? 1 : 0);
            EXPECT_EQ(making_names_below(place.home), std::vector<std::string>{});
            if (back) {
                EXPECT_EQ(read_file(original), "content");
                continue;
            }
            EXPECT_EQ(read_file(place.trash / "files/f"), "content");
            EXPECT_EQ(present(pp), filled || user_made);
            EXPECT_EQ(present(a), user_made && next == a);
            if (filled) {
                EXPECT_EQ(read_file(pp / "later.txt"), "later");
            }
        }
    }
}

// A put-back is recorded before anything moves. One whose program ended
// after the stored copy went back (here the program does the rename and
// stops) is finished by the sweep: its information file goes and the
// journal gets it, once; one that never began leaves the trash as it was.
TEST(PutBackRecord, APutBackCutShortIsFinishedBySweep) {
    struct Case {
        const char* name;
        bool renamed;     // the stored copy was back at its path
        bool journal_ok;  // the journal can be written
        bool journalled;  // the put-back was already journalled
    } cases[] = {
        {"killed after the rename", true, true, false},
        {"killed after the rename, journal full", true, false, false},
        {"killed after the journal", true, true, true},
        {"killed before the rename", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir tmp;
        const fs::path trash = tmp / "Trash", records = tmp / "records";
        const std::string original = (tmp / "home/f.txt").string();
        write_file(trash / "files/f.txt", "content");
        write_file(trash / "info/f.txt.trashinfo",
                   "[Trash Info]\nPath=" + original + "\nDeletionDate=2024-01-01T00:00:00\n");
        fs::create_directories(tmp / "home");
        auto listing = trash_manager::list({{trash, {}}});
        ASSERT_TRUE(listing && listing->size() == 1u);
        restore::Trashed entry{original, (trash / "files/f.txt").string(), 0, 7,
                               restore::Status::inTrash};
        {
            auto held = restore::PutBack::record(records, listing->at(0), entry);
            ASSERT_TRUE(held) << held.error();
            if (c.renamed) fs::rename(trash / "files/f.txt", original);
        }  // ends without `done`, as a killed program does
        std::vector<std::string> journalled;
        auto journal = [&](const restore::Trashed& e, uint64_t since) {
            EXPECT_GT(since, 0u);
            if (c.journalled) return true;
            if (!c.journal_ok) return false;
            journalled.push_back(e.path + " " + std::to_string(e.allocated));
            return true;
        };
        for (int sweep = 0; sweep < 2; ++sweep)
            restore::sweep_put_backs(records, {{trash, {}}}, journal);
        EXPECT_EQ(present(trash / "info/f.txt.trashinfo"), !c.renamed);
        EXPECT_EQ(present(trash / "files/f.txt"), !c.renamed);
        EXPECT_EQ(journalled, (c.renamed && c.journal_ok && !c.journalled
                                   ? std::vector<std::string>{original + " 7"}
                                   : std::vector<std::string>{}));
        EXPECT_EQ(fs::is_empty(records), c.journal_ok) << "a put-back not journalled stays";
    }
}

}  // namespace

}  // namespace put_back_record_test
