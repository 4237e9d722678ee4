// The duplicate finder and the file search through vontrel-ipc: on the shared
// benchmark corpus against its independent ground truth and against find, a
// cancel and a newer start, the kept copy of a group in a cleanup, and the
// trash that neither of them searches.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "removal_support.hpp"
#include "shell/fingerprints.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"
#include "test_support.hpp"

namespace finder_ipc_test {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::write_file;

// What one child process left behind. A status of -1 means that process::run gave no result at
// all, so a check for status 0 also catches a child that never ran.
struct Run {
    int status = -1;
    std::string err;
    // The last JSON line that was neither an event nor a --then answer; a later such line replaces
    // an earlier one.
    std::optional<json> answer;
    std::vector<std::pair<std::string, json>> events;  // name, payload
    std::vector<std::string> thens;                    // answers of --then, as text
};

// Runs a command to its end and sorts its standard output line by line into events, --then answers
// and the plain answer. The python3 tools go through here as well as vontrel-ipc, so nothing in
// the output is required to be JSON.
Run run(std::vector<std::string> argv,
        std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    process::Options opts;
    opts.argv = std::move(argv);
    opts.timeout_ms = test_support::scaled_ms(120000);
    opts.env = std::move(env);
    auto r = process::run(opts);
    Run out;
    if (!r) return out;
    out.status = r->exit_code;
    out.err = r->err;
    std::istringstream lines(r->out);
    std::string line;
    while (std::getline(lines, line)) {
        // With exceptions turned off, a line that is not JSON comes back as a discarded value and
        // is skipped instead of ending the test.
        auto v = json::parse(line, nullptr, false);
        if (v.is_discarded()) continue;
        // An event is an object with exactly these two keys. The size check keeps an answer that
        // merely has such keys among others from being filed as an event.
        if (v.is_object() && v.size() == 2 && v.contains("event") && v.contains("payload"))
            out.events.emplace_back(v["event"], v["payload"]);
        else if (v.is_object() && v.contains("then"))
            out.thens.push_back(line);
        else
            out.answer = v;
    }
    return out;
}

// The corpus tools (gen_tree.py, check_dups.py) and one corpus at the CI
// scale, made once for the suite.
struct Corpus {
    fs::path tools = VONTREL_CORPUS_TOOLS;
    test_support::TempDir tmp;
    // Built from tmp, so it has to stay declared after it: members are initialised in the order of
    // their declaration.
    fs::path root = tmp / "corpus";
    // Empty when the corpus is ready. Otherwise the reason it is not, which each test that uses
    // the corpus gives as its skip message.
    std::string why;

