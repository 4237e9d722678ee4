// The updater through the tests' build of vontrel-ipc, whose feed is a
// loopback server on this build tree's port and whose key is the build
// tree's test key: a signed newer release installs over the tool's own file
// (a copy of it); every refused release leaves that file as it was.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "shell/process.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// Payload addresses in the offered documents are built from this prefix. SetUp starts the server
// on the same port macro, so the two must stay in step.
const std::string BASE = "http://127.0.0.1:" + std::to_string(VONTREL_UPDATE_TEST_PORT);

// Probes by connecting and closing at once, without sending anything. SetUp relies on both
// answers: false before the server is spawned, true once it accepts connections. A socket that
// cannot be created counts as a closed port.
bool port_open(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// Each test gets its own folder, server and copy of the tool. A test writes a feed document with
// offer(release(...)), runs the tool through ipc() or install(), then judges the exit code, the
// output and the bytes of `program`. The steps are tied by files under `site`, which the server is
// given as its folder.
class UpdateIpc : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(site / "updates");
        fs::create_directories(data);
        // The tests compare English messages word for word, so the language is set here.
        write_file(data / "settings.json", R"({"language": "en"})");
        fs::create_directories(bin);
        // An install replaces the file it runs from. With the build's own binary in this place,
        // the first successful install would leave a test payload there for every later test.
        fs::copy_file(VONTREL_IPC_UPDATES_BIN, program);
        original = read_file(program);
        // Must come before the spawn: a stranger already listening on the port would satisfy the
        // wait below, and the tests would then talk to the wrong server.
        ASSERT_FALSE(port_open(VONTREL_UPDATE_TEST_PORT)) << "the test port is taken";
        auto started = process::spawn(
            {"python3", std::string(VONTREL_SOURCE_DIR) + "/tests/integration/update_server.py",
             std::to_string(VONTREL_UPDATE_TEST_PORT), site.string()});
        ASSERT_TRUE(started.has_value());
        server = *started;
        // The spawn returns before Python is listening. This only waits; the assertion after it
        // decides whether the server came up.
        test_support::eventually([] { return port_open(VONTREL_UPDATE_TEST_PORT); });
        ASSERT_TRUE(port_open(VONTREL_UPDATE_TEST_PORT));
    }
    // GoogleTest calls this even when an assertion in SetUp failed, so `server` may still be the
    // default Child that was never started.
    void TearDown() override { server.kill(); }

    // Signs `file` with a minisign secret key, the trusted comment binding
    // it to `version` and `platform` as a release is signed; the signature
    // file in base64.
    std::string sign(const fs::path& file, const fs::path& key, const std::string& version,
                     const std::string& platform = "linux-x86_64") {
        fs::path sig = tmp / "release.minisig";
        // Several releases may be signed in one test, all through this path. Removing the last
        // signature keeps a failed signing from handing back the earlier one.
        fs::remove(sig);
        process::Options o;
        // The text after -t is covered by the signature. For version 1.2.0 it reads "version:1.2.0
        // platform:linux-x86_64".
        o.argv = {"minisign", "-S",
                  "-s",       key.string(),
                  "-m",       file.string(),
                  "-x",       sig.string(),
                  "-t",       "version:" + version + " platform:" + platform};
        o.timeout_ms = test_support::scaled_ms(30000);
        auto r = process::run(o);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and would not compile in
        // a function that returns a string.
        EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : "minisign");
        return base64(read_file(sig));
    }

    std::string base64(const std::string& bytes) {
        write_file(tmp / "b64.in", bytes);
        process::Options o;
        // -w0 turns off line wrapping, so the output is a single line with no newline at its end
        // and fits a JSON string as it is.
        o.argv = {"base64", "-w0", (tmp / "b64.in").string()};
        o.timeout_ms = test_support::scaled_ms(10000);
        auto r = process::run(o);
        EXPECT_TRUE(r && r->exit_code == 0);
        return r ? r->out : std::string();
    }

    // The release document at the feed's path.
    void offer(const nlohmann::json& doc) { write_file(site / "updates/latest.json", doc.dump()); }

    // A release offered as `version`: `payload` served as "release.bin",
    // signed by `key` (the build tree's test key unless given) as the
    // release `signed_as` (`version` unless given) of `platform`.
    // `file` names the payload on the server (one ending in ".slow" is sent
    // two bytes a second).
    nlohmann::json release(const std::string& version, const std::string& payload,
                           fs::path key = VONTREL_UPDATE_TEST_KEY, std::string signed_as = "",
                           const std::string& platform = "linux-x86_64",
                           const std::string& file = "release.bin") {
        // The payload has to be on disk before the document is built, because sign() reads it from
        // there.
        write_file(site / file, payload);
        if (signed_as.empty()) signed_as = version;
        // The platform key stays "linux-x86_64" whatever `platform` says; that argument reaches
        // only the signed comment. `signed_as` likewise leaves the offered version alone, so a
        // test can make the document and the signature disagree.
        return {{"version", version},
                {"notes", "Faster scans."},
                {"pub_date", "2026-12-01T10:00:00Z"},
                {"platforms",
                 {{"linux-x86_64",
                   {{"url", BASE + "/" + file},
                    {"signature", sign(site / file, key, signed_as, platform)}}}}}};
    }

    process::Result ipc(const std::string& command, const fs::path& tool,
                        std::optional<std::string> download_ms = std::nullopt) {
        process::Options o;
        o.argv = {tool.string(), "--data", data.string(), command, "{}"};
        o.env = {{"HOME", tmp.path().string()}, {"VONTREL_UPDATE_TIMEOUT_MS", download_ms}};
        o.timeout_ms = test_support::scaled_ms(60000);
        auto r = process::run(o);
        EXPECT_TRUE(r.has_value());
        return r ? *r : process::Result{};
    }
    process::Result install() { return ipc("plugin:updater|download_and_install", program); }

    // One JSON value per non-empty line. A line that is not JSON makes parse throw, which fails
    // the test.
    std::vector<nlohmann::json> lines(const std::string& out) {
        std::vector<nlohmann::json> v;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (!l.empty()) v.push_back(nlohmann::json::parse(l));
        return v;
    }

    // Declaration order matters: the paths below are initialised from `tmp`, and `program` from
    // `bin`. Members are destroyed in reverse, so the folder goes last.
    test_support::TempDir tmp;
    fs::path site = tmp / "site";
    fs::path data = tmp / "data";
    fs::path bin = tmp / "bin";
    fs::path program = bin / "vontrel-ipc-updates";
    std::string original;
    process::Child server;
};

