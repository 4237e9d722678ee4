/*
 * Answers the page's two updater commands, the check and the install, on a thread of the state,
 * and tells whether a restart must wait for a cleanup. `run_update_command` recognises the
 * command, and its answer comes back through `reply`.
 */
#include "app/updates.hpp"

#include "shell/i18n.hpp"
#include "shell/op_slot.hpp"

namespace app {

// A missing updater and a disabled one give the same message.
Answer check_update(const AppState& state) {
    if (!state.updater || !state.updater->enabled())
        return std::unexpected(updater::unavailable_message());
    auto found = state.updater->check();
    if (!found) return std::unexpected(found.error());
    return std::move(*found);
}

Answer install_update(const AppState& state, const nlohmann::json& args,
                      const updater::OnMessage& on_message) {
    if (!state.updater || !state.updater->enabled())
        return std::unexpected(updater::unavailable_message());
    auto rid = args.is_object() ? args.find("rid") : args.end();
    // The JSON library keeps non-negative integers it parses as unsigned, so 3 passes while -1,
    // 3.5 and "3" are refused before the `get`.
    if (!args.is_object() || rid == args.end() || !rid->is_number_unsigned())
        return std::unexpected(
            std::string("invalid args `rid` for command `plugin:updater|download_and_install`"));
    auto done = state.updater->install(rid->get<uint64_t>(), on_message, {});
    if (!done) return std::unexpected(done.error());
    return nullptr;
}

// The result says only whether the name was one of ours; a failure still returns true and reaches
// the page through `reply`.
bool run_update_command(const App& app, std::string_view name, const nlohmann::json& args,
                        updater::OnMessage on_message, std::function<void(Answer)> reply) {
    bool install = name == UPDATE_INSTALL;
    if (!install && name != UPDATE_CHECK) return false;
    auto state = app.state;
    // `reply` is copied, not moved: it is needed again below if the thread cannot start, when
    // `body` has already been given away.
    auto body = [state, install, args, on_message = std::move(on_message), reply] {
        op_guard(
            "Mise à jour",
            [&] {
                reply(install ? install_update(*state, args, on_message) : check_update(*state));
            },
            [&](const std::string& why) { reply(std::unexpected(why)); });
    };
    if (auto started = state->threads.start(std::move(body)); !started)
        reply(std::unexpected(started.error()));
    return true;
}

// Manual and automatic cleanups both block a restart; an empty result means nothing here stands
// against it.
std::optional<std::string> restart_refusal(const AppState& state) {
    if (state.cleanup_op->load() != 0 || state.auto_cleaning.load())
        return i18n::tr("Un nettoyage est en cours : redémarrez une fois qu'il sera terminé.",
                        "A cleanup is running: restart once it has finished.");
    return std::nullopt;
}

}  // namespace app
