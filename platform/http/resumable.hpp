#pragma once

// One resumable download into a part file: the part a caller kept is continued with a Range
// request, and the body streams to the part and to the caller's sink as it arrives; nothing of
// it is held in memory beyond one write buffer.
//
// The part is kept when the line fails, the server answers a status outside 2xx (a 5xx, a 429,
// a 404 alike: what a status means is the caller's), or the caller stops the fetch; a stop is
// flushed to disk. It is dropped only when it cannot be continued: a whole 2xx answer to a
// resumed request starts it over, a 416 drops it, and a 206 that does not start where it was
// asked drops it and the same fetch starts over once with a plain GET (a second such answer
// fails it). The sink is told of every start over.
//
// Thread contract: as Client's; every callback of the sink runs on the calling thread, inside
// fetch_resumable.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/http/http.hpp"

namespace http {

struct ResumableRequest {
    std::string url{};
    Headers headers{};  // sent besides the Range
    std::filesystem::path part{};
    // How many bytes of the part the caller keeps, the rest being asked for with a Range from
    // there; 0 asks for the whole body. The part is started afresh when a body comes from 0.
    std::uint64_t resume_from = 0;
};

// The caller's side of one fetch. Any member may be empty.
struct ResumeSink {
    // The `dropped` kept bytes are no longer part of the download (a whole answer to a resumed
    // request, or a 206 from another offset): whatever was built from them (a hash, a progress
    // count) starts over. Told before the body that replaces them.
    std::function<void(std::uint64_t dropped)> on_start_over{};
    // The answer whose body goes to the part, and the offset of the part its body begins at
    // (the kept length, or 0). False stops the fetch before anything is written.
    std::function<bool(const Response& head, std::uint64_t from)> on_head{};
    // Every piece of that body, before it is written; false stops the fetch, the piece unwritten.
    std::function<bool(std::string_view chunk)> on_chunk{};
    // Asked while the request runs, whether or not bytes arrive (at least every
    // kStopPollInterval), and when the line fails in the body; true stops the fetch.
    std::function<bool()> should_stop{};
};

// Fetches request.url into request.part. Gives the head of the answer whose body the part now
// holds, flushed to disk, or the error:
//   Stopped  the sink stopped it: the part holds what was written, flushed;
//   Status   an answer outside 2xx, with its status and reason ("HTTP status {} for {}");
//   Range    a 206 that did not start where it was asked, after the start over;
//   File     the part could not be opened, written or flushed (a part that could not be
//            flushed at the end is removed: it cannot be trusted as a prefix later);
//   any other kind: the line failed, as Client::stream says, the part holds what arrived.
[[nodiscard]] Result<Response> fetch_resumable(Client& client, const ResumableRequest& request,
                                               const ResumeSink& sink);

}  // namespace http
