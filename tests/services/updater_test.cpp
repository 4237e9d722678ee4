// The updater's pieces: the feed address, versions, the addresses it may
// use, the release document, and minisign keys and signatures made by the
// minisign tool.
#include "services/updater.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/file_io.hpp"
#include "shell/i18n.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace updater_test {

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// The feed address keeps its `{{...}}` placeholders until `expand_url` fills them. They are
// recognised also when percent-encoded, with hex digits in either case (`%7B%7B` or `%7b%7b`).
TEST(Updater, EndpointIsExpandedAsWrittenAndPercentEncoded) {
    std::string endpoint = updater::endpoint_for("updates.example.org");
    EXPECT_EQ(endpoint,
              "https://updates.example.org/updates/latest.json?v={{current_version}}&os={{target}}"
              "&arch={{arch}}");
    EXPECT_EQ(updater::expand_url(endpoint, "0.9.0", "linux", "x86_64"),
              "https://updates.example.org/updates/latest.json?v=0.9.0&os=linux&arch=x86_64");
    EXPECT_EQ(updater::expand_url("https://h/x?v=%7B%7Bcurrent_version%7D%7D&os=%7b%7btarget%7d%7d"
                                  "&arch={{arch}}&b={{bundle_type}}",
                                  "0.9.0", "linux", "x86_64", "deb"),
              "https://h/x?v=0.9.0&os=linux&arch=x86_64&b=deb");
    EXPECT_EQ(updater::endpoint_for(""), "");
    // An address that brings its own scheme keeps it, and its final slash is not doubled.
    EXPECT_EQ(updater::endpoint_for("http://127.0.0.1:8000/"),
              "http://127.0.0.1:8000/updates/latest.json?v={{current_version}}&os={{target}}"
              "&arch={{arch}}");
    EXPECT_FALSE(updater::Updater({}).enabled());
}

