#include "removal/cleanup_execution.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "removal/trash_manager.hpp"
#include "rules/risk_classifier.hpp"
#include "shell/fingerprints.hpp"
#include "shell/i18n.hpp"
#include "shell/open_files.hpp"
#include "shell/process.hpp"
#include "storage/filesystem_scanner.hpp"
#include "test_support.hpp"

namespace cleanup_execution_test {

namespace {

namespace fs = std::filesystem;
using cleanup_execution::Outcome;
using cleanup_execution::Request;
using cleanup_policy::Action;
using test_support::write_file;

bool present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

Request request_for(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {p.string(), ""};
    return {p.string(), platform::fingerprint(st)};
}

// The checks the run relies on, kept to what these cases need: the item
// exists and is unchanged since it was listed.
cleanup_execution::Hooks hooks_for(std::vector<std::string>* trashed = nullptr) {
    cleanup_execution::Hooks h;
    h.check = [](const Request& item, Action, const std::optional<platform::Holder>& open_by)
        -> std::expected<cleanup_execution::Admitted, std::string> {
        struct stat st {};
        if (::lstat(item.path.c_str(), &st) != 0) return std::unexpected("gone");
        if (platform::fingerprint(st) != item.fingerprint) return std::unexpected("changed");
        if (open_by) return std::unexpected("open in " + open_by->name);
        return cleanup_execution::Admitted{item.path, st, "reason"};
    };
    h.measure = [](const cleanup_execution::Admitted& a) {
        return cleanup_execution::Measured{static_cast<uint64_t>(a.metadata.st_blocks) * 512, {}};
    };
    h.trash = [trashed](const fs::path& p) -> std::expected<trash_manager::Stored, std::string> {
        if (trashed) trashed->push_back(p.string());
        return trash_manager::Stored{"/trash/files/" + p.filename().string()};
    };
    return h;
}

class CleanupExecution : public ::testing::Test {
  protected:
    void SetUp() override { i18n::ENGLISH = true; }
    void TearDown() override { i18n::ENGLISH = false; }
    test_support::TempDir tmp;
};

TEST_F(CleanupExecution, CancelDuringTheThirdItemSkipsTheRest) {
    std::vector<Request> items;
    for (int i = 0; i < 5; ++i) {
        write_file(tmp / ("f" + std::to_string(i)), "data");
        items.push_back(request_for(tmp / ("f" + std::to_string(i))));
    }
    OpToken token = op_start(make_slot(), 42);
    std::vector<std::string> trashed;
    auto hooks = hooks_for(&trashed);
    std::vector<size_t> seen;
    hooks.on_item = [&](size_t index, const cleanup_execution::ItemResult&) {
        seen.push_back(index);
        if (index == 2) op_cancel(token.slot);
    };
    auto report = cleanup_execution::execute(items, Action::trash, token, hooks);
    EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(trashed.size(), 3u);
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(report.done, 3u);
    EXPECT_EQ(report.skipped, 2u);
    for (size_t i = 3; i < 5; ++i) {
        EXPECT_EQ(report.items[i].outcome, Outcome::skipped);
        EXPECT_EQ(report.items[i].message, "Cancelled before processing.");
        EXPECT_FALSE(report.items[i].reason);
    }
    EXPECT_EQ(report.items[0].trashedTo, "/trash/files/f0");
    EXPECT_FALSE(report.freedBytes) << "a trash run frees nothing measurable";
    EXPECT_TRUE(report.freeBefore && report.freeAfter);
    std::vector<std::string> keys;
    auto first = cleanup_execution::to_json(report.items[0]);
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "outcome", "message", "allocated", "reason",
                                              "trashedTo"}));
    auto record = cleanup_execution::journal_record(report);
    EXPECT_EQ(record["cancelled"], true);
    EXPECT_EQ(record["kind"], "trash");
    EXPECT_EQ(record["items"].size(), report.items.size());
    for (const char* key : {"action", "freeBefore", "freeAfter"})
        EXPECT_FALSE(record.contains(key)) << key;
}