    // A constructor cannot skip a test, so a missing tool or a failed generator is only noted in
    // why and left for the tests to act on.
    Corpus() {
        if (!fs::exists(tools / "gen_tree.py") || !fs::exists(tools / "check_dups.py")) {
            why = "the corpus tools are not in " + tools.string() +
                  " (configure with -DVONTREL_CORPUS_TOOLS=...)";
            return;
        }
        auto r = run({"python3", (tools / "gen_tree.py").string(), "--root", root.string(),
                      "--scale", "0.02"});
        if (r.status != 0) why = "gen_tree.py failed: " + r.err;
    }
};

// The static is built on the first call and then shared, so only the first test to ask pays for
// the generator. A failed build is not tried again: later callers see the same why. Tests must
// leave the tree as it is, since the next one compares against it.
Corpus& corpus() {
    static Corpus c;
    return c;
}

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The program's messages in French, whatever the machine's locale.
Env french() {
    // LC_ALL, LC_MESSAGES and LANGUAGE all win over LANG when messages are chosen, so they are
    // removed (nullopt) for LANG to decide.
    return {{"LANG", "fr_FR.UTF-8"},
            {"LANGUAGE", std::nullopt},
            {"LC_ALL", std::nullopt},
            {"LC_MESSAGES", std::nullopt}};
}

std::vector<std::string> ipc_argv(const fs::path& data, std::vector<std::string> args) {
    std::vector<std::string> argv = {VONTREL_IPC_BIN, "--data", data.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The real bytes of a path that came back as text: a name that is not UTF-8
// has its invalid bytes replaced there, and is found again in its folder.
std::string raw_path(const std::string& shown) {
    // These three bytes are U+FFFD, the replacement character, in UTF-8. Without one nothing was
    // replaced and the text already is the real path.
    if (shown.find("\xEF\xBF\xBD") == std::string::npos) return shown;
    std::string at;
    // Skips the leading slash, so the path must be absolute. For "/a/b", start is 1, then 3, then
    // 5, which is past the size of 4 and ends the loop; at grows from "/a" to "/a/b".
    size_t start = 1;
    while (start <= shown.size()) {
        size_t end = shown.find('/', start);
        if (end == std::string::npos) end = shown.size();
        std::string name = shown.substr(start, end - start);
        if (name.find("\xEF\xBF\xBD") != std::string::npos) {
            std::vector<std::string> same;
            // at holds the names already resolved, so a folder whose own name had bytes replaced
            // can be opened to look for the next name. It is empty only for the first name, which
            // is looked up in "/".
            if (DIR* d = ::opendir(at.empty() ? "/" : at.c_str())) {
                while (dirent* e = ::readdir(d))
                    if (text::lossy_utf8(e->d_name) == name) same.emplace_back(e->d_name);
                ::closedir(d);
            }
            // Two names can look alike once their bytes are replaced. With no match or several,
            // the shown name is kept rather than one picked at random, and the caller's lstat then
            // reports a path that does not exist.
            if (same.size() == 1) name = same[0];
        }
        at += "/" + name;
        start = end + 1;
    }
    return at;
}

// A JSON string that gives back exactly these bytes to Python's os.fsencode:
// every byte above ASCII as a lone surrogate escape.
std::string fs_string(const std::string& bytes) {
    std::string out = "\"";
    // Each escape is six characters, so with the closing zero seven of the eight bytes are used.
    char buf[8];
    // Unsigned on purpose: with a signed char, bytes from 0x80 up would be negative and would land
    // in the branch for control characters.
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c >= 0x80) {
            std::snprintf(buf, sizeof buf, "\\udc%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Checks the final event for its own consistency first (order, sums, sizes, inodes), then writes
// the groups to a file with their real bytes and lets check_dups.py judge them against the corpus.
// Its exit status decides whether the groups are the true ones.
TEST(FinderIpc, DuplicatesOfTheCorpusAreExactlyTheTrueGroups) {
    auto& c = corpus();
    if (!c.why.empty()) GTEST_SKIP() << c.why;
    test_support::TempDir data;
    auto r = run(ipc_argv(data.path(),
                          {"start_duplicates",
                           json{{"root", c.root.string()}, {"minSize", 1}, {"scanId", 3}}.dump(),
                           "--until", "duplicates:done"}),
                 french());
    ASSERT_EQ(r.status, 0) << r.err;
    // Will point into r.events, which lives until the end of the test and is not changed after the
    // loop.
    const json* done = nullptr;
    std::vector<std::string> phases;
    for (const auto& [name, p] : r.events) {
        ASSERT_EQ(name, "duplicates");
        EXPECT_EQ(p["scanId"], 3);
        if (p["kind"] == "done")
            done = &p;
        else
            phases.push_back(p["phase"]);
    }
    ASSERT_NE(done, nullptr);
    ASSERT_GE(phases.size(), 2u);
    // The French texts show that the locale given to the child reaches the messages in its events,
    // and the indexes fix the order of the first two phases.
    EXPECT_EQ(phases[0], "Recherche des fichiers");
    EXPECT_EQ(phases[1], "Comparaison rapide");
    const json& groups = (*done)["groups"];
    ASSERT_FALSE(groups.empty());
    // A shortened list could not equal the ground truth, so this has to hold before the comparison
    // means anything.
    EXPECT_FALSE((*done)["truncated"].get<bool>());

    // The groups, by their real paths, for the ground truth.
    std::string found = "{\"groups\":[";
    // last starts at the largest value so that the first group passes. After that each group may
    // waste as much as the one before it, but not more.
    uint64_t wasted = 0, last = UINT64_MAX;
    for (size_t g = 0; g < groups.size(); ++g) {
        const json& group = groups[g];
        wasted += group["wasted"].get<uint64_t>();
        EXPECT_LE(group["wasted"].get<uint64_t>(), last) << "largest waste first";
        last = group["wasted"];
        // The copy to keep comes first in its group's list.
        EXPECT_EQ(group["files"][0]["path"], group["keep"]);
        // New for each group: hard links share device and inode, and deleting one of them would
        // free nothing, so they must not count as two copies.
        std::set<std::pair<dev_t, ino_t>> inodes;
        found += g ? ",{\"paths\":[" : "{\"paths\":[";
        for (size_t i = 0; i < group["files"].size(); ++i) {
            const json& row = group["files"][i];
            // lstat needs the bytes on disk, while the JSON text may hold replacement characters
            // in their place.
            std::string path = raw_path(row["path"]);
            struct stat st {};
            // lstat does not follow a symbolic link, so a link offered as a copy would be measured
            // as the link itself and not as its target.
            ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
            EXPECT_EQ(static_cast<uint64_t>(st.st_size), group["size"].get<uint64_t>()) << path;
            EXPECT_TRUE(inodes.insert({st.st_dev, st.st_ino}).second)
                << "two names of one file in a group: " << path;
            found += (i ? "," : "") + fs_string(path);
        }
        found += "]}";
    }
    found += "]}";
    // The total must be the sum over the groups listed, which works as a check only because the
    // list was not truncated.
    EXPECT_EQ((*done)["wastedBytes"].get<uint64_t>(), wasted);
    write_file(data / "found.json", found);
    auto check = run({"python3", (c.tools / "check_dups.py").string(), c.root.string(),
                      "--finder-folders", "--found", (data / "found.json").string()});
    EXPECT_EQ(check.status, 0) << check.err;
}

// What find answers for the same filters, with the folders the search never
// enters pruned; both sides as text.
std::set<std::string> find_paths(const fs::path& root, std::vector<std::string> filters) {
    // The expression reads "a pruned folder, or else the filters". -prune is true, so for such a
    // folder the part after -o is not tried: it is neither entered nor printed. -mindepth 1 leaves
    // out the root itself. The pattern "?*.app" wants at least one character before the dot, so a
    // folder named just ".app" is still searched.
    std::vector<std::string> argv = {"find",
                                     root.string(),
                                     "-mindepth",
                                     "1",
                                     "(",
                                     "-type",
                                     "d",
                                     "(",
                                     "-name",
                                     ".git",
                                     "-o",
                                     "-name",
                                     ".venv",
                                     "-o",
                                     "-name",
                                     "target",
                                     "-o",
                                     "-name",
                                     "vendor",
                                     "-o",
                                     "-name",
                                     ".Trash",
                                     "-o",
                                     "-name",
                                     "node_modules",
                                     "-o",
                                     "-iname",
                                     "?*.app",
                                     "-o",
                                     "-iname",
                                     "?*.bundle",
                                     "-o",
                                     "-iname",
                                     "?*.framework",
                                     "-o",
                                     "-iname",
                                     "?*.photoslibrary",
                                     ")",
                                     ")",
                                     "-prune",
                                     "-o"};
    // The filters are joined by find's implicit "and", which binds tighter than -o. A case with
    // alternatives therefore has to bring its own parentheses.
    argv.insert(argv.end(), filters.begin(), filters.end());
    // An explicit action applies only to the right side of -o. Without it find would print for the
    // whole expression, pruned folders included. The zero byte as separator lets names contain
    // newlines.
    argv.push_back("-print0");
    process::Options o;
    o.argv = argv;
    // In the C locale patterns match bytes, so "*" also spans names that are not valid UTF-8.
    o.env = {{"LC_ALL", "C"}};
    auto r = process::run(o);
    std::set<std::string> out;
    // An empty set is not mistaken for agreement: the caller expects at least one path from find
    // in each case.
    if (!r) return out;
    std::string_view all = r->out;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] != '\0') continue;
        // The same replacement of invalid bytes as in the search's answer, so that the two sets
        // can be compared as text.
        out.insert(text::lossy_utf8(all.substr(start, i - start)));
        start = i + 1;
    }
    return out;
}

// Each case states one filter twice, as a search spec and as find arguments, and the two sets of
// paths must be equal. The spec's home is the corpus, because the child gets it as HOME.
TEST(FinderIpc, TheSearchFindsWhatFindFinds) {
    auto& c = corpus();
    if (!c.why.empty()) GTEST_SKIP() << c.why;
    test_support::TempDir data;
    // Ages counted from the corpus's own "now" (2025-01-01), well away from
    // its files' days.
    const long base_days = (static_cast<long>(::time(nullptr)) - 1735689600L) / 86400;
    // The bound moves with the clock so that the same files match on any day: 400 days after the
    // corpus's date, base_days is 400 and older is 1900, which still means 1500 days before that
    // date.
    const long older = base_days + 1500;
    // The bounds on find's side are shifted because + and - are strict there. A minimum of 1 MiB
    // becomes "more than 1048575 bytes", and a maximum of 6 becomes "less than 7 MiB", so 6.5 MiB
    // still matches. Likewise "at least N days" is -mtime +(N-1) and "at most N days" is -(N+1).
    struct Case {
        const char* what;
        // Some specs are untidy on purpose: spaces around a name part, upper case and leading dots
        // in an extension. The find arguments beside them show the tidy form they must amount to,
        // with all name parts required and any one extension enough.
        json spec;
        std::vector<std::string> find;
    } cases[] = {
        {"by name", {{"kind", "file"}, {"nameContains", {"ab"}}}, {"-type", "f", "-iname", "*ab*"}},
        {"by three name parts, any kind",
         {{"kind", "any"}, {"nameContains", {" X", "k ", "Q"}}},
         {"(", "-type", "f", "-o", "-type", "d", ")", "-iname", "*x*", "-iname", "*k*", "-iname",
          "*q*"}},
        {"by extension and name",
         {{"kind", "file"}, {"extensions", {".GZ", "..webp"}}, {"nameContains", {"a"}}},
         {"-type", "f", "(", "-iname", "?*.gz", "-o", "-iname", "?*.webp", ")", "-iname", "*a*"}},
        {"by size",
         {{"kind", "file"}, {"minSizeMib", 1}, {"maxSizeMib", 6}},
         {"-type", "f", "-size", "+" + std::to_string((1 << 20) - 1) + "c", "-size",
          "-" + std::to_string(7 << 20) + "c"}},
        {"by age",
         {{"kind", "file"}, {"olderThanDays", older}},
         {"-type", "f", "-mtime", "+" + std::to_string(older - 1)}},
        {"by age, both bounds",
         {{"kind", "file"},
          {"olderThanDays", base_days + 900},
          {"newerThanDays", base_days + 1000}},
         {"-type", "f", "-mtime", "+" + std::to_string(base_days + 899), "-mtime",
          "-" + std::to_string(base_days + 1001)}},
        {"folders by name",
         {{"kind", "dir"}, {"nameContains", {"q"}}},
         {"-type", "d", "-iname", "*q*"}},
    };
    for (const auto& k : cases) {
        // A copy, because the cases are const and each spec still needs its location.
        json spec = k.spec;
        spec["location"] = "home";
        auto r = run(
            ipc_argv(data.path(), {"run_search", json{{"spec", spec}, {"searchId", 11}}.dump()}),
            {{"HOME", c.root.string()}});
        ASSERT_EQ(r.status, 0) << k.what << ": " << r.err;
        ASSERT_TRUE(r.answer && r.answer->is_object()) << k.what;
        const json& res = *r.answer;
        EXPECT_EQ(res["root"], c.root.string()) << k.what;
        // A truncated answer would otherwise only show up below as missing paths, which hides the
        // cause.
        EXPECT_FALSE(res["truncated"].get<bool>()) << k.what << ": choose narrower filters";
        std::set<std::string> got;
        for (const auto& h : res["hits"]) got.insert(h["path"].get<std::string>());
        auto want = find_paths(c.root, k.find);
        // Two empty sets would agree without proving anything, so each filter must match something
        // in the corpus.
        EXPECT_FALSE(want.empty()) << k.what;
        // The set swallows repeats, so a path listed twice shows only in the difference between
        // the two sizes.
        EXPECT_EQ(got.size(), res["hits"].size()) << k.what << ": a path twice";
        // Both differences are taken so that a failure can name one path from either side.
        // set_difference needs sorted input, which std::set gives.
        std::vector<std::string> missing, extra;
        std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                            std::back_inserter(missing));
        std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                            std::back_inserter(extra));
        EXPECT_TRUE(missing.empty() && extra.empty())
            << k.what << ": " << got.size() << " found, " << want.size() << " by find; missing "
            << (missing.empty() ? "" : missing[0]) << ", extra " << (extra.empty() ? "" : extra[0]);
    }
}

