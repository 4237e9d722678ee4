// Component-wise path comparison: the one set of rules every module uses.
#include "shell/paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "test_support.hpp"

namespace paths_test {

namespace {

using namespace paths;

// The tables share one reading of a path. It is split into components, a leading / counts as the
// first of them, empty parts and a "." after the first component vanish, and ".." stays. So
// "/home//u/./x/" reads as /, home, u, x and lies one component below "/home/u".
TEST(PathComponents, UnderEqualAndParentTable) {
    struct Case {
        const char* path;
        const char* root;
        // In each row strictly is under without same. The last row shows that same needs its own
        // answer: two empty paths are equal, yet neither holds the other.
        bool under, same, strictly;
    };
    const Case cases[] = {
        {"/home/u/Doc", "/home/u", true, false, true},
        {"/home/u/Doc", "/home/u/D", false, false, false},
        {"/home/u", "/home/u/", true, true, false},
        {"/home//u/./x/", "/home/u", true, false, true},
        {"/home/u/./", "/home/u", true, true, false},
        {"/home", "/home/u", false, false, false},
        {"/a/b/..", "/a", true, false, true},  // ".." is kept, never folded
        {"/a/b/..", "/a/b", true, false, true},
        {"/a/../b", "/b", false, false, false},
        {"/A/b", "/a", false, false, false},  // case is significant
        {"/a/b", "/a/B", false, false, false},
        {"/a//b", "/a/./b", true, true, false},
        {"/a", "/", true, false, true},
        {"/", "/", true, true, false},
        {"relative/x", "relative", true, false, true},
        {"relative/x", "/relative", false, false, false},
        {"a/b", "/a/b", false, false, false},
        {"./x", "x", false, false, false},       // a leading "." is a component
        {"/anything", "", false, false, false},  // an empty root holds nothing
        {"", "", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " vs " + c.root);
        EXPECT_EQ(is_under(c.path, c.root), c.under);
        EXPECT_EQ(same_path(c.path, c.root), c.same);
        EXPECT_EQ(strictly_under(c.path, c.root), c.strictly);
    }

    struct Form {
        const char* path;
        const char* normal;
        // Nothing when a single component is left, so "x" has no parent rather than ".". The
        // parent is cut from the text and not looked up on disk: "/a/.." gives "/a".
        std::optional<std::string> parent;
    };
    const Form forms[] = {
        {"/a//b/./c/", "/a/b/c", "/a/b"},
        {"/a", "/a", "/"},
        {"/", "/", std::nullopt},
        {"//", "/", std::nullopt},
        {"/./", "/", std::nullopt},
        {"x", "x", std::nullopt},
        {"x/y", "x/y", "x"},
        {"/a/..", "/a/..", "/a"},
        {"", "", std::nullopt},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.path);
        EXPECT_EQ(normal_form(f.path), f.normal);
        EXPECT_EQ(parent(f.path), f.parent);
    }

    // The last name and its extension, lower-cased.
    struct Name {
        const char* path;
        // Trailing separators and a final "." are dropped before the name is taken, so
        // "/a/b.txt/." still gives "b.txt", while ".." counts as a name.
        const char* last;
        // What follows the last dot, without the dot: "backup.tar.GZ" gives "gz". It is empty when
        // that dot starts the name (".bashrc") or ends it ("notes."). Lower-casing reaches beyond
        // ASCII, and a byte that is not valid UTF-8 earlier in the name does not prevent it.
        const char* ext;
    };
    const Name names[] = {
        {"/p/PHOTO.JPG", "PHOTO.JPG", "jpg"},
        {"a//backup.tar.GZ//", "backup.tar.GZ", "gz"},
        {"/x/Library.photoslibrary/", "Library.photoslibrary", "photoslibrary"},
        {"/a/b.txt/.", "b.txt", "txt"},
        {"dir.d/Makefile", "Makefile", ""},
        {"/a/.bashrc", ".bashrc", ""},
        {"notes.", "notes.", ""},
        {"/a/..", "..", ""},
        {".", ".", ""},
        {"/", "/", ""},
        {"", "", ""},
        {"été.ÉTÉ", "été.ÉTÉ", "été"},
        {"bad\xff.TxT", "bad\xff.TxT", "txt"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.path);
        EXPECT_EQ(last_name(n.path), n.last);
        EXPECT_EQ(extension(n.path), n.ext);
    }

    // What follows the root, for a path strictly below it.
    struct Rest {
        const char* path;
        const char* root;
        // Comes back in normal form, with no separator at either end: "/home//u/./a//b/" below
        // "/home/u/" leaves "a/b". Equal paths give nothing rather than an empty string, and
        // "/bootstrap/a" is not below "/boot" because whole components are compared.
        std::optional<std::string> rest;
    };
    const Rest rests[] = {
        {"/home/u/a/b", "/home/u", "a/b"},
        {"/home//u/./a//b/", "/home/u/", "a/b"},
        {"/x/y", "/", "x/y"},
        {"/home/u", "/home/u", std::nullopt},
        {"/bootstrap/a", "/boot", std::nullopt},
        {"a/b", "/", std::nullopt},
        {"/a", "", std::nullopt},
    };
    for (const auto& r : rests) {
        SCOPED_TRACE(std::string(r.path) + " under " + r.root);
        EXPECT_EQ(relative_part(r.path, r.root), r.rest);
    }

