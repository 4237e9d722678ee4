// vontrel-ipc: calls one IPC command of the real core from a shell.
//
//   vontrel-ipc [--data DIR] [--restore] [--until EVENT:KIND] [--timeout SECONDS]
//               [--linger SECONDS] [--then EVENT:KIND:N COMMAND JSON-ARGS]...
//               [--bus-notify] COMMAND ['JSON-ARGS' | @FILE]
//   vontrel-ipc [--data DIR] [--bus-notify] --watch-runs N
//               [--background]
//
// JSON-ARGS written "@FILE" are read from that file (a request too long
// for a command line: two thousand cleanup items, say).
//
// Prints the answer as one JSON line (a failure: the message on standard
// error, exit status 1) and every event as {"event": ..., "payload": ...}.
// With --until it waits for that event (KIND may be empty: any payload)
// before it exits; a time-out exits with status 3. --restore first starts the
// start-up restore of the scan index (its "index-restored" event is printed
// like any other); --linger keeps the process for that long after the answer
// and the awaited event, so that work after the event (the index file of a
// scan, say) can finish.
//
// An answer or an event line that cannot be written out (a full disk or a
// closed pipe on standard output) makes the program exit with status 4 (or
// the status it had already, when not 0), saying so on standard error: a
// script never takes an unwritten answer for success.
//
// VONTREL_TEST_TIME_SCALE (1 to 100), which the tests set for a slower build
// or machine, multiplies the --until time-out.
//
// --then calls a second command when the N-th event named EVENT (whose
// payload's "kind" is KIND; KIND empty: any payload) is emitted. The call is
// made from inside the emit, on the emitting thread, which waits for its
// answer: an operation that emits per item is held at that point, so a
// cancel sent this way lands before its next item. The answer is printed
// after the event as {"then": COMMAND, "answer": ...} or {"then": COMMAND,
// "error": MESSAGE}. The option may be given several times.
//
// The updater's commands ("plugin:updater|check", "plugin:updater|
// download_and_install") are run too; each progress message of a download is
// printed as {"channel": MESSAGE}. As on the page, an install comes after a
// check in the same process: "plugin:updater|download_and_install" first
// checks, prints {"check": ANSWER} and installs the release it found (a
// check that finds nothing newer fails). This tool has an update feed only when it
// is built with one (VONTREL_IPC_UPDATE_HOST and VONTREL_IPC_UPDATE_PUBKEY, the
// tests' build); it then installs over its own file.
//
// --watch-runs N runs N watch checks one after the other instead of a
// command and prints each report (null when a run was busy or superseded);
// with --background they run as the scheduler's do (notifications, automatic
// cleaning). --bus-notify also sends every notification to the session bus's
// notification service, as the window does.
//
// SIGTERM and SIGINT stop the program as the window stops: the operations
// under way are cancelled, each finishes its current item and sends its
// last event (a cleanup's "done" with `cancelled` true, its journal record
// written), then the program exits with 128 + the signal's number. A line
// on standard error tells the signal was taken; a second signal meanwhile
// ends the program at once. A signal the program was started with ignored
// stays ignored.
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/setup.hpp"
#include "app/storage_commands.hpp"
#include "app/updates.hpp"
#include "app/watch_run.hpp"
#include "shell/desktop.hpp"
#include "shell/file_io.hpp"
#include "shell/json_order.hpp"
#include "shell/json_read.hpp"
#include "shell/process.hpp"
#include "shell/shared_pool.hpp"

