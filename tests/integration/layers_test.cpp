// The layer fences of the build: the tree as it is passes the include check,
// which refuses a planted include that runs upwards, in a source, a header or
// a test and in any spelling the compiler follows; the compiler finds no
// header of a higher layer; a call upwards does not link, even declared weak.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "shell/process.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

const fs::path SOURCE = VONTREL_SOURCE_DIR;
const fs::path BUILD = VONTREL_BUILD_DIR;

// A bound far beyond a check of the whole tree on a slow machine.
constexpr int LIMIT_MS = 600000;

process::Result run(std::vector<std::string> argv, const fs::path& cwd = {}) {
    process::Options o;
    o.argv = std::move(argv);
    if (!cwd.empty()) o.cwd = cwd.string();
    o.timeout_ms = test_support::scaled_ms(LIMIT_MS);
    auto r = process::run(o);
    EXPECT_TRUE(r.has_value());
    return r ? *r : process::Result{};
}

process::Result check_layers(const fs::path& root, const fs::path& build) {
    return run({"python3", (SOURCE / "scripts/check-layers").string(), "--jobs", "2", root.string(),
                build.string()});
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// The build's compile commands, a unity batch's (CMake's
// CMakeFiles/<target>.dir/Unity/unity_N_cxx.cxx) given to each source it
// includes, as if that source were compiled alone.
nlohmann::json compile_commands() {
    const auto db = nlohmann::json::parse(read_file(BUILD / "compile_commands.json"));
    auto out = nlohmann::json::array();
    for (const auto& e : db) {
        const fs::path file = e["file"].get<std::string>();
        if (file.parent_path().filename() != "Unity") {
            out.push_back(e);
            continue;
        }
        std::istringstream lines(read_file(file));
        for (std::string line; std::getline(lines, line);) {
            const std::string_view head = "#include \"";
            if (!line.starts_with(head) || !line.ends_with('"')) continue;
            const std::string source = line.substr(head.size(), line.size() - head.size() - 1);
            std::string command = e["command"];
            replace_all(command, file.string(), source);
            auto one = e;
            one["command"] = command;
            one["file"] = source;
            out.push_back(std::move(one));
        }
    }
    return out;
}

// A tree of its own for planted files: src/layers.txt, the fences of the
// build (each a link to the tree's own folder) and a compile_commands.json
// of the real build's commands moved to the tree. A planted source takes
// the command of the same file, else of a source of its folder; one of a
// folder the build has no source of is in no command, as a new folder's.
class Planted {
  public:
    Planted() : db_(nlohmann::json::array()) {
        fs::create_directories(dir_ / "src");
        fs::copy_file(SOURCE / "src/layers.txt", dir_ / "src/layers.txt");
        for (const auto& layer : fs::directory_iterator(BUILD / "fences"))
            for (const auto& folder : fs::directory_iterator(layer.path())) {
                auto fence = build() / "fences" / layer.path().filename();
                fs::create_directories(fence);
                fs::create_directory_symlink(dir_ / "src" / folder.path().filename(),
                                             fence / folder.path().filename());
            }
    }
    fs::path root() const { return dir_.path(); }
    fs::path build() const { return dir_ / "build"; }

    void file(const std::string& rel, const std::string& text) {
        write_file(dir_ / rel, text);
        auto ext = fs::path(rel).extension();
        if (ext != ".cpp" && ext != ".c") return;
        static const auto real = compile_commands();
        // The command of the same file, else of the first of its folder.
        const nlohmann::json* lender = nullptr;
        for (const auto& e : real) {
            fs::path file = e["file"].get<std::string>();
            if (file == SOURCE / rel) {
                lender = &e;
                break;
            }
            if (!lender && file.parent_path() == (SOURCE / rel).parent_path()) lender = &e;
        }
        if (lender) {
            const auto& e = *lender;
            fs::path file = e["file"].get<std::string>();
            std::string command = e["command"];
            replace_all(command, file.string(), (dir_ / rel).string());
            replace_all(command, BUILD.string(), build().string());
            replace_all(command, SOURCE.string(), root().string());
            // The layers' precompiled header forced in front of the source,
            // as a build with VONTREL_PCH has it.
            const auto pch = (build() / "CMakeFiles/vontrel_shell.dir/cmake_pch.hxx").string();
            if (precompiled_ && command.find(pch) == std::string::npos) {
                auto space = command.find(' ');
                command.insert(space, " -Winvalid-pch -include " + pch);
            }
            db_.push_back({{"directory", build().string()},
                           {"command", command},
                           {"file", (dir_ / rel).string()}});
        }
    }
    // The planted `sources` compiled as one unity batch, CMake's `rel` in the
    // build tree: the commands name the batch alone, with the command of its
    // first source.
    void batch(const std::string& rel, const std::vector<std::string>& sources) {
        std::string text = "/* generated by CMake */\n";
        std::string command;
        for (const auto& source : sources) {
            const auto path = (dir_ / source).string();
            text += "\n#include \"" + path + "\"\n";
            for (auto it = db_.begin(); it != db_.end();) {
                if ((*it)["file"] != path) {
                    ++it;
                    continue;
                }
                if (command.empty()) command = (*it)["command"];
                it = db_.erase(it);
            }
        }
        replace_all(command, (dir_ / sources.front()).string(), (dir_ / rel).string());
        write_file(dir_ / rel, text);
        db_.push_back({{"directory", build().string()},
                       {"command", command},
                       {"file", (dir_ / rel).string()}});
    }
    // The sources planted from now on have the layers' precompiled header
    // (build/CMakeFiles/vontrel_shell.dir/cmake_pch.hxx) forced in front.
    void precompiled() { precompiled_ = true; }
    void link(const std::string& rel, const std::string& target) {
        fs::create_directories((dir_ / rel).parent_path());
        fs::create_symlink(target, dir_ / rel);
    }
    process::Result check() {
        write_file(build() / "compile_commands.json", db_.dump(2));
        return check_layers(root(), build());
    }

  private:
    test_support::TempDir dir_;
    nlohmann::json db_;
    bool precompiled_ = false;
};

TEST(Layers, TheTreeIncludesOnlyDownwards) {
    auto r = check_layers(SOURCE, BUILD);
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

// What a file includes is what the compiler reads, however it is spelt:
// quotes or angle brackets, a macro, the digraph, a comment before the "#",
// a line continuation, a path relative to the file, a folder or a file
// reached through a link, from a source or a test, in a fragment that no
// source includes or that only a higher layer's test does.
TEST(Layers, AnUpwardIncludeIsRefused) {
    struct Plant {
        const char* path;
        const char* text;
    };
    struct Case {
        const char* what;
        std::vector<Plant> files;
        const char* refused;  // a line of the report, or null when the tree passes
        std::vector<std::pair<const char*, const char*>> links = {};
        int problems = 0;          // when given, how many the report counts
        bool precompiled = false;  // the sources have the layers' precompiled header
    };
    // Each planted header says its name: GCC takes two files of the same
    // text and time for one under #pragma once, and reads the second never.
    const Plant app_header{"src/app/x.hpp", "#pragma once  // app/x\n"};
    const std::string upwards =
        "includes src/app/x.hpp of layer app (level 9) from layer storage (level 4)";
    const std::string spelt = "src/storage/disks.cpp:1: " + upwards;
    const Case cases[] = {
        {"a macro",
         {app_header, {"src/storage/disks.cpp", "#define H \"../app/x.hpp\"\n#include H\n"}},
         "src/storage/disks.cpp:2: includes src/app/x.hpp of layer app"},
        {"the digraph",
         {app_header, {"src/storage/disks.cpp", "%:include \"../app/x.hpp\"\n"}},
         spelt.c_str()},
        {"a comment before the #",
         {app_header, {"src/storage/disks.cpp", "/* the app's */ #include \"../app/x.hpp\"\n"}},
         spelt.c_str()},
        {"a line continuation",
         {app_header, {"src/storage/disks.cpp", "#inc\\\nlude \\\n\"../app/x.hpp\"\n"}},
         "src/storage/disks.cpp:3: includes src/app/x.hpp of layer app"},
        {"a folder reached through a link",
         {app_header, {"src/storage/disks.cpp", "#include \"peek/x.hpp\"\n"}},
         spelt.c_str(),
         {{"src/storage/peek", "../app"}}},
        {"a file that is a link",
         {app_header, {"src/storage/disks.cpp", "#include \"x.hpp\"\n"}},
         spelt.c_str(),
         {{"src/storage/x.hpp", "../app/x.hpp"}}},
        {"a .inc fragment of a source",
         {app_header,
          {"src/storage/disks.cpp", "#include \"bits.inc\"\n"},
          {"src/storage/bits.inc", "#include \"../app/x.hpp\"\n"}},
         "src/storage/bits.inc:1: includes src/app/x.hpp of layer app"},
        {"a .hh header that no source includes",
         {app_header,
          {"src/storage/disks.cpp", "int disks = 0;\n"},
          {"src/storage/old.hh", "#pragma once\n#include \"../app/x.hpp\"\n"}},
         "src/storage/old.hh:2: includes src/app/x.hpp of layer app"},
        {"a .ipp fragment included only by a higher layer's test",
         {app_header,
          {"tests/app/commands_test.cpp", "#include \"storage/fixture.ipp\"\n"},
          {"tests/storage/fixture.ipp", "#include \"app/x.hpp\"\n"}},
         "tests/storage/fixture.ipp:1: includes src/app/x.hpp of layer app (level 9) from "
         "layer storage (level 4)"},
        {"a .h header of the ground floor",
         {app_header,
          {"src/shell/text.cpp", "int text = 0;\n"},
          {"src/shell/legacy.h", "#include \"../app/x.hpp\"\n"}},
         "src/shell/legacy.h:1: includes src/app/x.hpp of layer app (level 9) from layer shell"},
        {"angle brackets in a test, found through the tests' fences",
         {app_header, {"tests/shell/text_test.cpp", "#include <app/x.hpp>\n"}},
         "tests/shell/text_test.cpp:1: includes src/app/x.hpp of layer app (level 9) from "
         "layer shell (level 1)"},
        {"a helper at the root of tests/ belongs to the ground floor",
         {{"src/removal/safe_remove.hpp", "#pragma once  // removal/safe_remove\n"},
          {"tests/shell/text_test.cpp", "#include \"removal_support.hpp\"\n"},
          {"tests/removal_support.hpp", "#pragma once\n#include \"removal/safe_remove.hpp\"\n"}},
         "tests/removal_support.hpp:2: includes src/removal/safe_remove.hpp of layer removal "
         "(level 5) from layer shell (level 1)"},
        {"a name the storage's fences hide",
         {app_header, {"src/storage/disks.cpp", "#include \"app/x.hpp\"\n"}},
         "src/storage/disks.cpp:1:10: fatal error: app/x.hpp: No such file or directory"},
        // The compiler's tree names <system_error> and its error_constants.h:
        // only its diagnostic is a problem.
        {"a name the fences hide, after headers named for errors",
         {app_header,
          {"src/storage/disks.cpp", "#include <system_error>\n#include \"app/x.hpp\"\n"}},
         "src/storage/disks.cpp:2:10: fatal error: app/x.hpp: No such file or directory",
         {},
         1},
        // The order of the layers.
        {"services to cleanup",
         {{"src/cleanup/watch.hpp", "#pragma once  // cleanup/watch\n"},
          {"src/services/updater.cpp", "#include \"../cleanup/watch.hpp\"\n"}},
         "of layer cleanup (level 7) from layer services (level 2)"},
        {"shell to services",
         {{"src/services/updater.hpp", "#pragma once  // services/updater\n"},
          {"src/shell/text.cpp", "#include \"../services/updater.hpp\"\n"}},
         "of layer services (level 2) from layer shell (level 1)"},
        {"services to shell",
         {{"src/shell/text.hpp", "#pragma once  // shell/text\n"},
          {"src/services/secrets.cpp", "#include \"shell/text.hpp\"\n#include <sys/stat.h>\n"}},
         nullptr},
        {"rules to storage",
         {{"src/storage/disks.hpp", "#pragma once  // storage/disks\n"},
          {"src/rules/risk_classifier.cpp", "#include \"../storage/disks.hpp\"\n"}},
         "of layer storage (level 4) from layer rules (level 3)"},
        {"removal to storage",
         {{"src/storage/disks.hpp", "#pragma once  // storage/disks\n"},
          {"src/removal/trash_manager.cpp", "#include <storage/disks.hpp>\n"}},
         nullptr},
        {"archive to ai, of the same level",
         {{"src/ai/ai_advisor.hpp", "#pragma once  // ai/ai_advisor\n"},
          {"src/archive/zip.cpp", "#include \"../ai/ai_advisor.hpp\"\n"}},
         "of layer ai (level 8) from layer archive (level 8)"},
        {"app to webview",
         {{"src/webview/bridge.hpp", "#pragma once  // webview/bridge\n"},
          {"src/app/commands.cpp", "#include \"../webview/bridge.hpp\"\n"}},
         "of layer webview (level 10) from layer app (level 9)"},
        {"cleanup to devsys",
         {{"src/devsys/git_projects.hpp", "#pragma once  // devsys/git_projects\n"},
          {"src/cleanup/watch.cpp", "#include \"devsys/git_projects.hpp\"\n"}},
         nullptr},
        {"a neighbour by its bare name",
         {{"src/rules/exclusions.hpp", "#pragma once  // rules/exclusions\n"},
          {"src/rules/risk_classifier.cpp", "#include \"exclusions.hpp\"\n"}},
         nullptr},
        {"the integration tests and the tools sit on top",
         {app_header,
          {"tests/integration/ipc_test.cpp", "#include \"app/x.hpp\"\n"},
          {"tools/vontrel_ipc.cpp", "#include \"app/x.hpp\"\n"},
          {"bench/hash_throughput.cpp", "#include \"../src/app/x.hpp\"\n"}},
         nullptr},
        {"a link that leads out of the sources",
         {{"src/storage/disks.cpp", "int disks = 0;\n"}},
         "src/storage/stdio.h: a link to a file outside the sources",
         {{"src/storage/stdio.h", "/usr/include/stdio.h"}}},
        // A folder that no layer names.
        {"a source of a new folder",
         {{"src/newfolder/thing.cpp", "int thing = 0;\n"}},
         "src/newfolder/thing.cpp: its folder is in no layer of src/layers.txt"},
        {"an include of a new folder",
         {{"src/newfolder/thing.hpp", "#pragma once  // newfolder/thing\n"},
          {"src/shell/text.cpp", "#include \"../newfolder/thing.hpp\"\n"}},
         "src/shell/text.cpp:1: includes src/newfolder/thing.hpp, in no layer"},
        // The header the build precompiles and forces in front of every
        // source of the layers: a file of the sources there would reach
        // every layer unseen.
        {"a precompiled header that reads a file of the sources",
         {app_header,
          {"src/storage/disks.cpp", "int disks = 0;\n"},
          {"build/CMakeFiles/vontrel_shell.dir/cmake_pch.hxx",
           "#include <vector>\n#include \"../../../src/app/x.hpp\"\n"}},
         "cmake_pch.hxx (build tree): the precompiled header includes src/app/x.hpp",
         {},
         0,
         true},
        {"a precompiled header of the system's headers",
         {{"src/storage/disks.cpp", "int disks = 0;\n"},
          {"build/CMakeFiles/vontrel_shell.dir/cmake_pch.hxx", "#include <vector>\n"}},
         nullptr,
         {},
         0,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Planted tree;
        if (c.precompiled) tree.precompiled();
        for (const auto& f : c.files) tree.file(f.path, f.text);
        for (const auto& [from, to] : c.links) tree.link(from, to);
        auto r = tree.check();
        if (!c.refused) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find(c.refused), std::string::npos) << r.err;
        if (c.problems) {
            EXPECT_NE(r.err.find("check-layers: " + std::to_string(c.problems) + " problem(s)"),
                      std::string::npos)
                << r.err;
        }
    }
}

// A check reads again what changed since the last one (the rest comes from
// its cache) and misses none of it: a header edited to include upwards, a
// link that turns a name the fences resolved into a higher layer's file.
TEST(Layers, ACheckReadsAgainWhatChanged) {
    struct Case {
        const char* what;
        std::function<void(Planted&)> change;
        const char* refused;
    } cases[] = {
        {"a header edited",
         [](Planted& t) {
             t.file("src/storage/disks.hpp", "#pragma once\n#include \"../app/x.hpp\"\n");
         },
         "src/storage/disks.hpp:2: includes src/app/x.hpp of layer app"},
        {"a link that hides the fence's header",
         [](Planted& t) { t.link("src/storage/shell", "../app"); },
         "src/storage/disks.cpp:2: includes src/app/text.hpp of layer app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Planted tree;
        tree.file("src/app/x.hpp", "#pragma once  // app/x\n");
        tree.file("src/app/text.hpp", "#pragma once  // app/text\n");
        tree.file("src/shell/text.hpp", "#pragma once  // shell/text\n");
        tree.file("src/storage/disks.hpp", "#pragma once  // storage/disks\n");
        tree.file("src/storage/disks.cpp", "#include \"disks.hpp\"\n#include \"shell/text.hpp\"\n");
        auto before = tree.check();
        EXPECT_EQ(before.exit_code, 0) << before.err;
        c.change(tree);
        auto after = tree.check();
        EXPECT_EQ(after.exit_code, 1) << after.err;
        EXPECT_NE(after.err.find(c.refused), std::string::npos) << after.err;
    }
}

// A unity build's commands name its batches alone, files of the build tree:
// each source a batch includes is judged with the batch's command.
TEST(Layers, ASourceOfAUnityBatchIsJudged) {
    Planted tree;
    tree.file("src/app/x.hpp", "#pragma once  // app/x\n");
    tree.file("tests/shell/text_test.cpp", "int text_test = 0;\n");
    tree.file("tests/shell/paths_test.cpp", "#include <app/x.hpp>\n");
    tree.batch("build/CMakeFiles/vontrel_tests.dir/Unity/unity_0_cxx.cxx",
               {"tests/shell/text_test.cpp", "tests/shell/paths_test.cpp"});
    auto r = tree.check();
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("tests/shell/paths_test.cpp:1: includes src/app/x.hpp of layer app "
                         "(level 9) from layer shell (level 1)"),
              std::string::npos)
        << r.err;
}

TEST(Layers, ALayerNamesWholeFoldersEachOnce) {
    // A module named on its own, or a folder in two layers, would split a
    // folder between layers.
    for (const char* row : {"2 rules shell/paths\n", "2 again shell\n"}) {
        SCOPED_TRACE(row);
        Planted tree;
        tree.file("src/shell/text.cpp", "int text = 0;\n");
        write_file(tree.root() / "src/layers.txt", std::string("1 shell shell\n") + row);
        auto r = tree.check();
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("a layer names whole folders"), std::string::npos) << r.err;
    }
}

// The compiler holds the fence too: a source of a layer, built with its own
// flags, finds the headers of its layer and of the layers below, and no
// header of a layer above (a source of a unity batch with the batch's).
TEST(Layers, TheCompilerFindsNoHigherHeader) {
    auto db = compile_commands();
    auto flags_of = [&](const std::string& source) -> const nlohmann::json* {
        for (const auto& e : db)
            if (e["file"].get<std::string>().ends_with("/" + source)) return &e;
        return nullptr;
    };
    struct Case {
        const char* source;
        const char* include;
        bool found;
    } cases[] = {
        {"src/shell/text.cpp", "shell/paths.hpp", true},
        {"src/shell/text.cpp", "rules/risk_classifier.hpp", false},
        {"src/storage/disks.cpp", "rules/risk_classifier.hpp", true},
        {"src/storage/disks.cpp", "removal/trash_manager.hpp", false},
        {"src/storage/disks.cpp", "app/commands.hpp", false},
        {"src/removal/trash_listing.cpp", "storage/disks.hpp", true},
        {"src/shell/text.cpp", "services/updater.hpp", false},
        {"src/services/updater.cpp", "shell/text.hpp", true},
        {"src/archive/zip.cpp", "ai/ai_advisor.hpp", false},
        {"src/app/commands.cpp", "ai/ai_advisor.hpp", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.include);
        const auto* entry = flags_of(c.source);
        ASSERT_NE(entry, nullptr);
        // The command up to its output and input, then a preprocessing of a
        // file that includes the header.
        std::string command = (*entry)["command"].get<std::string>();
        auto cut = command.find(" -o ");
        ASSERT_NE(cut, std::string::npos) << command;
        test_support::TempDir dir;
        write_file(dir / "planted.cpp", "#include \"" + std::string(c.include) + "\"\n");
        process::Options o;
        o.argv = {"sh", "-c",
                  command.substr(0, cut) + " -E -o /dev/null " + (dir / "planted.cpp").string()};
        o.cwd = (*entry)["directory"].get<std::string>();
        o.timeout_ms = test_support::scaled_ms(60000);
        auto r = process::run(o);
        ASSERT_TRUE(r.has_value());
        if (c.found) {
            EXPECT_EQ(r->exit_code, 0) << r->err;
        } else {
            EXPECT_NE(r->exit_code, 0);
            EXPECT_NE(r->err.find(std::string(c.include) + ": No such file"), std::string::npos)
                << r->err;
        }
    }
}

// A call upwards needs no include: a declaration written by hand in an object
// of storage, of a function of app, would resolve from the app library at
// the program's link. Each layer's link check, part of the build, links the
// layer's objects with the lower layers alone, and there it stays undefined.
// Declared weak, it links (to nothing) and would reach app in the program:
// the link check then refuses it, and a weak definition that a higher layer
// defines again, by which the higher one would take its place.
TEST(Layers, AnUpwardCallDoesNotLink) {
    const std::string ninja = VONTREL_NINJA;
    ASSERT_FALSE(ninja.empty()) << "the link checks' commands are read from a Ninja build";
    const nlohmann::json* storage = nullptr;
    auto db = compile_commands();
    for (const auto& e : db)
        if (e["file"].get<std::string>().ends_with("/src/storage/disks.cpp")) storage = &e;
    ASSERT_NE(storage, nullptr);
    test_support::TempDir dir;
    // The link check of a layer with one more object of the layer, compiled
    // with the storage's flags: a call of a function declared by hand, on a
    // pointer the compiler cannot know to be null (the sanitizers would drop
    // a call through null).
    const char* undefined = "undefined reference to `";
    const char* weak = "a weak reference to `";
    const char* weak_definition = "a weak definition of `";
    const char* app_call = "app::stop_operations(*static_cast<app::AppState*>(p))";
    struct Case {
        const char* layer;
        const char* declared;  // empty: the layer as it is
        const char* call;
        const char* callee;   // how the linker names it
        const char* refused;  // how the refusal names it, before the callee; null: it links
    } cases[] = {
        {"storage", "", "", "", nullptr},
        {"storage", "namespace app { struct AppState; void stop_operations(AppState&); }", app_call,
         "app::stop_operations(app::AppState&)", undefined},
        {"storage", "namespace file_io { void sync_folder_at(int); }",
         "file_io::sync_folder_at(-1)", "file_io::sync_folder_at(int)", nullptr},
        {"archive", "namespace ai_advisor { long test_timeout_ms(); }",
         "ai_advisor::test_timeout_ms()", "ai_advisor::test_timeout_ms()", undefined},
        {"app", "namespace app { struct AppState; void stop_operations(AppState&); }", app_call,
         "app::stop_operations(app::AppState&)", nullptr},
        {"app", "namespace ai_advisor { long test_timeout_ms(); }", "ai_advisor::test_timeout_ms()",
         "ai_advisor::test_timeout_ms()", nullptr},
        // Declared weak.
        {"storage",
         "namespace app { struct AppState; __attribute__((weak)) void stop_operations(AppState&); "
         "}",
         app_call, "app::stop_operations(app::AppState&)", weak},
        {"archive", "namespace ai_advisor { __attribute__((weak)) long test_timeout_ms(); }",
         "ai_advisor::test_timeout_ms()", "ai_advisor::test_timeout_ms()", weak},
        {"storage", "namespace file_io { __attribute__((weak)) void sync_folder_at(int); }",
         "file_io::sync_folder_at(-1)", "file_io::sync_folder_at(int)", nullptr},
        {"storage",
         "namespace app { struct AppState; __attribute__((weak)) void stop_operations(AppState&) "
         "{} }",
         app_call, "app::stop_operations(app::AppState&)", weak_definition},
        {"storage", "__attribute__((weak)) int planted_weak_hook() { return 0; }",
         "(void)planted_weak_hook()", "planted_weak_hook()", nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layer) + " calls " + c.declared);
        std::string object;
        if (*c.declared) {
            object = (dir / ("planted" + std::to_string(++n) + ".o")).string();
            auto source = dir / ("planted" + std::to_string(n) + ".cpp");
            write_file(source, std::string(c.declared) + "\nvoid planted(void* p) { (void)p; " +
                                   c.call + "; }\n");
            std::string command = (*storage)["command"];
            auto r = run({"sh", "-c",
                          command.substr(0, command.find(" -o ")) + " -o " + object + " -c " +
                              source.string()},
                         (*storage)["directory"].get<std::string>());
            ASSERT_EQ(r.exit_code, 0) << r.err;
        }
        // The link and what follows it (the reading of the program linked),
        // made for a program of this test's own.
        const std::string target = "link-checks/link_check_" + std::string(c.layer);
        const std::string linked = (dir / "linked").string();
        std::string command =
            run({ninja, "-C", BUILD.string(), "-t", "commands", "-s", target}).out;
        const std::string output = " -o " + target + " ";
        auto at = command.find(output);
        ASSERT_NE(at, std::string::npos) << command;
        command.replace(at, output.size(), " " + object + " -o " + linked + " ");
        ASSERT_NE(command.find((BUILD / target).string()), std::string::npos)
            << "the program linked is read: " << command;
        replace_all(command, (BUILD / target).string(), linked);
        auto r = run({"sh", "-c", command}, BUILD);
        if (!c.refused) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
        } else {
            EXPECT_NE(r.exit_code, 0);
            // GNU ld quotes the symbol it misses; LLVM's linker, where it
            // is installed and used, names it after a colon.
            const bool named =
                r.err.find(c.refused + std::string(c.callee) + "'") != std::string::npos ||
                (c.refused == undefined &&
                 r.err.find("undefined symbol: " + std::string(c.callee)) != std::string::npos);
            EXPECT_TRUE(named) << r.err;
        }
    }
}

}  // namespace