// Runs the same scan twice and interrupts it at its first progress event, once with a cancel and
// once with a second start. In both cases the first scan may send nothing after that event.
TEST(FinderIpc, ACancelOrANewerStartEndsARunInSilence) {
    test_support::TempDir t;
    const fs::path root = t / "r";
    // Forty files of 3000 bytes over four folders. Even numbers are filled with 'a' and odd ones
    // with 'b', so the tree holds exactly two groups of twenty equal files.
    for (int i = 0; i < 40; ++i)
        write_file(root / std::to_string(i % 4) / std::to_string(i),
                   std::string(3000, 'a' + i % 2));
    // The two requests differ only in scanId, which is how the events of the two runs are told
    // apart.
    const std::string first = json{{"root", root.string()}, {"minSize", 1}, {"scanId", 5}}.dump();
    const std::string second = json{{"root", root.string()}, {"minSize", 1}, {"scanId", 6}}.dump();

    // The event that --until waits for must not come here, so it is --timeout that ends the child,
    // and the status is expected to say so.
    auto cancelled = run(ipc_argv(
        t / "d", {"start_duplicates", first, "--then", "duplicates:progress:1", "cancel_duplicates",
                  "{}", "--until", "duplicates:done", "--timeout", "3"}));
    EXPECT_EQ(cancelled.status, 3) << "no done after a cancel";
    // The one event is the progress that set off the cancel. A second one would mean that the scan
    // went on talking.
    ASSERT_EQ(cancelled.events.size(), 1u);
    EXPECT_EQ(cancelled.events[0].second["kind"], "progress");

    auto superseded =
        run(ipc_argv(t / "d", {"start_duplicates", first, "--then", "duplicates:progress:1",
                               "start_duplicates", second, "--until", "duplicates:done"}));
    ASSERT_EQ(superseded.status, 0) << superseded.err;
    size_t of_first = 0;
    const json* done = nullptr;
    for (const auto& [name, p] : superseded.events) {
        if (p["scanId"] == 5) ++of_first;
        if (p["kind"] == "done") done = &p;
    }
    // Again just the progress that set off the second start; the done event must belong to scan 6.
    EXPECT_EQ(of_first, 1u);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ((*done)["scanId"], 6);
    EXPECT_EQ((*done)["groups"].size(), 2u);
}

