// Candidate collection by category and the global scan, over fixture homes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "cleanup/global_cleanup.hpp"
#include "cleanup/home_fixture.hpp"
#include "repo_fixture.hpp"
#include "rules/exclusions.hpp"
#include "shell/i18n.hpp"
#include "test_support.hpp"

namespace global_scan_test {

namespace fs = std::filesystem;
using global_cleanup::Collected;
using global_cleanup::CustomRule;
using global_cleanup::GlobalConfig;
using home_fixture::age;
using home_fixture::MIB;
using home_fixture::sparse;
using test_support::English;
using test_support::write_file;

namespace {

// Each test gets a temporary home of its own, so files made in one are not seen by another.
class GlobalCollect : public ::testing::Test {
  protected:
    global_cleanup::Ctx ctx(GlobalConfig config = GlobalConfig::preset("deep")) {
        auto c = global_cleanup::make_ctx(config, roots(), op_always());
        // Applications running on the test machine would otherwise change the notes and
        // recommendations. Tests that need an open application fill the list themselves.
        c.running.clear();
        return c;
    }
    // Built anew on each call, so a test can add exclusions to its copy without touching later
    // scans.
    risk_classifier::Roots roots() const { return risk_classifier::Roots::for_os(home, 2); }

    // path (relative to home) -> note ("-" for none) and "*" when recommended.
    std::map<std::string, std::string> got(const std::vector<Collected>& items) const {
        // Comparing whole maps catches extra paths as well as absent ones, but the order of the
        // items and repeated paths are lost. A recommended item without a note reads "- *".
        std::map<std::string, std::string> out;
        for (const auto& i : items)
            out[i.path.lexically_relative(home).string()] =
                i.note.value_or("-") + (i.recommended ? " *" : "");
        return out;
    }

