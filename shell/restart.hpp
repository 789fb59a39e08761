#pragma once

// The process work of the launcher's restart into a new image, without a window: what the window
// host does between its exit hooks and the exec. Everything here runs on the calling thread.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace shell::restart {

// The process ids of the children of `parent` (this process when 0) whose command name begins with
// `prefix`, zombies included (their name stays readable in /proc/<pid>/stat).
std::vector<pid_t> children_named(std::string_view prefix, pid_t parent = 0);

// Ends this process's children whose command name begins with `prefix` (SIGTERM, then SIGKILL
// for those still there after `grace`) and collects them, so that none outlives an exec as a
// zombie or keeps a socket of the new image. Only these, by their ids: a game the player started
// is a child too and keeps running.
void end_children_named(std::string_view prefix,
                        std::chrono::milliseconds grace = std::chrono::seconds(2));

// The start of the command names of the web view's helper processes (WebKitWebProcess,
// WebKitNetworkProcess, ...).
inline constexpr std::string_view kWebProcessName = "WebKit";

// The web view's helper processes: end_children_named(kWebProcessName).
void end_web_processes();

// Marks every descriptor above 2 close-on-exec: those that libraries opened without it
// (sockets, /proc files, /dev/urandom) would otherwise pass into the new image. Marked, not
// closed, so that a failed exec can go on.
void no_descriptors_across_exec();

// Executes `executable` with `arguments` (the executable's path alone when there are none) and
// exactly the environment `env`, again after each of os::kBusyRetryWaits while the file is busy
// (ETXTBSY). Returns only when the exec failed, with its error number.
int exec_with(const std::string& executable, std::vector<std::string> arguments,
              std::vector<std::string> env);

// This process's environment, as exec_with takes it.
std::vector<std::string> own_environment();

}  // namespace shell::restart