TEST_F(UpdateIpc, NewerSignedReleaseDownloadsWithProgressAndInstalls) {
    std::string payload(700 * 1024, '\0');
    // Steps of 7 pass through all 256 byte values before repeating (3, 10, 17, ... 255, then 262
    // cut to 6), so zero bytes and newlines are among what must arrive unchanged.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + 3);
    offer(release("1.2.0", payload));

    // The check has to run before the install: afterwards `program` holds the payload and is no
    // longer the tool.
    auto checked = ipc("plugin:updater|check", program);
    ASSERT_EQ(checked.exit_code, 0) << checked.err;
    auto record = nlohmann::json::parse(checked.out);
    EXPECT_EQ(record["version"], "1.2.0");
    EXPECT_EQ(record["currentVersion"], "0.9.0");
    EXPECT_EQ(record["body"], "Faster scans.");
    EXPECT_EQ(record["date"], "2026-12-01T10:00:00Z");
    EXPECT_TRUE(record["rid"].is_number_unsigned());

    auto r = install();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    uint64_t received = 0;
    std::vector<std::string> events;
    for (const auto& l : lines(r.out)) {
        if (!l.contains("channel")) continue;
        const auto& m = l["channel"];
        events.push_back(m["event"]);
        if (m["event"] == "Started") {
            EXPECT_EQ(m["data"]["contentLength"], payload.size());
        }
        // Each chunkLength is the size of one piece, not a running total, so the sum must come to
        // 700 * 1024 = 716800.
        if (m["event"] == "Progress") received += m["data"]["chunkLength"].get<uint64_t>();
    }
    // Stops the test here if there are too few events, as front() and back() on an empty vector
    // are undefined.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "Started");
    EXPECT_EQ(events.back(), "Finished");
    EXPECT_GE(events.size(), 4u) << "700 KiB come in more than one progress message";
    EXPECT_EQ(received, payload.size());
    EXPECT_EQ(read_file(program), payload);
    // Nothing is left beside the program but the program.
    EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 1);
}

