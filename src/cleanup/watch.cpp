#include "cleanup/watch.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <string_view>
#include <system_error>
#include <thread>

#include <tbb/task_arena.h>

#include "cleanup/global_cleanup.hpp"
#include "removal/trash_manager.hpp"
#include "shell/bounded_reads.hpp"
#include "shell/damaged_files.hpp"
#include "shell/dates.hpp"
#include "shell/i18n.hpp"
#include "shell/json_fields.hpp"
#include "shell/json_read.hpp"
#include "shell/json_writer.hpp"
#include "shell/locks.hpp"
#include "shell/process.hpp"
#include "shell/store.hpp"
#include "shell/text.hpp"
#include "shell/thread_priority.hpp"
#include "shell/units.hpp"

namespace watch {

namespace {

constexpr uint64_t LOW_DISK_FLOOR = 104857600;  // 100 MiB

std::string trash_word() {
    return i18n::tr("Corbeille", "Trash");
}

}  // namespace

template <class V, json_fields::Self<WatchSettings> S>
void fields(V& v, S& settings) {
    v("enabled", settings.enabled);
    v("thresholdMib", settings.thresholdMib);
    v("intervalHours", settings.intervalHours);
    v("autoClean", settings.autoClean);
}

template <class V, json_fields::Self<WatchState> S>
void fields(V& v, S& state) {
    v("lastCheckUnix", state.lastCheckUnix);
    v("lastNotifiedUnix", state.lastNotifiedUnix);
    v("lastTrashNotifiedUnix", state.lastTrashNotifiedUnix);
}

nlohmann::ordered_json to_json(const WatchSettings& settings) {
    return json_writer::tree(settings);
}

std::expected<WatchSettings, std::string> from_json(const nlohmann::json& value) {
    return json_read::by_position<WatchSettings>(value, "struct WatchSettings");
}

settings_manager::Section settings_section() {
    nlohmann::ordered_json (*write)(const WatchSettings&) = &to_json;
    return settings_manager::section("watch", &from_json, write, to_json(WatchSettings{}));
}

WatchSettings from_settings(const settings_manager::Settings& settings) {
    // The store has read the section already; a record built in code may
    // still hold null for the default.
    if (settings.watch.is_null()) return WatchSettings{};
    return from_json(nlohmann::json(settings.watch)).value_or(WatchSettings{});
}

void into_settings(settings_manager::Settings& settings, const WatchSettings& watch) {
    settings.watch = to_json(watch);
}

WatchSettings clamped(WatchSettings settings) {
    settings.thresholdMib = std::clamp<uint64_t>(settings.thresholdMib, 100, 102400);
    settings.intervalHours = std::clamp<uint32_t>(settings.intervalHours, 1, 24);
    return settings;
}

uint64_t threshold_bytes(const WatchSettings& settings) {
    return units::mib_to_bytes(settings.thresholdMib);
}

// ---- Report ----

nlohmann::ordered_json to_json(const WatchItem& item) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["path"] = item.path;
    out["fingerprint"] = item.fingerprint;
    out["name"] = item.name;
    out["allocated"] = item.allocated;
    out["category"] = item.category;
    return out;
}

nlohmann::ordered_json to_json(const WatchReport& report) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& i : report.items) items.push_back(to_json(i));
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["checkedUnix"] = report.checkedUnix;
    out["items"] = std::move(items);
    out["totalBytes"] = report.totalBytes;
    out["disk"] = report.disk ? storage_analyzer::to_json(*report.disk) : nlohmann::ordered_json();
    out["lowDisk"] = report.lowDisk;
    out["trashBytes"] =
        report.trashBytes ? nlohmann::ordered_json(*report.trashBytes) : nlohmann::ordered_json();
    if (report.saveError) out["saveError"] = *report.saveError;
    return out;
}

bool is_low(uint64_t total, uint64_t available) {
    return total != 0 && static_cast<double>(total) * 0.1 > static_cast<double>(available);
}

bool over_threshold(const WatchReport& report, uint64_t threshold) {
    return report.totalBytes >= threshold ||
           (report.totalBytes >= LOW_DISK_FLOOR && report.lowDisk);
}

bool forget_paths(WatchReport& report, const std::vector<std::string>& gone) {
    size_t before = report.items.size();
    std::erase_if(report.items, [&](const WatchItem& item) {
        return std::find(gone.begin(), gone.end(), item.path) != gone.end();
    });
    uint64_t total = 0;
    for (const auto& i : report.items) total = units::saturating_add(total, i.allocated);
    report.totalBytes = total;
    return report.items.size() != before;
}

// ---- State and its store ----

