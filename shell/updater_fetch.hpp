#pragma once

// The launcher archive's download into the folder of kept archives: one attempt, resuming the
// part an earlier attempt kept.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/http/http.hpp"
#include "platform/util/result.hpp"
#include "src/lib/app.hpp"

namespace shell::updater {

using ChunkFn = std::function<void(std::size_t, std::optional<std::size_t>)>;

// A kept file's bytes, read as the game's staged blobs are: through a descriptor of its own,
// never through a link, up to the archive's limit.
[[nodiscard]] Result<std::string> read_kept(const std::filesystem::path& file);

// One attempt at the archive at `url`, kept in `part`, for at most `deadline`; `on_chunk` is
// told of what arrives and of the size expected. The whole archive's bytes, or why not: an
// attempt that its deadline ended is Unfinished, what arrived kept in `part`.
[[nodiscard]] std::expected<std::string, lib::UpdateFailure> fetch_archive(
    http::Client& client, const std::string& url, const std::filesystem::path& part,
    std::chrono::seconds deadline, const ChunkFn& on_chunk);

}  // namespace shell::updater