TEST_F(UpdateIpc, RefusedReleasesLeaveTheInstalledProgramUnchanged) {
    test_support::TempDir other;
    process::Options gen;
    // -W makes a key without a password, so signing with it later does not stop at a prompt.
    gen.argv = {"minisign", "-G",
                "-W",       "-f",
                "-p",       (other / "k.pub").string(),
                "-s",       (other / "k.sec").string()};
    gen.timeout_ms = test_support::scaled_ms(30000);
    auto made = process::run(gen);
    ASSERT_TRUE(made && made->exit_code == 0);

    // The order is the point: release() signs the good payload first, then the served file is
    // swapped, leaving a genuine signature over other bytes.
    auto wrong_signature = [&] {
        auto doc = release("1.2.0", "good payload");
        write_file(site / "release.bin", "tampered payload");
        return doc;
    };
    // Moves the platform entry's fields to the top level, leaving out the one named. Dropping
    // "url" leaves version, notes, pub_date and signature.
    auto flat = [&](const char* drop) {
        auto doc = release("1.2.0", "payload");
        // A copy, not a reference: the erase on the next line destroys the original entry.
        nlohmann::json entry = doc["platforms"]["linux-x86_64"];
        doc.erase("platforms");
        for (auto& [k, v] : entry.items())
            if (k != drop) doc[k] = v;
        return doc;
    };
    auto plain_http = [&] {
        auto doc = release("1.2.0", "payload");
        // The host lies in a range reserved for documentation. The signature remains valid, so the
        // address is the only ground for refusal.
        doc["platforms"]["linux-x86_64"]["url"] = "http://192.0.2.1/release.bin";
        return doc;
    };
    struct Case {
        const char* name;
        // A function, not a finished document, because the cases write the same release.bin. Built
        // all at once, the later payloads would overwrite the earlier ones before they were
        // offered.
        std::function<nlohmann::json()> doc;
        std::string message;
    } cases[] = {
        {"wrong signature", wrong_signature, "The update's signature does not verify"},
        {"another key", [&] { return release("1.2.0", "payload", other / "k.sec"); },
         "The update is signed with another key"},
        {"older version", [&] { return release("0.8.5", "payload"); },
         "no newer version is offered"},
        {"same version", [&] { return release("0.9.0", "payload"); },
         "no newer version is offered"},
        {"missing url", [&] { return flat("url"); },
         "the `url` field was not set on the updater response"},
        {"missing signature", [&] { return flat("signature"); },
         "the `signature` field was not set on the updater response"},
        {"plain HTTP elsewhere than loopback", plain_http, "HTTPS is required"},
        {"an old release offered as newer",
         [&] { return release("1.2.0", "old payload", VONTREL_UPDATE_TEST_KEY, "0.8.5"); },
         "The update offered as version 1.2.0 is signed as version 0.8.5"},
        {"another platform's release",
         [&] {
             return release("1.2.0", "payload", VONTREL_UPDATE_TEST_KEY, "1.2.0", "windows-x86_64");
         },
         "The update offered for linux-x86_64 is signed for windows-x86_64"},
        {"longer than the document says",
         [&] {
             // The file is 204800 bytes and correctly signed; only the size of 1000 stated in the
             // document is at odds with it.
             auto doc = release("1.2.0", std::string(200 * 1024, 'p'));
             doc["platforms"]["linux-x86_64"]["size"] = 1000;
             return doc;
         },
         "The update is larger than 1000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offer(c.doc());
        auto r = install();
        EXPECT_NE(r.exit_code, 0);
        // The exit code alone would also accept a failure for some unrelated reason, such as a
        // download that never started. The message ties each refusal to its own cause.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The cases share one copy of the tool, so this also shows that no earlier case changed
        // it.
        EXPECT_EQ(read_file(program), original);
        EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 1);
    }
}

// A server that sends two bytes a second never stalls the download: its
// time limit (shortened here as the tests may) ends it, and nothing is
// installed or left beside the program.
TEST_F(UpdateIpc, ADownloadThatTricklesEndsAtItsTimeLimit) {
    // At two bytes a second these 65536 bytes would take about nine hours, far beyond any limit in
    // play. The empty `signed_as` falls back to 1.2.0, so the release is otherwise acceptable.
    offer(release("1.2.0", std::string(64 * 1024, 's'), VONTREL_UPDATE_TEST_KEY, "", "linux-x86_64",
                  "release.slow"));
    auto r = ipc("plugin:updater|download_and_install", program, "2000");
    // ipc() has its own limit of 60 s before scaling. Not reaching it shows that the tool ended
    // the download by itself, after the 2000 ms passed above.
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.err, "The update download took longer than 2 s: nothing was installed.\n");
    EXPECT_EQ(read_file(program), original);
    EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 1);
}

TEST_F(UpdateIpc, OlderReleaseIsNoUpdateAndNoFeedKeepsTheUpdaterOff) {
    offer(release("0.8.5", "payload"));
    auto checked = ipc("plugin:updater|check", program);
    ASSERT_EQ(checked.exit_code, 0) << checked.err;
    // No update is a success that prints JSON null, whereas installing from the same offer is an
    // error in the refusal test above.
    EXPECT_EQ(nlohmann::json::parse(checked.out), nullptr);

    // The platform record tells the page whether this build looks for updates.
    for (auto [tool, updates] :
         {std::pair{program, true}, std::pair{fs::path(VONTREL_IPC_BIN), false}}) {
        auto info = ipc("platform_info", tool);
        ASSERT_EQ(info.exit_code, 0) << info.err;
        EXPECT_EQ(nlohmann::json::parse(info.out)["updates"], updates) << tool;
    }

    // The ordinary build has no feed: today's message, for both commands.
    for (const char* command : {"plugin:updater|check", "plugin:updater|download_and_install"}) {
        // The loopback feed is still up and offering a release, so the refusal comes from how this
        // tool was built and not from a feed that fails to answer.
        auto r = ipc(command, VONTREL_IPC_BIN);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_NE(r.err.find("Automatic updates are not available in this version yet."),
                  std::string::npos)
            << r.err;
    }
}

}  // namespace
