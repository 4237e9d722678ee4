// The updater's pieces: the feed address, versions, the addresses it may
// use, the release document, and minisign keys and signatures made by the
// minisign tool.
#include "shell/updater.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>

#include "shell/file_io.hpp"
#include "shell/i18n.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// Building and filling in are two steps: endpoint_for leaves the placeholders in the address, and
// expand_url puts in the values.
TEST(Updater, EndpointIsExpandedAsWrittenAndPercentEncoded) {
    std::string endpoint = updater::endpoint_for("updates.example.org");
    EXPECT_EQ(endpoint,
              "https://updates.example.org/updates/latest.json?v={{current_version}}&os={{target}}"
              "&arch={{arch}}");
    EXPECT_EQ(updater::expand_url(endpoint, "0.9.0", "linux", "x86_64"),
              "https://updates.example.org/updates/latest.json?v=0.9.0&os=linux&arch=x86_64");
    // Placeholders are also found with their braces percent-encoded, in upper or lower case hex:
    // %7B%7B and %7b%7b both count as {{.
    EXPECT_EQ(updater::expand_url("https://h/x?v=%7B%7Bcurrent_version%7D%7D&os=%7b%7btarget%7d%7d"
                                  "&arch={{arch}}&b={{bundle_type}}",
                                  "0.9.0", "linux", "x86_64", "deb"),
              "https://h/x?v=0.9.0&os=linux&arch=x86_64&b=deb");
    // An empty host gives an empty endpoint rather than an address without a host.
    EXPECT_EQ(updater::endpoint_for(""), "");
    // A host given with its scheme keeps it instead of getting https, and its trailing slash is
    // not doubled before the path.
    EXPECT_EQ(updater::endpoint_for("http://127.0.0.1:8000/"),
              "http://127.0.0.1:8000/updates/latest.json?v={{current_version}}&os={{target}}"
              "&arch={{arch}}");
    EXPECT_FALSE(updater::Updater({}).enabled());
}

// The rows cover the less obvious rules: a leading v is accepted, a pre-release sorts below its
// release, numeric parts compare as numbers (beta.10 above beta.2), a word outranks a number
// (alpha above 1), and build data after + does not count.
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
        // Only the sign of the result matters, so it is reduced to -1, 0 or 1: a result of 7 gives
        // 1 - 0 = 1, and -3 gives 0 - 1 = -1.
        EXPECT_EQ((got > 0) - (got < 0), c.order);
    }
    // All three numbers are required, and a dash must be followed by a pre-release part.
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
    // In the flat form the version may come under "name", its leading v is kept as written, and a
    // missing date is no error.
    auto flat = updater::read_release(
        {{"name", "v1.0.0"}, {"url", "https://h/r"}, {"signature", "c2ln"}}, "linux-x86_64");
    ASSERT_TRUE(flat) << flat.error();
    EXPECT_EQ(flat->version, "v1.0.0");
    EXPECT_EQ(flat->url, "https://h/r");
    EXPECT_FALSE(flat->date);

    nlohmann::json doc = {{"version", "1.0.0"},
                          {"notes", "n"},
                          {"pub_date", "2026-12-01"},
                          {"platforms",
                           {{"windows-x86_64", {{"url", "https://h/w"}, {"signature", "w"}}},
                            {"linux-x86_64", {{"url", "https://h/l"}, {"signature", "l"}}}}}};
    // The entry is picked by its platform key, while version and notes come from the top level.
    auto by_platform = updater::read_release(doc, "linux-x86_64");
    ASSERT_TRUE(by_platform);
    EXPECT_EQ(by_platform->url, "https://h/l");
    EXPECT_EQ(by_platform->signature, "l");
    EXPECT_EQ(by_platform->notes, "n");
    // A platform without an entry is an error; no other platform's file is taken in its place.
    EXPECT_FALSE(updater::read_release(doc, "linux-aarch64"));

    // The texts are compared in full, so rewording a message means changing it here too.
    EXPECT_EQ(
        updater::read_release({{"version", "1.0.0"}, {"signature", "s"}}, "linux-x86_64").error(),
        "the `url` field was not set on the updater response");
    EXPECT_EQ(
        updater::read_release({{"version", "1.0.0"}, {"url", "https://h"}}, "linux-x86_64").error(),
        "the `signature` field was not set on the updater response");
    // JSON of the wrong shape must come back as an error; an exception would fail the test.
    EXPECT_FALSE(updater::read_release(nlohmann::json::array(), "linux-x86_64"));
}

