/*
 * Checks how leftover IDE and editor folders are found, judged and summed up. The collectors
 * jetbrains and vscode_family turn installation files and data folders into Drafts, a map from
 * product name to candidate items; inventory then measures the items, drops those that have
 * vanished and withdraws the proposals of a product whose program is running. Version order
 * follows lists of numbers rather than text, so the first test pins down version_key before the
 * later ones build on it. The later tests create a temporary directory tree, run one stage and
 * compare rows or fields with a written-out expectation.
 */
#include "devsys/ide_cleanup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "test_support.hpp"

namespace ide_cleanup_test {

namespace fs = std::filesystem;
using test_support::du_bytes;
using test_support::TempDir;
using test_support::write_file;
using Key = std::vector<uint64_t>;

TEST(IdeCleanup, VersionKeysAndVersionedNames) {
    // A run of digits gives one number and what stands between runs is dropped, so a1b22c gives
    // {1, 22} and text without digits gives an empty key. A run that overflows counts as 0 but
    // keeps its place: the 25-digit case is {0, 1}, not {1}.
    struct KeyCase {
        std::string_view text;
        Key key;
    } keys[] = {
        {"2024.1", {2024, 1}},
        {"2024.10", {2024, 10}},
        {"a1b22c", {1, 22}},
        {"", {}},
        {"1.2.3-beta4", {1, 2, 3, 4}},
        {"1234567890123456789012345.1", {0, 1}},  // too large for 64 bits
    };
    for (const auto& c : keys) EXPECT_EQ(ide_cleanup::version_key(c.text), c.key) << c.text;
    // Compared as text, 2024.9 would sort after 2024.10. Keys are vectors, which compare element
    // by element with a prefix being the smaller, so {2024, 1} is below {2024, 1, 1}.
    EXPECT_GT(ide_cleanup::version_key("2024.10"), ide_cleanup::version_key("2024.9"));
    EXPECT_GT(ide_cleanup::version_key("2024.1.1"), ide_cleanup::version_key("2024.1"));
    // Leading zeros vanish, so these two spellings are one version. Folders named either way tie
    // later on, and neither counts as the older.
    EXPECT_EQ(ide_cleanup::version_key("2024.01"), ide_cleanup::version_key("2024.1"));

    using Split = std::optional<std::pair<std::string, std::string>>;
    // Both halves come back as text, unparsed. The rest after the prefix must consist of digits
    // and dots, contain a dot and be long enough: the six bytes of 2024.1 pass, the four of 14.1
    // do not. A doubled dot is accepted.
    struct SplitCase {
        std::string_view name;
        Split split;
    } splits[] = {
        {"IntelliJIdea2024.1", std::pair{"IntelliJIdea", "2024.1"}},
        {"Rider2024..1", std::pair{"Rider", "2024..1"}},
        {"Idea14.1", std::nullopt},      // the rest has 4 bytes
        {"2024.1", std::nullopt},        // empty prefix
        {"GoLand202412", std::nullopt},  // no dot
        {"PyCharm2024.1-backup", std::nullopt},
        {"consentOptions", std::nullopt},
    };
    for (const auto& c : splits) EXPECT_EQ(ide_cleanup::split_versioned(c.name), c.split) << c.name;
}

namespace {

// One draft item, flattened for comparison. The item's version and itemKind are not part of it and
// are checked separately where they matter.
struct Row {
    std::string product, name, status, note;
    bool recommended;
};

// Sorting makes the result independent of the order in which the folders were found, since
// directory listings promise none. An expected table must follow the same key, product, then name,
// then note, or the vectors differ although they hold the same rows.
std::vector<Row> rows_of(const ide_cleanup::Drafts& drafts) {
    std::vector<Row> out;
    for (const auto& [key, d] : drafts)
        for (const auto& i : d.items)
            out.push_back({key, i.path.filename().string(), i.status, i.note, i.recommended});
    std::ranges::sort(out, [](const Row& a, const Row& b) {
        return std::tie(a.product, a.name, a.note) < std::tie(b.product, b.name, b.note);
    });
    return out;
}

// This operator and the next share the unnamed namespace with Row so that argument-dependent
// lookup finds them from inside the vector comparison and GoogleTest's printer. A field added to
// Row must be added here too, or a difference in it goes unseen.
bool operator==(const Row& a, const Row& b) {
    return std::tie(a.product, a.name, a.status, a.note, a.recommended) ==
           std::tie(b.product, b.name, b.status, b.note, b.recommended);
}

std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.product << "/" << r.name << " " << r.status << " [" << r.note << "] "
              << r.recommended;
}

}  // namespace

