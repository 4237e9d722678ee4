// Running outside programs for their output, shared by every feature that
// asks a system tool something.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace docker_analyzer {

// Runs `program` (a path, or a bare name looked up on PATH) directly with
// `args`, with empty input, and waits for it at most `timeout_ms`. Answers
// its standard output, invalid UTF-8 replaced; standard error is discarded.
// Fails with "{program}: {error}" when it cannot be started, with
// "{program} returned an error code" when it does not exit with status 0,
// and with the time-out message naming it when it was stopped at the limit
// (it and everything it started are killed).
inline constexpr int COMMAND_TIMEOUT_MS = 2 * 60 * 1000;
std::expected<std::string, std::string> command_output(const std::string& program,
                                                       const std::vector<std::string>& args,
                                                       int timeout_ms = COMMAND_TIMEOUT_MS);

// One image of the container engine.
struct Image {
    std::string id;           // the full id, "sha256:..."
    std::string name;         // repository ":" tag, as printed
    std::string size;         // the engine's own size text
    bool referenced = false;  // some container, running or stopped, uses it

    bool operator==(const Image&) const = default;
};

// id, name, size, referenced.
nlohmann::ordered_json to_json(const Image& image);

// The engine's command-line tool: the first of its usual places that is a
// file, else "docker" on PATH (VONTREL_DOCKER, when set, names it: tests).
std::string engine_program();

// The engine's images through its command-line tool, unreferenced ones
// first, each group by name (engine order among equals). Fails with the
// message of the first run that failed: no tool, engine not running.
std::expected<std::vector<Image>, std::string> docker_images();

// The same with a chosen tool, each of its runs stopped at `timeout_ms`.
std::expected<std::vector<Image>, std::string> docker_images(const std::string& program,
                                                             int timeout_ms = COMMAND_TIMEOUT_MS);

}  // namespace docker_analyzer
