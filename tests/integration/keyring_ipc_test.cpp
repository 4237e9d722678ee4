// Provider keys through the real program, in the keyring session of
// tests/shell/keyring_session.sh (`ctest -R keyring`): saved, read back by a
// new process, never in settings.json, and never sent to an address they were
// not given for.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "ai/fake_provider.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace keyring_ipc_test {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Keyring : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("VONTREL_KEYRING"))
            GTEST_SKIP() << "runs in the keyring session: ctest -R keyring";
    }
};

class KeyringIpc : public Keyring {
  protected:
    test_support::TempDir tmp;
    fs::path data = tmp / "data";

    // The answer; null also when the command failed (`ok` false, `err` its message).
    bool ok = false;
    std::string err;
    json ipc(const std::string& command, const json& args) {
        process::Options o;
        o.argv = {VONTREL_IPC_BIN, "--data", data.string(), command, args.dump()};
        o.env = {{"LANGUAGE", "en"}, {"ANTHROPIC_API_KEY", std::nullopt}};
        o.cwd = tmp.path().string();
        o.timeout_ms = test_support::scaled_ms(60000);
        auto r = process::run(o);
        ok = r && r->exit_code == 0;
        err = r ? r->err : "";
        if (!ok) return json();
        return json::parse(r->out.substr(0, r->out.find('\n')));
    }
    json configure(const std::string& provider, const std::string& url, json key) {
        return ipc("ai_configure",
                   {{"provider", provider}, {"baseUrl", url}, {"model", "fake"}, {"key", key}});
    }
};

TEST_F(KeyringIpc, SavedKeySurvivesARestartAndStaysWithItsAddress) {
    test_support::FakeProvider server;
    const std::string bullets = "\u2022\u2022\u2022\u2022";
    json st = configure("openai", "", "sk-openai-secret-7788");
    EXPECT_EQ(st["keyHint"], bullets + "7788");
    EXPECT_EQ(st["configured"], true);
    EXPECT_EQ(ipc("ai_status", json::object())["keyHint"], bullets + "7788");
    std::string settings = test_support::read_file(data / "settings.json");
    EXPECT_EQ(settings.find("sk-openai"), std::string::npos) << settings;
    // A null key keeps it, an empty one removes it.
    EXPECT_EQ(configure("openai", "", nullptr)["keyHint"], bullets + "7788");
    EXPECT_TRUE(configure("openai", "", "")["keyHint"].is_null());

    // A key given for one address of the custom service...
    const std::string a = server.base("ok"), b = server.base("fenced");
    EXPECT_EQ(configure("custom", a, "sk-custom-a-1234")["keyHint"], bullets + "1234");
    ipc("set_ai_consent", {{"consent", true}});
    ASSERT_TRUE(ok) << err;
    fs::path item = tmp / "item.txt";
    test_support::write_file(item, "x");
    ipc("ai_explain", {{"path", item.string()}, {"refresh", true}});
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(server.requests().back()["headers"]["authorization"], "Bearer sk-custom-a-1234");
    // ...is not sent to another one, and the consent is asked again.
    json moved = configure("custom", b, nullptr);
    EXPECT_TRUE(moved["keyHint"].is_null());
    EXPECT_EQ(moved["consent"], false);
    ipc("set_ai_consent", {{"consent", true}});
    ASSERT_TRUE(ok) << err;
    ipc("ai_explain", {{"path", item.string()}, {"refresh", true}});
    ASSERT_TRUE(ok) << err;
    EXPECT_FALSE(server.requests().back()["headers"].contains("authorization"));
    // The connection test of that other address sends no key either; of its
    // own address it sends the saved one.
    ipc("ai_test", {{"provider", "custom"}, {"baseUrl", b}, {"key", nullptr}});
    EXPECT_FALSE(server.requests().back()["headers"].contains("authorization"));
    ipc("ai_test", {{"provider", "custom"}, {"baseUrl", a}, {"key", nullptr}});
    EXPECT_EQ(server.requests().back()["headers"]["authorization"], "Bearer sk-custom-a-1234");

    // A redirect answered with the key: its target never sees a request.
    EXPECT_FALSE(configure("custom", server.base("redirect"), "sk-custom-r-5678").is_null());
    ipc("set_ai_consent", {{"consent", true}});
    ASSERT_TRUE(ok) << err;
    ipc("ai_explain", {{"path", item.string()}, {"refresh", true}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "Provider error (302): \n");
    auto last = server.requests().back();
    EXPECT_EQ(last["path"], "/redirect/v1/chat/completions");
    size_t with_key = 0;
    for (const auto& r : server.requests())
        if (r["headers"].value("authorization", "") == "Bearer sk-custom-r-5678") ++with_key;
    EXPECT_EQ(with_key, 1u);
}

}  // namespace

}  // namespace keyring_ipc_test