std::string to_text(const WatchState& state) {
    return json_writer::Writer().value(state).take();
}

std::expected<WatchState, std::string> state_from_json(const nlohmann::json& value) {
    return json_read::by_position<WatchState>(value, "struct WatchState");
}

namespace {

// Three numbers: a file larger than this is damaged, and is not read.
constexpr size_t STATE_FILE_LIMIT = size_t{64} << 10;

// What a state file holds: the state, or why it does not read (the errno of
// the read, 0 for a file that does not hold a state) with its content when
// it could be read.
struct StateFile {
    std::optional<WatchState> state;
    int error = 0;
    std::optional<std::string> bytes;
    // There, and what it holds is not a state (or it is larger than one).
    bool damaged() const { return !state && (error == 0 || error == EFBIG); }
};

// How the state file is read: never through a link.
constexpr store::Options STORE = {.bound = STATE_FILE_LIMIT, .read_flags = O_NOFOLLOW};

// What the read `text` of a state file holds.
StateFile state_of(const std::expected<std::string, int>& text) {
    StateFile file;
    // Missing, out of reach or not a regular file: never ran.
    if (!text) {
        file.error = text.error();
        return file;
    }
    if (auto parsed = json_read::parse_strict(*text)) {
        if (auto state = state_from_json(*parsed)) {
            file.state = *state;
            return file;
        }
    }
    file.bytes = *text;
    return file;
}

StateFile read_state(const std::filesystem::path& path) {
    return state_of(file_io::read_regular(path, STORE.bound, STORE.read_flags));
}

}  // namespace

WatchStore::WatchStore(std::filesystem::path data_dir) : path_(std::move(data_dir) / "watch.json") {
    StateFile file = read_state(path_);
    if (file.state) {
        state_ = *file.state;
        return;
    }
    // Damaged: it reads as never checked, and the file is kept for whoever
    // wants to look at it before the next write replaces it; once, however
    // many starts find it before that write.
    if (file.damaged()) (void)file_io::keep_damaged(path_, file.bytes);
}

WatchState WatchStore::get() const {
    std::lock_guard lock(mu_);
    return state_;
}

std::expected<void, std::string> WatchStore::update(
    const std::function<void(WatchState&)>& change) {
    std::lock_guard lock(mu_);
    // Another process on the same data folder (a second instance, a check
    // run from the command line) writes the file too: under the lock they
    // all hold, the state is what either wrote last, each time read anew and
    // never older than what this process holds, and the change goes on top.
    auto round = store::open(path_, STORE);
    int error = round ? 0 : round.error();
    if (round) {
        StateFile file = state_of(round->read());
        if (auto on_disk = file.state) {
            state_.lastCheckUnix = std::max(state_.lastCheckUnix, on_disk->lastCheckUnix);
            state_.lastNotifiedUnix = std::max(state_.lastNotifiedUnix, on_disk->lastNotifiedUnix);
            state_.lastTrashNotifiedUnix =
                std::max(state_.lastTrashNotifiedUnix, on_disk->lastTrashNotifiedUnix);
        } else if (file.damaged()) {
            // Damaged since this store read it (another program wrote it,
            // a crash cut it short): kept before it is written over.
            round->mark_damaged();
        }
    }
    change(state_);
    if (!error) {
        if (auto committed = round->commit(to_text(state_)); !committed) error = committed.error();
    }
    if (!error) return {};
    // A lock held elsewhere past its bound says so.
    const std::string why = file_io::lock_error_text(error);
    std::fprintf(stderr, "Écriture de watch.json impossible : %s\n", why.c_str());
    return std::unexpected(
        text::subst(i18n::tr("L'état de la veille n'a pas pu être enregistré ({}) : {}",
                             "The watch's state could not be saved ({}): {}"),
                    {text::lossy_utf8(path_.native()), why}));
}

// ---- Notifications ----

Note notification(const WatchReport& report) {
    std::string free_part;
    if (report.disk)
        free_part = text::subst(i18n::tr(" Il reste {} de libre.", " {} free."),
                                {units::human(report.disk->availableBytes)});
    std::string total = units::human(report.totalBytes);
    if (report.lowDisk)
        return {i18n::tr("Disque presque plein", "Disk almost full"),
                text::subst(i18n::tr("{} de caches et de journaux peuvent être libérés sans "
                                     "risque.{}",
                                     "{} of caches and logs can be safely freed.{}"),
                            {total, free_part})};
    return {text::subst(i18n::tr("{} peuvent être libérés", "{} can be freed"), {total}),
            text::subst(i18n::tr("Caches d'applications et journaux anciens, recréés au "
                                 "besoin.{} Ouvrez Vontrel pour nettoyer.",
                                 "App caches and old logs, recreated when needed.{} Open "
                                 "Vontrel to clean up."),
                        {free_part})};
}