TEST_F(CleanupExecution, DeleteRemovesLinksNotTargetsAndMeasuresFreedSpace) {
    write_file(tmp / "target/keep.txt", std::string(1 << 20, 'k'));
    fs::create_directory_symlink(tmp / "target", tmp / "link");
    write_file(tmp / "big", std::string(4 << 20, 'b'));
    ::sync();
    auto report =
        cleanup_execution::execute({request_for(tmp / "link"), request_for(tmp / "big")},
                                   Action::delete_, op_start(make_slot(), 1), hooks_for());
    ASSERT_EQ(report.done, 2u) << cleanup_execution::to_json(report).dump();
    EXPECT_FALSE(present(tmp / "link"));
    EXPECT_TRUE(present(tmp / "target/keep.txt"));
    ASSERT_TRUE(report.freedBytes);
    ASSERT_TRUE(report.freeBefore && report.freeAfter);
    EXPECT_EQ(cleanup_execution::to_json(report)["action"], "delete");
}

TEST_F(CleanupExecution, InclusionChecksAndFailures) {
    write_file(tmp / "dir/inner.txt", "x");
    write_file(tmp / "dirx.txt", "not inside dir");
    write_file(tmp / "changed.txt", "before");
    auto changed = request_for(tmp / "changed.txt");
    write_file(tmp / "changed.txt", "after, longer");
    std::vector<Request> items = {request_for(tmp / "dir"), request_for(tmp / "dir/inner.txt"),
                                  request_for(tmp / "dirx.txt"), changed,
                                  request_for(tmp / "dirx.txt")};
    auto hooks = hooks_for();
    fs::create_directories(tmp / "bin");
    hooks.trash = [&](const fs::path& p) -> std::expected<trash_manager::Stored, std::string> {
        if (p.filename() == "dir") return std::unexpected("trash refused");
        fs::rename(p, tmp / "bin" / p.filename());
        return trash_manager::Stored{};
    };
    auto report = cleanup_execution::execute(items, Action::trash, op_start(make_slot(), 1), hooks);
    ASSERT_EQ(report.items.size(), 5u);
    EXPECT_EQ(report.items[0].outcome, Outcome::failed);
    EXPECT_EQ(report.items[0].message, "trash refused");
    EXPECT_EQ(report.items[0].reason, "reason");
    EXPECT_EQ(report.items[0].allocated, 0u);
    // The folder failed, so the file inside is still processed.
    EXPECT_EQ(report.items[1].outcome, Outcome::done);
    EXPECT_EQ(report.items[2].outcome, Outcome::done);
    EXPECT_EQ(report.items[3].outcome, Outcome::skipped);
    EXPECT_EQ(report.items[3].message, "changed");
    // The same path again is not "included": its check finds it gone.
    EXPECT_EQ(report.items[4].message, "gone");
    EXPECT_EQ(report.done, 2u);
    EXPECT_EQ(report.failed, 1u);
    EXPECT_EQ(report.skipped, 2u);

    write_file(tmp / "d2/in.txt", "x");
    auto r2 = cleanup_execution::execute({request_for(tmp / "d2"), request_for(tmp / "d2/in.txt")},
                                         Action::trash, op_start(make_slot(), 1), hooks_for());
    EXPECT_EQ(r2.items[1].message, "Already included in " + (tmp / "d2").string() + ".");
}

TEST_F(CleanupExecution, EmptyRequestAndOpenFiles) {
    auto report =
        cleanup_execution::execute({}, Action::delete_, op_start(make_slot(), 1), hooks_for());
    EXPECT_EQ(cleanup_execution::to_json(report).dump(),
              R"({"action":"delete","done":0,"skipped":0,"failed":0,"cancelled":false,)"
              R"("estimatedBytes":0,"freedBytes":null,"freeBefore":null,"freeAfter":null,)"
              R"("items":[]})");

    write_file(tmp / "open.txt", "x");
    fs::create_directories(tmp / "folder");
    std::vector<std::string> asked;
    auto hooks = hooks_for();
    hooks.open_by = [&](const std::string& p) -> std::optional<platform::Holder> {
        asked.push_back(p);
        return platform::Holder{"editor"};
    };
    auto r =
        cleanup_execution::execute({request_for(tmp / "open.txt"), request_for(tmp / "folder")},
                                   Action::trash, op_start(make_slot(), 1), hooks);
    EXPECT_EQ(asked, std::vector<std::string>{(tmp / "open.txt").string()}) << "files only";
    EXPECT_EQ(r.items[0].message, "open in editor");
    EXPECT_EQ(r.items[1].outcome, Outcome::done);
}

