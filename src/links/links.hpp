#pragma once

// Opening things for the user: a folder in the file manager, a web page in the default browser.
// The opener is started and never waited for, so a failure inside it is not seen here; the only
// error is that it could not be started. Nothing here writes to the launcher log.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/util/result.hpp"

namespace links {

// Starts the system's opener with the text as its one argument and returns at once. The text is
// a fixed web address or an absolute path; open_path() makes a path absolute first.
[[nodiscard]] Status open_url(const std::string& target);

// open_url() for a folder or file, made absolute (so that it can never read as an option).
[[nodiscard]] Status open_path(const std::filesystem::path& path);

// The wiki page for the page's language: "<wiki site>/tr/wiki" for exactly "tr", otherwise
// "<wiki site>/wiki". The site is the build setting ZORVANE_WIKI_BASE.
std::string wiki_url(std::string_view lang);

// `open_log_dir`: the launcher log folder (nothing when it cannot be resolved) created with its
// parents and opened. Answers the folder, or "could not resolve the log directory: unknown
// path", "could not create {}: {}" or "could not open {}: {}" (the folder stays created).
[[nodiscard]] Result<std::filesystem::path> open_log_dir(
    const std::optional<std::filesystem::path>& dir);

// `open_wiki`: opens wiki_url(lang), or fails with "could not open the wiki: {}".
[[nodiscard]] Status open_wiki(std::string_view lang);

}  // namespace links
