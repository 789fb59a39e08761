/*
 * Streams one GET through Client::stream into a part file, continuing a kept prefix with a Range
 * header. ResumableFetch holds the state of a single call: once() builds the request and routes
 * the stream's on_head and on_chunk to it. Those callbacks record the first reason they turned an
 * answer down in refusal_, and conclude() turns that refusal and the stream's result into the
 * outcome, closing the part. PartWriter gathers body pieces into 1 MiB writes and is opened only
 * in on_head, once an answer is accepted. The one repeat comes after a 206 from another offset:
 * the part is dropped and one plain GET follows.
 */
#include "platform/http/resumable.hpp"

#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/os/os.hpp"
#include "platform/util/outside.hpp"

namespace http {

namespace {

// Body pieces are gathered into writes of this size, so that a long download costs few calls.
constexpr std::size_t kWriteSize = 1024 * 1024;

// The part file a body goes to, written in gathered pieces.
class PartWriter {
public:
    // False until open() has given it a file; close() does nothing in that state, so a fetch
    // refused before the part was opened writes nothing.
    explicit operator bool() const { return static_cast<bool>(fd_); }

    void open(os::Fd fd) {
        fd_ = std::move(fd);
        gathered_.reserve(kWriteSize);
    }

    // Fills the buffer up to kWriteSize and writes each time it is exactly full. A 3 MiB chunk
    // into an empty buffer gives three 1 MiB writes and leaves nothing gathered; a short chunk
    // just waits in the buffer.
    [[nodiscard]] Status append(std::string_view chunk) {
        while (!chunk.empty()) {
            const std::size_t take = std::min(kWriteSize - gathered_.size(), chunk.size());
            gathered_.insert(gathered_.end(), chunk.begin(),
                             chunk.begin() + static_cast<std::ptrdiff_t>(take));
            chunk.remove_prefix(take);
            if (gathered_.size() == kWriteSize) TRY(drain());
        }
        return {};
    }

    // Writes what is gathered and closes the file, with a flush to disk when `flush` says so.
    [[nodiscard]] Status close(bool flush) {
        if (!fd_) return {};
        // The file is closed even when the write or flush failed; the earlier failure is the one
        // returned.
        Status done = drain();
        if (done && flush) done = os::sync_fd(fd_.get());
        Status closed = fd_.close();
        return done ? closed : done;
    }

private:
    // The buffer is cleared even when the write failed, so a later close does not write the same
    // bytes again.
    [[nodiscard]] Status drain() {
        if (gathered_.empty()) return {};
        Status written =
            os::write_all(fd_.get(), std::string_view(gathered_.data(), gathered_.size()));
        gathered_.clear();
        return written;
    }

    os::Fd fd_;
    std::vector<char> gathered_;
};

Error fetch_error(ErrorKind kind, std::string message, long status = 0) {
    Error error{kind, std::move(message), status};
    return error;
}

// An answer outside 2xx, in check_status's words.
Error status_error(const Response& head) {
    std::string code = std::to_string(head.status);
    // A 404 with reason "Not Found" gives "404 Not Found"; with no reason, just "404".
    if (!head.reason.empty()) code += " " + head.reason;
    Error error = fetch_error(
        ErrorKind::Status,
        fmt::format("HTTP status {} for {}", code, util::mask_url_userinfo(head.url)), head.status);
    error.reason = head.reason;
    return error;
}

// One call of fetch_resumable.
class ResumableFetch {
public:
    // from_ starts at the caller's kept length and is set to 0 on a start over.
    ResumableFetch(const ResumableRequest& request, const ResumeSink& sink)
        : request_(request), sink_(sink), from_(request.resume_from) {}

    [[nodiscard]] Result<Response> operator()(Client& client) {
        // A second request only after a 206 from another offset dropped the part.
        for (int attempt = 0;; ++attempt) {
            Result<Response> answer = once(client);
            // Every outcome but a wrong range ends the loop here.
            if (refusal_ != Refusal::WrongRange) return conclude(std::move(answer));
            // A second wrong range ends the fetch; asked_ is then 0, because the retry asks from
            // the start.
            if (attempt > 0) {
                return std::unexpected(
                    fetch_error(ErrorKind::Range,
                                fmt::format("the answer to {} is a range other than bytes {}-",
                                            util::mask_url_userinfo(request_.url), asked_),
                                206));
            }
            // refusal_ is reset after the part is removed and the sink told, because refuse()
            // keeps only the first reason and the retry must be able to record its own.
            drop_part();
            if (sink_.on_start_over) sink_.on_start_over(from_);
            from_ = 0;
            refusal_ = Refusal::None;
        }
    }

private:
    // What the fetch itself made of an answer it did not take.
    enum class Refusal { None, WrongRange, Status, File, BySink };

