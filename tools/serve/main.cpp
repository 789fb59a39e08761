// zorvane-serve: serves a release folder (as written by zorvane-publish) on 127.0.0.1 until
// SIGINT or SIGTERM. Prints the port alone on the first line, then one line per request.
//
//   zorvane-serve DIR [--port N] [--ignore-range] [--missing-zst] [--quiet] [--drip BYTES:MS]
//
// --drip sends every body BYTES at a time with MS milliseconds between, so that a download lasts
// long enough to be paused by hand.

#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "support/release_server.hpp"

namespace {

int usage() {
    std::fputs(
        "usage: zorvane-serve DIR [--port N] [--ignore-range] [--missing-zst] [--quiet] "
        "[--drip BYTES:MS]\n",
        stderr);
    return 2;
}

// "--drip BYTES:MS".
struct Drip {
    std::uint64_t bytes = 0;
    unsigned ms = 0;
};

struct ServeOptions {
    const char* root = nullptr;
    std::uint16_t port = 0;
    bool ignore_range = false;
    bool missing_zst = false;
    bool quiet = false;
    std::optional<Drip> drip;
};

// "BYTES:MS", BYTES above 0.
std::optional<Drip> parse_drip(std::string_view value) {
    const auto colon = value.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const char* const first = value.data();
    const char* const last = value.data() + value.size();
    Drip drip;
    auto [bytes_end, e1] = std::from_chars(first, first + colon, drip.bytes);
    auto [ms_end, e2] = std::from_chars(first + colon + 1, last, drip.ms);
    if (e1 != std::errc{} || e2 != std::errc{} || bytes_end != first + colon || ms_end != last ||
        drip.bytes == 0) {
        return std::nullopt;
    }
    return drip;
}

// The options, or nothing when the command line is not one usage() shows.
std::optional<ServeOptions> parse_arguments(int argc, char** argv) {
    ServeOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            std::string_view value = argv[++i];
            auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), options.port);
            if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
        } else if (arg == "--ignore-range") {
            options.ignore_range = true;
        } else if (arg == "--missing-zst") {
            options.missing_zst = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--drip" && i + 1 < argc) {
            options.drip = parse_drip(argv[++i]);
            if (!options.drip) return std::nullopt;
        } else if (!arg.starts_with("--") && options.root == nullptr) {
            options.root = argv[i];
        } else {
            return std::nullopt;
        }
    }
    if (options.root == nullptr) return std::nullopt;
    return options;
}

// Blocks SIGINT and SIGTERM for this thread and the threads it starts afterwards, so that only
// sigwait sees them.
sigset_t block_stop_signals() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    return stop_signals;
}

void print_each_request(test_support::ReleaseServer& server) {
    server.on_request([](const test_support::RecordedRequest& request) {
        if (request.range.empty()) {
            std::printf("%s %s\n", request.method.c_str(), request.path.c_str());
        } else {
            std::printf("%s %s Range: %s\n", request.method.c_str(), request.path.c_str(),
                        request.range.c_str());
        }
        std::fflush(stdout);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_arguments(argc, argv);
    if (!options) return usage();
    // Before the server starts its threads.
    const sigset_t stop_signals = block_stop_signals();

    test_support::ReleaseServer server(options->root, options->port);
    server.set_ignore_range(options->ignore_range);
    server.set_missing_zst(options->missing_zst);
    if (options->drip) {
        server.add_fault("*",
                         test_support::Fault::drip(options->drip->bytes,
                                                   std::chrono::milliseconds(options->drip->ms)));
    }
    if (!options->quiet) print_each_request(server);
    std::printf("%u\n", server.port());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
}
