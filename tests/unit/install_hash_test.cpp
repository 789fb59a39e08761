/*
 * Tests the install step's file hashing and free-space query against real files in a temporary
 * folder. hash_file must digest every byte of a file, including a file of none, and must report an
 * unreadable path as an Io error carrying the system's text. free_space must answer only for a
 * path that exists.
 */
#include "src/install/hash.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/crypto/crypto.hpp"
#include "src/install/error.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(HashFile, EmptyFileGivesTheDigestOfNothing) {
    TempDir dir;
    write(dir / "empty", "");
    EXPECT_EQ(install::hash_file(dir / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HashFile, FileSpanningSeveralReadsHashesAllOfItsBytes) {
    TempDir dir;
    std::string bytes;
    // The file is 24593 bytes, an odd count, so whatever power-of-two chunk a reader uses, the
    // last read is short; the result must equal the one-shot digest of the same string.
    for (int i = 0; i < 3 * 8192 + 17; ++i) bytes += static_cast<char>(i * 31 % 251);
    write(dir / "big", bytes);
    EXPECT_EQ(install::hash_file(dir / "big"), crypto::sha256_hex(bytes));
}

TEST(HashFile, UnreadableFileIsAnIoErrorWithTheSystemText) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    struct Case {
        fs::path path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {dir / "missing", "io: No such file or directory (os error 2)"},
        {dir / "folder", "io: Is a directory (os error 21)"},
    };
    for (const Case& c : cases) {
        const auto hash = install::hash_file(c.path);
        ASSERT_FALSE(hash) << c.path;
        EXPECT_EQ(hash.error().kind, install::InstallError::Kind::Io);
        EXPECT_EQ(hash.error().message(), c.message);
    }
}

TEST(FreeSpace, KnownForAnExistingPathOnly) {
    TempDir dir;
    EXPECT_TRUE(install::free_space(dir.path()).has_value());
    EXPECT_FALSE(install::free_space(dir / "missing" / "deeper").has_value());
    // The six-character path holds a NUL byte, which no system path can carry, so there is no
    // space to report.
    EXPECT_FALSE(install::free_space(fs::path(std::string("/tmp\0x", 6))).has_value());
}

}  // namespace
