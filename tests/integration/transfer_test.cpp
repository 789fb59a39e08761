// Blob transfer against the real release server on 127.0.0.1, into real staging folders.
//
// Each test keeps one ordered log of what happened: the requests as the server saw them
// ("GET <path>" with the "Range" header when sent) and the progress deltas ("+N" / "-N"), with
// consecutive positive deltas summed, since how a body is cut into chunks is the network's
// business.

#include <sys/stat.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "platform/crypto/crypto.hpp"
#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "src/install/transfer.hpp"
#include "support/files.hpp"
#include "support/poll.hpp"
#include "support/release_server.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using namespace std::chrono_literals;
using install::InstallError;
using manifest::FileEntry;
using test_support::Fault;
using test_support::ReleaseServer;
using test_support::TempDir;
using Log = std::vector<std::string>;

// Bytes that compress a little, so that the two forms differ in length.
std::string sample(std::size_t size, unsigned seed = 1) {
    // The string is sized once and then filled in place, so the result is exactly `size` bytes
    // long.
    std::string bytes(size, '\0');
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        // Each step of this recurrence gives a new 32-bit state, and only its top byte is used.
        // The same seed always yields the same bytes, so tests pass different seeds when they need
        // blobs that differ. Every index divisible by 3 is 'z': indices 0, 3, 6 … are 'z' and 1,
        // 2, 4, 5 … are pseudo-random. That makes a third of the bytes constant, so the compressed
        // form comes out shorter than the raw one.
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(i % 3 == 0 ? 'z' : static_cast<char>(x >> 24));
    }
    return bytes;
}

std::string compress(std::string_view bytes) {
    // ZSTD_compressBound is the worst-case output length, so one compress call always has room.
    // The buffer is then shrunk to the real length `n`.
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    const std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
    // EXPECT rather than ASSERT because this helper returns a value. A failed compression is
    // recorded on the running test, and the test goes on.
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

// Lists the entries of one folder by name, without recursing.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overload does not throw. A folder that does not exist gives no entries, so
    // `names_in` of a removed staging store is an empty vector.
    for (const auto& item : fs::directory_iterator(dir, ec)) {
        names.push_back(item.path().filename().string());
    }
    // Sorted so that comparisons against expected vectors do not depend on directory iteration
    // order.
    std::ranges::sort(names);
    return names;
}

http::Client make_client() {
    http::ClientOptions options;
    // Safety nets only: no test below should come near them.
    options.connect_timeout = 5s;
    options.read_timeout = 20s;
    options.total_timeout = 60s;
    // The client is built in a member initializer, where ASSERT cannot return early. A failure is
    // recorded and the process aborts, rather than running the tests with no client.
    auto client = http::Client::create(options);
    if (!client) {
        ADD_FAILURE() << client.error();
        std::abort();
    }
    return std::move(*client);
}

// Whether a blob is published with its Zstandard form beside the raw one.
enum class Zst { Without, With };

// One published blob: its raw bytes, its compressed form, and the manifest entry that describes
// both.
struct Blob {
    std::string bytes;
    std::string zst;  // empty when the release has no compressed form
    FileEntry entry;
};

// Each test gets a fresh temporary folder, a release server serving `srv_`, a staging store at
// `root/staging` and one HTTP client. Requests seen by the server and progress deltas both go into
// one log under `mutex_`.
class Transfer : public testing::Test {
public:
    void SetUp() override {
        // Debug level and the ring sink let `install_warnings` see the install module's warnings.
        logging::set_levels(logging::LevelTable(logging::Level::Debug));
        logging::add_sink(lines_);
        // One answered request first: a server stopped before its accept loop has started
        // would never stop.
        EXPECT_TRUE(client_.get(server_->url("/")));
        // The warm-up request is cleared here and the logging hook is installed afterwards, so it
        // never appears in a test's log.
        server_->clear_requests();
        server_->on_request([this](const test_support::RecordedRequest& request) {
            // `request.range` holds the Range header value when one was sent. A resumed request
            // logs as "GET /blobs/… bytes=26-", and a plain one logs only its path.
            note(request.range.empty() ? "GET " + request.path
                                       : "GET " + request.path + " " + request.range);
        });
    }
    // Sinks are removed so this test's ring buffer stops receiving lines from later tests.
    void TearDown() override { logging::clear_sinks(); }

