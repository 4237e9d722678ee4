// What a provider is told about one item: sizes from the scan index, the
// children of ordinary folders, and the names that stay on this machine.
#include "ai/ai_payload.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "shell/dates.hpp"
#include "test_support.hpp"

namespace ai_payload_test {

namespace {

using namespace ai_advisor;
using risk_classifier::RiskLevel;
using risk_classifier::Roots;
namespace fs = std::filesystem;

// Gives each test its own temporary home folder and the `Roots` built from it. `home` is
// initialised from `tmp`, so `tmp` must stay declared first. GoogleTest makes a new fixture object
// for each test and calls `SetUp` before its body, so files written by one test are not seen by
// another.
struct Home : ::testing::Test {
    test_support::TempDir tmp;
    fs::path home = tmp / "home";
    Roots roots;

    void SetUp() override {
        fs::create_directories(home);
        // Documents and Downloads are only named here, not created: a test that needs one makes it
        // by writing a file below it.
        risk_classifier::UserFolders folders;
        folders.documents = home / "Documents";
        folders.downloads = home / "Downloads";
        roots = Roots::for_user(home, folders, {});
    }

    // Answers the device and inode pair under which the scan index files a folder. `lstat` does
    // not follow a link, so a symbolic link gets its own key and not its target's. The path must
    // exist, as the result of the call is not looked at.
    filesystem_scanner::DevIno key_of(const fs::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }

    // Builds the payload of a path that must be describable. An error is recorded as a test
    // failure and an empty payload returned, so the caller goes on without reading a value that is
    // not there. A test that expects the error calls `build_payload` itself.
    AiPayload payload(const fs::path& p, bool hide,
                      const filesystem_scanner::ScanIndex* index = nullptr) {
        auto r = build_payload(p, index, roots, hide);
        EXPECT_TRUE(r) << p;
        return r ? *r : AiPayload{};
    }
};

TEST_F(Home, FolderSizesComeFromTheIndexOfItsRoot) {
    auto cache = home / ".cache/thumbs";
    fs::create_directories(cache);
    filesystem_scanner::ScanIndex index;
    index.root = home;
    // The end of the scan is set a minute ahead, so the folder created just above is not newer
    // than the index.
    index.finishedUnix = static_cast<uint64_t>(std::time(nullptr)) + 60;
    // The first three numbers are allocated bytes, logical bytes and files. They differ from one
    // another, so a mix-up of two fields would show in the checks below.
    index.dirs[key_of(cache)] = {4096, 1000, 3, 0, 0, 0};
    auto p = payload(cache, true, &index);
    EXPECT_EQ(p.allocatedBytes, 4096u);
    EXPECT_EQ(p.logicalBytes, 1000u);
    EXPECT_EQ(p.files, 3u);
    EXPECT_EQ(p.kind, "dossier");
    EXPECT_EQ(p.path, "~/.cache/thumbs");

    // An index of another root knows nothing of it.
    index.root = tmp / "elsewhere";
    // The folder's record is still in `dirs` under the same key. Only the root has changed, so the
    // absent sizes come from the root not covering the path.
    auto q = payload(cache, true, &index);
    EXPECT_FALSE(q.allocatedBytes);
    EXPECT_FALSE(q.logicalBytes);
    EXPECT_FALSE(q.files);
}

TEST_F(Home, ChildrenOfAnOrdinaryFolderSortedByBytes) {
    auto dir = home / ".cache/many";
    // The letter wraps after 26 files, and the number keeps the names distinct: i = 0 gives "a0"
    // and i = 26 gives "a26". With "Zed" the folder holds 31 files, more than the 25 a payload
    // lists.
    for (int i = 0; i < 30; ++i)
        test_support::write_file(
            dir / (std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i)), "");
    test_support::write_file(dir / "Zed", "");
    auto p = payload(dir, true);
    ASSERT_EQ(p.children.size(), 25u);
    EXPECT_EQ(p.children.front(), "Zed");  // upper case sorts first
    // The order is that of `std::string`, byte by byte, so "a26" comes before "b1" and digits are
    // not compared as numbers.
    EXPECT_TRUE(std::is_sorted(p.children.begin(), p.children.end()));
}

TEST_F(Home, PrivateNamesAreMaskedWhenHidden) {
    test_support::write_file(home / "Documents/Taxes/2023/scan.PDF", "x");
    test_support::write_file(home / "Documents/notes/a.txt", "x");
    test_support::write_file(home / "Dropbox/Photos/b.jpg", "x");
    test_support::write_file(home / ".ssh/id_ed25519", "secret");
    test_support::write_file(home / ".hidden", "x");
    // The words that replace a name are translated, so the language is fixed for as long as `en`
    // lives.
    test_support::English en(true);
    // `hidden` and `shown` are the paths expected with and without masking. An empty `hidden`
    // skips both path checks, for a path whose text depends on the temporary folder.
    struct Case {
        fs::path path;
        std::string hidden, shown;
        RiskLevel level;
    };
    // In the first case "~" and "Documents" stay, "Taxes/2023" becomes one ellipsis, and
    // "scan.PDF" becomes "file" with its extension in lower case. With three parts there is no
    // middle to cut and only the last one changes. `id_ed25519` has no extension, so nothing
    // follows "file".
    const Case cases[] = {
        {home / "Documents/Taxes/2023/scan.PDF", "~/Documents/\u2026/file.pdf",
         "~/Documents/Taxes/2023/scan.PDF", RiskLevel::personnel},
        {home / "Documents/notes", "~/Documents/folder", "~/Documents/notes", RiskLevel::personnel},
        // Two parts are never cut.
        {home / "Documents", "~/Documents", "~/Documents", RiskLevel::protege},
        {home, "~", "~", RiskLevel::protege},
        // Cloud folders: the flag counts as well as the level.
        {home / "Dropbox/Photos", "~/Dropbox/folder", "~/Dropbox/Photos", RiskLevel::personnel},
        // What the safety rules protect is masked like personal data.
        {home / ".ssh/id_ed25519", "~/.ssh/file", "~/.ssh/id_ed25519", RiskLevel::protege},
        {tmp / "outside/x.log", "", "", RiskLevel::protege},
    };
    test_support::write_file(tmp / "outside/x.log", "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.native());
        // Both payloads come from the same file and differ only in the flag, so a difference in
        // their paths is due to the masking alone.
        auto hidden = payload(c.path, true);
        auto shown = payload(c.path, false);
        EXPECT_EQ(hidden.riskLevel, c.level);
        if (!c.hidden.empty()) {
            EXPECT_EQ(hidden.path, c.hidden);
            EXPECT_EQ(shown.path, c.shown);
        }
        // No child of a private folder is listed, names shown or not.
        EXPECT_TRUE(hidden.children.empty());
        EXPECT_TRUE(shown.children.empty());
    }
    auto outside = payload(tmp / "outside/x.log", true);
    // The start of this path is the temporary folder's, so only its last 9 characters, the length
    // of "/file.log", are compared. The next check makes sure the real name is not left elsewhere
    // in the path.
    EXPECT_EQ(outside.path.substr(outside.path.size() - 9), "/file.log");
    EXPECT_EQ(outside.path.find("x.log"), std::string::npos);
    // The dot that starts a hidden file's name does not begin an extension.
    EXPECT_EQ(payload(home / ".hidden", true).extension, "");
}

TEST_F(Home, KindsExtensionsAndDates) {
    test_support::write_file(home / "Projects/app/build.log", "12345");
    fs::create_directories(home / "Projects/app/dir");
    // The link has a dot in its name and a folder as its target, so it would read as extension "d"
    // or kind "dossier" if it were taken for a file or followed.
    fs::create_symlink(home / "Projects/app/dir", home / "Projects/app/link.d");
    auto file = payload(home / "Projects/app/build.log", true);
    EXPECT_EQ(file.kind, "fichier");
    EXPECT_EQ(file.extension, "log");
    EXPECT_EQ(file.logicalBytes, 5u);
    EXPECT_FALSE(file.files);
    ASSERT_TRUE(file.modified);
    // The date is that of the test run, so only the length of the YYYY-MM-DD form is checked.
    EXPECT_EQ(file.modified->size(), 10u);
    auto link = payload(home / "Projects/app/link.d", true);
    EXPECT_EQ(link.kind, "lien symbolique");
    EXPECT_EQ(link.extension, "");
    EXPECT_TRUE(link.children.empty());
    EXPECT_EQ(link.system, "Linux");

    test_support::English fr(false);
    // Called directly because `payload` would count the expected error as a failure. The message
    // is translated, hence the language set just above.
    auto gone = build_payload(home / "missing", nullptr, roots, true);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Cet élément n'existe plus.");
}

TEST(AiPayload, MaskingRuleAndLabels) {
    // `shortened` is the path as `short_path` gives it and `path` the real one. `folder` chooses
    // between the words for a folder and for a file.
    struct Case {
        std::string shortened;
        bool folder;
        std::string path, en, fr;
    };
    // In an absolute path the leading slash counts as a part: "/media/a.jpg" has three, so its
    // last one is masked, while "~/Documents" has two and stays whole.
    const Case cases[] = {
        {"~/Documents/Taxes/2023/scan.PDF", false, "/h/Documents/Taxes/2023/scan.PDF",
         "~/Documents/\u2026/file.pdf", "~/Documents/\u2026/fichier.pdf"},
        {"~/Documents/notes", true, "/h/Documents/notes", "~/Documents/folder",
         "~/Documents/dossier"},
        {"~/Documents", true, "/h/Documents", "~/Documents", "~/Documents"},
        {"/media/disk/Photos/a.jpg", false, "/media/disk/Photos/a.jpg", "/media/\u2026/file.jpg",
         "/media/\u2026/fichier.jpg"},
        {"/media/a.jpg", false, "/media/a.jpg", "/media/file.jpg", "/media/fichier.jpg"},
        {"~/.bashrc_x/y", false, "/h/.bashrc_x/y", "~/.bashrc_x/file", "~/.bashrc_x/fichier"},
    };
    for (const auto& c : cases) {
        test_support::English en(true);
        EXPECT_EQ(masked_path(c.shortened, c.folder, c.path), c.en);
        // Made while `en` is still alive: the later object decides the language, so the same call
        // now gives the French word.
        test_support::English fr(false);
        EXPECT_EQ(masked_path(c.shortened, c.folder, c.path), c.fr);
    }
    EXPECT_EQ(short_path("/home/u", "/home/u"), "~");
    EXPECT_EQ(short_path("/home/u/a//b/", "/home/u"), "~/a/b");
    // The home folder must match as whole parts: "/home/uu" begins with the text "/home/u" but is
    // another folder, so the path stays as it was.
    EXPECT_EQ(short_path("/home/uu/a", "/home/u"), "/home/uu/a");
}

// The payload's dates are the UTC days of the shell's calendar.
TEST(AiPayload, DatesAndTheMessage) {
    // The four times are the epoch, the leap day of a century year, an ordinary midnight, and the
    // last second of the year 9999, where the day must not yet roll over.
    EXPECT_EQ(dates::utc_day(0), "1970-01-01");
    EXPECT_EQ(dates::utc_day(951782400), "2000-02-29");
    EXPECT_EQ(dates::utc_day(1714521600), "2024-05-01");
    EXPECT_EQ(dates::utc_day(253402300799), "9999-12-31");

    AiPayload p;
    p.system = "Linux";
    p.path = "~/a";
    p.kind = "fichier";
    p.allocatedBytes = 4096;
    p.riskReason = "r";
    // The whole text is compared, so field order and indentation count too. Values not set are
    // written as null and not left out, and `riskLevel`, which the test does not set, shows its
    // default "prudence".
    EXPECT_EQ(element_message(p),
              "Métadonnées de l'élément :\n<element>\n{\n"
              "  \"system\": \"Linux\",\n  \"path\": \"~/a\",\n  \"kind\": \"fichier\",\n"
              "  \"extension\": \"\",\n  \"allocatedBytes\": 4096,\n  \"logicalBytes\": null,\n"
              "  \"files\": null,\n  \"created\": null,\n  \"modified\": null,\n"
              "  \"cloudOnly\": false,\n  \"riskLevel\": \"prudence\",\n  \"riskReason\": \"r\",\n"
              "  \"children\": []\n}\n</element>");
}

}  // namespace

}  // namespace ai_payload_test