    English english;
    // git must see neither our user's nor the system's configuration.
    test_support::ProcessGitConfig git_config;
    test_support::TempDir tmp;
    // Initialised from tmp, so it has to be declared after it.
    fs::path home = tmp / "home";
};

using Want = std::map<std::string, std::string>;

TEST_F(GlobalCollect, CustomRules) {
    const fs::path dir = home / "data";
    write_file(dir / "x.log", "l");
    write_file(dir / "y.LOG", "l");
    write_file(dir / "z.txt", "t");
    // Depth limit 7: folders down to 8 levels below the rule's folder are read.
    write_file(dir / "deep/a/b/c/d/e/f/g/eight.log", "");
    // Counting deep as level 1, g is level 8 and is still read. The folder h is level 9, so
    // nine.log must not appear.
    write_file(dir / "deep/a/b/c/d/e/f/g/h/nine.log", "");
    // Files in node_modules and in a photo library are not offered even though their extension
    // matches, and neither is the link below.
    write_file(dir / "node_modules/n.log", "");
    write_file(dir / "Photos.photoslibrary/p.log", "");
    fs::create_symlink(dir / "x.log", dir / "link.log");
    GlobalConfig config;
    // A relative or empty folder is skipped, never taken below the working
    // folder (where "data" would name the folder of the third rule).
    test_support::WorkingFolder working(home);
    // Of the four rules only the last may give results. Its ".LOG" matches both spellings of the
    // extension, and its blank entry is dropped; if it counted as matching everything, z.txt would
    // appear.
    config.customRules = {CustomRule{"data", {}, 0, 0}, CustomRule{"", {}, 0, 0},
                          CustomRule{(home / "missing").string(), {}, 0, 0},
                          CustomRule{dir.string(), {".LOG", " "}, 0, 0}};
    const std::string note = "Rule: " + dir.string();
    EXPECT_EQ(got(global_cleanup::collect(ctx(config), "custom")),
              (Want{{"data/x.log", note},
                    {"data/y.LOG", note},
                    {"data/deep/a/b/c/d/e/f/g/eight.log", note}}));

    // Size and age thresholds are inclusive; an empty list takes every file.
    const fs::path sized = home / "sized";
    // Together these files test both limits, 10 days and 2 MiB. exact.bin meets both precisely,
    // short.bin is one byte too small, and young.bin is large enough but only 9.99 days old.
    ASSERT_TRUE(sparse(sized / "exact.bin", 2 * MIB));
    ASSERT_TRUE(sparse(sized / "short.bin", 2 * MIB - 1));
    ASSERT_TRUE(age(sized / "exact.bin", 10) && age(sized / "short.bin", 10));
    ASSERT_TRUE(sparse(sized / "young.bin", 3 * MIB));
    ASSERT_TRUE(age(sized / "young.bin", 9.99));
    config.customRules = {CustomRule{sized.string(), {}, 10, 2}};
    auto items = global_cleanup::collect(ctx(config), "custom");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path, sized / "exact.bin");
    // Matching a rule of the user does not tick the item in advance.
    EXPECT_FALSE(items[0].recommended);
    // A threshold no file can reach does not wrap round.
    config.customRules = {CustomRule{sized.string(), {}, 0, UINT64_MAX}};
    EXPECT_TRUE(global_cleanup::collect(ctx(config), "custom").empty());
}

TEST_F(GlobalCollect, DocumentFolders) {
    ASSERT_TRUE(sparse(home / "Downloads/big.zip", 200 * MIB));
    // The preset's limit for archives is 100 MiB, so 99 is too small. As the file is also new, it
    // does not count as an old download either.
    ASSERT_TRUE(sparse(home / "Downloads/small.zip", 99 * MIB));
    ASSERT_TRUE(age(home / "Downloads/big.zip", 100));
    fs::create_symlink(home / "Downloads/big.zip", home / "Downloads/link.zip");
    // The link gets an age of its own, 95 days against 100 for its target. The notes below differ
    // accordingly, so the link itself is dated and not the file behind it.
    ASSERT_TRUE(age(home / "Downloads/link.zip", 95));
    write_file(home / "Downloads/.hidden", "");
    // Old enough at 400 days, yet absent from the expected downloads: hidden names are passed
    // over.
    ASSERT_TRUE(age(home / "Downloads/.hidden", 400));
    fs::create_directories(home / "Downloads/old-folder");
    // One day past the limit of 90. The folder is offered as a whole, not file by file.
    ASSERT_TRUE(age(home / "Downloads/old-folder", 91));
    write_file(home / "Documents/setup.DEB", "");
    // A folder ending in .app in any case is treated as a bundle and not entered, so the package
    // inside it is not offered.
    write_file(home / "Documents/photo.App/inner.deb", "");
    // Limit 3: folders down to 4 levels below are read.
    write_file(home / "Desktop/a/b/c/d/e/deep.iso", "");
    write_file(home / "Desktop/a/b/c/d/ok.iso", "");
    auto c = ctx();
    EXPECT_EQ(got(global_cleanup::collect(c, "archives")),
              (Want{{"Downloads/big.zip", "Not modified for 100 days"}}));
    // Installers have no minimum age, hence the notes of 0 days. The extension is matched without
    // regard to case.
    EXPECT_EQ(got(global_cleanup::collect(c, "installers")),
              (Want{{"Documents/setup.DEB", "Not modified for 0 days"},
                    {"Desktop/a/b/c/d/ok.iso", "Not modified for 0 days"}}));
    // big.zip is listed here and under archives: collect looks at one category alone. Keeping an
    // item out of a second category is done by the full scan.
    EXPECT_EQ(got(global_cleanup::collect(c, "old_downloads")),
              (Want{{"Downloads/big.zip", "Not modified for 100 days"},
                    {"Downloads/link.zip", "Not modified for 95 days"},
                    {"Downloads/old-folder", "Not modified for 91 days"}}));
    i18n::ENGLISH = false;
    // The same context now gives French notes, so the language is read when items are collected
    // and not when the context is made.
    EXPECT_EQ(got(global_cleanup::collect(c, "archives")),
              (Want{{"Downloads/big.zip", "Non modifié depuis 100 jours"}}));
}

TEST_F(GlobalCollect, CachesAndRunningApplications) {
    for (const char* name :
         {"thumbnails", "JETBRAINS", "Metadata", "metadata", ".hidden", "com.apple.x",
          "Unsaved stuff", "pip", "spotify", "vontrel", "com.vontrel.desktop", "vontrel-notes",
          "mesa_shader_cache", "mesa_shader_cache_db"})
        fs::create_directories(home / ".cache" / name);
    // A plain file lying directly in the cache folder. It is not offered, unlike the folders
    // beside it.
    write_file(home / ".cache/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55\n");
    fs::create_directories(home / ".npm/_cacache");
    fs::create_symlink(home / "nowhere", home / ".gradle");  // dangling: still there
    for (const char* sub : {"Code/Cache", "Code/GPUCache", "Cursor/CachedData"})
        fs::create_directories(home / ".config" / sub);
    auto c = ctx();
    // Names are in lower case while the folder is called Code, so the comparison must ignore case.
    // Cursor is not in the list, and its cache stays recommended.
    c.running = {"spotify", "code", "vontrel"};
    const std::string open = "The app is open: close it before cleaning its cache.";
    // The cache of an open application is still listed, but with a warning and without the
    // recommendation. metadata is offered and Metadata is not, so case decides there. vontrel is
    // left out altogether, while vontrel-notes shows that a shared beginning is not enough for
    // that. pip is missing because it belongs to the developer caches.
    EXPECT_EQ(got(global_cleanup::collect(c, "user_caches")),
              (Want{{".cache/thumbnails", "- *"},
                    {".cache/metadata", "- *"},
                    {".cache/spotify", open},
                    {".cache/vontrel-notes", "- *"}}));
    EXPECT_EQ(got(global_cleanup::collect(c, "dev_caches")),
              (Want{{".npm/_cacache", "- *"},
                    {".cache/pip", "- *"},
                    {".config/Cursor/CachedData", "- *"},
                    {".config/Code/Cache", open},
                    {".config/Code/GPUCache", open}}));
    EXPECT_TRUE(global_cleanup::collect(c, "old_logs").empty()) << "macOS only";
    // An unknown id gives an empty list, not an error.
    EXPECT_TRUE(global_cleanup::collect(c, "no_such_category").empty());

    // Made after the context, which shows that the disk is read on each collect call. Such a file
    // is offered for checking by hand and is not recommended.
    write_file(home / ".config/Cursor/User/globalStorage/state.vscdb.corrupted.7", "db");
    EXPECT_EQ(
        got(global_cleanup::collect(c, "corrupted_dbs")),
        (Want{{".config/Cursor/User/globalStorage/state.vscdb.corrupted.7", "Review by hand"}}));
}

TEST_F(GlobalCollect, BuildArtifacts) {
    ASSERT_TRUE(home_fixture::build(home));
    // The file beside the folder is what identifies it: a folder named build counts as Gradle
    // output because build.gradle stands next to it.
    write_file(home / "code/app/build.gradle", "");
    fs::create_directories(home / "code/app/build");
    ASSERT_TRUE(age(home / "code/app/build", 30));
    write_file(home / "code/fresh/Cargo.toml", "");
    // Left with today's time, so it is offered with a warning about an active project and without
    // the recommendation.
    fs::create_directories(home / "code/fresh/target");
    // A build folder holding a repository (a dependency vendored from its
    // sources) is not offered: the repository would go with it.
    // So are installed dependencies holding one: an editable install, a
    // package checked out inside another. A bare repository or a mirror
    // counts whatever its name; a folder named like one that is none does
    // not.
    using test_support::Repo;
    // Each row gives the project file, the folder that would be offered, and the repository placed
    // inside it. They cover several tools, plain and nested depths, and the different kinds of
    // repository.
    const struct {
        const char *marker, *folder, *repo;
        Repo kind;
    } nested[] = {
        {"code/vendoring/Cargo.toml", "code/vendoring/target", "vendored-dep", Repo::work},
        {"code/py/pyproject.toml", "code/py/.venv", "src/mylib", Repo::work},
        {"code/web/package.json", "code/web/node_modules", "outer/inner", Repo::work},
        {"code/dep/Cargo.toml", "code/dep/target", "debug/dep.git", Repo::bare},
        {"code/grad/build.gradle", "code/grad/build", "libs/backup.git", Repo::bare},
        {"code/env/pyproject.toml", "code/env/.venv", "mirror", Repo::by_hand},
        {"code/mods/package.json", "code/mods/node_modules", "cache/backup.git", Repo::bare},
        {"code/alike/Cargo.toml", "code/alike/target", "debug/x.git", Repo::look_alike},
    };
    for (const auto& n : nested) {
        write_file(home / n.marker, "");
        ASSERT_TRUE(test_support::fixture_repository(home / n.folder / n.repo, n.kind));
        // Done last, because creating files in the folder would renew its time. At 200 days the
        // folders are old, so recent use cannot be the reason they are left out.
        ASSERT_TRUE(age(home / n.folder, 200));
    }
    // Of the nested rows only code/alike/target remains, since its x.git merely has the name of a
    // repository. A missing lockfile is added to the note, because a new install may then bring
    // other versions.
    EXPECT_EQ(
        got(global_cleanup::collect(ctx(), "build_artifacts")),
        (Want{
            {"Projects/rust-ignored/target", "rust-ignored · target · recreated by cargo build *"},
            {"Projects/web-lock/node_modules",
             "web-lock · node_modules · not reinstalled for 200 days · npm install"},
            {"Projects/web-nolock/node_modules",
             "web-nolock · node_modules · not reinstalled for 200 days · npm install · no "
             "lockfile"},
            {"code/alike/target", "alike · target · recreated by cargo build *"},
            {"code/app/build", "app · build · recreated by gradle build"},
            {"code/fresh/target", "fresh · target · used today: probably an active project"}}));
}

// Keeps each event of a scan as JSON, in order of arrival. The function from emit holds a pointer
// to the recorder, so the recorder must stay in place until the scan has returned.
struct Recorder {
    std::mutex mu;
    std::vector<nlohmann::json> events;
    std::function<void(const nlohmann::json&)> also;
    std::function<void(const global_cleanup::GlobalEvent&)> emit() {
        return [this](const global_cleanup::GlobalEvent& e) {
            auto j = global_cleanup::to_json(e);
            {
                // The lock covers only the insertion. The extra callback runs after it is
                // released, so it may take its time or use the recorder without blocking on the
                // same mutex.
                std::lock_guard lock(mu);
                events.push_back(j);
            }
            if (also) also(j);
        };
    }
    // Reads without the lock, so it is meant for use once the scan is over. A category event
    // becomes, for example, "category:archives", which lets one comparison check kind, id and
    // order.
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const auto& e : events)
            out.push_back(e["kind"] == "category" ? "category:" + e["id"].get<std::string>()
                                                  : e["kind"].get<std::string>());
        return out;
    }
    // The pointer leads into the events vector, so a further event may make it invalid. It is null
    // when the category was not reported; callers that use it directly need the category to be
    // there.
    const nlohmann::json* category(const std::string& id) {
        for (const auto& e : events)
            if (e["kind"] == "category" && e["id"] == id) return &e;
        return nullptr;
    }
};