    // Called both from the test thread, through progress callbacks, and from the server's request
    // threads, so every append takes the lock.
    void note(std::string line) {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(line));
    }

    install::ProgressFn progress() {
        // "{:+}" always prints a sign: 5 gives "+5", -26 gives "-26" and 0 gives "+0".
        return [this](std::int64_t delta) { note(fmt::format("{:+}", delta)); };
    }

    // The log with runs of positive deltas summed.
    Log log() {
        std::lock_guard lock(mutex_);
        Log merged;
        std::int64_t run = 0;
        for (const auto& line : log_) {
            // "+0" is not counted as positive. It stays its own line and also ends a run, so a
            // zero delta shows up between two requests. For example "+100", "+200", "GET x", "+0",
            // "-26" merges to "+300", "GET x", "+0", "-26".
            const bool positive = line.size() > 1 && line[0] == '+' && line != "+0";
            if (positive) {
                run += std::stoll(line.substr(1));
                continue;
            }
            // A request line or a non-positive delta first flushes the pending run, then is copied
            // as it stands.
            if (run > 0) merged.push_back(fmt::format("+{}", run));
            run = 0;
            merged.push_back(line);
        }
        // A run at the very end of the log would otherwise be lost.
        if (run > 0) merged.push_back(fmt::format("+{}", run));
        return merged;
    }

    // Clears the log between the phases of one test, so each phase is compared on its own.
    void forget() {
        std::lock_guard lock(mutex_);
        log_.clear();
    }

    // Puts a blob on the server, with its Zstandard form when asked.
    Blob publish(std::string bytes, Zst zst, std::string path = "data/a.pak") {
        Blob blob;
        blob.entry.path = std::move(path);
        blob.entry.size = bytes.size();
        blob.entry.sha256 = crypto::sha256_hex(bytes);
        // `blob_path` starts with '/'. Appending an absolute path to a `fs::path` replaces it, so
        // the slash is dropped to keep the file under `srv_`.
        write_file(srv_ / test_support::blob_path(blob.entry.sha256).substr(1), bytes);
        if (zst == Zst::With) {
            blob.zst = compress(bytes);
            blob.entry.zsize = blob.zst.size();
            write_file(srv_ / test_support::blob_path(blob.entry.sha256, true).substr(1), blob.zst);
        }
        blob.bytes = std::move(bytes);
        return blob;
    }

    // Server-side paths of the two forms, as they appear in "GET" log lines.
    std::string raw_path(const Blob& blob) const {
        return test_support::blob_path(blob.entry.sha256);
    }
    std::string zst_path(const Blob& blob) const {
        return test_support::blob_path(blob.entry.sha256, true);
    }
    std::string raw_url(const Blob& blob) const { return server_->url(raw_path(blob)); }
    // Where the store keeps a blob: its hash as the name, plus an optional suffix such as ".part"
    // or ".zst.part" for partial downloads.
    fs::path staged(const Blob& blob, std::string_view suffix = "") const {
        return staging_ / (blob.entry.sha256 + std::string(suffix));
    }

    // `fetch_blob` bound to this fixture's store, server, client and cancel flag, with every
    // progress delta written to the log.
    install::InstallResult<fs::path> fetch(const FileEntry& entry) {
        return install::fetch_blob(entry, staging_, server_->base_url(), client_, cancel_,
                                   progress());
    }

    // The warning lines of the install module that reached the log.
    std::vector<std::string> install_warnings() const {
        // The ring sink holds only the last 64 messages. Only those whose logger is the install
        // logger and whose level is warn are kept, with their payload text.
        std::vector<std::string> found;
        for (const auto& msg : lines_->last_raw()) {
            if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) ==
                    logging::kInstall &&
                msg.level == spdlog::level::warn) {
                found.emplace_back(msg.payload.data(), msg.payload.size());
            }
        }
        return found;
    }

    std::mutex mutex_;
    Log log_;  // guarded by mutex_; written by the server's threads too
    // Members are built in declaration order. `dir_` comes before the paths, and the paths come
    // before `server_`, which is built on `srv_`.
    TempDir dir_{"zorvane-transfer"};
    fs::path srv_ = dir_ / "srv";
    fs::path staging_ = dir_ / "root" / "staging";
    std::unique_ptr<ReleaseServer> server_ = std::make_unique<ReleaseServer>(srv_);
    http::Client client_ = make_client();
    // Shared with every `fetch`. Setting it true from a progress callback pauses the download in
    // progress.
    std::atomic<bool> cancel_{false};
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> lines_ =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
};

// --- the ways a blob becomes ready -------------------------------------------------------------

struct ReadyCase {
    std::string name;
    Zst zst;
    std::function<void(Transfer&, const Blob&)> prepare;
    std::function<Log(Transfer&, const Blob&)> expected;
    bool warns = false;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ReadyCase& c, std::ostream* out) {
    *out << c.name;
}

// The fixture, parameterized by `ReadyCase`.
class BlobBecomesReady : public Transfer, public testing::WithParamInterface<ReadyCase> {};