Note trash_notification(uint64_t trash_bytes) {
    return {text::subst(i18n::tr("La {} occupe {}", "The {} takes up {}"),
                        {trash_word(), units::human(trash_bytes)}),
            i18n::tr("Ce qu'elle contient occupe encore le disque. Ouvrez Vontrel pour la vider.",
                     "Its contents still take up disk space. Open Vontrel to empty it.")};
}

Note auto_clean_notification(uint64_t done, uint64_t freed, bool trash_over,
                             std::optional<uint64_t> trash_bytes) {
    std::string tail =
        trash_over
            ? text::subst(i18n::tr(" La {} occupe {} : videz-la depuis Vontrel pour "
                                   "libérer l'espace.",
                                   " The {} takes up {}: empty it from Vontrel to free "
                                   "the space."),
                          {trash_word(), units::human(trash_bytes.value_or(0))})
            : text::subst(i18n::tr(" Récupérables depuis la {}.", " Recoverable from the {}."),
                          {trash_word()});
    return {text::subst(i18n::tr("{} placés dans la {}", "{} moved to the {}"),
                        {units::human(freed), trash_word()}),
            text::subst(i18n::tr("Nettoyage planifié : {} cache(s) et journaux anciens.{}",
                                 "Scheduled cleanup: {} cache(s) and old logs.{}"),
                        {std::to_string(done), tail})};
}

// ---- Scheduling ----

bool due(uint64_t now, uint64_t last_check, uint32_t interval_hours, bool low) {
    uint64_t elapsed = now > last_check ? now - last_check : 0;
    uint64_t interval = static_cast<uint64_t>(std::max<uint32_t>(interval_hours, 1)) * 3600;
    return elapsed >= interval || (low && elapsed >= 3600);
}

// ---- Check ----

Probes system_probes() {
    Probes p;
    p.trash_bytes = [] { return trash_manager::own_trash::info().bytes; };
    p.disk = [] { return storage_analyzer::disk_of("/"); };
    p.now = dates::now_unix;
    return p;
}

std::optional<WatchReport> check(filesystem_scanner::IndexHolder& index,
                                 const risk_classifier::Roots& roots, const OpToken& op,
                                 const Probes& probes) {
    std::mutex mu;
    std::vector<WatchItem> collected;
    std::optional<uint64_t> trash;
    auto work = [&] {
        auto config = global_cleanup::GlobalConfig::preset("quick");
        global_cleanup::run(config, index, roots, op, [&](const global_cleanup::GlobalEvent& e) {
            const auto* done = std::get_if<global_cleanup::CategoryDone>(&e);
            if (!done) return;
            std::lock_guard lock(mu);
            for (const auto& c : done->candidates) {
                if (!c.recommended || c.entry.risk.level != risk_classifier::RiskLevel::cache ||
                    c.entry.risk.cloud)
                    continue;
                collected.push_back({c.entry.path, c.entry.fingerprint, c.entry.name,
                                     c.entry.allocated.value_or(0), done->id});
            }
        });
        if (probes.trash_bytes) trash = probes.trash_bytes();
    };
    // The check runs on a thread of its own at low CPU and I/O priority, in an
    // arena that borrows no worker of the shared pool: a pool worker lowered
    // here could not be raised again and would slow every later scan.
    bool ran = false;
    try {
        std::exception_ptr failure;
        std::thread quiet([&] {
            try {
                platform::quiet_pool(0);
                tbb::task_arena arena(1, 1);
                arena.execute(work);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        quiet.join();
        ran = true;
        if (failure) std::rethrow_exception(failure);
    } catch (const std::system_error&) {
    }
    if (!ran) work();  // no thread: the same work at the caller's priority

    if (!op.live()) return std::nullopt;
    WatchReport report;
    report.items = std::move(collected);
    std::erase_if(report.items, [](const WatchItem& i) { return i.allocated == 0; });
    std::sort(report.items.begin(), report.items.end(),
              [](const WatchItem& a, const WatchItem& b) { return a.allocated > b.allocated; });
    report.disk = probes.disk ? probes.disk() : std::nullopt;
    report.checkedUnix = probes.now ? probes.now() : dates::now_unix();
    for (const auto& i : report.items)
        report.totalBytes = units::saturating_add(report.totalBytes, i.allocated);
    report.lowDisk = report.disk && is_low(report.disk->totalBytes, report.disk->availableBytes);
    report.trashBytes = trash;
    return report;
}

}  // namespace watch
