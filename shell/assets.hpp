#pragma once

// The page's files, compiled into the executable as a table of Brotli streams, and the lookup that
// the shell's URI scheme handler answers requests with. Plain C++: no GTK, no file system. The
// table is generated at build time from the page's build output (tools/embed_assets); the content
// security policy comes from ui/csp.json, the same file the page's browser tests serve it from.
//
// Every function here is safe to call from any thread.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/util/result.hpp"

namespace assets {

// One file of the page as stored in the executable.
struct StoredAsset {
    std::string_view path;    // absolute request path, e.g. "/index.html", "/assets/index-x.js"
    std::string_view brotli;  // the file as one Brotli stream
    std::size_t size;         // its size once decompressed
};

// What a request is answered with.
struct Asset {
    std::string path;            // the asset served, after the fallbacks of lookup()
    std::string_view mime_type;  // from the served path's extension
    std::string body;            // decompressed
};

struct Header {
    std::string name;
    std::string value;
};

// The table built into this executable, sorted by path; it always holds "/index.html".
std::span<const StoredAsset> embedded();

// The value of the "Content-Security-Policy" header: directives separated by "; ".
std::string_view content_security_policy();

// The asset for a request path (the URI's path; a query or fragment is ignored). "" and "/" mean
// "/index.html". Otherwise tries the path, then the path + ".html", then the path +
// "/index.html", and finally answers "/index.html" (logged at debug level), so any path gets the
// page. Fails only when the table cannot produce the bytes (no "/index.html", a damaged stream).
[[nodiscard]] Result<Asset> lookup(std::string_view path);
[[nodiscard]] Result<Asset> lookup(std::span<const StoredAsset> table, std::string_view path);

// The MIME type for a path's extension; "application/octet-stream" for an unknown one.
std::string_view mime_type_for(std::string_view path);

// The response headers for an answer: "Content-Type" always, and "Content-Security-Policy" on
// every HTML answer.
std::vector<Header> response_headers(const Asset& asset);

}  // namespace assets