std::vector<std::string> paths_of(const nlohmann::json& category, const fs::path& home) {
    std::vector<std::string> out;
    for (const auto& c : category["candidates"])
        out.push_back(fs::path(c["path"].get<std::string>()).lexically_relative(home).string());
    // Scans order candidates by size on disk, which can vary with the file system. Sorting by path
    // makes the comparison independent of that.
    std::ranges::sort(out);
    return out;
}

using Paths = std::vector<std::string>;

TEST_F(GlobalCollect, DeepScanOfAFixtureHome) {
    ASSERT_TRUE(home_fixture::build(home));
    filesystem_scanner::IndexHolder index;
    Recorder rec;
    global_cleanup::run(GlobalConfig::preset("deep"), index, roots(), op_always(), rec.emit());
    // Each selected category is reported even when it has nothing to offer, as old_downloads shows
    // here.
    EXPECT_EQ(rec.kinds(),
              (Paths{"started", "category:dev_caches", "category:user_caches",
                     "category:build_artifacts", "category:installers", "category:archives",
                     "category:old_downloads", "category:corrupted_dbs", "done"}));
    EXPECT_EQ(rec.events[0]["categories"].size(), 7u);
    EXPECT_EQ(paths_of(*rec.category("dev_caches"), home), (Paths{".cache/pip", ".npm/_cacache"}));
    EXPECT_EQ(paths_of(*rec.category("user_caches"), home), (Paths{".cache/thumbnails"}));
    EXPECT_EQ(paths_of(*rec.category("build_artifacts"), home),
              (Paths{"Projects/rust-ignored/target", "Projects/web-lock/node_modules",
                     "Projects/web-nolock/node_modules"}));
    EXPECT_EQ(paths_of(*rec.category("installers"), home), (Paths{"Documents/setup.DEB"}));
    EXPECT_EQ(paths_of(*rec.category("archives"), home),
              (Paths{"Downloads/big.zip", "Downloads/old-stuff/inner.tar.gz"}));
    // The zip went to the archives, and the old folder holds an archive
    // already proposed: neither counts again.
    EXPECT_EQ(paths_of(*rec.category("old_downloads"), home), Paths{});

    const auto& archives = *rec.category("archives");
    // The order depends on the space taken on disk, so the archive is found by its path and not by
    // its position.
    const auto& zip = archives["candidates"][0]["path"] == (home / "Downloads/big.zip").string()
                          ? archives["candidates"][0]
                          : archives["candidates"][1];
    EXPECT_EQ(zip["note"], "Not modified for 100 days");
    EXPECT_EQ(zip["category"], "archives");
    EXPECT_EQ(zip["recommended"], false);
    // The logical size is the full 200 MiB, whatever the file really occupies on disk.
    EXPECT_EQ(zip["logical"], 200 * MIB);
    EXPECT_EQ(zip["kind"], "file");
    EXPECT_TRUE(zip.contains("risk") && zip.contains("fingerprint"));
    // A folder the index does not cover is measured.
    const auto& target = (*rec.category("build_artifacts"))["candidates"];
    for (const auto& c : target) EXPECT_GT(c["allocated"].get<uint64_t>(), 0u) << c["path"];
    uint64_t sum = 0;
    for (const auto& c : target) sum += c["allocated"].get<uint64_t>();
    // The total adds up space on disk, not logical sizes.
    EXPECT_EQ((*rec.category("build_artifacts"))["totalBytes"], sum);

    // A later scan proposes the same items again.
    Recorder again;
    // Uses the same index again. What one category claimed in the first scan must not carry over
    // and hide items in the second.
    global_cleanup::run(GlobalConfig::preset("deep"), index, roots(), op_always(), again.emit());
    EXPECT_EQ(paths_of(*again.category("archives"), home), paths_of(archives, home));
}