// What a cleanup of duplicates is handed, as the page hands it: each extra
// copy of each group, with the copy kept and the identity the group gave it.
json copies_of(const json& groups) {
    // A group of three files gives two items, both naming the same kept copy. The kept copy itself
    // is never an item.
    json items = json::array();
    for (const auto& g : groups) {
        // Serves as the key into identities below. The group is const, so that key has to exist: a
        // const lookup does not add a missing one.
        const std::string kept = g["keep"];
        for (const auto& f : g["files"])
            if (f["path"] != kept)
                items.push_back(
                    {{"path", f["path"]},
                     {"fingerprint", f["fingerprint"]},
                     {"keep", {{"path", kept}, {"fingerprint", g["identities"][kept]}}}});
    }
    return items;
}

// English, because the cleanup tests compare whole refusal sentences. XDG_DATA_HOME must stay the
// second entry: the trash test replaces it by its index.
std::vector<std::pair<std::string, std::optional<std::string>>> english_home(const fs::path& home) {
    return {{"HOME", home.string()},  {"XDG_DATA_HOME", std::nullopt},
            {"LANG", "en_US.UTF-8"},  {"LANGUAGE", std::nullopt},
            {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}};
}

// The kept copy of a group is checked just before each of the others goes,
// in the dry run and again in the cleanup: a group whose kept copy changed
// since it was listed (even rewritten in place at its size with its time put
// back), or whose kept copy lies in a folder of the same request, keeps all
// its copies.
TEST(FinderIpc, ACleanupNeverTakesTheLastCopyOfAGroup) {
    struct Case {
        // The label printed with each failed check, to tell which round of the loop it came from.
        const char* attack;
        // After the listing: what happens to group a's kept copy, and what
        // the request adds (the folder that holds it, or nothing).
        std::function<void(const fs::path& kept)> meddle;
        bool add_kept_folder;
        std::string refusal_of_copies;  // {} stands for group a's kept copy; empty: they go
    } cases[] = {
        {"rewritten with other content",
         [](const fs::path& k) {
             ::sleep(1);
             // The size goes from 18 bytes to 27, and the second slept before it makes the
             // modification time later too.
             write_file(k, "content of group a, changed");
         },
         false,
         "The kept copy ({}) is no longer the one listed: this group of duplicates is left "
         "alone."},
        {"rewritten in place, same size, time put back",
         [](const fs::path& k) {
             // Read before the rewrite, since these are the times to put back afterwards.
             struct stat st {};
             // A failed ASSERT returns only from this lambda, not from the test, which then goes
             // on with its later checks.
             ASSERT_EQ(::lstat(k.c_str(), &st), 0);
             ::usleep(20000);
             // Also 18 bytes, so the size gives nothing away.
             write_file(k, "CONTENT OF GROUP A");
             // utimensat can restore the access and modification times but not the change time,
             // which moves to the present. That is the trace left for the kept copy's identity to
             // catch, and the short sleep before the write keeps it from falling into the same
             // clock tick.
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, k.c_str(), times, 0), 0);
         },
         false,
         "The kept copy ({}) is no longer the one listed: this group of duplicates is left "
         "alone."},
        {"its folder sent along", [](const fs::path&) {}, true, ""},
    };
    for (const auto& c : cases) {
        // A fresh home for each case, since the cleanup really deletes files.
        test_support::TempDir t;
        const fs::path home = t / "home", docs = home / "Documents";
        // Three copies against two, so that the number of files tells the groups apart below,
        // whichever order they are listed in.
        for (const char* n : {"a1", "a2", "a3"}) write_file(docs / "a" / n, "content of group a");
        for (const char* n : {"b1", "b2"}) write_file(docs / "b" / n, "content of group b");
        const auto env = english_home(home);
        auto found = run(
            ipc_argv(t / "d", {"start_duplicates",
                               json{{"root", docs.string()}, {"minSize", 1}, {"scanId", 1}}.dump(),
                               "--until", "duplicates:done"}),
            env);
        ASSERT_EQ(found.status, 0) << found.err;
        const json& groups = found.events.back().second["groups"];
        ASSERT_EQ(groups.size(), 2u);
        std::string kept_a, kept_b;
        // The conditional picks which of the two strings is assigned: the group of three files
        // fills kept_a, the other one kept_b.
        for (const auto& g : groups) (g["files"].size() == 3 ? kept_a : kept_b) = g["keep"];
        // Must come before the meddling: the request has to carry the fingerprints of the listing,
        // as a page left open would, and not those of the changed file.
        json items = copies_of(groups);
        c.meddle(kept_a);
        const std::string folder = fs::path(kept_a).parent_path().string();
        if (c.add_kept_folder) {
            struct stat st {};
            ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
            // First, so that the cleanup too meets it before anything of it went.
            items.insert(items.begin(),
                         json{{"path", folder}, {"fingerprint", platform::fingerprint(st)}});
        }
        // Stays empty in the case where the copies are allowed to go, which the checks below use
        // as their switch.
        const std::string refusal = text::subst(c.refusal_of_copies, {kept_a});
        const std::string folder_refusal =
            "Contains the copy kept for another item of the request (" + kept_a +
            "): it stays in place.";

        // The dry run has to come first, while the files are still there; it is held to the same
        // verdicts as the real cleanup that follows.
        auto dry = run(ipc_argv(t / "d", {"simulate_cleanup",
                                          json{{"items", items}, {"action", "delete"}}.dump()}),
                       env);
        ASSERT_EQ(dry.status, 0) << dry.err;
        auto del = run(ipc_argv(t / "d", {"start_cleanup",
                                          json{{"items", items},
                                               {"action", "delete"},
                                               {"confirmation", "DELETE"},
                                               {"opId", 4}}
                                              .dump(),
                                          "--until", "cleanup:done"}),
                       env);
        ASSERT_EQ(del.status, 0) << del.err;
        const json& report = del.events.back().second["report"];
        // Group b loses its extra copy; group a keeps its kept copy, and its
        // other copies too when that copy changed. The folder never goes.
        for (const json& verdicts : {(*dry.answer)["items"], report["items"]}) {
            ASSERT_EQ(verdicts.size(), items.size()) << c.attack;
            for (const auto& v : verdicts) {
                const std::string path = v["path"];
                // The two reports have different shapes: the dry run gives allowed and refusal,
                // the cleanup outcome and message. Both are brought down to one flag and one text
                // here.
                const bool passed =
                    v.contains("allowed") ? v["allowed"] == true : v["outcome"] == "done";
                const json& why = v.contains("refusal") ? v["refusal"] : v["message"];
                // The order of the branches sorts the items: the folder itself, then what lies in
                // it (group a), then the rest (group b). The slash added below keeps a sibling
                // whose name merely begins the same way out of the second branch.
                if (path == folder) {
                    EXPECT_FALSE(passed) << c.attack;
                    EXPECT_EQ(why, folder_refusal) << c.attack;
                } else if (path.starts_with(folder + "/")) {
                    // With the folder sent along, only the folder is refused: the extra copies
                    // inside it still go, because the kept copy itself is unchanged.
                    EXPECT_EQ(passed, refusal.empty()) << c.attack << ": " << v;
                    if (!refusal.empty()) {
                        EXPECT_EQ(why, refusal) << c.attack;
                    }
                } else {
                    EXPECT_TRUE(passed) << c.attack << ": " << v;
                }
            }
        }
        EXPECT_TRUE(fs::exists(kept_a)) << c.attack;
        size_t left_a = 0;
        std::error_code ec;
        // With the error code, a folder that is gone gives an empty range and a count of 0, so the
        // check below fails with its label instead of an exception ending the test.
        for (const auto& e : fs::directory_iterator(docs / "a", ec)) left_a += e.is_regular_file();
        // One of three is left when the extra copies could go, all three when the kept copy had
        // changed.
        EXPECT_EQ(left_a, refusal.empty() ? 1u : 3u) << c.attack;
        EXPECT_TRUE(fs::exists(kept_b)) << c.attack;
        size_t left_b = 0;
        for (const auto& e : fs::directory_iterator(docs / "b")) left_b += e.is_regular_file();
        EXPECT_EQ(left_b, 1u) << c.attack;
    }
}

