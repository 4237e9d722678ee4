// Running outside programs for their output, shared by every feature that
// asks a system tool something.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace docker_analyzer {

// Runs `program` (a path, or a bare name looked up on PATH) directly with
// `args`, with empty input, and waits for it without a time-out. Answers its
// standard output, invalid UTF-8 replaced; standard error is discarded.
// Fails with "{program}: {error}" when it cannot be started, and with
// "{program} returned an error code" when it does not exit with status 0.
std::expected<std::string, std::string> command_output(const std::string& program,
                                                       const std::vector<std::string>& args);

}  // namespace docker_analyzer
