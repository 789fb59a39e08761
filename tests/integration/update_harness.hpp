#pragma once

// What the update-check and install-run tests share: a host that records events, a log sink that
// records lines, the release environment pointed at a real test server, and calling commands
// through the real dispatcher.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/log.hpp"
#include "src/lib/app.hpp"
#include "src/lib/dispatch.hpp"
#include "support/files.hpp"
#include "support/log_sink.hpp"
#include "support/release_fixture.hpp"
#include "support/release_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/windowless_host.hpp"

namespace update_test {

namespace fs = std::filesystem;
using lib::Answer;
using lib::Json;

struct RecordedEvent {
    std::string name;
    Json payload;
    std::chrono::steady_clock::time_point at;
};

class RecordingHost final : public test_support::WindowlessHost {
public:
    void emit(std::string_view event, const Json& payload) override {
        const auto at = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload, at});
    }

    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
};

// Deterministic bytes that do not compress away.
inline std::string noise(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xff);
    }
    return out;
}

// A release fixture, a server for it, an install root and a dispatcher with a recording host;
// the release variables point at them for the test's duration.
class UpdateTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = install_dir_ / "root";
        env_.unset("VASK_RELEASE_CHANNEL")
            .set("VASK_INSTALL_ROOT", root_)
            .set("VASK_RELEASE_PUBKEY", fixture_.public_key_base64());
        fs::create_directories(fixture_.server_root());
        server_ = std::make_unique<test_support::ReleaseServer>(fixture_.server_root());
        env_.set("VASK_RELEASE_BASE", server_->base_url());
        logging::clear_sinks();
        logging::add_sink(log_);
    }

    void TearDown() override {
        logging::clear_sinks();
        server_.reset();
    }

    publish::Published publish(const test_support::ReleaseSpec& spec) {
        auto published = fixture_.publish(spec);
        EXPECT_TRUE(published) << (published ? "" : published.error());
        return published ? std::move(*published) : publish::Published{};
    }

    // Starts a command through the dispatcher; the future holds its answer.
    std::future<Answer> start(std::string_view name) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto answer = promise->get_future();
        lib::handle_command(state_, name, Json::object(),
                            [promise](Answer a) { promise->set_value(std::move(a)); });
        return answer;
    }

    Answer wait(std::future<Answer>& answer) {
        if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer within 60 s";
            return std::unexpected(std::string("no answer"));
        }
        return answer.get();
    }

    Answer call(std::string_view name) {
        auto answer = start(name);
        return wait(answer);
    }

    // check_for_update then install_update, both expected to succeed.
    void check_and_install() {
        const Answer checked = call("check_for_update");
        ASSERT_TRUE(checked) << checked.error();
        const Answer installed = call("install_update");
        ASSERT_TRUE(installed) << installed.error();
        ASSERT_FALSE(installed->at("cancelled").get<bool>());
    }

    std::vector<Json> progress_events() const {
        std::vector<Json> out;
        for (const auto& e : host_.events()) {
            if (e.name == "install-progress") out.push_back(e.payload);
        }
        return out;
    }

    fs::path game_dir() const { return root_ / "game" / "Zorvane.app"; }

    test_support::ReleaseFixture fixture_;
    test_support::TempDir install_dir_{"zorvane-update"};
    fs::path root_;
    std::unique_ptr<test_support::ReleaseServer> server_;
    RecordingHost host_;
    lib::AppState state_{host_};
    std::shared_ptr<test_support::RecordingSink> log_ =
        std::make_shared<test_support::RecordingSink>();

private:
    test_support::ScopedEnv env_;
};

// An event as the page receives it.
inline Json progress(std::uint64_t done, std::uint64_t total, int percent, std::string current,
                     std::string phase) {
    return Json{{"doneBytes", done},
                {"totalBytes", total},
                {"percent", percent},
                {"current", std::move(current)},
                {"phase", std::move(phase)}};
}

}  // namespace update_test