// An installation is known by its product-info.json: dataDirectoryName tells which data folder is
// in use, and name becomes the product's title. Folders with the same prefix and another version
// are judged against it, while a prefix without an installation counts as uninstalled.
TEST(IdeCleanup, JetBrainsFoldersByInstalledVersion) {
    test_support::English en;
    TempDir tmp;
    const fs::path apps = tmp / "apps", cache = tmp / "cache", config = tmp / "config";
    write_file(
        apps / "idea/product-info.json",
        R"({"name":"IntelliJ IDEA","version":"2024.1.4","dataDirectoryName":"IntelliJIdea2024.1",)"
        R"("launch":[{"launcherPath":"bin/idea.sh"}]})");
    // This installation lies one level deeper. Its prefix is PyCharmCE, so the cache folder
    // PyCharm2023.3 does not belong to it: prefixes have to match whole.
    write_file(apps / "pycharm/current/product-info.json",
               R"({"name":"PyCharm CE","version":"2024.1","dataDirectoryName":"PyCharmCE2024.1"})");
    // A broken first candidate hides a valid second one.
    write_file(apps / "broken/Contents/Resources/product-info.json", "{not json");
    write_file(apps / "broken/product-info.json",
               R"({"name":"GoLand","dataDirectoryName":"GoLand2024.1"})");
    // A missing name, or a dataDirectoryName that is a number, means the file describes no
    // installation. The folders of these two products therefore come out as uninstalled.
    write_file(apps / "nameless/product-info.json", R"({"dataDirectoryName":"CLion2024.1"})");
    write_file(apps / "numbered/product-info.json", R"({"name":"Rider","dataDirectoryName":5})");
    write_file(apps / "plain-file", "x");
    // The last three names do not split into a product and a version, so they give no row.
    for (auto d : {"IntelliJIdea2024.1", "IntelliJIdea2023.3", "IntelliJIdea2024.2",
                   "WebStorm2024.1", "PyCharm2023.3", "GoLand2024.1", "CLion2024.1",
                   "consentOptions", "Toolbox", "IdeaIC14.1"})
        fs::create_directories(cache / d);
    write_file(cache / "Rider2024.1", "a file, not a folder");
    // The two WebStorm folders show the rule for settings: the highest version is kept and the
    // lower one is proposed. The cache folder of 2024.1 stays out of that comparison, or 2023.2
    // would be proposed as well.
    for (auto d :
         {"WebStorm2023.1", "WebStorm2023.2", "IntelliJIdea2023.1", "Rider2024.01", "Rider2024.1"})
        fs::create_directories(config / d);

    // The first list holds the places searched for installations, the second the data folders,
    // each with a label that tells caches from settings. A place that does not exist is passed
    // over.
    ide_cleanup::JetBrainsPlaces places{{apps, tmp / "missing"},
                                        {{cache, "cache"}, {config, "settings"}}};
    auto drafts = ide_cleanup::jetbrains(places);
    const std::string OLD = "Old version, replaced",
                      KEEP =
                          "Settings and plugins: keep them if you plan to reinstall this product";
    // The folder in use is filed under the installation's own name and its other versions under
    // the bare prefix, so one installation fills two products. Against the installed 2024.1, the
    // 2023.3 folder is older and 2024.2 newer; both are proposed, with different notes.
    std::vector<Row> want = {
        {"CLion", "CLion2024.1", "uninstalled", "Uninstalled product", true},
        {"GoLand", "GoLand2024.1", "uninstalled", "Uninstalled product", true},
        {"IntelliJ IDEA", "IntelliJIdea2024.1", "current", "Installed version: in use", false},
        {"IntelliJIdea", "IntelliJIdea2023.1", "old", KEEP, false},  // the only settings folder
        {"IntelliJIdea", "IntelliJIdea2023.3", "old", OLD, true},
        {"IntelliJIdea", "IntelliJIdea2024.2", "old",
         "Newer version that is no longer installed (a trial?)", true},
        {"PyCharm", "PyCharm2023.3", "uninstalled", "Uninstalled product", true},
        // Equal keys: neither is newer than the one kept.
        {"Rider", "Rider2024.01", "uninstalled", KEEP, false},
        {"Rider", "Rider2024.1", "uninstalled", KEEP, false},
        {"WebStorm", "WebStorm2023.1", "uninstalled",
         "Settings of an old version, carried over by a newer one", true},
        {"WebStorm", "WebStorm2023.2", "uninstalled", KEEP, false},
        {"WebStorm", "WebStorm2024.1", "uninstalled", "Uninstalled product", true},
    };
    EXPECT_EQ(rows_of(drafts), want);
    // Both products take version and programs from the one installation, and the version is the
    // 2024.1.4 stated in the file, not the 2024.1 of the folder name.
    EXPECT_EQ(drafts["IntelliJ IDEA"].installedVersion, "2024.1.4");
    EXPECT_EQ(drafts["IntelliJIdea"].installedVersion, "2024.1.4");
    EXPECT_EQ(drafts["WebStorm"].installedVersion, std::nullopt);
    EXPECT_EQ(drafts["IntelliJIdea"].programs, std::set<std::string>{"idea"});
    EXPECT_EQ(drafts["IntelliJ IDEA"].programs, std::set<std::string>{"idea"});
    EXPECT_TRUE(drafts["WebStorm"].programs.empty());
}

