#pragma once

// The single-instance service: one launcher per user. The first launcher listens on a Unix stream
// socket in the user's own runtime folder; a second one connects, hands over its working
// directory and arguments, and ends.
//
// Safe forms beyond the plain hand-over: the socket lives in a folder of this user that nobody
// else can write to (not the shared /tmp, where any local user could take the name first); the
// socket file and the peer on either side must belong to the current user (lstat owner,
// SO_PEERCRED); a foreign socket file is neither used, removed nor replaced. A stale file is
// removed only when it is ours. Messages are capped at kMaxMessageBytes and must arrive within
// the read time-out. Every descriptor is close-on-exec.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell::single_instance {

inline constexpr std::size_t kMaxMessageBytes = 1 << 20;

// "{}_si.sock", filled with the identifier with every "." and "-" replaced by "_", in the
// runtime folder of that name.
std::string socket_path(std::string_view identifier);

// The user's runtime folder: $XDG_RUNTIME_DIR when it is an absolute path, else "/tmp/{}-{}"
// filled with `name` and the effective user id (made 0700 by start() when missing).
std::filesystem::path runtime_folder(std::string_view name);

// Where the socket goes when the runtime folder is not a private folder of this user (another
// user made "/tmp/{}-{}" first, say) or its socket path is too long: the same file name in "socket"
// below the user's own state folder and the identifier ($XDG_STATE_HOME or ~/.local/state). Nothing
// without a home folder.
std::optional<std::string> fallback_socket_path(std::string_view identifier);

// The hand-over message: the working directory, two NUL bytes, the arguments joined with NUL.
std::string encode_message(std::string_view cwd, std::span<const std::string> args);

struct Message {
    std::vector<std::string> args;
    std::string cwd;
};

// Splits a received message; nothing when it is not UTF-8. Without a pair of NUL bytes the
// directory is empty and the list holds one empty text.
std::optional<Message> decode_message(std::string_view bytes);

// This process's message: its working directory (empty when unreadable or not UTF-8) and its
// command line, the program path first.
std::string own_message();

// Called on the listener's thread for every accepted message; must not block for long.
using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;

// The listening side. Destroying it stops the thread and removes the socket file.
class Listener {
public:
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Removes the socket file if it is still the one this listener made. Safe to call from any
    // thread and more than once; the thread keeps running (used right before the process ends).
    void remove_socket_file();

private:
    friend struct Starter;
    Listener() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

enum class Outcome {
    HandedOver,  // another launcher of ours runs and has the message; end this process
    Listening,   // this is the first launcher
    Alone,       // start normally without listening (see `note`)
};

struct Started {
    Outcome outcome = Outcome::Alone;
    std::unique_ptr<Listener> listener;  // set when Listening
    std::string note;  // why Alone, or why Listening on the fallback, for the log once it exists
};

struct Options {
    std::chrono::milliseconds read_timeout{5000};
    // Used in place of `path` when the folder of `path` is not private; empty: none.
    std::string fallback_path{};
};

// Connects to `path`, hands `message` over when a launcher of ours listens there, and otherwise
// listens on it (removing a stale socket file of ours first). The folder of `path` is created
// (mode 0700) when missing; unless it is a folder of this user that only this user can write
// to, and unless `path` fits a socket address, the fallback path is used the same way (its
// folder's parents created as well) and the note says so; without one, or when that folder is
// not private or its path too long as well, the launcher starts Alone.
Started start(const std::string& path, std::string_view message, Callback callback,
              Options options = {});

}  // namespace shell::single_instance
