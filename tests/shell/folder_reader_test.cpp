/*
 * Reads a real temporary folder through FolderReader and compares what the callback receives with
 * the names created and the inodes that stat reports. The folder is read with a small and a large
 * buffer, then with an early stop; a bad descriptor comes last.
 */
#include "shell/folder_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "shell/file_io.hpp"
#include "test_support.hpp"

namespace folder_reader_test {

namespace fs = std::filesystem;
using folder_reader::FolderReader;

TEST(FolderReader, EveryEntryOnceOverSeveralBatchesWithTheDotsKept) {
    test_support::TempDir tmp;
    std::set<std::string> made;
    for (int i = 0; i < 300; ++i) {
        // The tail of 0 to 39 letters varies the length of the names, so that entries do not all
        // take the same room in the buffer.
        const std::string name = "entry-" + std::to_string(i) + std::string(i % 40, 'x');
        test_support::write_file(tmp / name, "");
        made.insert(name);
    }
    fs::create_directory(tmp / "sub");
    made.insert("sub");
    struct stat self {
    }, parent{};
    ASSERT_EQ(::stat(tmp.path().c_str(), &self), 0);
    ASSERT_EQ(::stat(tmp.path().parent_path().c_str(), &parent), 0);
    // A buffer of a few entries, so that the folder takes many batches.
    for (size_t buffer : {size_t{512}, size_t{64 * 1024}}) {
        file_io::Fd fd(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        FolderReader reader(buffer);
        // A multiset keeps repeats, so an entry handed over twice would show. The dot entries are
        // not among the expected names; their inodes are checked through self_ino and parent_ino.
        std::multiset<std::string> seen;
        bool sub_is_dir = false;
        EXPECT_EQ(reader.read(fd.get(),
                              [&](const FolderReader::Entry& e) {
                                  seen.insert(e.name);
                                  // Some file systems give no entry type, so DT_UNKNOWN is
                                  // accepted too.
                                  if (std::string(e.name) == "sub")
                                      sub_is_dir = e.type == DT_DIR || e.type == DT_UNKNOWN;
                              }),
                  0);
        EXPECT_EQ(seen, std::multiset<std::string>(made.begin(), made.end())) << buffer;
        EXPECT_TRUE(sub_is_dir);
        EXPECT_EQ(reader.self_ino(), self.st_ino);
        EXPECT_EQ(reader.parent_ino(), parent.st_ino);
    }
    // A callback that answers false stops the reading; a bad descriptor
    // answers its errno.
    file_io::Fd fd(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FolderReader reader;
    int handed = 0;
    // The fifth call answers false, as 5 < 5 fails; stopping early is no error, hence the 0.
    EXPECT_EQ(reader.read(fd.get(), [&](const FolderReader::Entry&) { return ++handed < 5; }), 0);
    EXPECT_EQ(handed, 5);
    EXPECT_EQ(reader.read(-1, [](const FolderReader::Entry&) {}), EBADF);
}

}  // namespace folder_reader_test
