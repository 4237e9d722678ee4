#include "storage/tree_walk.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "shell/disk_kinds.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace tree_walk_test {

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Folders alive, across every walk of a test.
std::atomic<int> alive{0};

struct Node : tree_walk::Folder<Node> {
    Node() { ++alive; }
    ~Node() { --alive; }
};

// The descriptors this process holds.
size_t open_descriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// `width` folders in each of `depth` levels below `root`.
void grid(const fs::path& root, int depth, int width) {
    std::vector<fs::path> level{root};
    for (int d = 0; d < depth; ++d) {
        std::vector<fs::path> next;
        for (const auto& p : level)
            for (int w = 0; w < width; ++w) next.push_back(p / ("d" + std::to_string(w)));
        for (const auto& p : next) fs::create_directories(p);
        level = std::move(next);
    }
}

std::unique_ptr<Node> top_of(const fs::path& root) {
    struct stat st {};
    EXPECT_EQ(::lstat(root.c_str(), &st), 0);
    auto top = std::make_unique<Node>();
    top->name = root.native();
    top->key = tree_walk::key_of(st);
    return top;
}

tree_walk::Walk walk_of(const fs::path& root) {
    struct stat st {};
    EXPECT_EQ(::lstat(root.c_str(), &st), 0);
    file_io::Look start;
    start.st = st;
    return tree_walk::Walk(walker::Scope(walker::Rules{walker::Bounds::device, true}, start), 4);
}

// Goes into every subfolder; `hook` hears of each folder read, `kept` of
// each subfolder kept so far in it.
struct Into {
    std::function<void(Node&)> hook;
    std::function<void(size_t)> kept;
    int read = 0;
    bool begin(Node& n) {
        ++read;
        if (hook) hook(n);
        return true;
    }
    void entry(Node&, walker::Entry& e, tree_walk::Below<Node>& below) {
        const struct stat* st = e.stat();
        if (st && S_ISDIR(st->st_mode)) below.add(e.name(), tree_walk::key_of(*st));
        if (kept) kept(below.size());
    }
    void end(Node&, int) {}
    void unread(Node&) {}
};

// A walk stopped part way, by a cancel or by a step that fails, still
// finishes every folder it was handed and gives back every descriptor it
// lent; the failure comes back as its text.
TEST(TreeWalk, AWalkStoppedPartWayLeavesNothingBehind) {
    TempDir t;
    grid(t / "g", 3, 6);  // 259 folders
    {
        // The pool's threads and their readers, made once for the process.
        auto walk = walk_of(t / "g");
        tree_walk::Parallel<Node, Into> parallel(walk, op_always(), [] { return Into{}; });
        ASSERT_TRUE(parallel.run(top_of(t / "g"), tree_walk::Pool{3}));
    }
    const size_t before = open_descriptors();
    struct Case {
        const char* what;
        bool cancel;
    } cases[] = {{"cancelled", true}, {"failed", false}};
    for (const auto& c : cases) {
        auto slot = make_slot();
        const OpToken token = op_start(slot, 1);
        // The walk is stopped once 40 folders are read: by a cancel, or by
        // a failure in the next folder that has three subfolders kept.
        std::atomic<int> folders{0};
        std::atomic<bool> thrown{false};
        auto walk = walk_of(t / "g");
        tree_walk::Parallel<Node, Into> parallel(walk, token, [&] {
            Into v;
            v.hook = [&](Node&) {
                if (++folders == 40 && c.cancel) op_cancel(slot);
            };
            v.kept = [&](size_t n) {
                if (!c.cancel && folders >= 40 && n == 3 && !thrown.exchange(true))
                    throw std::runtime_error("no room");
            };
            return v;
        });
        auto done = parallel.run(top_of(t / "g"), tree_walk::Pool{3});
        int read = 0;
        parallel.visitors([&](Into& v) { read += v.read; });
        EXPECT_LT(read, 259) << c.what << ": the walk went on";
        EXPECT_EQ(alive.load(), 0) << c.what;
        EXPECT_EQ(open_descriptors(), before) << c.what;
        if (c.cancel) {
            EXPECT_TRUE(done.has_value()) << c.what;
        } else {
            ASSERT_FALSE(done.has_value());
            EXPECT_EQ(done.error().kind, tree_walk::Failure::Kind::step);
            EXPECT_EQ(done.error().what, "no room");
        }
    }
}

