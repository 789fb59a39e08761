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
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "publish/launcher_release.hpp"
#include "publish/publisher.hpp"

namespace {

// This text is printed by --help and appended to the errors that come from a missing or unknown
// option.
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

// Prints the message with the tool's prefix and returns exit status 1, so callers can write
// "return fail(...)".
int fail(std::string_view message) {
    fmt::print(stderr, "zorvane-publish: {}\n", message);
    return 1;
}

// The value is parsed as uint64 first and then range-checked against T, so "300" for an 8-bit
// field is refused rather than wrapped. from_chars also refuses empty text, a sign or leading
// space, and trailing characters such as "12a".
template <typename T>
std::optional<T> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (value > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(value);
}

using Args = std::map<std::string, std::string, std::less<>>;

// What the command line asks for.
struct CommandLine {
    // Holds each option's value keyed by its name without dashes. A repeated option keeps its last
    // value. std::less<> lets lookups use string_view and const char* keys.
    Args args;
    // Set by --help or -h. Parsing stops there, so any arguments after it are not checked.
    bool help = false;
    // The only option that takes no value.
    bool print_pubkey = false;
};

// The options that take a value. --help, -h and --print-pubkey are handled before this lookup.
const std::set<std::string_view> kKnown = {
    "key",     "out",     "content", "tree",     "tree-root",        "channel",      "version",
    "counter", "expires", "build",   "commit",   "net-protocol",     "min-launcher", "schema",
    "zst",     "notes",   "genkey",  "launcher", "launcher-version", "minisign-key", "base-url",
};

// The options as given ("--name value" or "--name=value"); the error is the message for the
// user. Reading stops at --help.
[[nodiscard]] Result<CommandLine> parse_arguments(int argc, char** argv) {
    CommandLine command;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            command.help = true;
            return command;
        }
        if (arg == "--print-pubkey") {
            command.print_pubkey = true;
            continue;
        }
        if (!arg.starts_with("--"))
            return std::unexpected(fmt::format("unexpected argument {}\n{}", arg, kUsage));
        arg.remove_prefix(2);
        // The name is everything before the first '='. For example, "--channel=beta" gives
        // "channel" with the value "beta", and "--channel" takes the next argument.
        std::string name(arg.substr(0, arg.find('=')));
        if (!kKnown.contains(name))
            return std::unexpected(fmt::format("unknown option --{}\n{}", name, kUsage));
        if (auto eq = arg.find('='); eq != std::string_view::npos) {
            command.args[name] = std::string(arg.substr(eq + 1));
        } else if (i + 1 < argc) {
            command.args[name] = argv[++i];
        } else {
            return std::unexpected(fmt::format("--{} needs a value", name));
        }
    }
    return command;
}

// The manifest's numeric fields that were given.
[[nodiscard]] Status read_numbers(const Args& args, publish::ReleaseInfo& info) {
    // An explicitly templated lambda is instantiated once per field type. An absent option leaves
    // the field's default, and a bad one names the option and the text given.
    const auto read = [&]<typename T>(const char* name, T& field) -> Status {
        const auto given = args.find(name);
        if (given == args.end()) return {};
        const std::optional<T> value = parse_number<T>(given->second);
        if (!value) {
            return std::unexpected(
                fmt::format("--{} needs a whole number in range, not \"{}\"", name, given->second));
        }
        field = *value;
        return {};
    };
    // The checks run in this order, so with several bad numbers only the first one met is
    // reported.
    TRY(read("counter", info.release_counter));
    TRY(read("build", info.build_number));
    TRY(read("net-protocol", info.net_protocol));
    TRY(read("schema", info.schema_version));
    return {};
}

