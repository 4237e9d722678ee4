// Protected roots and the risk of paths.
#include "rules/risk_classifier.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "shell/i18n.hpp"
#include "test_support.hpp"

namespace risk_classifier_test {

namespace {

using namespace risk_classifier;
using test_support::TempDir;

// Runs a block with the language flag set, restoring it afterwards.
struct Language {
    // The initialiser reads the old flag before the body overwrites it. The destructor puts it
    // back on every way out of the scope, a failed ASSERT included, so one test cannot change the
    // language of the next.
    explicit Language(bool english) : saved(i18n::ENGLISH.load()) { i18n::ENGLISH = english; }
    ~Language() { i18n::ENGLISH = saved; }
    bool saved;
};

// Paths compare by component, and a trailing slash counts as an empty last one:
// "/home/u/Documents/" is not found in a list that holds "/home/u/Documents".
bool contains(const std::vector<Path>& list, const Path& p) {
    return std::find(list.begin(), list.end(), p) != list.end();
}

// The second argument of for_os picks the system: 0 macOS, 1 Windows, 2 Linux. The sizes pin the
// tables, so an entry added to or taken from one must change its count here too.
TEST(Roots, TablesPerSystem) {
    Roots linux_roots = Roots::for_os("/home/u", 2);
    EXPECT_EQ(linux_roots.structural.size(), 20u);
    EXPECT_EQ(linux_roots.personal.size(), 6u);
    EXPECT_EQ(linux_roots.projects.size(), 7u);
    // The sum keeps two sources apart: the table's own caches first, then those the editor rule
    // adds, such as Cursor/Code Cache below.
    EXPECT_EQ(linux_roots.caches.size(), 5u + 10u);
    // The editors' "User" folders come twice on Linux: from the table and from
    // the editor rule.
    EXPECT_EQ(linux_roots.sensitive.size(), 29u + 2u);
    EXPECT_EQ(std::count(linux_roots.sensitive.begin(), linux_roots.sensitive.end(),
                         Path("/home/u/.config/Code/User")),
              2);
    EXPECT_EQ(linux_roots.cloud,
              (std::vector<Path>{"/home/u/Dropbox", "/home/u/Nextcloud", "/home/u/OneDrive"}));
    // The order is part of the check: downloads, desktop, documents. A later test reads a slot by
    // its index.
    EXPECT_EQ(linux_roots.docs3,
              (std::vector<Path>{"/home/u/Downloads", "/home/u/Desktop", "/home/u/Documents"}));
    EXPECT_EQ(linux_roots.projects.front(), Path("/home/u/Projects"));
    EXPECT_EQ(linux_roots.projects.back(), Path("/home/u/workspace"));
    EXPECT_TRUE(contains(linux_roots.caches, "/home/u/.config/Cursor/Code Cache"));
    EXPECT_TRUE(linux_roots.volumes.empty());
    EXPECT_TRUE(linux_roots.exclusions.empty());
    EXPECT_EQ(linux_roots.os, 2);

    Roots mac = Roots::for_os("/Users/u", 0);
    EXPECT_EQ(mac.structural.size(), 24u);
    EXPECT_TRUE(contains(mac.caches, "/Users/u/Library/Caches"));
    EXPECT_TRUE(contains(mac.sensitive, "/Users/u/Library/Application Support/Cursor/User"));
    EXPECT_TRUE(contains(mac.caches, "/Users/u/Library/Application Support/Code/GPUCache"));
    EXPECT_EQ(mac.sensitive.size(), 11u + 2u);
    EXPECT_EQ(mac.cloud.size(), 2u);

    Roots win = Roots::for_os("/c/u", 1);
    EXPECT_EQ(win.structural.size(), 24u);
    EXPECT_EQ(win.caches.size(), 12u + 10u);
    EXPECT_TRUE(contains(win.sensitive, "/c/u/AppData/Roaming/Code/User"));
    EXPECT_EQ(win.cloud.back(), Path("/c/u/Google Drive"));
}

TEST(Roots, UserFoldersAndCloudVariables) {
    UserFolders folders;
    folders.desktop = Path("/home/u/Bureau");        // localised: added
    folders.documents = Path("/home/u/Documents/");  // equal to a table entry: not added
    folders.downloads = Path("/home/u/Téléchargements");
    // The last argument holds the values of the cloud variables: one folder, the same with a
    // trailing slash, and an empty value, which must add nothing.
    Roots r = Roots::for_user("/home/u", folders,
                              {"/home/u/OneDrive - Work", "/home/u/OneDrive - Work/", ""});

    EXPECT_TRUE(contains(r.personal, "/home/u/Bureau"));
    // A user folder joins structural as well as personal, so the folder itself is protected while
    // its contents are personal data.
    EXPECT_TRUE(contains(r.structural, "/home/u/Bureau"));
    EXPECT_TRUE(contains(r.personal, "/home/u/Desktop"));
    EXPECT_FALSE(contains(r.personal, "/home/u/Documents/"));
    // The six table entries stay, Desktop among them although the user's is Bureau. Bureau and
    // Téléchargements are added, and Documents/ counts as the entry already there.
    EXPECT_EQ(r.personal.size(), 6u + 2u);
    // docs3 takes the user's folders in place of the table's names, each spelt as given, trailing
    // slash included.
    EXPECT_EQ(r.docs3, (std::vector<Path>{"/home/u/Téléchargements", "/home/u/Bureau",
                                          "/home/u/Documents/"}));
    // The same cloud folder in two variables is added once, to both lists.
    EXPECT_EQ(std::count(r.cloud.begin(), r.cloud.end(), Path("/home/u/OneDrive - Work")), 1);
    EXPECT_EQ(r.cloud.size(), 4u);
    EXPECT_TRUE(contains(r.structural, "/home/u/OneDrive - Work"));
    // The folder named by a variable is structural, so it is protected itself, and what it holds
    // gets the personal level with the cloud mark. A cloud folder from the Linux table is not
    // structural: Dropbox is personal as a whole in RulesInOrder.
    EXPECT_EQ(classify("/home/u/OneDrive - Work", true, r).level, RiskLevel::protege);
    auto inside = classify("/home/u/OneDrive - Work/a.txt", false, r);
    EXPECT_EQ(inside.level, RiskLevel::personnel);
    EXPECT_TRUE(inside.cloud);

    // A missing documents folder falls back to the home-relative name.
    UserFolders no_docs;
    no_docs.downloads = Path("/home/u/dl");
    no_docs.desktop = Path("/home/u/desk");
    EXPECT_EQ(Roots::for_user("/home/u", no_docs, {}).docs3,
              (std::vector<Path>{"/home/u/dl", "/home/u/desk", "/home/u/Documents"}));
}

TEST(Roots, UserDirsFile) {
    const char* text =
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/T\\\"l\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/\"\n"  // switched off: the home itself
        "XDG_MUSIC_DIR=\"/srv/music\"\n"
        "XDG_PICTURES_DIR=relative\n"
        "XDG_VIDEOS_DIR=\"Videos\"\n"
        "XDG_TEMPLATES_DIR=\"$HOME/Modèles\"\n";
    // $HOME is replaced by the second argument and an escaped quote becomes a plain one, so the
    // download folder is named T"l. A path outside the home, /srv/music, is taken. A value that is
    // not absolute is dropped, whether quoted (Videos) or not (relative).
    UserFolders f = parse_user_dirs(text, "/home/u");
    EXPECT_EQ(f.desktop, Path("/home/u/Bureau"));
    EXPECT_EQ(f.downloads, Path("/home/u/T\"l"));
    EXPECT_EQ(f.documents, std::nullopt);
    EXPECT_EQ(f.music, Path("/srv/music"));
    EXPECT_EQ(f.pictures, std::nullopt);
    EXPECT_EQ(f.videos, std::nullopt);

    // The running system's roots read HOME and the file under XDG_CONFIG_HOME.
    TempDir tmp;
    test_support::write_file(tmp / "config/user-dirs.dirs",
                             "XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n");
    // The values are copied into strings, because the pointer from getenv may no longer hold the
    // old value once setenv has run.
    std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
    std::string saved_cfg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    setenv("HOME", (tmp / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
    setenv("OneDriveConsumer", (tmp / "home/od").c_str(), 1);
    // The environment is read during this call, so the variables must be set before it and can be
    // put back right after. The test has made neither tmp/home nor od: both still end up in the
    // roots, which are built from names.
    Roots r = Roots::system();
    setenv("HOME", saved_home.c_str(), 1);
    if (saved_cfg.empty())
        unsetenv("XDG_CONFIG_HOME");
    else
        setenv("XDG_CONFIG_HOME", saved_cfg.c_str(), 1);
    unsetenv("OneDriveConsumer");
    EXPECT_EQ(r.home, tmp / "home");
    EXPECT_EQ(r.docs3[1], tmp / "home/Escritorio");
    EXPECT_TRUE(contains(r.cloud, tmp / "home/od"));

    // A FIFO in place of the file holds no reading: the folders are those
    // of a home without the file.
    const Path fifo = tmp / "home/.config/user-dirs.dirs";
    std::filesystem::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string was_cfg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    // With the variable unset the file is looked for in the home's .config, where the FIFO is.
    // Left set, the read would go elsewhere and the test would prove nothing.
    unsetenv("XDG_CONFIG_HOME");
    UserFolders read_through;
    // A marker that the call has to overwrite: a desktop still at /planted would mean no result
    // was assigned.
    read_through.desktop = Path("/planted");
    // Opening a FIFO for reading blocks until a writer comes, unless it is opened non-blocking,
    // and here no writer comes.
    EXPECT_TRUE(test_support::answers_without_a_writer(
        fifo, [&] { read_through = risk_classifier::read_user_folders(tmp / "home"); }));
    if (!was_cfg.empty()) setenv("XDG_CONFIG_HOME", was_cfg.c_str(), 1);
    EXPECT_EQ(read_through.desktop, std::nullopt);
    EXPECT_TRUE(r.exclusions.empty());
}

// The classification list on /home/u with one volume /media/u/USB.
TEST(Classify, RulesInOrder) {
    // Real files are needed: the rule for Cargo's target folder looks on the disk for a Cargo.toml
    // beside it.
    TempDir tmp;
    Path home = tmp / "home/u";
    Roots roots = Roots::for_os(home, 2);
    roots.volumes = {tmp / "media/u/USB", tmp / "media/u/Other"};
    // The exclusion must win over the other rules: Projects/keep/node_modules is protected by it,
    // not rated as npm dependencies.
    roots.exclusions = {home / "Projects/keep"};
    test_support::write_file(home / "Projects/app/Cargo.toml", "[package]\n");
    // This Cargo.toml lies inside target and not beside it, so Projects/lib/target is no build
    // folder and falls through to the project rule.
    test_support::write_file(home / "Projects/lib/target/Cargo.toml", "");
    std::filesystem::create_directories(home / "Projects/odd/Cargo.toml");  // a folder

    Language english(true);
    const std::string OUTSIDE = "System location or outside your home folder";
    const std::string STRUCT = "Structural system folder";
    const std::string SENS =
        "Sensitive data (keychains, keys, mail, histories, conversations, Docker volumes)";
    const std::string CACHE = "Cache or log the app can recreate";
    const std::string CARGO = "Cargo build artifacts, recreated by cargo build";
    const std::string PROJECT = "Development project: sources and configuration";
    const std::string OTHER = "App data or unclassified file: check it";
    const std::string DB = "Database: may contain unique information";
    const std::string CLOUD =
        "Folder synced with a cloud service: deleting also removes it from the cloud and your "
        "other devices";
    struct Case {
        Path path;
        bool dir;
        RiskLevel level;
        std::string reason;
        bool cloud = false;
    };
    using enum RiskLevel;
    // Projects/app/target/debug/app is cache because the folder above target has a Cargo.toml;
    // Projects/other has none, so the same path there is project data. On the volume, app.db is a
    // database before it is external data. USBX and keeper merely share leading letters with USB
    // and keep: paths match by whole components. Database extensions ignore case and count for
    // files alone, so notes.SQLite as a folder is unclassified. "..db" has the extension db, while
    // ".db" is a name without one.
    const Case cases[] = {
        {"/", true, protege, OUTSIDE},
        {"/tmp/x", false, protege, OUTSIDE},
        {tmp / "home", true, protege, OUTSIDE},
        {home, true, protege, STRUCT},
        {home.native() + "/", true, protege, STRUCT},
        {home / ".cache", true, protege, STRUCT},
        {home / ".cache/thumbnails", true, cache, CACHE},
        {home / "Documents", true, protege, STRUCT},
        {home / "Documents/report.pdf", false, personnel, "Personal data: check it yourself"},
        {home / ".ssh", true, protege, SENS},
        {home / ".ssh/id", false, protege, SENS},
        {home / ".config/Code/User/settings.json", false, protege, SENS},
        {home / ".config/Code/Cache", true, cache, CACHE},
        {home / "Downloads/state.vscdb.backup", false, protege,
         "Editor state database: conversations and histories"},
        {home / "Projects/app/.git/config", false, protege, "Git history of a project"},
        {home / "Projects/app/.git", true, protege, "Git history of a project"},
        {home / "Dropbox", true, personnel, CLOUD, true},
        {home / "Dropbox/a.txt", false, personnel, CLOUD, true},
        {home / "Projects/app/target/debug/app", false, cache, CARGO},
        {home / "Projects/app/target", true, cache, CARGO},
        {home / "Projects/other/target/debug/app", false, prudence, PROJECT},
        // Only the nearest "target" counts, even when a higher one qualifies.
        {home / "Projects/app/target/sub/target/x", false, prudence, PROJECT},
        {home / "Projects/lib/target", true, prudence, PROJECT},
        {home / "Projects/odd/target", true, prudence, PROJECT},
        {home / "Projects/web/node_modules/react", true, prudence,
         "npm dependencies, reinstallable with npm install"},
        {home / "notes.SQLite", false, prudence, DB},
        {home / "notes.SQLite", true, prudence, OTHER},
        {home / "..db", false, prudence, DB},
        {home / ".bashrc", false, prudence, OTHER},
        {home / ".db", false, prudence, OTHER},
        {tmp / "media/u/USB", true, protege, "Root of a volume"},
        {tmp / "media/u/USB/", true, protege, "Root of a volume"},
        {tmp / "media/u/USB/photo.jpg", false, personnel, "Data on an external drive"},
        {tmp / "media/u/USB/app.db", false, prudence, DB},
        {tmp / "media/u/USBX/photo.jpg", false, protege, OUTSIDE},
        {home / "Projects/keep", true, protege, "Excluded from cleanups by you"},
        {home / "Projects/keep/node_modules", true, protege, "Excluded from cleanups by you"},
        {home / "Projects/keeper", true, prudence, PROJECT},
        {home / "Projects", true, protege, STRUCT},
        {home / "src/x.c", false, prudence, PROJECT},
        // ".." is a component like any other: no folding brings it home.
        {home / "Documents/../.ssh", true, personnel, "Personal data: check it yourself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.native() + (c.dir ? " (folder)" : ""));
        Risk r = classify(c.path, c.dir, roots);
        EXPECT_EQ(level_name(r.level), level_name(c.level));
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.cloud, c.cloud);
    }
}

// Browser profiles, the NSS certificates, the mail stores, the KDE wallet
// and the credentials of cloud tools are sensitive data, in the home and in
// the homes of their Snap and Flatpak builds; the browsers' caches under
// ~/.cache stay caches, and those of the sandboxed builds app data; the
// trash folders of the home and of volumes, and what they hold, are
// protected.
TEST(Classify, ProfilesCredentialsAndTrashFolders) {
    // No file is created in this test: the rows are judged by name, so a plain /home/u will do.
    Roots roots = Roots::for_os("/home/u", 2);
    // The volume has to be listed for the /media rows: outside both the home and a volume they
    // would be protected for another reason.
    roots.volumes = {"/media/u/USB"};
    Language english(true);
    const std::string SENS =
        "Sensitive data (keychains, keys, mail, histories, conversations, Docker volumes)";
    const std::string TRASH = "Trash: empty it, or put its items back from the Restore screen";
    const std::string OTHER = "App data or unclassified file: check it";
    using enum RiskLevel;
    // The near misses matter as much as the hits. google-chrome-beta is a profile but
    // google-chromeX is not; .docker/config.json is sensitive but .docker/buildx beside it is not;
    // Trashy is not Trash. In a sandboxed home the profile is protected and its parent is not:
    // com.google.Chrome/config/google-chrome is sensitive, config is unclassified. Both forms of a
    // volume's trash count, .Trash-1000 and .Trash/1000, and a photo in one is protected instead
    // of being external data.
    const struct {
        Path path;
        bool dir;
        RiskLevel level;
        std::string reason;
    } cases[] = {
        {"/home/u/.config/google-chrome", true, protege, SENS},
        {"/home/u/.config/google-chrome/Default/Login Data", false, protege, SENS},
        {"/home/u/.config/google-chrome-beta/Default", true, protege, SENS},
        {"/home/u/.config/chromium/Default/Cookies", false, protege, SENS},
        {"/home/u/.config/BraveSoftware/Brave-Browser/Default", true, protege, SENS},
        {"/home/u/.config/microsoft-edge/Default", true, protege, SENS},
        {"/home/u/.config/vivaldi/Default/History", false, protege, SENS},
        {"/home/u/.config/opera/Login Data", false, protege, SENS},
        {"/home/u/.local/share/kwalletd/kdewallet.kwl", false, protege, SENS},
        {"/home/u/.aws/credentials", false, protege, SENS},
        {"/home/u/.config/gcloud/credentials.db", false, protege, SENS},
        {"/home/u/.kube/config", false, protege, SENS},
        {"/home/u/.docker/config.json", false, protege, SENS},
        {"/home/u/.docker/buildx", true, prudence, OTHER},
        {"/home/u/.config/google-chromeX", true, prudence, OTHER},
        {"/home/u/.cache/google-chrome/Default/Cache", true, cache,
         "Cache or log the app can recreate"},
        {"/home/u/.pki/nssdb", true, protege, SENS},
        {"/home/u/.local/share/evolution/mail/local", true, protege, SENS},
        {"/home/u/snap/firefox/common/.mozilla", true, protege, SENS},
        {"/home/u/snap/firefox/common/.mozilla/firefox/p.default/key4.db", false, protege, SENS},
        {"/home/u/snap/firefox/current/.mozilla/firefox", true, protege, SENS},
        {"/home/u/snap/thunderbird/common/.thunderbird", true, protege, SENS},
        {"/home/u/snap/chromium/common/chromium/Default", true, protege, SENS},
        {"/home/u/.var/app/org.mozilla.firefox/.mozilla/firefox", true, protege, SENS},
        {"/home/u/.var/app/com.google.Chrome/config/google-chrome", true, protege, SENS},
        {"/home/u/.var/app/org.chromium.Chromium/config/chromium/Default/Cookies", false, protege,
         SENS},
        {"/home/u/.var/app/com.brave.Browser/config/BraveSoftware", true, protege, SENS},
        {"/home/u/.var/app/com.microsoft.Edge/config/microsoft-edge", true, protege, SENS},
        {"/home/u/.var/app/com.vivaldi.Vivaldi/config/vivaldi", true, protege, SENS},
        {"/home/u/.var/app/com.opera.Opera/config/opera", true, protege, SENS},
        {"/home/u/.var/app/org.mozilla.Thunderbird/.thunderbird", true, protege, SENS},
        {"/home/u/.var/app/org.gnome.Evolution/data/evolution", true, protege, SENS},
        {"/home/u/snap/firefox/common/.cache/mozilla", true, prudence, OTHER},
        {"/home/u/snap/firefox/common", true, prudence, OTHER},
        {"/home/u/.var/app/org.mozilla.firefox/cache/mozilla", true, prudence, OTHER},
        {"/home/u/.var/app/com.google.Chrome/cache", true, prudence, OTHER},
        {"/home/u/.var/app/com.google.Chrome/config", true, prudence, OTHER},
        {"/home/u/.var/app/org.example.App/config/google-chromeX", true, prudence, OTHER},
        {"/home/u/.local/share/Trash", true, protege, TRASH},
        {"/home/u/.local/share/Trash/info", true, protege, TRASH},
        {"/home/u/.local/share/Trash/files/report.pdf", false, protege, TRASH},
        {"/home/u/.local/share/Trashy", true, prudence, OTHER},
        {"/home/u/.local/share", true, protege, "Structural system folder"},
        {"/media/u/USB/.Trash-1000", true, protege, TRASH},
        {"/media/u/USB/.Trash-1000/files/photo.jpg", false, protege, TRASH},
        {"/media/u/USB/.Trash/1000/info", true, protege, TRASH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.native());
        Risk r = classify(c.path, c.dir, roots);
        EXPECT_EQ(level_name(r.level), level_name(c.level));
        EXPECT_EQ(r.reason, c.reason);
    }
    // Declared while english still lives: it saves true and, being destroyed first, gives true
    // back before english restores the flag from before the test.
    Language french(false);
    EXPECT_EQ(classify("/home/u/.local/share/Trash/info", true, roots).reason,
              "Corbeille : videz-la, ou restaurez ses éléments depuis l'écran Restauration");
}

TEST(Classify, VolumeInsideHomeAndFirstVolumeWins) {
    Roots roots = Roots::for_os("/home/u", 2);
    // Nested volumes, the inner one first. The first entry that is the path or holds it decides,
    // so with the two swapped /home/u/mnt/disk would be found under /home/u/mnt and be called
    // external data.
    roots.volumes = {"/home/u/mnt/disk", "/home/u/mnt"};
    Language english(true);
    EXPECT_EQ(classify("/home/u/mnt/disk", true, roots).reason, "Root of a volume");
    // Under the first volume, which is not the path: the second is never looked at.
    EXPECT_EQ(classify("/home/u/mnt/disk/x", false, roots).reason, "Data on an external drive");
    EXPECT_EQ(classify("/home/u/mnt", true, roots).reason, "Root of a volume");
}

TEST(Classify, MacApplicationsAndEmptyHome) {
    Roots mac = Roots::for_os("/Users/u", 0);
    Language english(true);
    const std::string APP = "Application: reinstallable from its developer or the App Store";
    // An application is a folder ending in .app one or two levels below /Applications: Safari.app
    // and Tools/X.app qualify, a/b/X.app at the third level does not.
    EXPECT_EQ(classify("/Applications/Safari.app", true, mac).reason, APP);
    EXPECT_EQ(classify("/Applications/Tools/X.app", true, mac).reason, APP);
    EXPECT_NE(classify("/Applications/Safari.app", false, mac).reason, APP);
    // With a trailing slash the last path component is empty, so the name must be taken without it
    // for the extension to be found.
    EXPECT_EQ(classify("/Applications/Safari.app/", true, mac).reason, APP);
    // The extension byte for byte; a name that is its only dot has none.
    EXPECT_NE(classify("/Applications/Safari.App", true, mac).reason, APP);
    EXPECT_NE(classify("/Applications/Safari.APP", true, mac).reason, APP);
    EXPECT_NE(classify("/Applications/.app", true, mac).reason, APP);
    EXPECT_NE(classify("/Applications/a/b/X.app", true, mac).reason, APP);
    EXPECT_EQ(classify("/Users/u/Library/Caches/x", true, mac).level, RiskLevel::cache);
    // The rule is macOS only.
    EXPECT_EQ(classify("/Applications/Safari.app", true, Roots::for_os("/home/u", 2)).level,
              RiskLevel::protege);

    // Without a home folder nothing is inside it: every path outside a volume
    // is protected.
    Roots none = Roots::for_os(Path(), 2);
    // Compared by components, an empty home would be the beginning of every path, so the rules for
    // the home must not run on it. In the next check, a folder named cache makes no exception.
    EXPECT_EQ(classify("/etc/passwd", false, none).level, RiskLevel::protege);
    EXPECT_EQ(classify("/tmp/cache/x", false, none).level, RiskLevel::protege);
}

TEST(Classify, ReasonFollowsTheLanguageAtEachCall) {
    Roots roots = Roots::for_os("/home/u", 2);
    {
        Language english(true);
        EXPECT_EQ(classify("/home/u/.bashrc", false, roots).reason,
                  "App data or unclassified file: check it");
    }
    Language french(false);
    EXPECT_EQ(classify("/home/u/.bashrc", false, roots).reason,
              "Données d'application ou fichier non classé : à vérifier");
    // The exact text is compared: keys in the order level, reason, cloud, the level as its name,
    // and accented letters as UTF-8, not as escapes.
    EXPECT_EQ(
        to_json(classify("/home/u/.cache/x", true, roots)).dump(),
        R"({"level":"cache","reason":"Cache ou journal régénérable par l'application","cloud":false})");
}

TEST(SharedRoots, CopiesAreSnapshots) {
    SharedRoots shared(Roots::for_os("/home/u", 2));
    // Taken before the write: this copy must stay as it was while a later one shows the new list.
    Roots before = shared.copy();
    shared.set_exclusions({"/home/u/a"});
    EXPECT_TRUE(before.exclusions.empty());
    EXPECT_EQ(shared.copy().exclusions, std::vector<Path>{"/home/u/a"});
}

// A reader that holds a copy takes it again after every kind of write, and
// only then.
TEST(SharedRoots, AHeldCopyIsTakenAgainOnlyAfterAWrite) {
    SharedRoots shared(Roots::for_os("/home/u", 2));
    Roots held;
    // Zero means nothing seen yet: the first call has to copy although no write has happened, and
    // it moves seen on, so the next call returns false.
    uint64_t seen = 0;
    ASSERT_TRUE(shared.copy_if_changed(held, seen));
    EXPECT_EQ(held.home, Path("/home/u"));
    EXPECT_FALSE(shared.copy_if_changed(held, seen));
    // Each kind of write must mark the roots as changed. refresh_volumes has to count whatever
    // drives are mounted, since the test cannot know what the machine will report.
    const std::function<void()> writes[] = {
        [&] { shared.set_exclusions({"/home/u/a"}); },
        [&] { shared.replace(Roots::for_os("/home/v", 2)); },
        [&] { shared.refresh_volumes(); },
    };
    for (size_t i = 0; i < std::size(writes); ++i) {
        SCOPED_TRACE(i);
        writes[i]();
        EXPECT_TRUE(shared.copy_if_changed(held, seen));
        EXPECT_EQ(held.home, shared.copy().home);
        EXPECT_EQ(held.exclusions, shared.copy().exclusions);
        // A second call with no write in between must be false: the call above has already brought
        // seen up to date.
        EXPECT_FALSE(shared.copy_if_changed(held, seen));
    }
    EXPECT_EQ(held.home, Path("/home/v"));
}

}  // namespace

}  // namespace risk_classifier_test
