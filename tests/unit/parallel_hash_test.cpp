// The three places that hash many installed files (the content diff, the tree check and the
// verification of an assembled tree) give the same answer whatever the number of hashing
// threads: the same entries in manifest order, and the first difference in manifest order.

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/crypto/crypto.hpp"
#include "src/install/content.hpp"
#include "src/install/tree.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using manifest::FileEntry;
using test_support::write_file;

constexpr std::size_t kFiles = 240;
constexpr std::size_t kFirstBad = 101;  // large, so that it is the slowest to hash
constexpr std::size_t kSecondBad = 180;

std::string bytes_of(std::size_t i) {
    const std::size_t size = i == kFirstBad ? 4 << 20 : 1000 + i * 37;
    return std::string(size, static_cast<char>('a' + i % 26)) + std::to_string(i);
}

// Every file written intact, then two spoilt (same size, one byte changed).
std::vector<FileEntry> lay_out(const fs::path& dir) {
    std::vector<FileEntry> entries;
    for (std::size_t i = 0; i < kFiles; ++i) {
        const std::string bytes = bytes_of(i);
        const std::string path = fmt::format("part-{}/file-{:03}.pak", i % 7, i);
        entries.push_back(FileEntry{path, bytes.size(), crypto::sha256_hex(bytes), 0, {}});
        write_file(dir / path, bytes);
    }
    for (std::size_t i : {kFirstBad, kSecondBad}) {
        std::string bytes = bytes_of(i);
        bytes[bytes.size() / 2] ^= 1;
        write_file(dir / entries[i].path, bytes);
    }
    return entries;
}

std::vector<std::string> paths_of(const std::vector<FileEntry>& entries) {
    std::vector<std::string> paths;
    for (const FileEntry& e : entries) paths.push_back(e.path);
    return paths;
}

class ParallelHashing : public ::testing::TestWithParam<std::size_t> {
protected:
    test_support::TempDir dir_{"parallel-hash"};
    fs::path files_ = dir_ / "files";
    std::vector<FileEntry> entries_ = lay_out(files_);
    std::vector<std::string> spoilt_ = {entries_[kFirstBad].path, entries_[kSecondBad].path};
};

TEST_P(ParallelHashing, ContentDiffNamesTheSameFilesInManifestOrder) {
    EXPECT_EQ(
        paths_of(install::diff_against_disk(entries_, files_, install::FixMode::Leave, GetParam())),
        spoilt_);
}

TEST_P(ParallelHashing, TreeCheckNamesTheSameFilesInManifestOrder) {
    EXPECT_EQ(paths_of(install::tree_blobs_needed(entries_, dir_ / "staging", files_,
                                                  install::FixMode::Leave, GetParam())),
              spoilt_);
}

TEST_P(ParallelHashing, VerificationNamesTheFirstDifferenceInManifestOrder) {
    manifest::TreeRef tree;
    tree.files = entries_;
    const auto result = install::verify_tree(tree, files_, GetParam());
    ASSERT_FALSE(result);
    std::string found = bytes_of(kFirstBad);
    found[found.size() / 2] ^= 1;
    EXPECT_EQ(result.error().message(),
              fmt::format("hash mismatch for {}: manifest says {}, downloaded bytes are {}",
                          entries_[kFirstBad].path, entries_[kFirstBad].sha256,
                          crypto::sha256_hex(found)));
}

INSTANTIATE_TEST_SUITE_P(PoolSizes, ParallelHashing, ::testing::Values(1u, 8u),
                         [](const auto& param_info) {
                             return fmt::format("{}_workers", param_info.param);
                         });

}  // namespace
