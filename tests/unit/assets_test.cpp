/*
 * Tests asset lookup, MIME typing, response headers and the content policy against small
 * brotli-compressed tables built in memory. It also checks the generated embedded table against
 * the folder it was built from. Table mimics the generated table: it owns the paths and compressed
 * streams that its entries refer to. The expected strings in each case table state the lookup
 * rules being checked: fallback order, byte exactness, damage detection and header choice.
 */
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/files.hpp"

namespace fs = std::filesystem;
using test_support::read_file;

namespace {

// Sizes the buffer to the encoder's worst case, then shrinks it to the byte count the encoder
// wrote back into `size`.
std::string brotli(std::string_view data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(size, '\0');
    bool ok =
        BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                              data.size(), reinterpret_cast<const std::uint8_t*>(data.data()),
                              &size, reinterpret_cast<std::uint8_t*>(out.data()));
    EXPECT_TRUE(ok);
    out.resize(size);
    return out;
}

// A table like the generated one, made from file contents given by the test.
class Table {
public:
    explicit Table(std::vector<std::pair<std::string, std::string>> files)
        : files_(std::move(files)) {
        // All streams are built before any entry refers to them. Entries taken while `streams_`
        // was still growing could be left pointing at strings that a reallocation had moved.
        for (const auto& [path, content] : files_) streams_.push_back(brotli(content));
        for (std::size_t i = 0; i < files_.size(); ++i) {
            // The third field is the uncompressed length; the damaged-stream test shows lookup
            // checks it against what decompression yields.
            entries_.push_back({files_[i].first, streams_[i], files_[i].second.size()});
        }
    }
    Table(const Table&) = delete;  // entries_ point into this object's strings
    Table& operator=(const Table&) = delete;
    std::span<const assets::StoredAsset> span() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::string>> files_;
    std::vector<std::string> streams_;
    std::vector<assets::StoredAsset> entries_;
};

// Built once per process and shared by every test that uses it; its names set up the order cases,
// such as both "/both" and "/both.html".
const Table& site() {
    static const Table table({
        {"/index.html", "<!doctype html><div id=root></div>"},
        {"/about.html", "about"},
        {"/docs/index.html", "docs"},
        {"/both", "exact beats .html"},
        {"/both.html", "html of both"},
        {"/pick.html", ".html beats /index.html"},
        {"/pick/index.html", "index of pick"},
        {"/assets/app-1a_B.js", "console.log(1)"},
        {"/assets/site.css", "body{}"},
    });
    return table;
}

// Returns "<absent>" when no header has that exact, case-sensitive name, so a missing header
// compares unequal to any real value.
std::string header(const std::vector<assets::Header>& headers, std::string_view name) {
    auto it = std::find_if(headers.begin(), headers.end(),
                           [&](const assets::Header& h) { return h.name == name; });
    return it == headers.end() ? std::string("<absent>") : it->value;
}

}  // namespace

TEST(AssetLookup, ResolvesRequestPathsInTheFallbackOrder) {
    // Expected order: the exact path, then path + ".html", then path + "/index.html", else the
    // document. An empty or relative request gains a leading slash; query and fragment are
    // dropped; case matters ("/ASSETS" falls back); "/../index.html" still serves the document.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/app-1a_B.js", "/assets/app-1a_B.js"},
        {"assets/site.css", "/assets/site.css"},
        {"/about", "/about.html"},
        {"/about.html", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/both", "/both"},
        {"/pick", "/pick.html"},
        {"/index.html?state=ready", "/index.html"},
        {"/assets/site.css#top", "/assets/site.css"},
        {"/?state=paused", "/index.html"},
        {"/favicon.ico", "/index.html"},
        {"/assets/missing-x.js", "/index.html"},
        {"/ASSETS/site.css", "/index.html"},
        {"/../index.html", "/index.html"},
    };
    for (const auto& [request, served] : cases) {
        auto asset = assets::lookup(site().span(), request);
        ASSERT_TRUE(asset.has_value()) << request << ": " << asset.error();
        EXPECT_EQ(asset->path, served) << "request " << request;
    }
}

