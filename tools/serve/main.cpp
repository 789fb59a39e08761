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

}  // namespace

int main(int argc, char** argv) {
    const char* root = nullptr;
    std::uint16_t port = 0;
    bool ignore_range = false;
    bool missing_zst = false;
    bool quiet = false;
    std::uint64_t drip_bytes = 0;
    unsigned drip_ms = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            std::string_view value = argv[++i];
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc{} || end != value.data() + value.size()) return usage();
        } else if (arg == "--ignore-range") {
            ignore_range = true;
        } else if (arg == "--missing-zst") {
            missing_zst = true;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--drip" && i + 1 < argc) {
            const std::string_view value = argv[++i];
            const auto colon = value.find(':');
            if (colon == std::string_view::npos) return usage();
            const char* const first = value.data();
            const char* const last = value.data() + value.size();
            auto [bytes_end, e1] = std::from_chars(first, first + colon, drip_bytes);
            auto [ms_end, e2] = std::from_chars(first + colon + 1, last, drip_ms);
            if (e1 != std::errc{} || e2 != std::errc{} || bytes_end != first + colon ||
                ms_end != last || drip_bytes == 0) {
                return usage();
            }
        } else if (!arg.starts_with("--") && root == nullptr) {
            root = argv[i];
        } else {
            return usage();
        }
    }
    if (root == nullptr) return usage();

    // Block the stop signals before any thread starts, so that only sigwait below sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    test_support::ReleaseServer server(root, port);
    server.set_ignore_range(ignore_range);
    server.set_missing_zst(missing_zst);
    if (drip_bytes > 0) {
        server.add_fault("*",
                         test_support::Fault::drip(drip_bytes, std::chrono::milliseconds(drip_ms)));
    }
    if (!quiet) {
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
    std::printf("%u\n", server.port());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
}
