// Paths compared component by component, never as strings and never
// resolved through links: a trailing or doubled separator or a "." component
// after the first makes no difference, ".." is kept, case is significant.
// Every comparison of paths in the program goes through these, and every
// resolution of a path through its links goes through `resolved`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace paths {

// The components of a path: "/" for a leading separator, then each name.
// Empty names (doubled or trailing separators) and "." components after the
// first are dropped; ".." is kept.
std::vector<std::string_view> components(std::string_view path);

// `path` lies at or below `root`: the components of `root` lead those of
// `path`. An empty root holds nothing (not even the empty path).
bool is_under(std::string_view path, std::string_view root);
// Both name the same components.
bool same_path(std::string_view a, std::string_view b);
// `path` lies below `root` and is not `root` itself.
bool strictly_under(std::string_view path, std::string_view root);
// What follows `root` in `path` when `path` lies strictly below it: the
// remaining components joined by "/" ("b/c" for "/a//b/c/" under "/a/");
// none otherwise.
std::optional<std::string> relative_part(std::string_view path, std::string_view root);
// One of the path's name components is exactly `name`.
bool has_component(std::string_view path, std::string_view name);

// A component of the path, the first included, is "." or "..": the path does
// not name its place directly, and no check made on its text holds for the
// place it reaches. Every path a command receives is refused then.
bool has_dot_component(std::string_view path);
// The user's message for such a path ("Path refused: …"), in the current
// language; none for any other path.
std::optional<std::string> dot_component_refusal(std::string_view path);

// The rule of every path a command receives, with the user's message when
// it is broken (none when the path may be used): a path is not empty, holds
// no NUL byte (the system would read it only up to there, another place),
// is absolute (a relative one would be resolved against whatever folder
// the process happens to run in) and has no "." or ".." component
// (`dot_component_refusal`).
std::optional<std::string> path_refusal(std::string_view path);
// The rule of a path a record keeps as the user wrote it, for its readers
// to skip when it names no place: an exclusion or the folder of a custom
// rule in the settings, a custom rule of a global scan, an extra folder of
// the projects' search. Such an entry may be empty or relative (every user
// of it skips it, never resolving it against the working folder), but like
// any path it holds no NUL byte and has no "." or ".." component; the
// messages are those of `path_refusal`.
std::optional<std::string> stored_path_refusal(std::string_view path);

// The first `count` components of a `components` list joined again.
std::string join_components(const std::vector<std::string_view>& parts, size_t count);

// The components joined again: "/a/b" for "/a//./b/"; a canonical key for
// maps and duplicate detection. The empty path stays empty.
std::string normal_form(std::string_view path);
// The path without its last component ("/" for "/a"); none for "/", for the
// empty path and for a single relative name.
std::optional<std::string> parent(std::string_view path);

// The last component of `path` as `components` lists it: "b" for "/a/b/"
// and for "/a/b/.", ".." for "/a/..", "/" for "/"; empty for the empty path.
std::string_view last_name(std::string_view path);
// The extension of the path's last name, lower-cased (Unicode lower case,
// invalid UTF-8 replaced first), without its dot: what follows the name's
// last dot ("gz" for "backup.tar.gz"); empty for a name without a dot or
// whose only dot leads it (".bashrc"), for one that ends in a dot, for "."
// and "..".
std::string extension(std::string_view path);

// `base` and `name` as text joined by one separator ("/media" + "ana");
// `base` alone when `name` is empty.
std::string join(std::string_view base, std::string_view name);

// The functions here that ask the disk: where `path` leads with every link
// and ".." on the way resolved, as an absolute path (the system's
// `realpath`); none when some part of it does not exist or cannot be
// reached.
std::optional<std::string> resolved(const std::string& path);
// The same for a path whose end may not exist yet: its longest part that
// exists resolved, the rest joined to it in its normal form (a folder a
// program says it will make); none when `path` is relative or cannot be
// read.
std::optional<std::string> weakly_resolved(const std::string& path);

// `resolved` for many paths, each asked of the disk once while the object
// lives (or until `forget`): the checks of one round share one, so that the
// folder of many items is resolved once for all of them, and the next round
// sees the disk as it is then. One object serves one thread.
class Resolver {
  public:
    const std::optional<std::string>& resolved(const std::string& path);
    // What was resolved is asked of the disk again.
    void forget();
    // How many times a path was asked of the disk.
    size_t reads() const { return reads_; }

  private:
    std::unordered_map<std::string, std::optional<std::string>> known_;
    size_t reads_ = 0;
};

}  // namespace paths
