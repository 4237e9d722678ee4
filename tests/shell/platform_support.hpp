// The helpers of the tests of the operating-system services (src/shell):
// temporary folders, files, environment variables and the language.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "shell/i18n.hpp"
#include "test_support.hpp"

namespace platform_support {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns a fresh folder for as long as the object lives; what a test declares after it is destroyed
// before the folder is removed.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the chosen name over the six X, so it needs a buffer it may change.
        std::string tmpl = (fs::temp_directory_path() / "vontrel-platform-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path operator/(const std::string& name) const { return path / name; }
};

inline void write(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Sets or removes an environment variable for the life of the object.
class EnvVar {
  public:
    // old_ stays empty when the variable was unset, which the destructor tells apart from a
    // variable set to an empty text.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvVar() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive the object, as a literal does.
    const char* name_;
    std::optional<std::string> old_;
};

class Language {
  public:
    explicit Language(bool english) : old_(i18n::ENGLISH.load()) { i18n::ENGLISH = english; }
    ~Language() { i18n::ENGLISH = old_; }

  private:
    bool old_;
};

using test_support::eventually;

inline fs::path on_path(const std::string& program) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    size_t i = 0;
    while (i <= path.size()) {
        // With "/usr/bin:/bin" the passes cover 0 to 8 and 9 to 13; then i is 14 and the loop
        // ends.
        size_t end = path.find(':', i);
        if (end == std::string::npos) end = path.size();
        fs::path candidate = fs::path(path.substr(i, end - i)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        i = end + 1;
    }
    return {};
}

}  // namespace platform_support
