// The global scan through vontrel-ipc, on a fixture home given to the child
// as its HOME.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cleanup/home_fixture.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace global_scan_ipc_test {

namespace fs = std::filesystem;

namespace {

// What a scan left behind: the child's exit status and error text, and the payloads of its
// global-scan events without their envelope. Other output lines are dropped.
struct Events {
    int status = -1;
    std::string err;
    std::vector<nlohmann::json> global;  // payloads of "global-scan", in order
};

// Each test gets its own fixture home and data folder. A test goes through scan, which calls ipc
// and keeps the events; category then picks one payload out of them and paths turns its candidates
// into a list that can be compared.
class GlobalScanIpc : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running on a half-built home.
    void SetUp() override { ASSERT_TRUE(home_fixture::build(home)); }

    process::Result ipc(std::vector<std::string> args) {
        process::Options o;
        o.argv = {VONTREL_IPC_BIN, "--data", data.string()};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.timeout_ms = test_support::scaled_ms(120000);
        // With the XDG variables unset, the folders the child looks in follow from HOME alone. Git
        // likewise reads the test's own configuration, so the machine's ignore rules cannot change
        // what counts as ignored.
        o.env = {{"HOME", home.string()},          {"GIT_CONFIG_GLOBAL", git.file()},
                 {"GIT_CONFIG_NOSYSTEM", "1"},     {"LANG", "en_US.UTF-8"},
                 {"LANGUAGE", std::nullopt},       {"LC_ALL", std::nullopt},
                 {"LC_MESSAGES", std::nullopt},    {"XDG_CONFIG_HOME", std::nullopt},
                 {"XDG_CACHE_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}};
        auto r = process::run(o);
        // A child that gave no result comes back as a default-made Result, so callers can read its
        // fields without a check of their own.
        return r.value_or(process::Result{});
    }

    // Waits for the scan's done event. The fixed scanId of 42 is the one the events are checked
    // for.
    Events scan(const nlohmann::json& config) {
        nlohmann::json args = {{"config", config}, {"scanId", 42}};
        auto r = ipc({"start_global_scan", args.dump(), "--until", "global-scan:done"});
        Events out{r.exit_code, r.err, {}};
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            // The type is tested first because value() throws on anything but an object; a line
            // that did not parse is not an object either.
            if (j.is_object() && j.value("event", "") == "global-scan")
                out.global.push_back(j["payload"]);
        }
        return out;
    }

    // The pointer leads into e, which must outlive it; it is null when the category sent no event.
    // Kind is tested before id because other payloads, such as started, have no id, and a const
    // lookup needs the key to exist.
    const nlohmann::json* category(const Events& e, const std::string& id) {
        for (const auto& p : e.global)
            if (p["kind"] == "category" && p["id"] == id) return &p;
        return nullptr;
    }

    // Paths relative to the home, sorted, so that the expected lists depend neither on the
    // temporary folder nor on the order of the candidates.
    std::vector<std::string> paths(const nlohmann::json& cat) {
        std::vector<std::string> out;
        for (const auto& c : cat["candidates"])
            out.push_back(fs::path(c["path"].get<std::string>()).lexically_relative(home).string());
        std::ranges::sort(out);
        return out;
    }

    test_support::GitConfig git;
    test_support::TempDir tmp;
    // Declared after tmp, which it is built from. The data folder lies beside the home and not in
    // it, so the scan does not come across the program's own files.
    fs::path home = tmp / "home";
    fs::path data = tmp / "data";
};

using Texts = std::vector<std::string>;

TEST_F(GlobalScanIpc, DeepPresetOverAFixtureHome) {
    auto preset = ipc({"global_preset", R"({"mode":"deep"})"});
    ASSERT_EQ(preset.exit_code, 0) << preset.err;
    // The preset goes back in unchanged as the configuration, which also checks that the one
    // command's output is valid input for the other.
    auto events = scan(nlohmann::json::parse(preset.out));
    ASSERT_EQ(events.status, 0) << events.err;
    // Category events are noted by their id and the others by their kind, so a single list fixes
    // the order of the whole run.
    Texts kinds;
    for (const auto& p : events.global) {
        EXPECT_EQ(p["scanId"], 42);
        kinds.push_back(p["kind"] == "category" ? p["id"].get<std::string>()
                                                : p["kind"].get<std::string>());
    }
    EXPECT_EQ(kinds, (Texts{"started", "dev_caches", "user_caches", "build_artifacts", "installers",
                            "archives", "old_downloads", "corrupted_dbs", "done"}));
    // Compared as text, which fixes the key order and the exact set of keys as well as the values.
    EXPECT_EQ(events.global.front().dump(),
              R"({"categories":["dev_caches","user_caches","build_artifacts","installers",)"
              R"("archives","old_downloads","corrupted_dbs"],"kind":"started","scanId":42})");

    const auto* build = category(events, "build_artifacts");
    ASSERT_TRUE(build);
    EXPECT_EQ(paths(*build),
              (Texts{"Projects/rust-ignored/target", "Projects/web-lock/node_modules",
                     "Projects/web-nolock/node_modules"}));
    std::set<std::string> notes;
    // A set, since the order of the candidates is not what is checked here.
    for (const auto& c : (*build)["candidates"]) notes.insert(c["note"].get<std::string>());
    EXPECT_EQ(notes, (std::set<std::string>{
                         "rust-ignored · target · recreated by cargo build",
                         "web-lock · node_modules · not reinstalled for 200 days · npm install",
                         "web-nolock · node_modules · not reinstalled for 200 days · npm install · "
                         "no lockfile"}));
    EXPECT_EQ(paths(*category(events, "user_caches")), Texts{".cache/thumbnails"});
    const auto& zip = (*category(events, "archives"))["candidates"];
    EXPECT_EQ(paths(*category(events, "archives")),
              (Texts{"Downloads/big.zip", "Downloads/old-stuff/inner.tar.gz"}));
    // Either archive may come first, so the note is accepted on either.
    EXPECT_TRUE(zip[0]["note"] == "Not modified for 100 days" ||
                zip[1]["note"] == "Not modified for 100 days");
    // A category without candidates still sends its event: old_downloads is in the list of kinds
    // above, and here its list is empty.
    EXPECT_TRUE(paths(*category(events, "old_downloads")).empty());
    // Keys of a candidate come sorted, the row's keys among them.
    std::string first_key = zip[0].begin().key();
    // The JSON library keeps an object's keys in alphabetical order, so begin() is the smallest
    // key.
    EXPECT_EQ(first_key, "allocated");
    EXPECT_EQ(zip[0]["category"], "archives");
    // A creation time may be missing, but then it is null and not some other type.
    EXPECT_TRUE(zip[0]["createdUnix"].is_null() || zip[0]["createdUnix"].is_number());
}

TEST_F(GlobalScanIpc, ExclusionsAndTheCap) {
    // The stored exclusions come with the roots of the child.
    test_support::write_file(
        data / "settings.json",
        nlohmann::json{{"exclusions",
                        {(home / "Projects/web-nolock").string(), (home / "Downloads").string()}}}
            .dump());
    // One file more than the 1000 candidates expected below, all with the same one-byte content.
    for (int i = 0; i < 1001; ++i) test_support::write_file(home / "many" / std::to_string(i), "x");
    // The configuration itself names no exclusions, so whatever is missing from the results was
    // left out because of settings.json. The outer braces of customRules make a list holding one
    // rule.
    nlohmann::json config = {{"categories", {"build_artifacts", "archives"}},
                             {"customRules", {{{"folder", (home / "many").string()}}}}};
    auto events = scan(config);
    ASSERT_EQ(events.status, 0) << events.err;
    EXPECT_EQ(paths(*category(events, "build_artifacts")),
              (Texts{"Projects/rust-ignored/target", "Projects/web-lock/node_modules"}));
    EXPECT_TRUE(paths(*category(events, "archives")).empty());
    const auto* custom = category(events, "custom");
    ASSERT_TRUE(custom);
    EXPECT_EQ((*custom)["truncated"], true);
    EXPECT_EQ((*custom)["candidates"].size(), 1000u);
    // Equal files take equal space, so the total must be 1000 times the first one's: it covers the
    // candidates listed and not the one cut off.
    EXPECT_EQ((*custom)["totalBytes"],
              1000 * (*custom)["candidates"][0]["allocated"].get<uint64_t>());
    EXPECT_EQ((*custom)["candidates"][0]["note"], "Rule: " + (home / "many").string());
}

// One request has a value out of range, the other lacks scanId. Both must end with status 1 and an
// error that names the argument at fault, without waiting for an event.
TEST_F(GlobalScanIpc, BadConfigurationIsRefused) {
    auto r = ipc({"start_global_scan", R"({"config":{"logAgeDays":-1},"scanId":1})"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("config"), std::string::npos) << r.err;
    r = ipc({"start_global_scan", R"({"config":{}})"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("scanId"), std::string::npos) << r.err;
}

}  // namespace

}  // namespace global_scan_ipc_test
