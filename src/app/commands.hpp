// The IPC command table and its dispatcher: the command names with the
// thread each runs on, the typed arguments of each command, the wiring of the
// bodies and the start of a long operation.
//
// Adding a command: its row in COMMANDS (commands.cpp), then one `wire` in
// the command file of its subsystem, with its arguments described once:
//
//   d.wire("list_directory", args(arg::text("path")),
//          [](Call& c, std::string path) -> Answer { ... });
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/paths.hpp"

namespace app {

// Where a command runs: at once on the thread that delivers the call, or as
// a task on the blocking pool that answers later. (The commands that wait on
// a provider's answer run there too: this program has no other runtime.)
enum class Runs { Ipc, Blocking };

struct CommandDef {
    std::string_view name;
    Runs runs;
};

// Every command of the page, in the order of the table.
std::span<const CommandDef> command_table();

// The value of a command's answer: a JSON value, or JSON text a body has
// already written (large listings write their rows directly). Built
// implicitly from anything a JSON value is built from.
class Value {
  public:
    Value() : json_(nullptr) {}
    Value(std::nullptr_t) : json_(nullptr) {}
    template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Value> &&
             std::is_constructible_v<nlohmann::ordered_json, T>) Value(T&& v)
        : json_(std::forward<T>(v)) {}

    // A value given as JSON text; the text must be one valid JSON value.
    static Value text(std::string json);

    bool is_text() const { return text_.has_value(); }
    // The text of a value given as text, else null (no copy of a large text).
    const std::string* written() const { return text_ ? &*text_ : nullptr; }
    // The JSON text sent to the page (invalid UTF-8 replaced).
    std::string json_text() const;
    // The value itself (a text is parsed; a malformed one gives a discarded
    // value).
    nlohmann::ordered_json json() const { return get(); }

    // Reading, as of a JSON value. A text is parsed once, on the first read,
    // which must not race with another.
    const nlohmann::ordered_json& get() const;
    template <class K>
    const nlohmann::ordered_json& operator[](K&& key) const {
        return get()[std::forward<K>(key)];
    }
    auto begin() const { return get().begin(); }
    auto end() const { return get().end(); }
    size_t size() const { return get().size(); }

    friend bool operator==(const Value& a, const nlohmann::ordered_json& b) {
        return a.json() == b;
    }
    friend std::ostream& operator<<(std::ostream& os, const Value& v) {
        return os << v.json_text();
    }

  private:
    mutable nlohmann::ordered_json json_;
    std::optional<std::string> text_;
    mutable bool parsed_ = false;
};

// The result of a command: its value, or one user-facing message.
using Answer = std::expected<Value, std::string>;

// The shell's error for a name it does not handle.
std::string command_not_found(std::string_view command);

// One call as a body sees it: the application handle and state, and the
// argument object with typed readers. A reader fails with the shell's
// argument error, which names the command and the key.
class Call {
  public:
    Call(std::string command, nlohmann::json args, App app);

    const std::string& command() const { return command_; }
    const App& app() const { return app_; }
    AppState& state() const { return *app_.state; }

    template <class T>
    using Arg = std::expected<T, std::string>;

    Arg<std::string> text(std::string_view key) const;
    Arg<uint64_t> u64(std::string_view key) const;
    Arg<size_t> count(std::string_view key) const;
    Arg<bool> boolean(std::string_view key) const;
    Arg<std::vector<std::string>> texts(std::string_view key) const;
    Arg<std::optional<std::string>> opt_text(std::string_view key) const;
    Arg<std::optional<bool>> opt_bool(std::string_view key) const;
    Arg<std::optional<uint64_t>> opt_u64(std::string_view key) const;

    // The raw value under a key (null when absent), for record readers.
    const nlohmann::json* raw(std::string_view key) const;

    // A record read by `reader`; the reader's message joins the shell's error.
    template <class T, class Reader>
    Arg<T> record(std::string_view key, Reader&& reader) const {
        const nlohmann::json* v = raw(key);
        if (!v) return std::unexpected(arg_error(key, "missing required key " + std::string(key)));
        auto r = reader(*v);
        if (!r) return std::unexpected(arg_error(key, r.error()));
        return std::move(*r);
    }

    std::string arg_error(std::string_view key, std::string_view detail) const;

  private:
    std::string command_;
    nlohmann::json args_;
    App app_;
};

using Handler = std::function<Answer(Call&)>;

// One argument of a command: its key and how its value is read. Commands
// that take the same arguments share one description.
template <class T>
struct Param {
    std::string_view key;
    std::function<Call::Arg<T>(const Call&, std::string_view)> read;
};