// Identifiers after the hyphen are compared as numbers when both are numbers (beta.10 is above
// beta.2), a word ranks above a number (`alpha` above `1`), and a version with such a part ranks
// below the same version without it. A leading `v` and the part after `+` do not count.
TEST(Updater, VersionsCompareAsSemanticVersions) {
    struct Case {
        const char *a, *b;
        int order;
    } cases[] = {
        {"1.0.0", "0.9.0", 1},         {"0.9.0", "0.9.0", 0},
        {"0.10.0", "0.9.0", 1},        {"v0.9.1", "0.9.0", 1},
        {"0.9.0-beta.2", "0.9.0", -1}, {"0.9.0-beta.10", "0.9.0-beta.2", 1},
        {"0.9.0-alpha", "0.9.0-1", 1}, {"0.9.0+build.7", "0.9.0", 0},
        {"0.8.99", "0.9.0", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        auto a = updater::parse_version(c.a), b = updater::parse_version(c.b);
        ASSERT_TRUE(a && b);
        int got = updater::compare(*a, *b);
        // Reduces whatever `compare` returns to its sign, -1, 0 or 1, since the table states an
        // order and not a size of difference.
        EXPECT_EQ((got > 0) - (got < 0), c.order);
    }
    for (const char* bad : {"", "1", "1.2", "1.2.x", "1..2", "1.2.3-", "one.two.three"})
        EXPECT_FALSE(updater::parse_version(bad)) << bad;
}

TEST(Updater, OnlyHttpsOrLoopbackHttpAddressesAreUsed) {
    for (const char* ok : {"https://updates.example.org/r.bin", "http://127.0.0.1:8000/r",
                           "http://127.8.9.1/r", "http://localhost/r", "http://[::1]:80/r"})
        EXPECT_TRUE(updater::check_address(ok).has_value()) << ok;
    for (const char* bad :
         {"http://updates.example.org/r.bin", "http://128.0.0.1/r", "http://localhost.evil.org/r",
          "http://127.0.0.1.evil.org/r", "ftp://127.0.0.1/r", "file:///usr/bin/vontrel", "",
          "updates.example.org/r"})
        EXPECT_FALSE(updater::check_address(bad).has_value()) << bad;
}

TEST(Updater, ReleaseDocumentIsReadFlatOrByPlatform) {
    // `name` serves as the version when the document has no `version`, and it is kept as written,
    // with its `v`.
    auto flat = updater::read_release(
        {{"name", "v1.0.0"}, {"url", "https://h/r"}, {"signature", "c2ln"}}, "linux-x86_64");
    ASSERT_TRUE(flat) << flat.error();
    EXPECT_EQ(flat->version, "v1.0.0");
    EXPECT_EQ(flat->url, "https://h/r");
    EXPECT_FALSE(flat->date);

    // Here the address and signature are taken from the entry of the asked platform, while the
    // notes come from the top level. A platform without an entry is an error, not a fall back on
    // another.
    nlohmann::json doc = {{"version", "1.0.0"},
                          {"notes", "n"},
                          {"pub_date", "2026-12-01"},
                          {"platforms",
                           {{"windows-x86_64", {{"url", "https://h/w"}, {"signature", "w"}}},
                            {"linux-x86_64", {{"url", "https://h/l"}, {"signature", "l"}}}}}};
    auto by_platform = updater::read_release(doc, "linux-x86_64");
    ASSERT_TRUE(by_platform);
    EXPECT_EQ(by_platform->url, "https://h/l");
    EXPECT_EQ(by_platform->signature, "l");
    EXPECT_EQ(by_platform->notes, "n");
    EXPECT_FALSE(updater::read_release(doc, "linux-aarch64"));

    EXPECT_EQ(
        updater::read_release({{"version", "1.0.0"}, {"signature", "s"}}, "linux-x86_64").error(),
        "the `url` field was not set on the updater response");
    EXPECT_EQ(
        updater::read_release({{"version", "1.0.0"}, {"url", "https://h"}}, "linux-x86_64").error(),
        "the `signature` field was not set on the updater response");
    // Valid JSON of another shape, here an array, must come back as an error and not as an
    // exception.
    EXPECT_FALSE(updater::read_release(nlohmann::json::array(), "linux-x86_64"));
}

// Makes two real key pairs with the `minisign` program for each test, so that reading and
// verifying are tried on the tool's own output. Pair `a` is the one the tests expect releases to
// be signed with; `b` stands for a foreign one. The tests need `minisign` and `base64` installed.
class UpdaterSignature : public ::testing::Test {
  protected:
    void SetUp() override {
        // Tests below compare error messages, which are translated, so the language is fixed.
        i18n::set("en");
        write_file(tmp / "release.bin", "the new program");
        ASSERT_TRUE(keygen(tmp / "a"));
        ASSERT_TRUE(keygen(tmp / "b"));
    }
    void TearDown() override { i18n::set(""); }
    bool run(std::vector<std::string> argv) {
        process::Options o;
        o.argv = std::move(argv);
        o.timeout_ms = 30000;
        auto r = process::run(o);
        return r && r->success();
    }
    // `-W` makes the secret key without a password, so the tool does not stop to ask for one; `-f`
    // lets it overwrite existing files.
    bool keygen(const fs::path& stem) {
        return run({"minisign", "-G", "-W", "-f", "-p", stem.string() + ".pub", "-s",
                    stem.string() + ".sec"});
    }
    // The base64 of a file, as the key and the signature travel.
    std::string b64(const fs::path& file) {
        process::Options o;
        // `-w0` turns line wrapping off: the text goes into a JSON field or the config as one
        // unbroken string.
        o.argv = {"base64", "-w0", file.string()};
        auto r = process::run(o);
        return r ? r->out : std::string();
    }
    // The signature of release.bin; `comment` is the trusted comment
    // (minisign's own when empty).
    std::string sign(const fs::path& key, bool prehashed = true, const std::string& comment = "") {
        fs::path sig = tmp / "release.minisig";
        // The old signature goes first, so a failed run cannot pass off the previous one as its
        // result.
        fs::remove(sig);
        std::vector<std::string> argv = {"minisign",   "-S",        "-s",
                                         key.string(), "-m",        (tmp / "release.bin").string(),
                                         "-x",         sig.string()};
        // Without `-l` the tool signs a hash of the file; with it, the file itself.
        if (!prehashed) argv.push_back("-l");
        if (!comment.empty()) argv.insert(argv.end(), {"-t", comment});
        EXPECT_TRUE(run(argv));
        return b64(sig);
    }
    test_support::TempDir tmp;
};

TEST_F(UpdaterSignature, MinisignSignaturesVerifyOnlyForTheirKeyAndFile) {
    std::string pub = b64(tmp / "a.pub");
    // 152 characters are 38 groups of four and so stand for 112 to 114 bytes: the whole key file
    // with its comment line, not just the key line.
    EXPECT_EQ(pub.size(), 152u);
    auto key = updater::read_public_key(pub);
    ASSERT_TRUE(key) << key.error();
    std::string data = read_file(tmp / "release.bin");

    auto sig = updater::read_signature(sign(tmp / "a.sec"));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_TRUE(sig->prehashed);
    EXPECT_TRUE(updater::verify(*key, *sig, data).has_value());
    auto tampered = updater::verify(*key, *sig, data + "!");
    ASSERT_FALSE(tampered);
    EXPECT_NE(tampered.error().find("does not verify"), std::string::npos);
    // The trusted comment is signed too.
    auto changed = *sig;
    // Minisign signs the file's signature and the trusted comment together a second time. The
    // signature of the data still matches here, so it is this second one that has to fail.
    changed.trusted_comment += "x";
    EXPECT_FALSE(updater::verify(*key, changed, data));
    // The legacy form would need the whole file in memory: refused.
    auto legacy = updater::read_signature(sign(tmp / "a.sec", false));
    ASSERT_TRUE(legacy);
    // Reading accepts the legacy form and records it in `prehashed`; the refusal comes from
    // `verify`, which can thus say why.
    EXPECT_FALSE(legacy->prehashed);
    auto refused_legacy = updater::verify(*key, *legacy, data);
    ASSERT_FALSE(refused_legacy);
    EXPECT_NE(refused_legacy.error().find("legacy form"), std::string::npos);

    auto other = updater::read_signature(sign(tmp / "b.sec"));
    ASSERT_TRUE(other);
    auto refused = updater::verify(*key, *other, data);
    ASSERT_FALSE(refused);
    // A foreign key has a message of its own, apart from `does not verify`, which tells a wrong
    // key from changed data.
    EXPECT_NE(refused.error().find("another key"), std::string::npos);

    EXPECT_FALSE(updater::read_public_key("not base64"));
    EXPECT_FALSE(updater::read_public_key(b64(tmp / "release.bin")));
    EXPECT_FALSE(updater::read_signature(pub));
}

// Fields are `name:value` words parted by blanks or tabs, in either order, and unknown words are
// passed over. Both fields must be present once and not be empty: a second `version:` is refused
// rather than letting the first or the last win, since the comment would then name two versions.
TEST(Updater, TheTrustedCommentNamesTheVersionAndThePlatform) {
    struct Case {
        const char* comment;
        const char* version;  // nullptr: refused
        const char* platform;
    } cases[] = {
        {"version:1.2.0 platform:linux-x86_64", "1.2.0", "linux-x86_64"},
        {"timestamp:1760000000\tfile:r.bin\tversion:1.2.0\tplatform:linux-x86_64", "1.2.0",
         "linux-x86_64"},
        {"  platform:linux-aarch64   version:v2.0.0-rc.1 ", "v2.0.0-rc.1", "linux-aarch64"},
        {"timestamp:1760000000\tfile:r.bin\thashed", nullptr, nullptr},
        {"version:1.2.0", nullptr, nullptr},
        {"version: platform:linux-x86_64", nullptr, nullptr},
        {"version:1.2.0 version:0.8.0 platform:linux-x86_64", nullptr, nullptr},
        {"version:1.2.0 platform:linux-x86_64 platform:windows-x86_64", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        auto got = updater::signed_fields(c.comment);
        ASSERT_EQ(got.has_value(), c.version != nullptr);
        if (!got) continue;
        EXPECT_EQ(got->version, c.version);
        EXPECT_EQ(got->platform, c.platform);
    }
}

// What an install refuses before it downloads anything, whatever the check
// let through: the version the signature names must be the offered one, for
// this platform, and newer than the running program.
TEST_F(UpdaterSignature, AReleaseIsBoundToTheVersionAndPlatformItWasSignedFor) {
    updater::Config config;
    config.pubkey = b64(tmp / "a.pub");
    auto release = [&](const char* offered, const std::string& sig) {
        updater::Release r;
        r.version = offered;
        r.url = "https://updates.example.org/release.bin";
        r.signature = sig;
        return r;
    };
    // The rows after the first each break a rule and name the message that must answer it. The
    // `sign` calls all overwrite the same `release.minisig`, but each returns its text by value,
    // so earlier rows keep their signatures.
    struct Case {
        const char* what;
        const char* offered;
        std::string signature;
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {"signed for what is offered", "1.2.0",
         sign(tmp / "a.sec", true, "version:1.2.0 platform:linux-x86_64"), nullptr},
        {"an old release offered as newer", "1.2.0",
         sign(tmp / "a.sec", true, "version:0.8.5 platform:linux-x86_64"),
         "The update offered as version 1.2.0 is signed as version 0.8.5"},
        {"another platform's release", "1.2.0",
         sign(tmp / "a.sec", true, "version:1.2.0 platform:linux-aarch64"),
         "The update offered for linux-x86_64 is signed for linux-aarch64"},
        {"a comment that names nothing", "1.2.0", sign(tmp / "a.sec"),
         "does not say which version and system"},
        {"the legacy form", "1.2.0",
         sign(tmp / "a.sec", false, "version:1.2.0 platform:linux-x86_64"), "legacy form"},
        {"another key", "1.2.0", sign(tmp / "b.sec", true, "version:1.2.0 platform:linux-x86_64"),
         "signed with another key"},
        {"the running version", "0.9.0",
         sign(tmp / "a.sec", true, "version:0.9.0 platform:linux-x86_64"),
         "Version 0.9.0 is not newer than the installed version (0.9.0)"},
        {"an older version", "0.8.5",
         sign(tmp / "a.sec", true, "version:0.8.5 platform:linux-x86_64"),
         "Version 0.8.5 is not newer than the installed version (0.9.0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto vetted = updater::vet(config, release(c.offered, c.signature));
        if (!c.refusal) {
            EXPECT_TRUE(vetted) << vetted.error();
            continue;
        }
        ASSERT_FALSE(vetted);
        EXPECT_NE(vetted.error().find(c.refusal), std::string::npos) << vetted.error();
    }
    // A comment changed after signing does not verify.
    auto sig = sign(tmp / "a.sec", true, "version:0.8.5 platform:linux-x86_64");
    // `sign` leaves its file in the folder, so the text can be edited here before it is encoded
    // again.
    auto file = read_file(tmp / "release.minisig");
    auto at = file.find("version:0.8.5");
    ASSERT_NE(at, std::string::npos);
    // 13 is the length of `version:0.8.5`, and the replacement is as long. The comment now agrees
    // with the offered 1.2.0, which leaves the signature over the comment as the check that must
    // catch the change.
    file.replace(at, 13, "version:1.2.0");
    write_file(tmp / "edited.minisig", file);
    auto edited = updater::vet(config, release("1.2.0", b64(tmp / "edited.minisig")));
    ASSERT_FALSE(edited);
    EXPECT_NE(edited.error().find("does not verify"), std::string::npos);
}

// The names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// `put_in_place` hands the writer a descriptor of a new file beside the program and, when the
// writer succeeds, puts that file in the program's place. The writer given here looks at the
// folder from inside that step, while the unfinished file can be seen, and notes what it finds for
// the checks made afterwards.
TEST(UpdaterInstall, PutInPlaceReplacesInOneRenameAndKeepsTheModes) {
    test_support::TempDir tmp;
    fs::path program = tmp / "vontrel";
    write_file(program, "old");
    fs::permissions(program, fs::perms(0755));
    // The file is written beside the program, hidden, private while it is
    // incomplete, and locked: a process starting meanwhile does not take it
    // for a leftover.
    std::vector<std::string> beside;
    fs::perms mode_meanwhile{};
    bool locked = false;
    auto write_new = [&](const std::string& bytes) {
        // `bytes` is copied because the returned function outlives the call that made it; the rest
        // is held by reference, so what the writer notes reaches the test's own variables.
        return [&, bytes](int fd) -> std::expected<void, std::string> {
            beside = names_in(tmp.path());
            for (const auto& name : beside)
                if (name != "vontrel" && name != "link") {
                    mode_meanwhile = fs::status(tmp / name).permissions() & fs::perms::all;
                    // A `flock` lock belongs to the open file description, so a fresh `open`
                    // conflicts with the lock even within one process; trying on `fd` itself would
                    // succeed.
                    file_io::Fd other(::open((tmp / name).c_str(), O_RDONLY | O_CLOEXEC));
                    // `LOCK_NB` makes the attempt fail at once; without it the writer would wait
                    // for ever for a lock that its own caller holds.
                    locked = ::flock(other.get(), LOCK_EX | LOCK_NB) != 0;
                }
            if (file_io::write_all(fd, bytes) != 0) return std::unexpected("write");
            return {};
        };
    };
    ASSERT_TRUE(updater::put_in_place(program, write_new("new")));
    EXPECT_EQ(read_file(program), "new");
    // The file was 0600 while it was written; 0755 is the mode of the program it replaced.
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms(0755));
    ASSERT_EQ(beside.size(), 2u);
    EXPECT_TRUE(beside[0].starts_with(".vontrel-update")) << beside[0];
    EXPECT_EQ(mode_meanwhile, fs::perms(0600));
    EXPECT_TRUE(locked);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"vontrel"});

    // A download refused leaves nothing, and its reason is the answer.
    auto refused = updater::put_in_place(
        program, [](int) -> std::expected<void, std::string> { return std::unexpected("why"); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "why");
    EXPECT_EQ(read_file(program), "new");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"vontrel"});

    // A program that is not a regular file is not replaced; the download goes.
    fs::path link = tmp / "link";
    fs::create_symlink(program, link);
    EXPECT_FALSE(updater::put_in_place(link, write_new("newer")));
    EXPECT_EQ(read_file(program), "new");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"link", "vontrel"}));
}