// Every folder is finished once, after every folder below it, the root
// last.
TEST(TreeWalk, EachFolderIsFinishedAfterThoseBelowIt) {
    TempDir t;
    grid(t / "g", 3, 4);  // 85 folders
    struct Order {
        std::mutex mu;
        std::vector<std::string> finished;
    } order;
    struct Visitor : Into {
        Order* order = nullptr;
        void finished(Node& n) {
            std::lock_guard lock(order->mu);
            order->finished.push_back(tree_walk::path_of(&n));
        }
    };
    auto walk = walk_of(t / "g");
    tree_walk::Parallel<Node, Visitor> parallel(walk, op_always(), [&] {
        Visitor v;
        v.order = &order;
        return v;
    });
    ASSERT_TRUE(parallel.run(top_of(t / "g"), tree_walk::Pool{4}));
    ASSERT_EQ(order.finished.size(), 85u);
    EXPECT_EQ(order.finished.back(), (t / "g").native());
    std::set<std::string> done;
    for (const auto& p : order.finished) {
        EXPECT_TRUE(done.insert(p).second) << p << " finished twice";
        for (const auto& sub : fs::directory_iterator(p))
            EXPECT_TRUE(done.count(sub.path().native())) << sub.path() << " after " << p;
    }
    EXPECT_EQ(alive.load(), 0);
}

// A pool of a walk's own has its size even where the process may run on
// fewer processors (a disk's reading threads wait on it, not on them): in
// a process pinned to one processor, four threads of a pool of four are
// inside the walk at once.
TEST(TreeWalk, APoolOfItsOwnHasItsSizeOnFewerProcessors) {
    const char* const MARK = "VONTREL_TREE_WALK_PINNED";
    if (!std::getenv(MARK)) {
        std::expected<process::Result, int> child = std::unexpected(0);
        ASSERT_TRUE(test_support::on_processors(1, [&] {
            process::Options o;
            o.argv = {"/proc/self/exe",
                      "--gtest_filter=TreeWalk.APoolOfItsOwnHasItsSizeOnFewerProcessors"};
            o.env = {{MARK, "1"}};
            o.timeout_ms = test_support::scaled_ms(120000);
            child = process::run(o);
        }));
        ASSERT_TRUE(child.has_value()) << child.error();
        EXPECT_TRUE(child->success()) << child->out << child->err;
        EXPECT_NE(child->out.find("[  PASSED  ] 1 test"), std::string::npos) << child->out;
        return;
    }
    ASSERT_EQ(platform::processors(), 1u);
    TempDir t;
    grid(t / "g", 1, 12);
    struct Meeting {
        std::mutex mu;
        std::condition_variable cv;
        std::set<std::thread::id> inside;
        size_t most = 0;
        bool gave_up = false;
    } meeting;
    const size_t POOL = 4;
    auto walk = walk_of(t / "g");
    tree_walk::Parallel<Node, Into> parallel(walk, op_always(), [&] {
        Into v;
        v.hook = [&](Node& n) {
            // Each folder below the root waits until the pool's threads
            // are all in, or until one gave up waiting.
            if (!n.parent) return;
            std::unique_lock lock(meeting.mu);
            meeting.inside.insert(std::this_thread::get_id());
            meeting.most = meeting.inside.size();
            meeting.cv.notify_all();
            if (!meeting.cv.wait_for(lock,
                                     std::chrono::milliseconds(test_support::scaled_ms(20000)),
                                     [&] { return meeting.most >= POOL || meeting.gave_up; }))
                meeting.gave_up = true;
        };
        return v;
    });
    ASSERT_TRUE(parallel.run(top_of(t / "g"), tree_walk::Pool{POOL}));
    EXPECT_EQ(meeting.most, POOL);
}

}  // namespace

}  // namespace tree_walk_test
