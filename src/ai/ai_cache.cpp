#include "ai/ai_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "shell/file_io.hpp"
#include "shell/i18n.hpp"
#include "shell/json_read.hpp"

namespace ai_advisor {

namespace {

// At most 2000 answers of a few kilobytes each: a larger file is damaged, and
// is not read (the cache then starts empty, as for any damaged file).
constexpr size_t FILE_LIMIT = size_t{64} << 20;

std::optional<std::string> read_text(const std::filesystem::path& path) {
    auto text = file_io::read_regular(path, FILE_LIMIT);
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace

AiCache::AiCache(std::filesystem::path path) : path_(std::move(path)) {}

std::optional<std::unordered_map<std::string, Answer>> AiCache::parse(std::string_view text) {
    // A name given twice at the top keeps its later answer; inside an
    // answer a repeated member is an error.
    auto value = json_read::parse_strict(text, json_read::Repeats::last_at_top);
    if (!value || !value->is_object()) return std::nullopt;
    std::unordered_map<std::string, Answer> map;
    for (auto it = value->begin(); it != value->end(); ++it) {
        auto answer = read_answer(it.value());
        if (!answer) return std::nullopt;
        map[it.key()] = std::move(*answer);
    }
    return map;
}

void AiCache::load_locked() {
    if (map_) return;
    auto text = read_text(path_);
    auto parsed = text ? parse(*text) : std::nullopt;
    map_ = parsed ? std::move(*parsed) : std::unordered_map<std::string, Answer>{};
}

std::optional<Answer> AiCache::get(const std::string& key) {
    std::lock_guard lock(mu_);
    load_locked();
    auto it = map_->find(key);
    if (it == map_->end()) return std::nullopt;
    Answer copy = it->second;
    copy.cached = true;
    return copy;
}

void AiCache::put(const std::string& key, const Answer& answer) {
    std::lock_guard lock(mu_);
    load_locked();
    if (map_->size() >= CAPACITY) {
        auto oldest = std::min_element(
            map_->begin(), map_->end(),
            [](const auto& a, const auto& b) { return a.second.dateUnix < b.second.dateUnix; });
        map_->erase(oldest);
    }
    (*map_)[key] = answer;

    nlohmann::ordered_json all = nlohmann::ordered_json::object();
    for (const auto& [k, a] : *map_) all[k] = to_json(a);
    std::string bytes = all.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (auto dir = path_.parent_path(); !dir.empty() && file_io::make_private_dirs(dir) != 0)
        return;
    std::filesystem::path temp = path_;
    temp += ".tmp";
    // A failed write keeps the previous file; memory stays the reference.
    (void)file_io::write_file_durably(path_, temp, bytes, 0600);
}

void AiCache::clear() {
    std::lock_guard lock(mu_);
    load_locked();
    map_->clear();
    ::unlink(path_.c_str());
}

std::string AiCache::key(const std::filesystem::path& path, const std::filesystem::path& home,
                         const AiPayload& payload) {
    std::string k = i18n::english() ? "en|" : "";
    k += short_path(path, home);
    k += "|" + payload.kind + "|";
    k += payload.allocatedBytes ? "Some(" + std::to_string(*payload.allocatedBytes) + ")" : "None";
    k += "|";
    k += payload.modified ? "Some(\"" + *payload.modified + "\")" : "None";
    return k;
}

}  // namespace ai_advisor
