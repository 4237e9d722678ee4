// The layer check that runs before every build: the tree as it is passes, and
// a planted include that runs upwards, in a source or in a test, is caught.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shell/process.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::write_file;

process::Result check_layers(const fs::path& root) {
    process::Options o;
    o.argv = {"python3", std::string(VONTREL_SOURCE_DIR) + "/scripts/check-layers", root.string()};
    o.timeout_ms = 60000;
    auto r = process::run(o);
    EXPECT_TRUE(r.has_value());
    return r ? *r : process::Result{};
}

TEST(Layers, TheTreeIncludesOnlyDownwards) {
    auto r = check_layers(VONTREL_SOURCE_DIR);
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(Layers, AnUpwardIncludeIsCaught) {
    struct Case {
        const char* file;
        const char* include;
        const char* caught;  // what the report says, or null when allowed
    } cases[] = {
        {"src/services/settings_manager.hpp", "cleanup/watch.hpp",
         "layer cleanup (level 7) from layer services"},
        // The services sit above the ground floor.
        {"src/shell/file_io.cpp", "services/updater.hpp",
         "layer services (level 2) from layer shell"},
        {"src/services/secrets.cpp", "shell/text.hpp", nullptr},
        {"src/storage/storage_analyzer.cpp", "cleanup/rebuildable.hpp", "from layer storage"},
        // The rules sit below storage, the removal above it.
        {"src/rules/risk_classifier.cpp", "storage/filesystem_scanner.hpp", "from layer rules"},
        {"src/rules/risk_classifier.cpp", "removal/trash_manager.hpp", "layer removal (level 5)"},
        {"src/removal/trash_manager.cpp", "storage/storage_analyzer.hpp", nullptr},
        {"src/devsys/git_projects.cpp", "cleanup/global_cleanup.hpp", "from layer devsys"},
        {"src/cleanup/global_cleanup.cpp", "devsys/git_projects.hpp", nullptr},
        {"src/archive/zip_writer.cpp", "ai/ai_advisor.hpp",
         "layer ai (level 8) from layer archive"},
        {"src/app/commands.cpp", "webview/bridge.hpp", "from layer app"},
        {"tests/shell/text_test.cpp", "app/commands.hpp", "from layer shell"},
        {"tests/storage/helper.hpp", "removal/restore.hpp", "from layer storage"},
        {"tests/removal_support.hpp", "removal/safe_remove.hpp", "from layer shell"},
        {"tests/integration/ipc_test.cpp", "app/commands.hpp", nullptr},
        {"src/newfolder/thing.cpp", "shell/text.hpp", "in no layer"},
        {"src/shell/text.cpp", "newfolder/thing.hpp", "in no layer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " -> " + c.include);
        test_support::TempDir tree;
        fs::create_directories(tree / "src");
        fs::copy_file(fs::path(VONTREL_SOURCE_DIR) / "src/layers.txt", tree / "src/layers.txt");
        write_file(tree / c.file, "#include <vector>\n#include \"" + std::string(c.include) +
                                      "\"\n#include \"test_support.hpp\"\n");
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

}  // namespace