// Once a record of the run's moves cannot be written (the record written
// ahead of a move, the line of a move made, or a group's lines brought to
// the disk), nothing more moves: the items left are skipped with the
// reason, the report tells the journal could not be saved, and what did
// move keeps its group's record for the next sweep.
TEST_F(CleanupExecution, NoItemMovesOnceARecordOfTheRunCannotBeWritten) {
    enum class Fails { ahead_record, second_line, first_group };
    const std::string why = "No space left on device";
    struct Case {
        const char* name;
        Fails fails;
        uint64_t done;
        size_t records_left;
    } cases[] = {
        {"the record ahead", Fails::ahead_record, 0, 0},
        {"the line of the second move", Fails::second_line, 2, 1},
        {"the lines of the first group", Fails::first_group, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir t;
        std::vector<Request> items;
        for (int i = 0; i < 5; ++i) {
            write_file(t / "home" / ("f" + std::to_string(i)), "data");
            items.push_back(request_for(t / "home" / ("f" + std::to_string(i))));
        }
        auto hooks = hooks_for();
        hooks.trash = nullptr;  // the real trash, in the test's own data folder
        hooks.trash_owner = trash_manager::Owner{t / "data", ::getuid()};
        hooks.ahead_records = t / "records";
        if (c.fails == Fails::ahead_record) {
            write_file(t / "records", "a file where the folder should be");
            hooks.ahead_records = t / "records/ahead";
        }
        if (c.fails == Fails::first_group) {
            // The first item alone makes the first group.
            hooks.measure = [first = true](const cleanup_execution::Admitted&) mutable {
                if (first)
                    std::this_thread::sleep_for(
                        std::chrono::milliseconds(3 * cleanup_execution::GROUP_MS));
                first = false;
                return cleanup_execution::Measured{4096, {}};
            };
        }
        int lines = 0;
        hooks.record_move =
            [&](const cleanup_execution::ItemResult&) -> std::expected<void, std::string> {
            if (c.fails == Fails::second_line && ++lines == 2) return std::unexpected(why);
            return {};
        };
        hooks.record_group = [&]() -> std::expected<void, std::string> {
            if (c.fails == Fails::first_group) return std::unexpected(why);
            return {};
        };
        auto report = cleanup_execution::execute(items, Action::trash, op_always(), hooks);
        EXPECT_EQ(report.done, c.done);
        EXPECT_EQ(report.skipped, 5 - c.done);
        EXPECT_EQ(report.failed, 0u);
        ASSERT_TRUE(report.journalError);
        for (size_t i = 0; i < 5; ++i) {
            const fs::path f = t / "home" / ("f" + std::to_string(i));
            EXPECT_EQ(present(f), i >= c.done) << f;
            if (i < c.done) continue;
            ASSERT_TRUE(report.items[i].message);
            EXPECT_TRUE(report.items[i].message->starts_with(
                "Not moved: the record of this move could not be saved ("))
                << *report.items[i].message;
        }
        if (c.fails != Fails::ahead_record) {
            EXPECT_EQ(*report.journalError, "The journal could not be saved: " + why);
            EXPECT_EQ(*report.items[c.done].message,
                      "Not moved: the record of this move could not be saved (" + why + ").");
            size_t left = 0;
            for (const auto& e : fs::directory_iterator(t / "records"))
                left += e.path().extension() == ".ahead";
            EXPECT_EQ(left, c.records_left);
        }
        // Only what moved has an information file.
        size_t infos = 0;
        if (fs::exists(t / "data/Trash/info"))
            infos = static_cast<size_t>(std::distance(fs::directory_iterator(t / "data/Trash/info"),
                                                      fs::directory_iterator()));
        EXPECT_EQ(infos, c.done);
    }
}

// Two names of one file count once in what the run gives back; each item
// keeps its own size.
TEST_F(CleanupExecution, EachFileCountsOnceInTheEstimatedBytes) {
    write_file(tmp / "a", std::string(20000, 'a'));
    fs::create_hard_link(tmp / "a", tmp / "b");
    write_file(tmp / "c", std::string(5000, 'c'));
    struct stat a {
    }, c{};
    ASSERT_EQ(::lstat((tmp / "a").c_str(), &a), 0);
    ASSERT_EQ(::lstat((tmp / "c").c_str(), &c), 0);
    for (Action action : {Action::trash, Action::delete_}) {
        // The trash of these hooks moves nothing: the delete finds them.
        SCOPED_TRACE(cleanup_policy::action_name(action));
        std::vector<Request> items = {request_for(tmp / "a"), request_for(tmp / "b"),
                                      request_for(tmp / "c")};
        std::vector<std::string> trashed;
        auto hooks = hooks_for(&trashed);
        auto report = cleanup_execution::execute(items, action, op_always(), hooks);
        ASSERT_EQ(report.done, 3u);
        const uint64_t one = static_cast<uint64_t>(a.st_blocks) * 512;
        EXPECT_EQ(report.items[0].allocated, one);
        EXPECT_EQ(report.items[1].allocated, one);
        EXPECT_EQ(report.estimatedBytes, one + static_cast<uint64_t>(c.st_blocks) * 512);
    }
}

// A move is reported as what happened to the item, all three ways "done":
// in the trash; moved, then taken out of the trash by another program right
// away (its place empty all the same, its copy no longer kept where the
// index holds the trash); moved, its information file still to be written
// (where it is, said). Each is written down where the program lists what it
// moved.
TEST_F(CleanupExecution, AMoveIsReportedAsWhatHappenedToIt) {
    using Fate = trash_manager::Stored::Fate;
    const std::string stored = "/trash/files/item";
    struct Case {
        const char* name;
        Fate fate;
        std::optional<std::string> message;
        bool kept_in_trash;  // handed to the index as held by the trash
    } cases[] = {
        {"in the trash", Fate::listed, std::nullopt, true},
        {"emptied by another program", Fate::emptied,
         "Moved to the Trash, which another program emptied right away: the item is no longer "
         "there.",
         false},
        {"its information file not written", Fate::unlisted,
         "Moved to the Trash (" + stored +
             "), but its information file could not be written (No space left on device): the "
             "Trash will list the item once that file is written again, at the next cleanup, "
             "listing of trashed items or put-back.",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(tmp / "item", "data");
        auto hooks = hooks_for();
        hooks.trash = [&](const fs::path& p) -> std::expected<trash_manager::Stored, std::string> {
            fs::remove(p);
            return trash_manager::Stored{stored, c.fate, ENOSPC};
        };
        std::vector<std::optional<std::string>> forgotten;
        hooks.forget = [&](const cleanup_execution::Admitted&, const cleanup_execution::Measured&,
                           const std::optional<std::string>& in_trash,
                           const std::vector<fs::path>&) { forgotten.push_back(in_trash); };
        std::vector<cleanup_execution::ItemResult> noted;
        hooks.record_move =
            [&](const cleanup_execution::ItemResult& r) -> std::expected<void, std::string> {
            noted.push_back(r);
            return {};
        };
        auto report = cleanup_execution::execute({request_for(tmp / "item")}, Action::trash,
                                                 op_always(), hooks);
        ASSERT_EQ(report.items.size(), 1u);
        const auto& r = report.items[0];
        EXPECT_EQ(r.outcome, Outcome::done);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.trashedTo, stored);
        EXPECT_GT(r.allocated, 0u);
        EXPECT_EQ(report.done, 1u);
        EXPECT_EQ(report.estimatedBytes, r.allocated);
        EXPECT_EQ(forgotten, std::vector<std::optional<std::string>>{
                                 c.kept_in_trash ? std::optional(stored) : std::nullopt});
        ASSERT_EQ(noted.size(), 1u);
        EXPECT_EQ(noted[0].trashedTo, stored);
        EXPECT_EQ(noted[0].message, c.message);
    }
}

// Deletions go by groups as moves to the trash do, each folder opened once
// for its group; an entry still goes only when it is the file checked just
// before. Here the folder is swapped for a link to another one holding the
// same names after the first deletion, and the check lets everything by:
// nothing of the other folder goes, nor anything of the first but what was
// checked there.
TEST_F(CleanupExecution, DeletionsGoByGroupsAndNeverThroughAFolderSwappedMeanwhile) {
    std::vector<Request> items;
    for (int i = 0; i < 5; ++i) {
        write_file(tmp / "d" / ("f" + std::to_string(i)), "mine");
        write_file(tmp / "other" / ("f" + std::to_string(i)), "other");
        items.push_back(request_for(tmp / "d" / ("f" + std::to_string(i))));
    }
    auto hooks = hooks_for();
    hooks.check = [](const Request& item, Action, const std::optional<platform::Holder>&)
        -> std::expected<cleanup_execution::Admitted, std::string> {
        struct stat st {};
        if (::stat(item.path.c_str(), &st) != 0) return std::unexpected("gone");
        return cleanup_execution::Admitted{item.path, st, "reason"};
    };
    int groups = 0;
    hooks.on_group = [&] { ++groups; };
    hooks.on_item = [&](size_t index, const cleanup_execution::ItemResult&) {
        if (index != 0) return;
        fs::rename(tmp / "d", tmp / "d.old");
        fs::create_directory_symlink(tmp / "other", tmp / "d");
    };
    auto report = cleanup_execution::execute(items, Action::delete_, op_always(), hooks);
    // One group, or two should a busy machine hold the run past a group's
    // time; one deletion a group is what grouping mends.
    EXPECT_LT(groups, 5) << "the deletions are grouped";
    EXPECT_EQ(report.done, 1u);
    EXPECT_FALSE(present(tmp / "d.old/f0"));
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(report.items[i].outcome, Outcome::failed) << i;
        EXPECT_TRUE(present(tmp / "d.old" / ("f" + std::to_string(i)))) << i;
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(test_support::read_file(tmp / "other" / ("f" + std::to_string(i))), "other");
}

// The checks of a round share where the items' folder leads, but the
// check just before the items go is a round of its own: a folder turned
// into a link (to itself, moved: every item still the file listed) once
// the first item was let in refuses them all, and nothing moves or goes.
// (The moves go through a trash of the test's own: the trash's batch would
// refuse the folder itself as soon as it writes an item's information.)
TEST_F(CleanupExecution, AFolderTurnedIntoALinkAfterTheItemsWereLetInStopsThemAll) {
    const fs::path home = fs::canonical(tmp.path()) / "home";
    const fs::path dir = home / ".cache/app";
    for (Action action : {Action::trash, Action::delete_}) {
        SCOPED_TRACE(cleanup_policy::action_name(action));
        fs::remove_all(home);
        std::vector<Request> items;
        for (int i = 0; i < 3; ++i) {
            write_file(dir / ("f" + std::to_string(i)), "data");
            items.push_back(request_for(dir / ("f" + std::to_string(i))));
        }
        risk_classifier::SharedRoots roots(risk_classifier::Roots::for_os(home, 2));
        OpToken token = op_start(make_slot(), 8);
        auto hooks = cleanup_execution::policy_hooks(
            {roots, std::make_shared<filesystem_scanner::IndexHolder>()}, token);
        std::vector<std::string> trashed;
        hooks.trash = hooks_for(&trashed).trash;
        size_t measured = 0;
        hooks.measure = [&](const cleanup_execution::Admitted& a) {
            if (++measured == 1) {
                fs::rename(dir, home / ".cache/moved");
                fs::create_directory_symlink(home / ".cache/moved", dir);
            }
            return cleanup_execution::Measured{static_cast<uint64_t>(a.metadata.st_blocks) * 512,
                                               {}};
        };
        auto report = cleanup_execution::execute(items, action, token, hooks);
        ASSERT_GE(measured, 1u);
        ASSERT_EQ(report.items.size(), items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(report.items[i].outcome, Outcome::skipped) << i;
            EXPECT_EQ(report.items[i].message,
                      "The path goes through a symbolic link: open its real destination.")
                << i;
            EXPECT_EQ(test_support::read_file(home / ".cache/moved" / ("f" + std::to_string(i))),
                      "data");
        }
        EXPECT_TRUE(trashed.empty());
    }
}

TEST_F(CleanupExecution, CancelInsideALargeFolderStopsItsRemoval) {
    constexpr int FILES = 10000;
    for (int i = 0; i < FILES; ++i) write_file(tmp / "big" / ("f" + std::to_string(i)), "data");
    write_file(tmp / "next.txt", "next");
    OpToken token = op_start(make_slot(), 5);
    // The cancel comes as soon as the first file of the folder has gone.
    int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (tmp / "big").c_str(), IN_DELETE), 0);
    std::thread canceller([&] {
        char buf[4096];
        if (::read(watch, buf, sizeof buf) > 0) op_cancel(token.slot);
    });
    auto hooks = hooks_for();
    int forgot = 0;
    safe_remove::Removed part;
    hooks.forget = [&](const cleanup_execution::Admitted&, const cleanup_execution::Measured&,
                       const std::optional<std::string>&,
                       const std::vector<std::filesystem::path>&) { ++forgot; };
    hooks.forget_part = [&](const cleanup_execution::Admitted& a, const safe_remove::Removed& r) {
        EXPECT_EQ(a.path, tmp / "big");
        part = r;
    };
    auto report = cleanup_execution::execute(
        {request_for(tmp / "big"), request_for(tmp / "next.txt")}, Action::delete_, token, hooks);
    canceller.join();
    ::close(watch);

    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(report.items[0].outcome, Outcome::failed);
    EXPECT_EQ(report.items[0].message,
              "Stopped part-way by the cancel: what was already deleted stays deleted.");
    EXPECT_EQ(report.items[0].allocated, 0u);
    EXPECT_EQ(report.items[1].outcome, Outcome::skipped);
    EXPECT_EQ(report.items[1].message, "Cancelled before processing.");
    EXPECT_TRUE(present(tmp / "next.txt"));
    // What went leaves the index; the folder, still there, is not forgotten.
    EXPECT_EQ(forgot, 0);
    size_t left = 0;
    for (const auto& e : fs::directory_iterator(tmp / "big")) left += e.is_regular_file();
    EXPECT_GT(left, 0u) << "the whole folder went before the cancel was seen";
    EXPECT_EQ(part.files, FILES - left);
    EXPECT_GT(part.allocated, 0u);
}

