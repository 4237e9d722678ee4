/*
 * Takes paths apart, compares them and joins them as text, component by component, so that doubled
 * or trailing slashes make no difference. Cursor decides what counts as a component: the
 * comparisons walk it directly, while functions that rebuild a path go through components and
 * join_components. A ".." stays an ordinary component here, so "/a/../b" counts as under "/a"
 * unless a refusal function has turned it away first. Only resolved, weakly_resolved and Resolver
 * ask the file system.
 */
#include "shell/paths.hpp"

#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "shell/i18n.hpp"
#include "shell/text.hpp"

namespace paths {

namespace {

// The components of a path one at a time, exactly as `components` lists
// them, without building the list: a listing compares every row against
// every protected root.
class Cursor {
  public:
    explicit Cursor(std::string_view s) : s_(s) {}

    // "/a//b/" yields "/", "a", "b", then nothing. The views point into the caller's text, which
    // must outlive them.
    std::optional<std::string_view> next() {
        if (!started_) {
            started_ = true;
            if (!s_.empty() && s_[0] == '/') {
                i_ = 1;
                any_ = true;
                return std::string_view("/");
            }
        }
        while (i_ < s_.size()) {
            size_t start = i_;
            while (i_ < s_.size() && s_[i_] != '/') ++i_;
            std::string_view part = s_.substr(start, i_ - start);
            if (i_ < s_.size()) ++i_;
            if (part.empty()) continue;
            // A "." is dropped only after another component: "/./a" yields "/" and "a", but "./a"
            // keeps its ".".
            if (part == "." && any_) continue;
            any_ = true;
            return part;
        }
        return std::nullopt;
    }

  private:
    std::string_view s_;
    size_t i_ = 0;
    bool started_ = false;
    bool any_ = false;
};

// How `path` stands to `root`: not below it, equal, or strictly below.
enum class Standing { outside, equal, below };

// Walks both paths in step until `root` runs out; whole components are compared, so "/ab" is
// outside "/a".
Standing standing(std::string_view path, std::string_view root) {
    Cursor r(root), p(path);
    bool any = false;
    for (auto rc = r.next(); rc; rc = r.next()) {
        any = true;
        auto pc = p.next();
        if (!pc || *pc != *rc) return Standing::outside;
    }
    // An empty root would otherwise count as a prefix of every path.
    if (!any) return Standing::outside;
    return p.next() ? Standing::below : Standing::equal;
}

}  // namespace

// `count` must not exceed the size of `parts`. The root component is its own separator, so "/" and
// "a" give "/a", not "//a".
std::string join_components(const std::vector<std::string_view>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i == 0 && parts[0] == "/") {
            out.push_back('/');
            continue;
        }
        if (!out.empty() && out.back() != '/') out.push_back('/');
        out.append(parts[i]);
    }
    return out;
}

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    Cursor c(path);
    for (auto part = c.next(); part; part = c.next()) out.push_back(*part);
    return out;
}

bool is_under(std::string_view path, std::string_view root) {
    return standing(path, root) != Standing::outside;
}

bool same_path(std::string_view a, std::string_view b) {
    Cursor x(a), y(b);
    for (;;) {
        auto cx = x.next(), cy = y.next();
        // Equal only when both run out together, which makes two empty paths equal.
        if (!cx || !cy) return !cx && !cy;
        if (*cx != *cy) return false;
    }
}

bool strictly_under(std::string_view path, std::string_view root) {
    return standing(path, root) == Standing::below;
}

// "/a/b/c" under "/a" gives "b/c"; a path equal to the root gives nothing, just like one outside
// it.
std::optional<std::string> relative_part(std::string_view path, std::string_view root) {
    if (!strictly_under(path, root)) return std::nullopt;
    const auto r = components(root);
    const auto p = components(path);
    std::string out;
    for (size_t i = r.size(); i < p.size(); ++i) {
        if (!out.empty()) out.push_back('/');
        out.append(p[i]);
    }
    return out;
}

