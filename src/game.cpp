/*
 * Works out the game's places from the install root (VASK_INSTALL_ROOT or the per-user data
 * folder) and turns a native path into printable UTF-8. game_root and each executable candidate
 * call install_root afresh, so every answer follows the environment at the time of the call.
 * resolve_game_exe walks the candidates in order, and path_text renders each one it tried into the
 * error message.
 */
#include "game.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/os/os.hpp"

namespace game {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kBundleExe = "Zorvane.app/Contents/MacOS";

// Builds <install root>/<dir>/Zorvane.app/Contents/MacOS/Zorvane; a failure to find the root
// passes straight out through TRY.
Result<fs::path> exe_candidate(std::string_view dir) {
    return TRY(install_root()) / dir / kBundleExe / "Zorvane";
}

}  // namespace

Result<fs::path> install_root() {
    // Taken as given: an empty value is a valid (relative) root.
    if (std::optional<std::string> raw = os::env_raw("VASK_INSTALL_ROOT")) {
        return fs::path(std::move(*raw));
    }
    const std::optional<fs::path> data = os::data_dir();
    if (!data)
        return std::unexpected(std::string("cannot resolve a per-user data directory on this OS"));
    return *data / "Zorvane";
}

Result<fs::path> game_root() {
    return TRY(install_root()) / "game";
}

Result<std::vector<fs::path>> game_exe_candidates() {
    std::vector<fs::path> candidates;
    // Order matters: "game" is tried before "content" by resolve_game_exe, and a root failure on
    // either ends the list with that error.
    candidates.push_back(TRY(exe_candidate("game")));
    candidates.push_back(TRY(exe_candidate("content")));
    return candidates;
}

Result<fs::path> resolve_game_exe() {
    const std::vector<fs::path> candidates = TRY(game_exe_candidates());
    std::string looked_in;
    for (const fs::path& candidate : candidates) {
        // The first existing candidate wins; the missing ones are gathered for the message, e.g.
        // "…/game/… and …/content/…" when neither exists.
        if (os::exists(candidate)) return candidate;
        if (!looked_in.empty()) looked_in += " and ";
        looked_in += path_text(candidate);
    }
    return std::unexpected(fmt::format("game executable not found. Looked in {}", looked_in));
}

std::optional<fs::path> player_log_dir() {
    const std::optional<fs::path> home = os::home_dir();
    if (!home) return std::nullopt;
    return *home / "Library" / "Logs" / "Zorvane" / "Zorvane";
}

// Copies the path's native bytes, keeping each complete, well-formed UTF-8 sequence and putting
// one replacement character for each invalid byte or cut-short sequence, so the result is always
// valid UTF-8.
std::string path_text(const fs::path& path) {
    const std::string& bytes = path.native();
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        if (lead < 0x80) {
            out += bytes[i++];
            continue;
        }
        // Length of the sequence and the range allowed for its second byte (which excludes
        // overlong forms, surrogates and code points beyond U+10FFFF).
        std::size_t trail = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            trail = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            // Lead bytes 0x80–0xC1 (stray continuations and overlong starts) and 0xF5–0xFF begin
            // no sequence and are replaced one byte at a time.
            out += kReplacement;
            ++i;
            continue;
        }
        // One replacement for the longest valid prefix of a sequence (the maximal subpart).
        std::size_t next = i + 1;
        std::size_t taken = 0;
        while (taken < trail && next < bytes.size()) {
            const auto byte = static_cast<std::uint8_t>(bytes[next]);
            const bool fits =
                taken == 0 ? (byte >= low && byte <= high) : (byte >= 0x80 && byte <= 0xBF);
            if (!fits) break;
            ++taken;
            ++next;
        }
        if (taken == trail) {
            out.append(bytes, i, next - i);
        } else {
            // E.g. "a\xE0\x80b": 0x80 is below E0's lower bound 0xA0, so E0 alone gives one
            // replacement, the stray 0x80 then gives another, then "b" is copied.
            out += kReplacement;
        }
        i = next;
    }
    return out;
}

}  // namespace game
