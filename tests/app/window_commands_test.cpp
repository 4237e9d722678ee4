/*
 * Checks which site addresses are built, which items may be previewed, what a refused preview does
 * to a running one, and the shape of the platform record. Messages and labels depend on the
 * language, so an English guard is alive while they are produced. The preview tests create real
 * items in a temporary folder, pass their paths as strings and compare the error text with the
 * expected one.
 */
#include "app/window_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/commands.hpp"
#include "shell/i18n.hpp"
#include "test_support.hpp"

namespace window_commands_test {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

namespace {

using test_support::English;

const std::string PROGRAM = "No preview for a program, script or shortcut: nothing was launched.";
const std::string KIND = "No preview for this kind of item: nothing was launched.";

}  // namespace

TEST(OpenSite, AddressesOfThePages) {
    struct Case {
        bool english;
        const char* page;
        std::optional<std::string> subject;
        std::string tail;  // after the base address; empty: refused
    };
    // Page names are matched exactly, so a capital letter or a leading ../ is refused. The
    // beta.html case passes a subject that must not show up in the address.
    const Case cases[] = {
        {false, "contact.html", "probleme",
         "contact.html?version=0.9.0&systeme=linux&sujet=probleme"},
        {true, "avis.html", std::nullopt, "en/avis.html?version=0.9.0&systeme=linux#donner"},
        {false, "beta.html", "autre", "beta.html?version=0.9.0&systeme=linux"},
        {true, "contact.html", "beta", "en/contact.html?version=0.9.0&systeme=linux&sujet=beta"},
        {false, "Contact.html", std::nullopt, ""},
        {false, "../contact.html", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        English lang(c.english);
        auto url = app::site_address(c.page, c.subject);
        if (c.tail.empty()) {
            ASSERT_FALSE(url);
            EXPECT_EQ(url.error(), c.english ? "Unknown page." : "Page inconnue.");
        } else {
            ASSERT_TRUE(url) << url.error();
            EXPECT_EQ(*url, app::site_base_url() + c.tail);
        }
    }
    // The tails are appended directly to the base address, so it has to end with a slash.
    EXPECT_TRUE(app::site_base_url().starts_with("https://"));
    EXPECT_EQ(app::site_base_url().back(), '/');
}

TEST(QuickLook, OnlyViewerKindsAreOpened) {
    English lang(true);
    TempDir dir;
    write_file(dir / "notes.txt", "plain words\n");
    write_file(dir / "photo.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0'));
    write_file(dir / "SETUP.EXE", "MZ");
    // The literal is split because a hex escape takes in the hex digits that follow it: written in
    // one piece, the E of ELF would become part of the \x7f escape.
    write_file(dir / "Tool.AppImage",
               "\x7f"
               "ELF");
    // Neither script nor memo has an extension, yet memo is allowed: the missing extension alone
    // is no ground for refusal.
    write_file(dir / "script", "#!/bin/sh\necho hi\n");
    fs::permissions(dir / "script", fs::perms::owner_all);
    write_file(dir / "memo", "words\n");
    fs::permissions(dir / "memo", fs::perms::owner_read | fs::perms::owner_write);
    write_file(dir / "page.html", "<script>alert(1)</script>");
    // The length is given because the first byte is NUL: without it the string would be empty.
    write_file(dir / "blob.bin", std::string("\x00\x01\x02\x03\xff\xfe", 6));
    // The link's name ends in .txt but the refusal expected is the one for programs, so the check
    // has to look at what the link leads to.
    fs::create_symlink(dir / "script", dir / "link-to-script.txt");
    fs::create_directories(dir / "folder");

    struct Case {
        std::string path;
        std::string refusal;  // empty: allowed
    };
    const Case cases[] = {
        {(dir / "notes.txt").string(), ""},
        {(dir / "photo.png").string(), ""},
        {(dir / "memo").string(), ""},
        {(dir / "SETUP.EXE").string(), PROGRAM},
        {(dir / "Tool.AppImage").string(), PROGRAM},
        {(dir / "script").string(), PROGRAM},
        {(dir / "link-to-script.txt").string(), PROGRAM},
        {(dir / "page.html").string(), KIND},
        {(dir / "blob.bin").string(), KIND},
        {(dir / "folder").string(), KIND},
        {"notes.txt", KIND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = app::preview_allowed(c.path);
        // The error is read only when there is one, so an item wrongly allowed shows up as
        // "allowed" in the failure message.
        if (c.refusal.empty())
            EXPECT_TRUE(r) << r.error();
        else
            EXPECT_EQ(r ? std::string("allowed") : r.error(), c.refusal);
    }
}

TEST(QuickLook, AMissingPathLeavesTheRunningPreviewARefusedOneEndsIt) {
    English lang(true);
    TempDir dir;
    auto state = app::open_state(dir / "data");
    // The sleep plays a running preview and outlasts the checks below.
    auto child = process::spawn({"sleep", "30"});
    ASSERT_TRUE(child);
    state->preview_child.child = std::move(*child);

    auto gone = app::quick_look(*state, (dir / "missing.txt").string());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "This item no longer exists.");
    EXPECT_TRUE(state->preview_child.child.has_value());

    write_file(dir / "run.sh", "echo");
    auto refused = app::quick_look(*state, (dir / "run.sh").string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), PROGRAM);
    EXPECT_FALSE(state->preview_child.child.has_value());
}

TEST(PlatformInfo, RecordKeysInOrder) {
    English lang(false);
    auto j = app::to_json(app::platform_info());
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The expected order is not alphabetical, so the JSON type has to keep the order of insertion.
    EXPECT_EQ(keys, (std::vector<std::string>{"os", "home", "separator", "fileManager", "apps",
                                              "snapshots", "managed", "updates"}));
    EXPECT_EQ(j["updates"], false);
    EXPECT_EQ(j["os"], "linux");
    EXPECT_EQ(j["separator"], "/");
    EXPECT_EQ(j["fileManager"], "le gestionnaire de fichiers");
    EXPECT_EQ(j["apps"], false);
    EXPECT_EQ(j["snapshots"], false);
}

}  // namespace window_commands_test