TEST(AssetLookup, ServesTheFilesBytesExactly) {
    std::string every_byte;
    // All 256 byte values twice, so NUL and high bytes must survive the round trip.
    for (int i = 0; i < 256; ++i) every_byte += static_cast<char>(i);
    std::string large;
    // 20000 comma-separated numbers give a long, varied body that a short test string would not
    // reach.
    for (int i = 0; i < 20000; ++i) large += std::to_string(i * 7919 % 10007) + ",";
    const Table table({{"/index.html", "page"},
                       {"/bytes.bin", every_byte + every_byte},
                       {"/empty.txt", ""},
                       {"/large.js", large}});
    for (const auto& [path, content] : std::vector<std::pair<std::string, std::string>>{
             {"/bytes.bin", every_byte + every_byte}, {"/empty.txt", ""}, {"/large.js", large}}) {
        auto asset = assets::lookup(table.span(), path);
        ASSERT_TRUE(asset.has_value()) << path << ": " << asset.error();
        EXPECT_EQ(asset->path, path);
        EXPECT_TRUE(asset->body == content) << path << " differs";
    }
}

TEST(AssetLookup, RefusesADamagedStreamInsteadOfServingPartOfIt) {
    const std::string content = "function main() { return 'the whole script'; }";
    const std::string stream = brotli(content);
    // Each case differs from a good entry in one way: a cut stream, a recorded size off by one in
    // each direction, or bytes that are not brotli at all.
    const std::vector<std::pair<std::string, assets::StoredAsset>> cases{
        {"truncated stream",
         {"/index.html", std::string_view(stream).substr(0, 8), content.size()}},
        {"stream longer than recorded", {"/index.html", stream, content.size() - 1}},
        {"stream shorter than recorded", {"/index.html", stream, content.size() + 1}},
        {"not brotli", {"/index.html", "<html>", 6}},
    };
    for (const auto& [label, entry] : cases) {
        const assets::StoredAsset table[] = {entry};
        // "/" resolves to the damaged /index.html, and every case must yield the same error rather
        // than partial content.
        auto asset = assets::lookup(table, "/");
        ASSERT_FALSE(asset.has_value()) << label;
        EXPECT_EQ(asset.error(), "embedded asset /index.html is damaged") << label;
    }
}

TEST(AssetLookup, FailsWhenNeitherThePathNorTheDocumentExists) {
    // With no /index.html in the table the document fallback also fails, so the error names the
    // request.
    const Table table(std::vector<std::pair<std::string, std::string>>{{"/assets/app.js", "x"}});
    auto asset = assets::lookup(table.span(), "/settings");
    ASSERT_FALSE(asset.has_value());
    EXPECT_EQ(asset.error(), "no asset for /settings");
}