// The release the arguments describe; the error is the message for the user.
[[nodiscard]] Result<publish::Options> release_options(const Args& args) {
    auto has = [&](std::string_view name) { return args.contains(name); };
    if (!has("out")) return std::unexpected(fmt::format("--out is required\n{}", kUsage));
    publish::Options options;
    options.out = args.at("out");
    if (has("content")) options.content_dir = args.at("content");
    if (has("tree")) options.tree_dir = args.at("tree");
    if (has("notes")) options.notes = args.at("notes");
    publish::ReleaseInfo& info = options.info;
    // An explicit --tree-root wins. Otherwise the tree folder is "Zorvane.app" when --tree is
    // given, and empty when it is not.
    info.tree_root = has("tree-root") ? args.at("tree-root") : has("tree") ? "Zorvane.app" : "";
    if (has("channel")) info.channel = args.at("channel");
    if (has("version")) info.game_version = args.at("version");
    if (has("expires")) info.expires = args.at("expires");
    if (has("commit")) info.commit_sha = args.at("commit");
    if (has("min-launcher")) info.min_launcher_version = args.at("min-launcher");
    TRY(read_numbers(args, info));
    // ZstChoice::parse's error message is returned unchanged as the user's message.
    if (has("zst")) options.zst = TRY(publish::ZstChoice::parse(args.at("zst")));
    return options;
}

int publish_release(const Args& args, const publish::SigningKey& key) {
    // Option errors and publishing errors both go through fail, so either one ends with exit
    // status 1 and nothing printed to stdout.
    auto options = release_options(args);
    if (!options) return fail(options.error());
    auto published = publish::publish(*options, key);
    if (!published) return fail(published.error());
    const auto& m = published->manifest;
    fmt::print("published {} (counter {}) at {}: {} content files, {} tree files\n",
               m.info.game_version, m.info.release_counter, published->manifest_path.string(),
               m.content.size(), m.tree_files.size());
    // The public key is printed after every successful release, so the value clients must hold can
    // be checked against the key used.
    fmt::print("release public key: {}\n", key.public_key_base64());
    return 0;
}

int generate_key(const std::string& file) {
    auto key = publish::SigningKey::generate();
    if (!key) return fail(key.error());
    const std::string pem = key->private_pem();
    // Never overwrite an existing key; only the owner may read the new one.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // errno is read right away, before any other call could change it.
    if (fd < 0) return fail(fmt::format("cannot create {}: {}", file, std::strerror(errno)));
    // A short write counts as a failure. close still runs, and its result is checked as well.
    const bool ok = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
    if (::close(fd) != 0 || !ok) return fail(fmt::format("cannot write {}", file));
    // The public key is printed only after the private key is fully on disk.
    fmt::print("{}\n", key->public_key_base64());
    return 0;
}

int publish_launcher(const Args& args) {
    // --launcher itself is known to be present, since main only calls this function when it is.
    for (const char* name : {"launcher-version", "minisign-key", "base-url", "out"}) {
        if (!args.contains(name)) {
            return fail(fmt::format("--{} is required with --launcher\n{}", name, kUsage));
        }
    }
    auto key = publish::MinisignKey::load(args.at("minisign-key"));
    if (!key) return fail(key.error());
    publish::LauncherRelease release;
    release.out = args.at("out");
    release.executable = args.at("launcher");
    release.version = args.at("launcher-version");
    release.base_url = args.at("base-url");
    // One timestamp feeds both pub_date and the trusted comment, so the two always agree.
    release.timestamp = static_cast<std::int64_t>(std::time(nullptr));
    auto published = publish::publish_launcher(release, *key);
    if (!published) return fail(published.error());
    fmt::print("published launcher {} at {}\n", release.version, published->document_path.string());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto command = parse_arguments(argc, argv);
    if (!command) return fail(command.error());
    if (command->help) {
        fmt::print("{}", kUsage);
        return 0;
    }
    const Args& args = command->args;
    // Modes are chosen in order: help, --genkey, --launcher, then the ones needing --key. With
    // several given, the first wins, and the others' options are not used.
    if (args.contains("genkey")) return generate_key(args.at("genkey"));
    if (args.contains("launcher")) return publish_launcher(args);
    if (!args.contains("key")) return fail(fmt::format("--key is required\n{}", kUsage));

    auto key = publish::SigningKey::load(args.at("key"));
    if (!key) return fail(key.error());
    // --print-pubkey only needs the loaded key. The release options are not read or checked in
    // that case.
    if (command->print_pubkey) {
        fmt::print("{}\n", key->public_key_base64());
        return 0;
    }
    return publish_release(args, *key);
}
