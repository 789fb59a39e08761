/*
 * Answers page requests from the embedded table. A request path is normalized, matched exactly or
 * through the ".html", "/index.html" and index-page fallbacks by a linear scan, and the match's
 * Brotli stream is decoded into a body of its recorded size. The MIME type comes from the served
 * path's extension, and HTML answers also carry the content security policy header.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "platform/log/log.hpp"

namespace assets {
namespace {

constexpr std::string_view kIndex = "/index.html";
constexpr std::string_view kHtml = "text/html";

struct MimeType {
    std::string_view extension;
    std::string_view type;
};

// Extensions match case-sensitively and include the dot, so "/a.PNG" gets
// application/octet-stream.
constexpr std::array kMimeTypes{
    MimeType{".html", kHtml},           MimeType{".htm", kHtml},
    MimeType{".js", "text/javascript"}, MimeType{".mjs", "text/javascript"},
    MimeType{".css", "text/css"},       MimeType{".json", "application/json"},
    MimeType{".woff2", "font/woff2"},   MimeType{".woff", "font/woff"},
    MimeType{".ttf", "font/ttf"},       MimeType{".otf", "font/otf"},
    MimeType{".png", "image/png"},      MimeType{".jpg", "image/jpeg"},
    MimeType{".jpeg", "image/jpeg"},    MimeType{".svg", "image/svg+xml"},
    MimeType{".ico", "image/x-icon"},   MimeType{".webp", "image/webp"},
    MimeType{".txt", "text/plain"},
};

// A linear scan comparing whole paths, so the table's sort order is not relied on; the result
// points into `table`.
const StoredAsset* find(std::span<const StoredAsset> table, std::string_view path) {
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const StoredAsset& a) { return a.path == path; });
    return it == table.end() ? nullptr : &*it;
}

[[nodiscard]] Result<std::string> decompress(const StoredAsset& asset) {
    // The body is sized up front, so the decoder writes straight into it; `size` is its capacity
    // going in and the decoded length coming out.
    std::string body(asset.size, '\0');
    std::size_t size = asset.size;
    // One call with the exact output size: a stream that decodes to anything else is damaged.
    BrotliDecoderResult result = BrotliDecoderDecompress(
        asset.brotli.size(), reinterpret_cast<const std::uint8_t*>(asset.brotli.data()), &size,
        reinterpret_cast<std::uint8_t*>(body.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
        return std::unexpected(fmt::format("embedded asset {} is damaged", asset.path));
    }
    return body;
}

// The request path without query or fragment, with its leading slash.
std::string normalize(std::string_view path) {
    // Example: "/app?x=1#top" becomes "/app", "?x" becomes "" and so "/index.html", and "app.js"
    // becomes "/app.js".
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path == "/") return std::string(kIndex);
    if (path.front() == '/') return std::string(path);
    return fmt::format("/{}", path);
}

}  // namespace

std::string_view mime_type_for(std::string_view path) {
    // Only a dot after the last slash starts an extension: "/v1.2/readme" has none, while
    // "/a.tar.gz" looks up ".gz".
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string_view extension = path.substr(dot);
        for (const MimeType& m : kMimeTypes) {
            if (m.extension == extension) return m.type;
        }
    }
    return "application/octet-stream";
}

[[nodiscard]] Result<Asset> lookup(std::span<const StoredAsset> table, std::string_view path) {
    const std::string wanted = normalize(path);
    const StoredAsset* found = find(table, wanted);
    // Example: "/settings" tries "/settings", "/settings.html", "/settings/index.html", then
    // "/index.html".
    if (found == nullptr) found = find(table, wanted + ".html");
    if (found == nullptr) found = find(table, wanted + "/index.html");
    if (found == nullptr) {
        found = find(table, kIndex);
        if (found == nullptr) return std::unexpected(fmt::format("no asset for {}", wanted));
        logging::debug(logging::kCore, "asset {} not found, serving {}", wanted, kIndex);
    }
    // The type comes from the path actually served, so a fallback for "/x.png" is answered as
    // text/html.
    std::string body = TRY(decompress(*found));
    return Asset{std::string(found->path), mime_type_for(found->path), std::move(body)};
}

[[nodiscard]] Result<Asset> lookup(std::string_view path) {
    return lookup(embedded(), path);
}

std::vector<Header> response_headers(const Asset& asset) {
    std::vector<Header> headers{{"Content-Type", std::string(asset.mime_type)}};
    // Compares contents with kHtml, so only ".html" and ".htm" answers get the policy header.
    if (asset.mime_type == kHtml) {
        headers.push_back({"Content-Security-Policy", std::string(content_security_policy())});
    }
    return headers;
}

}  // namespace assets