// A file and its view through an overlay are one copy: the finder offers no
// group of the two, and a request that names one of them as a copy of the
// other (the kept one) leaves both, in the dry run and just before acting;
// the file stays and the overlay still shows it. In a mount namespace of the
// test's own, where box/merged shows box/zlower below box/up.
TEST(FinderIpc, AFileAndItsOverlayViewStayTogether) {
    std::string why;
    // Only own goes on to the body below. ran ends the test here without a skip, and unavailable
    // skips with the reason put in why.
    switch (removal_support::in_own_mounts(why)) {
        case removal_support::Mounts::unavailable:
            GTEST_SKIP() << why;
        case removal_support::Mounts::ran:
            return;
        case removal_support::Mounts::own:
            break;
    }
    test_support::TempDir t;
    const fs::path home = t / "home", lower = home / "box/zlower", view = home / "box/merged";
    // Written before the mount, as changing a lower layer underneath a mounted overlay has no
    // defined result.
    write_file(lower / "photo.jpg", std::string(300000, 'p'));
    for (const char* folder : {"box/merged", "box/up", "box/work"})
        fs::create_directories(home / folder);
    // Held in a variable until the end of the test, since the checks below need the view mounted.
    // The upper and work folders share one file system, which overlayfs requires.
    auto overlay =
        removal_support::TestMount::overlay(view, {lower}, home / "box/up", home / "box/work");
    if (!overlay) GTEST_SKIP() << overlay.why();
    const auto env = english_home(home);
    auto found =
        run(ipc_argv(t / "d", {"start_duplicates",
                               json{{"root", home.string()}, {"minSize", 1}, {"scanId", 1}}.dump(),
                               "--until", "duplicates:done"}),
            env);
    ASSERT_EQ(found.status, 0) << found.err;
    // The walk can meet the same content under box/merged and box/zlower, and must still not
    // report the two paths as copies.
    EXPECT_EQ(found.events.back().second["groups"], json::array());

    // Put together by hand, because the finder offers no such group: the lower file is the one to
    // delete and its view the one to keep. Deleting it would empty both paths.
    const json items =
        json::array({{{"path", (lower / "photo.jpg").string()},
                      {"fingerprint", test_support::fingerprint_of(lower / "photo.jpg")},
                      {"keep",
                       {{"path", (view / "photo.jpg").string()},
                        {"fingerprint", test_support::kept_fingerprint_of(view / "photo.jpg")}}}}});
    const std::string same = "The copy to delete is also the copy to keep: it stays in place.";
    auto dry = run(
        ipc_argv(t / "d", {"simulate_cleanup", json{{"items", items}, {"action", "trash"}}.dump()}),
        env);
    ASSERT_EQ(dry.status, 0) << dry.err;
    ASSERT_TRUE(dry.answer) << dry.err;
    EXPECT_EQ((*dry.answer)["items"][0]["refusal"], same);
    auto moved = run(
        ipc_argv(
            t / "d",
            {"start_cleanup",
             json{{"items", items}, {"action", "trash"}, {"confirmation", ""}, {"opId", 2}}.dump(),
             "--until", "cleanup:done"}),
        env);
    ASSERT_EQ(moved.status, 0) << moved.err;
    const json& report = moved.events.back().second["report"];
    // The request as a whole succeeds with status 0; the refusal shows only in the item's own
    // outcome.
    EXPECT_EQ(report["items"][0]["outcome"], "skipped") << report;
    EXPECT_EQ(report["items"][0]["message"], same);
    EXPECT_TRUE(fs::exists(lower / "photo.jpg"));
    EXPECT_TRUE(fs::exists(view / "photo.jpg"));
}

