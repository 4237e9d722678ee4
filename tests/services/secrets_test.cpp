// The secret store: the key hint, and (in the keyring session of
// keyring_session.sh, `ctest -R keyring`) keys kept in a real unlocked
// GNOME Keyring, each bound to its provider and service address. The same
// through vontrel-ipc: integration/keyring_ipc_test.cpp.
#include "services/secrets.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "test_support.hpp"

namespace secrets_test {

namespace {

TEST(Secrets, HintShowsAtMostTheLastFourCharacters) {
    const std::string bullets = "\u2022\u2022\u2022\u2022";
    EXPECT_EQ(secrets::hint("sk-abcdef"), bullets + "cdef");
    EXPECT_EQ(secrets::hint("sk-abcde"), bullets);
    EXPECT_EQ(secrets::hint(""), bullets);
    // Counted in characters: nine of them, some of two bytes.
    EXPECT_EQ(secrets::hint("ééééééééé"), bullets + "éééé");
    EXPECT_EQ(secrets::hint("éééééééé"), bullets);
}

class Keyring : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("VONTREL_KEYRING"))
            GTEST_SKIP() << "runs in the keyring session: ctest -R keyring";
    }
};

TEST_F(Keyring, KeysAreBoundToTheirProviderAndAddress) {
    const std::string a = "https://a.example/v1", b = "https://b.example/v1";
    ASSERT_TRUE(secrets::set("openai", a, "  sk-open-1 \n"));
    EXPECT_EQ(secrets::get("openai", a), "sk-open-1");
    EXPECT_FALSE(secrets::get("openai", b));
    EXPECT_FALSE(secrets::get("mistral", a));
    ASSERT_TRUE(secrets::set("mistral", a, "sk-mis-1"));
    EXPECT_EQ(secrets::get("openai", a), "sk-open-1");

    // One key per provider: a new one for another address replaces it.
    ASSERT_TRUE(secrets::set("openai", b, "sk-open-2"));
    EXPECT_FALSE(secrets::get("openai", a));
    EXPECT_EQ(secrets::get("openai", b), "sk-open-2");

    // A blank key deletes; deleting what is not there is no failure.
    ASSERT_TRUE(secrets::set("openai", b, " \t "));
    EXPECT_FALSE(secrets::get("openai", b));
    EXPECT_TRUE(secrets::set("openai", b, ""));
    EXPECT_EQ(secrets::get("mistral", a), "sk-mis-1");
}

TEST_F(Keyring, StoredSecretsAreReadTrimmed) {
    // Written by another hand, with a line break and then only blanks.
    const SecretSchema schema = {"com.vontrel.desktop.ApiKey",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"address", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
    for (auto [value, want] :
         {std::pair<const char*, std::optional<std::string>>{"sk-nl\n", "sk-nl"},
          {"  \n", std::nullopt}}) {
        ASSERT_TRUE(secret_password_store_sync(
            &schema, SECRET_COLLECTION_DEFAULT, "t", value, nullptr, nullptr, "service",
            "com.vontrel.desktop", "account", "ai-groq", "address", "https://g/v1", nullptr));
        EXPECT_EQ(secrets::get("groq", "https://g/v1"), want);
    }
}

// A key stored by another client with our attributes but without our
// schema's name (secret-tool stores none) is found, for its address only,
// and a new key replaces it as it replaces our own.
TEST_F(Keyring, KeysStoredByAnotherClientAreFoundForTheirAddressOnly) {
    const std::string address = "https://t.example/v1";
    auto stored = test_support::run_program(
        {"sh", "-c",
         "printf 'sk-tool-1' | secret-tool store --label=by-hand service com.vontrel.desktop "
         "account ai-together address " +
             address});
    ASSERT_EQ(stored.exit_code, 0) << stored.err;
    EXPECT_EQ(secrets::get("together", address), "sk-tool-1");
    EXPECT_FALSE(secrets::get("together", "https://elsewhere.example/v1"));
    EXPECT_FALSE(secrets::get("other", address));

    ASSERT_TRUE(secrets::set("together", "https://new.example/v1", "sk-ours"));
    EXPECT_FALSE(secrets::get("together", address));
    auto left =
        test_support::run_program({"secret-tool", "lookup", "service", "com.vontrel.desktop",
                                   "account", "ai-together", "address", address});
    EXPECT_EQ(left.out, "");
    ASSERT_TRUE(secrets::set("together", "", ""));
}

}  // namespace

}  // namespace secrets_test
