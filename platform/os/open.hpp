#pragma once

// Handing a folder or a web address to the desktop: the system's opener shows a folder in the
// file manager and a link in the default browser. On Linux the opener is "xdg-open".

#include <string>

#include "platform/util/result.hpp"

namespace os {

// The opener program, looked up on the search path (find_program).
extern const char* const kOpener;

// Starts the opener with `target` as its one argument (no shell: the text reaches it as given),
// its standard input, output and error on /dev/null, the launcher's working folder and
// environment, and returns at once. The child is never waited for by the caller;
// collect_when_done reaps it so that none is left as a zombie. Fails only when the program cannot
// be started, with the system's error text. Safe to call from any thread.
[[nodiscard]] Status open_detached(const std::string& target);

}  // namespace os
