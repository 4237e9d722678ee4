// The layer check that runs before every build: the tree as it is passes, and
// a planted include that runs upwards, in a source or in a test and in any
// spelling, is caught; the compiler finds no header of a higher layer either.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/process.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::write_file;

process::Result check_layers(const fs::path& root) {
    process::Options o;
    o.argv = {"python3", std::string(VONTREL_SOURCE_DIR) + "/scripts/check-layers", root.string()};
    o.timeout_ms = test_support::scaled_ms(60000);
    auto r = process::run(o);
    EXPECT_TRUE(r.has_value());
    return r ? *r : process::Result{};
}

TEST(Layers, TheTreeIncludesOnlyDownwards) {
    auto r = check_layers(VONTREL_SOURCE_DIR);
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

// Every spelling of an include is looked up as the compiler would: quotes or
// angle brackets, spaces or none, paths from the include folders or relative
// to the including file, .h headers, and the two layers of one folder.
TEST(Layers, AnUpwardIncludeIsCaught) {
    struct Case {
        const char* file;
        const char* directive;
        const char* caught;            // what the report says, or null when allowed
        const char* beside = nullptr;  // a file planted too, so that the name exists
    } cases[] = {
        {"src/services/settings_manager.hpp", "#include \"cleanup/watch.hpp\"",
         "layer cleanup (level 7) from layer services"},
        // The services sit above the ground floor.
        {"src/shell/file_io.cpp", "#include \"services/updater.hpp\"",
         "layer services (level 2) from layer shell"},
        {"src/services/secrets.cpp", "#include \"shell/text.hpp\"", nullptr},
        {"src/storage/storage_analyzer.cpp", "#include \"cleanup/rebuildable.hpp\"",
         "from layer storage"},
        // The rules sit below storage, the removal above it.
        {"src/rules/risk_classifier.cpp", "#include \"storage/filesystem_scanner.hpp\"",
         "from layer rules"},
        {"src/rules/risk_classifier.cpp", "#include \"removal/trash_manager.hpp\"",
         "layer removal (level 5)"},
        {"src/removal/trash_manager.cpp", "#include \"storage/storage_analyzer.hpp\"", nullptr},
        {"src/devsys/git_projects.cpp", "#include \"cleanup/global_cleanup.hpp\"",
         "from layer devsys"},
        {"src/cleanup/global_cleanup.cpp", "#include \"devsys/git_projects.hpp\"", nullptr},
        {"src/archive/zip_writer.cpp", "#include \"ai/ai_advisor.hpp\"",
         "layer ai (level 8) from layer archive"},
        {"src/app/commands.cpp", "#include \"webview/bridge.hpp\"", "from layer app"},
        {"tests/shell/text_test.cpp", "#include \"app/commands.hpp\"", "from layer shell"},
        {"tests/storage/helper.hpp", "#include \"removal/restore.hpp\"", "from layer storage"},
        {"tests/removal_support.hpp", "#include \"removal/safe_remove.hpp\"", "from layer shell"},
        {"tests/integration/ipc_test.cpp", "#include \"app/commands.hpp\"", nullptr},
        {"src/newfolder/thing.cpp", "#include \"shell/text.hpp\"", "in no layer"},
        {"src/shell/text.cpp", "#include \"newfolder/thing.hpp\"", "in no layer"},
        // Angle brackets, and the spaces the preprocessor allows.
        {"src/storage/disks.cpp", "#include <app/commands.hpp>",
         "layer app (level 9) from layer storage"},
        {"src/shell/text.cpp", "#include<cleanup/watch.hpp>", "from layer shell"},
        {"src/shell/text.cpp", "#include\"cleanup/watch.hpp\"", "from layer shell"},
        {"src/shell/text.cpp", "  #  include   \"cleanup/watch.hpp\"  // the watch",
         "from layer shell"},
        {"src/shell/text.cpp", "#\tinclude\t<cleanup/watch.hpp>", "from layer shell"},
        {"src/storage/disks.cpp", "#include <sys/stat.h>", nullptr},
        {"src/storage/disks.cpp", "#include <shell/text.hpp>", nullptr},
        // Paths relative to the including file.
        {"src/storage/disks.cpp", "#include \"../app/commands.hpp\"",
         "layer app (level 9) from layer storage"},
        {"src/shell/text.cpp", "#include \"./../cleanup/watch.hpp\"", "from layer shell"},
        {"tests/storage/disks_test.cpp", "#include \"../../src/app/commands.hpp\"",
         "from layer storage"},
        {"src/storage/disks.cpp", "#include \"../shell/text.hpp\"", nullptr},
        {"src/shell/text.cpp", "#include \"../../../elsewhere/x.hpp\"", "outside src/"},
        // A bare name in quotes is the including file's neighbour, of its
        // own layer; a relative path may leave the folder for another layer.
        {"src/rules/risk_classifier.cpp", "#include \"exclusions.hpp\"", nullptr,
         "src/rules/exclusions.hpp"},
        {"src/rules/cleanup_policy.cpp", "#include \"../removal/restore.hpp\"",
         "layer removal (level 5) from layer rules", "src/removal/restore.hpp"},
        {"src/rules/exclusions.hpp", "#include \"./../removal/safe_remove.hpp\"",
         "layer removal (level 5)"},
        {"src/removal/trash_manager.cpp", "#include \"../rules/risk_classifier.hpp\"", nullptr,
         "src/rules/risk_classifier.hpp"},
        // .h headers, included and including.
        {"src/shell/text.cpp", "#include \"app/legacy.h\"", "from layer shell"},
        {"src/shell/legacy.h", "#include \"app/commands.hpp\"", "from layer shell"},
        {"src/storage/old.c", "#include <cleanup/watch.hpp>", "from layer storage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.directive);
        test_support::TempDir tree;
        fs::create_directories(tree / "src");
        fs::copy_file(fs::path(VONTREL_SOURCE_DIR) / "src/layers.txt", tree / "src/layers.txt");
        write_file(tree / c.file, "#include <vector>\n" + std::string(c.directive) +
                                      "\n#include \"test_support.hpp\"\n");
        if (c.beside) write_file(tree / c.beside, "#pragma once\n");
        auto r = check_layers(tree.path());
        if (!c.caught) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(std::string(c.file)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.caught), std::string::npos) << r.err;
    }
}

TEST(Layers, ALayerNamesWholeFoldersEachOnce) {
    // A module named on its own, or a folder in two layers, would split a
    // folder between layers.
    for (const char* row : {"2 rules shell/paths\n", "2 again shell\n"}) {
        SCOPED_TRACE(row);
        test_support::TempDir tree;
        write_file(tree / "src/layers.txt", std::string("1 shell shell\n") + row);
        write_file(tree / "src/shell/text.cpp", "#include \"shell/paths.hpp\"\n");
        auto r = check_layers(tree.path());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("a layer names whole folders"), std::string::npos) << r.err;
    }
}

// The compiler holds the fence too: a source of a layer, built with its own
// flags, finds the headers of its layer and of the layers below, and no
// header of a layer above.
TEST(Layers, TheCompilerFindsNoHigherHeader) {
    auto db = nlohmann::json::parse(
        test_support::read_file(fs::path(VONTREL_BUILD_DIR) / "compile_commands.json"));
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
        {"src/removal/trash_manager.cpp", "storage/disks.hpp", true},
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

}  // namespace
