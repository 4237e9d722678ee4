// The dry run and the exclusions through vontrel-ipc, on a temporary home.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "shell/platform.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct IpcRun {
    int status = -1;
    std::string out, err;
};

// Everything that identifies the tree: each entry's path, kind, size,
// modification time and, for files, content.
std::string manifest(const fs::path& root) {
    std::string m;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        m += it->path().native() + " " + std::to_string(st.st_mode) + " " +
             std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_nlink) + "\n";
        if (S_ISREG(st.st_mode)) m += test_support::read_file(it->path()) + "\n";
    }
    return m;
}

class SafetyIpc : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* v : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* old = getenv(v);
            saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
        test_support::write_file(home / "Projects/app/src/main.c",
                                 "int main(void) { return 0; }\n");
        test_support::write_file(home / "Projects/app/build/out.o", std::string(5000, 'o'));
        test_support::write_file(home / "Projects/keep/node_modules/dep/index.js", "x");
        test_support::write_file(home / "Projects/notes.txt", "notes\n");
        fs::create_symlink(home / "Projects/app", home / "Projects/app-link");
        auto r = ipc({"set_language", R"({"choice":"en"})"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    IpcRun ipc(std::vector<std::string> args) {
        std::vector<std::string> argv = {VONTREL_IPC_BIN, "--data", data.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        process::Options opts;
        opts.argv = argv;
        opts.timeout_ms = 60000;
        auto r = process::run(opts);
        if (!r) return {};
        return {r->exit_code, r->out, r->err};
    }

    json item(const fs::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return {{"path", p.native()}, {"fingerprint", platform::fingerprint(st)}};
    }

    json simulate(const json& items, const char* action) {
        auto r = ipc({"simulate_cleanup", json{{"items", items}, {"action", action}}.dump()});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0 ? json::parse(r.out) : json();
    }

    test_support::TempDir tmp;
    fs::path home = tmp / "home/u";
    fs::path data = tmp / "data";
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(SafetyIpc, DryRunVerdictsAndNothingChanges) {
    fs::path app = home / "Projects/app";
    json listed_notes = item(home / "Projects/notes.txt");
    test_support::write_file(home / "Projects/notes.txt", "notes, edited after the listing\n");
    std::string before = manifest(home);

    json items =
        json::array({item(app), item(app / "src/main.c"), listed_notes,
                     item(home / "Projects/app-link"), item(home / "Projects/app-link/src"),
                     item(home / "Projects/keep/node_modules"), item(app)});
    json sim = simulate(items, "delete");
    ASSERT_TRUE(sim.is_object());
    EXPECT_EQ(sim["action"], "delete");
    ASSERT_EQ(sim["items"].size(), items.size());
    const json& folder = sim["items"][0];
    EXPECT_EQ(folder["allowed"], true);
    EXPECT_EQ(folder["isDir"], true);
    EXPECT_EQ(folder["risk"]["level"], "prudence");
    EXPECT_GT(folder["allocated"].get<uint64_t>(), 5000u);
    EXPECT_EQ(sim["items"][1]["refusal"], "Already included in " + app.native() + ".");
    EXPECT_EQ(sim["items"][2]["refusal"],
              "Changed since the scan: refresh the list before deleting it.");
    EXPECT_EQ(sim["items"][3]["allowed"], true);
    EXPECT_EQ(sim["items"][3]["isDir"], false);
    EXPECT_EQ(sim["items"][4]["refusal"],
              "The path goes through a symbolic link: open its real destination.");
    EXPECT_EQ(sim["items"][6]["refusal"], "Already included in " + app.native() + ".");
    EXPECT_EQ(sim["items"][5]["allowed"], true);
    EXPECT_EQ(sim["items"][5]["warnings"][0], "npm dependencies, reinstallable with npm install");
    EXPECT_EQ(sim["allowed"], 3);
    EXPECT_EQ(sim["refused"], 4);
    uint64_t sum = 0;
    for (int i : {0, 3, 5}) sum += sim["items"][i]["allocated"].get<uint64_t>();
    EXPECT_EQ(sim["allowedBytes"].get<uint64_t>(), sum);

    EXPECT_EQ(manifest(home), before) << "the dry run changed something on disk";
    EXPECT_TRUE(fs::exists(app / "build/out.o"));
}

TEST_F(SafetyIpc, ExclusionsRefuseAndPersist) {
    fs::path keep = home / "Projects/keep";
    auto r = ipc(
        {"set_exclusions", json{{"paths", {keep.native(), "relative/x", keep.native()}}}.dump()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");
    r = ipc({"get_settings"});
    EXPECT_EQ(json::parse(r.out)["exclusions"], json::array({keep.native()}));

    std::string before = manifest(home);
    // A later start reads the stored exclusions back into the roots.
    json sim =
        simulate(json::array({item(keep / "node_modules"), item(home / "Projects")}), "trash");
    ASSERT_TRUE(sim.is_object());
    EXPECT_EQ(sim["items"][0]["refusal"], "Protected: Excluded from cleanups by you.");
    EXPECT_EQ(sim["items"][1]["refusal"], "Protected: Structural system folder.");
    EXPECT_EQ(sim["allowed"], 0);

    // A folder that holds an excluded one is refused as a whole.
    fs::path build = home / "Projects/app/build";
    r = ipc({"set_exclusions", json{{"paths", {keep.native(), build.native()}}}.dump()});
    ASSERT_EQ(r.status, 0) << r.err;
    sim = simulate(json::array({item(home / "Projects/app"), item(home / "Projects/app/src")}),
                   "trash");
    EXPECT_EQ(sim["items"][0]["refusal"], "Contains protected data (" + build.native() + ").");
    EXPECT_EQ(sim["items"][1]["allowed"], true);
    r = ipc({"set_exclusions", R"({"paths":[]})"});
    ASSERT_EQ(r.status, 0) << r.err;
    sim = simulate(json::array({item(keep / "node_modules")}), "trash");
    EXPECT_EQ(sim["items"][0]["allowed"], true);
    EXPECT_EQ(sim["items"][0]["risk"]["reason"],
              "npm dependencies, reinstallable with npm install");
    EXPECT_EQ(manifest(home), before);
}

TEST_F(SafetyIpc, MalformedArgumentsRunNothing) {
    const char* bad[] = {
        R"({"items":[],"action":"Trash"})",
        R"({"items":[{"path":"/a"}],"action":"trash"})",
        R"({"items":"x","action":"trash"})",
        R"({"action":"trash"})",
        R"({"items":[]})",
    };
    for (const char* args : bad) {
        auto r = ipc({"simulate_cleanup", args});
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_NE(r.err.find("simulate_cleanup"), std::string::npos) << r.err;
    }
    auto r = ipc({"set_exclusions", R"({"paths":"/a"})"});
    EXPECT_EQ(r.status, 1);
    r = ipc({"simulate_cleanup", R"({"items":[],"action":"trash"})"});
    EXPECT_EQ(r.out, R"({"action":"trash","items":[],"allowed":0,"refused":0,"allowedBytes":0,)"
                     R"("allowedFiles":0})"
                     "\n");
}

}  // namespace
