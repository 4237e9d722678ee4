// The window's commands: `app_ready`, and the shell commands that open a
// file preview or a page of the site and describe the platform.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "app/window_commands.hpp"
#include "shell/desktop_open.hpp"
#include "shell/file_io.hpp"
#include "shell/i18n.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"

#ifndef VONTREL_SITE_BASE_URL
// Used when the build defines no address of its own; site_base_url takes one with or without the
// final slash.
#define VONTREL_SITE_BASE_URL "https://vontrel.invalid/"
#endif

namespace app {

using nlohmann::ordered_json;

namespace {

// Lower case and without the dot, the form preview_allowed gives an extension before looking here.
// Only the last extension counts: "Setup.EXE" becomes "exe" and is refused, while "notes.sh.txt"
// becomes "txt" and goes on to the later checks.
constexpr std::array<std::string_view, 30> REFUSED_EXTENSIONS = {
    "exe",  "com", "bat", "cmd",  "msi", "msp",     "scr",      "pif",     "cpl", "ps1",
    "psm1", "vbs", "vbe", "js",   "jse", "wsf",     "wsh",      "hta",     "lnk", "url",
    "reg",  "jar", "sh",  "bash", "run", "desktop", "appimage", "command", "app", "py"};

std::string gone_message() {
    return i18n::tr("Cet élément n'existe plus.", "This item no longer exists.");
}

std::string program_message() {
    return i18n::tr(
        "Aperçu indisponible pour un programme, un script ou un raccourci : rien n'a été lancé.",
        "No preview for a program, script or shortcut: nothing was launched.");
}

std::string kind_message() {
    return i18n::tr("Aperçu indisponible pour ce type d'élément : rien n'a été lancé.",
                    "No preview for this kind of item: nothing was launched.");
}

// Content types a desktop opens with a viewer, never with something that
// runs or installs what it opens.
bool previewable_type(const std::string& type) {
    auto starts = [&](std::string_view p) { return type.starts_with(p); };
    // Must come before the "image/" prefix, which would accept it.
    if (type == "image/svg+xml") return false;  // may carry scripts
    if (starts("image/") || starts("video/") || starts("audio/")) return true;
    // Text types are listed one by one instead of by a "text/" prefix, which would also let
    // through text/html or the types of script sources.
    static constexpr std::string_view exact[] = {
        "text/plain",
        "text/csv",
        "text/markdown",
        "text/x-log",
        "text/x-readme",
        "application/pdf",
        "application/json",
        "application/rtf",
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
        "application/vnd.openxmlformats-officedocument.presentationml.presentation"};
    for (auto e : exact)
        if (type == e) return true;
    // OpenDocument text, sheets, drawings and presentations.
    return starts("application/vnd.oasis.opendocument.");
}

// The content type of a regular file from its name and its first bytes.
std::string content_type_of(const std::string& path) {
    // Stays empty when the file cannot be opened or read; the guess then rests on the name alone.
    std::string head;
    // Never waiting on a FIFO put in the file's place since it was looked at.
    if (const file_io::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)); fd)
        head = file_io::read_at(fd.get(), 4096, 0).value_or(std::string());
    gboolean uncertain = FALSE;
    gchar* guessed = g_content_type_guess(
        path.c_str(), reinterpret_cast<const guchar*>(head.data()), head.size(), &uncertain);
    std::string out;
    if (guessed) {
        // Both strings belong to this function once returned. They are copied into `out` before
        // being freed, and g_free accepts a null `mime`.
        gchar* mime = g_content_type_get_mime_type(guessed);
        out = mime ? mime : guessed;
        g_free(mime);
        g_free(guessed);
    }
    return out;
}

}  // namespace

std::string site_base_url() {
    std::string base = VONTREL_SITE_BASE_URL;
    // The empty test comes first because back() on an empty string is undefined.
    if (base.empty() || base.back() != '/') base += '/';
    return base;
}

// The page must equal an entry of the table and the subject one of three fixed words, so no free
// text from the caller enters the address and nothing needs escaping.
std::expected<std::string, std::string> site_address(std::string_view page,
                                                     const std::optional<std::string>& subject) {
    static constexpr std::string_view pages[] = {"avis.html", "beta.html", "contact.html"};
    if (std::find(std::begin(pages), std::end(pages), page) == std::end(pages))
        return std::unexpected(i18n::tr("Page inconnue.", "Unknown page."));
    std::string url = site_base_url();
    if (i18n::english()) url += "en/";
    url += page;
    url += "?version=0.9.0&systeme=linux";
    // An unknown subject is dropped without an error and the page still opens.
    if (subject && (*subject == "beta" || *subject == "question" || *subject == "probleme"))
        url += "&sujet=" + *subject;
    // Has to be added last: what follows "#" is the fragment, so a parameter placed after it would
    // no longer be part of the query.
    if (page == "avis.html") url += "#donner";
    return url;
}

