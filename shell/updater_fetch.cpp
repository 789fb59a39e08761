/*
 * Downloads the launcher archive in one time-limited attempt, and reads a kept archive file back
 * into memory. fetch_archive builds an ArchiveFetch that hands http::fetch_resumable a request
 * starting at the kept part's size, along with three callbacks. on_head records the expected total
 * and refuses a declared size over the cap. on_chunk counts bytes against the cap and the
 * deadline, and should_stop reports the deadline. conclude then turns the outcome into the
 * archive's bytes (through read_kept) or an UpdateFailure, and removes the part at the end only
 * when the size cap was crossed.
 */
#include "shell/updater_fetch.hpp"

#include <fcntl.h>

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "platform/http/resumable.hpp"
#include "platform/os/os.hpp"
#include "platform/util/outside.hpp"
#include "shell/updater.hpp"

namespace shell::updater {

namespace {

namespace fs = std::filesystem;

// The answer's Content-Length, when it is a plain decimal number.
std::optional<std::size_t> content_length(const http::Response& head) {
    // With no Content-Length header, the size is simply unknown rather than an error.
    auto length = head.header("content-length");
    if (!length) return std::nullopt;
    std::size_t value = 0;
    // The whole header must be consumed, so values such as "12a", " 12", "-5" or one that
    // overflows size_t yield no length instead of a partial number.
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), value);
    if (ec != std::errc() || end != length->data() + length->size()) return std::nullopt;
    return value;
}

std::string too_large(std::string_view url) {
    return fmt::format("the launcher archive at {} is larger than 256 MiB", url);
}

// One attempt at the archive. It continues the kept part (http::fetch_resumable), and stops at
// the attempt's deadline, the part staying for the next attempt, as it does after a cut or
// stalled line or an error status. Once the part is whole its bytes are read back for the
// signature check.
class ArchiveFetch {
public:
    // url, part and on_chunk are held by reference, so an ArchiveFetch must not outlive its
    // arguments; fetch_archive only uses it as a temporary. shown_url_ is the form used in every
    // message that names the URL.
    ArchiveFetch(const std::string& url, const fs::path& part, std::chrono::seconds deadline,
                 const ChunkFn& on_chunk)
        : url_(url),
          shown_url_(util::mask_url_userinfo(url)),
          part_(part),
          deadline_(deadline),
          on_chunk_(on_chunk) {}

    [[nodiscard]] std::expected<std::string, lib::UpdateFailure> operator()(http::Client& client) {
        // The deadline is measured on the steady clock from here, so changes to the wall clock do
        // not shorten or stretch an attempt.
        started_ = std::chrono::steady_clock::now();
        // Anything but a file at the part's name (a link, a folder, a FIFO) is removed itself,
        // never followed, and the attempt starts over.
        const auto kept = os::regular_file_size(part_);
        if (!kept) (void)os::remove_tree(part_);
        // The last field is the offset to continue from: the regular file's current size, or 0
        // when there was none or it was removed.
        http::ResumableRequest request{
            url_, {{"Accept", "application/octet-stream"}}, part_, kept.value_or(0)};
        http::ResumeSink sink;
        // The callbacks capture this, which is safe because fetch_resumable returns before the
        // object is destroyed.
        sink.on_head = [this](const http::Response& head, std::uint64_t from) {
            return on_head(head, from);
        };
        sink.on_chunk = [this](std::string_view chunk) { return on_chunk(chunk); };
        sink.should_stop = [this] { return past_deadline(); };
        return conclude(http::fetch_resumable(client, request, sink));
    }

private:
    bool on_head(const http::Response& head, std::uint64_t from) {
        // received_ starts at the resumed offset, so bytes already in the part count toward the
        // cap. If from is 1000, on_chunk_ is first told of those 1000 bytes, so a receiver summing
        // its first argument matches received_.
        received_ = from;
        if (head.status == 206) {
            total_ = http::content_range(head)->length;
        } else {
            total_ = content_length(head);
        }
        // A declared total over the cap fails before any body byte arrives, and the part is marked
        // for removal.
        if (total_ && *total_ > kMaxArchiveBytes) return fail_forgetting(too_large(shown_url_));
        if (on_chunk_ && received_ > 0) on_chunk_(received_, total_);
        return true;
    }

    bool on_chunk(std::string_view chunk) {
        // A chunk refused here is not written: the part holds exactly what was counted.
        if (past_deadline()) return false;
        // The check comes before the addition, so received_ never exceeds the cap. For example,
        // with 10 bytes left under the cap, a 20-byte chunk is refused whole.
        if (received_ + chunk.size() > kMaxArchiveBytes) {
            return fail_forgetting(too_large(shown_url_));
        }
        received_ += chunk.size();
        if (on_chunk_) on_chunk_(chunk.size(), total_);
        return true;
    }

