// Drives one engine operation over real files for bench/run.sh, which times it against a
// command-line baseline doing the same work. Prints the SHA-256 it computed, so the script can
// check that both sides saw the same bytes.
//
//   bench_transfer hash FILE
//   bench_transfer unzst COMPRESSED OUTPUT LIMIT
//   bench_transfer download URL DEST EXPECTED_LENGTH

#include <atomic>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/runtime.hpp"
#include "src/install/hash.hpp"
#include "src/install/transfer.hpp"

namespace {

int usage() {
    std::fputs(
        "usage: bench_transfer hash FILE\n"
        "       bench_transfer unzst COMPRESSED OUTPUT LIMIT\n"
        "       bench_transfer download URL DEST EXPECTED_LENGTH\n",
        stderr);
    return 2;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int print(const std::string& digest) {
    std::printf("%s\n", digest.c_str());
    return 0;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "bench_transfer: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string_view mode = argv[1];
    const std::optional<std::uint64_t> number = argc == 5 ? parse_u64(argv[4]) : std::nullopt;

    if (mode == "hash" && argc == 3) {
        auto digest = install::hash_file(argv[2]);
        return digest ? print(*digest) : fail(digest.error().message());
    }
    if (mode == "unzst" && number) {
        // As the install run does it: one job on the blocking pool, awaited.
        const std::string in = argv[2];
        const std::string out = argv[3];
        auto job = runtime::instance().spawn_blocking(
            [&] { return install::decompress_hashing(in, out, *number); });
        auto digest = job.get();
        return digest ? print(*digest) : fail(digest.error());
    }
    if (mode == "download" && number) {
        // The run's download client settings.
        http::ClientOptions options;
        options.connect_timeout = std::chrono::seconds(15);
        options.read_timeout = std::chrono::seconds(60);
        auto client = http::Client::create(options);
        if (!client) return fail(client.error());
        const std::atomic<bool> cancel{false};
        crypto::Sha256 state;
        auto done = install::download_resumable(argv[2], argv[3], *number, &state, cancel, {},
                                                *client, install::Tolerate::Nothing);
        return done ? print(state.finish_hex()) : fail(done.error().message());
    }
    return usage();
}
