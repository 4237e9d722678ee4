/*
 * Matches calls from the page to the bodies wired for them, reads their arguments and carries
 * their answers back. `wire_all` fills the dispatcher, and each wiring must agree with the fixed
 * command table or the program stops. `invoke` then looks up the name, builds a Call that owns the
 * arguments, and runs the body either on the calling thread or on the blocking pool, with a throw
 * turned into an error answer. The typed readers share one lookup and one error format. The slot
 * and message helpers serve the template that starts long operations.
 */
#include "app/commands.hpp"

#include <cstdio>
#include <cstdlib>

#include "shell/blocking_pool.hpp"
#include "shell/i18n.hpp"
#include "shell/json_order.hpp"
#include "shell/json_read.hpp"
#include "shell/text.hpp"

namespace app {

using enum Runs;

namespace {

// The second column decides the thread: an Ipc body holds up the thread that delivers calls, so it
// must return quickly. Starts such as "start_archive" can be Ipc because their work goes to a
// thread of its own. A row with no wired body is accepted, and `invoke` answers false for it.
constexpr CommandDef COMMANDS[] = {
    {"app_ready", Ipc},
    {"get_settings", Blocking},
    {"save_settings", Blocking},
    {"get_language", Blocking},
    {"set_language", Blocking},
    {"get_profile", Blocking},
    {"set_profile", Blocking},
    {"history", Blocking},
    {"disk_history", Blocking},
    {"export_history", Blocking},
    {"support_report", Blocking},
    {"save_support_report", Blocking},
    {"quick_look", Ipc},
    {"open_site", Ipc},
    {"platform_info", Ipc},
    {"simulate_cleanup", Blocking},
    {"start_cleanup", Ipc},
    {"cancel_cleanup", Ipc},
    {"trash_info", Blocking},
    {"empty_trash", Blocking},
    {"set_exclusions", Blocking},
    {"trashed_items", Blocking},
    {"restore_item", Blocking},
    {"restore_points", Blocking},
    {"delete_restore_points", Blocking},
    {"snapshot_info", Blocking},
    {"delete_snapshots", Blocking},
    {"list_locations", Blocking},
    {"start_tree_scan", Ipc},
    {"cancel_tree_scan", Ipc},
    {"tree_summary", Ipc},
    {"list_directory", Blocking},
    {"properties", Blocking},
    {"large_files", Blocking},
    {"reveal_in_file_manager", Blocking},
    {"app_entry", Blocking},
    {"start_overview_scan", Ipc},
    {"cancel_overview_scan", Ipc},
    {"start_duplicates", Ipc},
    {"cancel_duplicates", Ipc},
    {"run_search", Blocking},
    {"cancel_search", Ipc},
    {"disk_overview", Blocking},
    {"system_space", Blocking},
    {"cancel_system_space", Ipc},
    {"open_disk_tool", Ipc},
    {"start_cloud_scan", Ipc},
    {"cancel_cloud", Ipc},
    {"start_cloud_free", Ipc},
    {"global_categories", Ipc},
    {"global_preset", Ipc},
    {"start_global_scan", Ipc},
    {"cancel_global_scan", Ipc},
    {"watch_status", Blocking},
    {"watch_check", Blocking},
    {"set_watch", Blocking},
    {"start_git_projects", Ipc},
    {"cancel_git_projects", Ipc},
    {"list_apps", Blocking},
    {"app_leftovers", Blocking},
    {"run_uninstaller", Blocking},
    {"app_installed", Ipc},
    {"startup_list", Blocking},
    {"startup_set", Blocking},
    {"startup_journal", Ipc},
    {"startup_open_settings", Ipc},
    {"tool_status", Blocking},
    {"run_dev_action", Blocking},
    {"ide_inventory", Blocking},
    {"archive_destinations", Blocking},
    {"start_archive", Ipc},
    {"cancel_archive", Ipc},
    {"start_compression_estimate", Ipc},
    {"start_compression", Ipc},
    {"start_in_place_compression", Ipc},
    {"cancel_compression", Ipc},
    {"ai_status", Blocking},
    {"ai_presets", Ipc},
    {"ai_configure", Blocking},
    {"ai_test", Blocking},
    {"set_ai_show_names", Blocking},
    {"ai_clear_cache", Blocking},
    {"ai_open_policy", Blocking},
    {"set_ai_consent", Blocking},
    {"ai_preview", Blocking},
    {"ai_cached", Blocking},
    {"ai_explain", Blocking},
    {"ai_summary_preview", Ipc},
    {"ai_summarize", Blocking},
    {"ai_interpret_search", Blocking},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole life of the program.
std::span<const CommandDef> command_table() {
    return COMMANDS;
}

std::string command_not_found(std::string_view command) {
    return text::subst("Command {} not found", {command});
}

// ---------------------------------------------------------------- arguments

namespace {

// The value under `key` read by `read`; a missing one is the shell's error.
template <class F>
auto read_arg(const Call& c, std::string_view key, const F& read)
    -> Call::Arg<json_read::detail::read_result_t<F>> {
    // `raw` gives null for an absent key and for a JSON null alike, so a required argument sent as
    // null is reported as missing.
    const auto* v = c.raw(key);
    if (!v) return std::unexpected(c.arg_error(key, "missing required key " + std::string(key)));
    auto got = read(*v);
    if (!got) return std::unexpected(c.arg_error(key, got.error()));
    return std::move(*got);
}

}  // namespace

Call::Call(std::string command, nlohmann::json args, App app)
    : command_(std::move(command)), args_(std::move(args)), app_(std::move(app)) {}

// For example, "app_entry" called without its path fails with: invalid args `path` for command
// `app_entry`: missing required key path.
std::string Call::arg_error(std::string_view key, std::string_view detail) const {
    return text::subst("invalid args `{}` for command `{}`: {}", {key, command_, detail});
}

const nlohmann::json* Call::raw(std::string_view key) const {
    // Arguments that are not an object count as an object without keys: optional readers give an
    // empty value and required ones report a missing key.
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) return nullptr;
    // Points into the arguments this Call owns, so it must not be kept beyond the Call.
    return &*it;
}

Call::Arg<std::string> Call::text(std::string_view key) const {
    return read_arg(*this, key, json_read::read_string);
}

Call::Arg<uint64_t> Call::u64(std::string_view key) const {
    return read_arg(*this, key, json_read::read_unsigned<uint64_t>);
}

Call::Arg<size_t> Call::count(std::string_view key) const {
    return read_arg(*this, key, json_read::read_unsigned<size_t>);
}

Call::Arg<bool> Call::boolean(std::string_view key) const {
    return read_arg(*this, key, json_read::read_bool);
}

Call::Arg<std::vector<std::string>> Call::texts(std::string_view key) const {
    return read_arg(*this, key, json_read::list_of(json_read::read_string));
}

Call::Arg<std::optional<std::string>> Call::opt_text(std::string_view key) const {
    // Only an absent or null value reads as empty. One that is present but cannot be read still
    // fails the call, as in the other optional readers below.
    if (!raw(key)) return std::optional<std::string>();
    auto v = text(key);
    if (!v) return std::unexpected(v.error());
    return std::optional<std::string>(std::move(*v));
}

Call::Arg<std::optional<bool>> Call::opt_bool(std::string_view key) const {
    if (!raw(key)) return std::optional<bool>();
    auto v = boolean(key);
    if (!v) return std::unexpected(v.error());
    return std::optional<bool>(*v);
}

Call::Arg<std::optional<uint64_t>> Call::opt_u64(std::string_view key) const {
    if (!raw(key)) return std::optional<uint64_t>();
    auto v = u64(key);
    if (!v) return std::unexpected(v.error());
    return std::optional<uint64_t>(*v);
}

std::expected<OpToken, std::string> claim_slot(const Call& c, std::string_view key, uint64_t id,
                                               const OpSlot& slot) {
    auto token = op_claim(slot, id);
    if (token) return *token;
    // Only the zero id is told apart. Whatever else op_claim refuses gets the "already running"
    // message, so a new kind of refusal would need its own branch here.
    if (token.error() == OpRefusal::zero_id)
        return std::unexpected(
            c.arg_error(key, "invalid value: integer `0`, expected a non-zero operation id"));
    return std::unexpected(text::subst(i18n::tr("Une opération d'identifiant {} est déjà en cours.",
                                                "An operation with id {} is already running."),
                                       {std::to_string(id)}));
}

std::string release_unstarted(const OpToken& token, const std::string& why) {
    // The worker that would have released the slot never ran, so without this the slot would stay
    // claimed by an operation that does not exist.
    op_release(token);
    return text::subst(
        i18n::tr("Impossible de lancer l'opération : {}", "The operation could not be started: {}"),
        {why});
}

std::string internal_error(const std::string& why) {
    return text::subst(i18n::tr("Erreur interne : {}. L'opération s'est arrêtée.",
                                "Internal error: {}. The operation stopped."),
                       {why});
}

// -------------------------------------------------------------------- value

Value Value::text(std::string json) {
    // The text is not checked here: `json_` stays null and `parsed_` false until something reads
    // the value through `get`.
    Value v;
    v.text_ = std::move(json);
    return v;
}

std::string Value::json_text() const {
    // Text written by a body goes out as it is, so a large listing is not parsed and serialised
    // again on its way to the page.
    if (text_) return *text_;
    return json_order::compact(json_);
}

const nlohmann::ordered_json& Value::get() const {
    if (text_ && !parsed_) {
        json_ = nlohmann::ordered_json::parse(*text_, nullptr, false);
        // Set even when the text was malformed: parsing with exceptions off leaves a discarded
        // value, and later reads return it without trying again.
        parsed_ = true;
    }
    return json_;
}

// --------------------------------------------------------------- dispatcher

Dispatcher::Dispatcher(App app) : app_(std::move(app)) {}

// Finds the row first, because the thread the command runs on comes from the table and is stored
// beside the body for `invoke` to use.
void Dispatcher::wire(std::string_view name, Handler handler) {
    for (const auto& def : COMMANDS) {
        if (def.name != name) continue;
        // One body per name: a second wiring would silently replace the
        // first, whichever file wired it.
        if (!handlers_.try_emplace(std::string(name), def.runs, std::move(handler)).second) {
            std::fprintf(stderr, "Commande câblée deux fois : %.*s\n",
                         static_cast<int>(name.size()), name.data());
            std::abort();
        }
        return;
    }
    // Reached when no row has this name, so a misspelt wiring stops the program as soon as it is
    // wired, not when the page first calls it.
    std::fprintf(stderr, "Commande inconnue câblée : %.*s\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
}

bool Dispatcher::wired(std::string_view name) const {
    // The map compares with std::less<>, so a string_view is looked up without building a string.
    return handlers_.find(name) != handlers_.end();
}

namespace {

// Turns a throw from a body into an error answer, so that `reply` still gets called on both paths
// of `invoke`. The reply itself runs outside this guard.
Answer run_guarded(const Handler& handler, Call& call) {
    try {
        return handler(call);
    } catch (const std::exception& e) {
        return std::unexpected(shell::task_failure(e.what()));
    } catch (...) {
        return std::unexpected(shell::task_failure("unknown"));
    }
}

}  // namespace

bool Dispatcher::invoke(const std::string& name, nlohmann::json args,
                        std::function<void(Answer)> reply) const {
    auto it = handlers_.find(name);
    if (it == handlers_.end()) return false;
    const auto& [runs, handler] = it->second;
    // Must come before any body runs, since Call::state dereferences the pointer unchecked. The
    // name is known, so the call counts as handled and gets an error for its answer.
    if (!app_.state) {
        reply(std::unexpected(
            text::subst("state not managed for field `state` on command `{}`", {name})));
        return true;
    }
    if (runs == Runs::Ipc) {
        Call call(name, std::move(args), app_);
        reply(run_guarded(handler, call));
        return true;
    }
    // An asynchronous command: a task of its own that answers later. Its
    // blocking work runs on the pool through `shell::join`.
    shell::BlockingPool::global().submit(
        [handler = handler, call = Call(name, std::move(args), app_),
         reply = std::move(reply)]() mutable { reply(run_guarded(handler, call)); });
    // The queued task holds its own copy of the handler, the call and the reply, so it borrows
    // nothing from this function's frame. The answer may not have been given yet when this
    // returns.
    return true;
}

// The order does not matter, as names are unique and a duplicate aborts in either order. A new
// command group must be added here, or its commands stay unwired and `invoke` answers false for
// them.
void wire_all(Dispatcher& d) {
    wire_shell_commands(d);
    wire_safety_commands(d);
    wire_window_commands(d);
    wire_storage_commands(d);
    wire_global_commands(d);
    wire_trash_commands(d);
    wire_finder_commands(d);
    wire_archive_commands(d);
    wire_cloud_commands(d);
    wire_overview_commands(d);
    wire_restore_points_commands(d);
    wire_ai_commands(d);
    wire_watch_commands(d);
    wire_startup_commands(d);
    wire_apps_commands(d);
    wire_devsys_commands(d);
}

}  // namespace app