TEST(AssetMimeType, FollowsTheExtensionOfTheServedPath) {
    // Only the last extension of the last path segment counts: "/assets.d/noextension" has none
    // and "/index.html.br" ends in ".br", so both get the generic type.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/index.html", "text/html"},
        {"/assets/index-Ck6fgciV.js", "text/javascript"},
        {"/assets/index-BkgO0Ka9.css", "text/css"},
        {"/assets/Saira-Medium-KH_JnUxq.ttf", "font/ttf"},
        {"/assets/x.woff2", "font/woff2"},
        {"/assets/zorvane-emblem-rH0lNFT5.png", "image/png"},
        {"/assets/vask-CgCKcbxJ.jpg", "image/jpeg"},
        {"/assets/icon.svg", "image/svg+xml"},
        {"/favicon.ico", "image/x-icon"},
        {"/notes.json", "application/json"},
        {"/assets/blob.bin", "application/octet-stream"},
        {"/assets.d/noextension", "application/octet-stream"},
        {"/index.html.br", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(assets::mime_type_for(path), type) << path;
}

TEST(AssetHeaders, EveryHtmlAnswerCarriesThePolicyAndNoOtherDoes) {
    // "/no/such/page" falls back to the document, so it counts as HTML and must carry the policy.
    const std::vector<std::pair<std::string, bool>> cases{
        {"/", true},
        {"/about", true},
        {"/no/such/page", true},
        {"/assets/app-1a_B.js", false},
        {"/assets/site.css", false},
    };
    for (const auto& [request, html] : cases) {
        auto asset = assets::lookup(site().span(), request);
        ASSERT_TRUE(asset.has_value()) << request;
        auto headers = assets::response_headers(*asset);
        EXPECT_EQ(header(headers, "Content-Type"), std::string(asset->mime_type)) << request;
        EXPECT_EQ(header(headers, "Content-Security-Policy"),
                  html ? std::string(assets::content_security_policy()) : "<absent>")
            << request;
    }
}

TEST(ContentSecurityPolicy, HoldsExactlyTheLaunchersDirectives) {
    std::map<std::string, std::set<std::string>> directives;
    // Splits on ';', takes the first word as the directive name and the rest as sources. Sets make
    // source order and spacing irrelevant, while a repeated or empty directive fails.
    std::istringstream policy{std::string(assets::content_security_policy())};
    std::string part;
    while (std::getline(policy, part, ';')) {
        std::istringstream words(part);
        std::string name, source;
        ASSERT_TRUE(words >> name) << "empty directive in " << assets::content_security_policy();
        ASSERT_FALSE(directives.contains(name)) << name << " given twice";
        auto& sources = directives[name];
        while (words >> source) sources.insert(source);
    }
    const std::map<std::string, std::set<std::string>> expected{
        {"default-src", {"'self'"}},
        {"base-uri", {"'self'"}},
        {"connect-src", {"'self'", "ipc:"}},
        {"font-src", {"'self'", "data:"}},
        {"form-action", {"'none'"}},
        {"frame-src", {"'none'"}},
        {"img-src", {"'self'", "data:", "blob:"}},
        {"object-src", {"'none'"}},
        {"script-src", {"'self'"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
    };
    EXPECT_EQ(directives, expected);
}

// The generated table against the folder it was made from: the page build, or the placeholder.
TEST(EmbeddedAssets, ServesEveryFileOfTheEmbeddedFolderUnchanged) {
    const fs::path root = ZORVANE_EMBEDDED_DIR;
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        ++count;
        const std::string path = "/" + entry.path().lexically_relative(root).generic_string();
        auto asset = assets::lookup(path);
        ASSERT_TRUE(asset.has_value()) << path << ": " << asset.error();
        EXPECT_EQ(asset->path, path);
        EXPECT_TRUE(asset->body == read_file(entry.path())) << path << " differs from " << root;
    }
    // Matching the count proves the table holds nothing beyond the folder's files.
    EXPECT_EQ(assets::embedded().size(), count);
}

TEST(EmbeddedAssets, RootServesTheDocumentWithAnEmbeddedIcon) {
    auto page = assets::lookup("/");
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->path, "/index.html");
    EXPECT_NE(page->body.find("id=\"root\""), std::string::npos);

    // Without an icon link the web view asks for /favicon.ico, which would get the document.
    const std::string& html = page->body;
    std::size_t link = html.find("rel=\"icon\"");
    ASSERT_NE(link, std::string::npos) << html;
    // Searches from the start of the tag holding rel="icon", since href may come before rel there;
    // adding 6 skips the text href=" to reach the value.
    std::size_t href = html.find("href=\"", html.rfind('<', link));
    ASSERT_NE(href, std::string::npos);
    href += 6;
    const std::string icon = html.substr(href, html.find('"', href) - href);
    auto asset = assets::lookup(icon);
    ASSERT_TRUE(asset.has_value()) << asset.error();
    EXPECT_EQ(asset->path, icon);
    EXPECT_EQ(asset->mime_type, "image/png");
}
