// zorvane-publish: writes a signed release (manifest, signature, blobs) into a server folder.
//
//   zorvane-publish --key k.pem --out srv --channel alpha --version 1.0.0 --counter 1
//       --expires 2099-01-01T00:00:00Z --tree dir --content dir --zst all
//   zorvane-publish --genkey k.pem        # new Ed25519 key (0600), prints its public key
//   zorvane-publish --key k.pem --print-pubkey
//   zorvane-publish --launcher build/zorvane-launcher --launcher-version 0.6.6
//       --minisign-key updater.key --base-url http://127.0.0.1:8123 --out srv

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "publish/launcher_release.hpp"
#include "publish/publisher.hpp"

namespace {

constexpr std::string_view kUsage =
    R"usage(usage: zorvane-publish --key FILE --out DIR [options]
       zorvane-publish --genkey FILE
       zorvane-publish --key FILE --print-pubkey
       zorvane-publish --launcher FILE --launcher-version V --minisign-key FILE
                       --base-url URL --out DIR

  --key FILE            Ed25519 private key, PEM (openssl genpkey -algorithm ed25519)
  --out DIR             server folder: DIR/rel/<channel>/macos/... and DIR/blobs/...
  --content DIR         content files
  --tree DIR            executable-tree files
  --tree-root NAME      tree folder below the game root (default Zorvane.app with --tree,
                        else empty)
  --channel NAME        default alpha
  --version V           game_version, default 1.0.0
  --counter N           release_counter, default 1
  --expires TIME        RFC 3339, default 2099-01-01T00:00:00Z
  --build N             build_number, default 1
  --commit SHA          commit_sha
  --net-protocol N      net_protocol, default 1
  --min-launcher V      min_launcher_version, default 0.0.0
  --schema N            schema_version, default 1
  --zst all|none|LIST   which files also get a .zst blob (LIST: comma-separated paths)
  --notes FILE          copied as notes.json beside the manifest

A launcher release (DIR/launcher/linux/x86_64/latest.json, the .tar.gz and its .minisig):
  --launcher FILE       the launcher executable, packed as "zorvane-launcher"
  --launcher-version V  the offered launcher version (semantic: 0.6.6, 1.0.0-rc.1)
  --minisign-key FILE   minisign secret key without a password (minisign -G -W)
  --base-url URL        the release host's origin, for the archive's URL

The signature's trusted comment names the version, and a launcher installs only an archive
whose signed version is the one offered. Signing by hand, the same comment:
  minisign -S -s KEY -m zorvane-launcher-0.6.6.tar.gz \
      -t "$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" \
            zorvane-launcher-0.6.6.tar.gz 0.6.6)"
)usage";

int fail(std::string_view message) {
    fmt::print(stderr, "zorvane-publish: {}\n", message);
    return 1;
}

template <typename T>
bool parse_number(std::string_view text, T& out) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return false;
    if (value > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(value);
    return true;
}

int generate_key(const std::string& file) {
    auto key = publish::SigningKey::generate();
    if (!key) return fail(key.error());
    const std::string pem = key->private_pem();
    // Never overwrite an existing key; only the owner may read the new one.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(fmt::format("cannot create {}: {}", file, std::strerror(errno)));
    const bool ok = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
    if (::close(fd) != 0 || !ok) return fail(fmt::format("cannot write {}", file));
    fmt::print("{}\n", key->public_key_base64());
    return 0;
}