    // The name must match a whole component, so neither a longer name that starts with it nor one
    // that ends with it counts.
    EXPECT_TRUE(has_component("/p/app/.git/config", ".git"));
    EXPECT_FALSE(has_component("/p/app/.gitignore", ".git"));
    EXPECT_FALSE(has_component("/p/app.git", ".git"));
    EXPECT_TRUE(has_component("a//.git/", ".git"));

    EXPECT_EQ(join("/media", "ana"), "/media/ana");
    // The root already ends in a separator, so none is added. An empty name, below, adds none
    // either and leaves the folder as it was.
    EXPECT_EQ(join("/", "mnt"), "/mnt");
    EXPECT_EQ(join("/mnt", ""), "/mnt");
}

// The comparisons walk the components without listing them: every pair of
// these forms must stand as their component lists do.
TEST(PathComponents, ComparisonsFollowTheComponentLists) {
    // Several spellings of the same few paths, next to near misses such as "/a/bc" and "/ab",
    // which share text with "/a/b" or "/a" but not their components.
    const char* forms[] = {"",     "/",       "//",      "/./",   ".",   "./",  "./x",    "x",
                           "x/",   "x/./y",   "x/y",     "x//y/", "/a",  "/a/", "/a/.",   "/a/./b",
                           "/a/b", "/a//b//", "/a/b/..", "/a/bc", "/ab", "a",   "/a/b/c", "/A/b"};
    for (const char* path : forms) {
        // Both loops run over the same 24 forms, so the 576 ordered pairs include each form
        // against itself and each pair in both directions.
        for (const char* root : forms) {
            SCOPED_TRACE(std::string("\"") + path + "\" vs \"" + root + "\"");
            auto p = components(path), r = components(root);
            // The size test has to come before std::equal, which reads as many components from p
            // as r has and would run past the end of a shorter p. The test for an empty r is
            // needed too: std::equal accepts an empty range, but an empty root holds nothing.
            bool prefix =
                !r.empty() && p.size() >= r.size() && std::equal(r.begin(), r.end(), p.begin());
            EXPECT_EQ(is_under(path, root), prefix);
            EXPECT_EQ(strictly_under(path, root), prefix && p.size() > r.size());
            EXPECT_EQ(same_path(path, root), p == r);
            // Splitting a path and joining the full list again must give its normal form, which
            // ties the two functions to the same rules.
            EXPECT_EQ(join_components(p, p.size()), normal_form(path));
        }
    }
}

// Every path a command receives: one with a "." or ".." component anywhere
// is refused with a message naming it; separators alone change nothing.
TEST(PathComponents, DotComponentsAreRefused) {
    struct Case {
        const char* path;
        // This has to be judged on the path as written. "/a/./b" compares equal to "/a/b" in the
        // tables above, since the inner "." is dropped there, yet it is refused here. Names that
        // merely begin with dots, such as "..." or "..b", pass.
        bool dots;
    } cases[] = {
        {"/home/u/../../etc", true},
        {"/home/u/..", true},
        {"..", true},
        {"../x", true},
        {"/a/./b", true},
        {"./x", true},
        {".", true},
        {"/a/.", true},
        {"a//..//b", true},
        {"/home/u/x", false},
        {"/", false},
        {"//a//b/", false},
        {"/a/.hidden", false},
        {"/a/...", false},
        {"/a/..b/c.", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(has_dot_component(c.path), c.dots);
        // The message exists exactly when the check says so, which keeps the two from drifting
        // apart.
        EXPECT_EQ(dot_component_refusal(c.path).has_value(), c.dots);
    }
    {
        test_support::English english;
        // The \xff byte is not valid UTF-8, so the message shows U+FFFD in its place and stays
        // valid text itself.
        EXPECT_EQ(dot_component_refusal("/home/u/../x\xff"),
                  "Path refused: “/home/u/../x\uFFFD” has a “.” or “..” component.");
    }
    test_support::English french(false);
    EXPECT_EQ(dot_component_refusal("/a/./b"),
              "Chemin refusé : « /a/./b » contient un élément « . » ou « .. ».");
}

// The rule of every path a command receives: absolute, whole (no NUL, at
// which the system would stop reading it) and without "." or "..".
TEST(PathComponents, OnlyWholeAbsolutePathsAreTaken) {
    test_support::English english;
    struct Case {
        // A std::string built with an explicit length, because a plain C string would end at the
        // NUL. "/h/notes.txt" is 12 bytes, the NUL is the 13th and ".csv" makes 17.
        std::string path;
        const char* refusal;  // null: taken
    } cases[] = {
        {"/home/u/notes.txt", nullptr},
        {"/", nullptr},
        {"/a/.hidden", nullptr},
        {"", "Path refused: the path is empty."},
        {"small", "Path refused: “small” is relative: give its full path, starting from /."},
        {"~/x", "Path refused: “~/x” is relative: give its full path, starting from /."},
        {std::string("/h/notes.txt\0.csv", 17),
         "Path refused: “/h/notes.txt\uFFFD.csv” holds a NUL character."},
        {std::string("rel\0/..", 7), "Path refused: “rel\uFFFD/..” holds a NUL character."},
        {"/a/../b", "Path refused: “/a/../b” has a “.” or “..” component."},
        {"./a", "Path refused: “./a” is relative: give its full path, starting from /."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The rows also fix which reason wins when several apply. "rel\0/.." is relative and has a
        // "..", but is refused for its NUL; "./a" is refused as relative before its "." is looked
        // at.
        auto got = path_refusal(c.path);
        if (!c.refusal)
            EXPECT_FALSE(got) << *got;
        else
            EXPECT_EQ(got, std::optional<std::string>(c.refusal));
    }
    test_support::English french(false);
    EXPECT_EQ(path_refusal("x"),
              "Chemin refusé : « x » est relatif ; donnez son chemin complet, depuis /.");
}

// The entries a record keeps as written (an exclusion, a rule's folder) may
// be empty or relative, which their readers skip; a NUL byte or a "." or
// ".." component is refused as in any path.
TEST(PathComponents, KeptEntriesMayBeEmptyOrRelativeButWhole) {
    test_support::English english;
    struct Case {
        std::string path;
        const char* refusal;  // null: taken
    } cases[] = {
        {"/home/u/notes.txt", nullptr},
        {"", nullptr},
        {"Documents", nullptr},
        {"relative/x", nullptr},
        {"~/x", nullptr},
        {std::string("Docs\0/x", 7), "Path refused: “Docs\uFFFD/x” holds a NUL character."},
        {std::string("/h/a\0.b", 7), "Path refused: “/h/a\uFFFD.b” holds a NUL character."},
        {"./a", "Path refused: “./a” has a “.” or “..” component."},
        {"a/../b", "Path refused: “a/../b” has a “.” or “..” component."},
        {"..", "Path refused: “..” has a “.” or “..” component."},
        {"/a/./b", "Path refused: “/a/./b” has a “.” or “..” component."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // With the relative check gone, "./a" is now refused for its "." component, where
        // path_refusal names it as relative.
        auto got = stored_path_refusal(c.path);
        if (!c.refusal)
            EXPECT_FALSE(got) << *got;
        else
            EXPECT_EQ(got, std::optional<std::string>(c.refusal));
    }
}

// The one resolution through links: every link and ".." on the way is
// followed, and a path with a part missing resolves to nothing. A resolver
// asks the disk once a path until it forgets.
TEST(PathResolution, LinksAndDotDotAreFollowedOnceARound) {
    test_support::TempDir tmp;
    namespace fs = std::filesystem;
    // The temporary folder may itself be reached through a link. Resolved paths come back without
    // links, so the expected ones must start from the canonical folder or they would not match.
    const fs::path root = fs::canonical(tmp.path());
    fs::create_directories(root / "a/b");
    fs::create_directories(root / "c");
    test_support::write_file(root / "a/f", "f");
    fs::create_directory_symlink(root / "a", root / "link");
    // The link exists but its target does not, so it must resolve to nothing, like a name that is
    // not there.
    fs::create_symlink(root / "missing", root / "dangling");
    struct Case {
        std::string path;
        std::optional<std::string> real;
    } cases[] = {
        {root / "a/b", root / "a/b"},      {root / "link/b", root / "a/b"},
        {root / "link//b/", root / "a/b"}, {root / "a/b/..", root / "a"},
        {root / "link/..", root.string()}, {root / "link", root / "a"},
        {root / "missing", std::nullopt},  {root / "dangling", std::nullopt},
        {root / "a/f/x", std::nullopt},
    };
    Resolver resolver;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(resolved(c.path), c.real);
        EXPECT_EQ(resolver.resolved(c.path), c.real);
        // The second call must be answered from memory, including for the three paths that resolve
        // to nothing.
        EXPECT_EQ(resolver.resolved(c.path), c.real);
    }
    // Nine paths asked twice make nine reads, not eighteen. Paths are remembered as written: "a/b"
    // and "link/b" reach the same folder and still count as two.
    EXPECT_EQ(resolver.reads(), std::size(cases));

    // Removes the link itself and leaves its target, so that the same path can then lead to c.
    fs::remove(root / "link");
    fs::create_directory_symlink(root / "c", root / "link");
    // Without this the resolver would still answer with the folder the link led to before.
    resolver.forget();
    EXPECT_EQ(resolver.resolved(root / "link"), (root / "c").string());
    // Forgetting drops the answers but not the count, which goes from 9 to 10.
    EXPECT_EQ(resolver.reads(), std::size(cases) + 1);
}

}  // namespace

}  // namespace paths_test
