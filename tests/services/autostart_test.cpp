// The program's own start-at-login entry, for program paths that need the
// desktop entry's quoting and escapes: desktop-file-validate accepts it,
// GLib's launcher (gio launch) starts exactly that program with
// "--background", and starts nothing once the program is gone.
#include "services/autostart.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "shell/process.hpp"
#include "test_support.hpp"

namespace autostart_test {

namespace {

namespace fs = std::filesystem;

// Each folder name takes the whole path: a script is put in that folder, set() writes the entry
// for it, and the validator, GLib's key file reader and gio each read that entry in turn.
TEST(Autostart, TheEntryStartsTheProgramWhateverItsPath) {
    struct Case {
        const char* what;
        const char* folder;
    } cases[] = {
        {"plain", "bin"},
        {"a space", "My Apps"},
        {"a percent sign", "100% sure"},
        {"a field code look-alike", "%U"},
        {"quotes, dollar, backquote, backslash", "a\"b$c`d\\e'f"},
        {"shell characters", "x;y&z|w<v>(u)*?~#"},
        {"a tab", "tab\there"},
        {"a line feed", "line\nfeed"},
        {"not ASCII", "données"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir tmp;
        const fs::path program = tmp / c.folder / "vontrel";
        const fs::path out = tmp / "argv";
        // The script writes its own path and its arguments to argv, one per line. argv lies beside
        // the case's folder, not inside it, so the apostrophe in one folder name never ends the
        // single quotes around the redirection.
        test_support::write_file(
            program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + out.string() + "'\n");
        // GLib accepts a TryExec program only if it is executable, so without this mode the entry
        // would not load.
        fs::permissions(program, fs::perms(0755));
        const fs::path dir = tmp / "autostart";
        ASSERT_TRUE(autostart::set(true, dir, program.string()));
        const fs::path entry = dir / autostart::ENTRY_NAME;

        auto valid = test_support::run_program({"desktop-file-validate", entry.string()});
        EXPECT_EQ(valid.exit_code, 0) << valid.out << valid.err << test_support::read_file(entry);
        EXPECT_EQ(valid.out.find("error"), std::string::npos) << valid.out;

        // The session looks for the program the entry names as TryExec.
        GKeyFile* keys = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, nullptr));
        // Reading the string undoes the key file escapes, so a tab, line feed or backslash must
        // come back as the raw path.
        gchar* try_exec = g_key_file_get_string(keys, "Desktop Entry", "TryExec", nullptr);
        EXPECT_EQ(try_exec ? std::string(try_exec) : "(none)", program.string());
        g_free(try_exec);
        g_key_file_free(keys);

        auto launched = test_support::run_program({"gio", "launch", entry.string()});
        ASSERT_EQ(launched.exit_code, 0) << launched.err << test_support::read_file(entry);
        // gio returns without waiting for the program, so its output is polled for. A start that
        // never happens shows up in the comparison below.
        test_support::eventually([&] { return !test_support::read_file(out).empty(); });
        EXPECT_EQ(test_support::read_file(out), program.string() + "\n--background\n")
            << test_support::read_file(entry);

        // Once the program is removed, the entry starts nothing.
        fs::remove(out);
        // argv is already gone here, so finding it again would mean a new start.
        fs::remove(program);
        auto orphan = test_support::run_program({"gio", "launch", entry.string()});
        EXPECT_NE(orphan.exit_code, 0) << test_support::read_file(entry);
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(Autostart, APathNoEntryCanHoldIsRefusedAndNothingIsWritten) {
    test_support::English en;
    test_support::TempDir tmp;
    // The byte 0xFF is not valid UTF-8, and the bell is a control character, refused although the
    // tab and line feed above are accepted.
    for (const std::string& program :
         {std::string("/opt/bad\xff/vontrel"), std::string("/opt/bell\a/vontrel")}) {
        auto r = autostart::set(true, tmp / "autostart", program);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("cannot be written in a startup entry"), std::string::npos);
        EXPECT_FALSE(fs::exists(tmp / "autostart" / autostart::ENTRY_NAME));
    }
}

}  // namespace

}  // namespace autostart_test
