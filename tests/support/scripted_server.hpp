#pragma once

// A TCP server on 127.0.0.1 whose answers are raw bytes written by a script, for answers that no
// HTTP library sends: header lines dribbled out one at a time, interim 1xx answers without end,
// a connection closed right after the headers.
//
//   ScriptedServer server([](ScriptedServer::Connection& c) {
//       c.send("HTTP/1.1 200 OK\r\n");
//       while (c.pause(100ms) && c.send("X-Slow: 1\r\n")) {
//       }
//   });
//
// Thread contract: the script runs on a thread of its own for each connection, once the
// request's head has been read; it must return soon after send() or pause() gave false. The
// destructor stops the server at once and waits for every thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace test_support {

class ScriptedServer {
public:
    class Connection {
    public:
        // False once the peer has gone or the server is stopping.
        bool send(std::string_view bytes);
        // Waits; false when the server starts stopping meanwhile.
        bool pause(std::chrono::milliseconds duration);

    private:
        friend class ScriptedServer;
        Connection(int fd, ScriptedServer& server) : fd_(fd), server_(server) {}
        int fd_;
        ScriptedServer& server_;
    };
    using Script = std::function<void(Connection&)>;

    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // "http://127.0.0.1:<port>" followed by the path.
    std::string url(std::string_view path) const;
    // Connections accepted so far.
    int connections() const;
    // Calls of Connection::send that wrote all their bytes, over all connections.
    int sends() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Ready-made scripts, each bounded in time so that a client that never gives up still ends.
namespace scripts {

// A 200 status line, then one header line every `every`, `lines` times, and never the blank
// line that would end the headers.
ScriptedServer::Script trickled_headers(std::chrono::milliseconds every, int lines);
// "102 Processing" interim answers, one every `every`, `count` times, and never a final answer.
ScriptedServer::Script interim_answers(std::chrono::milliseconds every, int count);
// The given bytes (a whole head, say), then silence for `silence` before the connection closes.
ScriptedServer::Script send_then_wait(std::string bytes, std::chrono::milliseconds silence);

}  // namespace scripts

}  // namespace test_support