namespace {

std::mutex out_mu;
// The errno of the first line that could not be written to the standard
// output; 0 while every one was.
std::atomic<int> out_error{0};

// One whole line at a time: a line of the signal thread, written without
// this lock (a reader that stopped reading may hold a writer here), never
// falls inside another.
void print_line(const std::string& line, FILE* to) {
    std::lock_guard lock(out_mu);
    errno = 0;
    const bool written = std::fputs((line + "\n").c_str(), to) >= 0 && std::fflush(to) == 0;
    if (!written && to == stdout) {
        int expected = 0;
        out_error.compare_exchange_strong(expected, errno ? errno : EIO);
    }
}

// What the main thread waits for, whichever comes first: the command's
// answer, the awaited event, the end of a linger, a stop signal.
class Waits {
  public:
    void answered(app::Answer a) {
        {
            std::lock_guard lock(mu_);
            answer_ = std::move(a);
        }
        cv_.notify_all();
    }
    void seen() {
        {
            std::lock_guard lock(mu_);
            seen_ = true;
        }
        cv_.notify_all();
    }
    void signalled(int signo) {
        {
            std::lock_guard lock(mu_);
            signal_ = signo;
        }
        cv_.notify_all();
    }
    int signal() const {
        std::lock_guard lock(mu_);
        return signal_;
    }
    // Waits for the answer (or a signal) and takes it.
    std::optional<app::Answer> answer() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return answer_ || signal_; });
        return std::move(answer_);
    }
    // Waits `ms` at most for the awaited event (`until_event`: none, for a
    // linger) or a signal; true when the event was seen.
    bool event(bool until_event, int ms) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::milliseconds(ms),
                     [&] { return (until_event && seen_) || signal_; });
        return seen_;
    }

  private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::optional<app::Answer> answer_;
    bool seen_ = false;
    int signal_ = 0;
};