struct ReadyCases {
    static std::vector<ReadyCase> all() {
        // For cases that need nothing set up beyond publishing.
        const auto none = [](Transfer&, const Blob&) {};
        return {
            {.name = "raw_form_without_zsize",
             .zst = Zst::Without,
             .prepare = none,
             .expected =
                 [](Transfer& t, const Blob& b) {
                     // With no compressed form, there is one plain request for the raw blob,
                     // credited with its full size.
                     return Log{"GET " + t.raw_path(b), fmt::format("+{}", b.entry.size)};
                 }},
            {.name = "compressed_form_with_zsize",
             .zst = Zst::With,
             .prepare = none,
             .expected =
                 [](Transfer& t, const Blob& b) {
                     // When the compressed form is used, progress is counted in compressed bytes
                     // (`zsize`), not the decoded size.
                     return Log{"GET " + t.zst_path(b), fmt::format("+{}", *b.entry.zsize)};
                 }},
            {.name = "verified_staged_blob_reused_without_request",
             .zst = Zst::With,
             .prepare = [](Transfer& t, const Blob& b) { write_file(t.staged(b), b.bytes); },
             .expected = [](Transfer&,
                            const Blob& b) { return Log{fmt::format("+{}", *b.entry.zsize)}; }},
            {.name = "verified_staged_raw_blob_counts_its_size",
             .zst = Zst::Without,
             .prepare = [](Transfer& t, const Blob& b) { write_file(t.staged(b), b.bytes); },
             .expected = [](Transfer&,
                            const Blob& b) { return Log{fmt::format("+{}", b.entry.size)}; }},
            {.name = "complete_compressed_partial_decoded_without_request",
             .zst = Zst::With,
             .prepare = [](Transfer& t,
                           const Blob& b) { write_file(t.staged(b, ".zst.part"), b.zst); },
             .expected = [](Transfer&,
                            const Blob& b) { return Log{fmt::format("+{}", *b.entry.zsize)}; }},
            {.name = "changed_staged_blob_fetched_again",
             .zst = Zst::With,
             .prepare = [](Transfer& t, const Blob& b) { write_file(t.staged(b), "tampered"); },
             .expected =
                 [](Transfer& t, const Blob& b) {
                     // A staged file with the wrong content is replaced by a fresh download. No
                     // negative delta appears, so the tampered file was never credited.
                     return Log{"GET " + t.zst_path(b), fmt::format("+{}", *b.entry.zsize)};
                 }},
            {.name = "missing_compressed_form_falls_back_to_raw",
             .zst = Zst::With,
             .prepare = [](Transfer& t, const Blob&) { t.server_->set_missing_zst(true); },
             .expected =
                 [](Transfer& t, const Blob& b) {
                     // The request for the missing compressed form adds a zero delta before the
                     // fallback request for the raw form. The whole raw size is then credited.
                     return Log{"GET " + t.zst_path(b), "+0", "GET " + t.raw_path(b),
                                fmt::format("+{}", b.entry.size)};
                 },
             .warns = true},
        };
    }
};

TEST_P(BlobBecomesReady, VerifiedInTheStagingStoreWithTheseRequestsAndDeltas) {
    const ReadyCase& c = GetParam();
    // 300,000 sample bytes, seed 1, in whichever form the case asks for.
    const Blob blob = publish(sample(300'000), c.zst);
    c.prepare(*this, blob);

    auto path = fetch(blob.entry);
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, staged(blob));
    EXPECT_EQ(read_file(*path), blob.bytes);
    EXPECT_EQ(log(), c.expected(*this, blob));
    // Only the verified blob is left: no partial of either form.
    EXPECT_EQ(names_in(staging_), std::vector<std::string>{blob.entry.sha256});

    const std::vector<std::string> warned =
        c.warns ? std::vector<std::string>{fmt::format(
                      "install: {}.zst is missing; downloading the raw blob", raw_url(blob))}
                : std::vector<std::string>{};
    EXPECT_EQ(install_warnings(), warned);
}

// The case name becomes the test name, so names use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Paths, BlobBecomesReady, testing::ValuesIn(ReadyCases::all()),
                         [](const auto& instance) { return instance.param.name; });

// --- resuming ----------------------------------------------------------------------------------

// Short downloads hash as they go; long ones hash on a thread of their own. Both must keep the
// file and the digest in step through a drop, a pause and a resume.
constexpr std::size_t kLong = 12 * 1024 * 1024;

TEST_F(Transfer, ResumesWithRangeAfterADroppedConnection) {
    struct Case {
        std::size_t size;
        std::size_t dropped_after;
    };
    // The seed is the size, so the two blobs differ. The drop comes partway through each body.
    for (const Case c : {Case{200'000, 70'000}, Case{kLong, 2'000'000}}) {
        SCOPED_TRACE(c.size);
        const Blob blob = publish(sample(c.size, static_cast<unsigned>(c.size)), Zst::Without);
        // The fault is set with `first(1)`, and the second fetch below succeeds.
        server_->add_fault(raw_path(blob), Fault::drop_after(c.dropped_after).first(1));
        forget();

        auto first = fetch(blob.entry);
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().kind, InstallError::Kind::Download);
        EXPECT_TRUE(
            first.error().message().starts_with("download failed for " + raw_url(blob) + ": "))
            << first.error().message();
        // The partial holds exactly the bytes received before the drop: 70,000 for the short blob.
        EXPECT_EQ(read_file(staged(blob, ".part")), blob.bytes.substr(0, c.dropped_after));
        // For the short blob the log is "GET path" then "+70000".
        EXPECT_EQ(log(), (Log{"GET " + raw_path(blob), fmt::format("+{}", c.dropped_after)}));

        forget();
        auto second = fetch(blob.entry);
        ASSERT_TRUE(second) << second.error().message();
        EXPECT_EQ(read_file(*second), blob.bytes);
        // The kept length is reported before the request goes out.
        EXPECT_EQ(log(), (Log{fmt::format("+{}", c.dropped_after),
                              fmt::format("GET {} bytes={}-", raw_path(blob), c.dropped_after),
                              fmt::format("+{}", c.size - c.dropped_after)}));
    }
}

