/*
 * Checks how a file is shown in the file manager and how a web address is opened, by swapping both
 * outside helpers for recording fakes. A shell script named xdg-open stands first on PATH and
 * saves its argument to a file, while a small D-Bus service on a private bus stores the calls it
 * receives. The tests set the bus address and PATH, call the platform function, then read back
 * what the fakes recorded. Error texts are compared word for word in English and French.
 */
#include "shell/desktop_open.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform_support.hpp"
#include "removal_support.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/i18n.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace desktop_open_test {

namespace {

using namespace platform_support;

// A fake program on PATH that records its first argument and exits with a
// fixed status.
fs::path fake_program(const TempDir& t, const std::string& name, int status) {
    // The folder name carries the status, so the succeeding and failing fakes of one test (bin-0
    // and bin-1) keep separate scripts and separate .arg files.
    auto bin = t / ("bin-" + std::to_string(status));
    // The argument lands beside the script, because $0 is the path it was started by. printf '%s'
    // adds no newline, so the tests can compare the file with the exact argument.
    write(bin / name,
          "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.arg\"\nexit " + std::to_string(status) + "\n");
    fs::permissions(bin / name, fs::perms::owner_all);
    return bin;
}

// Each name goes to a URI and back, and must return byte for byte. "x%2Cy" is the telling case: if
// its percent sign were left unescaped, decoding would give "x,y", a different file.
TEST(PlatformReveal, FileUriKeepsEveryNameWhole) {
    TempDir t;
    for (std::string name : {"a,b", "with space", "100%", "x%2Cy", "caf\xC3\xA9", "q?#;="}) {
        auto path = (t / name).string();
        auto uri = platform::file_uri(path);
        ASSERT_TRUE(uri.has_value()) << uri.error();
        EXPECT_TRUE(uri->starts_with("file:///")) << *uri;
        EXPECT_EQ(uri->find(' '), std::string::npos) << *uri;
        // GLib returns a newly allocated string, or null when the URI does not decode, hence the
        // check before the comparison and the g_free after it.
        gchar* back = g_filename_from_uri(uri->c_str(), nullptr, nullptr);
        ASSERT_NE(back, nullptr) << *uri;
        EXPECT_EQ(std::string(back), path);
        g_free(back);
    }
    // A file URI holds an absolute path, so a relative name has to be reported as an error.
    EXPECT_FALSE(platform::file_uri("relative/name").has_value());
}

TEST(PlatformReveal, FallsBackToOpeningTheFolder) {
    TempDir t;
    // Nothing listens at this socket path, so no file manager can be reached over the bus and
    // reveal has to use xdg-open.
    EnvVar bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (t / "no-bus").string()).c_str());
    // Neither docs nor the file is created: reveal is expected to work from the path alone. The
    // comma, space and percent sign must not disturb how the folder is derived.
    auto item = (t / "docs/a, b%.txt").string();
    auto old_path = std::string(std::getenv("PATH") ? std::getenv("PATH") : "");
    {
        auto bin = fake_program(t, "xdg-open", 0);
        EnvVar path("PATH", (bin.string() + ":" + old_path).c_str());
        auto r = platform::reveal(item);
        EXPECT_TRUE(r.has_value()) << r.error();
        // Read without polling, so reveal must have waited for the opener to end; it needs the
        // exit status anyway to tell success from failure.
        EXPECT_EQ(slurp(bin / "xdg-open.arg"), (t / "docs").string());
        // The root has no parent folder, so it is handed over itself.
        EXPECT_TRUE(platform::reveal("/").has_value());
        EXPECT_EQ(slurp(bin / "xdg-open.arg"), "/");
    }
    {
        // Here the opener is found but exits with 1, which must give a different message from the
        // missing program below.
        auto bin = fake_program(t, "xdg-open", 1);
        EnvVar path("PATH", (bin.string() + ":" + old_path).c_str());
        for (bool english : {true, false}) {
            Language lang(english);
            auto r = platform::reveal(item);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), english ? "Cannot show this item in the file manager."
                                         : "Impossible d'afficher cet élément dans le "
                                           "gestionnaire de fichiers.");
        }
    }
    {
        fs::create_directories(t / "empty");
        // The old PATH is left out on purpose: an xdg-open installed on the machine would
        // otherwise be found.
        EnvVar path("PATH", (t / "empty").c_str());
        for (bool english : {true, false}) {
            Language lang(english);
            auto r = platform::reveal(item);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), english ? "The file manager could not be opened: the xdg-open "
                                           "program was not found."
                                         : "Le gestionnaire de fichiers n'a pas pu être ouvert : "
                                           "le programme xdg-open est introuvable.");
        }
    }
}

