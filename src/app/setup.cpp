#include "app/setup.hpp"

#include "app/storage_commands.hpp"
#include "app/tray.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "cleanup/watch.hpp"
#include "shell/bounded_reads.hpp"
#include "shell/durable_writes.hpp"
#include "shell/file_io.hpp"
#include "shell/i18n.hpp"
#include "shell/private_folders.hpp"
#include "shell/temporaries.hpp"
#include "shell/text.hpp"

namespace app {

std::atomic<bool> SHOW_WHEN_READY{false};

namespace {

using file_io::Fd;

// Copies `name` from the former folder into the data folder when it is a
// regular file there (not a link) and nothing of that name exists here. The
// copy is written whole under a temporary name and only then given its own,
// so a crash never leaves half a file that would read as damaged; a failed
// copy leaves nothing, so a later start tries again.
bool copy_one(int from_dir, const std::filesystem::path& to_dir, const char* name) {
    std::filesystem::path target = to_dir / name;
    struct stat there;
    if (::lstat(target.c_str(), &there) == 0) return false;
    struct stat st {};
    auto opened = file_io::open_regular_at(from_dir, name, O_NOFOLLOW, &st);
    if (!opened) return false;
    Fd in = std::move(*opened);
    auto fill = [&](int out) -> int {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(in.get(), buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (n == 0) return 0;
            if (int error = file_io::write_all(out, std::string_view(buf, static_cast<size_t>(n))))
                return error;
        }
    };
    // Private like every file of the data folder: the former ".env" holds a
    // provider key and "ai-cache.json" what was asked about the user's files.
    // The temporary is named as every durable write of that file names its
    // own, so the next such write sweeps what a killed copy left.
    return file_io::write_file_durably(target, file_io::temporary_base(target), fill,
                                       st.st_mode & 0600, false) == 0;
}

}  // namespace

uint64_t migrate_previous_data(const std::filesystem::path& data_dir) {
    std::filesystem::path parent = data_dir.parent_path();
    if (parent.empty() || parent == data_dir) return 0;
    std::filesystem::path former = parent / FORMER_APP_ID;
    std::error_code ec;
    if (!std::filesystem::is_directory(former, ec)) return 0;
    // Made private, as every maker of the data folder makes it: it holds the
    // journal, the settings and perhaps a provider's key.
    if (file_io::make_private_dirs(data_dir) != 0) return 0;
    Fd from(::open(former.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!from.valid()) return 0;
    uint64_t copied = 0;
    for (const char* name : MIGRATED_FILES)
        if (copy_one(from.get(), data_dir, name)) ++copied;
    return copied;
}

std::string migration_line(uint64_t count) {
    return text::subst("Données de Solbeck reprises : {} fichier(s).", {std::to_string(count)});
}

void show_main(const App& app) {
    if (app.desktop) app.desktop->show_main();
    app.emit("window-shown", nullptr);
}

void hide_main(const App& app) {
    if (app.desktop) app.desktop->hide_main();
}

void check_updates(const App& app) {
    show_main(app);
    app.emit("check-updates", nullptr);
}

void app_ready(const App& app) {
    if (SHOW_WHEN_READY.exchange(false)) show_main(app);
}

bool watch_enabled(const AppState& state) {
    return state.settings && watch::from_settings(state.settings->load()).enabled;
}

std::expected<Setup, std::string> setup(std::shared_ptr<shell::Desktop> desktop,
                                        const SetupOptions& options) {
    if (options.data_dir.empty())
        return std::unexpected(std::string("no per-user data folder could be resolved"));

    uint64_t copied = migrate_previous_data(options.data_dir);
    if (copied > 0) std::fprintf(stderr, "%s\n", migration_line(copied).c_str());

    // The AI environment files are read by open_state, before the settings.

    // Settings and language, then the state with its stores.
    auto state = open_state(options.data_dir);

    Setup out{App{std::move(desktop), state}, false, false};
    if (watch_enabled(*state)) {
        auto tray = create_tray(out.app);
        if (tray) {
            out.tray = true;
            for (const auto& a : options.args) {
                if (a == "--background") {
                    out.background = true;
                    break;
                }
            }
        } else {
            // Without a tray a hidden window could never be opened again: start
            // with the window instead.
            std::fprintf(stderr, "Icône de veille indisponible : %s\n", tray.error().c_str());
        }
    }

    if (out.background) {
        hide_main(out.app);
        SHOW_WHEN_READY.store(false);
    } else {
        SHOW_WHEN_READY.store(true);
        App app = out.app;
        int ms = options.show_fallback_ms;
        auto fallback = state->threads.start([app, ms] {
            // The exit step ends the wait: no show then.
            if (app.state->threads.sleep_for(ms) && SHOW_WHEN_READY.exchange(false)) show_main(app);
        });
        if (!fallback) return std::unexpected(fallback.error());
    }
    // The persisted index comes back on a thread of its own, so the window
    // never waits for a large file.
    if (auto restore = start_index_restore(out.app); !restore)
        return std::unexpected(restore.error());
    return out;
}

bool close_requested(const App& app, bool tray) {
    if (tray && app.state && watch_enabled(*app.state)) {
        hide_main(app);
        return false;
    }
    return true;
}

std::string stop_signal_line(int signo) {
    const char* name = signo == SIGTERM ? "SIGTERM" : signo == SIGINT ? "SIGINT" : "signal";
    return text::subst(
        i18n::tr("Arrêt demandé ({}) : les opérations en cours finissent leur élément et "
                 "s'arrêtent ; un second signal arrête tout aussitôt.",
                 "Stop requested ({}): the running operations finish their item and stop; a "
                 "second signal stops everything at once."),
        {name});
}

void exit_step(AppState& state, int join_ms) {
    stop_operations(state);
    std::optional<process::Child> child;
    {
        std::lock_guard lock(state.preview_child.mu);
        child.swap(state.preview_child.child);
    }
    if (child) child->kill();
    if (!state.threads.wait(join_ms))
        std::fprintf(stderr, "%s\n",
                     i18n::tr("Des opérations ne se sont pas arrêtées à temps.",
                              "Some operations did not stop in time.")
                         .c_str());
}

}  // namespace app
