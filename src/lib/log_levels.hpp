#pragma once

#include "platform/log/log.hpp"

namespace lib {

// The launcher's level table: everything from Debug, the core's own targets from Trace, the
// windowing, web-view, HTTP and TLS layers only from Warn.
inline logging::LevelTable log_levels() {
    using logging::Level;
    logging::LevelTable table(Level::Debug);
    table.set(logging::kCore, Level::Trace);
    for (const char* layer :
         {logging::kWindowing, logging::kWebView, logging::kShell, logging::kHttpClient,
          logging::kHttpProtocol, logging::kHttpProtocolUtil, logging::kTls}) {
        table.set(layer, Level::Warn);
    }
    return table;
}

}  // namespace lib