// Gives each test a fresh folder with a release file and two unrelated key pairs, a and b. Keys
// and signatures come from the minisign program, so the verifier is checked against real output
// rather than against its own idea of the format.
class UpdaterSignature : public ::testing::Test {
  protected:
    // English is set because the tests search the error texts for English words. A failed
    // assertion here keeps the test body from running, so no test goes on without its keys.
    void SetUp() override {
        i18n::set("en");
        write_file(tmp / "release.bin", "the new program");
        ASSERT_TRUE(keygen(tmp / "a"));
        ASSERT_TRUE(keygen(tmp / "b"));
    }
    void TearDown() override { i18n::set(""); }
    // False covers both a program that could not be run and one that ended in failure, so without
    // minisign the tests fail rather than skip.
    bool run(std::vector<std::string> argv) {
        process::Options o;
        o.argv = std::move(argv);
        o.timeout_ms = 30000;
        auto r = process::run(o);
        return r && r->success();
    }
    bool keygen(const fs::path& stem) {
        // -W makes a key without a password, so nothing waits for input, and -f overwrites
        // existing key files. The suffixes are added to the stem: a becomes a.pub and a.sec.
        return run({"minisign", "-G", "-W", "-f", "-p", stem.string() + ".pub", "-s",
                    stem.string() + ".sec"});
    }
    // The base64 of a file, as the key and the signature travel.
    std::string b64(const fs::path& file) {
        process::Options o;
        // -w0 turns off line wrapping, which would put line breaks inside the text.
        o.argv = {"base64", "-w0", file.string()};
        auto r = process::run(o);
        return r ? r->out : std::string();
    }
    std::string sign(const fs::path& key, bool prehashed = true) {
        fs::path sig = tmp / "release.minisig";
        // Every call writes the same file, so the earlier signature is removed first; if signing
        // failed, the old one would otherwise be read as the new.
        fs::remove(sig);
        std::vector<std::string> argv = {"minisign",   "-S",        "-s",
                                         key.string(), "-m",        (tmp / "release.bin").string(),
                                         "-x",         sig.string()};
        // -l asks for the legacy format, which signs the file's bytes themselves instead of their
        // hash.
        if (!prehashed) argv.push_back("-l");
        EXPECT_TRUE(run(argv));
        return b64(sig);
    }
    test_support::TempDir tmp;
};

TEST_F(UpdaterSignature, MinisignSignaturesVerifyOnlyForTheirKeyAndFile) {
    std::string pub = b64(tmp / "a.pub");
    // The whole key file is encoded, comment line included: 56 + 57 = 113 bytes make 38 groups of
    // four characters, 152 in all.
    EXPECT_EQ(pub.size(), 152u);
    auto key = updater::read_public_key(pub);
    ASSERT_TRUE(key) << key.error();
    std::string data = read_file(tmp / "release.bin");

    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
        auto sig = updater::read_signature(sign(tmp / "a.sec", prehashed));
        ASSERT_TRUE(sig) << sig.error();
        EXPECT_EQ(sig->prehashed, prehashed);
        EXPECT_TRUE(updater::verify(*key, *sig, data).has_value());
        // One added byte must break the signature in both formats.
        auto tampered = updater::verify(*key, *sig, data + "!");
        ASSERT_FALSE(tampered);
        EXPECT_NE(tampered.error().find("does not verify"), std::string::npos);
        // The trusted comment is signed too.
        auto changed = *sig;
        changed.trusted_comment += "x";
        EXPECT_FALSE(updater::verify(*key, changed, data));
    }
    // Key b signs the same unchanged file, so the key alone is at fault, and the message must say
    // so instead of reporting a signature that does not verify.
    auto other = updater::read_signature(sign(tmp / "b.sec"));
    ASSERT_TRUE(other);
    auto refused = updater::verify(*key, *other, data);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("another key"), std::string::npos);

    EXPECT_FALSE(updater::read_public_key("not base64"));
    // Valid base64 is not enough: the decoded text must be a key file, and a key is not accepted
    // as a signature.
    EXPECT_FALSE(updater::read_public_key(b64(tmp / "release.bin")));
    EXPECT_FALSE(updater::read_signature(pub));
}

TEST(UpdaterInstall, PutInPlaceReplacesInOneRenameAndKeepsTheModes) {
    test_support::TempDir tmp;
    fs::path program = tmp / "vontrel";
    write_file(program, "old");
    fs::permissions(program, fs::perms(0755));
    // The download lies in the program's own folder because a rename works only within one file
    // system.
    fs::path temp = tmp / ".vontrel-update-1";
    write_file(temp, "new");
    {
        file_io::Fd fd(::open(temp.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(updater::put_in_place(fd.get(), temp, program));
    }
    EXPECT_EQ(read_file(program), "new");
    // 0755 was set on the old program alone, so finding it here shows that the mode was carried
    // over to the new file.
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_FALSE(fs::exists(temp));

    // A program that is not a regular file is not replaced; the download goes.
    fs::path link = tmp / "link";
    fs::create_symlink(program, link);
    write_file(temp, "newer");
    // The first download was renamed away, so this is a new file under the old name and needs its
    // own descriptor.
    file_io::Fd fd(::open(temp.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_FALSE(updater::put_in_place(fd.get(), temp, link));
    EXPECT_EQ(read_file(program), "new");
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
