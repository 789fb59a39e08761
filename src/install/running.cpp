#include "src/install/running.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "platform/log/log.hpp"
#include "platform/os/process.hpp"
#include "platform/util/text.hpp"
#include "src/game/locations.hpp"

namespace install {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFallbackName = "Zorvane";

using util::valid_utf8;

std::optional<std::uint32_t> parse_pid(std::string_view token) {
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    if (token.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char ch : token) {
        if (ch < '0' || ch > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(ch - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The executable file of a running process, in canonical form. macOS asks "ps -p <id> -o comm=",
// which prints the full path there; on Linux ps prints only a short name, so the kernel's own
// record of the executable is read instead. A process that has gone, belongs to someone else or
// whose file was replaced since it started gives nothing.
std::optional<fs::path> process_executable(std::uint32_t pid) {
    std::error_code ec;
    const fs::path link = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
    if (ec || link.empty()) return std::nullopt;
    fs::path canonical = fs::canonical(link, ec);
    if (ec) return std::nullopt;
    return canonical;
}

}  // namespace

std::vector<std::uint32_t> parse_pid_list(std::string_view output) {
    std::vector<std::uint32_t> pids;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(output.data());
    const auto length = static_cast<std::int32_t>(output.size());
    std::int32_t i = 0;
    std::int32_t token_start = 0;
    bool token_valid = true;  // false once the token holds an undecodable sequence
    auto end_token = [&](std::int32_t end) {
        if (end > token_start && token_valid) {
            const auto from = static_cast<std::size_t>(token_start);
            if (auto pid = parse_pid(output.substr(from, static_cast<std::size_t>(end) - from)))
                pids.push_back(*pid);
        }
        token_valid = true;
    };
    while (i < length) {
        const std::int32_t at = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) {
            end_token(at);
            token_start = i;
        } else if (c < 0) {
            token_valid = false;
        }
    }
    end_token(length);
    return pids;
}

bool game_is_running() {
    auto exe = game::resolve_game_exe();
    if (!exe) return false;
    std::error_code ec;
    const fs::path installed = fs::canonical(*exe, ec);
    if (ec) return false;

    std::string name = installed.filename().string();
    if (name.empty() || !valid_utf8(name)) name = kFallbackName;

    auto listed = os::run_program({"pgrep", "-x", name});
    if (!listed) {
        logging::debug(logging::kInstall, "could not run pgrep: {}", listed.error());
        return false;
    }
    for (std::uint32_t pid : parse_pid_list(listed->out)) {
        const std::optional<fs::path> running = process_executable(pid);
        if (running && *running == installed) return true;
    }
    return false;
}

}  // namespace install