// The order of the tests decides the message: a refused extension gets the program message even
// when the path is relative or the file is missing.
std::expected<void, std::string> preview_allowed(const std::string& path) {
    std::filesystem::path p(path);
    std::string ext = text::lower_ascii(p.filename().extension().string());
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    if (std::find(REFUSED_EXTENSIONS.begin(), REFUSED_EXTENSIONS.end(), ext) !=
        REFUSED_EXTENSIONS.end())
        return std::unexpected(program_message());
    struct stat st;
    // stat follows links, so type and execute bits are those of the target. When it fails `st` is
    // left unset, and each later test looks at `known` before reading it.
    bool known = ::stat(path.c_str(), &st) == 0;
    if (known && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
        return std::unexpected(program_message());
    // Only an absolute path to a regular file of a viewer's kind is opened.
    if (!p.is_absolute() || !known || !S_ISREG(st.st_mode)) return std::unexpected(kind_message());
    if (!previewable_type(content_type_of(path))) return std::unexpected(kind_message());
    return {};
}

PlatformInfo platform_info() {
    PlatformInfo info;
    const char* home = g_get_home_dir();
    // A home path may hold bytes that are not UTF-8, which the JSON library refuses to write out.
    info.home = home ? text::lossy_utf8(home) : "";
    info.file_manager = i18n::tr("le gestionnaire de fichiers", "the file manager");
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Managed means that a regular file of this name sits beside the running executable. Any error
    // on the way leaves the field false.
    if (!ec && exe.has_parent_path())
        info.managed = std::filesystem::is_regular_file(exe.parent_path() / "managed-install", ec);
    return info;
}

ordered_json to_json(const PlatformInfo& p) {
    ordered_json j;
    j["os"] = p.os;
    j["home"] = p.home;
    j["separator"] = p.separator;
    j["fileManager"] = p.file_manager;
    j["apps"] = p.apps;
    j["snapshots"] = p.snapshots;
    j["managed"] = p.managed;
    j["updates"] = p.updates;
    return j;
}

std::expected<void, std::string> quick_look(AppState& state, const std::string& path) {
    struct stat st;
    // lstat accepts a link whose target is gone; preview_allowed refuses that one later, with the
    // kind message.
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(gone_message());

    // Held to the end, so that two calls cannot both replace the child and lose track of one.
    std::lock_guard lock(state.preview_child.mu);
    if (state.preview_child.child) {
        // The earlier preview is ended even when the new path is then refused. The wait is
        // bounded, so a child slow to end cannot hold the command for ever.
        state.preview_child.child->kill();
        (void)state.preview_child.child->wait_for(2000);
        state.preview_child.child.reset();
    }
    auto allowed = preview_allowed(path);
    if (!allowed) return allowed;
    // The path is an argument of its own, and being absolute it starts with "/", so it cannot be
    // read as an option.
    auto child = process::spawn({"xdg-open", path});
    if (!child)
        return std::unexpected(platform::opener_failure(child.error(), platform::Opening::file));
    state.preview_child.child = std::move(*child);
    return {};
}

void wire_window_commands(Dispatcher& d) {
    d.wire("app_ready", [](Call& c) -> Answer {
        app_ready(c.app());
        return ordered_json(nullptr);
    });

    d.wire("quick_look", args(arg::path("path")), [](Call& c, std::string path) -> Answer {
        auto r = quick_look(c.state(), path);
        if (!r) return std::unexpected(r.error());
        return ordered_json(nullptr);
    });

    d.wire("open_site", args(arg::text("page"), arg::opt_text("subject")),
           [](Call&, std::string page, std::optional<std::string> subject) -> Answer {
               auto url = site_address(page, subject);
               if (!url) return std::unexpected(url.error());
               auto opened = platform::open_url(*url);
               if (!opened) return std::unexpected(opened.error());
               return ordered_json(nullptr);
           });

    d.wire("platform_info", [](Call& c) -> Answer {
        PlatformInfo info = platform_info();
        const auto& updater = c.state().updater;
        // Filled in here because platform_info has no access to the state; a state without an
        // updater counts as no updates.
        info.updates = updater && updater->enabled();
        return to_json(info);
    });
}

}  // namespace app