TEST(IdeCleanup, EditorFoldersByBuildAndExtensionVersion) {
    test_support::English en;
    TempDir tmp;
    const fs::path home = tmp / "home";
    // The whole commit names the cached data folder of the installed build; its first ten
    // characters serve as the version shown.
    const std::string commit = "0123456789abcdef0123456789abcdef01234567";
    write_file(home / "apps/code/resources/app/product.json", R"({"commit":")" + commit + R"("})");
    const fs::path cfg = home / ".config/Code";
    fs::create_directories(cfg / "CachedData" / commit);
    fs::create_directories(cfg / "CachedData/fedcba98765432100000");
    fs::create_directories(cfg / "CachedData/0123456789");  // only the first ten characters
    fs::create_directories(cfg / "CachedExtensionVSIXs");
    const fs::path ext = home / ".vscode/extensions";
    // Ids are compared without regard to case, so Foo.Bar and foo.bar are two versions of one
    // extension. The names starting with foo- and publisher.tool give no row, as their endings are
    // not plain dotted versions; neither does single-2.0.0, which has no other version beside it.
    for (auto d :
         {"publisher.some-tool-1.2.0", "publisher.some-tool-1.3.0",
          "publisher.some-tool-1.1.0-linux-x64", "Foo.Bar-1.0.0", "foo.bar-1.1.0", "single-2.0.0",
          "publisher.tool", "foo-1", "foo-1.x.2", "foo-1..2", "1.0.0-foo", "1.1.0-bar"})
        fs::create_directories(ext / d);
    // This list says which folder of an extension is in use. Listed folders give no row, and an
    // entry without relativeLocation does not spoil the others.
    write_file(
        ext / "extensions.json",
        R"([{"relativeLocation":"publisher.some-tool-1.3.0"},{"relativeLocation":"foo.bar-1.1.0"},{"x":1}])");
    // Cursor: no build readable, its cached data without a commit.
    fs::create_directories(home / ".config/Cursor/CachedData/abc");
    write_file(home / ".config/Cursor/CachedExtensionVSIXs", "a file");

    // The ~ in an install path stands for the home folder given to Roots, here the temporary one.
    std::vector<ide_cleanup::Editor> table = {
        {"Cursor", "Cursor", "Cursor", ".cursor/extensions", {"~/apps/cursor"}, {"cursor"}},
        {"VS Code", "Visual Studio Code", "Code", ".vscode/extensions", {"~/apps/code"}, {"code"}},
    };
    auto roots = risk_classifier::Roots::for_os(home, 2);
    auto drafts = ide_cleanup::vscode_family(roots, table);
    const std::string OLD_BUILD = "Data from an old version of the editor";
    // Once the build is known, a cached data folder named by the whole commit is current and the
    // others are old and proposed. The names 1.0.0-foo and 1.1.0-bar have an empty id, so they
    // form one group; extensions.json lists neither, so both are old, the higher version included.
    std::vector<Row> want = {
        {"Cursor", "abc", "old", OLD_BUILD, false},  // no commit: not recommended
        {"VS Code", "0123456789", "old", OLD_BUILD, true},
        {"VS Code", commit, "current", "Installed version", false},
        {"VS Code", "fedcba98765432100000", "old", OLD_BUILD, true},
        {"VS Code", "1.0.0-foo", "old", ": old version, replaced", true},
        {"VS Code", "1.1.0-bar", "old", ": old version, replaced", true},
        {"VS Code", "CachedExtensionVSIXs", "old",
         "Downloaded extension packages, already installed", true},
        {"VS Code", "Foo.Bar-1.0.0", "old", "foo.bar: old version, replaced", true},
        {"VS Code", "publisher.some-tool-1.1.0-linux-x64", "old",
         "publisher.some-tool: old version, replaced", true},
        {"VS Code", "publisher.some-tool-1.2.0", "old",
         "publisher.some-tool: old version, replaced", true},
    };
    // The table above is grouped for reading, so it must be brought into the order of rows_of
    // before the comparison.
    std::ranges::sort(want, [](const Row& a, const Row& b) {
        return std::tie(a.product, a.name, a.note) < std::tie(b.product, b.name, b.note);
    });
    EXPECT_EQ(rows_of(drafts), want);
    EXPECT_EQ(drafts["VS Code"].installedVersion, "0123456789");
    EXPECT_EQ(drafts["Cursor"].installedVersion, std::nullopt);
    // Row carries no version, so versions are looked up by folder name. A platform suffix such as
    // -linux-x64 is cut off.
    std::map<std::string, std::string> versions;
    for (const auto& i : drafts["VS Code"].items) versions[i.path.filename().string()] = i.version;
    EXPECT_EQ(versions["publisher.some-tool-1.1.0-linux-x64"], "1.1.0");
    EXPECT_EQ(versions[commit], "0123456789");
    EXPECT_EQ(versions["CachedExtensionVSIXs"], "");

    // Without extensions.json no extension is judged; without anything at
    // all the editor does not appear.
    fs::remove(ext / "extensions.json");
    fs::remove_all(home / ".config/Cursor");
    drafts = ide_cleanup::vscode_family(roots, table);
    EXPECT_FALSE(drafts.contains("Cursor"));
    for (const auto& i : drafts["VS Code"].items) EXPECT_NE(i.itemKind, "extension");
    // A first candidate that does not parse hides a later valid one.
    write_file(home / "apps/cursor/resources/app/product.json", "{");
    table[0].install.push_back("~/apps/code");
    // This folder would be current if the second candidate were read. It also brings the editor
    // back into the drafts after its data was removed above.
    fs::create_directories(home / ".config/Cursor/CachedData" / commit);
    drafts = ide_cleanup::vscode_family(roots, table);
    EXPECT_EQ(drafts["Cursor"].installedVersion, std::nullopt);
}

