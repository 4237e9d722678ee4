#include "services/settings_manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "shell/bounded_reads.hpp"
#include "shell/i18n.hpp"
#include "shell/json_order.hpp"
#include "shell/json_read.hpp"
#include "shell/json_writer.hpp"
#include "shell/locks.hpp"
#include "shell/process.hpp"
#include "shell/store.hpp"
#include "shell/text.hpp"
#include "shell/units.hpp"

namespace settings_manager {

namespace {

namespace fs = std::filesystem;

// The most a settings file holds: a few keys and the exclusions, paths the
// user chose one by one. A larger file is damaged (and is not read).
constexpr size_t FILE_LIMIT = size_t{4} << 20;

// A round of the settings' store: each save that finds the file damaged
// keeps it under a name of its own, and says so once the new file is in
// place.
store::Options store_options() {
    return {.bound = FILE_LIMIT, .aside = store::Aside::each_write};
}

// The whole content of a regular file (links followed), or the errno.
std::expected<std::string, int> read_file(const fs::path& path) {
    return file_io::read_regular(path, FILE_LIMIT);
}

// What stands at the settings path.
struct Found {
    enum class Kind { missing, good, damaged, folder } kind = Kind::missing;
    Loaded loaded;
};

// What stands at `path`, whose read (`read_file`, or a store round's) is
// `bytes`.
Found examine(const fs::path& path, const Schema& schema,
              const std::expected<std::string, int>& bytes) {
    Found f;
    f.loaded.settings = schema.defaults();
    auto lost = [&](Found::Kind kind) {
        f.kind = kind;
        f.loaded.damaged = true;
        f.loaded.exclusions_lost = true;
        return f;
    };
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return f;
        return lost(Found::Kind::damaged);  // there, but out of reach
    }
    // A save cannot replace a folder (the rename refuses), but nothing in it
    // tells the exclusions either.
    if (S_ISDIR(st.st_mode)) return lost(Found::Kind::folder);
    if (!bytes) {
        if (bytes.error() == ENOENT) return f;  // a link to nothing
        return lost(Found::Kind::damaged);
    }
    if (auto settings = schema.parse_text(*bytes)) {
        f.kind = Found::Kind::good;
        f.loaded.settings = std::move(*settings);
        return f;
    }
    f.kind = Found::Kind::damaged;
    f.loaded.damaged = true;
    if (auto kept = salvage_exclusions(*bytes))
        f.loaded.settings.exclusions = std::move(*kept);
    else
        f.loaded.exclusions_lost = true;
    return f;
}

Found examine(const fs::path& path, const Schema& schema) {
    return examine(path, schema, read_file(path));
}

// The file is present and does not read as a settings record: a save would
// replace it and lose what the user had (exclusions above all).
// The file text, refusing strings that are not UTF-8 rather than altering
// them: an altered exclusion would no longer protect its path.
std::expected<std::string, std::string> serialise(const Schema& schema, const Settings& settings) {
    return json_order::pretty_refusing(schema.to_json(settings));
}

// The message of a record whose file would be larger than a settings file
// can be.
std::string too_large_message(size_t size) {
    return text::subst(
        i18n::tr("Réglages non enregistrés : ils occuperaient {}, plus que les {} qu'un fichier "
                 "de réglages peut contenir. Rien n'a été modifié.",
                 "The settings were not saved: they would take {}, more than the {} a settings "
                 "file can hold. Nothing was changed."),
        {units::human(size), units::human(FILE_LIMIT)});
}

// The save of `settings` in the round `round` of the store at `path`.
std::expected<void, std::string> save_in(store::Transaction& round, const fs::path& path,
                                         const Schema& schema, const Settings& settings,
                                         bool sets_exclusions) {
    auto bytes = serialise(schema, settings);
    if (!bytes) return std::unexpected(bytes.error());
    // A file the next load would take for a damaged one (every cleanup held
    // back until the exclusions are set again) is never written.
    if (bytes->size() > FILE_LIMIT) return std::unexpected(too_large_message(bytes->size()));

    if (Found found = examine(path, schema, round.read()); found.kind == Found::Kind::damaged) {
        if (found.loaded.exclusions_lost && !sets_exclusions)
            return std::unexpected(exclusions_lost_message(path));
        round.mark_damaged();
    }
    auto committed = round.commit(*bytes, 0600);
    if (!committed) return std::unexpected(process::error_text(committed.error()));

    if (const auto& aside = *committed) {
        std::string line =
            text::subst("Réglages illisibles conservés sous : {}\n", {aside->string()});
        std::fputs(line.c_str(), stderr);
    }
    return {};
}

}  // namespace

