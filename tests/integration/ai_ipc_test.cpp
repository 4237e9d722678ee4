// The AI advisor through vontrel-ipc against the loopback provider: the
// three tasks, their failures, the answer cache, what leaves the machine,
// the connection test and the provider key without a secret service.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "ai/fake_provider.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace ai_ipc_test {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Ran {
    int status = -1;
    json answer;
    std::string err;
    std::string line;  // the answer as printed

    // The answer as the page would show it indented, keys in their order.
    std::string indented() const { return nlohmann::ordered_json::parse(line).dump(2); }
};

class AiIpc : public ::testing::Test {
  protected:
    test_support::TempDir tmp;
    fs::path home = tmp / "home";
    fs::path data = tmp / "data";
    test_support::FakeProvider server;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;

    void SetUp() override {
        test_support::write_file(tmp / "config/user-dirs.dirs",
                                 "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
                                 "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
        test_support::write_file(home / "Documents/Taxes/secret-report-2023.pdf", "tax");
        test_support::write_file(home / ".ssh/id_private_name", "key");
        test_support::write_file(home / ".cache/thumbs/tiny-a.png", "png");
        env = {{"HOME", home.string()},
               {"XDG_CONFIG_HOME", (tmp / "config").string()},
               {"LANGUAGE", "en"},
               {"ANTHROPIC_API_KEY", std::nullopt},
               // No secret service: nothing reaches a real keyring.
               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vontrel-test-bus"},
               {"VONTREL_AI_TIMEOUT_MS", std::nullopt}};
        ASSERT_EQ(ipc("set_language", {{"choice", "en"}}).status, 0);
    }

    Ran ipc(const std::string& command, const json& args = json::object()) {
        process::Options o;
        o.argv = {VONTREL_IPC_BIN, "--data", data.string(), command, args.dump()};
        o.env = env;
        // Start-up looks for a ".env" upwards from here: only the fixture's.
        o.cwd = tmp.path().string();
        o.timeout_ms = test_support::scaled_ms(60000);
        auto r = process::run(o);
        if (!r) return {};
        Ran out{r->exit_code, nullptr, r->err, ""};
        if (r->exit_code == 0) {
            out.line = r->out.substr(0, r->out.find('\n'));
            out.answer = json::parse(out.line);
        }
        if (!out.err.empty() && out.err.back() == '\n') out.err.pop_back();
        return out;
    }

    // The custom provider at a scenario of the loopback server, consented to.
    void use(const std::string& scenario, bool consent = true) {
        auto r = ipc("ai_configure", {{"provider", "custom"},
                                      {"baseUrl", server.base(scenario)},
                                      {"model", "fake"},
                                      {"key", nullptr}});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(r.answer["configured"]);
        if (consent) {
            ASSERT_EQ(ipc("set_ai_consent", {{"consent", true}}).status, 0);
        }
    }

    json explain(const fs::path& p, bool refresh = false) {
        auto r = ipc("ai_explain", {{"path", p.string()}, {"refresh", refresh}});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.answer;
    }

    std::string error_of(const std::string& command, const json& args) {
        auto r = ipc(command, args);
        EXPECT_NE(r.status, 0) << command << " " << args.dump();
        return r.err;
    }
};

TEST_F(AiIpc, ExplanationIsGatedMaskedAndCached) {
    fs::path report = home / "Documents/Taxes/secret-report-2023.pdf";
    use("ok", false);
    // No consent yet: nothing is sent, but the preview answers.
    EXPECT_EQ(error_of("ai_explain", {{"path", report.string()}, {"refresh", false}}),
              "The AI assistant is not enabled for this provider: give your consent in Settings › "
              "AI assistant.");
    auto preview = ipc("ai_preview", {{"path", report.string()}});
    ASSERT_EQ(preview.status, 0) << preview.err;
    EXPECT_EQ(preview.answer["path"], "~/Documents/\u2026/file.pdf");
    EXPECT_TRUE(server.requests().empty());

    ASSERT_EQ(ipc("set_ai_consent", {{"consent", true}}).status, 0);
    json first = explain(report);
    EXPECT_EQ(first["explanation"]["recommendation"], "supprimable");
    EXPECT_EQ(first["explanation"]["confidence"], "elevee");
    EXPECT_EQ(first["model"], "fake-model-1");
    EXPECT_EQ(first["cached"], false);
    EXPECT_EQ(first["costUsd"], 0.0);
    ASSERT_EQ(server.requests().size(), 1u);
    // What was sent is the preview, and no private name.
    json body = json::parse(server.requests()[0]["body"].get<std::string>());
    std::string user = body["messages"][1]["content"];
    EXPECT_NE(user.find(preview.indented()), std::string::npos) << user;

    // A second identical request is the saved answer: no new request.
    json second = explain(report);
    EXPECT_EQ(second["cached"], true);
    EXPECT_EQ(second["explanation"], first["explanation"]);
    EXPECT_EQ(second["dateUnix"], first["dateUnix"]);
    auto saved = ipc("ai_cached", {{"path", report.string()}});
    EXPECT_EQ(saved.answer["cached"], true);
    EXPECT_EQ(server.requests().size(), 1u);
    // Even once consent is withdrawn.
    ASSERT_EQ(ipc("set_ai_consent", {{"consent", false}}).status, 0);
    EXPECT_EQ(explain(report)["cached"], true);
    ASSERT_EQ(ipc("set_ai_consent", {{"consent", true}}).status, 0);
    // Asked again on purpose: a fresh request.
    EXPECT_EQ(explain(report, true)["cached"], false);
    EXPECT_EQ(server.requests().size(), 2u);

    // What the safety rules protect is masked like personal data.
    explain(home / ".ssh/id_private_name");
    // An ordinary folder lists its children.
    explain(home / ".cache/thumbs");
    std::string sent = server.sent();
    for (const char* name : {"secret-report-2023", "Taxes", "id_private_name"})
        EXPECT_EQ(sent.find(name), std::string::npos) << name;
    EXPECT_NE(sent.find("tiny-a.png"), std::string::npos);

    // The cache file is private; clearing it forgets every answer.
    EXPECT_EQ(fs::status(data / "ai-cache.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(ipc("ai_clear_cache").status, 0);
    EXPECT_FALSE(fs::exists(data / "ai-cache.json"));
    EXPECT_TRUE(ipc("ai_cached", {{"path", report.string()}}).answer.is_null());
    EXPECT_TRUE(ipc("ai_cached", {{"path", (home / "gone").string()}}).answer.is_null());
}

TEST_F(AiIpc, SummaryAndSearchInterpretation) {
    json categories = json::array(
        {{{"label", "Old downloads"},
          {"items", 2},
          {"totalBytes", 2000},
          {"checkedBytes", 0},
          {"personal", true},
          {"examples", {(home / "Downloads/invoice-xyz.pdf").string()}}},
         {{"label", "Caches"},
          {"items", 1},
          {"totalBytes", 100},
          {"checkedBytes", 100},
          {"personal", false},
          {"examples",
           {(home / ".cache/thumbs/").string(), (home / "Documents/Taxes/").string()}}}});
    auto preview = ipc("ai_summary_preview", {{"categories", categories}});
    ASSERT_EQ(preview.status, 0) << preview.err;
    EXPECT_EQ(preview.answer[0]["examples"], json::array());
    EXPECT_EQ(preview.answer[1]["examples"], json({"thumbs", "folder"}));

    use("ok");
    auto summary = ipc("ai_summarize", {{"categories", categories}});
    ASSERT_EQ(summary.status, 0) << summary.err;
    EXPECT_EQ(summary.answer["summary"]["overview"], "Beaucoup de caches.");
    EXPECT_EQ(summary.answer["summary"]["actions"].size(), 3u);
    EXPECT_EQ(summary.answer["model"], "fake-model-1");
    std::string sent = server.sent();
    EXPECT_EQ(sent.find("invoice-xyz"), std::string::npos);
    EXPECT_EQ(sent.find("Taxes"), std::string::npos);
    // The preview and the message hold the same list.
    json body = json::parse(server.requests().back()["body"].get<std::string>());
    std::string user = body["messages"][1]["content"];
    EXPECT_NE(user.find(preview.indented()), std::string::npos) << user;

    auto found = ipc("ai_interpret_search", {{"query", "  les grosses vidéos  "}});
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.answer["spec"]["location"], "downloads");
    EXPECT_EQ(found.answer["spec"]["kind"], "any");
    EXPECT_EQ(found.answer["spec"]["sort"], "size");
    EXPECT_EQ(found.answer["spec"]["extensions"], json({"mp4", "mkv"}));
    EXPECT_EQ(found.answer["costUsd"], 0.0);
    body = json::parse(server.requests().back()["body"].get<std::string>());
    EXPECT_EQ(body["messages"][1]["content"],
              "Demande :\n<demande>\nles grosses vidéos\n</demande>");
    EXPECT_EQ(error_of("ai_interpret_search", {{"query", "   "}}),
              "Type what you are looking for.");
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(AiIpc, UnusableRepliesGiveTheirMessages) {
    fs::path item = home / ".cache/thumbs";
    json cats = json::array();
    const std::string unexpected = "The model answered in an unexpected format: try another model.";
    struct Case {
        std::string scenario, explain, summary, search;
    };
    const Case cases[] = {
        {"malformed", unexpected, unexpected, unexpected},
        {"schema", unexpected, unexpected,
         "The model did not understand the request: rephrase it or try another model."},
        {"badjson", "Unreadable answer from the provider.", "Unreadable answer from the provider.",
         "Unreadable answer from the provider."},
        {"error500",
         "The Other OpenAI-compatible service service is temporarily unavailable: try again later.",
         "", ""},
        {"error429", "Too many requests or no credit left with the provider: try again later.", "",
         ""},
        // A redirect is an answer like another: not followed.
        {"redirect", "Provider error (302): ", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        use(c.scenario);
        EXPECT_EQ(error_of("ai_explain", {{"path", item.string()}, {"refresh", true}}), c.explain);
        if (!c.summary.empty()) {
            EXPECT_EQ(error_of("ai_summarize", {{"categories", cats}}), c.summary);
        }
        if (!c.search.empty()) {
            EXPECT_EQ(error_of("ai_interpret_search", {{"query", "photos"}}), c.search);
        }
    }
    for (const auto& r : server.requests())
        EXPECT_FALSE(std::string(r["path"]).starts_with("/ok/")) << r["path"];
    // Nothing failed was saved.
    EXPECT_TRUE(ipc("ai_cached", {{"path", item.string()}}).answer.is_null());

    use("slow");
    env.back().second = "1000";
    EXPECT_EQ(error_of("ai_explain", {{"path", item.string()}, {"refresh", true}}),
              "Timed out: the provider did not respond.");
}

TEST_F(AiIpc, ConnectionTest) {
    auto test = [&](const std::string& scenario) {
        return ipc(
            "ai_test",
            {{"provider", "custom"}, {"baseUrl", server.base(scenario) + "/"}, {"key", nullptr}});
    };
    auto ok = test("ok");
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.answer, json({"a-model", "b-model", "c"}));
    EXPECT_EQ(test("empty").answer, json::array());
    EXPECT_EQ(test("manymodels").answer.size(), 300u);
    EXPECT_EQ(test("badjson").err, "Unreadable answer from the provider.");
    EXPECT_EQ(test("error401").err, "API key rejected: check the key in Settings › AI assistant.");
    EXPECT_EQ(test("redirect").err, "Provider error (302): ");
    EXPECT_EQ(error_of("ai_test", {{"provider", "custom"}, {"baseUrl", ""}, {"key", nullptr}}),
              "Enter the service address.");
    EXPECT_EQ(error_of("ai_test", {{"provider", "anthropic"}, {"baseUrl", ""}, {"key", ""}}),
              "No API key: add it before testing.");
    // The typed key travels as a bearer token; a test saves nothing.
    auto keyed =
        ipc("ai_test",
            {{"provider", "custom"}, {"baseUrl", server.base("ok")}, {"key", "  sk-typed-1 "}});
    ASSERT_EQ(keyed.status, 0) << keyed.err;
    EXPECT_EQ(server.requests().back()["headers"]["authorization"], "Bearer sk-typed-1");
    EXPECT_FALSE(fs::exists(data / "settings.json") &&
                 test_support::read_file(data / "settings.json").find("custom") !=
                     std::string::npos);
}

TEST_F(AiIpc, WithoutASecretServiceTheEnvironmentKeyServes) {
    EXPECT_EQ(error_of("ai_configure", {{"provider", "openai"},
                                        {"baseUrl", ""},
                                        {"model", "gpt"},
                                        {"key", "sk-openai-123456"}}),
              "System keychain unavailable: the key could not be saved. On Linux, install a "
              "keyring (GNOME Keyring or KWallet).");
    EXPECT_EQ(test_support::read_file(data / "settings.json").find("openai"), std::string::npos);
    EXPECT_TRUE(ipc("ai_status").answer["keyHint"].is_null());

    // The data folder's ".env" gives the anthropic key, read into memory.
    test_support::write_file(data / ".env", "# key\nANTHROPIC_API_KEY=\"sk-ant-from-file-WXYZ\"\n");
    auto status = ipc("ai_status").answer;
    EXPECT_EQ(status["keyHint"], "\u2022\u2022\u2022\u2022WXYZ");
    EXPECT_EQ(status["configured"], true);
    // The process environment wins over the file.
    env[3].second = "sk-from-env-ABCD";
    EXPECT_EQ(ipc("ai_status").answer["keyHint"], "\u2022\u2022\u2022\u2022ABCD");
    env[3].second = "short";
    EXPECT_EQ(ipc("ai_status").answer["keyHint"], "\u2022\u2022\u2022\u2022");
    EXPECT_EQ(test_support::read_file(data / "settings.json").find("sk-"), std::string::npos);
}

}  // namespace

}  // namespace ai_ipc_test