    bool past_deadline() {
        // `>=` means a zero deadline stops at the first check.
        if (std::chrono::steady_clock::now() - started_ >= deadline_) deadline_passed_ = true;
        return deadline_passed_;
    }

    [[nodiscard]] std::expected<std::string, lib::UpdateFailure> conclude(
        const http::Result<http::Response>& answer) {
        using Kind = lib::UpdateFailure::Kind;
        // The removal's result is ignored; the message below is what matters.
        if (forget_) (void)os::remove_file(part_);
        // A failure recorded by a callback is reported ahead of whatever error the refused
        // transfer produced, and always as Failed, never Unfinished.
        if (failed_) return std::unexpected(lib::UpdateFailure{Kind::Failed, std::move(*failed_)});
        if (!answer) {
            // Only a deadline stop is Unfinished. Since forget_ is unset then, the part stays for
            // the next attempt.
            const Kind kind =
                answer.error().kind == http::ErrorKind::Stopped ? Kind::Unfinished : Kind::Failed;
            return std::unexpected(lib::UpdateFailure{kind, failure(answer.error())});
        }
        // The archive is read back from disk under the same cap and no-link rule as any kept file,
        // rather than from memory.
        auto whole = read_kept(part_);
        if (!whole) {
            return std::unexpected(lib::UpdateFailure{Kind::Failed, cannot_keep(whole.error())});
        }
        return std::move(*whole);
    }

    std::string failure(const http::Error& error) const {
        switch (error.kind) {
            case http::ErrorKind::Stopped:
                // received_ includes the bytes kept from earlier attempts.
                return fmt::format(
                    "cannot download the launcher archive from {}: it did not arrive within {} s; "
                    "the {} bytes received so far are kept for the next attempt",
                    shown_url_, deadline_.count(), received_);
            case http::ErrorKind::Status:
                // The separating space appears only with a reason, giving "status 404 Not Found
                // for …" or "status 503 for …".
                return fmt::format(
                    "the launcher archive download answered HTTP status {}{}{} for {}",
                    error.status, error.reason.empty() ? "" : " ", error.reason, shown_url_);
            case http::ErrorKind::Range:
                // Only a plain GET, after the part was dropped, fails so.
                return fmt::format(
                    "the launcher archive download answered a range other than bytes 0- for {}",
                    shown_url_);
            case http::ErrorKind::File:
                return cannot_keep(error.message);
            default:
                return fmt::format("cannot download the launcher archive from {}: {}", shown_url_,
                                   error.message);
        }
    }

    std::string cannot_keep(std::string_view why) const {
        return fmt::format("cannot keep the launcher archive in {}: {}",
                           util::quote_text(part_.string()), why);
    }
    bool fail_forgetting(std::string message) {
        forget_ = true;
        // The first recorded message wins; a later one is dropped.
        if (!failed_) failed_ = std::move(message);
        return false;
    }

    const std::string& url_;
    const std::string shown_url_;
    const fs::path& part_;
    const std::chrono::seconds deadline_;
    const ChunkFn& on_chunk_;

    std::chrono::steady_clock::time_point started_{};
    std::uint64_t received_ = 0;
    // Empty when the server gave no usable size; on_chunk_ is then told nullopt.
    std::optional<std::size_t> total_;
    std::optional<std::string> failed_;
    bool forget_ = false;
    bool deadline_passed_ = false;
};

}  // namespace

[[nodiscard]] Result<std::string> read_kept(const fs::path& file) {
    // With O_NOFOLLOW, a symbolic link at the file's own name makes the open fail instead of being
    // followed; TRY returns that error at once.
    os::Fd fd = TRY(os::open_file(file, O_RDONLY | O_NOFOLLOW));
    std::string bytes;
    TRY(os::read_to_end(fd.get(), [&](std::string_view piece) -> Status {
        // The check comes before the append, so the buffer never exceeds the cap. The error text
        // reaches conclude, which wraps it in cannot_keep.
        if (bytes.size() + piece.size() > kMaxArchiveBytes) {
            return std::unexpected(std::string("larger than 256 MiB"));
        }
        bytes.append(piece);
        return {};
    }));
    return bytes;
}

[[nodiscard]] std::expected<std::string, lib::UpdateFailure> fetch_archive(
    http::Client& client, const std::string& url, const fs::path& part,
    std::chrono::seconds deadline, const ChunkFn& on_chunk) {
    return ArchiveFetch(url, part, deadline, on_chunk)(client);
}

}  // namespace shell::updater
