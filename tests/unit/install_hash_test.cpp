#include "src/install/hash.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/crypto/crypto.hpp"
#include "src/install/error.hpp"
#include "src/install/running.hpp"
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

TEST(InstallErrorText, EachCaseHasItsNameAndRendersItsTemplate) {
    using install::InstallError;
    using Kind = InstallError::Kind;
    const struct {
        InstallError error;
        Kind kind;
        const char* name;
        const char* message;
    } cases[] = {
        {InstallError::io("Permission denied (os error 13)"), Kind::Io, "Io",
         "io: Permission denied (os error 13)"},
        {InstallError::download("https://x/b", "timed out"), Kind::Download, "Download",
         "download failed for https://x/b: timed out"},
        {InstallError::hash_mismatch("a.pak", "00", "missing"), Kind::HashMismatch, "HashMismatch",
         "hash mismatch for a.pak: manifest says 00, downloaded bytes are missing"},
        {InstallError::no_space(1536, 100), Kind::NoSpace, "NoSpace",
         "not enough disk space: 1536 MB required, 100 MB free"},
        {InstallError::cancelled(), Kind::Cancelled, "Cancelled", "cancelled"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind, c.kind) << c.name;
        EXPECT_EQ(install::to_string(c.kind), c.name);
        EXPECT_EQ(c.error.message(), c.message);
    }
}

TEST(FreeSpace, KnownForAnExistingPathOnly) {
    TempDir dir;
    EXPECT_TRUE(install::free_space(dir.path()).has_value());
    EXPECT_FALSE(install::free_space(dir / "missing" / "deeper").has_value());
    EXPECT_FALSE(install::free_space(fs::path(std::string("/tmp\0x", 6))).has_value());
}

TEST(PidList, ReadsUnsignedThirtyTwoBitTokensAndSkipsTheRest) {
    struct Case {
        std::string output;
        std::vector<std::uint32_t> pids;
    };
    const std::vector<Case> cases = {
        {"123\n456\n", {123, 456}},
        {"", {}},
        {"\n\n  \n", {}},
        {"\n7\n\n8", {7, 8}},
        {"12 abc 34\n", {12, 34}},
        {"12x 3.5 0x10 -4 5", {5}},
        {"+5", {5}},
        {"+ - ++5 -0", {}},
        {"007", {7}},
        {"4294967295", {4294967295u}},
        {"4294967296 99999999999999999999999 1", {1}},
        {"\t9\r\n10\v11\f", {9, 10, 11}},
        {"1\xC2\xA0"
         "2\xE2\x80\xA8"
         "3\xE3\x80\x80"
         "4",
         {1, 2, 3, 4}},  // NBSP, LS, ideographic
        {"\xFF"
         "12 3 4\xC3",
         {3}},  // undecodable bytes spoil only their own token
    };
    for (const Case& c : cases) {
        EXPECT_EQ(install::parse_pid_list(c.output), c.pids) << '"' << c.output << '"';
    }
}

}  // namespace
