#include "services/history_manager.hpp"

#include "shell/dates.hpp"
#include "shell/i18n.hpp"
#include "shell/json_order.hpp"
#include "shell/json_read.hpp"
#include "shell/json_writer.hpp"
#include "shell/line_journals.hpp"
#include "shell/locks.hpp"
#include "shell/process.hpp"
#include "shell/store.hpp"
#include "shell/text.hpp"
#include "shell/units.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <optional>
#include <system_error>
#include <utility>

namespace history_manager {

namespace {

using Json = nlohmann::json;

// Appends `line` (ended by its line feed) to the store at `path`, created
// private to the user with its missing folders, in one write synced to the
// disk. The round holds the store's lock shared (`store::open_shared`): the
// appenders of every copy of the program using the data folder never wait
// for each other, and a copy rewriting the file whole would hold it alone,
// waited for no longer than the bound. The line is written even without the
// lock, as the move log writes its own: the record of what was done must not
// be lost for a lock, and a lock held past the bound (a copy stopped in the
// middle of a rewrite) is then said in the answer. `turns` keeps this
// process's appends and reads in turn.
std::expected<void, std::string> append_line(const std::filesystem::path& path,
                                             std::string_view line, std::mutex& turns) {
    auto round = store::open_shared(path);
    if (!round) return std::unexpected(process::error_text(round.error()));
    std::lock_guard guard(turns);
    if (int err = round->append(line); err != 0) return std::unexpected(process::error_text(err));
    if (round->lock_error() == EWOULDBLOCK) return std::unexpected(file_io::held_message());
    return {};
}

// How much of the disk history is read: a sample is a few numbers. Beyond
// this the file is taken as damaged there, as the journal is beyond its own.
constexpr file_io::LineBounds SAMPLE_BOUNDS{size_t{4} << 10, uint64_t{16} << 20};

}  // namespace

// A sample's field list, for its line in the file and for its reading.
template <class V, json_fields::Self<DiskSample> S>
void fields(V& v, S& sample) {
    v("dateUnix", sample.dateUnix);
    v("used", sample.used);
    v("total", sample.total);
}

namespace {

// The position of `key` in a sample's field list, or -1.
int sample_key(std::string_view key) {
    int at = 0, found = -1;
    DiskSample probe;
    auto visit = [&](std::string_view k, const auto&) {
        if (k == key) found = at;
        ++at;
    };
    fields(visit, probe);
    return found;
}

// One line of the disk history read as a sample: an object whose three keys
// each appear once and hold unsigned integers; other keys are ignored.
std::optional<DiskSample> parse_sample(std::string_view line) {
    bool duplicated = false;
    bool seen[3] = {false, false, false};
    // Keys at depth 1 are the keys of the top-level object.
    auto watch = [&](int depth, Json::parse_event_t event, const Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            int i = sample_key(parsed.get_ref<const std::string&>());
            if (i >= 0) {
                if (seen[i]) duplicated = true;
                seen[i] = true;
            }
        }
    };
    auto value = json_read::parse(line, watch);
    if (!value || duplicated) return std::nullopt;
    auto sample = json_read::record_of<DiskSample>("struct DiskSample")(*value);
    if (!sample) return std::nullopt;
    return *sample;
}

// The date field of a record: "dateUnix" as a signed count of seconds, 0
// when missing, not an integer or above the signed range.
std::string date_field(const Json& record) {
    int64_t seconds = 0;
    if (record.is_object()) {
        auto it = record.find("dateUnix");
        if (it != record.end()) {
            if (it->is_number_unsigned()) {
                uint64_t u = it->get<uint64_t>();
                if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                    seconds = static_cast<int64_t>(u);
                }
            } else if (it->is_number_integer()) {
                seconds = it->get<int64_t>();
            }
        }
    }
    return dates::utc_day(seconds);
}

constexpr const char* ROW_KEYS[] = {"kind",   "root",      "files",          "done",      "skipped",
                                    "failed", "allocated", "estimatedBytes", "freedBytes"};

}  // namespace

History::History(std::filesystem::path path, file_io::LineBounds bounds)
    : path_(std::move(path)), bounds_(bounds) {}

std::expected<void, std::string> History::append(nlohmann::json record) {
    return append_at(std::move(record), dates::now_unix_ms());
}

