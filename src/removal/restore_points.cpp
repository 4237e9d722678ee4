/*
 * Finds Timeshift or Snapper, runs it with administrator rights and either turns its text output
 * into restore points or hands it ids to delete. Listing and deleting take the same path:
 * `find_tool` picks the program through `which`, `elevated` runs it, and its output or a message
 * for the user comes back as the result. The same id rule filters the rows read from a listing and
 * the ids given for deletion. Nothing is remembered between calls: the tool is looked up afresh
 * each time from the `System` passed in.
 */
#include "removal/restore_points.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "shell/i18n.hpp"
#include "shell/paths.hpp"
#include "shell/process.hpp"
#include "shell/space.hpp"
#include "shell/text.hpp"

namespace restore_points {

using nlohmann::ordered_json;

namespace {

// Owned by `owner` and writable by nobody else.
bool guarded(const struct stat& st, uid_t owner) {
    // Both write bits must be clear: with the right owner, mode 0755 passes, while 0775 fails
    // because the group bit remains after the mask.
    return st.st_uid == owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Empty when the tool printed no line, which `elevated` replaces with its general failure message.
std::string last_error_line(std::string_view err) {
    auto lines = text::split_lines(err);
    if (lines.empty()) return {};
    return text::lossy_utf8(lines.back());
}

// Splits at runs of white space: ASCII's and the other Unicode spaces
// written in UTF-8.
std::vector<std::string_view> words_of(std::string_view line) {
    // Gives the byte length of the white space at `i`, or 0 when there is none, so the loop below
    // uses one result both to detect a space and to step over it whole.
    auto space_at = [&](size_t i) -> size_t {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
        auto rest = line.substr(i);
        for (std::string_view u : {"\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\xa8",
                                   "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"})
            if (rest.starts_with(u)) return u.size();
        // U+2000 to U+200A.
        if (rest.size() >= 3 && c == 0xe2 && static_cast<unsigned char>(rest[1]) == 0x80 &&
            static_cast<unsigned char>(rest[2]) <= 0x8a)
            return 3;
        return 0;
    };
    // `start` is npos between words, so a run of spaces ends a word only once. In "a  b", the
    // first space pushes "a", the second pushes nothing, and "b" is pushed after the loop. The
    // words are views into `line`, which must outlive them.
    std::vector<std::string_view> words;
    size_t i = 0, start = std::string_view::npos;
    while (i < line.size()) {
        if (size_t n = space_at(i)) {
            if (start != std::string_view::npos) words.push_back(line.substr(start, i - start));
            start = std::string_view::npos;
            i += n;
        } else {
            if (start == std::string_view::npos) start = i;
            ++i;
        }
    }
    if (start != std::string_view::npos) words.push_back(line.substr(start));
    return words;
}

// Accepts one leading '+' and then at least one digit. The limit is tested after each digit, so
// `v` cannot wrap however long the word is: 4294967295 passes, 4294967296 is refused at its last
// digit.
bool u32_number(std::string_view w) {
    if (w.starts_with('+')) w.remove_prefix(1);
    if (w.empty()) return false;
    uint64_t v = 0;
    for (char c : w) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > UINT32_MAX) return false;
    }
    return true;
}

// The first `n` characters (not bytes) of a UTF-8 text.
std::string first_chars(std::string_view s, size_t n) {
    // Each round takes one byte and then the continuation bytes (10xxxxxx) after it, so the cut
    // never falls inside a character: "é1" with `n` = 1 gives the two bytes of "é". A shorter text
    // is returned whole.
    size_t i = 0;
    for (size_t count = 0; i < s.size() && count < n; ++count) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) ++i;
    }
    return std::string(s.substr(0, i));
}

// Commas split only outside quotes, and a doubled quote inside them stands for one: `1,"a, ""b"""`
// gives `1` and `a, "b"`. There is at least one field even for an empty line, which
// `parse_snapper` relies on when it reads the first.
std::vector<std::string> csv_fields(std::string_view line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    fields.back().push_back('"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                fields.back().push_back(c);
            }
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '"') {
            quoted = true;
        } else {
            fields.back().push_back(c);
        }
    }
    return fields;
}

std::string no_tool() {
    return i18n::tr("Aucun outil de points de restauration sur cet ordinateur.",
                    "No restore point tool on this computer.");
}

// Deletes the points given after the program, one by one, stopping at the
// first failure. The text is fixed: the program and the ids reach it only
// as the shell's own arguments ($0 and "$@"), never as part of it.
constexpr const char* TIMESHIFT_LOOP =
    "for id do \"$0\" --delete --snapshot \"$id\" --scripted || exit; done";

std::optional<uint64_t> free_bytes() {
    auto space = platform::disk_space("/");
    if (!space) return std::nullopt;
    return space->available;
}

}  // namespace

