// What the storage tests share.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

#include "storage/filesystem_scanner.hpp"

namespace scan_support {

// The device and inode of `p` itself, as the scan keys its entries.
inline filesystem_scanner::DevIno key_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace scan_support
