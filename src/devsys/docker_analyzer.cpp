/*
 * Runs command-line programs for their output and builds on that the list of the engine's images,
 * marking those that a container uses. The listing goes through one runner in three stages: the
 * container ids, the image id behind each container, then the images, matched with the second
 * stage by full id. A failed container or image listing ends the call with that run's message,
 * while a failed inspection does not. Nothing is kept between calls, so the engine is asked afresh
 * each time.
 */
#include "devsys/docker_analyzer.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string_view>

#include "shell/executables.hpp"
#include "shell/i18n.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"

namespace docker_analyzer {

std::expected<std::string, std::string> command_output(const std::string& program,
                                                       const std::vector<std::string>& args,
                                                       int timeout_ms) {
    process::Options run;
    run.timeout_ms = timeout_ms;
    run.argv.reserve(args.size() + 1);
    run.argv.push_back(program);
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.capture_err = false;
    auto done = process::run(run);
    if (!done)
        return std::unexpected(text::subst("{}: {}", {program, process::error_text(done.error())}));
    // Tested before the exit status, so that a run stopped at its limit is reported as a time-out
    // and not as an ordinary error code.
    if (done->timed_out) return std::unexpected(process::timed_out_message(program, timeout_ms));
    if (!done->success()) {
        return std::unexpected(text::subst(
            i18n::tr("{} a renvoyé un code d'erreur", "{} returned an error code"), {program}));
    }
    return text::lossy_utf8(done->out);
}

namespace {

// Lines split at each line feed, a carriage return before it removed.
std::vector<std::string> lines_of(std::string_view out) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A final line feed adds no empty line: "a\r\nb\n" gives "a" and "b", and empty text gives no
    // line at all.
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        std::string_view line =
            out.substr(start, end == std::string_view::npos ? end : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// Many containers can share one image; the set keeps its id once.
void add_trimmed_lines(std::set<std::string>& into, const std::string& out) {
    for (const auto& line : lines_of(out)) into.emplace(text::trim(line));
}

// Containers named in one inspect run, which bounds the length of the command line: 85 containers
// make runs of 40, 40 and 5.
constexpr size_t INSPECT_GROUP = 40;

}  // namespace

nlohmann::ordered_json to_json(const Image& image) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = image.id;
    out["name"] = image.name;
    out["size"] = image.size;
    out["referenced"] = image.referenced;
    return out;
}

std::expected<std::vector<Image>, std::string> docker_images() {
    return docker_images(engine_program());
}

std::string engine_program() {
    // VONTREL_DOCKER names the tool instead, for tests only: the engine of the
    // machine that runs them would answer otherwise.
    if (const char* chosen = std::getenv("VONTREL_DOCKER"); chosen && *chosen) return chosen;
    return platform::executable(
        "docker", {"/usr/local/bin/docker", "/opt/homebrew/bin/docker",
                   "/Applications/Docker.app/Contents/Resources/bin/docker", "/usr/bin/docker",
                   "C:\\Program Files\\Docker\\Docker\\resources\\bin\\docker.exe"});
}

std::expected<std::vector<Image>, std::string> docker_images(const std::string& program,
                                                             int timeout_ms) {
    // "-a" brings in the stopped containers, which hold on to their image too. "--no-trunc"
    // belongs with the same flag in the image listing below: ids are compared as whole text, and a
    // shortened one would match nothing.
    auto containers = command_output(program, {"ps", "-aq", "--no-trunc"}, timeout_ms);
    if (!containers) return std::unexpected(containers.error());
    std::vector<std::string> ids;
    for (const auto& line : lines_of(*containers)) {
        auto id = text::trim(line);
        if (!id.empty()) ids.emplace_back(id);
    }

    std::set<std::string> used;
    const std::vector<std::string> inspect = {"inspect", "--type=container", "--format",
                                              "{{.Image}}"};
    for (size_t at = 0; at < ids.size(); at += INSPECT_GROUP) {
        std::vector<std::string> args = inspect;
        const size_t end = std::min(ids.size(), at + INSPECT_GROUP);
        args.insert(args.end(), ids.begin() + at, ids.begin() + end);
        // A run that fails gives no partial output, so one bad id costs the answers of its whole
        // group.
        if (auto out = command_output(program, args, timeout_ms)) {
            add_trimmed_lines(used, *out);
            continue;
        }
        // One container may have gone since the listing: ask one by one.
        for (size_t i = at; i < end; ++i) {
            std::vector<std::string> one = inspect;
            one.push_back(ids[i]);
            // A failure now concerns this container alone and is passed over instead of ending the
            // listing.
            if (auto out = command_output(program, one, timeout_ms)) add_trimmed_lines(used, *out);
        }
    }

    auto listed = command_output(program,
                                 {"image", "ls", "-a", "--no-trunc", "--format",
                                  "{{.ID}}|{{.Repository}}|{{.Tag}}|{{.Size}}"},
                                 timeout_ms);
    if (!listed) return std::unexpected(listed.error());
    std::vector<Image> images;
    for (const auto& line : lines_of(*listed)) {
        std::vector<std::string> fields;
        size_t start = 0;
        // Empty fields are kept, so the positions hold: "sha256:ab|app||5MB" gives four fields
        // with an empty third. The piece after the last bar ends the loop.
        for (;;) {
            size_t bar = line.find('|', start);
            fields.push_back(line.substr(start, bar == std::string::npos ? bar : bar - start));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        // With any other number of bars, the fields could not be told apart by position, so the
        // row is dropped.
        if (fields.size() != 4) continue;
        images.push_back(
            Image{fields[0], fields[1] + ":" + fields[2], fields[3], used.contains(fields[0])});
    }
    std::ranges::stable_sort(images, [](const Image& a, const Image& b) {
        if (a.referenced != b.referenced) return !a.referenced;
        return a.name < b.name;
    });
    return images;
}

}  // namespace docker_analyzer