TEST_F(GlobalCollect, SelectionOrderExclusionsAndNesting) {
    ASSERT_TRUE(home_fixture::build(home));
    filesystem_scanner::IndexHolder index;
    // Table order whatever the configuration's order; the custom category last.
    GlobalConfig config;
    // The unknown id gets no event of its own and does not stop the scan.
    config.categories = {"user_caches", "dev_caches", "nope"};
    config.customRules = {CustomRule{(home / ".cache").string(), {}, 0, 0}};
    auto r = roots();
    // The trailing slashes check that an exclusion is compared as a path and not as text.
    // Excluding .npm also covers .npm/_cacache below it.
    r.exclusions = {home / "Projects/web-lock", home / ".npm//"};
    Recorder rec;
    global_cleanup::run(config, index, r, op_always(), rec.emit());
    EXPECT_EQ(rec.kinds(), (Paths{"started", "category:dev_caches", "category:user_caches",
                                  "category:custom", "done"}));
    // The opening event already names the categories to come, in the order they will be reported,
    // with custom at the end.
    EXPECT_EQ(rec.events[0]["categories"],
              nlohmann::json::parse(R"(["dev_caches","user_caches","custom"])"));
    EXPECT_EQ(paths_of(*rec.category("dev_caches"), home), (Paths{".cache/pip"}))
        << "excluded .npm";
    // Files inside folders the caches already proposed are not counted again;
    // JetBrains and the hidden folder were not proposed, so their files are.
    EXPECT_EQ(paths_of(*rec.category("custom"), home),
              (Paths{".cache/.hidden/x", ".cache/JetBrains/idx"}));

    config = GlobalConfig::preset("deep");
    r.exclusions = {home / "Projects/web-lock", home / "Downloads/big.zip"};
    Recorder deep;
    global_cleanup::run(config, index, r, op_always(), deep.emit());
    // Excluding the project folder also removes the node_modules inside it.
    EXPECT_EQ(paths_of(*deep.category("build_artifacts"), home),
              (Paths{"Projects/rust-ignored/target", "Projects/web-nolock/node_modules"}));
    EXPECT_EQ(paths_of(*deep.category("archives"), home),
              (Paths{"Downloads/old-stuff/inner.tar.gz"}));
    // Once excluded, big.zip is not claimed by archives, so it could have turned up here as an old
    // download.
    EXPECT_EQ(paths_of(*deep.category("old_downloads"), home), Paths{}) << "excluded everywhere";

    config = GlobalConfig{};
    // With no categories at all, the rule alone is enough for a scan, and only custom is reported
    // between started and done.
    config.categories = {};
    config.customRules = {CustomRule{(home / "Downloads").string(), {"zip"}, 0, 0}};
    Recorder custom_only;
    global_cleanup::run(config, index, r, op_always(), custom_only.emit());
    EXPECT_EQ(custom_only.kinds(), (Paths{"started", "category:custom", "done"}));

    // An exclusion typed through a link leaves out the place it leads to.
    fs::create_symlink(home / ".npm", home / "npm-link");
    config = GlobalConfig{};
    config.categories = {"dev_caches"};
    // Exclusions go through install here instead of being assigned directly, because that is where
    // the link is followed. The cache under .npm is then left out although only npm-link was
    // named.
    exclusions::install(r, {(home / "npm-link").string()}, std::nullopt);
    Recorder linked;
    global_cleanup::run(config, index, r, op_always(), linked.emit());
    EXPECT_EQ(paths_of(*linked.category("dev_caches"), home), (Paths{".cache/pip"}));
}