// The arguments of a command, in the order they are read (the first that
// cannot be had fails the call).
template <class... T>
std::tuple<Param<T>...> args(Param<T>... params) {
    return {std::move(params)...};
}

// The kinds of argument.
namespace arg {
inline Param<std::string> text(std::string_view key) {
    return {key, &Call::text};
}
inline Param<uint64_t> u64(std::string_view key) {
    return {key, &Call::u64};
}
inline Param<size_t> count(std::string_view key) {
    return {key, &Call::count};
}
inline Param<bool> boolean(std::string_view key) {
    return {key, &Call::boolean};
}
inline Param<std::vector<std::string>> texts(std::string_view key) {
    return {key, &Call::texts};
}
inline Param<std::optional<std::string>> opt_text(std::string_view key) {
    return {key, &Call::opt_text};
}
inline Param<std::optional<bool>> opt_bool(std::string_view key) {
    return {key, &Call::opt_bool};
}
inline Param<std::optional<uint64_t>> opt_u64(std::string_view key) {
    return {key, &Call::opt_u64};
}
// A record read by its owner's strict reader (`reader(json)` gives
// std::expected<T, std::string>).
template <class Reader>
auto record(std::string_view key, Reader reader) {
    using T = typename std::invoke_result_t<Reader, const nlohmann::json&>::value_type;
    return Param<T>{key,
                    [reader](const Call& c, std::string_view k) { return c.record<T>(k, reader); }};
}

// How the paths an argument holds are read: the rule they must keep (the
// user's message when one breaks it) and whether they come out in their
// normal form.
struct PathRule {
    std::optional<std::string> (*refusal)(std::string_view);
    bool normal;
};
// Every path a command receives: not empty, no NUL byte, absolute, no "."
// or ".." component (`paths::path_refusal`), and read in its normal form
// (`paths::normal_form`: a trailing or doubled separator read away, "/"
// staying "/"), so that every command sees one spelling of a place: a
// folder cleaned as "/home/u/old/" is recorded, trashed, listed and put
// back as "/home/u/old".
inline constexpr PathRule whole_path{&::paths::path_refusal, true};
// An entry a record keeps as the user wrote it, which its readers skip when
// it names no place: empty and relative ones pass, the others are refused
// as above (`paths::stored_path_refusal`); it is kept as written.
inline constexpr PathRule kept_entry{&::paths::stored_path_refusal, false};

// An argument that holds paths: `paths_of(value)` lists them, as references
// or pointers to the texts of the value. Each takes `rule` before the body
// runs: the first that breaks it refuses the call with its message.
inline std::string& path_text(std::string& p) {
    return p;
}
inline std::string& path_text(std::string* p) {
    return *p;
}
template <class T, class PathsOf>
Param<T> with_paths(Param<T> param, PathsOf paths_of, PathRule rule = whole_path) {
    return {param.key,
            [read = std::move(param.read), paths_of, rule](const Call& c,
                                                           std::string_view k) -> Call::Arg<T> {
                auto value = read(c, k);
                if (!value) return value;
                for (auto&& p : paths_of(*value)) {
                    std::string& text = path_text(p);
                    if (auto refused = rule.refusal(text))
                        return std::unexpected(std::move(*refused));
                    if (rule.normal) text = ::paths::normal_form(text);
                }
                return value;
            }};
}
inline Param<std::string> path(std::string_view key) {
    return with_paths(text(key), [](std::string& p) { return std::span(&p, 1); });
}
inline Param<std::vector<std::string>> paths(std::string_view key) {
    return with_paths(texts(key), [](std::vector<std::string>& v) { return std::span(v); });
}
// A list of such kept entries.
inline Param<std::vector<std::string>> stored_paths(std::string_view key) {
    return with_paths(
        texts(key), [](std::vector<std::string>& v) { return std::span(v); }, kept_entry);
}
}  // namespace arg

namespace detail {
template <class... T, size_t... I>
std::expected<std::tuple<T...>, std::string> read_args(const Call& c,
                                                       const std::tuple<Param<T>...>& params,
                                                       std::index_sequence<I...>) {
    std::tuple<std::optional<T>...> got;
    std::string error;
    auto one = [&](const auto& param, auto& out) {
        auto value = param.read(c, param.key);
        if (!value) {
            error = std::move(value.error());
            return false;
        }
        out = std::move(*value);
        return true;
    };
    if (!(one(std::get<I>(params), std::get<I>(got)) && ...)) return std::unexpected(error);
    return std::tuple<T...>(std::move(*std::get<I>(got))...);
}
}  // namespace detail

class Dispatcher {
  public:
    explicit Dispatcher(App app);