    [[nodiscard]] Result<Response> once(Client& client) {
        // Kept apart from from_, because on_head may reset from_ to 0 on a whole answer while the
        // error message needs the offset that was asked for.
        asked_ = from_;
        Request request{request_.url, request_.headers, {}};
        if (from_ > 0) request.headers.push_back(range_from(from_));
        StreamHandler handler;
        // The lambdas hold this; they run only inside client.stream, while this object is alive.
        handler.on_head = [this](const Response& head) { return on_head(head); };
        handler.on_chunk = [this](std::string_view chunk) { return on_chunk(chunk); };
        if (sink_.should_stop) handler.should_stop = sink_.should_stop;
        return client.stream(request, handler);
    }

    // A non-2xx answer keeps the part, except a 416, which removes it. Resumed from 100: a 206
    // whose Content-Range starts at 100 appends, and a 200 tells the sink 100 bytes dropped and
    // creates the part afresh.
    bool on_head(const Response& head) {
        if (head.status < 200 || head.status > 299) {
            status_ = status_error(head);
            if (head.status == 416) drop_part();
            return refuse(Refusal::Status);
        }
        if (head.status == 206) {
            const auto range = content_range(head);
            if (!range || range->first != from_) return refuse(Refusal::WrongRange);
        } else if (from_ > 0) {
            // The whole body instead of the rest: the kept bytes go.
            if (sink_.on_start_over) sink_.on_start_over(from_);
            from_ = 0;
        }
        // The sink is asked before the part is opened, so refusing here leaves the file untouched.
        if (sink_.on_head && !sink_.on_head(head, from_)) return refuse(Refusal::BySink);
        // Appending never follows a link; a fresh part replaces whatever was at its name.
        ::Result<os::Fd> opened =
            from_ > 0 ? os::open_file(request_.part, O_WRONLY | O_APPEND | O_NOFOLLOW)
                      : os::create_fresh(request_.part);
        if (!opened) return fail_file(std::move(opened).error());
        part_.open(std::move(*opened));
        return true;
    }

    bool on_chunk(std::string_view chunk) {
        // The sink sees the piece first, so a piece it refuses is never written.
        if (sink_.on_chunk && !sink_.on_chunk(chunk)) return refuse(Refusal::BySink);
        if (auto written = part_.append(chunk); !written) {
            return fail_file(std::move(written).error());
        }
        return true;
    }

    [[nodiscard]] Result<Response> conclude(Result<Response> answer) {
        // For Status, File and BySink the stream's own error, a Stopped caused by the false
        // return, gives way to the recorded reason.
        switch (refusal_) {
            case Refusal::Status:
                return std::unexpected(std::move(*status_));
            case Refusal::File:
                static_cast<void>(part_.close(false));
                return std::unexpected(fetch_error(ErrorKind::File, std::move(file_error_)));
            case Refusal::BySink:
                return stopped(std::move(answer));
            case Refusal::WrongRange:
            case Refusal::None:
                break;
        }
        if (!answer) {
            // A stop asked for while the line failed is a stop, flushed like any other.
            const bool stop = answer.error().kind == ErrorKind::Stopped ||
                              (answer.error().in_body && sink_.should_stop && sink_.should_stop());
            if (stop) return stopped(std::move(answer));
            // A failed line closes without a flush and keeps what was written.
            if (auto closed = part_.close(false); !closed) {
                return std::unexpected(fetch_error(ErrorKind::File, std::move(closed).error()));
            }
            return answer;
        }
        // Success flushes; a part whose close or flush fails is removed.
        if (auto closed = part_.close(true); !closed) {
            static_cast<void>(os::remove_file(request_.part));
            return std::unexpected(fetch_error(ErrorKind::File, std::move(closed).error()));
        }
        return answer;
    }

    [[nodiscard]] Result<Response> stopped(Result<Response> answer) {
        if (auto closed = part_.close(true); !closed) {
            return std::unexpected(fetch_error(ErrorKind::File, std::move(closed).error()));
        }
        // The stream's message is kept when there is one; only its kind becomes Stopped.
        Error error = answer ? fetch_error(ErrorKind::Stopped, "the transfer was stopped")
                             : std::move(answer).error();
        error.kind = ErrorKind::Stopped;
        return std::unexpected(std::move(error));
    }

    bool refuse(Refusal why) {
        if (refusal_ == Refusal::None) refusal_ = why;
        return false;
    }
    bool fail_file(std::string why) {
        file_error_ = std::move(why);
        return refuse(Refusal::File);
    }
    void drop_part() { static_cast<void>(os::remove_file(request_.part)); }

    // Held by reference: fetch_resumable builds this object as a temporary, so the request and
    // sink outlive it.
    const ResumableRequest& request_;
    const ResumeSink& sink_;
    std::uint64_t from_ = 0;
    std::uint64_t asked_ = 0;
    Refusal refusal_ = Refusal::None;
    std::optional<Error> status_;
    std::string file_error_;
    PartWriter part_;
};

}  // namespace

[[nodiscard]] Result<Response> fetch_resumable(Client& client, const ResumableRequest& request,
                                               const ResumeSink& sink) {
    return ResumableFetch(request, sink)(client);
}

}  // namespace http
