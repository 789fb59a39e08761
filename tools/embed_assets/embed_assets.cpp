// embed_assets <page folder> <csp.json> <output.cpp>
//
// Writes a C++ source that defines assets::embedded() (every file of the page folder, each as one
// Brotli stream with its decompressed size) and assets::content_security_policy() (the header
// value built from csp.json, a map of directive name to its sources). The launcher serves only
// what this table holds, so a folder without "index.html" is refused.

#include <brotli/encode.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure(fmt::format("cannot read {}", path.string()));
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Failure(fmt::format("cannot read {}", path.string()));
    return data;
}

std::string brotli_compress(const std::string& input, const std::string& name) {
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
    if (size == 0) throw Failure(fmt::format("{} is too large to compress", name));
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               input.size(), reinterpret_cast<const uint8_t*>(input.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw Failure(fmt::format("brotli failed on {}", name));
    }
    out.resize(size);
    return out;
}

// A C++ string literal for arbitrary bytes, split over lines. Every byte outside plain printable
// ASCII, and the characters that mean something inside a literal, become three-digit octal
// escapes, which never swallow a following digit.
std::string literal(std::string_view bytes) {
    constexpr std::size_t kLine = 96;
    std::string out = "\"";
    std::size_t column = 0;
    for (unsigned char c : bytes) {
        if (column >= kLine) {
            out += "\"\n        \"";
            column = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
            column += 1;
        } else {
            out += fmt::format("\\{:03o}", c);
            column += 4;
        }
    }
    out += '"';
    return out;
}

bool valid_directive_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(),
                                        [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// A source may not carry the separators of the header, or it would start another directive.
bool valid_source(std::string_view source) {
    return !source.empty() && std::none_of(source.begin(), source.end(), [](char c) {
        return c == ';' || c == ',' || static_cast<unsigned char>(c) <= 0x20 ||
               static_cast<unsigned char>(c) >= 0x7f;
    });
}

std::string content_security_policy(const fs::path& csp_file) {
    nlohmann::json policy;
    try {
        policy = nlohmann::json::parse(read_file(csp_file));
    } catch (const nlohmann::json::exception& e) {
        throw Failure(fmt::format("{}: {}", csp_file.string(), e.what()));
    }
    if (!policy.is_object() || policy.empty()) {
        throw Failure(fmt::format("{}: expected an object of directives", csp_file.string()));
    }
    std::string header;
    // nlohmann's objects iterate in key order, so the header is the same on every build.
    for (const auto& [name, sources] : policy.items()) {
        if (!valid_directive_name(name)) {
            throw Failure(fmt::format("{}: bad directive name \"{}\"", csp_file.string(), name));
        }
        if (!sources.is_array() || sources.empty()) {
            throw Failure(fmt::format("{}: {} needs a list of sources", csp_file.string(), name));
        }
        if (!header.empty()) header += "; ";
        header += name;
        for (const auto& source : sources) {
            if (!source.is_string() || !valid_source(source.get_ref<const std::string&>())) {
                throw Failure(
                    fmt::format("{}: bad source {} in {}", csp_file.string(), source.dump(), name));
            }
            header += ' ';
            header += source.get_ref<const std::string&>();
        }
    }
    return header;
}

struct File {
    std::string path;  // "/assets/x.js"
    std::string stored;
    std::size_t size;
};

std::vector<File> collect(const fs::path& root) {
    if (!fs::is_directory(root)) throw Failure(fmt::format("{} is not a folder", root.string()));
    std::vector<File> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::string path = "/" + entry.path().lexically_relative(root).generic_string();
        std::string data = read_file(entry.path());
        std::string stored = brotli_compress(data, path);
        files.push_back({std::move(path), std::move(stored), data.size()});
    }
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.path < b.path; });
    bool has_index = std::any_of(files.begin(), files.end(),
                                 [](const File& f) { return f.path == "/index.html"; });
    if (!has_index) throw Failure(fmt::format("{} has no index.html", root.string()));
    return files;
}

std::string render(const std::vector<File>& files, const std::string& policy) {
    std::ostringstream out;
    out << "// Generated by tools/embed_assets from the page's build output; do not edit.\n"
           "#include \"shell/assets.hpp\"\n\n"
           "namespace assets {\nnamespace {\n\n"
        << "constexpr std::string_view kPolicy = " << literal(policy) << ";\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << fmt::format("// {}: {} bytes, {} stored\n", files[i].path, files[i].size,
                           files[i].stored.size())
            << "constexpr char kData" << i << "[] =\n        " << literal(files[i].stored)
            << ";\n\n";
    }
    out << "constexpr StoredAsset kTable[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << fmt::format("    {{{}, std::string_view(kData{}, {}), {}}},\n",
                           literal(files[i].path), i, files[i].stored.size(), files[i].size);
    }
    out << "};\n\n}  // namespace\n\n"
           "std::span<const StoredAsset> embedded() { return kTable; }\n\n"
           "std::string_view content_security_policy() { return kPolicy; }\n\n"
           "}  // namespace assets\n";
    return out.str();
}

// Replaces the output only when it changed, so an unchanged page does not recompile the table.
void write_if_changed(const fs::path& path, const std::string& text) {
    std::error_code ec;
    if (fs::exists(path, ec) && read_file(path) == text) return;
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) throw Failure(fmt::format("cannot write {}", tmp.string()));
    }
    fs::rename(tmp, path, ec);
    if (ec) throw Failure(fmt::format("cannot write {}: {}", path.string(), ec.message()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: embed_assets <page folder> <csp.json> <output.cpp>\n", stderr);
        return 2;
    }
    try {
        std::vector<File> files = collect(argv[1]);
        std::string policy = content_security_policy(argv[2]);
        write_if_changed(argv[3], render(files, policy));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "embed_assets: %s\n", e.what());
        return 1;
    }
    return 0;
}