TEST_F(GlobalCollect, LargestFirstAndCappedAtAThousand) {
    const fs::path dir = home / "many";
    // One more file than the limit of 1000. f500 is empty and takes no space, so it sorts last and
    // is the one cut off.
    for (int i = 0; i < 1001; ++i) write_file(dir / ("f" + std::to_string(i)), i == 500 ? "" : "x");
    GlobalConfig config;
    config.categories = {};
    config.customRules = {CustomRule{dir.string(), {}, 0, 0}};
    filesystem_scanner::IndexHolder index;
    Recorder rec;
    global_cleanup::run(config, index, roots(), op_always(), rec.emit());
    const auto* custom = rec.category("custom");
    ASSERT_TRUE(custom);
    EXPECT_EQ((*custom)["truncated"], true);
    ASSERT_EQ((*custom)["candidates"].size(), 1000u);
    uint64_t sum = 0;
    for (const auto& c : (*custom)["candidates"]) {
        EXPECT_NE(c["path"], (dir / "f500").string()) << "the empty file is the one left out";
        sum += c["allocated"].get<uint64_t>();
    }
    EXPECT_GT(sum, 0u);
    // The total covers the 1000 candidates that are sent, not all the files found.
    EXPECT_EQ((*custom)["totalBytes"], sum);

    // Leaves 1000 files, f500 among them. Reaching the limit exactly must not count as truncated.
    fs::remove(dir / "f1");  // exactly 1000: not truncated
    Recorder exact;
    global_cleanup::run(config, index, roots(), op_always(), exact.emit());
    EXPECT_EQ((*exact.category("custom"))["truncated"], false);
    EXPECT_EQ((*exact.category("custom"))["candidates"].size(), 1000u);
}