int publish_launcher(std::map<std::string, std::string, std::less<>>& args) {
    for (const char* name : {"launcher-version", "minisign-key", "base-url", "out"}) {
        if (args.find(name) == args.end()) {
            return fail(fmt::format("--{} is required with --launcher\n{}", name, kUsage));
        }
    }
    auto key = publish::MinisignKey::load(args["minisign-key"]);
    if (!key) return fail(key.error());
    publish::LauncherRelease release;
    release.out = args["out"];
    release.executable = args["launcher"];
    release.version = args["launcher-version"];
    release.base_url = args["base-url"];
    release.timestamp = static_cast<std::int64_t>(std::time(nullptr));
    auto published = publish::publish_launcher(release, *key);
    if (!published) return fail(published.error());
    fmt::print("published launcher {} at {}\n", release.version, published->document_path.string());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string, std::less<>> args;
    bool print_pubkey = false;
    static const std::map<std::string_view, bool> kKnown = {
        {"key", true},
        {"out", true},
        {"content", true},
        {"tree", true},
        {"tree-root", true},
        {"channel", true},
        {"version", true},
        {"counter", true},
        {"expires", true},
        {"build", true},
        {"commit", true},
        {"net-protocol", true},
        {"min-launcher", true},
        {"schema", true},
        {"zst", true},
        {"notes", true},
        {"genkey", true},
        {"launcher", true},
        {"launcher-version", true},
        {"minisign-key", true},
        {"base-url", true},
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            fmt::print("{}", kUsage);
            return 0;
        }
        if (arg == "--print-pubkey") {
            print_pubkey = true;
            continue;
        }
        if (!arg.starts_with("--"))
            return fail(fmt::format("unexpected argument {}\n{}", arg, kUsage));
        arg.remove_prefix(2);
        std::string name(arg.substr(0, arg.find('=')));
        if (!kKnown.contains(name))
            return fail(fmt::format("unknown option --{}\n{}", name, kUsage));
        if (auto eq = arg.find('='); eq != std::string_view::npos) {
            args[name] = std::string(arg.substr(eq + 1));
        } else if (i + 1 < argc) {
            args[name] = argv[++i];
        } else {
            return fail(fmt::format("--{} needs a value", name));
        }
    }
    auto has = [&](std::string_view name) { return args.find(name) != args.end(); };
    if (has("genkey")) return generate_key(args["genkey"]);
    if (has("launcher")) return publish_launcher(args);
    if (!has("key")) return fail(fmt::format("--key is required\n{}", kUsage));

    auto key = publish::SigningKey::load(args["key"]);
    if (!key) return fail(key.error());
    if (print_pubkey) {
        fmt::print("{}\n", key->public_key_base64());
        return 0;
    }
    if (!has("out")) return fail(fmt::format("--out is required\n{}", kUsage));

    publish::Options options;
    options.out = args["out"];
    if (has("content")) options.content_dir = args["content"];
    if (has("tree")) options.tree_dir = args["tree"];
    if (has("notes")) options.notes = args["notes"];
    publish::ReleaseInfo& info = options.info;
    info.tree_root = has("tree-root") ? args["tree-root"] : has("tree") ? "Zorvane.app" : "";
    if (has("channel")) info.channel = args["channel"];
    if (has("version")) info.game_version = args["version"];
    if (has("expires")) info.expires = args["expires"];
    if (has("commit")) info.commit_sha = args["commit"];
    if (has("min-launcher")) info.min_launcher_version = args["min-launcher"];
    struct Number {
        const char* name;
        bool (*parse)(std::string_view, publish::ReleaseInfo&);
    };
    const Number numbers[] = {
        {"counter", [](std::string_view t,
                       publish::ReleaseInfo& i) { return parse_number(t, i.release_counter); }},
        {"build", [](std::string_view t,
                     publish::ReleaseInfo& i) { return parse_number(t, i.build_number); }},
        {"net-protocol", [](std::string_view t,
                            publish::ReleaseInfo& i) { return parse_number(t, i.net_protocol); }},
        {"schema", [](std::string_view t,
                      publish::ReleaseInfo& i) { return parse_number(t, i.schema_version); }},
    };
    for (const auto& number : numbers) {
        if (has(number.name) && !number.parse(args[number.name], info)) {
            return fail(fmt::format("--{} needs a whole number in range, not \"{}\"", number.name,
                                    args[number.name]));
        }
    }
    if (has("zst")) {
        auto zst = publish::ZstChoice::parse(args["zst"]);
        if (!zst) return fail(zst.error());
        options.zst = std::move(*zst);
    }

    auto published = publish::publish(options, *key);
    if (!published) return fail(published.error());
    const auto& m = published->manifest;
    fmt::print("published {} (counter {}) at {}: {} content files, {} tree files\n",
               m.info.game_version, m.info.release_counter, published->manifest_path.string(),
               m.content.size(), m.tree_files.size());
    fmt::print("release public key: {}\n", key->public_key_base64());
    return 0;
}