System System::this_machine() {
    System s;
    s.folders = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
    s.owner = 0;
    s.elevation = "/usr/bin/pkexec";
    s.shell = "/bin/sh";
    s.administrator = ::geteuid() == 0;
    return s;
}

// A name with a slash is refused, as joining it could lead out of the listed folder. A candidate
// that fails a check does not end the search: the next folder is tried.
std::optional<std::string> which(std::string_view name, const System& system) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    for (const auto& folder : system.folders) {
        if (!folder.starts_with('/')) continue;
        std::string candidate = paths::join(folder, name);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            !guarded(st, system.owner))
            continue;
        // The folder that really holds it (a link may lead elsewhere) must be
        // guarded too, or someone else could put another program in its place.
        auto real = paths::resolved(candidate);
        if (!real) continue;
        auto parent = paths::parent(*real);
        struct stat dir {};
        if (!parent || ::stat(parent->c_str(), &dir) != 0 || !guarded(dir, system.owner)) continue;
        // The path returned is the one in the listed folder, not the resolved one, so this folder
        // needs the check as well: whoever could write to it could point the link at another
        // program after the checks.
        struct stat listed {};
        if (::stat(folder.c_str(), &listed) != 0 || !guarded(listed, system.owner)) continue;
        return candidate;
    }
    return std::nullopt;
}

std::optional<Found> find_tool(const System& system) {
    if (auto p = which("timeshift", system)) return Found{Tool::timeshift, std::move(*p)};
    if (auto p = which("snapper", system)) return Found{Tool::snapper, std::move(*p)};
    return std::nullopt;
}

std::optional<std::string> tool_label(const System& system) {
    auto found = find_tool(system);
    if (!found) return std::nullopt;
    return found->tool == Tool::timeshift ? "Timeshift" : "Snapper";
}

std::expected<std::string, std::string> elevated(const std::vector<std::string>& argv,
                                                 const System& system, int timeout_ms) {
    process::Options run;
    // The helper takes the program and its arguments as its own arguments, so it has to come
    // first.
    if (!system.administrator) run.argv.push_back(system.elevation);
    run.argv.insert(run.argv.end(), argv.begin(), argv.end());
    run.timeout_ms = timeout_ms;
    auto done = process::run(run);
    if (!done) return std::unexpected(process::error_text(done.error()));
    if (done->success()) return text::lossy_utf8(done->out);
    // pkexec itself exits with 126 or 127 when authorisation is dismissed or not obtained. Without
    // the helper these codes come from the command, so its own error text is used instead; after a
    // timeout or a signal the exit code says nothing about a refusal.
    if (!system.administrator && !done->timed_out && done->signal == 0 &&
        (done->exit_code == 126 || done->exit_code == 127))
        return std::unexpected(i18n::tr("Autorisation refusée : rien n'a été modifié.",
                                        "Permission denied: nothing was changed."));
    std::string line = last_error_line(done->err);
    if (line.empty())
        return std::unexpected(i18n::tr("La commande a échoué.", "The command failed."));
    return std::unexpected(line);
}

ordered_json to_json(const RestorePoint& p) {
    ordered_json j;
    j["id"] = p.id;
    j["date"] = p.date;
    j["description"] = p.description;
    return j;
}

ordered_json to_json(const RestoreList& l) {
    ordered_json j;
    // An ordered_json object keeps its members in a vector, so adding a key can move them and
    // leave this reference dangling. The points are therefore all pushed before "used" is added.
    auto& points = j["points"] = ordered_json::array();
    for (const auto& p : l.points) points.push_back(to_json(p));
    j["used"] = l.used ? ordered_json(*l.used) : ordered_json(nullptr);
    return j;
}

ordered_json to_json(const DeleteResult& r) {
    ordered_json j;
    j["deleted"] = r.deleted;
    j["failed"] = r.failed;
    j["freedBytes"] = r.freedBytes;
    return j;
}

// Allowing only digits for Snapper keeps out options such as "-x" and ranges such as "3-7", which
// its delete command would expand to several snapshots.
bool valid_id(Tool tool, std::string_view id) {
    if (tool == Tool::snapper) {
        if (id.empty() || id == "0") return false;
        for (char c : id)
            if (c < '0' || c > '9') return false;
        return true;
    }
    if (id.size() != 19) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        // Positions count from 1: in "2024-01-31_10-20-30", 5 and 8 are the dashes of the date, 11
        // the underscore, 14 and 17 the dashes of the time. A `want` of 0 asks for a digit. The
        // shape alone is tested, not whether the date exists.
        const size_t pos = i + 1;
        const char want = (pos == 5 || pos == 8 || pos == 14 || pos == 17) ? '-'
                          : pos == 11                                      ? '_'
                                                                           : 0;
        if (want ? id[i] != want : (id[i] < '0' || id[i] > '9')) return false;
    }
    return true;
}

