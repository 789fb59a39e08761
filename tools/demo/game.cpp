// The demo's stand-in for the game, installed as Zorvane.app/Contents/MacOS/Zorvane. It prints
// which release it belongs to (Contents/Resources/version.txt) and then stays up the way a game
// does, until it is closed or ten minutes have passed, so that the launcher's first-start watch
// sees it survive. With Contents/Resources/crash-on-start present it exits with status 3 after a
// second instead, which makes the launcher roll the release back.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

volatile sig_atomic_t g_stop = 0;

void on_stop(int) {
    g_stop = 1;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    std::string out = text.str();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace

int main() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    const fs::path resources = exe.parent_path().parent_path() / "Resources";
    const std::string version = read_text(resources / "version.txt");
    std::printf("Zorvane demo game %s (pid %d)\n", version.empty() ? "?" : version.c_str(),
                static_cast<int>(::getpid()));
    std::fflush(stdout);

    if (fs::exists(resources / "crash-on-start", ec)) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::fputs("crashing on purpose (crash-on-start is present)\n", stderr);
        return 3;
    }

    ::signal(SIGTERM, on_stop);
    ::signal(SIGINT, on_stop);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!g_stop && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::printf("Zorvane demo game %s closing\n", version.c_str());
    return 0;
}
