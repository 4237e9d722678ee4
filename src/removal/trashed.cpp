/*
 * Writes a trashed item's record out as JSON, with its status as a word that to_json gets from
 * status_name.
 */
#include "removal/trashed.hpp"

#include "shell/enum_names.hpp"

namespace restore {

namespace {
// A value added to Status needs its row here, as status_name has no other source.
constexpr auto STATUS_NAMES = enum_names::table<Status>({{Status::inTrash, "inTrash"},
                                                         {Status::restored, "restored"},
                                                         {Status::gone, "gone"},
                                                         {Status::unknown, "unknown"}},
                                                        Status::unknown);
}  // namespace

std::string_view status_name(Status status) {
    return STATUS_NAMES.name(status);
}

// Keys keep the order set here; without a recorded trashedTo the key is still written, as null.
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