// SIGTERM and SIGINT, taken off any handler: blocked in every thread (the
// mask is set before the program starts a thread, and each thread inherits
// it; the programs it runs start with none), they are read from a signalfd
// by one thread, which this object owns and joins. The first calls `first`
// on that thread; a later one ends the program at once. When they cannot be
// read so, they are left as they were.
class StopSignals {
  public:
    explicit StopSignals(std::function<void(int)> first) : first_(std::move(first)) {
        sigemptyset(&set_);
        for (int signo : {SIGTERM, SIGINT}) {
            struct sigaction was {};
            if (::sigaction(signo, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
            sigaddset(&set_, signo);
        }
        if (::pthread_sigmask(SIG_BLOCK, &set_, nullptr) != 0) return;
        signals_ = file_io::Fd(::signalfd(-1, &set_, SFD_CLOEXEC));
        wake_ = file_io::Fd(::eventfd(0, EFD_CLOEXEC));
        if (signals_ && wake_) {
            try {
                thread_ = std::thread([this] { take(); });
                return;
            } catch (const std::system_error&) {
            }
        }
        ::pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
    }
    ~StopSignals() {
        if (!thread_.joinable()) return;
        const uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    void take() {
        bool stopping = false;
        for (;;) {
            pollfd fds[2] = {{signals_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            signalfd_siginfo info{};
            if (::read(signals_.get(), &info, sizeof info) != sizeof info) continue;
            const int signo = static_cast<int>(info.ssi_signo);
            // Every line is out already; the stream's lock may be held by a
            // writer that waits for its reader.
            if (stopping) _exit(128 + signo);
            stopping = true;
            std::fputs((app::stop_signal_line(signo) + "\n").c_str(), stderr);
            std::fflush(stderr);
            first_(signo);
        }
    }

    std::function<void(int)> first_;
    sigset_t set_;
    file_io::Fd signals_, wake_;
    std::thread thread_;
};

int usage() {
    std::fputs(
        "usage: vontrel-ipc [--data DIR] [--restore] [--until EVENT:KIND] [--timeout SECONDS] "
        "[--linger SECONDS] [--then EVENT:KIND:N COMMAND JSON-ARGS]... COMMAND ['JSON-ARGS' | "
        "@FILE]\n"
        "  --then  when the N-th EVENT with payload kind KIND (empty: any) is emitted, call\n"
        "          COMMAND from inside that emit and wait for its answer; repeatable\n"
        "  --watch-runs N  run N watch checks in a row instead of a command (--background:\n"
        "          as the scheduler does, which may notify and clean) and print each report\n"
        "  --bus-notify  show notifications on the session bus as well\n",
        stderr);
    return 2;
}

// One --then: the trigger, the command it calls and how many matching
// events were seen so far.
struct Then {
    std::string event, kind;
    unsigned long n = 1;
    std::string command;
    nlohmann::json args;
    unsigned long seen = 0;
};

// "EVENT:KIND:N" with N at least 1.
bool parse_trigger(const std::string& trigger, Then& t) {
    auto first = trigger.find(':');
    auto last = trigger.rfind(':');
    if (first == std::string::npos || first == last || first == 0) return false;
    t.event = trigger.substr(0, first);
    t.kind = trigger.substr(first + 1, last - first - 1);
    std::string n = trigger.substr(last + 1);
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) return false;
    t.n = std::stoul(n);
    return t.n >= 1;
}

bool matches(const Then& t, const shell::RecordingDesktop::Event& e) {
    if (e.name != t.event) return false;
    if (t.kind.empty()) return true;
    return e.payload.is_object() && e.payload.contains("kind") && e.payload["kind"] == t.kind;
}

// The recorder that also shows each notification on the session bus, the
// way the window does, so a notification daemon there sees what a user
// sees: sent by the application, with its icon and the hint that names its
// desktop entry (the identifier names both, as the build gives it to the
// window).
class BusDesktop : public shell::RecordingDesktop {
  public:
    std::expected<void, std::string> notify(const std::string& title,
                                            const std::string& body) override {
        GError* err = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (!bus) {
            std::string msg = err ? err->message : "no session bus";
            if (err) g_error_free(err);
            return std::unexpected(msg);
        }
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                              g_variant_new_string(VONTREL_IDENTIFIER));
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "Notify",
            g_variant_new("(susssasa{sv}i)", VONTREL_PRODUCT_NAME, 0u, VONTREL_IDENTIFIER,
                          title.c_str(), body.c_str(), nullptr, &hints, -1),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
        g_object_unref(bus);
        if (!reply) {
            std::string msg = err ? err->message : "notification refused";
            if (err) g_error_free(err);
            return std::unexpected(msg);
        }
        g_variant_unref(reply);
        return RecordingDesktop::notify(title, body);
    }
};

// VONTREL_TEST_TIME_SCALE when it is a number from 1 to 100, else 1.
double time_scale() {
    const char* v = std::getenv("VONTREL_TEST_TIME_SCALE");
    if (!v || !*v) return 1;
    char* end = nullptr;
    const double scale = std::strtod(v, &end);
    return *end == '\0' && scale >= 1 && scale <= 100 ? scale : 1;
}

[[noreturn]] void finish(app::AppState* state, int code) {
    if (state) app::stop_operations(*state);
    errno = 0;
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && out_error.load() == 0)
        out_error.store(errno ? errno : EIO);
    if (int error = out_error.load()) {
        std::fprintf(stderr, "vontrel-ipc: the standard output could not be written (%s)\n",
                     process::error_text(error).c_str());
        if (code == 0) code = 4;
    }
    std::fflush(stderr);
    // Operation threads may still be winding down; leave without running
    // destructors under them.
    _exit(code);
}

// The end after a stop signal: the operations stopped and waited for, as
// the window's exit does, then the signal's status.
[[noreturn]] void finish_on_signal(app::AppState* state, int signo) {
    if (state) app::exit_step(*state, app::SIGNAL_JOIN_MS);
    finish(nullptr, 128 + signo);
}

int invalid_arguments() {
    std::fprintf(stderr,
                 "vontrel-ipc: invalid JSON arguments (not JSON, or nested deeper than %d "
                 "levels)\n",
                 json_read::MAX_DEPTH);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: the data-parallel pool's size, as the app
    // sets it, then the signals. A benchmark's scan pool of more threads
    // (VONTREL_SCAN_THREADS) than the bound would let any pool have runs
    // without it.
    if (!std::getenv("VONTREL_SCAN_THREADS")) shared_pool::start();
    Waits waits;
    std::atomic<app::AppState*> stoppable{nullptr};
    StopSignals stop_signals([&](int signo) {
        waits.signalled(signo);
        if (app::AppState* s = stoppable.load()) app::stop_operations(*s);
    });
    std::string data_dir, until_event, until_kind, command, args_text = "{}";
    double timeout_s = 120, linger_s = 0;
    bool have_args = false, restore = false, bus_notify = false, background = false;
    long watch_runs = 0;
    std::vector<Then> thens;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--then") {
            Then t;
            if (i + 3 >= argc || !parse_trigger(argv[i + 1], t)) return usage();
            t.command = argv[i + 2];
            auto parsed = json_read::parse(argv[i + 3]);
            if (!parsed) return invalid_arguments();
            t.args = std::move(*parsed);
            thens.push_back(std::move(t));
            i += 3;
        } else if (a == "--data" && i + 1 < argc) {
            data_dir = argv[++i];
        } else if (a == "--until" && i + 1 < argc) {
            std::string trigger = argv[++i];
            auto colon = trigger.find(':');
            until_event = trigger.substr(0, colon);
            if (colon != std::string::npos) until_kind = trigger.substr(colon + 1);
        } else if (a == "--restore") {
            restore = true;
        } else if (a == "--bus-notify") {
            bus_notify = true;
        } else if (a == "--background") {
            background = true;
        } else if (a == "--watch-runs" && i + 1 < argc) {
            watch_runs = std::atol(argv[++i]);
        } else if (a == "--linger" && i + 1 < argc) {
            linger_s = std::atof(argv[++i]);
        } else if (a == "--timeout" && i + 1 < argc) {
            timeout_s = std::atof(argv[++i]);
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (command.empty()) {
            command = a;
        } else if (!have_args) {
            args_text = a;
            have_args = true;
        } else {
            return usage();
        }
    }
    if (command.empty() && watch_runs <= 0) return usage();

    if (args_text.starts_with("@")) {
        std::ifstream in(args_text.substr(1), std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "vontrel-ipc: cannot read %s\n", args_text.c_str() + 1);
            return 2;
        }
        args_text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Read as the window reads the page's messages.
    auto parsed_args = json_read::parse(args_text);
    if (!parsed_args) return invalid_arguments();
    nlohmann::json args = std::move(*parsed_args);

    std::shared_ptr<shell::RecordingDesktop> desktop =
        bus_notify ? std::make_shared<BusDesktop>() : std::make_shared<shell::RecordingDesktop>();
    auto state = app::open_state(data_dir.empty() ? app::default_data_dir()
                                                  : std::filesystem::path(data_dir));
#if defined(VONTREL_IPC_UPDATE_HOST) && defined(VONTREL_IPC_UPDATE_PUBKEY)
    {
        updater::Config config;
        config.endpoint = updater::endpoint_for(VONTREL_IPC_UPDATE_HOST);
        config.pubkey = VONTREL_IPC_UPDATE_PUBKEY;
        config.program = updater::running_program();
        state->updater = std::make_shared<updater::Updater>(std::move(config));
    }
#endif
    stoppable.store(state.get());
    // A signal before the operations could be stopped: none is started.
    if (int signo = waits.signal()) finish_on_signal(state.get(), signo);
    app::Dispatcher dispatcher(app::App{desktop, state});
    app::wire_all(dispatcher);
    std::mutex thens_mu;
    desktop->on_event = [&](const shell::RecordingDesktop::Event& e) {
        nlohmann::ordered_json line;
        line["event"] = e.name;
        line["payload"] = e.payload;
        print_line(json_order::compact(line), stdout);
        std::vector<const Then*> due;
        {
            std::lock_guard lock(thens_mu);
            for (auto& t : thens)
                if (matches(t, e) && ++t.seen == t.n) due.push_back(&t);
        }
        // Called without our lock: the command may emit events of its own.
        for (const Then* t : due) {
            std::promise<app::Answer> replied;
            auto reply = replied.get_future();
            nlohmann::ordered_json out;
            out["then"] = t->command;
            if (!dispatcher.invoke(t->command, t->args,
                                   [&](app::Answer a) { replied.set_value(std::move(a)); })) {
                out["error"] = app::command_not_found(t->command);
            } else if (auto a = reply.get(); !a) {
                out["error"] = a.error();
            } else {
                out["answer"] = a->json();
            }
            print_line(json_order::compact(out), stdout);
        }
        if (!until_event.empty() && e.name == until_event &&
            (until_kind.empty() || (e.payload.is_object() && e.payload.contains("kind") &&
                                    e.payload["kind"] == until_kind)))
            waits.seen();
    };
    if (restore) {
        if (auto started = app::start_index_restore(app::App{desktop, state}); !started) {
            print_line(started.error(), stderr);
            finish(state.get(), 1);
        }
    }

    // Watch runs one after the other, as the scheduler (--background) or a
    // check asked for makes them; each report is printed as a line.
    for (long run = 0; run < watch_runs; ++run) {
        auto report = app::run_watch(app::App{desktop, state}, background);
        print_line(json_order::compact(report ? watch::to_json(*report) : nlohmann::ordered_json()),
                   stdout);
        if (int signo = waits.signal()) finish_on_signal(state.get(), signo);
        if (run + 1 == watch_runs) finish(state.get(), 0);
    }

    auto on_answer = [&](app::Answer a) { waits.answered(std::move(a)); };
    auto on_channel = [&](const nlohmann::ordered_json& m) {
        nlohmann::ordered_json line;
        line["channel"] = m;
        print_line(json_order::compact(line), stdout);
    };
    if (command == app::UPDATE_INSTALL) {
        auto found = app::check_update(*state);
        if (!found) {
            print_line(found.error(), stderr);
            finish(state.get(), 1);
        }
        nlohmann::ordered_json line;
        line["check"] = found->json();
        print_line(json_order::compact(line), stdout);
        if (!found->json().is_object()) {
            print_line("vontrel-ipc: no newer version is offered", stderr);
            finish(state.get(), 1);
        }
        args = {{"rid", found->json()["rid"]}};
    }
    if (int signo = waits.signal()) finish_on_signal(state.get(), signo);
    bool handled =
        app::run_update_command(app::App{desktop, state}, command, args, on_channel, on_answer) ||
        dispatcher.invoke(command, std::move(args), on_answer);
    if (!handled) {
        print_line(app::command_not_found(command), stderr);
        finish(state.get(), 1);
    }
    auto answered = waits.answer();
    if (!answered) finish_on_signal(state.get(), waits.signal());
    auto& result = *answered;
    if (!result) {
        print_line(result.error(), stderr);
        finish(state.get(), 1);
    }
    if (const std::string* text = result->written())
        print_line(*text, stdout);
    else
        print_line(result->json_text(), stdout);

    if (int signo = waits.signal()) finish_on_signal(state.get(), signo);
    if (!until_event.empty()) {
        int ms = static_cast<int>(timeout_s * time_scale() * 1000);
        const bool seen = waits.event(true, ms);
        if (int signo = waits.signal()) finish_on_signal(state.get(), signo);
        if (!seen) {
            print_line("vontrel-ipc: timed out waiting for " + until_event + ":" + until_kind,
                       stderr);
            finish(state.get(), 3);
        }
    }
    if (linger_s > 0) {
        waits.event(false, static_cast<int>(linger_s * 1000));
        if (int signo = waits.signal()) finish_on_signal(state.get(), signo);
    }
    finish(state.get(), 0);
}
