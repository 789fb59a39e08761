#include "shell/updater_fetch.hpp"

#include <fcntl.h>

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "platform/os/os.hpp"
#include "platform/util/outside.hpp"
#include "shell/updater.hpp"

namespace shell::updater {

namespace {

namespace fs = std::filesystem;

// The answer's Content-Length, when it is a plain decimal number.
std::optional<std::size_t> content_length(const http::Response& head) {
    auto length = head.header("content-length");
    if (!length) return std::nullopt;
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), value);
    if (ec != std::errc() || end != length->data() + length->size()) return std::nullopt;
    return value;
}

std::string too_large(std::string_view url) {
    return fmt::format("the launcher archive at {} is larger than 256 MiB", url);
}

// One attempt at the archive. It resumes the kept part with a Range request and appends what
// arrives to it; it stops at the attempt's deadline, and the part stays for the next attempt,
// as it does after a cut or stalled line. An answer that cannot continue the part removes it:
// a whole 200 answer starts it over, anything else but a 206 from its end fails the attempt.
class ArchiveFetch {
public:
    ArchiveFetch(const std::string& url, const fs::path& part, std::chrono::seconds deadline,
                 const ChunkFn& on_chunk)
        : url_(url),
          shown_url_(util::mask_url_userinfo(url)),
          part_(part),
          deadline_(deadline),
          on_chunk_(on_chunk) {}

    [[nodiscard]] Result<std::string> operator()(http::Client& client) {
        started_ = std::chrono::steady_clock::now();
        resume_from_ = resume();
        http::Request request{url_, {{"Accept", "application/octet-stream"}}, {}};
        if (resume_from_ > 0) request.headers.push_back(http::range_from(resume_from_));
        http::StreamHandler handler;
        handler.on_head = [this](const http::Response& head) { return on_head(head); };
        handler.on_chunk = [this](std::string_view chunk) { return on_chunk(chunk); };
        handler.should_stop = [this] { return past_deadline(); };
        return conclude(client.stream(request, handler));
    }

private:
    // The kept part, read into the body; its length, or 0 when there is none to continue. Anything
    // else at its name (a link, a folder, a FIFO) is removed itself, never followed, and the
    // attempt starts over.
    std::uint64_t resume() {
        const auto kept = os::regular_file_size(part_);
        if (!kept) {
            (void)os::remove_tree(part_);
            return 0;
        }
        if (*kept == 0) return 0;
        auto bytes = read_kept(part_);
        if (!bytes) {
            forget();
            return 0;
        }
        body_ = std::move(*bytes);
        return body_.size();
    }

    bool on_head(const http::Response& head) {
        Result<os::Fd> opened;
        if (resume_from_ > 0 && head.status == 206) {
            const auto range = http::content_range(head);
            if (!range || range->first != resume_from_) {
                return fail_forgetting(fmt::format(
                    "the launcher archive download answered a range other than bytes {}- for {}",
                    resume_from_, shown_url_));
            }
            total_ = range->length;
            opened = os::open_file(part_, O_WRONLY | O_APPEND | O_NOFOLLOW);
        } else if (head.status >= 200 && head.status <= 299) {
            body_.clear();
            total_ = content_length(head);
            opened = os::create_fresh(part_);
        } else {
            return fail_forgetting(
                fmt::format("the launcher archive download answered HTTP status {}{}{} for {}",
                            head.status, head.reason.empty() ? "" : " ", head.reason, shown_url_));
        }
        if (total_ && *total_ > kMaxArchiveBytes) return fail_forgetting(too_large(shown_url_));
        if (!opened) return fail(cannot_keep(opened.error()));
        file_ = std::move(*opened);
        if (on_chunk_ && !body_.empty()) on_chunk_(body_.size(), total_);
        return true;
    }

    bool on_chunk(std::string_view chunk) {
        if (body_.size() + chunk.size() > kMaxArchiveBytes) {
            return fail_forgetting(too_large(shown_url_));
        }
        if (auto written = os::write_all(file_.get(), chunk); !written) {
            return fail(cannot_keep(written.error()));
        }
        body_.append(chunk);
        if (on_chunk_) on_chunk_(chunk.size(), total_);
        return !past_deadline();
    }

    bool past_deadline() {
        if (std::chrono::steady_clock::now() - started_ >= deadline_) deadline_passed_ = true;
        return deadline_passed_;
    }

    [[nodiscard]] Result<std::string> conclude(const http::Result<http::Response>& answer) {
        file_ = os::Fd();
        if (failed_) return std::unexpected(std::move(*failed_));
        if (deadline_passed_) {
            return std::unexpected(fmt::format(
                "cannot download the launcher archive from {}: it did not arrive within {} s; "
                "the {} bytes received so far are kept for the next attempt",
                shown_url_, deadline_.count(), body_.size()));
        }
        if (!answer) {
            return std::unexpected(fmt::format("cannot download the launcher archive from {}: {}",
                                               shown_url_, answer.error().message));
        }
        return std::move(body_);
    }

    std::string cannot_keep(std::string_view why) const {
        return fmt::format("cannot keep the launcher archive in {}: {}",
                           util::quote_text(part_.string()), why);
    }
    bool fail(std::string message) {
        failed_ = std::move(message);
        return false;
    }
    bool fail_forgetting(std::string message) {
        forget();
        return fail(std::move(message));
    }
    void forget() {
        file_ = os::Fd();
        body_.clear();
        (void)os::remove_file(part_);
    }

    const std::string& url_;
    const std::string shown_url_;
    const fs::path& part_;
    const std::chrono::seconds deadline_;
    const ChunkFn& on_chunk_;

    std::chrono::steady_clock::time_point started_{};
    std::uint64_t resume_from_ = 0;
    std::optional<std::size_t> total_;
    std::string body_;
    os::Fd file_;
    std::optional<std::string> failed_;
    bool deadline_passed_ = false;
};

}  // namespace

[[nodiscard]] Result<std::string> read_kept(const fs::path& file) {
    os::Fd fd = TRY(os::open_file(file, O_RDONLY | O_NOFOLLOW));
    std::string bytes;
    TRY(os::read_to_end(fd.get(), [&](std::string_view piece) -> Status {
        if (bytes.size() + piece.size() > kMaxArchiveBytes) {
            return std::unexpected(std::string("larger than 256 MiB"));
        }
        bytes.append(piece);
        return {};
    }));
    return bytes;
}

[[nodiscard]] Result<std::string> fetch_archive(http::Client& client, const std::string& url,
                                                const fs::path& part, std::chrono::seconds deadline,
                                                const ChunkFn& on_chunk) {
    return ArchiveFetch(url, part, deadline, on_chunk)(client);
}

}  // namespace shell::updater
