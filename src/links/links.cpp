/*
 * Builds the targets that are handed to the system opener: absolute paths, the wiki address for a
 * language, and the log folder, which is created with its parents before it is opened.
 */
#include "src/links/links.hpp"

#include <fmt/format.h>

#include <system_error>

#include "build_settings.hpp"
#include "platform/os/open.hpp"
#include "platform/os/os.hpp"
#include "platform/util/text.hpp"

namespace links {

namespace fs = std::filesystem;

[[nodiscard]] Status open_url(const std::string& target) {
    return os::open_detached(target);
}

[[nodiscard]] Status open_path(const fs::path& path) {
    std::error_code ec;
    // The error_code form keeps fs::absolute from throwing.
    fs::path absolute = fs::absolute(path, ec);
    // Without a working folder to resolve against, "./" still keeps a leading "-" from the opener.
    if (ec) absolute = fs::path(".") / path;
    return open_url(absolute.native());
}

std::string wiki_url(std::string_view lang) {
    // Only exact "tr" matches: "tr-TR" or "TR" gets the default "/wiki".
    return fmt::format("{}{}", build_settings::kWikiBase, lang == "tr" ? "/tr/wiki" : "/wiki");
}

[[nodiscard]] Result<fs::path> open_log_dir(const std::optional<fs::path>& dir) {
    if (!dir)
        return std::unexpected(std::string("could not resolve the log directory: unknown path"));
    // Creation comes before opening, so the opener is never handed a folder that does not exist
    // yet.
    if (auto made = os::create_dirs(*dir); !made) {
        return std::unexpected(
            fmt::format("could not create {}: {}", util::path_text(*dir), made.error()));
    }
    if (auto opened = open_path(*dir); !opened) {
        return std::unexpected(
            fmt::format("could not open {}: {}", util::path_text(*dir), opened.error()));
    }
    return *dir;
}

[[nodiscard]] Status open_wiki(std::string_view lang) {
    if (auto opened = open_url(wiki_url(lang)); !opened) {
        return std::unexpected(fmt::format("could not open the wiki: {}", opened.error()));
    }
    return {};
}

}  // namespace links