// A row such as "0 > 2024-01-31_10-20-30 O before update" becomes the date "2024-01-31 10:20:30"
// and the description "before update". Headers and other text fail the test on the first three
// words.
std::vector<RestorePoint> parse_timeshift(std::string_view output) {
    std::vector<RestorePoint> points;
    for (auto line : text::split_lines(output)) {
        auto words = words_of(line);
        if (words.size() < 3 || !u32_number(words[0]) || words[1] != ">" ||
            !valid_id(Tool::timeshift, words[2]))
            continue;
        // The fourth word is dropped as tags only when it consists entirely of these letters;
        // otherwise it already belongs to the description. A row may also end after its id, hence
        // the size test.
        size_t first = 3;
        if (first < words.size() &&
            words[first].find_first_not_of("OBHDWM") == std::string_view::npos)
            ++first;
        // Rebuilt from the words, so each run of spaces in the description becomes a single space.
        std::string description;
        for (size_t i = first; i < words.size(); ++i) {
            if (!description.empty()) description.push_back(' ');
            description += words[i];
        }
        std::string id(words[2]);
        // The id has passed `valid_id`, so it has 19 characters and the time starts at index 11.
        // Only this copy gets colons; the id stays as the tool wrote it, since deletion needs that
        // form.
        std::string time = id.substr(11);
        for (char& c : time)
            if (c == '-') c = ':';
        points.push_back({id, id.substr(0, 10) + " " + time, text::lossy_utf8(description)});
    }
    return points;
}

std::vector<RestorePoint> parse_snapper(std::string_view output) {
    std::vector<RestorePoint> points;
    auto lines = text::split_lines(output);
    // Starts at 1 to pass over the column titles; with empty output the loop does not run.
    for (size_t n = 1; n < lines.size(); ++n) {
        auto fields = csv_fields(lines[n]);
        std::string id(text::trim(fields[0]));
        if (!valid_id(Tool::snapper, id)) continue;
        // 19 characters are the length of "2024-01-31 10:20:30", so whatever follows the seconds
        // is cut. A missing column gives an empty text rather than losing the row.
        std::string date = fields.size() > 1 ? first_chars(text::trim(fields[1]), 19) : "";
        std::string description = fields.size() > 2 ? fields[2] : "";
        points.push_back({id, text::lossy_utf8(date), text::lossy_utf8(description)});
    }
    return points;
}

std::expected<RestoreList, std::string> list(const System& system) {
    auto found = find_tool(system);
    if (!found) return std::unexpected(no_tool());
    RestoreList out;
    if (found->tool == Tool::timeshift) {
        auto text =
            elevated({found->program, "--list", "--scripted"}, system, system.list_timeout_ms);
        if (!text) return std::unexpected(text.error());
        out.points = parse_timeshift(*text);
    } else {
        // `parse_snapper` reads the fields by position, so the order of the columns requested here
        // and the indexes there must change together.
        auto text =
            elevated({found->program, "--csvout", "list", "--columns", "number,date,description"},
                     system, system.list_timeout_ms);
        if (!text) return std::unexpected(text.error());
        out.points = parse_snapper(*text);
    }
    return out;
}

std::expected<DeleteResult, std::string> delete_points(const std::vector<std::string>& ids,
                                                       const System& system) {
    auto found = find_tool(system);
    if (!found) return std::unexpected(no_tool());
    // Ids are judged by the rule of the tool found now: "12" is dropped when that is Timeshift. If
    // none is left, the call ends before any authorisation is asked for.
    std::vector<std::string> kept;
    for (const auto& id : ids)
        if (valid_id(found->tool, id)) kept.push_back(id);
    if (kept.empty())
        return std::unexpected(i18n::tr("Aucun point de restauration valide à supprimer.",
                                        "No valid restore point to delete."));
    const auto before = free_bytes();
    std::vector<std::string> argv;
    // With `-c`, the shell takes the first argument after the script as `$0`, here the tool, and
    // the ids appended below as `"$@"`. The loop's bare `exit` passes on the status of the failed
    // deletion, so `elevated` sees it.
    if (found->tool == Tool::timeshift)
        argv = {system.shell, "-c", TIMESHIFT_LOOP, found->program};
    else
        argv = {found->program, "delete"};
    argv.insert(argv.end(), kept.begin(), kept.end());
    auto ran = elevated(argv, system, system.delete_timeout_ms);
    if (!ran) return std::unexpected(ran.error());
    const auto after = free_bytes();
    DeleteResult r;
    r.deleted = kept.size();
    // The values are unsigned, so the subtraction is made only when the free space did not shrink;
    // otherwise, or when a measurement is missing, the result stays 0. Space that other programs
    // use or free meanwhile is counted too.
    if (before && after && *after >= *before) r.freedBytes = *after - *before;
    return r;
}

}  // namespace restore_points
