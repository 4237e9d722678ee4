// The AI advisor's commands: presets, status and configuration, consent and
// masking, the connection test, the answer cache, and the three tasks.
#include "ai/ai_advisor.hpp"
#include "app/commands.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/platform.hpp"

namespace app {

namespace {

namespace ai = ai_advisor;
using nlohmann::ordered_json;

template <class T>
Answer json_of(const std::expected<T, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return to_json(*r);
}

Answer null_of(const std::expected<void, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return ordered_json(nullptr);
}

}  // namespace

void wire_ai_commands(Dispatcher& d) {
    d.wire("ai_presets", [](Call&) -> Answer {
        ordered_json out = ordered_json::array();
        for (const auto& p : ai::PRESETS) out.push_back(ai::to_json(p));
        return out;
    });

    d.wire("ai_status", [](Call& c) -> Answer {
        auto store = c.state().settings;
        return shell::join(
            [&]() -> Answer { return ai::to_json(ai::ai_status_of(store->load())); });
    });

    d.wire("ai_configure", [](Call& c) -> Answer {
        auto provider = c.text("provider");
        if (!provider) return std::unexpected(provider.error());
        auto base_url = c.text("baseUrl");
        if (!base_url) return std::unexpected(base_url.error());
        auto model = c.text("model");
        if (!model) return std::unexpected(model.error());
        auto key = c.opt_text("key");
        if (!key) return std::unexpected(key.error());
        auto store = c.state().settings;
        return shell::join([&]() -> Answer {
            return json_of(ai::configure(*store, *provider, *base_url, *model, *key));
        });
    });

    d.wire("ai_test", [](Call& c) -> Answer {
        auto provider = c.text("provider");
        if (!provider) return std::unexpected(provider.error());
        auto base_url = c.text("baseUrl");
        if (!base_url) return std::unexpected(base_url.error());
        auto key = c.opt_text("key");
        if (!key) return std::unexpected(key.error());
        auto ids = ai::test_connection(*provider, *base_url, *key);
        if (!ids) return std::unexpected(ids.error());
        return ordered_json(*ids);
    });

    d.wire("set_ai_show_names", [](Call& c) -> Answer {
        auto show = c.boolean("show");
        if (!show) return std::unexpected(show.error());
        auto store = c.state().settings;
        return shell::join([&]() -> Answer { return null_of(ai::set_show_names(*store, *show)); });
    });

    d.wire("set_ai_consent", [](Call& c) -> Answer {
        auto consent = c.boolean("consent");
        if (!consent) return std::unexpected(consent.error());
        auto store = c.state().settings;
        return shell::join([&]() -> Answer { return null_of(ai::set_consent(*store, *consent)); });
    });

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

    d.wire("ai_preview", [](Call& c) -> Answer {
        auto path = c.text("path");
        if (!path) return std::unexpected(path.error());
        auto roots = c.state().roots();
        auto index = c.state().index;
        auto store = c.state().settings;
        return shell::join(
            [&]() -> Answer { return json_of(ai::preview(*path, *index, roots, *store)); });
    });

    d.wire("ai_cached", [](Call& c) -> Answer {
        auto path = c.text("path");
        if (!path) return std::unexpected(path.error());
        auto roots = c.state().roots();
        auto index = c.state().index;
        auto store = c.state().settings;
        auto cache = c.state().ai_cache;
        return shell::join([&]() -> Answer {
            auto saved = ai::cached(*path, *index, roots, *store, *cache);
            return saved ? ai::to_json(*saved) : ordered_json(nullptr);
        });
    });

    d.wire("ai_explain", [](Call& c) -> Answer {
        auto path = c.text("path");
        if (!path) return std::unexpected(path.error());
        auto refresh = c.boolean("refresh");
        if (!refresh) return std::unexpected(refresh.error());
        auto roots = c.state().roots();
        return json_of(ai::explain(*path, *refresh, *c.state().index, roots, *c.state().settings,
                                   *c.state().ai_cache));
    });

    d.wire("ai_summary_preview", [](Call& c) -> Answer {
        auto categories =
            c.record<std::vector<ai::CategorySummary>>("categories", &ai::read_categories);
        if (!categories) return std::unexpected(categories.error());
        ordered_json out = ordered_json::array();
        for (const auto& cat : ai::sanitize(std::move(*categories), c.state().roots()))
            out.push_back(ai::to_json(cat));
        return out;
    });

    d.wire("ai_summarize", [](Call& c) -> Answer {
        auto categories =
            c.record<std::vector<ai::CategorySummary>>("categories", &ai::read_categories);
        if (!categories) return std::unexpected(categories.error());
        return json_of(
            ai::summarize(*c.state().settings, std::move(*categories), c.state().roots()));
    });

    d.wire("ai_interpret_search", [](Call& c) -> Answer {
        auto query = c.text("query");
        if (!query) return std::unexpected(query.error());
        return json_of(ai::interpret(*c.state().settings, *query));
    });
}

}  // namespace app