TEST_F(Transfer, PauseFlushesThePartialAndTheNextFetchResumesIt) {
    // The short one drips, so that its body surely comes in more than one chunk.
    for (const std::size_t size : {std::size_t{64 * 1024}, kLong}) {
        SCOPED_TRACE(size);
        const Blob blob = publish(sample(size, static_cast<unsigned>(size)), Zst::Without);
        // Only the short blob drips 4096 bytes every 5 ms. The long one is large enough on its own
        // to arrive in more than one chunk.
        if (size < kLong) server_->add_fault(raw_path(blob), Fault::drip(4096, 5ms).first(1));
        forget();

        std::int64_t received = 0;
        // Sets the cancel flag on the very first delta, so the fetch stops after one chunk has
        // been counted.
        const install::ProgressFn pause_after_first_chunk = [&](std::int64_t delta) {
            received += delta;
            note(fmt::format("{:+}", delta));
            cancel_ = true;
        };
        auto paused = install::fetch_blob(blob.entry, staging_, server_->base_url(), client_,
                                          cancel_, pause_after_first_chunk);
        ASSERT_FALSE(paused);
        EXPECT_EQ(paused.error().kind, InstallError::Kind::Cancelled);
        EXPECT_EQ(paused.error().message(), "cancelled");
        // Received must be strictly between 0 and the size, which shows the pause came in the
        // middle of the body.
        ASSERT_GT(received, 0);
        ASSERT_LT(received, static_cast<std::int64_t>(size));
        // Everything counted is on disk, and nothing more.
        EXPECT_EQ(read_file(staged(blob, ".part")),
                  blob.bytes.substr(0, static_cast<std::size_t>(received)));

        // Reset before resuming, so the flag set by the pause does not cancel the second fetch
        // too.
        cancel_ = false;
        forget();
        auto resumed = fetch(blob.entry);
        ASSERT_TRUE(resumed) << resumed.error().message();
        EXPECT_EQ(read_file(*resumed), blob.bytes);
        EXPECT_EQ(log(), (Log{fmt::format("+{}", received),
                              fmt::format("GET {} bytes={}-", raw_path(blob), received),
                              fmt::format("+{}", size - static_cast<std::size_t>(received))}));
    }
}

