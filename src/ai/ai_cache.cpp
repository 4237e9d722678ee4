#include "ai/ai_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "shell/bounded_reads.hpp"
#include "shell/i18n.hpp"
#include "shell/json_order.hpp"
#include "shell/json_read.hpp"
#include "shell/store.hpp"

namespace ai_advisor {

namespace {

std::optional<std::string> read_text(const std::filesystem::path& path, size_t limit) {
    auto text = file_io::read_regular(path, limit);
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace

AiCache::AiCache(std::filesystem::path path, size_t limit)
    : path_(std::move(path)), limit_(limit) {}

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
    auto text = read_text(path_, limit_);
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
    // Other processes on the data folder write the file too: under the lock
    // they all hold, the map starts from the file as it is now (so that
    // their answers, or their clearing of it, stay), with the answers whose
    // writing failed here put back. A file that does not read leaves the
    // map as this process knows it, and is kept aside before it is written
    // over: a file that cannot be kept is not replaced.
    auto round = store::open(path_, {.bound = limit_});
    bool writable = static_cast<bool>(round);
    if (round) {
        const auto& text = round->read();
        auto now = text ? parse(*text) : std::nullopt;
        if (now || round->missing()) {
            std::unordered_map<std::string, Answer> merged =
                now ? std::move(*now) : std::unordered_map<std::string, Answer>{};
            for (const auto& k : unsaved_)
                if (auto it = map_->find(k); it != map_->end()) merged[k] = it->second;
            map_ = std::move(merged);
        } else {
            round->mark_damaged();
        }
    }
    if (map_->size() >= CAPACITY) {
        auto oldest = std::min_element(
            map_->begin(), map_->end(),
            [](const auto& a, const auto& b) { return a.second.dateUnix < b.second.dateUnix; });
        map_->erase(oldest);
    }
    (*map_)[key] = answer;

    // The file is the object of every answer, compact: "{" then the members
    // ("key":answer) joined by commas, then "}".
    struct Member {
        std::string key;
        uint64_t date;
        std::string text;
    };
    std::vector<Member> members;
    members.reserve(map_->size());
    size_t total = 1;
    for (const auto& [k, a] : *map_) {
        members.push_back({k, a.dateUnix,
                           json_order::compact(nlohmann::ordered_json(k)) + ":" +
                               json_order::compact(to_json(a))});
        total += members.back().text.size() + 1;
    }
    if (total > limit_) {
        // The oldest go first and the answer just given last, unless it
        // cannot fit on its own: then it goes alone.
        bool fits_alone = true;
        for (const auto& m : members)
            if (m.key == key) fits_alone = m.text.size() + 2 <= limit_;
        std::vector<size_t> order(members.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::ranges::sort(order, [&](size_t a, size_t b) {
            const bool a_new = members[a].key == key, b_new = members[b].key == key;
            if (a_new != b_new) return fits_alone ? b_new : a_new;
            return members[a].date < members[b].date;
        });
        for (size_t i : order) {
            if (total <= limit_) break;
            total -= members[i].text.size() + 1;
            map_->erase(members[i].key);
            members[i].text.clear();
        }
    }
    std::string bytes = "{";
    for (const auto& m : members) {
        if (m.text.empty()) continue;
        if (bytes.size() > 1) bytes += ',';
        bytes += m.text;
    }
    bytes += '}';
    std::erase_if(unsaved_, [&](const std::string& k) { return !map_->contains(k); });
    // A failed write (a damaged file that could not be kept aside among
    // them) keeps the previous file; memory stays the reference, and the
    // answer is written with the next one.
    if (!writable || !round->commit(bytes, 0600)) {
        if (map_->contains(key)) unsaved_.insert(key);
        return;
    }
    unsaved_.clear();
}

void AiCache::clear() {
    std::lock_guard lock(mu_);
    load_locked();
    map_->clear();
    unsaved_.clear();
    // Emptied even when the lock stays held elsewhere past its bound: the
    // user asked for it.
    if (auto round = store::open(path_, {.bound = limit_}))
        (void)round->remove();
    else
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
