#include "devsys/docker_analyzer.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "shell/i18n.hpp"
#include "shell/process.hpp"

namespace {

class Language {
  public:
    explicit Language(bool english) : old_(i18n::ENGLISH.load()) { i18n::ENGLISH = english; }
    ~Language() { i18n::ENGLISH = old_; }

  private:
    bool old_;
};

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

}  // namespace
