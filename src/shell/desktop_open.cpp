/*
 * Hands paths and addresses to the desktop: the file manager is asked over D-Bus, while xdg-open
 * is the fallback for folders and the one way used for web addresses. `reveal` tries the bus call
 * first and drops its error, since the folder can still be opened; a failure of xdg-open reaches
 * the caller as a translated sentence. GLib results are put into owning pointers straight after
 * each call, so that the early returns release them.
 */
#include "shell/desktop_open.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "shell/i18n.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"

namespace platform {

namespace {

// These deleters hand each GLib result back to the release function of its kind; `unique_ptr` does
// not call them for null, which g_error_free does not accept.
struct GFree {
    void operator()(void* p) const { g_free(p); }
};
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct GVariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace

std::expected<std::string, std::string> file_uri(const std::string& path) {
    GError* raw = nullptr;
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
    GErrorPtr error(raw);
    // GLib refuses a path that is not absolute, and its message is copied into the result before
    // `error` frees it.
    if (!uri) return std::unexpected(error ? error->message : "invalid path");
    return std::string(uri.get());
}

namespace {

// Asks the desktop's file manager over the session bus to show the item.
// A private connection: nothing is shared with other users of the bus, and
// its end never takes the process down.
bool show_items(const std::string& path) {
    auto uri = file_uri(path);
    if (!uri) return false;
    GError* raw = nullptr;
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr address_error(raw);
    if (!address) return false;
    // GLib wants the error pointer null on entry to each call.
    raw = nullptr;
    GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    GErrorPtr connect_error(raw);
    if (!bus) return false;
    // The array ends in null because the `^as` format reads strings up to it.
    const gchar* items[] = {uri->c_str(), nullptr};
    raw = nullptr;
    // An error reply, or none within 5 seconds, gives null, and `reveal` then turns to xdg-open.
    // The call takes over the floating variant from g_variant_new, so nothing here releases it.
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
    GErrorPtr call_error(raw);
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return reply != nullptr;
}

// The folder holding `path`; the path itself when it has none.
std::string parent_or_self(const std::string& path) {
    // Trailing slashes go first, so that the item's own name is cut off and not an empty one:
    // "/a/b/" becomes "/a/b" and gives "/a".
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p == "/" || p.empty()) return path;
    auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return ".";
    p = p.substr(0, slash);
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    // For "/a" the cut at slash 0 leaves nothing, which stands for the root.
    return p.empty() ? "/" : std::string(p);
}

}  // namespace

std::string opener_failure(int err, Opening what) {
    const bool file = what == Opening::file;
    if (err == ENOENT)
        return file ? i18n::tr(
                          "Le fichier n'a pas pu être ouvert : le programme xdg-open est "
                          "introuvable.",
                          "The file could not be opened: the xdg-open program was not found.")
                    : i18n::tr(
                          "Le gestionnaire de fichiers n'a pas pu être ouvert : le "
                          "programme xdg-open est introuvable.",
                          "The file manager could not be opened: the xdg-open program was "
                          "not found.");
    return text::subst(file ? i18n::tr("Le fichier n'a pas pu être ouvert ({}).",
                                       "The file could not be opened ({}).")
                            : i18n::tr("Le gestionnaire de fichiers n'a pas pu être ouvert ({}).",
                                       "The file manager could not be opened ({})."),
                       {process::error_text(err)});
}

std::expected<void, std::string> reveal(const std::string& path) {
    if (show_items(path)) return {};
    process::Options run;
    run.argv = {"xdg-open", parent_or_self(path)};
    run.capture_out = false;
    run.capture_err = false;
    auto done = process::run(run);
    // No result is taken as xdg-open not having started; a result without success means it ran and
    // failed, which gets the other sentence below.
    if (!done) return std::unexpected(opener_failure(done.error(), Opening::file_manager));
    if (done->success()) return {};
    return std::unexpected(text::subst(
        i18n::tr("Impossible d'afficher cet élément dans {}.", "Cannot show this item in {}."),
        {i18n::tr("le gestionnaire de fichiers", "the file manager")}));
}

std::expected<void, std::string> open_url(const std::string& target) {
    auto child = process::spawn({"xdg-open", target});
    // Only the start is checked: an opener that fails later is not reported here.
    if (child) return {};
    if (child.error() == ENOENT)
        return std::unexpected(text::subst(
            i18n::tr("Aucun navigateur n'a pu être ouvert : le programme xdg-open est introuvable. "
                     "Ouvrez vous-même cette adresse : {}",
                     "No web browser could be opened: the xdg-open program was not found. "
                     "Open this address yourself: {}"),
            {target}));
    return std::unexpected(
        text::subst(i18n::tr("Aucun navigateur n'a pu être ouvert ({}). Ouvrez vous-même cette "
                             "adresse : {}",
                             "No web browser could be opened ({}). Open this address yourself: {}"),
                    {process::error_text(child.error()), target}));
}

}  // namespace platform