TEST_F(GlobalCollect, SortingPutsUnmeasuredLast) {
    // Builds a candidate with only a size and a path. Without a size the path becomes "0", but the
    // size itself stays unset.
    auto row = [](std::optional<uint64_t> allocated) {
        global_cleanup::Candidate c;
        c.entry.allocated = allocated;
        c.entry.path = std::to_string(allocated.value_or(0));
        return c;
    };
    // The largest comes first, so 5, unset, 9 becomes 9, 5, unset. An unset size adds nothing to
    // the total: 9 + 5 = 14.
    auto done = global_cleanup::summarize("x", {row(5), row(std::nullopt), row(9)});
    ASSERT_EQ(done.candidates.size(), 3u);
    EXPECT_EQ(done.candidates[0].entry.allocated, 9u);
    EXPECT_EQ(done.candidates[1].entry.allocated, 5u);
    EXPECT_EQ(done.candidates[2].entry.allocated, std::nullopt);
    EXPECT_EQ(done.totalBytes, 14u);
    EXPECT_FALSE(done.truncated);
    EXPECT_EQ(global_cleanup::to_json(global_cleanup::GlobalEvent(done)).dump().substr(0, 30),
              R"({"candidates":[{"allocated":9,)");
}

TEST_F(GlobalCollect, VanishedItemsAreLeftOut) {
    write_file(home / "a", "a");
    filesystem_scanner::IndexHolder index;
    // The first path was never created, standing for an item deleted between collecting and
    // measuring. It must drop out quietly without failing the rest.
    std::vector<Collected> items = {{home / "gone", std::nullopt, true}, {home / "a", "n", false}};
    auto rows = global_cleanup::measure(items, "custom", index, roots(), op_always());
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].entry.path, (home / "a").string());
    EXPECT_EQ((*rows)[0].note, "n");
    auto stopped = make_slot();
    // Operation 3 was never started on this new slot, so the token is not current. measure then
    // returns no value at all instead of a partial list.
    EXPECT_FALSE(global_cleanup::measure(items, "custom", index, roots(), OpToken{stopped, 3}));
}

TEST_F(GlobalCollect, AStoppedRunSendsNothingMore) {
    ASSERT_TRUE(home_fixture::build(home));
    filesystem_scanner::IndexHolder index;
    auto slot = make_slot();
    // A real token replaces op_always here, so that cancelling the slot reaches the running scan.
    OpToken op = op_start(slot, 7);
    Recorder rec;
    // Cancelled as soon as the first category is reported.
    rec.also = [&](const nlohmann::json& e) {
        // Runs inside the scan's own call to emit, so the cancellation is in place before the scan
        // can go on to the next category.
        if (e["kind"] == "category") op_cancel(slot);
    };
    global_cleanup::run(GlobalConfig::preset("deep"), index, roots(), op, rec.emit());
    // Not even done is sent, so a receiver cannot take a cancelled scan for a complete one.
    EXPECT_EQ(rec.kinds(), (Paths{"started", "category:dev_caches"}));
}

}  // namespace

}  // namespace global_scan_test