// FIFOs in place of the editor's build file and of its list of extensions
// hold no reading: the editor is listed as without them.
TEST(IdeCleanup, AFifoInPlaceOfAnEditorsFileHoldsNothing) {
    test_support::English en;
    TempDir tmp;
    const fs::path home = tmp / "home";
    const fs::path product = home / "apps/code/resources/app/product.json";
    const fs::path listed = home / ".vscode/extensions/extensions.json";
    for (const auto& file : {product, listed}) fs::create_directories(file.parent_path());
    fs::create_directories(home / ".config/Code/CachedData/fedcba98765432100000");
    fs::create_directories(home / ".vscode/extensions/foo.bar-1.0.0");
    fs::create_directories(home / ".vscode/extensions/foo.bar-1.1.0");
    const std::vector<ide_cleanup::Editor> table = {
        {"VS Code", "Visual Studio Code", "Code", ".vscode/extensions", {"~/apps/code"}, {"code"}},
    };
    const auto roots = risk_classifier::Roots::for_os(home, 2);
    // One at a time: a reading held by one would never reach the other.
    for (const auto& fifo : {product, listed}) {
        SCOPED_TRACE(fifo.filename());
        // Both paths are cleared because mkfifo fails on a name that exists, and the first round
        // leaves its FIFO behind.
        fs::remove(product);
        fs::remove(listed);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        ide_cleanup::Drafts drafts;
        // Opening a FIFO for reading normally waits until someone opens it for writing, so the
        // collector has to notice the file type and return with no writer at hand.
        EXPECT_TRUE(test_support::answers_without_a_writer(
            fifo, [&] { drafts = ide_cleanup::vscode_family(roots, table); }));
        // Both rounds end alike. Without a build the cached data is listed but not proposed, and
        // without a list of extensions the two foo.bar versions give no row.
        const std::vector<Row> want = {
            {"VS Code", "fedcba98765432100000", "old", "Data from an old version of the editor",
             false},
        };
        EXPECT_EQ(rows_of(drafts), want);
    }
}

