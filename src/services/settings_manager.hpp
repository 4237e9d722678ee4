// The user's settings: the one record kept in "settings.json" of the data
// folder, and the store that reads and writes it. Nothing caches the record:
// every reader loads it, every writer changes its own keys through `update`.
//
// Two keys hold a feature's own record: "globalCleanup" (the global
// cleanup's saved configuration) and "watch" (the background watch's
// settings). The store keeps each as its JSON value and never sees the
// feature's type; the feature gives its strict reader as a `Section`, and
// the store's `Schema` (made once by the application, and by tests) runs it
// on every load and on every record it is sent, so a wrong value there
// refuses the whole record as a wrong key of its own does. The feature
// reads and writes its section through its own functions over `Settings`.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/json_fields.hpp"

namespace settings_manager {

// The whole record; its field list gives the keys in their file and array
// order.
struct Settings {
    // A section: null (none), or the global cleanup's configuration.
    nlohmann::ordered_json globalCleanup;
    bool aiConsent = false;
    std::string aiConsentProvider;
    std::string aiProvider;
    std::string aiBaseUrl;
    std::string aiModel;
    bool aiShowNames = false;
    std::vector<std::string> exclusions;
    // A section: the watch's settings (null stands for their default).
    nlohmann::ordered_json watch;
    std::string language;
    std::string profile;
    // The service address the AI consent was given for: consent covers one
    // provider at one address, never another address of the same provider.
    std::string aiConsentBaseUrl;

    bool operator==(const Settings&) const = default;
};

template <class V, json_fields::Self<Settings> S>
void fields(V& v, S& s) {
    v("globalCleanup", s.globalCleanup);
    v("aiConsent", s.aiConsent);
    v("aiConsentProvider", s.aiConsentProvider);
    v("aiProvider", s.aiProvider);
    v("aiBaseUrl", s.aiBaseUrl);
    v("aiModel", s.aiModel);
    v("aiShowNames", s.aiShowNames);
    v("exclusions", s.exclusions);
    v("watch", s.watch);
    v("language", s.language);
    v("profile", s.profile);
    v("aiConsentBaseUrl", s.aiConsentBaseUrl);
}

// A feature's record inside the settings, as the feature describes it.
struct Section {
    std::string_view key;  // "globalCleanup" or "watch"
    // The feature's strict reader: the value in the form the feature writes
    // it, or the reader's error (which names the feature's record).
    std::function<std::expected<nlohmann::ordered_json, std::string>(const nlohmann::json&)> read;
    // The value of a record that does not give the key (null: none).
    nlohmann::ordered_json fallback;
};

// A section over a feature's record type: `read` reads it strictly (a
// json_read reader), `write` writes it; `fallback` as in `Section`.
template <class Read, class Write>
Section section(std::string_view key, Read read, Write write, nlohmann::ordered_json fallback) {
    return Section{
        key,
        [read,
         write](const nlohmann::json& value) -> std::expected<nlohmann::ordered_json, std::string> {
            auto got = read(value);
            if (!got) return std::unexpected(std::move(got.error()));
            return write(*got);
        },
        std::move(fallback)};
}

// How the record is read and written, with the readers of its sections. A
// section the schema has no reader for is kept as the record gives it (null
// when absent): only tests of the lower layers run without the features.
class Schema {
  public:
    Schema() = default;
    explicit Schema(std::vector<Section> sections);

    // Reads an object or a positional array in the field list's order. Null is
    // taken only where a section's reader takes it; any wrong type anywhere,
    // sections included, refuses the whole record. Errors name "struct
    // Settings". A section the record does not give takes its fallback.
    std::expected<Settings, std::string> read(const nlohmann::json& value) const;

    // The settings file's text: one JSON value, no repeated key, nothing
    // after it, read as by `read`.
    std::expected<Settings, std::string> parse_text(std::string_view text) const;

    // Every key of the field list; a null section is written as its fallback.
    nlohmann::ordered_json to_json(const Settings& settings) const;

    // The file's layout: two-space indentation, ": " between key and value,
    // no final line break. For text that is valid UTF-8 this is exactly what
    // `save` writes; invalid bytes, which `save` refuses, come out as U+FFFD
    // here.
    std::string to_file_text(const Settings& settings) const;

    // The record with every key at its default, sections at their fallback.
    Settings defaults() const;

  private:
    const Section* find(std::string_view key) const;

    std::vector<Section> sections_;
};

// What can still be read of the exclusions in a settings text that does not
// read as a whole record: the strings of its "exclusions" array (of the
// eighth value in the array form), other elements left out; none when the
// file is absent from that key or position. No value at all (the exclusions
// cannot be read) when the text is not one JSON value (cut short, not UTF-8,
// trailing data), names "exclusions" twice, is neither an object nor an
// array, or holds something other than an array there.
std::optional<std::vector<std::string>> salvage_exclusions(std::string_view text);

// A settings file as a reader finds it.
struct Loaded {
    // The stored record; for a damaged file the default record with the
    // exclusions that could still be read.
    Settings settings;
    // The file is present and does not read as a whole record.
    bool damaged = false;
    // Damaged, and not even its exclusions could be read: nothing tells what
    // the user protected.
    bool exclusions_lost = false;
};

// The message of a save refused because it would replace a damaged file
// whose exclusions cannot be read, in the current language.
std::string exclusions_lost_message(const std::filesystem::path& file);

// Reads and writes one settings file. One load, save or update of a store
// runs at a time; saves and updates also wait for those of other processes.
class SettingsStore {
  public:
    explicit SettingsStore(std::filesystem::path path, Schema schema = {});

    const std::filesystem::path& path() const { return path_; }
    const Schema& schema() const { return schema_; }

    // The stored record, or the default one when the file is missing or does
    // not read; a damaged file's exclusions that can still be read are kept
    // in it (they go on protecting, and a writer saves them again). Never
    // fails, never writes, never reports.
    Settings load();
    // The same with what was found of the file.
    Loaded inspect();

    // Replaces the file with `settings` through a temporary file of its own
    // ("settings.json.tmp-…"), synced and renamed over it
    // (file_io::write_file_durably), under the lock that every process
    // writing the file holds ("settings.json.lock", file_io::lock_store).
    // Missing folders are created 0700, the file is 0600. A file that is present but does not
    // read is first kept beside it as "settings.json.unreadable-<unix
    // seconds>" (one line on standard error). Errors are the system's text.
    // A record whose file would be larger than a load reads (4 MiB: the
    // next start would take it for a damaged file) is refused with the
    // user's message, and nothing is written.
    // Unless `sets_exclusions` (the caller chose the whole exclusion list),
    // a damaged file whose exclusions cannot be read is not replaced: the
    // save fails with `exclusions_lost_message`, as saving would silently
    // drop what the user protected.
    std::expected<void, std::string> save(const Settings& settings, bool sets_exclusions = false);

    // Loads, lets `change` edit the record and saves it, all under one hold of
    // the lock, in this process and across the processes that share the
    // file, so two writers never lose each other's change. `change` must not
    // call the store. `sets_exclusions` as for `save`.
    std::expected<void, std::string> update(const std::function<void(Settings&)>& change,
                                            bool sets_exclusions = false);

  private:
    Loaded load_locked() const;

    std::filesystem::path path_;
    Schema schema_;
    std::mutex lock_;
};

}  // namespace settings_manager