// A file manager on a private session bus that records what it is asked.
class FakeFileManager {
  public:
    explicit FakeFileManager(const std::string& address) {
        std::promise<bool> ready;
        auto up = ready.get_future();
        // Started in the body rather than in an initializer, so the members declared after thread_
        // already exist when serve uses them.
        thread_ = std::thread([this, address, &ready] { serve(address, ready); });
        // Blocks until serve reports its setup, so a test can call reveal right after
        // construction.
        ok_ = up.get();
    }
    ~FakeFileManager() {
        if (loop_) g_main_loop_quit(loop_);
        // The thread uses this object's members, so it must end before they are destroyed;
        // destroying a thread that is still joinable would also terminate the program.
        thread_.join();
    }
    bool ok() const { return ok_; }
    // Returns a copy made under the lock, since on_call appends from the service thread.
    std::vector<std::vector<std::string>> calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }

  private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer self_ptr) {
        auto* self = static_cast<FakeFileManager*>(self_ptr);
        std::vector<std::string> call{method};
        gchar** items = nullptr;
        const gchar* startup = nullptr;
        // "^as" allocates a new string array, which g_strfreev releases below. "&s" only borrows a
        // pointer into params, so startup is not freed and must be used while params lives.
        g_variant_get(params, "(^as&s)", &items, &startup);
        for (gchar** i = items; i && *i; ++i) call.emplace_back(*i);
        call.push_back(std::string("startup=") + startup);
        g_strfreev(items);
        {
            std::lock_guard lock(self->mu_);
            self->calls_.push_back(call);
        }
        // Sent after the call is stored, so a client that has its reply will find the call in
        // calls(). ShowItems has no output arguments, hence the null value.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void serve(const std::string& address, std::promise<bool>& ready) {
        GMainContext* ctx = g_main_context_new();
        // GDBus delivers method calls to the context that is the thread's default when the object
        // is registered. Without this push they would go to the global context, which the loop
        // below does not run.
        g_main_context_push_thread_default(ctx);
        // A connection of its own, not the process-wide shared one, so closing it at the end
        // leaves other bus users alone. The message bus flag performs the greeting a bus requires
        // before other calls.
        GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'>"
            "<method name='ShowItems'><arg type='as' direction='in'/>"
            "<arg type='s' direction='in'/></method></interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        guint id = 0;
        GVariant* owned = nullptr;
        if (conn && node) {
            id = g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1",
                                                   node->interfaces[0], &vtable, this, nullptr,
                                                   nullptr);
            // The name is requested after the object is registered, so a client that can see the
            // name also finds the method behind it.
            owned = g_dbus_connection_call_sync(
                conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        }
        loop_ = g_main_loop_new(ctx, FALSE);
        bool ok = id != 0 && owned != nullptr;
        // Set on failure too, or the constructor would wait forever.
        ready.set_value(ok);
        if (ok) g_main_loop_run(loop_);
        if (owned) g_variant_unref(owned);
        if (id) g_dbus_connection_unregister_object(conn, id);
        if (node) g_dbus_node_info_unref(node);
        if (conn) {
            g_dbus_connection_close_sync(conn, nullptr, nullptr);
            g_object_unref(conn);
        }
        g_main_loop_unref(loop_);
        loop_ = nullptr;
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }

    std::thread thread_;
    // Written by the service thread and read by the destructor on another thread.
    std::atomic<GMainLoop*> loop_{nullptr};
    bool ok_ = false;
    std::mutex mu_;
    std::vector<std::vector<std::string>> calls_;
};

