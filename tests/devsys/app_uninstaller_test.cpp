/*
 * Checks how the leftovers of an application are found from its bundle. The identifier is read
 * from Contents/Info.plist by a plutil program, here a shell script, then combined with a table of
 * places in the Library folder to give candidates, which are measured, sorted and marked as
 * proposed or not. The fixture builds a home, a script and the roots anew for each test, so
 * nothing of the real machine is looked at.
 */
#include "devsys/app_uninstaller.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace app_uninstaller_test {

namespace fs = std::filesystem;
namespace au = app_uninstaller;
using test_support::du_bytes;
using test_support::write_file;

namespace {

// A stand-in for plutil: "-extract KEY raw -o - PLIST" prints the value of
// the line "KEY=value" of PLIST; a missing file fails as plutil does.
const char* FAKE_PLUTIL = R"(#!/bin/sh
[ "$1" = "-extract" ] && [ "$3" = "raw" ] && [ "$4" = "-o" ] && [ "$5" = "-" ] || exit 2
[ -f "$6" ] || exit 1
sed -n "s/^$2=//p" "$6"
)";

// The size matters more than the content: it decides the order of the rows, which are sorted by
// the space they take.
void fill(const fs::path& p, size_t bytes) {
    write_file(p, std::string(bytes, 'x'));
}

// `tmp` has to stay the first member: members are initialised in the order of their declaration,
// and the paths below are built from it.
struct Bundles : ::testing::Test {
    test_support::TempDir tmp;
    test_support::English en;
    fs::path home = tmp / "home";
    fs::path library = home / "Library";
    fs::path plutil = tmp / "bin/plutil";
    risk_classifier::Roots roots;

    void SetUp() override {
        fs::create_directories(home);
        write_file(plutil, FAKE_PLUTIL);
        // A written file is not executable by itself; without this the script could not be started
        // and the identifiers would be unreadable.
        fs::permissions(plutil, fs::perms::owner_all);
        roots = risk_classifier::Roots::for_os(home, 2);
    }

    // The bundle is no more than its Info.plist, written as KEY=value lines for the script and not
    // in the real format.
    fs::path bundle(const std::string& name, const std::string& plist) {
        fs::path b = tmp / "Applications" / name;
        write_file(b / "Contents/Info.plist", plist);
        return b;
    }

    std::expected<std::vector<au::Leftover>, std::string> leftovers(const fs::path& b) {
        return au::leftovers(b.string(), nullptr, roots, plutil.string());
    }
};