// A copy in the user's trash is never a member of a group: "Move all extra
// copies to the Trash" then always leaves one copy outside it. With the data
// folder moved (XDG_DATA_HOME), its trash and the default one both count.
TEST(FinderIpc, TheTrashIsNeverSearchedForCopies) {
    struct Case {
        const char* data_home;  // below the home; none: unset
        // Trash folders relative to the home. The default one is listed in the second case too,
        // since moving the data folder does not make it searchable.
        std::vector<const char*> trashes;
    } cases[] = {
        {nullptr, {".local/share/Trash"}},
        {"xdg-data", {".local/share/Trash", "xdg-data/Trash"}},
    };
    for (const auto& c : cases) {
        test_support::TempDir t;
        const fs::path home = t / "home";
        // One content for all copies: if a trash were searched, they would form a group of two in
        // the first case and of three in the second.
        const std::string same = "the only copy left outside the trash";
        write_file(home / "Pictures/img.raw", same);
        std::vector<fs::path> trashed;
        for (const char* trash : c.trashes) {
            // The trashed copies are older: one would be the one kept.
            trashed.push_back(home / trash / "files/img.raw");
            write_file(trashed.back(), same);
            // Set after the write, which would otherwise bring the time back to the present. 100
            // seconds after the epoch is older than the picture by any clock.
            const struct timespec old[2] = {{100, 0}, {100, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, trashed.back().c_str(), old, 0), 0);
            write_file(home / trash / "info/img.raw.trashinfo",
                       "[Trash Info]\nPath=" + (home / "img.raw").string() +
                           "\nDeletionDate=2024-03-01T10:20:30\n");
        }
        auto env = english_home(home);
        // Index 1 is the XDG_DATA_HOME entry of english_home, unset until here.
        if (c.data_home) env[1] = {"XDG_DATA_HOME", (home / c.data_home).string()};
        const std::string what = c.data_home ? c.data_home : "default";
        auto found = run(
            ipc_argv(t / "d", {"start_duplicates",
                               json{{"root", home.string()}, {"minSize", 1}, {"scanId", 1}}.dump(),
                               "--until", "duplicates:done"}),
            env);
        ASSERT_EQ(found.status, 0) << found.err;
        const json& done = found.events.back().second;
        EXPECT_EQ(done["groups"], json::array()) << what << ": " << done;
        // Stricter than the empty list of groups: only Pictures/img.raw may be counted, neither a
        // trashed copy nor its .trashinfo file.
        EXPECT_EQ(done["filesCompared"], 1) << what;

        // "img" is part of the trashed names as well, so only leaving the trash out can keep them
        // from the answer.
        auto searched = run(
            ipc_argv(t / "d",
                     {"run_search",
                      json{{"spec", {{"kind", "file"}, {"nameContains", {"img"}}}}, {"searchId", 1}}
                          .dump()}),
            env);
        ASSERT_EQ(searched.status, 0) << searched.err;
        ASSERT_TRUE(searched.answer) << searched.err;
        // The whole answer is searched as text, so a trashed path is noticed in whichever field it
        // turns up. The picture must be found, or the absence of the others would prove nothing.
        std::string text = searched.answer->dump();
        EXPECT_NE(text.find((home / "Pictures/img.raw").string()), std::string::npos) << text;
        for (const auto& p : trashed)
            EXPECT_EQ(text.find(p.string()), std::string::npos) << what << ": " << text;
    }
}

}  // namespace

}  // namespace finder_ipc_test
