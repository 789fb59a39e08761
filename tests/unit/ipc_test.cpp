/*
 * Unit tests for shell::ipc covering five areas: the origin check, request parsing, the launcher
 * access table, answer encoding and emit-script generation. They also test Bridge, which takes a
 * raw message with its window and page, applies origin and access checks, and then either handles
 * listen, unlisten and is-minimized itself or passes the command to a handler. The fixture's
 * default handler records each call in seen_ and answers "answer of <name>", and its minimized
 * callback reads minimized_. Tests can therefore check both the reply and whether the handler ran.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/ipc.hpp"

namespace {

namespace ipc = shell::ipc;
using Json = nlohmann::ordered_json;

// Default page URI for fixture calls; the first table below lists it as our own origin.
constexpr const char* kPage = "zorvane://app/index.html";

TEST(IpcOrigin, AcceptsOnlyOurSchemeAndHost) {
    struct Case {
        const char* uri;
        bool own;
    };
    // The host must be exactly app: a suffix, a userinfo part, a port or a longer name is refused.
    // A missing path or a query is still accepted.
    const Case cases[] = {
        {"zorvane://app/index.html", true},
        {"zorvane://app/", true},
        {"zorvane://app", true},
        {"zorvane://app?state=ready", true},
        {"zorvane://app.evil.example/", false},
        {"zorvane://app@evil.example/", false},
        {"zorvane://app:80/", false},
        {"zorvane://apps/", false},
        {"zorvane://other/index.html", false},
        {"https://app/index.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ipc::is_own_origin(c.uri), c.own) << c.uri;
}

TEST(IpcRequest, ReadsCommandAndArgumentObject) {
    auto request = ipc::parse_request(R"({"cmd":"open_wiki","args":{"lang":"tr"}})");
    ASSERT_TRUE(request.has_value()) << request.error();
    EXPECT_EQ(request->command, "open_wiki");
    EXPECT_EQ(request->args, Json({{"lang", "tr"}}));

    // Absent args and explicit null args both come back as an empty object, so handlers always
    // receive an object.
    for (const char* text : {R"({"cmd":"get_status"})", R"({"cmd":"get_status","args":null})"}) {
        auto bare = ipc::parse_request(text);
        ASSERT_TRUE(bare.has_value()) << text;
        EXPECT_EQ(bare->args, Json::object()) << text;
    }
}

TEST(IpcRequest, RefusesMalformedMessages) {
    struct Case {
        const char* message;
        const char* error;
    };
    // Depth count: the outer object is 1, the args object is 2, then 127 arrays bring it to 129,
    // one past the reader's 128.
    const std::string nested_129 = R"({"cmd":"get_status","args":{"x":)" + std::string(127, '[') +
                                   std::string(127, ']') + "}}";
    // Duplicate keys at either level give the same error as broken syntax. Args errors name the
    // command and the JSON type that was found.
    const Case cases[] = {
        {"{", "invalid bridge message: not JSON"},
        {R"({"cmd":"get_status","cmd":"open_wiki"})", "invalid bridge message: not JSON"},
        {R"({"cmd":"open_wiki","args":{"lang":"en","lang":"tr"}})",
         "invalid bridge message: not JSON"},
        {nested_129.c_str(), "invalid bridge message: not JSON"},
        {"[1]", "invalid bridge message: not an object"},
        {R"({"args":{}})", "invalid bridge message: no command name"},
        {R"({"cmd":5})", "invalid bridge message: no command name"},
        {R"({"cmd":"open_wiki","args":["tr"]})",
         "invalid args for command `open_wiki`: expected an object, found array"},
        {R"({"cmd":"open_wiki","args":5})",
         "invalid args for command `open_wiki`: expected an object, found integer"},
    };
    for (const Case& c : cases) {
        auto request = ipc::parse_request(c.message);
        ASSERT_FALSE(request.has_value()) << c.message;
        EXPECT_EQ(request.error(), c.error);
    }

    // 128 levels, the reader's limit, still pass.
    const std::string nested_128 = R"({"cmd":"get_status","args":{"x":)" + std::string(126, '[') +
                                   std::string(126, ']') + "}}";
    EXPECT_TRUE(ipc::parse_request(nested_128).has_value());
}

TEST(IpcAccess, LauncherTableGrantsOnlyTheThreeShellCommandsToMain) {
    auto table = ipc::AccessTable::launcher();
    struct Case {
        std::string_view command;
        const char* window;
        bool allowed;
    };
    // Only the main window gets the three shell commands, and any other shell: command is refused
    // even for main.
    const Case cases[] = {
        {ipc::kListen, "main", true},
        {ipc::kUnlisten, "main", true},
        {ipc::kIsMinimized, "main", true},
        {ipc::kIsMinimized, "other", false},
        {"shell:window.set_title", "main", false},
        {"shell:window.close", "main", false},
        {"shell:webview.open_devtools", "main", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table.allows(c.command, c.window), c.allowed) << c.command << " " << c.window;
    }
}

TEST(IpcAnswer, EncodesValueOrPlainErrorText) {
    // A null result is kept as "ok":null, not dropped.
    EXPECT_EQ(ipc::encode_answer(Json(nullptr)), R"({"ok":null})");
    EXPECT_EQ(ipc::encode_answer(Json("0.6.5")), R"({"ok":"0.6.5"})");
    std::string error = "bad \"quote\"\nnext line";
    // The reply is compared after parsing, so only the round trip of the quote and newline
    // matters, not how they are escaped.
    EXPECT_EQ(Json::parse(ipc::encode_answer(std::unexpected(error)))["err"], error);
}

TEST(IpcAnswer, InvalidUtf8InAnswerIsReplacedNotFatal) {
    auto reply = Json::parse(ipc::encode_answer(Json("/home/\xff/x")));
    // The invalid byte 0xff becomes U+FFFD (EF BF BD) instead of making the encode fail.
    EXPECT_EQ(reply["ok"], "/home/\xef\xbf\xbd/x");
}

TEST(IpcEvent, EmitScriptIsAsciiAndCarriesExactValues) {
    const std::string event = "install-progress";
    // The payload mixes a closing script tag, quote, backslash, newline, U+2028 and a non-ASCII
    // letter. The byte loop then requires all of them to be escaped to printable ASCII.
    const Json payload = {{"file", "a</script>\"\\\n\xe2\x80\xa8\xc3\xbc"}, {"percent", 42}};
    std::string script = ipc::emit_script(event, payload);

    for (char c : script) {
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f)
            << "byte " << static_cast<int>(static_cast<unsigned char>(c));
    }
    const std::string prefix = "window.__ZORVANE__&&window.__ZORVANE__.__emit(";
    ASSERT_TRUE(script.starts_with(prefix)) << script;
    ASSERT_TRUE(script.ends_with(");")) << script;
    // Strip the prefix and the trailing ");" and wrap the rest in brackets, so the two call
    // arguments parse back as an array.
    std::string args = script.substr(prefix.size(), script.size() - prefix.size() - 2);
    EXPECT_EQ(Json::parse("[" + args + "]"), Json::array({event, payload}));
}

// Routes messages through a bridge whose command handler records what it got.
class IpcBridge : public ::testing::Test {
protected:
    struct Seen {
        std::string name;
        Json args;
    };

    ipc::Bridge make(ipc::CommandHandler handler = {}) {
        if (!handler) {
            // Records the name and args, then answers synchronously so call sees exactly one
            // reply.
            handler = [this](std::string_view name, const Json& args, lib::Responder respond) {
                seen_.push_back({std::string(name), args});
                respond(Json("answer of " + std::string(name)));
            };
        }
        // The minimized callback captures this, so changes to minimized_ after make are seen on
        // each call.
        return ipc::Bridge(ipc::AccessTable::launcher(), std::move(handler),
                           [this] { return minimized_; });
    }

    Json call(ipc::Bridge& bridge, const Json& message, const char* window = "main",
              const char* page = kPage) {
        std::vector<std::string> replies;
        bridge.handle(message.dump(), window, page,
                      [&](std::string reply) { replies.push_back(std::move(reply)); });
        // Every message must produce exactly one reply. Json() is returned when there is none, so
        // an empty string is never parsed.
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? Json() : Json::parse(replies.front());
    }

    std::vector<Seen> seen_;
    bool minimized_ = false;
};

TEST_F(IpcBridge, ProgramCommandsGoToHandlerWithTheirArguments) {
    auto bridge = make();
    auto reply = call(bridge, {{"cmd", "collect_report"}, {"args", {{"note", "hi"}}}});
    EXPECT_EQ(reply, Json({{"ok", "answer of collect_report"}}));
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].args, Json({{"note", "hi"}}));
}

TEST_F(IpcBridge, RefusedCallsNeverReachTheHandler) {
    auto bridge = make();
    struct Case {
        Json message;
        const char* window;
        const char* page;
        const char* error;
    };
    // The first two cases fail the access table, and the last two fail the origin check on the
    // page URI.
    const Case cases[] = {
        {{{"cmd", "shell:window.set_title"}, {"args", {{"title", "x"}}}},
         "main",
         kPage,
         "command shell:window.set_title is not allowed"},
        {{{"cmd", "shell:window.is_minimized"}},
         "other",
         kPage,
         "command shell:window.is_minimized is not allowed"},
        {{{"cmd", "get_status"}},
         "main",
         "https://evil.example/",
         "calls are accepted only from the launcher's own page"},
        {{{"cmd", "get_status"}},
         "main",
         "zorvane://app.evil/",
         "calls are accepted only from the launcher's own page"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(bridge, c.message, c.window, c.page), Json({{"err", c.error}}));
    }
    // Nothing was recorded, so refused calls stop before the handler.
    EXPECT_TRUE(seen_.empty());
}

TEST_F(IpcBridge, ListenAndUnlistenRecordThePagesListeners) {
    auto bridge = make();
    auto first = call(bridge, {{"cmd", ipc::kListen}, {"args", {{"event", "install-progress"}}}});
    auto second = call(bridge, {{"cmd", ipc::kListen}, {"args", {{"event", "install-progress"}}}});
    // Two listens for the same event must each get their own integer id.
    ASSERT_TRUE(first["ok"].is_number_integer()) << first;
    EXPECT_NE(first["ok"], second["ok"]);
    EXPECT_TRUE(bridge.listeners().any("install-progress"));
    EXPECT_FALSE(bridge.listeners().any("other"));

    // Unlistening an unknown id, 999 here, still answers ok null. After both real ids are removed,
    // no listener is left.
    for (const Json& id : {first["ok"], second["ok"], Json(999)}) {
        auto reply = call(bridge, {{"cmd", ipc::kUnlisten},
                                   {"args", {{"event", "install-progress"}, {"id", id}}}});
        EXPECT_EQ(reply, Json({{"ok", nullptr}}));
    }
    EXPECT_FALSE(bridge.listeners().any("install-progress"));
    EXPECT_TRUE(seen_.empty());
}

TEST_F(IpcBridge, ListenNeedsAnEventName) {
    auto bridge = make();
    // A missing key and a wrong type give different errors, each naming the arg and the command.
    EXPECT_EQ(call(bridge, {{"cmd", ipc::kListen}}),
              Json({{"err",
                     "invalid args `event` for command `shell:event.listen`: command "
                     "shell:event.listen missing required key event"}}));
    EXPECT_EQ(call(bridge, {{"cmd", ipc::kListen}, {"args", {{"event", 5}}}}),
              Json({{"err",
                     "invalid args `event` for command `shell:event.listen`: invalid "
                     "type: integer, expected a string"}}));
}

TEST_F(IpcBridge, IsMinimizedAsksTheWindow) {
    auto bridge = make();
    EXPECT_EQ(call(bridge, {{"cmd", ipc::kIsMinimized}}), Json({{"ok", false}}));
    // The flag is read on each call, not cached when the bridge was built.
    minimized_ = true;
    EXPECT_EQ(call(bridge, {{"cmd", ipc::kIsMinimized}}), Json({{"ok", true}}));
}

TEST_F(IpcBridge, LateAnswerFromAnotherThreadIsSentOnce) {
    std::thread worker;
    // The handler returns without answering and a worker thread responds twice. Only the first
    // response may reach the reply callback.
    auto bridge = make([&](std::string_view, const Json&, lib::Responder respond) {
        worker = std::thread([respond] {
            respond(Json(1));
            respond(Json(2));
        });
    });
    // call is not used here because handle returns before any reply exists.
    std::vector<std::string> replies;
    bridge.handle(R"({"cmd":"check_for_update"})", "main", kPage,
                  [&](std::string reply) { replies.push_back(std::move(reply)); });
    // Join before checking, so both respond calls have finished.
    worker.join();
    EXPECT_EQ(replies, std::vector<std::string>{R"({"ok":1})"});
}

TEST_F(IpcBridge, HandlerThatThrowsAnswersWithAnError) {
    // The exception message is wrapped into an err reply that names the command.
    auto bridge = make(
        [](std::string_view, const Json&, lib::Responder) { throw std::runtime_error("boom"); });
    EXPECT_EQ(call(bridge, {{"cmd", "get_status"}}),
              Json({{"err", "command get_status failed: boom"}}));
}

}  // namespace
