// The protected places by identity: the deletion check judges an item as
// what it is, however a link, a bind mount or a second name reaches it or
// the protected place.
#include "rules/protected_places.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "removal_support.hpp"
#include "rules/cleanup_policy.hpp"
#include "rules/exclusions.hpp"
#include "test_support.hpp"

namespace protected_places_test {

namespace {

namespace fs = std::filesystem;
using removal_support::TestMount;
using test_support::English;
using test_support::TempDir;
using test_support::write_file;

const std::string SENSITIVE =
    "Protected: Sensitive data (keychains, keys, mail, histories, conversations, Docker volumes).";
const std::string EXCLUDED = "Protected: Excluded from cleanups by you.";
const std::string IN_TRASH =
    "Protected: Trash: empty it, or put its items back from the Restore screen.";
const std::string STRUCTURAL = "Protected: Structural system folder.";
const std::string OUTSIDE = "Protected: System location or outside your home folder.";

class Identity : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(home / ".ssh/id_rsa", "key");
        write_file(home / ".ssh/keys/deploy", "deploy");
        write_file(home / "dotfiles/aws/credentials", "secret");
        fs::create_directory_symlink(home / "dotfiles/aws", home / ".aws");
        write_file(home / ".docker/config.json", "{}");
        write_file(home / ".docker/buildx/x", "x");
        write_file(home / "keepme/f", "kept");
        write_file(home / "keep.txt", "kept file");
        fs::create_hard_link(home / "keep.txt", home / "second-name.txt");
        write_file(home / ".local/share/Trash/files/old.txt", "trashed");
        write_file(home / ".local/share/Trash/info/old.txt.trashinfo", "[Trash Info]\n");
        write_file(home / "Documents/d.txt", "d");
        write_file(home / "plain/a.txt", "a");
        write_file(tmp / "srv/data/f", "outside");
        write_file(tmp / "srv/data/sub/g", "outside");
        write_file(tmp / "srv/data/conf", "outside");
        roots = risk_classifier::Roots::for_os(home, 2);
        exclusions::install(
            roots,
            {(home / "keepme").string(), (home / "keep.txt").string(), (home / "gone").string()},
            std::nullopt);
    }
    std::string verdict(const fs::path& p) {
        auto r = cleanup_policy::check(p, test_support::fingerprint_of(p),
                                       cleanup_policy::Action::delete_, roots, std::nullopt);
        return r ? "allowed" : r.error();
    }
    // Binds `source` onto home/views/`name`; false (with the reason in
    // `why`) when mounting is not permitted here.
    bool bind(const fs::path& source, const std::string& name) {
        const fs::path at = home / "views" / name;
        if (fs::is_directory(source))
            fs::create_directories(at);
        else
            write_file(at, "");
        mounts.push_back(TestMount::bind(source, at));
        why = mounts.back().why();
        return static_cast<bool>(mounts.back());
    }

    TempDir tmp;
    fs::path home = tmp / "home/u";
    risk_classifier::Roots roots;
    English english;
    std::vector<TestMount> mounts;
    std::string why;
};

