// The shell's own commands: settings, language and profile, the journal and
// the disk-usage history, the diagnostic report.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "ai/providers.hpp"
#include "app/commands.hpp"
#include "app/overview_commands.hpp"
#include "app/tray.hpp"
#include "cleanup/watch.hpp"
#include "devsys/developer_tools.hpp"
#include "services/settings_manager.hpp"
#include "services/support_report.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/dates.hpp"
#include "shell/durable_writes.hpp"
#include "shell/i18n.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"

namespace app {

namespace {

using nlohmann::ordered_json;

// Writes an export the user named: the whole text replaces the file at
// `path` in one rename (file_io::replace_user_file), so a failed write
// leaves the file there as it was. Only a regular file (or no file) is
// replaced; a link, a folder or a special file there is refused with its
// own message. Other failures give the system's text.
std::expected<void, std::string> write_export(const std::string& path, const std::string& text) {
    // Starts at 0, which is no file type, so a failure that stored no type here falls through to
    // the system's text at the end.
    mode_t found = 0;
    const int error = file_io::replace_user_file(path, text, &found);
    if (error == 0) return {};
    // Compared without a mask, so `found` must hold the type bits alone. A regular file that could
    // not be replaced, say on a full disk, skips this block: its type is not the reason for the
    // failure.
    if (found != 0 && found != S_IFREG) {
        const std::string shown = text::shown(path);
        if (found == S_IFLNK)
            return std::unexpected(text::subst(
                i18n::tr("« {} » est un lien : rien n'a été écrit. Choisissez un autre nom.",
                         "“{}” is a link: nothing was written. Choose another name."),
                {shown}));
        if (found == S_IFDIR)
            return std::unexpected(text::subst(
                i18n::tr("« {} » est un dossier : rien n'a été écrit. Choisissez un nom de "
                         "fichier.",
                         "“{}” is a folder: nothing was written. Choose a file name."),
                {shown}));
        // What is left once regular files, links and folders are ruled out: pipes, devices and
        // sockets share one message.
        return std::unexpected(
            text::subst(i18n::tr("« {} » n'est pas un fichier ordinaire (un tube, un périphérique "
                                 "ou une prise) : rien n'a été écrit. Choisissez un autre nom.",
                                 "“{}” is not a regular file (a pipe, a device or a socket): "
                                 "nothing was written. Choose another name."),
                        {shown}));
    }
    return std::unexpected(process::error_text(error));
}

}  // namespace

// Gathers the facts from one store after the other, then leaves the text to support_report::build.
// Settings, index and history must be set, as they are used without a test; only the watch store
// may be null. It reads stores and takes the index lock, so both commands that use it call it
// inside shell::join.
std::string build_support_report(const AppState& state, bool full) {
    support_report::Inputs in;
    in.settings = state.settings->load();
    // Derived from the settings loaded just above rather than from a second load, so the watch
    // values and the rest of the report describe the same settings even if a save happens
    // meanwhile.
    in.watch = [&] {
        auto w = watch::from_settings(in.settings);
        return support_report::Watch{w.enabled, w.thresholdMib, w.intervalHours};
    }();
    {
        // A shared lock lets other readers in and keeps writers out. The block ends it before the
        // journal and the system facts are read, so a slow read there holds up no writer; what is
        // needed from the index is copied out first.
        std::shared_lock read(state.index->lock);
        // Without an index, last_scan keeps its initial value.
        if (const auto& index = state.index->index) {
            const auto& s = index->rootStats;
            // A Linux path is plain bytes and need not be UTF-8, while the JSON library by default
            // throws when it writes an invalid string; the root is therefore converted first, as
            // the home folder is below.
            in.last_scan = support_report::LastScan{text::lossy_utf8(index->root.native()),
                                                    s.files,
                                                    s.dirs,
                                                    s.allocated,
                                                    s.denied,
                                                    s.cloudOnly};
        }
    }
    in.records = state.history->list(support_report::RECORD_LIMIT);
    // Whether a key is there for the provider the settings select (the key
    // itself never leaves this line), and the watch's last check.
    in.key_present = ai_advisor::ai_provider(in.settings).key.has_value();
    in.last_check_unix = state.watch_store ? state.watch_store->get().lastCheckUnix : 0;
    // GLib owns this string: it is copied into the inputs and must not be freed here.
    const char* home = g_get_home_dir();
    in.home = home ? text::lossy_utf8(home) : "";
    in.system = support_report::system_facts();
    // Integer division drops the milliseconds: 5999 ms gives 5 s.
    in.now_unix = dates::now_unix_ms() / 1000;
    return support_report::build(in, full);
}

// The handlers share one pattern: copy the store's pointer from the state, do the reading or
// writing inside shell::join, then turn a failure into the answer's error. Commands that have
// nothing to tell on success answer null.
void wire_shell_commands(Dispatcher& d) {
    d.wire("get_settings", [](Call& c) -> Answer {
        auto store = c.state().settings;
        return answer_of(shell::join([&]() -> std::expected<ordered_json, std::string> {
            return store->schema().to_json(store->load());
        }));
    });

    // The record is read by the store's own schema, sections included; the
    // paths it holds (the exclusions, the folders of the custom rules) are
    // kept as written, so they take the rule of kept entries: an empty or
    // relative one, which their readers skip, comes back from get_settings
    // and is saved again as it is.
    Param<settings_manager::Settings> settings = arg::with_paths(
        Param<settings_manager::Settings>{"settings",
                                          [](const Call& c, std::string_view key) {
                                              return c.record<settings_manager::Settings>(
                                                  key, [&](const nlohmann::json& v) {
                                                      // The reader needs the call itself, since the schema
                                                      // belongs to the store held in that call's state.
                                                      return c.state().settings->schema().read(v);
                                                  });
                                          }},
        [](settings_manager::Settings& s) {
            // The pointers lead into `s` itself, so that its paths can be handled in place; the
            // lists of `s` must not grow or shrink while they are in use.
            std::vector<std::string*> out;
            for (auto& e : s.exclusions) out.push_back(&e);
            // The custom rules are free JSON, so each level is checked before it is entered, and a
            // wrong type yields end(), which the next test skips. With customRules holding
            // {"folder": "/a"}, {"folder": 3} and "x", only "/a" is added; the other two stay in
            // the record untouched.
            auto rules = s.globalCleanup.is_object() ? s.globalCleanup.find("customRules")
                                                     : s.globalCleanup.end();
            if (rules != s.globalCleanup.end() && rules->is_array())
                for (auto& rule : *rules)
                    if (auto folder = rule.is_object() ? rule.find("folder") : rule.end();
                        folder != rule.end() && folder->is_string())
                        out.push_back(folder->get_ptr<std::string*>());
            return out;
        },
        arg::kept_entry);
    // Saves the whole record, where set_language and set_profile go through update to change a
    // single field.
    d.wire("save_settings", args(settings), [](Call& c, settings_manager::Settings s) -> Answer {
        auto store = c.state().settings;
        auto saved = shell::join([&] { return store->save(s); });
        if (!saved) return std::unexpected(saved.error());
        return ordered_json(nullptr);
    });

    d.wire("get_language", [](Call& c) -> Answer {
        auto store = c.state().settings;
        return answer_of(shell::join([&]() -> std::expected<ordered_json, std::string> {
            ordered_json out;
            out["choice"] = store->load().language;
            // The language in use now, read from i18n and not worked out from the stored choice
            // beside it.
            out["resolved"] = i18n::english() ? "en" : "fr";
            return out;
        }));
    });

    d.wire("set_language", args(arg::text("choice")), [](Call& c, std::string choice) -> Answer {
        auto store = c.state().settings;
        auto saved = shell::join([&] {
            return store->update([&](settings_manager::Settings& s) { s.language = choice; });
        });
        // Returning here keeps the order save, switch, tray: when the choice could not be stored,
        // the running language and the tray stay as they were.
        if (!saved) return std::unexpected(saved.error());
        i18n::set(choice);
        // The tray's texts follow the new language.
        rebuild_tray(c.app());
        return ordered_json(nullptr);
    });

    d.wire("get_profile", [](Call& c) -> Answer {
        auto store = c.state().settings;
        return answer_of(shell::join([&]() -> std::expected<ordered_json, std::string> {
            std::string stored = store->load().profile;
            // Looked up at each call, and answered along with the profile they helped to resolve,
            // so the caller can show what the result rests on.
            auto signals = developer_tools::developer_signals();
            ordered_json out;
            out["choice"] = stored;
            out["resolved"] = resolve_profile(stored, signals);
            out["signals"] = signals;
            return out;
        }));
    });

    d.wire("set_profile", args(arg::text("choice")), [](Call& c, std::string choice) -> Answer {
        // The match is exact and an unknown value is not refused: "Dev" is stored as an empty
        // string and the command still succeeds.
        std::string value = (choice == "dev" || choice == "general") ? choice : "";
        auto store = c.state().settings;
        auto saved = shell::join([&] {
            return store->update([&](settings_manager::Settings& s) { s.profile = value; });
        });
        if (!saved) return std::unexpected(saved.error());
        return ordered_json(nullptr);
    });

    d.wire("history", args(arg::count("limit")), [](Call& c, size_t limit) -> Answer {
        auto history = c.state().history;
        return answer_of(shell::join([&]() -> std::expected<ordered_json, std::string> {
            ordered_json out = ordered_json::array();
            for (auto& record : history->list(limit)) out.push_back(ordered_json(record));
            return out;
        }));
    });

    d.wire("disk_history", [](Call& c) -> Answer {
        auto disk = c.state().disk_history;
        return answer_of(shell::join([&]() -> std::expected<ordered_json, std::string> {
            ordered_json out = ordered_json::array();
            for (const auto& s : disk->list()) out.push_back(history_manager::to_json(s));
            return out;
        }));
    });

    d.wire("export_history", args(arg::path("path")), [](Call& c, std::string path) -> Answer {
        auto history = c.state().history;
        return answer_of(shell::join([&]() -> std::expected<ordered_json, std::string> {
            // SIZE_MAX lifts the limit: the export takes the whole journal, unlike the history
            // command, whose caller sets one.
            auto records = history->list(SIZE_MAX);
            // The format follows from the path the user named; there is no separate argument for
            // it.
            auto text =
                history_manager::export_records(records, history_manager::export_is_csv(path));
            auto written = write_export(path, text);
            if (!written) return std::unexpected(written.error());
            // The answer is the number of records exported, not a size in bytes; an empty journal
            // gives 0.
            return ordered_json(records.size());
        }));
    });

    d.wire("support_report", args(arg::boolean("full")), [](Call& c, bool full) -> Answer {
        // Takes the pointer to the whole state, not to one store, because the report draws on
        // several of them.
        auto state = c.app().state;
        return answer_of(shell::join([&]() -> std::expected<ordered_json, std::string> {
            return build_support_report(*state, full);
        }));
    });

    d.wire("save_support_report", args(arg::path("path"), arg::boolean("full")),
           [](Call& c, std::string path, bool full) -> Answer {
               auto state = c.app().state;
               return answer_of(shell::join([&]() -> std::expected<ordered_json, std::string> {
                   // The report is complete before write_export starts, so the file at `path` is
                   // not touched while the facts are being gathered.
                   auto written = write_export(path, build_support_report(*state, full));
                   if (!written) return std::unexpected(written.error());
                   return ordered_json(nullptr);
               }));
           });

    // Answers an error in every case, its text being the advice to show; the language is picked at
    // the call, so it follows set_language.
    d.wire("startup_open_settings", [](Call&) -> Answer {
        return std::unexpected(
            i18n::tr("Réglez les autres programmes dans les paramètres de votre bureau.",
                     "Manage other programs in your desktop settings."));
    });
}

}  // namespace app
