// zorvane-serve: serves a release folder (as written by zorvane-publish) on 127.0.0.1 until
// SIGINT or SIGTERM. Prints the port alone on the first line, then one line per request.
//
//   zorvane-serve DIR [--port N] [--ignore-range] [--missing-zst] [--quiet]

#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "support/release_server.hpp"

namespace {

int usage() {
    std::fputs("usage: zorvane-serve DIR [--port N] [--ignore-range] [--missing-zst] [--quiet]\n",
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