std::expected<void, std::string> History::append_at(nlohmann::json record, int64_t unix_ms) {
    if (record.is_object()) {
        uint64_t ms = unix_ms < 0 ? 0 : static_cast<uint64_t>(unix_ms);
        record["id"] = ms;
        record["dateUnix"] = ms / 1000;
    }
    std::string line = json_order::compact(record);
    if (line.size() > bounds_.line)
        return std::unexpected(text::subst(
            i18n::tr("Le journal ne peut pas garder cet enregistrement : sa ligne occuperait {}, "
                     "plus que les {} qu'une ligne du journal peut contenir.",
                     "The journal cannot keep this record: its line would take {}, more than "
                     "the {} a journal line can hold."),
            {units::human(line.size()), units::human(bounds_.line)}));
    line.push_back('\n');
    return append_line(path_, line, lock_);
}

std::vector<nlohmann::json> History::list(size_t limit) const {
    std::vector<nlohmann::json> out;
    if (limit == 0) return out;
    std::lock_guard guard(lock_);
    // Newest first: the file is read from its end, a line at a time.
    (void)file_io::read_lines(path_, bounds_, true, [&](std::string_view line) {
        if (auto value = json_read::parse(line)) out.push_back(std::move(*value));
        return out.size() < limit;
    });
    return out;
}

nlohmann::ordered_json to_json(const DiskSample& sample) {
    return json_writer::tree(sample);
}

DiskHistory::DiskHistory(std::filesystem::path path) : path_(std::move(path)) {}

std::expected<bool, std::string> DiskHistory::record(uint64_t used, uint64_t total, bool force) {
    return record_at(used, total, force, dates::now_unix());
}

std::expected<bool, std::string> DiskHistory::record_at(uint64_t used, uint64_t total, bool force,
                                                        uint64_t now_unix) {
    if (!force) {
        // The very first sample is always written; after that, one an hour.
        // A last sample in the future (the clock was set back) counts as
        // just taken.
        std::optional<DiskSample> last;
        {
            // The last readable sample: the file is read from its end.
            std::lock_guard guard(lock_);
            (void)file_io::read_lines(path_, SAMPLE_BOUNDS, true, [&](std::string_view line) {
                last = parse_sample(line);
                return !last;
            });
        }
        if (last) {
            uint64_t elapsed = now_unix > last->dateUnix ? now_unix - last->dateUnix : 0;
            if (elapsed < 3600) return false;
        }
    }
    // The line is the field list's, its keys sorted as the file has always
    // kept them: "dateUnix", "total", "used".
    const DiskSample sample{now_unix, used, total};
    std::string line = json_order::compact(json_order::sorted(json_writer::tree(sample)));
    line.push_back('\n');
    if (auto written = append_line(path_, line, lock_); !written) {
        return std::unexpected(written.error());
    }
    return true;
}

std::vector<DiskSample> DiskHistory::list() const {
    std::vector<DiskSample> out;
    std::lock_guard guard(lock_);
    (void)file_io::read_lines(path_, SAMPLE_BOUNDS, false, [&](std::string_view line) {
        if (auto sample = parse_sample(line)) out.push_back(*sample);
        return true;
    });
    return out;
}

std::string csv_field(const nlohmann::json* value) {
    std::string field;
    if (value == nullptr || value->is_null()) return field;
    if (value->is_string()) {
        field = text::lossy_utf8(value->get_ref<const std::string&>());
    } else {
        field = json_order::compact(*value);
    }
    // A carriage return quotes the field as a line feed does: unquoted, it
    // would break the row in readers that end lines on either.
    if (field.find_first_of("\n\r\",;") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

std::string export_records(const std::vector<nlohmann::json>& records, bool csv) {
    if (!csv) {
        Json array = Json::array();
        for (const auto& record : records) array.push_back(record);
        return json_order::pretty(array);
    }
    std::string out = i18n::tr(
        "date,type,emplacement,fichiers,traites,ignores,echecs,espace_analyse,espace_traite,"
        "espace_libere",
        "date,type,location,files,done,skipped,failed,space_scanned,space_processed,space_freed");
    out.push_back('\n');
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const Json& record = *it;
        out += date_field(record);
        for (const char* key : ROW_KEYS) {
            const Json* value = nullptr;
            if (record.is_object()) {
                auto found = record.find(key);
                if (found != record.end()) value = &*found;
            }
            out.push_back(',');
            out += csv_field(value);
        }
        out.push_back('\n');
    }
    return out;
}

bool export_is_csv(std::string_view path) {
    std::string lower = text::lower_ascii(path);
    return lower.size() >= 4 && lower.ends_with(".csv");
}

}  // namespace history_manager