std::optional<std::vector<std::string>> salvage_exclusions(std::string_view text) {
    using Json = nlohmann::json;
    int named = 0;
    // Keys at depth 1 are the keys of the top-level object.
    auto count = [&](int depth, Json::parse_event_t event, const Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1 && parsed == "exclusions") ++named;
    };
    auto parsed = json_read::parse(text, count);
    if (!parsed || named > 1) return std::nullopt;
    const Json& value = *parsed;
    const Json* list = nullptr;
    if (value.is_object()) {
        auto it = value.find("exclusions");
        if (it == value.end()) return std::vector<std::string>{};
        list = &*it;
    } else if (value.is_array()) {
        if (value.size() <= 7) return std::vector<std::string>{};
        list = &value[7];
    } else {
        return std::nullopt;
    }
    if (!list->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& entry : *list)
        if (entry.is_string()) out.push_back(entry.get<std::string>());
    return out;
}

std::string exclusions_lost_message(const std::filesystem::path& file) {
    return text::subst(
        i18n::tr("Le fichier de réglages {} est endommagé et vos exclusions ne peuvent plus être "
                 "lues : l'enregistrer maintenant les effacerait. Redéfinissez d'abord vos "
                 "exclusions dans les Réglages, ou réparez ce fichier puis relancez Vontrel.",
                 "The settings file {} is damaged and your exclusions can no longer be read: "
                 "saving now would erase them. Set your exclusions again in Settings first, or "
                 "repair that file and restart Vontrel."),
        {text::lossy_utf8(file.native())});
}

Schema::Schema(std::vector<Section> sections) : sections_(std::move(sections)) {}

const Section* Schema::find(std::string_view key) const {
    for (const auto& s : sections_)
        if (s.key == key) return &s;
    return nullptr;
}

Settings Schema::defaults() const {
    Settings s;
    if (const Section* c = find("globalCleanup")) s.globalCleanup = c->fallback;
    if (const Section* w = find("watch")) s.watch = w->fallback;
    return s;
}

std::expected<Settings, std::string> Schema::read(const nlohmann::json& value) const {
    static const std::vector<std::string_view> keys = json_read::keys_of<Settings>();
    Settings s = defaults();
    json_read::Record r(value, "struct Settings", keys);
    std::size_t index = 0;
    // A section is read by its feature's reader, or kept as it is given.
    auto visit = [&](std::string_view key, auto& member) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>,
                                     nlohmann::ordered_json>) {
            const Section* known = find(key);
            r.field(index, member,
                    [known](const nlohmann::json& v)
                        -> std::expected<nlohmann::ordered_json, std::string> {
                        if (known) return known->read(v);
                        return nlohmann::ordered_json(v);
                    });
        } else {
            r.field(index, member);
        }
        ++index;
    };
    fields(visit, s);
    return r.finish(std::move(s));
}

std::expected<Settings, std::string> Schema::parse_text(std::string_view text) const {
    auto value = json_read::parse_strict(text);
    if (!value) return std::unexpected(value.error());
    return read(*value);
}

nlohmann::ordered_json Schema::to_json(const Settings& s) const {
    nlohmann::ordered_json out = json_writer::tree(s);
    // A section the record leaves null is written as its feature's value.
    for (const Section& section : sections_) {
        auto it = out.find(std::string(section.key));
        if (it != out.end() && it->is_null()) *it = section.fallback;
    }
    return out;
}

std::string Schema::to_file_text(const Settings& settings) const {
    return json_order::pretty(to_json(settings));
}

SettingsStore::SettingsStore(std::filesystem::path path, Schema schema)
    : path_(std::move(path)), schema_(std::move(schema)) {}

Settings SettingsStore::load() {
    return inspect().settings;
}

Loaded SettingsStore::inspect() {
    std::lock_guard hold(lock_);
    return load_locked();
}

std::expected<void, std::string> SettingsStore::save(const Settings& settings,
                                                     bool sets_exclusions) {
    std::lock_guard hold(lock_);
    // Another process's save must not come between this one's look at the
    // file (a damaged one is kept aside) and its write.
    auto round = store::open(path_, store_options());
    if (!round) return std::unexpected(file_io::lock_error_text(round.error()));
    return save_in(*round, path_, schema_, settings, sets_exclusions);
}

std::expected<void, std::string> SettingsStore::update(const std::function<void(Settings&)>& change,
                                                       bool sets_exclusions) {
    std::lock_guard hold(lock_);
    // Held from the load to the save in every process: a writer elsewhere
    // either saved before this load or saves after this save, and no change
    // is lost.
    auto round = store::open(path_, store_options());
    if (!round) return std::unexpected(file_io::lock_error_text(round.error()));
    Settings settings = examine(path_, schema_, round->read()).loaded.settings;
    change(settings);
    return save_in(*round, path_, schema_, settings, sets_exclusions);
}

Loaded SettingsStore::load_locked() const {
    return examine(path_, schema_).loaded;
}

}  // namespace settings_manager
