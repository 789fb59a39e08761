// A stand-in for the game executable in tests. It records how it was started in "fake-game.out"
// beside its own executable, then lives for a while and exits.
//
// "fake-game.cfg" in the same folder (optional; lines of key=value):
//   lifetime_ms=N   how long to live before exiting (default 60000)
//   exit_code=N     the exit status (default 0)
//
// "fake-game.out" holds lines of key=value, written whole (through a rename) before the
// lifetime starts, so a test that sees the file sees all of it:
//   pid=<process id>
//   arg=<argument>      one line per argument after argv[0], in order
//   cwd=<working directory>
//   stdin=devnull|other|closed, and the same for stdout and stderr
//   inherited_fds=none, or the descriptor numbers above 2 that were open at start, comma-separated
// Backslashes and line breaks in values are written as \\ and \n.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string escape(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (ch == '\\') {
            out += "\\\\";
        } else if (ch == '\n') {
            out += "\\n";
        } else {
            out += ch;
        }
    }
    return out;
}

std::string stream_kind(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return "closed";
    struct stat null{};
    if (::stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev) {
        return "devnull";
    }
    return "other";
}

// Must run before this program opens anything itself.
std::string inherited_fds() {
    std::string list;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return "unknown";
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const int fd = std::atoi(name.c_str());
        if (fd <= 2 || fd == own) continue;
        if (!list.empty()) list += ",";
        list += name;
    }
    ::closedir(dir);
    return list.empty() ? "none" : list;
}

std::string own_folder() {
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return ".";
    std::string path(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string fds = inherited_fds();
    const std::string in = stream_kind(0);
    const std::string out = stream_kind(1);
    const std::string err = stream_kind(2);
    const std::string folder = own_folder();

    long lifetime_ms = 60000;
    int exit_code = 0;
    std::ifstream cfg(folder + "/fake-game.cfg");
    for (std::string line; std::getline(cfg, line);) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "lifetime_ms") lifetime_ms = std::atol(value.c_str());
        if (key == "exit_code") exit_code = std::atoi(value.c_str());
    }

    std::ostringstream report;
    report << "pid=" << ::getpid() << "\n";
    for (int i = 1; i < argc; ++i) report << "arg=" << escape(argv[i]) << "\n";
    std::vector<char> cwd(4096);
    report << "cwd=" << escape(::getcwd(cwd.data(), cwd.size()) ? cwd.data() : "") << "\n";
    report << "stdin=" << in << "\nstdout=" << out << "\nstderr=" << err << "\n";
    report << "inherited_fds=" << fds << "\n";

    const std::string target = folder + "/fake-game.out";
    const std::string tmp = target + "." + std::to_string(::getpid()) + ".tmp";
    {
        std::ofstream file(tmp, std::ios::trunc);
        file << report.str();
    }
    std::rename(tmp.c_str(), target.c_str());

    if (lifetime_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(lifetime_ms));
    return exit_code;
}
