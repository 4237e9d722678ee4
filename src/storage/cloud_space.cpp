#include "storage/cloud_space.hpp"

#include "shell/i18n.hpp"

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
    return {{"kind", "done"}, {"supported", d.supported}, {"providers", providers},
            {"stats", stats}, {"files", files},           {"truncated", d.truncated}};
}

std::expected<std::vector<FreeItem>, std::string> items_from_json(const nlohmann::json& v) {
    if (!v.is_array()) return std::unexpected(std::string("invalid type: expected a sequence"));
    std::vector<FreeItem> out;
    for (const auto& e : v) {
        if (e.is_object()) {
            auto p = e.find("path");
            auto f = e.find("fingerprint");
            if (p == e.end()) return std::unexpected(std::string("missing field `path`"));
            if (f == e.end()) return std::unexpected(std::string("missing field `fingerprint`"));
            if (!p->is_string() || !f->is_string())
                return std::unexpected(std::string("invalid type: expected a string"));
            out.push_back({p->get<std::string>(), f->get<std::string>()});
        } else if (e.is_array()) {
            if (e.size() != 2)
                return std::unexpected(std::string("invalid length: expected 2 elements"));
            if (!e[0].is_string() || !e[1].is_string())
                return std::unexpected(std::string("invalid type: expected a string"));
            out.push_back({e[0].get<std::string>(), e[1].get<std::string>()});
        } else {
            return std::unexpected(std::string("invalid type: expected struct FreeItem"));
        }
    }
    return out;
}

void scan(const std::function<void(const Done&)>& send) {
    send(Done{});
}

std::string refuse_free(const std::vector<FreeItem>& items) {
    if (items.empty())
        return i18n::tr("Choisissez au moins un fichier.", "Choose at least one file.");
    return i18n::tr("Non disponible sur ce système.", "Not available on this system.");
}

}  // namespace cloud_space