// A run with the program's own checks and trash over six cache files, in
// which programs start to use some of them while it is under way: each
// program is started once the item before its file has been reported, so
// after the group's information files were written and just before that
// file's turn.
class HeldDuringTheRun : public CleanupExecution {
  protected:
    struct User {
        size_t item;                    // the file it uses
        std::vector<std::string> argv;  // the file's path as $1, a mount point as $2
        std::string name;               // the program, once it holds the file
    };

    void run(const std::vector<User>& users) {
        const fs::path home = fs::canonical(tmp.path()) / "home";
        const fs::path dir = home / ".cache/app";
        std::vector<Request> items;
        for (int i = 0; i < 6; ++i) {
            write_file(dir / ("f" + std::to_string(i)), std::string(8192, 'x'));
            items.push_back(request_for(dir / ("f" + std::to_string(i))));
        }
        fs::create_directories(tmp / "mnt");
        risk_classifier::SharedRoots roots(risk_classifier::Roots::for_os(home, 2));
        OpToken token = op_start(make_slot(), 7);
        auto hooks = cleanup_execution::policy_hooks(
            {roots, std::make_shared<filesystem_scanner::IndexHolder>()}, token);
        hooks.trash_owner = trash_manager::Owner{home / ".local/share", ::getuid()};
        std::vector<process::Child> started;
        hooks.on_item = [&](size_t index, const cleanup_execution::ItemResult&) {
            for (const auto& u : users) {
                if (u.item != index + 1) continue;
                std::vector<std::string> argv = u.argv;
                for (auto& a : argv) {
                    if (a == "$file") a = items[u.item].path;
                    if (a == "$mnt") a = (tmp / "mnt").string();
                }
                auto child = process::spawn(argv);
                ASSERT_TRUE(child);
                const std::string comm = "/proc/" + std::to_string(child->pid()) + "/comm";
                auto ready = [&] {
                    return test_support::read_file(comm).starts_with(u.name) &&
                           platform::open_state(items[u.item].path) == platform::OpenState::open;
                };
                test_support::eventually([&] { return ready() || child->exited(); });
                ASSERT_TRUE(ready()) << u.name;
                started.push_back(std::move(*child));
            }
        };
        auto report = cleanup_execution::execute(items, Action::trash, token, hooks);
        for (auto& child : started) {
            child.kill();
            child.wait_for(5000);
        }
        ASSERT_EQ(report.items.size(), items.size());
        size_t held = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            const User* user = nullptr;
            for (const auto& u : users)
                if (u.item == i) user = &u;
            if (user) {
                ++held;
                EXPECT_EQ(report.items[i].outcome, Outcome::skipped) << i;
                EXPECT_EQ(report.items[i].message,
                          "Open in " + user->name + ": close that app before deleting it.")
                    << i;
                EXPECT_TRUE(present(items[i].path)) << i;
            } else {
                EXPECT_EQ(report.items[i].outcome, Outcome::done) << i;
                EXPECT_FALSE(present(items[i].path)) << i;
            }
        }
        // Each file that went has its information file; the others left none.
        size_t infos = 0;
        for (const auto& e : fs::directory_iterator(home / ".local/share/Trash/info")) {
            ++infos;
            EXPECT_TRUE(present(home / ".local/share/Trash/files" / e.path().stem())) << e.path();
        }
        EXPECT_EQ(infos, items.size() - held);
        EXPECT_EQ(report.done, items.size() - held);
    }
};