    // Installs the body of a command of the table. Wiring a name that is not
    // in the table, or one that is wired already, is a programming error: the
    // program stops with the name on standard error.
    void wire(std::string_view name, Handler handler);

    // The same for a body that takes the call and its arguments as `params`
    // describes them; the body runs only once every argument is read.
    template <class... T, class Body>
    void wire(std::string_view name, std::tuple<Param<T>...> params, Body body) {
        wire(name, Handler([params = std::move(params), body = std::move(body)](Call& c) -> Answer {
                 auto values = detail::read_args(c, params, std::index_sequence_for<T...>{});
                 if (!values) return std::unexpected(std::move(values.error()));
                 return std::apply([&](auto&... v) -> Answer { return body(c, std::move(v)...); },
                                   *values);
             }));
    }

    // Handles one call from the page. Answers false, and does nothing else,
    // when the name is not a wired command; the caller then answers
    // `command_not_found`. Otherwise `reply` is called exactly once: before
    // this returns for an IPC-thread command, later from a task otherwise.
    bool invoke(const std::string& name, nlohmann::json args,
                std::function<void(Answer)> reply) const;

    bool wired(std::string_view name) const;
    const App& app() const { return app_; }

  private:
    App app_;
    std::map<std::string, std::pair<Runs, Handler>, std::less<>> handlers_;
};

// Wires every body that is built. Each group lives in its own source.
void wire_all(Dispatcher& d);
void wire_shell_commands(Dispatcher& d);
void wire_safety_commands(Dispatcher& d);
void wire_window_commands(Dispatcher& d);
void wire_storage_commands(Dispatcher& d);
void wire_global_commands(Dispatcher& d);
void wire_trash_commands(Dispatcher& d);
void wire_finder_commands(Dispatcher& d);
void wire_archive_commands(Dispatcher& d);
void wire_cloud_commands(Dispatcher& d);
void wire_overview_commands(Dispatcher& d);
void wire_restore_points_commands(Dispatcher& d);
void wire_ai_commands(Dispatcher& d);
void wire_startup_commands(Dispatcher& d);
void wire_apps_commands(Dispatcher& d);
void wire_devsys_commands(Dispatcher& d);
void wire_watch_commands(Dispatcher& d);

// The diagnostic report of the state as it is now (`full`: whole paths).
std::string build_support_report(const AppState& state, bool full);

// The id of a long operation read under `key` (the dispatcher's argument
// error when it is missing or malformed) claims `slot` (op_claim): 0 is the
// argument error too (the slot's "none": such a run could not be
// cancelled), and an id whose run is going on is refused with a message.
std::expected<OpToken, std::string> claim_slot(const Call& c, std::string_view key, uint64_t id,
                                               const OpSlot& slot);

// A start whose worker thread could not be created: gives the slot back and
// answers the message the command fails with (`why`, the system's text).
std::string release_unstarted(const OpToken& token, const std::string& why);

// The message of an operation that ended on an internal error (`why`, the
// exception's text), for its last event.
std::string internal_error(const std::string& why);

// The start of a long operation, the one way every start command starts
// one: `id` (read under `key`) claims `slot` (claim_slot); `run(token)` goes
// on a thread of the state's own, under op_guard: a throw is one line on
// standard error (`what` names the operation, in French) and
// `failed(token, why)`, which sends the operation's last event. The slot is
// given back when the thread ends. Answers null at once, or the refusal.
template <class Run, class Failed>
Answer start_operation(const Call& c, std::string_view key, uint64_t id, const OpSlot& slot,
                       const char* what, Run run, Failed failed) {
    auto token = claim_slot(c, key, id, slot);
    if (!token) return std::unexpected(token.error());
    auto started = c.state().threads.start(
        [token = *token, what, run = std::move(run), failed = std::move(failed)]() mutable {
            op_guard(
                what, [&] { run(token); }, [&](const std::string& why) { failed(token, why); });
            op_release(token);
        });
    if (!started) return std::unexpected(release_unstarted(*token, started.error()));
    return nullptr;
}

// Turns a body's result into an answer: a value, or its message.
template <class T>
Answer answer_of(std::expected<T, std::string> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return nlohmann::ordered_json(std::move(*r));
}

// Runs `body(index, roots)` on the blocking pool with the scan index held
// for reading throughout (null when none is loaded) and a copy of the
// protected roots of the moment; what the body answers is the call's answer.
template <class Body>
Answer reading_index(const Call& c, Body&& body) {
    auto roots = c.state().roots();
    auto holder = c.state().index;
    return shell::join([&]() -> Answer {
        std::shared_lock read(holder->lock);
        return body(holder->index ? &*holder->index : nullptr, roots);
    });
}

}  // namespace app
