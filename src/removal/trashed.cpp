#include "removal/trashed.hpp"

namespace restore {

std::string_view status_name(Status status) {
    switch (status) {
        case Status::inTrash:
            return "inTrash";
        case Status::restored:
            return "restored";
        case Status::gone:
            return "gone";
        case Status::unknown:
            break;
    }
    return "unknown";
}

nlohmann::ordered_json to_json(const Trashed& t) {
    nlohmann::ordered_json j;
    j["path"] = t.path;
    j["trashedTo"] = t.trashedTo ? nlohmann::ordered_json(*t.trashedTo) : nlohmann::ordered_json();
    j["dateUnix"] = t.dateUnix;
    j["allocated"] = t.allocated;
    j["status"] = status_name(t.status);
    return j;
}

}  // namespace restore
