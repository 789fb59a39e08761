#include "src/report/report.hpp"

#include <vector>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "platform/os/os.hpp"
#include "platform/util/outside.hpp"
#include "platform/util/text.hpp"
#include "src/config.hpp"
#include "src/game/locations.hpp"
#include "src/install/hash.hpp"
#include "src/links/links.hpp"
#include "src/report/logs.hpp"

namespace report {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrivacy =
    "This file contains your install paths, which include your operating-system user name.\n"
    "It contains no account details, password, session token or signing key.\n"
    "Read it before posting it if you would rather not share the paths.\n";

// Two empty lines, then "===== TITLE " filled with "=" to 67 characters.
void heading(std::string& out, std::string_view title) {
    out += "\n\n===== ";
    out += title;
    out += ' ';
    if (title.size() < 60) out.append(60 - title.size(), '=');
    out += '\n';
}

void line(std::string& out, std::string_view text) {
    out += text;
    out += '\n';
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point now) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

void install_section(std::string& out, const fs::path& root) {
    if (const auto build = config::installed_build(root)) {
        line(out, fmt::format("game version  {}", build->version));
        line(out, fmt::format("build number  {}", build->build_number
                                                      ? std::to_string(*build->build_number)
                                                      : std::string("<unknown>")));
        line(out, fmt::format("commit        {}", build->commit.value_or("<unknown>")));
    } else {
        line(out, "game version  <nothing installed>");
    }
    if (const auto installed = config::installed_manifest(root)) {
        line(out, fmt::format("net protocol  {}", installed->net_protocol));
        line(out, fmt::format("tracked files {}",
                              installed->content.size() + installed->executable_tree.files.size()));
    }
    line(out, fmt::format("install root  {}", util::path_text(root)));
    if (const auto game_root = game::game_root()) {
        line(out, fmt::format("game root     {}", util::path_text(*game_root)));
    }
}

void launcher_log_section(std::string& out, const fs::path& root,
                          const std::optional<fs::path>& launcher_log_dir) {
    std::vector<fs::path> candidates;
    if (launcher_log_dir) candidates.push_back(*launcher_log_dir);
    candidates.push_back(root / "logs");
    for (const fs::path& candidate : candidates) {
        if (os::is_dir(candidate)) {
            line(out, log_tail(candidate, kTailLines));
            return;
        }
    }
    out += "<no log directory found. looked in:";
    for (const fs::path& candidate : candidates) {
        out += "\n  ";
        out += util::path_text(candidate);
    }
    out += ">\n";
}

}  // namespace

[[nodiscard]] Result<fs::path> collect(std::string_view note,
                                       const std::optional<fs::path>& launcher_log_dir,
                                       const std::optional<fs::path>& game_log_dir,
                                       const CollectOptions& options) {
    const fs::path root = TRY(game::install_root());
    const fs::path folder = root / "reports";
    if (auto made = os::create_dirs(folder); !made) {
        return std::unexpected(
            fmt::format("could not create {}: {}", util::path_text(folder), made.error()));
    }
    const std::uint64_t seconds =
        unix_seconds(options.clock ? options.clock() : std::chrono::system_clock::now());
    const fs::path file = folder / fmt::format("zorvane-report-{}.txt", seconds);

    std::string out;
    line(out, "Zorvane launcher report");
    line(out, fmt::format("generated: unix {}", seconds));
    out += '\n';
    out += kPrivacy;

    heading(out, "BUILD");
    const config::ReleaseConfig release = config::ReleaseConfig::from_env();
    line(out, fmt::format("launcher      {}", build_settings::kLauncherVersion));
    // A password in the configured base is not the user's to share by accident.
    line(out, fmt::format("release base  {}", util::mask_url_userinfo(release.base)));
    line(out, fmt::format("channel       {}", release.channel));
    line(out, fmt::format("platform      {}", release.platform));

    heading(out, "INSTALL");
    install_section(out, root);

    heading(out, "SYSTEM");
    line(out, fmt::format("os            {}", os::kSystemName));
    line(out, fmt::format("arch          {}", os::kArchName));
    const auto free = options.free_space ? options.free_space(root) : install::free_space(root);
    // fmt's "f" ignores the process locale (the window toolkit sets one): always a decimal point.
    line(out, free ? fmt::format("free space    {:.1f} GB", static_cast<double>(*free) / 1e9)
                   : std::string("free space    <unavailable on this platform>"));

    heading(out, "NOTE");
    const std::string_view trimmed = util::trim_white_space(note);
    line(out, trimmed.empty() ? std::string_view("<none given>") : trimmed);

    heading(out, fmt::format("LAUNCHER LOG (last {} lines)", kTailLines));
    launcher_log_section(out, root, launcher_log_dir);

    heading(out, fmt::format("GAME LOG (last {} lines of Player.log)", kTailLines));
    line(out, game_log_body(game_log_dir));

    // Whole, through a temporary of its own beside it: a link planted at the report's predictable
    // name is replaced by the rename, never written through, and two reports of the same second
    // both succeed (the later wins). The report promises no durability, so a folder flush that
    // fails after the rename is no failure; and nothing here may log.
    if (auto written = os::write_atomic(file, out, {}, os::FolderFlush::BestEffort); !written) {
        return std::unexpected(
            fmt::format("could not write {}: {}", util::path_text(file), written.error()));
    }
    return file;
}

void reveal(const fs::path& file) {
    // xdg-open cannot select a file; it shows the folder that holds it.
    (void)open_folder(file.parent_path());
}

[[nodiscard]] Status open_folder(const fs::path& folder) {
    return links::open_path(folder);
}

}  // namespace report
