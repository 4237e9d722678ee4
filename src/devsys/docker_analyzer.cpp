#include "devsys/docker_analyzer.hpp"

#include "shell/i18n.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"

namespace docker_analyzer {

std::expected<std::string, std::string> command_output(const std::string& program,
                                                       const std::vector<std::string>& args) {
    process::Options run;
    run.argv.reserve(args.size() + 1);
    run.argv.push_back(program);
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.capture_err = false;
    auto done = process::run(run);
    if (!done)
        return std::unexpected(text::subst("{}: {}", {program, process::error_text(done.error())}));
    if (!done->success()) {
        return std::unexpected(text::subst(
            i18n::tr("{} a renvoyé un code d'erreur", "{} returned an error code"), {program}));
    }
    return text::lossy_utf8(done->out);
}

}  // namespace docker_analyzer