TEST_F(Bundles, TheIdentifierIsReadWithPlutilOrNotAtAll) {
    // Spaces around a value are trimmed, and a value that is blank after trimming counts as
    // absent, so `Empty` gives nothing rather than an empty text.
    const fs::path b = bundle("Editor.app", "CFBundleIdentifier=  com.example.editor \nEmpty= \n");
    EXPECT_EQ(au::plist_value(b.string(), "CFBundleIdentifier", plutil.string()),
              std::optional<std::string>("com.example.editor"));
    EXPECT_EQ(au::plist_value(b.string(), "Empty", plutil.string()), std::nullopt);
    EXPECT_EQ(au::plist_value((tmp / "Plain.app").string(), "CFBundleIdentifier", plutil.string()),
              std::nullopt)
        << "no Contents/Info.plist";
    EXPECT_EQ(au::plist_value(b.string(), "CFBundleIdentifier", (tmp / "no-plutil").string()),
              std::nullopt)
        << "no program";

    // Each is the leftovers' one message; an identifier that is not one
    // path component is refused.
    const fs::path up = bundle("Up.app", "CFBundleIdentifier=../..\n");
    // Plain.app is never created and Blank.app has no identifier line; both end in the same
    // message. Up.app does have a value, so its message quotes what was refused.
    const std::pair<fs::path, const char*> cases[] = {
        {tmp / "Plain.app", "Cannot read the app identifier."},
        {bundle("Blank.app", "CFBundleName=Blank\n"), "Cannot read the app identifier."},
        {up, "App identifier refused: ../.."},
    };
    for (const auto& [path, message] : cases) {
        auto rows = leftovers(path);
        ASSERT_FALSE(rows) << path;
        EXPECT_EQ(rows.error(), message) << path;
    }
    // The same bundle is readable with the script, so the failure here comes from the missing
    // program alone.
    auto missing = au::leftovers(b.string(), nullptr, roots, (tmp / "no-plutil").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Cannot read the app identifier.");
}

TEST_F(Bundles, LeftoversOfThePlacesTableLargestFirst) {
    const fs::path b = bundle("Editor.app", "CFBundleIdentifier=com.example.editor\n");
    // The sizes are far enough apart to fix the order of most rows, from 300000 bytes down; the
    // decoys that must not match are mixed in among them.
    fill(library / "Caches/com.example.editor/blob", 300'000);
    fill(library / "Caches/Editor/by-name", 100'000);
    fill(library / "Application Support/com.example.editor/data", 200'000);
    fill(library / "Preferences/com.example.editor.plist", 16'000);
    fill(library / "Preferences/ByHost/com.example.editor.ABCD.plist", 1'000);
    fill(library / "Preferences/ByHost/com.example.editorial.plist", 1'000);  // no "id."
    fill(library / "LaunchAgents/com.example.editor.agent.plist", 9'000);
    // In LaunchAgents the name must end in .plist as well as begin with the identifier, so this
    // one is not listed.
    fill(library / "LaunchAgents/com.example.editor.txt", 2'000);
    // What follows the first dot must be the identifier: "ABCDE12345." is skipped and the rest
    // matches.
    fill(library / "Group Containers/ABCDE12345.com.example.editor/g", 50'000);
    fill(library / "Group Containers/com.example.editor/g", 20'000);  // "example..." after the dot
    fill(library / "Group Containers/nodot/g", 20'000);
    fill(library / "Saved Application State/com.example.editor.savedState/s", 30'000);
    fs::create_directories(library / "Logs");
    // The target does not exist. The link must still be found, and measured as itself without
    // being followed, which makes it the smallest row.
    fs::create_symlink(home / "elsewhere", library / "Logs/com.example.editor");
    fill(library / "Containers/other.app.id/c", 50'000);

    auto rows = leftovers(b);
    ASSERT_TRUE(rows) << rows.error();
    std::vector<std::string> got;
    // Each row becomes one text of path, note and mark, so a failure shows the whole list at once.
    for (const auto& r : *rows)
        got.push_back(fs::path(r.entry.path).lexically_relative(library).string() + "|" + r.note +
                      (r.recommended ? "|proposed" : ""));
    // Caches/Editor was found through the bundle's name, which another application could share, so
    // it is listed with a warning and is not proposed.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "Caches/com.example.editor|Cache|proposed",
                       "Application Support/com.example.editor|App data|proposed",
                       "Caches/Editor|Cache · found by name, check it",
                       "Group Containers/ABCDE12345.com.example.editor|Shared container|proposed",
                       "Saved Application State/com.example.editor.savedState|Window "
                       "state|proposed",
                       "Preferences/com.example.editor.plist|Preferences|proposed",
                       "LaunchAgents/com.example.editor.agent.plist|Launch at login|proposed",
                       "Preferences/ByHost/com.example.editor.ABCD.plist|Preferences|proposed",
                       "Logs/com.example.editor|Logs|proposed",
                   }));
    for (size_t i = 1; i < rows->size(); ++i)
        EXPECT_GE((*rows)[i - 1].entry.allocated, (*rows)[i].entry.allocated);
    EXPECT_EQ((*rows)[0].entry.allocated,
              std::optional<uint64_t>(du_bytes(library / "Caches/com.example.editor")));
    EXPECT_EQ(rows->back().entry.kind, "symlink") << "a link is measured as a link";
    EXPECT_FALSE((*rows)[0].entry.fingerprint.empty());

    auto j = au::to_json((*rows)[0]);
    // The JSON keeps its order and begins with the entry's own fields; the note and the
    // recommendation are on the same level, not in a nested object.
    EXPECT_EQ(j.begin().key(), "name");
    EXPECT_EQ(j["note"], "Cache");
    EXPECT_EQ(j["recommended"], true);
}

TEST_F(Bundles, ProtectedDataInsideIsNeverProposed) {
    const fs::path b = bundle("Editor.app", "CFBundleIdentifier=com.example.editor\n");
    fill(library / "Containers/com.example.editor/Data/keys/k", 4'000);
    // The place lies deep inside the container, so the container is still listed, but its note
    // says why and it loses its recommendation: deleting it would take the keys along.
    roots.sensitive.push_back(library / "Containers/com.example.editor/Data/keys");
    // The sensitive place itself is no leftover of its own.
    roots.sensitive.push_back(library / "Caches/com.example.editor");
    fill(library / "Caches/com.example.editor/c", 4'000);

    auto rows = leftovers(b);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    for (const auto& r : *rows) {
        if (r.entry.path == (library / "Containers/com.example.editor").string()) {
            EXPECT_EQ(r.note, "Container (data and settings) · contains protected data");
            EXPECT_FALSE(r.recommended);
        } else {
            EXPECT_EQ(r.note, "Cache");
        }
    }
}

TEST_F(Bundles, ANameThatIsTheIdentifierOrNoComponentAddsNothing) {
    fill(library / "Caches/com.example.editor/c", 1'000);
    fill(library / "Caches/other", 1'000);
    // The bundle's name is its identifier: one row, found by the identifier.
    auto same = au::candidates(library.string(), "com.example.editor", "com.example.editor");
    ASSERT_EQ(same.size(), 1u);
    EXPECT_TRUE(same[0].by_id);
    // An empty name would be the "Caches" folder itself; ".." its parent.
    for (const char* name : {"", "..", "."}) {
        auto found = au::candidates(library.string(), "com.example.editor", name);
        ASSERT_EQ(found.size(), 1u) << name;
        EXPECT_EQ(found[0].path, (library / "Caches/com.example.editor").string()) << name;
    }
    // A candidate gone before it is measured is left out.
    std::vector<au::Candidate> gone = {{(library / "missing").string(), "Cache", true}};
    EXPECT_TRUE(au::measured(gone, nullptr, roots).empty());
}

TEST(AppIdentifier, OneComponentOnly) {
    // A leading dot is allowed, as in ".hidden", but two dots in a row are refused even inside a
    // name such as "a..b".
    for (const char* ok : {"org.example.App", "firefox", "a.b-c_d", ".hidden"})
        EXPECT_TRUE(au::valid_identifier(ok)) << ok;
    for (const char* bad : {"", ".", "..", "../x", "a/b", "/abs", "a..b", "x/"})
        EXPECT_FALSE(au::valid_identifier(bad)) << bad;
    // Built with an explicit length, as a plain literal would end at the zero byte. System calls
    // would stop there too and see only "a", a different path from the one that was checked.
    EXPECT_FALSE(au::valid_identifier(std::string("a\0b", 3)));
}

}  // namespace

}  // namespace app_uninstaller_test