TEST(IdeCleanup, InventoryMeasuresOrdersAndKeepsOpenProductsData) {
    test_support::English en;
    TempDir tmp;
    auto roots = risk_classifier::Roots::for_os(tmp / "home", 2);
    // Writes one file of the given size and returns its folder. Space on disk is counted in blocks
    // and can differ from that size, so the expectations use du_bytes.
    auto folder = [&](const std::string& name, size_t bytes) {
        write_file(tmp / "data" / name / "f", std::string(bytes, 'x'));
        return tmp / "data" / name;
    };
    using ide_cleanup::ItemDraft;
    ide_cleanup::Drafts jb, code;
    // The fields are path, itemKind, version, status, recommended and note. The folder data/gone
    // does not exist: though it has the highest version and is proposed, it must not appear in the
    // result.
    jb["Big"].items = {
        ItemDraft{folder("b-2023.3", 5000), "cache", "2023.3", "old", true, "old"},
        ItemDraft{folder("b-2024.1.1", 3000), "cache", "2024.1.1", "old", true, "old"},
        ItemDraft{folder("b-2024.1", 90000), "cache", "2024.1", "current", false, "current"},
        ItemDraft{folder("b-2024.01", 60000), "settings", "2024.01", "old", true, "old"},
        ItemDraft{tmp / "data/gone", "cache", "2025.1", "old", true, "vanished"},
    };
    jb["Tie"].items = {ItemDraft{folder("t", 4000), "cache", "1.0", "old", true, ""}};
    code["Tie editor"].items = {
        ItemDraft{folder("e", 4000), "cachedData", "1a2b3c4d5e", "old", true, ""},
        ItemDraft{folder("vsix", 70000), "vsix", "", "old", true, ""}};
    code["Tie editor"].programs = {"code"};
    code["Tie2"].items = {ItemDraft{folder("t2", 4000), "cache", "1.0", "old", true, ""}};

    auto products = ide_cleanup::inventory(jb, code, nullptr, roots, {"code"});
    // Products are ordered by what can be reclaimed, not by what they occupy. The editor holds
    // about 74000 bytes, but it is open, so it has 0 to reclaim and comes last.
    std::vector<std::string> names;
    for (const auto& p : products) names.push_back(p.name);
    // Equal totals keep the order of the families: JetBrains first.
    EXPECT_EQ(names, (std::vector<std::string>{"Big", "Tie", "Tie2", "Tie editor"}));
    const auto& big = products[0];
    std::vector<std::string> order;
    for (const auto& i : big.items) order.push_back(i.entry.name);
    EXPECT_EQ(order, (std::vector<std::string>{"b-2024.1.1", "b-2024.1", "b-2024.01", "b-2023.3"}));
    for (const auto& i : big.items)
        EXPECT_EQ(i.entry.allocated, du_bytes(i.entry.path)) << i.entry.name;
    // The sum takes the three recommended folders, 68000 bytes of content, and leaves out the
    // current one with its 90000.
    EXPECT_EQ(big.reclaimable, du_bytes(tmp / "data/b-2024.1.1") +
                                   du_bytes(tmp / "data/b-2024.01") +
                                   du_bytes(tmp / "data/b-2023.3"));
    // The open editor: its folders are listed, none is proposed.
    const auto& open = products[3];
    EXPECT_TRUE(open.running);
    EXPECT_EQ(open.reclaimable, 0u);
    ASSERT_EQ(open.items.size(), 2u);
    EXPECT_EQ(open.items.back().itemKind, "vsix") << "an empty version comes last";
    // The collector's note is replaced along with the flag, so the user learns why nothing is
    // proposed.
    for (const auto& i : open.items) {
        EXPECT_FALSE(i.recommended);
        EXPECT_EQ(i.note, "The app is open: close it before removing this data.");
    }
    // Running programs match by whole name: codex does not count as code, although it begins with
    // it.
    auto closed = ide_cleanup::inventory({}, code, nullptr, roots, {"codex"});
    EXPECT_FALSE(closed[0].running);
    EXPECT_GT(closed[0].reclaimable, 0u);

    auto j = ide_cleanup::to_json(products[0]);
    std::vector<std::string> keys;
    // Keys keep the order in which they were written; sorted by name, family would come first.
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "family", "installedVersion", "items",
                                              "reclaimable", "running"}));
    auto item = j["items"][0];
    EXPECT_EQ(item.begin().key(), "name");
    EXPECT_EQ(item["itemKind"], "cache");
    EXPECT_EQ(j["family"], "jetbrains");
    EXPECT_TRUE(ide_cleanup::inventory({}, {}, nullptr, roots, {}).empty());
}

}  // namespace ide_cleanup_test
