// The startup programs' commands: the listing, the switch with its journal
// record, and the journal itself. (`startup_open_settings` is a shell
// command: there is no such settings page to open here.)
#include "app/commands.hpp"
#include "devsys/startup_items.hpp"

namespace app {

namespace {

// The running user's places: the home folder of the protected roots.
startup_items::Places places_of(const Call& c) {
    return startup_items::places_for(c.state().roots().home.native());
}

}  // namespace

void wire_startup_commands(Dispatcher& d) {
    d.wire("startup_list", [](Call& c) -> Answer {
        auto places = places_of(c);
        auto journal = c.state().startup_journal;
        return shell::join([&]() -> Answer {
            nlohmann::ordered_json rows = nlohmann::ordered_json::array();
            for (const auto& item : startup_items::list(places, *journal))
                rows.push_back(startup_items::to_json(item));
            return rows;
        });
    });

    d.wire("startup_set", args(arg::text("id"), arg::boolean("enabled")),
           [](Call& c, std::string id, bool enabled) -> Answer {
               auto places = places_of(c);
               auto journal = c.state().startup_journal;
               return shell::join([&]() -> Answer {
                   auto item = startup_items::set_enabled(places, *journal, id, enabled);
                   if (!item) return std::unexpected(item.error());
                   return startup_items::to_json(*item);
               });
           });

    d.wire("startup_journal", [](Call& c) -> Answer {
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (const auto& change : c.state().startup_journal->read())
            rows.push_back(startup_items::to_json(change));
        return rows;
    });
}

}  // namespace app