// A loopback HTTP server of the test's own: each path answers a fixed body
// (with its length announced, or a false one), or bytes without end.
class Server {
  public:
    struct Route {
        std::string body;
        bool endless = false;
        std::optional<uint64_t> announced;  // Content-Length sent, when not the body's
        bool trickle = false;               // two bytes of the body a second
    };
    Server() {
        if (!listener_) throw std::runtime_error("server");
        thread_ = std::thread([this] { serve(); });
    }
    ~Server() {
        // The order matters: the flag ends a trickling answer, the shutdown wakes the thread out
        // of `accept4`, and then the join can return. The members are destroyed after that, so the
        // thread does not outlive what it uses.
        stopping_.store(true);
        ::shutdown(listener_.fd.get(), SHUT_RDWR);
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(listener_.port); }
    void route(const std::string& path, Route r) {
        // Tests change routes while the server thread runs, for example to offer a second release,
        // so `routes_` is used under `mu_`.
        std::lock_guard lock(mu_);
        routes_[path] = std::move(r);
    }

  private:
    // Connections are answered one after the other on one thread: while a body trickles, another
    // request waits in the listener's queue.
    void serve() {
        for (;;) {
            int c = ::accept4(listener_.fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            answer(c);
            ::close(c);
        }
    }
    void answer(int c) {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            request.append(buf, static_cast<size_t>(n));
        }
        // From `GET /updates/latest.json?v=0.9.0 HTTP/1.1` this takes `/updates/latest.json`: the
        // text after the first blank, cut at the next blank or the question mark. Routes are
        // therefore found whatever the query.
        std::string path = request.substr(request.find(' ') + 1);
        path = path.substr(0, path.find_first_of(" ?"));
        // Filled with a copy, so the lock is released before the sending starts; a slow answer
        // must not hold up `route`.
        Route r;
        {
            std::lock_guard lock(mu_);
            auto it = routes_.find(path);
            if (it == routes_.end()) {
                send_all(
                    c, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            r = it->second;
        }
        std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
        // An endless body has no length to announce; `Connection: close` lets the client take
        // bytes until the connection ends. If `announced` is set, it goes out instead of the real
        // length.
        if (!r.endless)
            head +=
                "Content-Length: " + std::to_string(r.announced.value_or(r.body.size())) + "\r\n";
        if (!send_all(c, head + "\r\n")) return;
        if (r.trickle) {
            // At two bytes a second 64 KiB would take 32768 seconds, about nine hours, so the loop
            // also watches `stopping_`.
            for (size_t at = 0; at < r.body.size() && !stopping_.load(); at += 2) {
                if (!send_all(c, std::string_view(r.body).substr(at, 2))) return;
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            return;
        }
        if (!r.endless) {
            send_all(c, r.body);
            return;
        }
        const std::string chunk(64 * 1024, 'z');
        while (send_all(c, chunk)) {
        }
    }
    static bool send_all(int c, std::string_view bytes) {
        while (!bytes.empty()) {
            // `send` may take fewer bytes than given, so the loop goes on with the rest.
            // `MSG_NOSIGNAL` turns a closed connection into an error return; without it SIGPIPE
            // would end the test program.
            ssize_t n = ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    test_support::LoopbackListener listener_ = test_support::listen_on_loopback(16);
    std::atomic<bool> stopping_{false};
    std::mutex mu_;
    std::map<std::string, Route> routes_;
    std::thread thread_;
};

// An updater of a program in a folder of the test, fed by the test's server
// with one release signed for what it is.
class UpdaterDownload : public UpdaterSignature {
  protected:
    void SetUp() override {
        UpdaterSignature::SetUp();
        fs::create_directories(bin);
        write_file(program, "old program");
        config.endpoint = updater::endpoint_for(server.base());
        config.pubkey = b64(tmp / "a.pub");
        // Points the updater at a file of the test, so that an install replaces that one.
        config.program = program;
    }
    // Offers `payload` as version 1.2.0 (`extra` keys added to the document).
    void offer(const std::string& payload, Server::Route route = {},
               const nlohmann::json& extra = nlohmann::json::object()) {
        // Written before the signing, since `sign` signs whatever `release.bin` holds on disk.
        write_file(tmp / "release.bin", payload);
        nlohmann::json doc = {
            {"version", "1.2.0"},
            {"url", server.base() + "/release.bin"},
            {"signature", sign(tmp / "a.sec", true, "version:1.2.0 platform:linux-x86_64")}};
        doc.update(extra);
        server.route("/updates/latest.json", {doc.dump(), false, std::nullopt});
        // A route that sets just `announced` or `trickle` is served with the signed payload; an
        // endless one keeps its empty body.
        if (route.body.empty() && !route.endless) route.body = payload;
        server.route("/release.bin", route);
    }
    // Calls `check` first, whose answer carries the `rid` that `install` takes. A failure of the
    // check is marked `check: `, so it is not mistaken for a refusal of the download.
    std::expected<void, std::string> install(updater::Updater& u,
                                             const updater::OnMessage& on = {}) {
        auto found = u.check();
        if (!found) return std::unexpected("check: " + found.error());
        if (!found->is_object()) return std::unexpected(std::string("check: nothing offered"));
        return u.install((*found)["rid"].get<uint64_t>(), on, {});
    }
    // A count of 1 means the program alone: no unfinished download was left.
    size_t files_in_bin() {
        return static_cast<size_t>(
            std::distance(fs::directory_iterator(bin), fs::directory_iterator()));
    }
    Server server;
    fs::path bin = tmp / "bin";
    fs::path program = bin / "vontrel";
    updater::Config config;
};

TEST_F(UpdaterDownload, ACheckAskedForWhileADownloadRunsIsRefused) {
    std::string payload = test_support::random_bytes(700 * 1024, 3);
    offer(payload);
    updater::Updater u(config);
    std::vector<std::string> during;
    auto done = install(u, [&](const nlohmann::ordered_json& m) {
        if (m["event"] != "Progress") return;
        // Asked from within the progress callback, while the download is running. It has to be
        // refused at once; a check that waited for the download would block it for ever.
        auto checked = u.check();
        during.push_back(checked ? std::string("answered") : checked.error());
    });
    ASSERT_TRUE(done) << done.error();
    // Without this, a download that reported no progress would pass the loop below unchecked.
    ASSERT_FALSE(during.empty());
    for (const auto& d : during) EXPECT_EQ(d, "An update is being downloaded.");
    EXPECT_EQ(read_file(program), payload);
    // Once it is over, checks are answered again.
    EXPECT_TRUE(u.check());
}

TEST_F(UpdaterDownload, TheDownloadIsBoundedByTheProgramAndTheDocument) {
    config.max_download_bytes = 1 << 20;
    struct Case {
        const char* what;
        Server::Route route;
        nlohmann::json extra;
        const char* refusal;
    } cases[] = {
        {"an endless answer",
         {"", true, std::nullopt},
         nlohmann::json::object(),
         "The update is larger than 1 MiB"},
        {"an announced length past the bound",
         {"", false, uint64_t{64} << 20},
         nlohmann::json::object(),
         "The update is larger than 1 MiB"},
        {"longer than the document says",
         {},
         {{"size", 100 * 1024}},
         "The update is larger than 100 KiB"},
    };
    // The announced 64 MiB is refused although just 300 KiB would come, and the document's 100 KiB
    // applies although the config allows 1 MiB: the smaller bound decides, and the message names
    // it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        offer(test_support::random_bytes(300 * 1024, 5), c.route, c.extra);
        updater::Updater u(config);
        auto done = install(u);
        ASSERT_FALSE(done);
        EXPECT_NE(done.error().find(c.refusal), std::string::npos) << done.error();
        EXPECT_EQ(read_file(program), "old program");
        EXPECT_EQ(files_in_bin(), 1u);
    }
    // Within both bounds it installs.
    std::string payload = test_support::random_bytes(300 * 1024, 6);
    // A `size` equal to the payload is accepted: the bound is inclusive.
    offer(payload, {}, {{"size", payload.size()}});
    updater::Updater u(config);
    auto done = install(u);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(program), payload);
}

// A server that trickles two bytes a second never stalls the download, so
// only its time limit ends it: until then every check is refused as busy;
// then nothing is installed, nothing of the download stays, and the updater
// answers checks and installs again.
TEST_F(UpdaterDownload, ADownloadThatNeverEndsIsStoppedByItsTimeLimit) {
    // Whole seconds, as the message gives them.
    const int limit_ms = test_support::scaled_ms(2000) / 1000 * 1000;
    config.download_timeout_ms = limit_ms;
    // Far longer than the second between two pieces, so the stall limit cannot be what ends the
    // download.
    config.stall_timeout_ms = 60000;
    offer(test_support::random_bytes(64 * 1024, 7), {"", false, std::nullopt, true});
    updater::Updater u(config);
    auto found = u.check();
    ASSERT_TRUE(found && found->is_object());
    std::expected<void, std::string> done;
    // `install` returns when the download is over, so it gets a thread of its own; `done` is
    // written there and read after the join.
    std::thread downloading([&] { done = u.install((*found)["rid"].get<uint64_t>(), {}, {}); });
    std::vector<std::string> during;
    test_support::eventually([&] { return u.downloading(); });
    // Far past the limit it would still run without one: stopped then, as
    // the exit step stops it.
    const auto give_up = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(test_support::scaled_ms(30000) + limit_ms);
    while (u.downloading() && std::chrono::steady_clock::now() < give_up) {
        auto checked = u.check();
        // `downloading` is asked again after the check, because the download may end between the
        // loop's condition and the check; an answer given then is right and is not counted.
        if (u.downloading()) during.push_back(checked ? "answered" : checked.error());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (u.downloading()) {
        ADD_FAILURE() << "the download outlived its time limit";
        u.stop();
    }
    downloading.join();
    ASSERT_FALSE(during.empty());
    for (const auto& d : during) EXPECT_EQ(d, "An update is being downloaded.");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "The update download took longer than " +
                                std::to_string(limit_ms / 1000) + " s: nothing was installed.");
    EXPECT_EQ(read_file(program), "old program");
    EXPECT_EQ(files_in_bin(), 1u);
    // Free again: a release that arrives whole installs.
    std::string payload = test_support::random_bytes(100 * 1024, 8);
    offer(payload);
    auto again = install(u);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_file(program), payload);
}

// The exit step's stop ends a download that would otherwise run until its
// time limit (a server trickling two bytes a second): the stop's message,
// nothing installed, nothing of the download left beside the program.
TEST_F(UpdaterDownload, AStopEndsARunningDownload) {
    // Only so that a stop that does nothing fails the test instead of
    // holding it: the time limit ends the download then, with its own message.
    config.download_timeout_ms = test_support::scaled_ms(60000) / 1000 * 1000;
    config.stall_timeout_ms = 600000;
    offer(test_support::random_bytes(64 * 1024, 9), {"", false, std::nullopt, true});
    updater::Updater u(config);
    auto found = u.check();
    ASSERT_TRUE(found && found->is_object());
    // Atomic, as the callback adds to it while the test's own thread polls.
    std::atomic<int> progress{0};
    std::expected<void, std::string> done;
    std::thread downloading([&] {
        done = u.install((*found)["rid"].get<uint64_t>(),
                         [&](const nlohmann::ordered_json& m) {
                             if (m["event"] == "Started") ++progress;
                         },
                         {});
    });
    // The first bytes have come: the download runs.
    EXPECT_TRUE(test_support::eventually([&] { return progress.load() > 0; }));
    EXPECT_TRUE(u.downloading());
    // Called while the other thread is still inside `install`; the join then returns because the
    // stop made that call end.
    u.stop();
    downloading.join();
    ASSERT_FALSE(done);
    // The message tells the stop from the time limit, which would also have left the program
    // unchanged.
    EXPECT_EQ(done.error(), "Download stopped: nothing was installed.");
    EXPECT_EQ(read_file(program), "old program");
    EXPECT_EQ(files_in_bin(), 1u);
}

// What a killed download left beside the program goes when the next
// updater starts; a download still running, and anything not ours, stays.
TEST_F(UpdaterDownload, ALeftoverOfAKilledDownloadGoesAtTheNextStart) {
    // The names that count as leftovers here have six letters or digits after `.vontrel-update-`,
    // or twelve after `.vontrel-update.tmp-`. Each further file differs in one point that must
    // keep it: the length of its name, a lock, or being a link.
    write_file(bin / ".vontrel-update-Ab12Cd", "half a download");
    write_file(bin / ".vontrel-update-Running", "");  // seven letters: not a name of ours
    write_file(bin / ".vontrel-update-xY9zQ1", "a download that runs");
    file_io::Fd running(::open((bin / ".vontrel-update-xY9zQ1").c_str(), O_RDONLY | O_CLOEXEC));
    // The lock is what marks a download as running: the updater cannot take it and leaves the
    // file. It is held until `running` closes at the end of the test.
    ASSERT_EQ(::flock(running.get(), LOCK_EX), 0);
    write_file(tmp / "elsewhere", "kept");
    // The link's name fits the pattern, but it is not a regular file: neither it nor its target
    // may go.
    fs::create_symlink(tmp / "elsewhere", bin / ".vontrel-update-L1nk00");
    // This version's own names, of a killed download and of one that runs.
    write_file(bin / ".vontrel-update.tmp-a1b2c3d4e5f6", "half a download");
    write_file(bin / ".vontrel-update.tmp-0running0000", "a download that runs");
    file_io::Fd ours(
        ::open((bin / ".vontrel-update.tmp-0running0000").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(ours.get(), LOCK_EX), 0);

    // Constructing the updater does the clearing, before a check is asked for, so the results can
    // be read right away.
    updater::Updater u(config);
    EXPECT_FALSE(fs::exists(bin / ".vontrel-update-Ab12Cd"));
    EXPECT_TRUE(fs::exists(bin / ".vontrel-update-Running"));
    EXPECT_TRUE(fs::exists(bin / ".vontrel-update-xY9zQ1"));
    EXPECT_TRUE(fs::is_symlink(bin / ".vontrel-update-L1nk00"));
    EXPECT_FALSE(fs::exists(bin / ".vontrel-update.tmp-a1b2c3d4e5f6"));
    EXPECT_TRUE(fs::exists(bin / ".vontrel-update.tmp-0running0000"));
    EXPECT_EQ(read_file(tmp / "elsewhere"), "kept");
    EXPECT_EQ(read_file(program), "old program");
}

}  // namespace

}  // namespace updater_test
