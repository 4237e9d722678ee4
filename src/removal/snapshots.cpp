/*
 * Runs the system's command-line tools and turns their text output into snapshot lists, byte
 * counts and JSON. Tool runs go through `output_of`, which folds a failed start and a non-zero
 * exit into one empty result, so a reading that failed stays unset instead of becoming zero.
 * `delete_snapshots` brackets its work with two calls of `info`: the first decides which ids may
 * be deleted, the second supplies the counts and the freed space. No state is kept between calls.
 */
#include "removal/snapshots.hpp"

#include <algorithm>

#include "shell/i18n.hpp"
#include "shell/process.hpp"
#include "shell/space.hpp"
#include "shell/text.hpp"

namespace snapshots {

using nlohmann::ordered_json;

namespace {

constexpr std::string_view PREFIX = "com.apple.TimeMachine.";

// An unset value becomes JSON null, so its key is still present for the reader.
template <class T>
ordered_json opt(const std::optional<T>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

// The standard output of a tool that ran to a zero exit, else nothing.
std::optional<std::string> output_of(std::vector<std::string> argv, int timeout_ms) {
    process::Options run;
    run.argv = std::move(argv);
    run.capture_err = false;
    run.timeout_ms = timeout_ms;
    auto done = process::run(run);
    if (!done || !done->success()) return std::nullopt;
    // The text can end up in JSON as a snapshot's name, and the JSON library throws when it
    // serialises invalid UTF-8.
    return text::lossy_utf8(done->out);
}

std::optional<uint64_t> unsigned_number(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so `v` cannot wrap: with v = 1844674407370955161 a next digit
        // 5 gives exactly UINT64_MAX and passes, while a 6 is refused.
        if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

}  // namespace

ordered_json to_json(const Snapshot& s) {
    ordered_json j;
    j["name"] = s.name;
    j["date"] = s.date;
    j["id"] = s.id;
    return j;
}

ordered_json to_json(const SnapshotInfo& i) {
    ordered_json j;
    // `list` refers into `j`, whose ordered storage may move when a key is added, so it must be
    // filled before the next key is set. Starting from an array makes an empty listing `[]` rather
    // than null.
    auto& list = j["snapshots"] = ordered_json::array();
    for (const auto& s : i.snapshots) list.push_back(to_json(s));
    j["containerFree"] = opt(i.containerFree);
    j["available"] = opt(i.available);
    j["purgeable"] = opt(i.purgeable);
    return j;
}

ordered_json to_json(const DeleteResult& r) {
    ordered_json j;
    j["deleted"] = r.deleted;
    j["failed"] = r.failed;
    j["freedBytes"] = r.freedBytes;
    return j;
}

// "com.apple.TimeMachine.2024-01-15-123456.local" gives the id "2024-01-15-123456" and the date
// "2024-01-15 12:34:56"; the name is the whole trimmed line. Lines without the prefix, such as a
// heading, give nothing.
std::optional<Snapshot> parse(std::string_view line) {
    line = text::trim(line);
    if (!line.starts_with(PREFIX)) return std::nullopt;
    std::string_view stamp = line.substr(PREFIX.size());
    stamp = stamp.substr(0, stamp.find('.'));
    auto dash = stamp.rfind('-');
    // Exactly six characters after the last dash keep the three two-character cuts of `time` in
    // range.
    if (dash == std::string_view::npos || stamp.size() - dash - 1 != 6) return std::nullopt;
    // `delete_snapshots` places the id unquoted in a shell script, so this character check must
    // stay at least this strict.
    if (stamp.find_first_not_of("0123456789-") != std::string_view::npos) return std::nullopt;
    std::string_view time = stamp.substr(dash + 1);
    std::string date = std::string(stamp.substr(0, dash)) + " " + std::string(time.substr(0, 2)) +
                       ":" + std::string(time.substr(2, 2)) + ":" + std::string(time.substr(4, 2));
    return Snapshot{std::string(line), std::move(date), std::string(stamp)};
}

SnapshotInfo info(const Tools& tools) {
    SnapshotInfo out;
    if (auto listed = output_of({tools.tmutil, "listlocalsnapshots", "/System/Volumes/Data"},
                                tools.timeout_ms))
        for (auto line : text::split_lines(*listed))
            if (auto s = parse(line)) out.snapshots.push_back(std::move(*s));
    // A fixed pipeline of the fixed tools: nothing of ours is in it.
    const std::string pipeline = tools.diskutil + " info -plist /System/Volumes/Data | " +
                                 tools.plutil + " -extract APFSContainerFree raw -o - -";
    // The shell answers with the exit status of the pipeline's last command, so a failed
    // extraction leaves the value unset. The trim removes the newline, which `unsigned_number`
    // would refuse.
    if (auto free = output_of({tools.shell, "-c", pipeline}, tools.timeout_ms))
        out.containerFree = unsigned_number(text::trim(*free));
    if (auto space = platform::disk_space("/")) out.available = space->available;
    // Both values are unsigned, hence the comparison first: 120 free and 100 available give 20,
    // while 100 and 120 give 0 instead of wrapping.
    if (out.containerFree && out.available)
        out.purgeable =
            *out.containerFree > *out.available ? *out.containerFree - *out.available : 0;
    return out;
}

std::expected<DeleteResult, std::string> delete_snapshots(const std::vector<std::string>& ids,
                                                          const Tools& tools) {
    const SnapshotInfo first = info(tools);
    std::vector<std::string> targets;
    // Walking the listing rather than `ids` drops unknown ids and makes a repeated request count
    // once.
    for (const auto& s : first.snapshots)
        if (std::ranges::find(ids, s.id) != ids.end()) targets.push_back(s.id);
    if (targets.empty())
        return std::unexpected(
            i18n::tr("Ces instantanés n'existent plus.", "These snapshots no longer exist."));
    std::vector<std::string> failed;
    for (const auto& id : targets)
        if (!output_of({tools.tmutil, "deletelocalsnapshots", id}, tools.timeout_ms))
            failed.push_back(id);
    if (!failed.empty()) {
        // Only ids of the tool's own listing, digits and dashes, reach this
        // script: nothing the page sends is placed in it.
        std::string script;
        // All remaining ids share one script, so the user is prompted once. The "; " separator
        // lets later deletions run even when an earlier one fails.
        for (const auto& id : failed) {
            if (!script.empty()) script += "; ";
            script += tools.tmutil + " deletelocalsnapshots " + id;
        }
        // This text lands inside a double-quoted AppleScript string, so no translation may contain
        // a double quote or a backslash.
        const std::string prompt =
            i18n::tr("Vontrel veut supprimer des instantanés locaux Time Machine.",
                     "Vontrel wants to delete local Time Machine snapshots.");
        const std::string statement = "do shell script \"" + script +
                                      "\" with administrator privileges with prompt \"" + prompt +
                                      "\"";
        (void)output_of({tools.osascript, "-e", statement}, tools.prompt_timeout_ms);
    }
    const SnapshotInfo second = info(tools);
    DeleteResult r;
    for (const auto& s : second.snapshots)
        if (std::ranges::find(targets, s.id) != targets.end()) ++r.failed;
    // `failed` counts targets the second listing still shows, whatever the tools' exit codes were.
    // The cap keeps the unsigned subtraction from going below zero.
    r.deleted = targets.size() - std::min<uint64_t>(r.failed, targets.size());
    // Free space can shrink meanwhile through other writes; `freedBytes` then stays 0, as it does
    // when either reading is unset.
    if (first.containerFree && second.containerFree &&
        *second.containerFree >= *first.containerFree)
        r.freedBytes = *second.containerFree - *first.containerFree;
    return r;
}

}  // namespace snapshots
