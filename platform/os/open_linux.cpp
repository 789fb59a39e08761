#include "platform/os/open.hpp"

#include <signal.h>

#include "platform/os/process.hpp"

namespace os {

// Never Debian's "open": that is a different tool (mailcap), not the desktop opener.
const char* const kOpener = "xdg-open";

[[nodiscard]] Status open_detached(const std::string& target) {
    SpawnSetup setup;
    // Nothing of ours reaches the opener: a caller reading our output to its end (a script's
    // "$(...)") would otherwise wait as long as the opener, or the browser it hands over to, runs.
    setup.null_standard_streams();
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    setup.default_signals(defaults);
    const std::string args[] = {target};
    const Result<pid_t> pid = setup.spawn(SpawnSetup::Lookup::SearchPath, kOpener, args);
    if (!pid) return std::unexpected(pid.error());
    collect_when_done(*pid);
    return {};
}

}  // namespace os
