#pragma once

// The status and path commands: what the page needs to draw its screen before any network call.
// They read only the environment and the state files under the install root, write nothing, log
// nothing and cache nothing. Safe on any thread, also while an install writes the state files
// (the answer is whatever the files say at that moment).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/util/result.hpp"
#include "src/lib/app.hpp"
#include "src/update/check.hpp"

namespace lib {

// The answer of `get_status`.
struct LauncherStatus {
    // Install or Ready; never UpdateReady, as no server is asked.
    update::InstallState state = update::InstallState::Install;
    std::optional<std::string> installed_version;
    std::optional<std::string> target_version;
    std::optional<std::uint8_t> progress;
    std::optional<std::string> detail;

    bool operator==(const LauncherStatus&) const = default;
};

inline constexpr const char* kGameFilesMissing =
    "Game files are missing or were moved. Reinstalling restores only what is gone.";

// All five keys, null where there is no value.
void to_json(Json& out, const LauncherStatus& status);

// Whether a version is installed and its executable is in either of its places. Fails only when
// the install root cannot be resolved.
[[nodiscard]] Result<LauncherStatus> launcher_status();

// {"contentRoot","gameRoot","installRoot"} as text; the folders are neither created nor checked.
[[nodiscard]] Result<Json> install_paths();

// The channel chip's text; never fails.
std::string channel_label();

// The installed build's summary, or null when no version is recorded.
[[nodiscard]] Result<Json> installed_build();

}  // namespace lib
