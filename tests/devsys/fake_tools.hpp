// Stand-ins for the developer tools: SHELL names a login shell that puts a
// folder of fake programs first on PATH, as a user's profile would, and runs
// the command; the former SHELL comes back afterwards.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "test_support.hpp"

namespace fake_tools {

class FakeTools {
  public:
    FakeTools() {
        if (const char* was = ::getenv("SHELL")) shell_was_ = was;
        test_support::write_file(dir / "login-shell",
                                 "#!/bin/sh\nPATH='" + bin.string() +
                                     "':\"$PATH\"\nexport PATH\nshift\nexec /bin/sh -c \"$1\"\n");
        ::chmod((dir / "login-shell").c_str(), 0755);
        ::setenv("SHELL", (dir / "login-shell").c_str(), 1);
    }
    ~FakeTools() {
        if (shell_was_)
            ::setenv("SHELL", shell_was_->c_str(), 1);
        else
            ::unsetenv("SHELL");
    }
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;

    // A program `name` on the fake PATH running `body` under /bin/sh.
    void program(const std::string& name, const std::string& body) {
        test_support::write_file(bin / name, "#!/bin/sh\n" + body);
        ::chmod((bin / name).c_str(), 0755);
    }

    test_support::TempDir dir;
    std::filesystem::path bin = dir / "bin";

  private:
    std::optional<std::string> shell_was_;
};

}  // namespace fake_tools