// Without any mount: a sensitive folder that is a link protects where it
// leads, a second name of an excluded file is that file, a folder holding
// a sensitive file is refused, and a protected place that does not exist
// (the excluded ~/gone) protects nothing.
TEST_F(Identity, LinksAndSecondNames) {
    const std::string h = home.string();
    const std::pair<fs::path, std::string> cases[] = {
        {home / "dotfiles/aws/credentials", SENSITIVE},
        {home / "dotfiles/aws", SENSITIVE},
        {home / "dotfiles", "Contains protected data (" + h + "/.aws)."},
        {home / "second-name.txt", EXCLUDED},
        {home / ".docker", "Contains protected data (" + h + "/.docker/config.json)."},
        {home / ".docker/buildx", "allowed"},
        {home / "plain", "allowed"},
        {home / "plain/a.txt", "allowed"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(verdict(path), expected) << path;
}

// Bind mounts under ~/views of the protected places, of a folder inside
// one (none of the item's folders is then the protected one: its place in
// the file system is), of an excluded file, of the home, of a volume's
// trash folder and of a folder and a file from outside the home. The file
// system mounted at ~/vol is named only there: its files are the home's.
// The home's own file system is also mounted outside it, at elsewhere:
// the home's files are still the home's.
TEST_F(Identity, BindMountsOfProtectedPlaces) {
    const fs::path vol = home / "vol";
    fs::create_directories(vol);
    mounts.push_back(TestMount::tmpfs(vol));
    if (!mounts.back()) GTEST_SKIP() << mounts.back().why();
    const fs::path vol_trash = vol / (".Trash-" + std::to_string(::getuid()));
    write_file(vol_trash / "files/y.txt", "on the volume");
    write_file(vol / "disk/z.txt", "on the volume");
    for (const auto& [source, name] :
         std::vector<std::pair<fs::path, std::string>>{{home / ".ssh", "ssh"},
                                                       {home / ".ssh/keys", "keys"},
                                                       {home / "keepme", "keep"},
                                                       {home / "keep.txt", "keep.txt"},
                                                       {home / ".local/share/Trash", "trash"},
                                                       {vol_trash, "voltrash"},
                                                       {home, "home"},
                                                       {home / "plain", "plain"},
                                                       {tmp / "srv/data", "srv"},
                                                       {tmp / "srv/data/conf", "conf"}})
        if (!bind(source, name)) GTEST_SKIP() << why;
    // Last, so that none of the mounts above is seen there.
    fs::create_directories(tmp / "elsewhere");
    mounts.push_back(TestMount::bind(tmp / "home", tmp / "elsewhere"));
    if (!mounts.back()) GTEST_SKIP() << mounts.back().why();
    const fs::path v = home / "views";
    const std::string h = home.string();
    const std::pair<fs::path, std::string> cases[] = {
        {v / "ssh/id_rsa", SENSITIVE},
        {v / "ssh/keys", SENSITIVE},
        {v / "keys/deploy", SENSITIVE},
        {v / "keep/f", EXCLUDED},
        {v / "keep.txt", EXCLUDED},
        {v / "trash/info", IN_TRASH},
        {v / "trash/files/old.txt", IN_TRASH},
        {v / "voltrash/files/y.txt", IN_TRASH},
        {v / "voltrash/files", IN_TRASH},
        {v / "home/Documents", STRUCTURAL},
        {v / "home/.local", STRUCTURAL},
        {v / "home/.ssh/id_rsa", SENSITIVE},
        {v / "home/.docker", "Contains protected data (" + h + "/.docker/config.json)."},
        {v / "home/keepme/f", EXCLUDED},
        {v / "home/Documents/d.txt", "allowed"},
        {v / "plain/a.txt", "allowed"},
        {v / "srv/f", OUTSIDE},
        {v / "srv/sub", OUTSIDE},
        {v / "srv/sub/g", OUTSIDE},
        {v / "conf", OUTSIDE},
        {vol / "disk/z.txt", "allowed"},
        {vol / "disk", "allowed"},
        {home / "plain/a.txt", "allowed"},
        {home / "plain", "allowed"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(verdict(path), expected) << path;
}

// An overlay mounted in the home whose upper or lower folder is a
// protected place (~/.ssh, the home itself, an exclusion) shows that
// place's files under its own names: removing one there would remove, or
// copy up and hide, the protected file. Each is refused as the file itself
// is, for a deletion and a move to the trash; so is the upper file of an
// overlay seen inside ~/.ssh, while an overlay of plain folders stays
// cleanable. Each overlay is mounted alone, in a mount namespace of the
// test's own.
TEST_F(Identity, OverlaysOfProtectedPlaces) {
    std::string why_not;
    switch (removal_support::in_own_mounts(why_not)) {
        case removal_support::Mounts::unavailable:
            GTEST_SKIP() << why_not;
        case removal_support::Mounts::ran:
            return;
        case removal_support::Mounts::own:
            break;
    }
    write_file(home / ".ssh/o1key", "key");
    write_file(home / ".gnupg/secring", "ring");
    write_file(home / "ovl/low/x", "low");
    // A lower folder of an overlay whose upper one is the home lies outside it.
    write_file(tmp / "low/x", "low");
    write_file(home / "ovl/up/x", "up");
    write_file(home / "ovl/up7/k", "k");
    const fs::path d = home / "Downloads";
    const std::string h = home.string();
    struct Case {
        const char* what;
        fs::path point;
        std::vector<fs::path> lowers;
        std::optional<fs::path> upper;
        fs::path item;
        std::string verdict;
    } cases[] = {
        {"upper ~/.ssh", d / "ov", {home / "ovl/low"}, home / ".ssh", d / "ov/o1key", SENSITIVE},
        {"upper the home", d / "ov3", {tmp / "low"}, home, d / "ov3/.gnupg/secring", SENSITIVE},
        {"upper the home, a plain file",
         d / "ov3",
         {tmp / "low"},
         home,
         d / "ov3/plain/a.txt",
         "allowed"},
        {"upper an exclusion", d / "ov", {home / "ovl/low"}, home / "keepme", d / "ov/f", EXCLUDED},
        {"lower ~/.ssh", d / "ov", {home / ".ssh"}, home / "ovl/up", d / "ov/id_rsa", SENSITIVE},
        {"lower ~/.ssh, a folder",
         d / "ov",
         {home / ".ssh"},
         home / "ovl/up",
         d / "ov/keys",
         SENSITIVE},
        {"second lower an exclusion",
         d / "ov",
         {home / "ovl/low", home / "keepme"},
         std::nullopt,
         d / "ov/f",
         EXCLUDED},
        {"the upper file of an overlay in ~/.ssh",
         home / ".ssh/view",
         {home / "ovl/low"},
         home / "ovl/up7",
         home / "ovl/up7/k",
         SENSITIVE},
        {"plain folders", d / "ov", {home / "ovl/low"}, home / "ovl/up", d / "ov/x", "allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(c.point);
        const fs::path work = tmp / "work";
        fs::remove_all(work);
        fs::create_directories(work);
        auto overlay = TestMount::overlay(c.point, c.lowers, c.upper, work);
        if (!overlay) GTEST_SKIP() << overlay.why();
        for (const auto action : {cleanup_policy::Action::delete_, cleanup_policy::Action::trash}) {
            auto r = cleanup_policy::check(c.item, test_support::fingerprint_of(c.item), action,
                                           roots, std::nullopt);
            EXPECT_EQ(r ? "allowed" : r.error(), c.verdict) << cleanup_policy::action_name(action);
        }
    }
    EXPECT_EQ(test_support::read_file(home / ".ssh/o1key"), "key");
    EXPECT_EQ(test_support::read_file(home / ".gnupg/secring"), "ring");
}

// The profiles of the browsers and the mail programs as their Snap and
// Flatpak builds keep them are as sensitive as in the home: refused, by
// name and by identity (a folder holding one says which), while their
// caches stay cleanable.
TEST_F(Identity, ProfilesOfSandboxedApps) {
    const std::vector<std::string> profiles = {
        "snap/firefox/common/.mozilla/firefox/p.default/key4.db",
        "snap/thunderbird/common/.thunderbird/p.default/Mail/inbox",
        "snap/chromium/common/chromium/Default/Login Data",
        ".var/app/org.mozilla.firefox/.mozilla/firefox/p.default/logins.json",
        ".var/app/com.google.Chrome/config/google-chrome/Default/Cookies",
        ".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser/Default/Cookies",
        ".var/app/org.mozilla.Thunderbird/.thunderbird/p.default/Mail/inbox",
        ".var/app/org.gnome.Evolution/data/evolution/mail/local/inbox",
        ".pki/nssdb/cert9.db",
        ".local/share/evolution/mail/local/inbox",
    };
    const std::vector<std::string> caches = {
        "snap/firefox/common/.cache/mozilla/firefox/p.default/cache2/entries/A1",
        ".var/app/org.mozilla.firefox/cache/mozilla/firefox/p.default/cache2/entries/A1",
        ".var/app/com.google.Chrome/cache/google-chrome/Default/Cache/data_0",
    };
    for (const auto* list : {&profiles, &caches})
        for (const auto& rel : *list) write_file(home / rel, "data");
    std::vector<std::pair<fs::path, std::string>> cases;
    for (const auto& rel : profiles) {
        cases.emplace_back(home / rel, SENSITIVE);
        cases.emplace_back(fs::path(home / rel).parent_path(), SENSITIVE);
    }
    for (const auto& rel : caches) cases.emplace_back(home / rel, "allowed");
    cases.emplace_back(home / "snap/firefox/common/.cache", "allowed");
    cases.emplace_back(home / ".var/app/org.mozilla.firefox/cache", "allowed");
    const std::string h = home.string();
    cases.emplace_back(home / "snap/firefox",
                       "Contains protected data (" + h + "/snap/firefox/common/.mozilla).");
    cases.emplace_back(
        home / ".var/app/com.google.Chrome",
        "Contains protected data (" + h + "/.var/app/com.google.Chrome/config/google-chrome).");
    for (const auto& [path, expected] : cases) EXPECT_EQ(verdict(path), expected) << path;
}

// One reading serves the many checks of a request: the protected places
// are read once (and the folders above them once more, for the first
// folder judged). The check without a reading of its own reads them at
// that moment: a sensitive folder made and bound since an earlier reading
// is refused.
TEST_F(Identity, AReadingServesARequestAndACheckReadsAfresh) {
    protected_places::Reading reading(roots);
    for (int i = 0; i < 50; ++i) {
        const fs::path f = home / "plain" / ("f" + std::to_string(i));
        write_file(f, "x");
        auto r = cleanup_policy::check(f, test_support::fingerprint_of(f),
                                       cleanup_policy::Action::trash, roots, std::nullopt, reading);
        EXPECT_TRUE(r) << r.error();
    }
    EXPECT_EQ(reading.reads(), 1u);
    auto folder = [&](const fs::path& p) {
        auto r = cleanup_policy::check(p, test_support::fingerprint_of(p),
                                       cleanup_policy::Action::trash, roots, std::nullopt, reading);
        return r ? std::string("allowed") : r.error();
    };
    EXPECT_EQ(folder(home / "plain"), "allowed");
    EXPECT_EQ(folder(home / "dotfiles"), "Contains protected data (" + home.string() + "/.aws).");
    EXPECT_EQ(reading.reads(), 2u);

    // A file system mounted inside the home alone: the mount table tells
    // it once for all its items.
    fs::create_directories(home / "disk");
    mounts.push_back(TestMount::tmpfs(home / "disk"));
    if (!mounts.back()) GTEST_SKIP() << mounts.back().why();
    for (int i = 0; i < 20; ++i) {
        const fs::path f = home / "disk" / ("f" + std::to_string(i));
        write_file(f, "x");
        EXPECT_EQ(folder(f), "allowed");
    }
    EXPECT_EQ(reading.reads(), 3u);

    write_file(home / ".kube/config", "cluster");
    if (!bind(home / ".kube", "kube")) GTEST_SKIP() << why;
    EXPECT_EQ(verdict(home / "views/kube/config"), SENSITIVE);
}

}  // namespace

}  // namespace protected_places_test
