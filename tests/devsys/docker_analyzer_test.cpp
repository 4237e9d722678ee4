/*
 * Checks how external programs are run and how container images are listed, using small system
 * programs for the first and a scripted engine for the second. FakeEngine serves canned answers
 * and logs its calls, so the image tests can compare both the resulting list and the commands sent
 * to get it. Message texts depend on the global i18n::ENGLISH flag, which a scoped Language object
 * sets and then puts back.
 */
#include "devsys/docker_analyzer.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>

#include "devsys/fake_engine.hpp"
#include "shell/i18n.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace docker_analyzer_test {

namespace {

// Saves the global flag on construction and restores it on destruction, so a failing ASSERT that
// leaves the test early cannot leak its language into later tests.
class Language {
  public:
    explicit Language(bool english) : old_(i18n::ENGLISH.load()) { i18n::ENGLISH = english; }
    ~Language() { i18n::ENGLISH = old_; }

  private:
    bool old_;
};

// The backslashes are doubled so that printf itself expands the escapes. As printf reuses its
// format, splitting "x,y z" at the space would give "a x,y\nba z\nb" instead.
TEST(CommandOutput, AnswersStandardOutputOnSuccess) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"printf", {"a %s\\nb", "x,y z"}, "a x,y z\nb"},  // arguments passed whole, no shell
        {"printf", {"\\377ok\\n"}, "\xEF\xBF\xBDok\n"},   // invalid UTF-8 replaced
        {"sh", {"-c", "echo only-error >&2"}, ""},        // standard error is dropped
        {"cat", {}, ""},                                  // empty input
    };
    for (const auto& c : cases) {
        auto r = docker_analyzer::command_output(c.program, c.args);
        ASSERT_TRUE(r.has_value()) << c.program << ": " << r.error();
        EXPECT_EQ(*r, c.out) << c.program;
    }
}

// A non-zero exit and a death by signal give the same message, without the exit code or the text
// already printed. The ENOENT texts are built before any Language is set and are expected
// unchanged in both languages.
TEST(CommandOutput, FailuresNameTheProgram) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        bool english;
        std::string message;
    } cases[] = {
        {"false", {}, true, "false returned an error code"},
        {"false", {}, false, "false a renvoyé un code d'erreur"},
        {"sh", {"-c", "echo printed; exit 3"}, true, "sh returned an error code"},
        {"sh", {"-c", "kill -9 $$"}, false, "sh a renvoyé un code d'erreur"},
        {"vontrel-no-such-program",
         {},
         true,
         "vontrel-no-such-program: " + process::error_text(ENOENT)},
        {"vontrel-no-such-program",
         {},
         false,
         "vontrel-no-such-program: " + process::error_text(ENOENT)},
        {"/no/such/dir/tool", {"x"}, true, "/no/such/dir/tool: " + process::error_text(ENOENT)},
    };
    for (const auto& c : cases) {
        Language lang(c.english);
        auto r = docker_analyzer::command_output(c.program, c.args);
        ASSERT_FALSE(r.has_value()) << c.program;
        EXPECT_EQ(r.error(), c.message);
    }
}

// The command changes into the temporary folder first because left_of_hang looks there afterwards.
// The 5000 ms limit appears in the message as 5 s.
TEST(CommandOutput, AProgramThatHangsIsStoppedAtItsLimit) {
    Language lang(true);
    test_support::TempDir tmp;
    // The limit leaves the shell time enough to start, far less than its
    // helper's sleep.
    auto r = docker_analyzer::command_output(
        "sh", {"-c", "cd '" + tmp.path().string() + "' && " + test_support::HANGS}, 5000);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "sh did not finish within 5 s and was stopped.");
    EXPECT_EQ(test_support::left_of_hang(tmp.path()), "");
}

}  // namespace

namespace {

using fake_engine::FakeEngine;

const std::string IMAGES =
    "sha256:b|web|1.0|10MB\r\n"
    "sha256:a|web|1.0|5MB\n"  // same name: engine order kept
    "sha256:c|alpine|3|7MB\n"
    "\n"
    "broken|line|3MB\n"
    "sha256:d|x|y|1MB|extra\n"
    "sha256:e|<none>|<none>|2MB\n";

}  // namespace

TEST(DockerImages, NoContainersMeansNoInspection) {
    FakeEngine engine("\n  \n", "", IMAGES);
    auto images = docker_analyzer::docker_images(engine.program);
    ASSERT_TRUE(images) << images.error();
    using docker_analyzer::Image;
    // Sorted by name, with '<' before the letters in ASCII. The two web:1.0 images keep b before
    // a, so the id must not break ties. Rows with three or five fields are dropped, as is the
    // blank one.
    EXPECT_EQ(*images, (std::vector<Image>{{"sha256:e", "<none>:<none>", "2MB", false},
                                           {"sha256:c", "alpine:3", "7MB", false},
                                           {"sha256:b", "web:1.0", "10MB", false},
                                           {"sha256:a", "web:1.0", "5MB", false}}));
    EXPECT_EQ(engine.calls().size(), 2u) << "ps and image ls only";
    EXPECT_EQ(docker_analyzer::to_json((*images)[1]).dump(),
              R"({"id":"sha256:c","name":"alpine:3","size":"7MB","referenced":false})");
}

TEST(DockerImages, GroupsOfFortyAndOneByOneAfterAFailure) {
    // 41 containers: a group of 40 holding one that has gone, then one alone.
    std::string ps, usage;
    // The padding and "\r" around each id must be trimmed, or the logged calls would not match.
    // The fake inspect exits before printing anything when "gone" is among its ids, so image a can
    // only be found by the single run for c0.
    for (int i = 0; i < 41; ++i) {
        std::string id = i == 3 ? "gone" : "c" + std::to_string(i);
        ps += " " + id + " \r\n";
        if (i == 0) usage += id + " sha256:a\n";
        if (i == 40) usage += id + " sha256:c\n";
    }
    FakeEngine engine(ps, usage, IMAGES);
    auto images = docker_analyzer::docker_images(engine.program);
    ASSERT_TRUE(images) << images.error();
    std::vector<std::string> order;
    for (const auto& im : *images) order.push_back(im.id + (im.referenced ? "*" : ""));
    // Unreferenced images come first, and names are sorted within each half: alpine (c) precedes
    // web (a) among the starred ones.
    EXPECT_EQ(order, (std::vector<std::string>{"sha256:e", "sha256:b", "sha256:c*", "sha256:a*"}));
    auto calls = engine.calls();
    // ps, the failed group, 40 single runs, the last group, image ls.
    ASSERT_EQ(calls.size(), 44u);
    EXPECT_TRUE(calls[1].starts_with("inspect --type=container --format {{.Image}} c0 c1 c2 gone"));
    EXPECT_EQ(calls[2], "inspect --type=container --format {{.Image}} c0");
    EXPECT_EQ(calls[42], "inspect --type=container --format {{.Image}} c40");
    EXPECT_TRUE(calls[43].starts_with("image ls -a --no-trunc --format"));
}

TEST(DockerImages, FailuresNameTheProgram) {
    Language fr(false);
    FakeEngine engine("", "", IMAGES);
    // No chmod follows: the replaced script relies on the executable mode that FakeEngine's
    // constructor gave this path.
    test_support::write_file(engine.dir / "docker", "#!/bin/sh\nexit 1\n");
    auto down = docker_analyzer::docker_images(engine.program);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), engine.program + " a renvoyé un code d'erreur");
    auto missing = docker_analyzer::docker_images("no-such-docker-tool");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no-such-docker-tool: " + process::error_text(ENOENT));
}

}  // namespace docker_analyzer_test
