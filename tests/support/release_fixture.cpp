/*
 * Turns a ReleaseSpec into a published release. publish() writes the spec's content and tree
 * files, and the optional notes, under a numbered source folder inside the fixture's temporary
 * directory, and collects the paths whose compressed form is wanted. It then hands the folders to
 * publish::publish, which writes into server_root(). The key is generated once when the fixture is
 * built and signs every release and every hand-made manifest, so all of them check against one
 * public key. The path helpers only compose locations under server_root() through the publisher's
 * own layout functions.
 */
#include "support/release_fixture.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace test_support {

namespace {

namespace fs = std::filesystem;

// A failed key generation aborts the process with the message: the fixture is unusable without a
// key, and its constructor reports no error.
publish::SigningKey fresh_key() {
    auto key = publish::SigningKey::generate();
    if (!key) {
        std::fprintf(stderr, "release fixture: %s\n", key.error().c_str());
        std::abort();
    }
    return std::move(*key);
}

// Writes each file under dir, creating intermediate folders, and stops at the first failure with a
// message naming the path. An empty list still creates dir itself, so an empty content or tree
// folder exists for the publisher.
Status write_sources(const fs::path& dir, const std::vector<SourceFile>& files) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
    for (const auto& file : files) {
        const fs::path path = dir / file.path;
        fs::create_directories(path.parent_path(), ec);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
        out.close();
        if (!out) return std::unexpected("cannot write " + path.string());
        // Set explicitly: the umask must not decide the published "mode".
        fs::permissions(path, file.executable ? fs::perms(0755) : fs::perms(0644),
                        fs::perm_options::replace, ec);
        if (ec) return std::unexpected("cannot chmod " + path.string() + ": " + ec.message());
    }
    return {};
}

}  // namespace

ReleaseFixture::ReleaseFixture() : dir_("zorvane-release"), key_(fresh_key()) {}

Result<publish::Published> ReleaseFixture::publish(const ReleaseSpec& spec) {
    // ++releases_ gives source-1, source-2, and so on, so a later publish never writes over the
    // files of an earlier one, while the server folder stays shared.
    const fs::path source = dir_ / ("source-" + std::to_string(++releases_));
    publish::Options options;
    options.out = server_root();
    options.info = spec.info;
    options.zst.mode = publish::ZstChoice::Mode::Listed;
    // Only files flagged zst go into the set, from content and tree alike; with Mode::Listed the
    // set makes the compressed form a per-file choice.
    for (const auto* list : {&spec.content, &spec.tree}) {
        for (const auto& file : *list) {
            if (file.zst) options.zst.paths.insert(file.path);
        }
    }
    // Publish both folders even when empty, as a release with no files of that kind.
    TRY(write_sources(source / "content", spec.content));
    TRY(write_sources(source / "tree", spec.tree));
    options.content_dir = source / "content";
    options.tree_dir = source / "tree";
    if (spec.notes_json) {
        const fs::path notes = source / "notes.json";
        // notes.json goes straight into the source folder, beside content and tree rather than
        // inside either.
        TRY(write_sources(source, {{"notes.json", *spec.notes_json}}));
        options.notes = notes;
    }
    return publish::publish(options, key_);
}

Status ReleaseFixture::write_manifest(std::string_view body, std::string_view channel) const {
    return publish::write_signed_manifest(server_root(), channel, body, key_);
}

Status ReleaseFixture::write_signature(std::string_view text, std::string_view channel) const {
    std::ofstream out(signature_file(channel), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return std::unexpected("cannot write " + signature_file(channel).string());
    return {};
}

fs::path ReleaseFixture::manifest_file(std::string_view channel) const {
    return publish::release_dir(server_root(), channel) / "manifest.json";
}

fs::path ReleaseFixture::signature_file(std::string_view channel) const {
    return publish::release_dir(server_root(), channel) / "manifest.json.sig";
}

fs::path ReleaseFixture::blob_file(std::string_view sha256, bool zst) const {
    return publish::blob_file(server_root(), sha256, zst);
}

}  // namespace test_support
