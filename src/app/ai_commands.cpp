// The AI advisor's commands: presets, status and configuration, consent and
// masking, the connection test, the answer cache, and the three tasks.
#include "ai/ai_advisor.hpp"
#include "app/commands.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/desktop_open.hpp"

namespace app {

namespace {

namespace ai = ai_advisor;
using nlohmann::ordered_json;

// Passes an error text on unchanged and converts a value with an unqualified `to_json`, so
// argument-dependent lookup can find the overload in the namespace of `T`. A new result type needs
// a `to_json` reachable that way.
template <class T>
Answer advisor_answer(const std::expected<T, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return to_json(*r);
}

// For actions with no value to give back: success reaches the page as JSON null, failure as the
// error text.
Answer null_of(const std::expected<void, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return ordered_json(nullptr);
}

// Shared by the preview and the summary commands, so both read the list under the same argument
// name and with the same reader.
auto categories() {
    return arg::record("categories", &ai::read_categories);
}

}  // namespace

// Registers each command under its name. Where `args` is given, its entries match the handler's
// parameters after `Call` by position, so the two lists must change together. Handlers that use
// `shell::join` return the closure's own answer, and their by-reference captures rely on the
// closure having finished before the handler returns.
void wire_ai_commands(Dispatcher& d) {
    d.wire("ai_presets", [](Call&) -> Answer {
        ordered_json out = ordered_json::array();
        for (const auto& p : ai::PRESETS) out.push_back(ai::to_json(p));
        return out;
    });

    d.wire("ai_status", [](Call& c) -> Answer {
        // Copying the shared pointer keeps the store alive for the closure; the settings
        // themselves are loaded inside it, so each status call reads them anew.
        auto store = c.state().settings;
        return shell::join(
            [&]() -> Answer { return ai::to_json(ai::ai_status_of(store->load())); });
    });

    d.wire(
        "ai_configure",
        args(arg::text("provider"), arg::text("baseUrl"), arg::text("model"), arg::opt_text("key")),
        [](Call& c, std::string provider, std::string base_url, std::string model,
           std::optional<std::string> key) -> Answer {
            auto store = c.state().settings;
            return shell::join([&]() -> Answer {
                return advisor_answer(ai::configure(*store, provider, base_url, model, key));
            });
        });

    // Works on the values of the call alone: no settings store is passed on, so a provider can be
    // tried without first going through `ai_configure`.
    d.wire("ai_test", args(arg::text("provider"), arg::text("baseUrl"), arg::opt_text("key")),
           [](Call&, std::string provider, std::string base_url,
              std::optional<std::string> key) -> Answer {
               auto ids = ai::test_connection(provider, base_url, key);
               if (!ids) return std::unexpected(ids.error());
               return ordered_json(*ids);
           });

    d.wire("set_ai_show_names", args(arg::boolean("show")), [](Call& c, bool show) -> Answer {
        auto store = c.state().settings;
        return shell::join([&]() -> Answer { return null_of(ai::set_show_names(*store, show)); });
    });

    d.wire("set_ai_consent", args(arg::boolean("consent")), [](Call& c, bool consent) -> Answer {
        auto store = c.state().settings;
        return shell::join([&]() -> Answer { return null_of(ai::set_consent(*store, consent)); });
    });

    // Takes no argument, so the page cannot name the address to open; `open_policy` gets the
    // settings and the function that opens a URL.
    d.wire("ai_open_policy", [](Call& c) -> Answer {
        auto store = c.state().settings;
        return shell::join([&]() -> Answer {
            return null_of(ai::open_policy(
                *store, [](const std::string& url) { return platform::open_url(url); }));
        });
    });

    d.wire("ai_clear_cache", [](Call& c) -> Answer {
        auto cache = c.state().ai_cache;
        return shell::join([&]() -> Answer {
            cache->clear();
            return ordered_json(nullptr);
        });
    });

    d.wire("ai_preview", args(arg::path("path")), [](Call& c, std::string path) -> Answer {
        // `roots()` returns a copy made under the read lock. Exclusions changed while the preview
        // runs do not affect it, and the lock is not held meanwhile.
        auto roots = c.state().roots();
        auto index = c.state().index;
        auto store = c.state().settings;
        return shell::join(
            [&]() -> Answer { return advisor_answer(ai::preview(path, *index, roots, *store)); });
    });

    d.wire("ai_cached", args(arg::path("path")), [](Call& c, std::string path) -> Answer {
        auto roots = c.state().roots();
        auto index = c.state().index;
        auto store = c.state().settings;
        auto cache = c.state().ai_cache;
        return shell::join([&]() -> Answer {
            auto saved = ai::cached(path, *index, roots, *store, *cache);
            // No saved answer is a normal result, sent as null and not as an error.
            return saved ? ai::to_json(*saved) : ordered_json(nullptr);
        });
    });

    // Unlike `ai_cached`, runs in the handler itself, without `shell::join`, and uses the index,
    // settings and cache straight from the state. `refresh` is handed to `explain`, which gets the
    // cache as well.
    d.wire("ai_explain", args(arg::path("path"), arg::boolean("refresh")),
           [](Call& c, std::string path, bool refresh) -> Answer {
               auto roots = c.state().roots();
               return advisor_answer(ai::explain(path, refresh, *c.state().index, roots,
                                                 *c.state().settings, *c.state().ai_cache));
           });

    d.wire("ai_summary_preview", args(categories()),
           [](Call& c, std::vector<ai::CategorySummary> list) -> Answer {
               // Created as an array from the start, so a list with no category left gives [] and
               // not null.
               ordered_json out = ordered_json::array();
               for (const auto& cat : ai::sanitize(std::move(list), c.state().roots()))
                   out.push_back(ai::to_json(cat));
               return out;
           });

    // Gets the page's list again together with the current roots. Nothing is remembered from
    // `ai_summary_preview`, so exclusions changed between the two calls count here.
    d.wire("ai_summarize", args(categories()),
           [](Call& c, std::vector<ai::CategorySummary> list) -> Answer {
               return advisor_answer(
                   ai::summarize(*c.state().settings, std::move(list), c.state().roots()));
           });

    // Only the settings and the query are passed on; neither the index nor the protected roots
    // take part.
    d.wire("ai_interpret_search", args(arg::text("query")),
           [](Call& c, std::string query) -> Answer {
               return advisor_answer(ai::interpret(*c.state().settings, query));
           });
}

}  // namespace app
