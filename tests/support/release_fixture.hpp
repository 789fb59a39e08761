#pragma once

// Builds releases for tests: writes the described files into a source folder, runs the release
// publisher over them into a server folder, and signs with a key pair made for this fixture.
// Serve server_root() with a ReleaseServer; point VASK_RELEASE_PUBKEY at public_key_base64().
//
//   ReleaseFixture fixture;
//   auto release = fixture.publish({.info = {.release_counter = 2, .game_version = "2.0.0"},
//                                   .content = {{.path = "data/a.pak", .bytes = "abc"}},
//                                   .tree = {{.path = "Contents/MacOS/Zorvane",
//                                             .bytes = "#!/bin/sh\n",
//                                             .executable = true}}});
//   ReleaseServer server(fixture.server_root());

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "publish/publisher.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

struct SourceFile {
    std::string path{};
    std::string bytes{};
    bool executable = false;  // 0755 on disk, so "mode" 493; else 0644 and "mode" 0
    bool zst = true;          // also publish the ".zst" form (and "zsize")
};

struct ReleaseSpec {
    publish::ReleaseInfo info{};  // channel, versions, counter, expiry, tree root, ...
    std::vector<SourceFile> content{};
    std::vector<SourceFile> tree{};
    std::optional<std::string> notes_json{};  // written as notes.json beside the manifest
};

class ReleaseFixture {
public:
    ReleaseFixture();

    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path server_root() const { return dir_ / "srv"; }
    const publish::SigningKey& key() const { return key_; }
    std::string public_key_base64() const { return key_.public_key_base64(); }

    // Publishes the release into server_root(); every call uses a fresh source folder, so
    // releases can follow one another (their blobs accumulate, the manifest is replaced).
    Result<publish::Published> publish(const ReleaseSpec& spec);

    // A hand-made manifest body, signed with the fixture's key.
    Status write_manifest(std::string_view body, std::string_view channel = "alpha") const;
    // Replaces the signature file with any text.
    Status write_signature(std::string_view text, std::string_view channel = "alpha") const;

    std::filesystem::path manifest_file(std::string_view channel = "alpha") const;
    std::filesystem::path signature_file(std::string_view channel = "alpha") const;
    std::filesystem::path blob_file(std::string_view sha256, bool zst = false) const;

private:
    TempDir dir_;
    publish::SigningKey key_;
    int releases_ = 0;
};

}  // namespace test_support
