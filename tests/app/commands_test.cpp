/*
 * Checks how commands are declared, how their JSON arguments are read and refused, and what their
 * answers hold. Most tests build an app::App over a state kept in a temporary folder, wire one
 * body or all of them into a Dispatcher, then invoke a command by name and examine the Answer
 * given to the callback. A command may answer on another thread, so such calls pass the answer
 * through a promise and wait; where a test expects the answer before invoke returns, a plain
 * optional is enough. The state and the recording desktop are shared with the dispatcher, so a
 * test can prepare them first and afterwards see which slots, files or events a call touched.
 * Bodies must be wired before their names are invoked.
 */
#include "app/commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <set>
#include <thread>

#include "rules/risk_classifier.hpp"
#include "shell/text.hpp"
#include "test_support.hpp"

namespace commands_test {

using app::Answer;
using app::Call;
using app::Runs;
using nlohmann::json;

// Each name is inserted once and each entry adds to at most one of the two totals. As 36 and 54
// make 90, an entry that ran in neither way, or in the wrong one, would upset a total.
TEST(CommandTable, NinetyUniqueNamesWithTheirThreads) {
    // The set compares the characters of the names, not their addresses. It holds views, so the
    // table's text has to live as long as the loop that fills it.
    std::set<std::string_view> names;
    int ipc = 0, blocking = 0;
    for (const auto& def : app::command_table()) {
        EXPECT_TRUE(names.insert(def.name).second) << def.name;
        EXPECT_GE(def.name.size(), 7u) << def.name;
        EXPECT_LE(def.name.size(), 26u) << def.name;
        for (char c : def.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << def.name;
        // The comparison adds 1 when it holds and 0 when it does not.
        ipc += def.runs == Runs::Ipc;
        blocking += def.runs == Runs::Blocking;
    }
    EXPECT_EQ(names.size(), 90u);
    EXPECT_EQ(ipc, 36);
    // 49 on the blocking pool, and the 5 whose work waits on a provider or
    // fails at once, which run there too.
    EXPECT_EQ(blocking, 54);
}

// Argument extraction: one table over the readers and their conventions.
TEST(CommandArgs, ConventionsOfEveryReader) {
    // The readers return different types, so a row cannot hold one as a plain function pointer; it
    // names the reader here and the switch below makes the call.
    enum Reader { Text, U64, Count, Bool, Texts, OptText, OptBool, OptU64 };
    // Each row is read under the key "k", so a row without a lower-case "k" stands for an absent
    // argument. `ok` tells whether the reader must give a value, and `note` names the row when a
    // check fails.
    struct Case {
        const char* args;
        Reader reader;
        bool ok;
        const char* note;
    } cases[] = {
        {R"({"k":"a"})", Text, true, "text"},
        {R"({})", Text, false, "missing text"},
        {R"({"k":null})", Text, false, "null is absent"},
        {R"({"k":5})", Text, false, "number for text"},
        {R"({"k":"a","other":[1,2]})", Text, true, "extra keys ignored"},
        {R"({"K":"a"})", Text, false, "keys are case-sensitive"},
        {R"({"k":18446744073709551615})", U64, true, "u64 max"},
        {R"({"k":-1})", U64, false, "negative u64"},
        {R"({"k":7.0})", U64, false, "float u64"},
        {R"({"k":"7"})", U64, false, "string u64"},
        {R"({"k":200})", Count, true, "count"},
        {R"({"k":-3})", Count, false, "negative count"},
        {R"({"k":true})", Bool, true, "bool"},
        {R"({"k":1})", Bool, false, "number for bool"},
        {R"({"k":["a","b"]})", Texts, true, "array of text"},
        {R"({"k":["a",1]})", Texts, false, "array with a number"},
        {R"({"k":"a"})", Texts, false, "text for array"},
        {R"({})", OptText, true, "optional absent"},
        {R"({"k":null})", OptText, true, "optional null"},
        {R"({"k":3})", OptText, false, "optional of the wrong kind"},
        {R"({"k":null})", OptBool, true, "optional bool null"},
        {R"({"k":"x"})", OptBool, false, "optional bool of the wrong kind"},
        {R"({"k":9})", OptU64, true, "optional u64"},
        {R"([1,2])", OptU64, true, "arguments that are no object give nothing"},
        {R"([1,2])", Text, false, "arguments that are no object lack the key"},
    };
    for (const auto& c : cases) {
        // An App with nothing in it is enough: these readers need the arguments, and the command's
        // name for their error message.
        Call call("some_command", json::parse(c.args), app::App{});
        std::string error;
        bool ok = false;
        // Brings the readers' different result types down to one flag and one message. The error
        // is read only when there is no value, because asking a std::expected that holds a value
        // for its error is undefined.
        auto take = [&](const auto& r) {
            ok = r.has_value();
            if (!ok) error = r.error();
        };
        switch (c.reader) {
            case Text:
                take(call.text("k"));
                break;
            case U64:
                take(call.u64("k"));
                break;
            case Count:
                take(call.count("k"));
                break;
            case Bool:
                take(call.boolean("k"));
                break;
            case Texts:
                take(call.texts("k"));
                break;
            case OptText:
                take(call.opt_text("k"));
                break;
            case OptBool:
                take(call.opt_bool("k"));
                break;
            case OptU64:
                take(call.opt_u64("k"));
                break;
        }
        EXPECT_EQ(ok, c.ok) << c.note;
        // A refusal has to name both the command and the key in backquotes, so that a caller can
        // tell which argument of which call was wrong.
        if (!ok) {
            EXPECT_NE(error.find("some_command"), std::string::npos) << c.note << ": " << error;
            EXPECT_NE(error.find("`k`"), std::string::npos) << c.note << ": " << error;
        }
    }
    // The table only tells success from failure. Here the content is checked too: a null optional
    // succeeds with no value, which differs from failing, and a text that is there comes out
    // whole.
    Call call("c", json::parse(R"({"k":null, "t":"x"})"), app::App{});
    EXPECT_EQ(call.opt_text("k").value(), std::nullopt);
    EXPECT_EQ(call.opt_text("t").value(), std::optional<std::string>("x"));
}

// Every path a command receives, alone, in a list or inside a record, comes
// out in one spelling, whatever separators it was written with: a folder
// asked as "old/" is the folder "old" for every command. An entry a record
// keeps as the user wrote it stays as written.
TEST(CommandArgs, PathsComeOutInTheirNormalForm) {
    // `read` is what a normalized path must be. Repeated and final slashes go, but "//" keeps one
    // slash, since an empty path would no longer be the root. The last row ends in a backslash and
    // a slash: only the slash is dropped, as a backslash is an ordinary character of a name here.
    struct Case {
        const char* written;
        const char* read;
    } cases[] = {
        {"/home/u/old/", "/home/u/old"},
        {"/home//u///old", "/home/u/old"},
        {"/home/u/old", "/home/u/old"},
        {"/", "/"},
        {"//", "/"},
        {"/a b/c\\/", "/a b/c\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        // nlohmann::json takes a braced list for an object only when every element is a
        // two-element list that starts with a string. The inner list holds two plain strings, so
        // "many" is an array while the outer list is an object.
        Call call("some_command", {{"one", c.written}, {"many", {c.written, "/x//"}}}, app::App{});
        EXPECT_EQ(app::arg::path("one").read(call, "one").value(), c.read);
        EXPECT_EQ(app::arg::paths("many").read(call, "many").value(),
                  (std::vector<std::string>{c.read, "/x"}));
        // The same array read as stored paths: both entries keep their slashes, so "/x//" is not
        // turned into "/x" as it is by the reader above.
        EXPECT_EQ(app::arg::stored_paths("many").read(call, "many").value(),
                  (std::vector<std::string>{c.written, "/x//"}));
    }
    // Inside a record: the items of a dry run, and the copy each one keeps.
    test_support::TempDir dir;
    test_support::write_file(dir / "old/notes.txt", "notes");
    test_support::write_file(dir / "kept.txt", "kept");
    app::Dispatcher d(
        app::App{std::make_shared<shell::RecordingDesktop>(), app::open_state(dir / "data")});
    app::wire_all(d);
    // Both the item and its `keep` copy carry final slashes, so the path inside the nested record
    // has to get through the reading as well.
    const json item = {
        {"path", (dir / "old").string() + "//"},
        {"fingerprint", "f"},
        {"keep", {{"path", (dir / "kept.txt").string() + "/"}, {"fingerprint", "f"}}}};
    // The callback may run on another thread. The future holds this one until the answer is set,
    // so the promise is not destroyed while the callback still has to use it.
    std::promise<Answer> answer;
    ASSERT_TRUE(d.invoke("simulate_cleanup", {{"items", {item}}, {"action", "trash"}},
                         [&](Answer a) { answer.set_value(std::move(a)); }));
    auto got = answer.get_future().get();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["items"][0]["path"], (dir / "old").string()) << *got;
}

// A body wired with its arguments described runs only once every argument
// is read, in order, and gets them typed.
TEST(Dispatcher, DescribedArgumentsAreReadInOrderBeforeTheBody) {
    test_support::TempDir dir;
    app::Dispatcher d(app::App{nullptr, app::open_state(dir.path())});
    // A record reader turns the JSON value into a typed one or gives an error. Its own text, "not
    // even", names neither key nor command; the checks below want both, so they have to be added
    // around it.
    auto even = [](const json& v) -> std::expected<int, std::string> {
        if (!v.is_number_integer() || v.get<int>() % 2) return std::unexpected("not even");
        return v.get<int>();
    };
    std::vector<std::string> ran;
    // The parameters after the Call follow the order of the descriptions: a text gives a string,
    // an optional number a std::optional, and the record reader its own int.
    d.wire("app_ready",
           app::args(app::arg::text("a"), app::arg::opt_u64("b"), app::arg::record("c", even)),
           [&](Call&, std::string a, std::optional<uint64_t> b, int c) -> Answer {
               // An absent `b` is written "-", which cannot be mistaken for a number that was
               // sent, 0 included. The row with a "x" and c 2 therefore leaves "x/-/2".
               ran.push_back(a + "/" + (b ? std::to_string(*b) : "-") + "/" + std::to_string(c));
               return nullptr;
           });
    struct Case {
        const char* args;
        const char* error;  // the key the error names, or null when the body runs
    } cases[] = {
        {R"({"a":"x","c":2})", nullptr},
        {R"({"a":"x","b":7,"c":4,"d":0})", nullptr},
        {R"({"b":"no","c":3})", "`a`"},  // the first missing argument wins
        {R"({"a":"x","b":"no","c":3})", "`b`"},
        {R"({"a":"x","c":3})", "`c`"},
        {R"({"a":"x"})", "`c`"},
    };
    for (const auto& c : cases) {
        // No promise is needed: app_ready answers on the calling thread before invoke returns, and
        // the check after the call fails if it did not.
        std::optional<Answer> got;
        ASSERT_TRUE(
            d.invoke("app_ready", json::parse(c.args), [&](Answer a) { got = std::move(a); }));
        ASSERT_TRUE(got) << c.args;
        if (!c.error) {
            EXPECT_TRUE(*got) << c.args << ": " << got->error();
            continue;
        }
        ASSERT_FALSE(*got) << c.args;
        EXPECT_NE(got->error().find(c.error), std::string::npos) << got->error();
        EXPECT_NE(got->error().find("app_ready"), std::string::npos) << got->error();
    }
    // Six calls were made and only two entries are there, in the order of the calls, so none of
    // the four refused calls reached the body.
    EXPECT_EQ(ran, (std::vector<std::string>{"x/-/2", "x/7/4"}));
}

// The first half wires a command that runs on the calling thread, the second one that runs
// elsewhere. The same invoke serves both; the name alone decides which way a body runs.
TEST(Dispatcher, SynchronousAndAsynchronousPaths) {
    test_support::TempDir dir;
    app::Dispatcher d(app::App{nullptr, app::open_state(dir.path())});
    auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    d.wire("app_ready", [&](Call&) -> Answer {
        ran_on = std::this_thread::get_id();
        return nlohmann::ordered_json(1);
    });
    // A plain bool is enough without a lock because this callback runs on the calling thread. If
    // the command moved to another thread, both this flag and `ran_on` would be shared without
    // protection.
    bool replied = false;
    ASSERT_TRUE(d.invoke("app_ready", json::object(), [&](Answer a) {
        replied = true;
        EXPECT_EQ(a.value(), 1);
    }));
    EXPECT_TRUE(replied) << "an IPC-thread command answers before the handler returns";
    EXPECT_EQ(ran_on, caller);

    std::promise<void> release;
    // A shared_future can be copied, which a plain future cannot, so the lambda that captures it
    // by value stays copyable and can be kept as a command's body.
    auto gate = release.get_future().share();
    d.wire("get_settings", [&, gate](Call&) -> Answer {
        // Holds the body until the test opens the gate. If this command ran on the calling thread,
        // invoke would never return and the test would hang here instead of reporting a failure.
        gate.wait();
        return nlohmann::ordered_json(std::this_thread::get_id() != caller);
    });
    std::promise<Answer> answered;
    ASSERT_TRUE(d.invoke("get_settings", json::object(),
                         [&](Answer a) { answered.set_value(std::move(a)); }));
    auto result = answered.get_future();
    // The wait cannot end early on a slow or a fast machine: the body is still held by the gate,
    // so no answer can exist yet. The 50 ms only give a wrong early answer time to show itself.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "an asynchronous command returns before its body finishes";
    // The gate has to open before the result is asked for, or the body and this thread would wait
    // for each other without end.
    release.set_value();
    EXPECT_EQ(result.get().value(), true) << "and runs off the delivering thread";
}

// The names miss real ones by a capital letter, a final space, a cut or an added character, so a
// lookup that trimmed, ignored case or matched prefixes would fail here. invoke reports this
// through its return value and leaves the callback alone, so a caller that gets false has to reply
// itself.
TEST(Dispatcher, UnknownAndUnwiredNamesAreNotHandled) {
    test_support::TempDir dir;
    app::Dispatcher d(app::App{nullptr, app::open_state(dir.path())});
    app::wire_all(d);
    for (const char* name :
         {"nope", "Get_settings", "get_settings ", "get", "", "cancel_tree_scan_"}) {
        bool replied = false;
        EXPECT_FALSE(d.invoke(name, json::object(), [&](Answer) { replied = true; })) << name;
        EXPECT_FALSE(replied) << name;
    }
    EXPECT_EQ(app::command_not_found("nope"), "Command nope not found");
}

// Every command has one body: wiring a name twice (two command files
// wiring it, say) stops the program instead of keeping the last body, as
// wiring a name outside the table does. wire_all wires each name once.
TEST(DispatcherDeathTest, ANameWiredTwiceOrOutsideTheTableStopsTheProgram) {
    // In this style GoogleTest starts the test program again for each death check instead of only
    // forking, which suits a process that may already have threads. The child runs this test from
    // its beginning, so the folder and the state above are made anew there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test_support::TempDir dir;
    auto state = app::open_state(dir.path());
    auto body = [](Call&) -> Answer { return nullptr; };
    // The first wiring has to succeed and the second to end the process. The message is matched as
    // a regular expression against what the child wrote to its error output.
    EXPECT_DEATH(
        {
            app::Dispatcher d(app::App{nullptr, state});
            d.wire("history", body);
            d.wire("history", body);
        },
        "Commande câblée deux fois : history");
    EXPECT_DEATH(
        {
            app::Dispatcher d(app::App{nullptr, state});
            d.wire("no_such_command", body);
        },
        "Commande inconnue câblée : no_such_command");
    // Exit code 0 needs two things: wire_all finishes without stopping on a repeated or unknown
    // name, and app_entry is wired afterwards. The explicit exit is required, since a statement
    // that merely ends counts as a failure.
    EXPECT_EXIT(
        {
            app::Dispatcher all(app::App{nullptr, state});
            app::wire_all(all);
            std::exit(all.wired("app_entry") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The exception must not leave the dispatcher: it becomes an ordinary error answer that still
// carries the exception's text. Without that, the future below would never be ready.
TEST(Dispatcher, ABodyThatThrowsFailsOnlyItsCall) {
    test_support::TempDir dir;
    app::Dispatcher d(app::App{nullptr, app::open_state(dir.path())});
    d.wire("history", [](Call&) -> Answer { throw std::runtime_error("boom"); });
    std::promise<Answer> answered;
    d.invoke("history", json::object(), [&](Answer a) { answered.set_value(std::move(a)); });
    auto a = answered.get_future().get();
    ASSERT_FALSE(a.has_value());
    EXPECT_NE(a.error().find("boom"), std::string::npos);
}

// A Value holds either JSON text already written or a built JSON value. Both have to compare and
// index alike, while the text form is sent with its characters untouched.
TEST(AnswerValue, WrittenTextReadsLikeTheValueAndIsSentAsItIs) {
    // "b" stands before "a" so that any sorting of the keys would change the text and be noticed.
    const std::string text = R"({"b":[1,{"x":"é"}],"a":null})";
    app::Value written = app::Value::text(text);
    app::Value built = nlohmann::ordered_json::parse(text);
    EXPECT_TRUE(written.is_text());
    EXPECT_FALSE(built.is_text());
    EXPECT_EQ(written.json_text(), text);
    // written() gives a pointer to the text for the first form and null for the second, so it must
    // be tested before it is followed.
    ASSERT_NE(written.written(), nullptr);
    EXPECT_EQ(built.written(), nullptr);
    EXPECT_EQ(built.json_text(), text) << "declared key order kept";
    EXPECT_EQ(written, built.json());
    EXPECT_EQ(written["b"][1]["x"], "é");
    EXPECT_EQ(written.size(), 2u);
    // A built value is sent with bytes that are not UTF-8 replaced.
    EXPECT_EQ(app::Value(nlohmann::ordered_json("a\xff")).json_text(), "\"a\xEF\xBF\xBD\"");
    // Broken text is accepted when the Value is made and does not throw when it is read; it shows
    // only as a discarded JSON value.
    EXPECT_TRUE(app::Value::text("{oops").json().is_discarded());
    EXPECT_EQ(app::Value(nullptr).json_text(), "null");
}

// Every start command refuses an id that its cancel could never reach (0)
// and the id of the run going on, before anything starts; the slot keeps
// what it held.
TEST(StartCommands, IdZeroAndTheRunningIdAreRefused) {
    test_support::TempDir dir;
    auto desktop = std::make_shared<shell::RecordingDesktop>();
    auto state = app::open_state(dir.path());
    app::Dispatcher d(app::App{desktop, state});
    app::wire_all(d);
    test_support::English english;
    // `slot` is a handle on the state's own slot, so storing through it changes what the command
    // sees. `args` leaves the id out; it is added under `key` for each attempt, because the
    // commands name it differently.
    struct Case {
        const char* command;
        const char* key;
        OpSlot slot;
        json args;
    } cases[] = {
        {"start_cleanup",
         "opId",
         state->cleanup_op,
         {{"items", json::array()}, {"action", "trash"}, {"confirmation", ""}}},
        {"start_tree_scan", "scanId", state->tree_scan_op, {{"root", dir.path().native()}}},
        {"start_global_scan",
         "scanId",
         state->global_scan_op,
         {{"config", {{"categories", json::array()}}}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.command);
        // An id of 0 is refused both when the slot is free (0) and when run 9 holds it. The slot
        // is read again after each refusal to show that neither value was replaced.
        for (uint64_t held : {0u, 9u}) {
            c.slot->store(held);
            json args = c.args;
            args[c.key] = uint64_t{0};
            std::optional<Answer> got;
            ASSERT_TRUE(d.invoke(c.command, args, [&](Answer a) { got = std::move(a); }));
            // The first half checks that the answer came before invoke returned, the second that
            // it is an error.
            ASSERT_TRUE(got && !*got);
            EXPECT_EQ(got->error(), std::string("invalid args `") + c.key + "` for command `" +
                                        c.command +
                                        "`: invalid value: integer `0`, expected a non-zero "
                                        "operation id");
            EXPECT_EQ(c.slot->load(), held);
        }
        // Run 9 exists only as a number in the slot; no operation stands behind it. Sending the
        // same id must be refused with a message about the running operation, not about the
        // argument.
        c.slot->store(9);
        json args = c.args;
        args[c.key] = uint64_t{9};
        std::optional<Answer> got;
        ASSERT_TRUE(d.invoke(c.command, args, [&](Answer a) { got = std::move(a); }));
        ASSERT_TRUE(got && !*got);
        EXPECT_EQ(got->error(), "An operation with id 9 is already running.");
        EXPECT_EQ(c.slot->load(), 9u);
        // No thread will give this slot back, so the test frees it itself before the next command.
        c.slot->store(0);
    }
    EXPECT_TRUE(desktop->events().empty()) << "nothing was started";
}

// A desktop whose emit throws (a payload it cannot write, say) costs that
// event only: the operation thread goes on and sends its final report.
TEST(StartCommands, AnEmitThatThrowsDoesNotEndTheRun) {
    test_support::TempDir dir;
    auto desktop = std::make_shared<shell::RecordingDesktop>();
    // The hook throws for "item" events and lets the final one through. It looks at the payload's
    // kind only after checking that it is an object, because value() throws on other JSON types.
    // It is set before the command starts, since the operation thread will call it.
    desktop->on_event = [](const shell::RecordingDesktop::Event& e) {
        if (e.payload.is_object() && e.payload.value("kind", "") == "item")
            throw std::runtime_error("cannot write this payload");
    };
    auto state = app::open_state(dir / "data");
    std::filesystem::path home = dir / "home";
    // The protected roots are built from the test's own home folder, and before the run starts,
    // because the two files below it are really going to be deleted.
    state->protected_roots.replace(risk_classifier::Roots::for_os(home, 2));
    test_support::write_file(home / "Projects/a.txt", "a");
    test_support::write_file(home / "Projects/b.txt", "b");
    app::Dispatcher d(app::App{desktop, state});
    app::wire_all(d);
    test_support::English english;
    json items = json::array();
    for (const char* name : {"a.txt", "b.txt"}) {
        auto p = home / "Projects" / name;
        // The run deletes these files for good, so each item carries the fingerprint of the file
        // as it is now rather than a made-up one.
        items.push_back({{"path", p.native()}, {"fingerprint", test_support::fingerprint_of(p)}});
    }
    json args = {
        {"items", items}, {"action", "delete"}, {"confirmation", "DELETE"}, {"opId", uint64_t{3}}};
    // Capturing starts before the command, so that whatever the operation thread writes about the
    // failed events is caught from its first line.
    testing::internal::CaptureStderr();
    std::optional<Answer> got;
    ASSERT_TRUE(d.invoke("start_cleanup", args, [&](Answer a) { got = std::move(a); }));
    // This answer only says that the run was accepted; the deletions go on in another thread and
    // their outcome comes as an event.
    ASSERT_TRUE(got && *got) << (got ? got->error() : "");
    ASSERT_TRUE(desktop->wait_for("cleanup", "done", test_support::scaled_ms(30000)));
    // The thread gives its slot back as its very last step.
    ASSERT_TRUE(state->threads.wait(test_support::scaled_ms(30000)));
    EXPECT_EQ(state->cleanup_op->load(), 0u);
    // The capture ends only after the threads have finished, so their last message is included.
    std::string err = testing::internal::GetCapturedStderr();
    auto events = desktop->events();
    // The two item events threw and were not recorded, which leaves the final report alone. It
    // still counts both files as done, so a lost event did not turn into a failed deletion.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["report"]["done"], 2);
    EXPECT_FALSE(std::filesystem::exists(home / "Projects/a.txt"));
    EXPECT_FALSE(std::filesystem::exists(home / "Projects/b.txt"));
    EXPECT_NE(err.find("cannot write this payload"), std::string::npos) << err;
}

// Every command that takes a path, alone or inside a record, refuses one
// that is not a whole absolute path before it does anything, with the
// user's message naming it: a "." or ".." component, a NUL byte (at which
// the system would stop reading, another place: "notes.txt\0.csv" would
// write over "notes.txt") or a relative path (resolved against whatever
// folder the process runs in). Nothing is written, started or stored. The
// entries a record keeps as written (`kept`: the settings' exclusions and
// rule folders, a scan's custom rules, the projects' extra folders) refuse
// only the first two: a relative one is skipped where it is used.
TEST(CommandArgs, PathsThatAreNotWholeAndAbsoluteAreRefusedByEveryCommand) {
    test_support::TempDir dir;
    auto desktop = std::make_shared<shell::RecordingDesktop>();
    auto state = app::open_state(dir / "data");
    app::Dispatcher d(app::App{desktop, state});
    app::wire_all(d);
    test_support::English english;
    const std::string good = dir.path().string();
    test_support::write_file(dir / "notes.txt", "the user's notes");
    test_support::write_file(dir / "data/settings.json", R"({"exclusions":[]})");
    // Kept as raw text, so the comparison at the end would notice even a rewrite that left the
    // settings' meaning the same.
    const std::string settings_before = test_support::read_file(dir / "data/settings.json");
    // Each kind has two expected endings, because path arguments and kept entries follow different
    // rules. "home/../x" shows it: it is both relative and dotted, and a path argument is refused
    // as relative while a kept entry is refused for its dots. `bad` is a std::string because a C
    // string would end at the NUL byte.
    struct Kind {
        const char* what;
        std::string bad;  // a file name may follow it
        const char* refusal_ends;
        const char* kept_refusal_ends;  // null: a kept entry passes
    } kinds[] = {
        {"dots", (dir / "home/../..").string(), "” has a “.” or “..” component.",
         "” has a “.” or “..” component."},
        {"nul", (dir / "notes.txt").string() + std::string(1, '\0') + ".x",
         "” holds a NUL character.", "” holds a NUL character."},
        {"relative dots", "home/../x", "” is relative: give its full path, starting from /.",
         "” has a “.” or “..” component."},
        {"relative", "small", "” is relative: give its full path, starting from /.", nullptr},
        {"home shorthand", "~/notes.txt", "” is relative: give its full path, starting from /.",
         nullptr},
    };
    for (const auto& kind : kinds) {
        const std::string& bad = kind.bad;
        const json item = {{"path", bad}, {"fingerprint", "f"}};
        // The item's own path is good and only the copy it keeps is bad, so the refusal proves
        // that the nested record is checked too.
        const json kept = {
            {"path", good}, {"fingerprint", "f"}, {"keep", {{"path", bad}, {"fingerprint", "f"}}}};
        // One row for each place where a command takes a path. Where a command takes two, a row
        // spoils one and leaves the other good, so that the refusal can only come from the bad
        // one.
        struct Case {
            const char* command;
            json args;
            bool kept = false;  // the path is a kept entry
        } cases[] = {
            {"list_directory", {{"path", bad}}},
            {"properties", {{"path", bad}}},
            {"reveal_in_file_manager", {{"path", bad}}},
            {"quick_look", {{"path", bad}}},
            {"start_tree_scan", {{"root", bad}, {"scanId", 5}}},
            {"start_duplicates", {{"root", bad}, {"minSize", 1}, {"scanId", 5}}},
            {"simulate_cleanup", {{"items", {item}}, {"action", "trash"}}},
            {"simulate_cleanup", {{"items", {kept}}, {"action", "trash"}}},
            {"start_cleanup",
             {{"items", {item}}, {"action", "trash"}, {"confirmation", ""}, {"opId", 5}}},
            {"set_exclusions", {{"paths", {good, bad}}}},
            {"save_settings", {{"settings", {{"exclusions", {good, bad}}}}}, true},
            {"save_settings",
             {{"settings",
               {{"globalCleanup",
                 {{"categories", json::array()}, {"customRules", {{{"folder", bad}}}}}}}}},
             true},
            {"restore_item", {{"path", bad}}},
            {"export_history", {{"path", bad + "/h.csv"}}},
            {"export_history", {{"path", bad + ".csv"}}},
            {"save_support_report", {{"path", bad + "/r.txt"}, {"full", false}}},
            {"save_support_report", {{"path", bad + ".txt"}, {"full", false}}},
            {"start_compression_estimate", {{"paths", {bad}}, {"opId", 5}}},
            {"start_compression", {{"paths", {good}}, {"target", bad + "/a.zip"}, {"opId", 5}}},
            {"start_compression", {{"paths", {bad}}, {"target", good + "/a.zip"}, {"opId", 5}}},
            {"start_in_place_compression", {{"paths", {bad}}, {"opId", 5}}},
            {"start_archive", {{"paths", {bad}}, {"destination", good}, {"opId", 5}}},
            {"start_archive", {{"paths", {good}}, {"destination", bad}, {"opId", 5}}},
            {"app_entry", {{"path", bad}}},
            {"app_leftovers", {{"path", bad}}},
            {"app_installed", {{"key", bad}}},
            {"ai_preview", {{"path", bad}}},
            {"ai_cached", {{"path", bad}}},
            {"ai_explain", {{"path", bad}, {"refresh", false}}},
            {"start_cloud_free", {{"items", {item}}, {"opId", 5}}},
            {"start_git_projects", {{"extra", {bad}}, {"scanId", 5}}, true},
            {"run_dev_action", {{"kind", "cargo"}, {"target", bad}}},
            {"start_global_scan",
             {{"config", {{"categories", json::array()}, {"customRules", {{{"folder", bad}}}}}},
              {"scanId", 5}},
             true},
        };
        for (const auto& c : cases) {
            const char* ends = c.kept ? kind.kept_refusal_ends : kind.refusal_ends;
            // A kept entry that is merely relative is accepted, so the command would really run;
            // such pairs are left out here.
            if (!ends) continue;
            // By default dump throws on bytes that are not UTF-8; the replace handler keeps the
            // trace from failing on an unusual path.
            SCOPED_TRACE(std::string(kind.what) + ": " + c.command + " " +
                         c.args.dump(-1, ' ', false, json::error_handler_t::replace));
            std::promise<Answer> answer;
            ASSERT_TRUE(
                d.invoke(c.command, c.args, [&](Answer a) { answer.set_value(std::move(a)); }));
            auto got = answer.get_future().get();
            ASSERT_FALSE(got);
            // The path as received, whole (a file name may follow `bad`).
            EXPECT_TRUE(got.error().starts_with("Path refused: “" + text::shown(bad)))
                << got.error();
            EXPECT_TRUE(got.error().ends_with(ends)) << got.error();
        }
    }
    // A tool's name or an image id is no path: only a project's folder takes
    // the rule.
    for (const char* kind : {"tool", "docker"}) {
        std::promise<Answer> answer;
        ASSERT_TRUE(d.invoke("run_dev_action", {{"kind", kind}, {"target", "no-such-tool"}},
                             [&](Answer a) { answer.set_value(std::move(a)); }));
        auto got = answer.get_future().get();
        // The call must still fail, as there is no such tool, but for another reason.
        // "no-such-tool" would count as a relative path, so applying the path rule to these kinds
        // would show at once.
        EXPECT_TRUE(!got && !got.error().starts_with("Path refused")) << kind;
    }
    EXPECT_TRUE(desktop->events().empty()) << "nothing was started";
    // The start commands above sent id 5. A slot that is not 0 would mean that a refused call had
    // already claimed it.
    EXPECT_EQ(state->archive_op->load(), 0u);
    EXPECT_EQ(state->compression_op->load(), 0u);
    EXPECT_EQ(state->cleanup_op->load(), 0u);
    EXPECT_EQ(test_support::read_file(dir / "notes.txt"), "the user's notes");
    EXPECT_EQ(test_support::read_file(dir / "data/settings.json"), settings_before);
    EXPECT_TRUE(state->roots().exclusions.empty());
    // Lists the folder's direct entries. An export or an archive written in spite of the refusal,
    // such as a.zip in the good folder, would appear as an extra name.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"data", "notes.txt"}));
}

// What get_settings answers, save_settings takes back, whatever the file
// holds: a custom rule whose folder is empty or relative, a relative or
// empty exclusion (a hand-edited file, an older version) are kept as they
// are written, so the global cleanup can still save its preferences. Where
// such entries are used they are skipped, never taken for a place below the
// working folder: a scan's relative rule and the projects' relative extra
// folder find nothing there, and the absolute forms find what is there.
TEST(CommandArgs, KeptEntriesThatAreEmptyOrRelativeRoundTripAndAreSkippedWhereUsed) {
    test_support::TempDir dir;
    test_support::ProcessGitConfig git_config;
    const std::filesystem::path home = dir / "home";
    // This file and the repository below lie exactly where the relative entries "notes" and "work"
    // would lead from the home folder. Without them, finding nothing would prove nothing.
    test_support::write_file(home / "notes/old.log", "log");
    ASSERT_TRUE(test_support::fixture_repo(home / "work/repo"));
    // The first rule is relative and the second empty. Neither asks for an extension, an age or a
    // size, so the folder is the only reason for them to find nothing.
    const json rules = json::array({
        {{"folder", "notes"}, {"extensions", json::array()}, {"minAgeDays", 0}, {"minSizeMib", 0}},
        {{"folder", ""}, {"extensions", json::array()}, {"minAgeDays", 0}, {"minSizeMib", 0}},
    });
    const json exclusions = {"relative/x", "", (home / "keep").string()};
    test_support::write_file(
        dir / "data/settings.json",
        json{{"globalCleanup", {{"categories", json::array()}, {"customRules", rules}}},
             {"exclusions", exclusions}}
            .dump());
    auto desktop = std::make_shared<shell::RecordingDesktop>();
    auto state = app::open_state(dir / "data");
    state->protected_roots.replace(risk_classifier::Roots::for_os(home, 2));
    app::Dispatcher d(app::App{desktop, state});
    app::wire_all(d);
    // Invokes a command and waits for its answer, whichever thread gives it. It uses EXPECT
    // because GoogleTest's ASSERT macros return without a value, which a lambda that returns an
    // answer cannot do.
    auto call = [&](const char* command, const json& args) {
        std::promise<Answer> answer;
        EXPECT_TRUE(d.invoke(command, args, [&](Answer a) { answer.set_value(std::move(a)); }));
        return answer.get_future().get();
    };
    // Where a relative entry would be resolved.
    test_support::WorkingFolder working(home);

    auto read = call("get_settings", json::object());
    ASSERT_TRUE(read) << read.error();
    // Turned into plain json, which keeps its keys sorted. Two ordered values with the same fields
    // in another order would compare as different.
    json record = read->json();
    EXPECT_EQ(record["exclusions"], exclusions);
    EXPECT_EQ(record["globalCleanup"]["customRules"], rules);
    // The screen sends it back with its configuration in place of the old.
    json config = record["globalCleanup"];
    // Adds a rule with every field filled in but still a relative folder, so saving has to keep
    // both old and new entries as written.
    config["customRules"].push_back(
        {{"folder", "work"}, {"extensions", {".log"}}, {"minAgeDays", 1}, {"minSizeMib", 2}});
    record["globalCleanup"] = config;
    auto saved = call("save_settings", {{"settings", record}});
    ASSERT_TRUE(saved) << saved.error();
    // Read straight from the disk, so the check does not depend on what get_settings would answer.
    const json file = json::parse(test_support::read_file(dir / "data/settings.json"));
    EXPECT_EQ(file["exclusions"], exclusions);
    EXPECT_EQ(file["globalCleanup"]["customRules"], config["customRules"]);
    auto again = call("get_settings", json::object());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(json(again->json()), record);

    // The scan's custom rules as saved, then with the folder written whole.
    auto custom_paths = [&](const json& custom_rules, uint64_t id) {
        json scan_config = {{"categories", json::array()}, {"customRules", custom_rules}};
        auto started = call("start_global_scan", {{"config", scan_config}, {"scanId", id}});
        EXPECT_TRUE(started) << started.error();
        // The command answers once the scan has started. Candidates are gathered only after the
        // "done" event, when the scan's category events have been recorded.
        EXPECT_TRUE(test_support::eventually([&] {
            for (const auto& e : desktop->events())
                if (e.name == "global-scan" && e.payload["scanId"] == id &&
                    e.payload["kind"] == "done")
                    return true;
            return false;
        }));
        std::vector<std::string> out;
        for (const auto& e : desktop->events())
            if (e.name == "global-scan" && e.payload["scanId"] == id &&
                e.payload["kind"] == "category")
                for (const auto& c : e.payload["candidates"]) out.push_back(c["path"]);
        return out;
    };
    // All three saved rules are relative or empty. The working folder is the home folder, so a
    // rule resolved against it would have found notes/old.log.
    EXPECT_TRUE(custom_paths(config["customRules"], 1).empty());
    // Only the first folder is made absolute; the second rule stays empty and must still be
    // skipped without spoiling the scan. The three-byte log passes because the rule sets no
    // minimum age or size.
    json whole = rules;
    whole[0]["folder"] = (home / "notes").string();
    EXPECT_EQ(custom_paths(whole, 2), std::vector<std::string>{(home / "notes/old.log").string()});

    // The projects' extra folders, relative and empty, then whole.
    auto projects = [&](const json& extra, uint64_t id) {
        auto started = call("start_git_projects", {{"extra", extra}, {"scanId", id}});
        EXPECT_TRUE(started) << started.error();
        std::vector<std::string> out;
        EXPECT_TRUE(test_support::eventually([&] {
            for (const auto& e : desktop->events())
                if (e.name == "git-projects" && e.payload["scanId"] == id &&
                    e.payload["kind"] == "done") {
                    for (const auto& p : e.payload["projects"]) out.push_back(p["path"]);
                    return true;
                }
            return false;
        }));
        return out;
    };
    // "work/repo" leads straight to the repository from the working folder, and even that must
    // find nothing.
    EXPECT_TRUE(projects({"work", "", "work/repo"}, 3).empty());
    // The folder given is the parent of the repository, so the search has to look below an extra
    // folder and not only at it.
    EXPECT_EQ(projects({(home / "work").string()}, 4),
              std::vector<std::string>{(home / "work/repo").string()});
    // Waits for the operation threads before the working folder and the temporary files are taken
    // away from under them.
    EXPECT_TRUE(state->threads.wait(test_support::scaled_ms(60000)));
}

// A message that echoes what it was sent keeps it readable: ten megabytes
// of an argument come back cut to their two ends, the message's own words
// whole.
TEST(CommandArgs, EchoedArgumentsAreCutToAReadableLength) {
    test_support::TempDir dir;
    auto state = app::open_state(dir / "data");
    app::Dispatcher d(app::App{std::make_shared<shell::RecordingDesktop>(), state});
    app::wire_all(d);
    test_support::English english;
    // 10 << 20 is 10,485,760 characters, far above any length a message could reasonably repeat.
    const std::string huge(10 << 20, 'a');
    const json item = {{"path", dir.path().string()}, {"fingerprint", "f"}};
    // `ends` is the closing part of the message, in the command's own words. It has to survive the
    // cut, which is why it is compared exactly. The rows fail at different stages: a path with a
    // leading slash passes the path rule and fails on its length, while the bare text is refused
    // as relative.
    struct Case {
        const char* command;
        json args;
        const char* ends;
    } cases[] = {
        {"properties", {{"path", "/" + huge}}, ": File name too long"},
        {"list_directory", {{"path", "/" + huge}}, ": File name too long"},
        {"simulate_cleanup",
         {{"items", {item}}, {"action", huge}},
         "`, expected `trash` or `delete`"},
        {"start_cleanup",
         {{"items", {item}}, {"action", huge}, {"confirmation", ""}, {"opId", 5}},
         "`, expected `trash` or `delete`"},
        {"history", {{"limit", huge}}, "\", expected u64"},
        {"set_exclusions",
         {{"paths", {huge}}},
         "” is relative: give its full path, starting from /."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::promise<Answer> answer;
        ASSERT_TRUE(d.invoke(c.command, c.args, [&](Answer a) { answer.set_value(std::move(a)); }));
        auto got = answer.get_future().get();
        ASSERT_FALSE(got);
        // The failure text is cut to 300 characters as well, so a broken limit does not print ten
        // megabytes into the log.
        EXPECT_LT(got.error().size(), 1000u) << got.error().substr(0, 300);
        EXPECT_TRUE(got.error().ends_with(c.ends)) << got.error().substr(0, 300);
        // An ellipsis with the argument's letters on both sides shows that the middle was removed
        // and both ends were kept.
        EXPECT_NE(got.error().find("aaaa\u2026aaaa"), std::string::npos)
            << got.error().substr(0, 300);
    }
}

}  // namespace commands_test