TEST(PlatformReveal, AsksTheFileManagerOverTheSessionBus) {
    TempDir t;
    auto socket = (t / "bus").string();
    // With --nofork the spawned process is the daemon itself, so the kill and wait at the end
    // reach it.
    auto daemon =
        process::spawn({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket});
    ASSERT_TRUE(daemon.has_value()) << "dbus-daemon is needed for this test";
    ASSERT_TRUE(eventually([&] { return fs::exists(socket); }));
    std::string address = "unix:path=" + socket;
    EnvVar bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());
    auto bin = fake_program(t, "xdg-open", 0);
    EnvVar path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
    auto item = (t / "a,b c%20d.txt").string();

    // The bus is up but no file manager answers: the folder is opened instead.
    ASSERT_TRUE(platform::reveal(item).has_value());
    EXPECT_EQ(slurp(bin / "xdg-open.arg"), t.path.string());
    // Cleared so that the file's absence later proves the opener was not run again.
    fs::remove(bin / "xdg-open.arg");

    {
        FakeFileManager manager(address);
        ASSERT_TRUE(manager.ok());
        auto r = platform::reveal(item);
        ASSERT_TRUE(r.has_value()) << r.error();
        auto calls = manager.calls();
        ASSERT_EQ(calls.size(), 1u);
        // One item, the whole name, and an empty startup id.
        ASSERT_EQ(calls[0].size(), 3u);
        EXPECT_EQ(calls[0][0], "ShowItems");
        EXPECT_EQ(calls[0][1], platform::file_uri(item).value());
        gchar* back = g_filename_from_uri(calls[0][1].c_str(), nullptr, nullptr);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(back), item);
        g_free(back);
        EXPECT_EQ(calls[0][2], "startup=");
        EXPECT_FALSE(fs::exists(bin / "xdg-open.arg"));  // no fallback
    }
    daemon->kill();
    EXPECT_TRUE(daemon->wait_for(test_support::scaled_ms(60000)));
}

TEST(PlatformDesktop, OpenUrlStartsTheOpenerWithoutWaiting) {
    TempDir t;
    auto old_path = std::string(std::getenv("PATH") ? std::getenv("PATH") : "");
    {
        auto bin = fake_program(t, "xdg-open", 0);
        EnvVar path("PATH", (bin.string() + ":" + old_path).c_str());
        // The space, comma and %20 must arrive unchanged and as one argument, neither split nor
        // encoded again.
        const std::string url = "https://example.org/a b,c?d=%20";
        ASSERT_TRUE(platform::open_url(url).has_value());
        // The opener may still be running when open_url returns, so the content is polled; waiting
        // only for the file to exist could catch it still empty.
        EXPECT_TRUE(eventually([&] { return slurp(bin / "xdg-open.arg") == url; }));
    }
    fs::create_directories(t / "empty");
    EnvVar path("PATH", (t / "empty").c_str());
    // Without the opener, one sentence in the user's language, with the address.
    for (auto [english, want] : {
             std::pair{true,
                       "No web browser could be opened: the xdg-open program was not found. Open "
                       "this address yourself: https://example.org/beta.html"},
             std::pair{
                 false,
                 "Aucun navigateur n'a pu être ouvert : le programme xdg-open est "
                 "introuvable. Ouvrez vous-même cette adresse : https://example.org/beta.html"},
         }) {
        Language lang(english);
        auto r = platform::open_url("https://example.org/beta.html");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), want);
    }
}

}  // namespace

}  // namespace desktop_open_test
