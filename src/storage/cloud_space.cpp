/*
 * Answers the cloud-drive requests of a system where the feature is unsupported. A scan sends a
 * single default Done, which to_json can turn into the event record, and a free request always
 * gets a refusal text. The reading of free requests is complete nonetheless: each element is
 * accepted as an object or as a two-element array, and errors come back as text.
 */
#include "storage/cloud_space.hpp"

#include "shell/i18n.hpp"
#include "shell/json_read.hpp"

namespace cloud_space {

nlohmann::json to_json(const Done& d) {
    nlohmann::json providers = nlohmann::json::array(), stats = nlohmann::json::array(),
                   files = nlohmann::json::array();
    for (const auto& p : d.providers) providers.push_back({{"name", p.name}, {"path", p.path}});
    for (const auto& s : d.stats)
        stats.push_back({{"localBytes", s.localBytes},
                         {"localFiles", s.localFiles},
                         {"onlineFiles", s.onlineFiles}});
    for (const auto& f : d.files)
        files.push_back({{"path", f.path},
                         {"name", f.name},
                         {"provider", f.provider},
                         {"allocated", f.allocated},
                         {"lastUsedUnix", f.lastUsedUnix},
                         {"fingerprint", f.fingerprint}});
    // nlohmann::json sorts object keys, so the order written here does not matter: "files" comes
    // out before "kind".
    return {{"kind", "done"}, {"supported", d.supported}, {"providers", providers},
            {"stats", stats}, {"files", files},           {"truncated", d.truncated}};
}

template <class V, json_fields::Self<FreeItem> S>
void fields(V& v, S& item) {
    // These names are the keys of the object form; the array form in item_from_json goes by
    // position instead.
    v("path", item.path);
    v("fingerprint", item.fingerprint);
}

namespace {

std::expected<FreeItem, std::string> item_from_json(const nlohmann::json& value) {
    if (!value.is_array()) return json_read::record_of<FreeItem>("struct FreeItem")(value);
    // The length is checked before value[0] and value[1] are touched. Three elements give "invalid
    // length 3, expected struct FreeItem with 2 elements".
    if (value.size() != 2)
        return std::unexpected("invalid length " + std::to_string(value.size()) +
                               ", expected struct FreeItem with 2 elements");
    auto path = json_read::read_string(value[0]);
    if (!path) return std::unexpected(path.error());
    auto fingerprint = json_read::read_string(value[1]);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    return FreeItem{std::move(*path), std::move(*fingerprint)};
}

}  // namespace

std::expected<std::vector<FreeItem>, std::string> items_from_json(const nlohmann::json& v) {
    return json_read::list_of(item_from_json)(v);
}

void scan(const std::function<void(const Done&)>& send) {
    send(Done{});
}

std::string refuse_free(const std::vector<FreeItem>& items) {
    // An empty request gets its own message first, since it would be refused on any system.
    if (items.empty())
        return i18n::tr("Choisissez au moins un fichier.", "Choose at least one file.");
    return i18n::tr("Non disponible sur ce système.", "Not available on this system.");
}

}  // namespace cloud_space