bool has_component(std::string_view path, std::string_view name) {
    Cursor c(path);
    for (auto part = c.next(); part; part = c.next())
        if (*part == name && *part != "/" && *part != "." && *part != "..") return true;
    return false;
}

// Searches the raw text, since Cursor would skip the "." in "/a/./b".
bool has_dot_component(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part == "." || part == "..") return true;
        start = end + 1;
    }
    return false;
}

std::optional<std::string> dot_component_refusal(std::string_view path) {
    if (!has_dot_component(path)) return std::nullopt;
    return text::subst(i18n::tr("Chemin refusé : « {} » contient un élément « . » ou « .. ».",
                                "Path refused: “{}” has a “.” or “..” component."),
                       {text::shown(path)});
}

namespace {

// C calls stop at the first NUL, so they would act on a shorter path than the one checked.
std::optional<std::string> nul_refusal(std::string_view path) {
    if (path.find('\0') == std::string_view::npos) return std::nullopt;
    return text::subst(i18n::tr("Chemin refusé : « {} » contient un caractère nul.",
                                "Path refused: “{}” holds a NUL character."),
                       {text::shown(path)});
}

}  // namespace

// Nothing returned means accepted. The empty check must come before `front()`, which is undefined
// on an empty view.
std::optional<std::string> path_refusal(std::string_view path) {
    if (path.empty())
        return i18n::tr("Chemin refusé : le chemin est vide.", "Path refused: the path is empty.");
    if (auto refused = nul_refusal(path)) return refused;
    if (path.front() != '/')
        return text::subst(
            i18n::tr("Chemin refusé : « {} » est relatif ; donnez son chemin complet, depuis /.",
                     "Path refused: “{}” is relative: give its full path, starting from /."),
            {text::shown(path)});
    return dot_component_refusal(path);
}

// Unlike path_refusal, lets empty and relative paths through.
std::optional<std::string> stored_path_refusal(std::string_view path) {
    if (auto refused = nul_refusal(path)) return refused;
    return dot_component_refusal(path);
}

std::string normal_form(std::string_view path) {
    auto parts = components(path);
    return join_components(parts, parts.size());
}

// "/a" gives "/", while "/" and a lone "a" have no parent.
std::optional<std::string> parent(std::string_view path) {
    auto parts = components(path);
    if (parts.size() < 2) return std::nullopt;
    return join_components(parts, parts.size() - 1);
}

std::string_view last_name(std::string_view path) {
    std::string_view last;
    Cursor c(path);
    for (auto part = c.next(); part; part = c.next()) last = *part;
    return last;
}

// "a.tar.GZ" gives "gz"; a name whose only dot leads, like ".profile", has no extension.
std::string extension(std::string_view path) {
    const std::string_view name = last_name(path);
    if (name == "." || name == "..") return {};
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return text::lower_unicode(name.substr(dot + 1));
}

// An absolute `name` is appended, not substituted: "/up" and "/a" give "/up//a", which normal_form
// folds.
std::string join(std::string_view base, std::string_view name) {
    std::string out(base);
    if (name.empty()) return out;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

// realpath allocates the result, hence `free`; it fails if any component is missing.
std::optional<std::string> resolved(const std::string& path) {
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

// Accepts a path whose end does not exist yet: the existing leading part is resolved and the rest
// appended in normal form.
std::optional<std::string> weakly_resolved(const std::string& path) {
    if (path.empty() || path[0] != '/') return std::nullopt;
    std::error_code ec;
    auto real = std::filesystem::weakly_canonical(path, ec);
    if (ec) return std::nullopt;
    return real.string();
}

// Failures are remembered too, so a path created later stays unresolved until forget().
const std::optional<std::string>& Resolver::resolved(const std::string& path) {
    auto [it, fresh] = known_.try_emplace(path);
    if (fresh) {
        ++reads_;
        it->second = paths::resolved(path);
    }
    return it->second;
}

// Ends the life of the references resolved() handed out; `reads_` keeps its count.
void Resolver::forget() {
    known_.clear();
}

}  // namespace paths
