#include "devsys/developer_tools.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace fs = std::filesystem;

TEST(LegacyCursorDatabases, OnlyNumberedRegularFilesLargestFirst) {
    test_support::TempDir home;
    const fs::path dir = home / ".config/Cursor/User/globalStorage";
    test_support::write_file(dir / "state.vscdb.corrupted.1", "aa");
    test_support::write_file(dir / "state.vscdb.corrupted.22", "aaaa");
    test_support::write_file(dir / "state.vscdb.corrupted.", "a");  // no digits: still one
    test_support::write_file(dir / "state.vscdb.corrupted.1a", "aaaaaa");
    test_support::write_file(dir / "state.vscdb", "aaaaaaa");
    fs::create_directories(dir / "state.vscdb.corrupted.3");
    fs::create_symlink(dir / "state.vscdb", dir / "state.vscdb.corrupted.4");
    auto dbs = developer_tools::legacy_cursor_databases(home.path().string());
    std::vector<std::string> names;
    for (const auto& db : dbs) names.push_back(db.name + "=" + std::to_string(db.bytes));
    EXPECT_EQ(names,
              (std::vector<std::string>{"state.vscdb.corrupted.22=4", "state.vscdb.corrupted.1=2",
                                        "state.vscdb.corrupted.=1"}));
    EXPECT_GT(dbs[0].modifiedUnix, 0u);
    EXPECT_TRUE(developer_tools::legacy_cursor_databases((home / "nobody").string()).empty());
}
