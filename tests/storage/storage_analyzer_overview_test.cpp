// The overview run: which jobs a general and a developer run do, the order
// of the events around the two parts, the developer folder table and cancels.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "shell/layouts.hpp"
#include "storage/storage_analyzer.hpp"
#include "test_support.hpp"

namespace storage_analyzer_overview_test {

namespace fs = std::filesystem;
namespace sa = storage_analyzer;
using nlohmann::ordered_json;
using test_support::write_file;

namespace {

// What a run sent, in order, under one lock.
struct Sent {
    // Guards payloads while a run is sending. The tests index payloads directly, without the lock,
    // which holds because they do so after run_overview has returned or its thread has been
    // joined.
    std::mutex mu;
    std::vector<ordered_json> payloads;
    // The callback captures this, so a Sent has to outlive the run it is handed to. Payloads are
    // stored as copies, since the reference need not stay valid after the call.
    sa::OverviewSend send() {
        return [this](const ordered_json& p) {
            std::lock_guard lock(mu);
            payloads.push_back(p);
        };
    }
    // Keeps the order of payloads, so a position found in this list is also the index of the full
    // payload; the deferred test relies on that.
    std::vector<std::string> kinds() {
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (const auto& p : payloads) out.push_back(p["kind"]);
        return out;
    }
};

// Sources standing in for the layers above: two images, one stale
// database, and two artefacts under any projects folder.
sa::OverviewSources fake_sources(bool docker = true) {
    sa::OverviewSources s;
    // With docker false the source reports an error rather than an empty list, and the run is
    // expected to turn that into "available": false with no images.
    s.images = [docker]() -> std::expected<ordered_json, std::string> {
        if (!docker) return std::unexpected("no engine");
        return ordered_json::array({{{"id", "a"}}, {{"id", "b"}}});
    };
    s.legacy_databases = [](const fs::path&) {
        return ordered_json::array({{{"name", "old.vscdb"}}});
    };
    // Returns the jobs, not their results: two for each root it is called with. Each lambda copies
    // root, because it runs after this function has returned; kind may stay a pointer since it
    // names a string literal.
    s.artefacts = [](const fs::path& root, const OpToken&) {
        std::vector<sa::OverviewSources::Measure> jobs;
        for (const char* kind : {"node_modules", "target"})
            jobs.push_back([root, kind](const OpToken&) -> std::optional<ordered_json> {
                return ordered_json{{"project", root.filename().string()}, {"kind", kind}};
            });
        return jobs;
    };
    return s;
}

// Two pause steps of 5 ms keep a deferred run short. The cancel test overrides both values to get
// a pause long enough to interrupt.
sa::OverviewOptions options(const fs::path& home, bool developer, bool defer) {
    sa::OverviewOptions o;
    o.home = home;
    o.developer = developer;
    o.defer_heavy = defer;
    o.pause_steps = 2;
    o.pause_step_ms = 5;
    return o;
}

// The cast makes the signed result of std::count comparable with the unsigned literals in the
// expectations.
size_t count(const std::vector<std::string>& kinds, const std::string& k) {
    return static_cast<size_t>(std::count(kinds.begin(), kinds.end(), k));
}

}  // namespace

TEST(Overview, GeneralRunMeasuresOnlyTheDisk) {
    test_support::TempDir home;
    // Both folders would give a developer run something to report. Here they must leave no trace:
    // one job is announced and one disk event follows.
    fs::create_directories(home / ".npm");
    fs::create_directories(home / "Projects");
    // 300 available out of 1000 in total, from which the run has to derive 700 used.
    test_support::DiskSpace disks({{"/", 300, 1000}});
    Sent sent;
    sa::run_overview(op_always(), options(home.path(), false, true), fake_sources(), sent.send());
    ASSERT_EQ(sent.kinds(), (std::vector<std::string>{"started", "disk", "done"}));
    EXPECT_EQ(sent.payloads[0].dump(), R"({"scanId":1,"kind":"started","total":1})");
    EXPECT_EQ(sent.payloads[1]["disk"].dump(),
              R"({"totalBytes":1000,"usedBytes":700,"availableBytes":300})");
}

TEST(Overview, DeveloperRunWithoutProjectsEndsAfterTheQuickPart) {
    // The npm note is compared word for word below, so the language has to be fixed before the
    // run.
    test_support::English en;
    test_support::TempDir home;
    fs::create_directories(home / ".npm/_cacache");
    write_file(home / ".npm/_cacache/blob", std::string(70000, 'n'));
    fs::create_directories(home / ".config/Cursor");
    Sent sent;
    sa::run_overview(op_always(), options(home.path(), true, true), fake_sources(false),
                     sent.send());
    auto kinds = sent.kinds();
    EXPECT_EQ(kinds.front(), "started");
    // Nine jobs plus "started" and "done" make the eleven events checked below; six of the nine
    // are folder rows. Although deferring is asked for, there is no "lightDone", as without a
    // projects folder nothing is left to defer.
    EXPECT_EQ(sent.payloads[0]["total"], 9);
    EXPECT_EQ(kinds.back(), "done");
    EXPECT_EQ(kinds.size(), 11u);
    EXPECT_EQ(count(kinds, "folder"), 6u);
    EXPECT_EQ(count(kinds, "lightDone"), 0u);
    // Looked up by key, so the order in which folder rows arrive does not matter. A key that was
    // never sent yields a null value, which fails the comparison instead of throwing.
    std::map<std::string, ordered_json> folders;
    for (const auto& p : sent.payloads) {
        if (p["kind"] == "folder") folders[p["folder"]["key"]] = p["folder"];
        if (p["kind"] == "docker") {
            EXPECT_EQ(p.dump(), R"({"scanId":1,"kind":"docker","available":false,"images":[]})");
        }
        if (p["kind"] == "cursor") {
            EXPECT_EQ(p["legacyDbs"][0]["name"], "old.vscdb");
        }
    }
    auto op = op_always();
    // Comparing the dumped text pins the order of the keys as well as their values. The size comes
    // from measure_size, because the blocks a 70000-byte file takes depend on the file system.
    EXPECT_EQ(folders["npm"].dump(),
              ordered_json({{"key", "npm"},
                            {"name", "npm cache"},
                            {"path", (home / ".npm").string()},
                            {"bytes", sa::measure_size(home / ".npm", op)->bytes},
                            {"exists", true},
                            {"partial", false},
                            {"risk", "cache"},
                            {"note", "npm download cache, recreatable"}})
                  .dump());
    // A folder that does not exist still gets its row, with zero bytes, rather than being left
    // out.
    EXPECT_EQ(folders["cargo"]["exists"], false);
    EXPECT_EQ(folders["cargo"]["bytes"], 0);
    EXPECT_EQ(folders["cursor"]["path"], (home / ".config/Cursor").string());
    EXPECT_EQ(folders["yarn"]["path"], (home / ".cache/yarn").string());
}

TEST(Overview, DeferredProjectsPartWithItsArtefacts) {
    // Deferring may change one thing alone: whether "lightDone" is sent between the two parts.
    // Everything else is expected to be the same in both rounds.
    for (bool defer : {true, false}) {
        test_support::TempDir home;
        fs::create_directories(home / "code/web");
        Sent sent;
        sa::run_overview(op_always(), options(home.path(), true, defer), fake_sources(),
                         sent.send());
        auto kinds = sent.kinds();
        // The projects row is the tenth job. The artefacts are not part of this total, since they
        // are announced later by the count in "more".
        EXPECT_EQ(sent.payloads[0]["total"], 10) << defer;
        EXPECT_EQ(count(kinds, "lightDone"), defer ? 1u : 0u);
        // The projects row and the artefacts come after "more", in the
        // deferred part; "done" is last.
        auto more = std::find(kinds.begin(), kinds.end(), "more");
        ASSERT_NE(more, kinds.end());
        EXPECT_EQ(sent.payloads[static_cast<size_t>(more - kinds.begin())]["count"], 2);
        EXPECT_EQ(std::count(more, kinds.end(), "rebuildable"), 2);
        bool projects_after_more = false;
        // The projects row is the folder event with the key "rust"; the search starts at "more",
        // so an earlier row would not satisfy it.
        for (size_t i = static_cast<size_t>(more - kinds.begin()); i < kinds.size(); ++i)
            if (kinds[i] == "folder" && sent.payloads[i]["folder"]["key"] == "rust")
                projects_after_more = true;
        EXPECT_TRUE(projects_after_more);
        EXPECT_EQ(kinds.back(), "done");
        // "started", nine quick jobs, "lightDone" if deferred, "more", the projects row, two
        // artefacts and "done": 16 events deferred, 15 otherwise.
        EXPECT_EQ(kinds.size(), 1 + 9 + (defer ? 1 : 0) + 1 + 1 + 2 + 1u);
    }
}

TEST(Overview, CancelledDuringThePauseSendsNothingMore) {
    test_support::TempDir home;
    // Without a projects folder the run would end after the quick part and never reach the pause
    // this test cancels.
    fs::create_directories(home / "Projects");
    auto slot = make_slot();
    OpToken op = op_start(slot, 7);
    auto o = options(home.path(), true, true);
    // 200 steps of 10 ms make a pause of about two seconds.
    o.pause_steps = 200;
    o.pause_step_ms = 10;
    Sent sent;
    auto send = sent.send();
    std::thread run([&] {
        sa::run_overview(op, o, fake_sources(), [&](const ordered_json& p) {
            // The event is recorded before the cancel, so "lightDone" is the last kind in the
            // list. The cancel comes from the run's own thread, inside the callback, and is
            // therefore in place before the pause begins.
            send(p);
            if (p["kind"] == "lightDone") op_cancel(slot);
        });
    });
    run.join();
    auto kinds = sent.kinds();
    EXPECT_EQ(kinds.back(), "lightDone");
    EXPECT_EQ(count(kinds, "more"), 0u);
    EXPECT_EQ(count(kinds, "done"), 0u);
    // The number given to op_start is the scanId that the payloads must carry.
    for (const auto& p : sent.payloads) EXPECT_EQ(p["scanId"], 7);
}

}  // namespace storage_analyzer_overview_test