// A descriptor held open, and a memory map whose descriptor was closed.
TEST_F(HeldDuringTheRun, AFileOpenedJustBeforeItsTurnIsRefused) {
    run({{1, {"tail", "-f", "$file"}, "tail"},
         {4,
          {"python3", "-c",
           "import ctypes, os, sys, time\n"
           "libc = ctypes.CDLL(None, use_errno=True)\n"
           "libc.mmap.restype = ctypes.c_void_p\n"
           "libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int,\n"
           "                      ctypes.c_int, ctypes.c_long]\n"
           "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
           "if libc.mmap(None, 4096, 1, 1, fd, 0) in (None, ctypes.c_void_p(-1).value):\n"
           "    sys.exit(1)\n"
           "os.close(fd)\n"
           "with open('/proc/self/comm', 'w') as comm:\n"
           "    comm.write('mapper')\n"
           "time.sleep(120)\n",
           "$file"},
          "mapper"}});
}

// A program of a mount namespace of its own, which opens the file through a
// bind mount of its folder.
TEST_F(HeldDuringTheRun, AFileOpenedFromAnotherMountNamespaceIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace with a bind mount needs root";
    if (!fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "unshare is not installed";
    run({{2,
          {"unshare", "-m", "--propagation", "private", "sh", "-c",
           "mount --bind \"${1%/*}\" \"$2\" && exec 3<\"$2/${1##*/}\" && cd / && exec sleep 120",
           "sh", "$file", "$mnt"},
          "sleep"}});
}

TEST(CleanupConfirmation, WordFollowsTheLanguage) {
    i18n::ENGLISH = true;
    EXPECT_EQ(cleanup_execution::confirmation_word(), "DELETE");
    EXPECT_EQ(cleanup_execution::confirmation_message(),
              "Type “DELETE” to confirm permanent deletion.");
    i18n::ENGLISH = false;
    EXPECT_EQ(cleanup_execution::confirmation_word(), "SUPPRIMER");
    EXPECT_EQ(cleanup_execution::confirmation_message(),
              "Saisissez « SUPPRIMER » pour confirmer la suppression définitive.");
}

}  // namespace

}  // namespace cleanup_execution_test