TEST_F(Transfer, ServerIgnoringRangeRestartsTheFileWithoutWritingThroughTheKeptOne) {
    const Blob blob = publish(sample(100'000), Zst::Without);
    server_->set_ignore_range(true);
    // A kept partial that is another name of a file outside the store: the restart must make a
    // new file, not truncate that one.
    const fs::path outside = dir_ / "outside.bin";
    // This text is 26 bytes long, which is where the "+26" and "bytes=26-" below come from.
    write_file(outside, "not the blob's first bytes");
    fs::create_directories(staging_);
    // The ".part" name and "outside.bin" now name the same file. Writing through the kept partial
    // would change "outside.bin".
    fs::create_hard_link(outside, staged(blob, ".part"));

    auto path = fetch(blob.entry);
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(read_file(*path), blob.bytes);
    // The kept 26 bytes are credited and asked to continue. When the server answers with the whole
    // body, they are withdrawn ("-26") and the full 100,000 bytes are credited.
    EXPECT_EQ(log(), (Log{"+26", "GET " + raw_path(blob) + " bytes=26-", "-26", "+100000"}));
    EXPECT_EQ(read_file(outside), "not the blob's first bytes");
}

// A kept partial survives whatever may go otherwise next time (a cut line, a busy or failing
// server, a missing file); only an answer that cannot continue it takes it away.
TEST_F(Transfer, KeptPartialStaysUnlessTheAnswerCannotContinueIt) {
    // 100,000 bytes with seed 7. Each case starts from a 30,000-byte partial.
    const Blob blob = publish(sample(100'000, 7), Zst::Without);
    const std::string url = raw_url(blob);
    // `{0}` repeats the URL: the message names it once in the prefix and again in the status text.
    const auto status_error = [&](std::string_view status) {
        return fmt::format("download failed for {0}: HTTP status {1} for {0}", url, status);
    };
    const struct {
        std::string name;
        std::optional<Fault> fault;       // nothing: the server ignores the range
        std::string error;                // a prefix of it; empty: the blob is ready
        std::optional<std::size_t> kept;  // what the partial holds afterwards; nothing: gone
    } cases[] = {
        {"a cut line", Fault::drop_after(10'000), "download failed for " + url + ": ", 40'000},
        {"500", Fault::status_code(500), status_error("500 Internal Server Error"), 30'000},
        {"503", Fault::status_code(503), status_error("503 Service Unavailable"), 30'000},
        {"429", Fault::status_code(429), status_error("429 Too Many Requests"), 30'000},
        {"404", Fault::status_code(404), status_error("404 Not Found"), 30'000},
        {"416", Fault::status_code(416), status_error("416 Range Not Satisfiable"), std::nullopt},
        {"a whole 200", std::nullopt, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty store that holds only the 30,000-byte partial.
        fs::remove_all(staging_);
        write_file(staged(blob, ".part"), blob.bytes.substr(0, 30'000));
        // The previous case's fault is removed. Range is ignored only in the case without a fault,
        // so that case gets a whole 200 answer.
        server_->clear_faults();
        server_->set_ignore_range(!c.fault);
        // `c` is const, so the fault is copied before `first(1)` is applied.
        if (c.fault) server_->add_fault(raw_path(blob), Fault(*c.fault).first(1));

        auto fetched = fetch(blob.entry);
        if (c.error.empty()) {
            ASSERT_TRUE(fetched) << fetched.error().message();
            EXPECT_EQ(read_file(*fetched), blob.bytes);
        } else {
            ASSERT_FALSE(fetched);
            EXPECT_EQ(fetched.error().kind, InstallError::Kind::Download);
            EXPECT_TRUE(fetched.error().message().starts_with(c.error))
                << fetched.error().message();
            // The cut-line message ends with text from the network layer, so only its prefix is
            // compared, and the loop goes straight to the next case.
            if (c.error.ends_with(": ")) continue;
            EXPECT_EQ(fetched.error().message(), c.error);
        }
        if (c.kept) {
            EXPECT_EQ(read_file(staged(blob, ".part")), blob.bytes.substr(0, *c.kept));
        } else {
            EXPECT_FALSE(fs::exists(staged(blob, ".part")));
        }
    }
    server_->set_ignore_range(false);
}

// A partial answer that does not start where it was asked drops the kept partial, with its hash
// and its progress, and the same fetch asks once more for the whole blob; a second such answer
// fails it.
TEST_F(Transfer, RangeFromAnotherOffsetStartsOverOnceWithoutTheKeptPartial) {
    const std::string bytes = sample(1000, 11);
    // Builds a raw HTTP answer whose body is the blob from `from` onward. Content-Length is the
    // remaining length, e.g. 700 for `from` 300, and the connection closes after it.
    const auto answer = [&](std::string_view head_lines, std::size_t from) {
        return fmt::format("{}Content-Length: {}\r\nConnection: close\r\n\r\n{}", head_lines,
                           bytes.size() - from, bytes.substr(from));
    };
    // A 206 that starts at byte 0, while the fetch asks for "bytes=300-" because of the kept
    // 300-byte partial.
    const std::string elsewhere =
        answer("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-999/1000\r\n", 0);
    const struct {
        std::string name;
        std::string second;  // the answer to the plain GET
        bool ready;
    } cases[] = {
        {"then a whole answer", answer("HTTP/1.1 200 OK\r\n", 0), true},
        {"then another range from elsewhere",
         answer("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 300-999/1000\r\n", 300),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> served{0};
        // The first connection gets `elsewhere`, every later one gets the case's second answer.
        // The counter is atomic because the script runs on the server's thread.
        test_support::ScriptedServer server([&](test_support::ScriptedServer::Connection& conn) {
            conn.send(served++ == 0 ? elsewhere : c.second);
        });
        FileEntry entry;
        entry.path = "data/a.pak";
        entry.size = bytes.size();
        entry.sha256 = crypto::sha256_hex(bytes);
        fs::remove_all(staging_);
        // A 300-byte partial under the store's ".part" name for this hash.
        write_file(staging_ / (entry.sha256 + ".part"), bytes.substr(0, 300));
        forget();

        const std::string url = install::blob_url(server.url(""), entry.sha256);
        auto fetched =
            install::fetch_blob(entry, staging_, server.url(""), client_, cancel_, progress());
        // Exactly two requests: the ranged one and one retry without Range.
        EXPECT_EQ(served, 2);
        if (c.ready) {
            ASSERT_TRUE(fetched) << fetched.error().message();
            EXPECT_EQ(read_file(*fetched), bytes);
            // Only deltas appear in the log, since this scripted server has no request hook: +300
            // credited, -300 withdrawn with the kept partial, then the whole 1000.
            EXPECT_EQ(log(), (Log{"+300", "-300", "+1000"}));
        } else {
            ASSERT_FALSE(fetched);
            EXPECT_EQ(fetched.error().message(),
                      fmt::format("download failed for {0}: the answer to {0} is a range other "
                                  "than bytes 0-",
                                  url));
            // The second answer also starts somewhere other than byte 0, so the fetch fails. Net
            // progress is zero, and the store is left empty.
            EXPECT_EQ(log(), (Log{"+300", "-300"}));
            EXPECT_EQ(names_in(staging_), std::vector<std::string>{});
        }
    }
}

TEST_F(Transfer, PartialAtOrOverTheExpectedLengthIsFetchedAgainWithoutRange) {
    // One partial exactly the blob's length and one 7 bytes longer, both filled with 'x'. Seeds 2
    // and 9 keep the blobs apart.
    for (std::size_t extra : {0u, 7u}) {
        SCOPED_TRACE(extra);
        const Blob blob = publish(sample(50'000, static_cast<unsigned>(extra) + 2), Zst::Without);
        write_file(staged(blob, ".part"), std::string(blob.bytes.size() + extra, 'x'));
        forget();

        auto path = fetch(blob.entry);
        ASSERT_TRUE(path) << path.error().message();
        EXPECT_EQ(read_file(*path), blob.bytes);
        // The oversize partial is neither credited nor continued. There is one plain GET and the
        // full 50,000 bytes.
        EXPECT_EQ(log(), (Log{"GET " + raw_path(blob), "+50000"}));
    }
}

TEST_F(Transfer, ResumedCompressedPartialContinuesAndDecodes) {
    const Blob blob = publish(sample(400'000), Zst::With);
    // Integer half of the compressed length. The resumed request asks for the compressed path from
    // that offset.
    const std::size_t kept = blob.zst.size() / 2;
    write_file(staged(blob, ".zst.part"), blob.zst.substr(0, kept));

    auto path = fetch(blob.entry);
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(read_file(*path), blob.bytes);
    EXPECT_EQ(log(),
              (Log{fmt::format("+{}", kept), fmt::format("GET {} bytes={}-", zst_path(blob), kept),
                   fmt::format("+{}", blob.zst.size() - kept)}));
}

// --- refusals ----------------------------------------------------------------------------------

TEST_F(Transfer, WrongBytesAreRefusedWithHashMismatchAndLeaveNothingStaged) {
    // Both sizes, so that both hashing modes are covered.
    for (const std::size_t size : {std::size_t{10'000}, kLong}) {
        SCOPED_TRACE(size);
        const Blob blob = publish(sample(size), Zst::Without);
        const std::string wrong = sample(size, 99);
        // The wrong body has the same length as the blob, so only the hash check can refuse it.
        server_->add_fault(raw_path(blob), Fault::wrong_bytes(wrong));

        auto path = fetch(blob.entry);
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error().message(),
                  fmt::format("hash mismatch for data/a.pak: manifest says {}, downloaded bytes "
                              "are {}",
                              blob.entry.sha256, crypto::sha256_hex(wrong)));
        // Neither the downloaded file nor a partial is kept after the refusal.
        EXPECT_EQ(names_in(staging_), std::vector<std::string>{});
    }
}

TEST_F(Transfer, MissingRawBlobFailsAsADownloadError) {
    const Blob blob = publish(sample(1000), Zst::Without);
    // The raw blob is removed from the server's folder, so its request answers 404.
    fs::remove(srv_ / raw_path(blob).substr(1));

    auto path = fetch(blob.entry);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().kind, InstallError::Kind::Download);
    EXPECT_EQ(
        path.error().message(),
        fmt::format("download failed for {0}: HTTP status 404 Not Found for {0}", raw_url(blob)));
}

TEST_F(Transfer, BodyLongerThanTheManifestSaysIsStoppedAndRemoved) {
    for (const bool zst : {false, true}) {
        SCOPED_TRACE(zst ? "compressed" : "raw");
        // Seeds 5 and 6, one per form. The 8 MiB body of 'x' replaces whichever form is requested.
        const Blob blob = publish(sample(1000, zst ? 5 : 6), zst ? Zst::With : Zst::Without);
        const std::string path = zst ? zst_path(blob) : raw_path(blob);
        // The limit is the length of the form requested: `zsize` for compressed, `size` for raw.
        const std::uint64_t expected = zst ? *blob.entry.zsize : blob.entry.size;
        server_->add_fault(path, Fault::wrong_bytes(std::string(8 * 1024 * 1024, 'x')));
        std::int64_t counted = 0;
        const install::ProgressFn count = [&](std::int64_t delta) { counted += delta; };

        auto fetched =
            install::fetch_blob(blob.entry, staging_, server_->base_url(), client_, cancel_, count);
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.error().message(),
                  fmt::format("download failed for {}: the server sent more than the expected {} "
                              "bytes",
                              server_->url(path), expected));
        // Bytes past the limit are never credited, so the counted total cannot exceed the expected
        // length.
        EXPECT_LE(counted, static_cast<std::int64_t>(expected));
        EXPECT_EQ(names_in(staging_), std::vector<std::string>{});
    }
}

TEST_F(Transfer, UndecodableCompressedFormFailsAndRemovesBothFiles) {
    const std::string bytes = sample(200'000);
    const std::string good = compress(bytes);
    const std::string other = sample(200'000, 7);
    struct Case {
        std::string name;
        std::string zst;
        std::string found;  // the third field of the mismatch
    };
    // Each stream is served in place of the good compressed form. `found` is either the decoder's
    // reason in parentheses or the digest of what decoded.
    const std::vector<Case> cases = {
        {"past_the_size", compress(bytes + "x"),
         "an undecodable zstd stream (decompresses past the manifest size)"},
        {"truncated", good.substr(0, good.size() - 10),
         "an undecodable zstd stream (the zstd stream ends inside a frame)"},
        {"not_zstd", "definitely not a zstd frame",
         "an undecodable zstd stream (Unknown frame descriptor)"},
        {"other_bytes_of_the_same_size", compress(other), crypto::sha256_hex(other)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Blob blob = publish(bytes, Zst::With);
        write_file(srv_ / zst_path(blob).substr(1), c.zst);
        // `zsize` matches the served stream, so the length checks pass and decoding or hashing is
        // what refuses it.
        blob.entry.zsize = c.zst.size();

        auto path = fetch(blob.entry);
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error().message(),
                  fmt::format("hash mismatch for data/a.pak: manifest says {}, downloaded bytes "
                              "are {}",
                              blob.entry.sha256, c.found));
        EXPECT_EQ(names_in(staging_), std::vector<std::string>{});
    }
}

TEST_F(Transfer, StagingFolderThatCannotBeCreatedIsAnIoError) {
    const Blob blob = publish(sample(100), Zst::Without);
    // A plain file where the install root should be, so the staging folder under it cannot be
    // created.
    write_file(dir_ / "root", "a file where the install root should be");

    // The server is given an empty list of expected requests, kept alive for the whole test.
    const auto nothing = server_->expect({});
    auto path = fetch(blob.entry);
    ASSERT_FALSE(path);
    // IO errors read "io: " followed by the OS text and its errno, here ENOTDIR.
    EXPECT_EQ(path.error().message(), "io: Not a directory (os error 20)");
}

// --- the pieces --------------------------------------------------------------------------------

TEST(Decompression, OutputUpToTheLimitPassesAndOneByteMoreFails) {
    TempDir dir;
    const std::string first = sample(1'500'000, 3);
    const std::string second = sample(70'000, 4);
    // Two frames back to back decode as one stream.
    write_file(dir / "in.zst", compress(first) + compress(second));
    // 1,500,000 + 70,000 = 1,570,000 bytes decoded in all.
    const std::uint64_t size = first.size() + second.size();

    // Returns the hex SHA-256 of the decoded output while writing it, given a limit on the output
    // size.
    auto exact = install::decompress_hashing(dir / "in.zst", dir / "out", size);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(*exact, crypto::sha256_hex(first + second));
    EXPECT_EQ(read_file(dir / "out"), first + second);

    // With the limit at 1,569,999, the last byte overflows it. The output left behind never
    // exceeds the limit.
    auto over = install::decompress_hashing(dir / "in.zst", dir / "out", size - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "decompresses past the manifest size");
    EXPECT_LE(fs::file_size(dir / "out"), size - 1);
}

TEST(Decompression, EmptyInputIsNotAStream) {
    TempDir dir;
    write_file(dir / "in.zst", "");
    auto digest = install::decompress_hashing(dir / "in.zst", dir / "out", 100);
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error(), "the zstd stream ends inside a frame");
}

TEST(PrefixHash, FeedsExactlyTheFirstBytesOrReportsAShortFile) {
    TempDir dir;
    // 2 MiB plus 3 bytes: a prefix length that is not a round number.
    const std::string bytes = sample(2 * 1024 * 1024 + 3);
    write_file(dir / "file", bytes);
    // Counts 0, 5 and the whole file. Each is hashed from a fresh state and compared with the
    // digest of the same prefix.
    for (const std::size_t count : {std::size_t{0}, std::size_t{5}, bytes.size()}) {
        SCOPED_TRACE(count);
        crypto::Sha256 state;
        ASSERT_TRUE(install::hash_prefix_into(dir / "file", count, state));
        EXPECT_EQ(state.finish_hex(), crypto::sha256_hex(bytes.substr(0, count)));
    }
    crypto::Sha256 state;
    // Asking for one byte past the end is an error rather than a shorter hash.
    auto shorter = install::hash_prefix_into(dir / "file", bytes.size() + 1, state);
    ASSERT_FALSE(shorter);
    EXPECT_EQ(shorter.error(), "partial shorter than reported");
    // A missing file reports the OS error text.
    EXPECT_EQ(install::hash_prefix_into(dir / "absent", 0, state).error(),
              "No such file or directory (os error 2)");
}

TEST_F(Transfer, APauseEndsADownloadWhetherOrNotBytesArrive) {
    // Each server would go on for a minute, past the client's read time-out; the pause comes
    // once the request is out, before the final headers or with no body byte after them.
    namespace scripts = test_support::scripts;
    struct Case {
        const char* name;
        test_support::ScriptedServer::Script script;
        std::optional<std::string> kept;  // a partial file from an earlier run
    };
    const std::vector<Case> cases = {
        {"header lines trickled", scripts::trickled_headers(100ms, 600), std::nullopt},
        {"interim answers without end", scripts::interim_answers(100ms, 600), "abc"},
        {"silent after the headers",
         scripts::send_then_wait("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", 60s),
         std::nullopt},
    };
    // `download_resumable` writes to the path it is given, so the name need not be a hash.
    const fs::path dest = staging_ / "blob.part";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(staging_);
        if (c.kept) write_file(dest, *c.kept);
        test_support::ScriptedServer server(c.script);
        std::atomic<bool> cancel{false};
        // Sets the cancel flag once the server has accepted a connection. The request is then out,
        // but no body byte is in. The jthread joins at the end of each case.
        std::jthread pauser([&] {
            if (test_support::eventually([&] { return server.connections() > 0; })) cancel = true;
        });
        crypto::Sha256 state;
        // Ten bytes expected, no progress callback, and `Tolerate::Nothing`.
        auto result = install::download_resumable(server.url("/blob"), dest, 10, &state, cancel, {},
                                                  client_, install::Tolerate::Nothing);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, InstallError::Kind::Cancelled) << result.error().message();
        // Nothing was written: no file made, a kept partial as it was.
        if (c.kept) {
            EXPECT_EQ(read_file(dest), *c.kept);
        } else {
            EXPECT_FALSE(fs::exists(dest));
        }
    }
}

TEST(BlobUrl, TrailingSlashesOfTheBaseDoNotMatter) {
    // 64 hex characters beginning "3f". The URL puts the first two characters in a folder before
    // the full hash.
    const std::string sha = std::string(64, 'a').replace(0, 2, "3f");
    // Any number of trailing slashes on the base gives the same single slash before "blobs".
    for (const char* base : {"http://h:1", "http://h:1/", "http://h:1///"}) {
        EXPECT_EQ(install::blob_url(base, sha), "http://h:1/blobs/3f/" + sha) << base;
    }
}

TEST(Staging, ClearingRemovesTheStoreAndToleratesItsAbsence) {
    TempDir dir;
    write_file(dir / "staging" / "abc", "x");
    write_file(dir / "staging" / "abc.zst.part", "y");
    // Called a second time on the now-absent store, which must succeed. The parent folder stays.
    install::clear_staging(dir / "staging");
    EXPECT_FALSE(fs::exists(dir / "staging"));
    install::clear_staging(dir / "staging");
    EXPECT_TRUE(fs::exists(dir.path()));
}

// A linked store is a folder of the player's choosing, which may hold files of theirs: clearing
// it unlinks the names the store writes and nothing else, and keeps the link.
TEST(Staging, ClearingALinkedStoreRemovesOnlyWhatTheStoreNames) {
    TempDir dir;
    const fs::path target = dir / "player" / "folder";
    const fs::path outside = dir / "outside";
    write_file(outside / "file", "kept");
    // A 64-character lowercase hex name. The `substr(1)` cases are 63 hex characters plus one more
    // digit, so they are also 64-character names.
    const std::string hex = std::string(62, 'a') + "0f";
    enum class Kind { File, LinkToOutside, Folder };
    struct Case {
        std::string name;
        Kind kind;
        bool removed = false;
    };
    // The names marked removed are a 64-hex name alone or with ".part" or ".zst.part", including a
    // symlink with such a name. A folder with such a name is kept, as are other suffixes, a
    // prefix, uppercase hex, 63 characters and unrelated names.
    const std::vector<Case> cases = {
        {.name = hex, .kind = Kind::File, .removed = true},
        {.name = hex.substr(1) + "1.part", .kind = Kind::File, .removed = true},
        {.name = hex.substr(1) + "2.zst.part", .kind = Kind::File, .removed = true},
        // The link goes, not its target.
        {.name = hex.substr(1) + "3", .kind = Kind::LinkToOutside, .removed = true},
        {.name = hex.substr(1) + "4", .kind = Kind::Folder},
        {.name = hex + ".zst", .kind = Kind::File},
        {.name = hex + ".part.bak", .kind = Kind::File},
        {.name = hex + ".part.part", .kind = Kind::File},
        {.name = "x" + hex, .kind = Kind::File},
        {.name = std::string(62, 'A') + "0F", .kind = Kind::File},
        {.name = hex.substr(1), .kind = Kind::File},
        {.name = "todo.txt", .kind = Kind::File},
        {.name = "shortcut", .kind = Kind::LinkToOutside},
    };
    for (const Case& c : cases) {
        const fs::path at = target / c.name;
        switch (c.kind) {
            case Kind::File:
                write_file(at, "bytes");
                break;
            case Kind::LinkToOutside:
                fs::create_symlink(outside / "file", at);
                break;
            case Kind::Folder:
                write_file(at / hex, "inside a folder");
                break;
        }
    }
    // A file with a store name, but inside a subfolder, which clearing must not enter.
    write_file(target / "photos" / hex, "never entered");
    fs::create_directories(dir / "root");
    // The store is a symlink to the player's folder.
    fs::create_symlink(target, dir / "root" / "staging");

    install::clear_staging(dir / "root" / "staging");
    for (const Case& c : cases) {
        // `symlink_status` looks at the name itself, so a link counts as present whatever its
        // target is.
        EXPECT_EQ(fs::exists(fs::symlink_status(target / c.name)), !c.removed) << c.name;
    }
    EXPECT_TRUE(fs::is_symlink(dir / "root" / "staging"));
    EXPECT_EQ(read_file(target / "photos" / hex), "never entered");
    EXPECT_EQ(read_file(target / (hex.substr(1) + "4") / hex), "inside a folder");
    EXPECT_EQ(read_file(outside / "file"), "kept");

    // A link whose target is gone stays a link.
    fs::remove_all(dir / "player");
    install::clear_staging(dir / "root" / "staging");
    EXPECT_TRUE(fs::is_symlink(dir / "root" / "staging"));
}

// Refuses only Unlink steps, with EIO. Returning 0 lets every other disk step go ahead.
int refuse_every_unlink(os::DiskStep step, const fs::path&) {
    return step == os::DiskStep::Unlink ? EIO : 0;
}

// The store's removals are steps a crash test can stop at, as the sweep's and the tree's are: a
// hook that refuses every removal leaves every file, whichever way the store is cleared.
TEST(Staging, EveryRemovalOfTheStorePassesTheDiskStepHook) {
    TempDir dir;
    const std::string hex = std::string(62, 'a') + "0f";
    const fs::path store = dir / "root" / "staging";
    const fs::path linked = dir / "elsewhere";
    for (const fs::path& folder : {store, linked}) {
        write_file(folder / hex, "blob");
        write_file(folder / (hex + ".part"), "part");
    }
    fs::create_symlink(linked, dir / "root" / "linked-staging");

    // Installed for the store cleared directly, the one cleared through a link, and
    // `remove_staged`.
    os::set_disk_step_hook(refuse_every_unlink);
    install::clear_staging(store);
    install::clear_staging(dir / "root" / "linked-staging");
    install::remove_staged(store, {hex});
    // The hook is removed before the checks, so the final `remove_staged` runs without it.
    os::set_disk_step_hook(nullptr);
    for (const fs::path& folder : {store, linked}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(read_file(folder / hex), "blob");
        EXPECT_EQ(read_file(folder / (hex + ".part")), "part");
    }

    // Without the hook, `remove_staged` removes both the blob and its ".part" for that hash.
    install::remove_staged(store, {hex});
    EXPECT_FALSE(fs::exists(store / hex));
    EXPECT_FALSE(fs::exists(store / (hex + ".part")));
}

}  // namespace
