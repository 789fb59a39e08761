// The server status against a real server: the URL from VASK_AUTH_BASE, the table of bodies and
// statuses, the size and nesting limits, the answer as the page receives it, and a log that stays
// silent through all of it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "platform/log/log.hpp"
#include "src/lib/app.hpp"
#include "src/lib/dispatch.hpp"
#include "src/update/status.hpp"
#include "support/closed_port.hpp"
#include "support/files.hpp"
#include "support/log_sink.hpp"
#include "support/release_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/windowless_host.hpp"

namespace {

using test_support::Fault;
using update::ServerStatus;

// A default ServerStatus is unreachable with no maintenance and no message. The command test shows
// an absent message answered as null.
const ServerStatus kUnreachable{};
const ServerStatus kOnline{.reachable = true};
const ServerStatus kMaintenance{.reachable = true, .maintenance = true};

// Builds nesting for the depth cases, for example repeat("[", 3) gives "[[[".
std::string repeat(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

class Status : public testing::Test {
protected:
    // Status requests go to the local server, and the recording sink replaces all others so that
    // TearDown can check the log.
    void SetUp() override {
        env_.set("VASK_AUTH_BASE", server_.base_url());
        logging::clear_sinks();
        logging::add_sink(log_);
    }
    void TearDown() override {
        logging::clear_sinks();
        // Every test in this fixture fails if the status wrote any log line.
        EXPECT_EQ(log_->lines(), std::vector<std::string>{}) << "the status never logs";
    }

    // The server answers from dir_, so this file is the body of the "/version" request.
    void serve(const std::string& body) { test_support::write_file(dir_ / "version", body); }

    std::string command_answer() { return test_support::compact_answer("server_status"); }

    // dir_ is declared before server_ because server_ is built from dir_.path(), and members are
    // initialised in declaration order.
    test_support::TempDir dir_{"zorvane-status"};
    test_support::ReleaseServer server_{dir_.path()};
    test_support::ScopedEnv env_;
    std::shared_ptr<test_support::RecordingSink> log_ =
        std::make_shared<test_support::RecordingSink>();
};

TEST_F(Status, BodiesServedWithSuccess) {
    struct Case {
        const char* name;
        std::string body;
        ServerStatus expected;
    };
    // Maintenance counts only when it is the JSON literal true at the top level. A message is kept
    // only when it is a string, even without maintenance. Any other valid JSON means online. Empty
    // bodies, HTML, a byte-order mark, several values, cut-short JSON, invalid UTF-8 and nesting
    // past 128 levels all mean unreachable. Under a key the object itself is a level, so the
    // object plus 128 arrays makes 129 levels.
    const std::vector<Case> cases = {
        {"maintenance with a message",
         R"({"maintenance": true, "maintenanceMessage": "Back at 18:00 UTC."})",
         {.reachable = true, .maintenance = true, .message = "Back at 18:00 UTC."}},
        {"maintenance without a message", R"({"maintenance":true})", kMaintenance},
        {"online", R"({"maintenance":false,"version":"1.4.2"})", kOnline},
        {"maintenance as the text true", R"({"maintenance":"true"})", kOnline},
        {"maintenance as 1", R"({"maintenance":1})", kOnline},
        {"maintenance null", R"({"maintenance":null})", kOnline},
        {"maintenance as an object", R"({"maintenance":{"maintenance":true}})", kOnline},
        {"message as a number", R"({"maintenance":true,"maintenanceMessage":5})", kMaintenance},
        {"message null", R"({"maintenance":true,"maintenanceMessage":null})", kMaintenance},
        {"message without maintenance",
         R"({"maintenanceMessage":"  later  "})",
         {.reachable = true, .message = "  later  "}},
        {"empty message",
         R"({"maintenance":false,"maintenanceMessage":""})",
         {.reachable = true, .message = ""}},
        {"escaped message",
         R"({"maintenanceMessage":"\u00e9\n\"x\""})",
         {.reachable = true, .message = "é\n\"x\""}},
        {"only the top level counts", R"({"status":{"maintenance":true,"maintenanceMessage":"x"}})",
         kOnline},
        {"the last of a repeated key counts",
         R"({"maintenance":true,"maintenance":false,"maintenanceMessage":"a",)"
         R"("maintenanceMessage":7})",
         kOnline},
        {"null", "null", kOnline},
        {"empty array", "[]", kOnline},
        {"array holding the keys", R"([{"maintenance":true}])", kOnline},
        {"bare number", "42", kOnline},
        {"bare text", R"("maintenance")", kOnline},
        {"bare true", "true", kOnline},
        {"JSON white space around", " \t\r\n{\"maintenance\":true}\n", kMaintenance},
        {"nesting of 128 levels", repeat("[", 128) + repeat("]", 128), kOnline},
        {"empty body", "", kUnreachable},
        {"HTML page", "<!doctype html><html><body>Service</body></html>", kUnreachable},
        {"byte-order mark", "\xEF\xBB\xBF{\"maintenance\":true}", kUnreachable},
        {"two values", "{} {}", kUnreachable},
        {"truncated", R"({"maintenance":true)", kUnreachable},
        {"literal cut short", R"({"maintenance":tru})", kUnreachable},
        {"invalid UTF-8 in a text", "{\"maintenanceMessage\":\"\xC3\x28\"}", kUnreachable},
        {"nesting deeper than 128 levels", repeat("[", 129) + repeat("]", 129), kUnreachable},
        {"deep nesting under a key",
         R"({"maintenance":true,"x":)" + repeat("[", 128) + repeat("]", 128) + "}", kUnreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same version file, so one server serves the whole table.
        serve(c.body);
        EXPECT_EQ(update::server_status(), c.expected);
    }
}

TEST_F(Status, ErrorStatusDecidesBeforeTheBody) {
    const std::string maintenance = R"({"maintenance":true,"maintenanceMessage":"down"})";
    serve(maintenance);
    // A 4xx or 5xx status makes the server unreachable, even though the body announces
    // maintenance.
    for (int status : {400, 404, 429, 500, 503, 599}) {
        SCOPED_TRACE(status);
        // A fault is added anew for each status, so each request gets its own status.
        server_.add_fault("/version", Fault::status_code(status, maintenance).first(1));
        EXPECT_EQ(update::server_status(), kUnreachable);
    }
    // Other statuses pass with their body.
    server_.add_fault("/version", Fault::status_code(203, maintenance).first(1));
    EXPECT_EQ(update::server_status(),
              (ServerStatus{.reachable = true, .maintenance = true, .message = "down"}));
}

TEST_F(Status, BodyOverOneMebibyteIsUnreachable) {
    const std::string object = R"({"maintenance":true})";
    // The padding is JSON white space, so the body stays valid JSON. A body of exactly
    // kStatusBodyCap bytes is accepted, while one byte more is not.
    serve(object + std::string(update::kStatusBodyCap - object.size(), ' '));
    EXPECT_EQ(update::server_status(), kMaintenance);
    serve(object + std::string(update::kStatusBodyCap + 1 - object.size(), ' '));
    EXPECT_EQ(update::server_status(), kUnreachable);

    // An endless body never finishes, so reading stops at the cap and the server is reported
    // unreachable.
    server_.add_fault("/version", Fault::endless(repeat("[1],", 1000)));
    EXPECT_EQ(update::server_status(), kUnreachable);
}

TEST_F(Status, BaseComesFromTheEnvironmentWithoutTrailingSlashes) {
    serve(R"({"maintenance":false})");
    struct Case {
        const char* name;
        std::string base;
        std::string path;
    };
    // All trailing slashes are stripped before "/version" is appended, but inner repeated slashes
    // remain as they are. For example "/api//" becomes "/api/version".
    const std::vector<Case> cases = {
        {"plain", server_.base_url(), "/version"},
        {"one slash", server_.base_url() + "/", "/version"},
        {"three slashes", server_.base_url() + "///", "/version"},
        {"with a path", server_.base_url() + "/api//", "/api/version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env_.set("VASK_AUTH_BASE", c.base);
        // The guard from expect checks that the server receives this path. It is kept alive across
        // the status call.
        const auto expected = server_.expect({{c.path}});
        update::server_status();
    }

    const std::string fallback = std::string(build_settings::kAuthBaseDefault) + "/version";
    env_.unset("VASK_AUTH_BASE");
    EXPECT_EQ(update::status_url(), fallback);
    env_.set("VASK_AUTH_BASE", " \t ");
    EXPECT_EQ(update::status_url(), fallback);
    env_.set("VASK_AUTH_BASE", " http://h/ ");
    EXPECT_EQ(update::status_url(), " http://h/ /version");
}

TEST_F(Status, NoAnswerIsUnreachable) {
    const test_support::ClosedPort closed_port;
    // A closed port, unparsable URLs and a scheme other than HTTP all end as unreachable, without
    // logging.
    for (const std::string& base : {closed_port.base_url(), std::string("not a url"),
                                    std::string("http://"), std::string("ftp://127.0.0.1")}) {
        SCOPED_TRACE(base);
        env_.set("VASK_AUTH_BASE", base);
        EXPECT_EQ(update::server_status(), kUnreachable);
    }
}

TEST_F(Status, CommandAnswersTheThreeKeysInOrder) {
    serve(R"({"maintenanceMessage":"Back soon","maintenance":true})");
    // The answer always holds reachable, maintenance and message in that order, whatever the key
    // order of the served body.
    EXPECT_EQ(command_answer(), R"({"reachable":true,"maintenance":true,"message":"Back soon"})");
    serve("[]");
    EXPECT_EQ(command_answer(), R"({"reachable":true,"maintenance":false,"message":null})");
    // A 503 status with no body still answers all three keys, with the message as null.
    server_.add_fault("/version", Fault::status_code(503));
    EXPECT_EQ(command_answer(), R"({"reachable":false,"maintenance":false,"message":null})");
}

}  // namespace
