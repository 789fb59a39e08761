// The release-notes reader on any bytes: it answers 1 to 300 releases or a message, nothing else.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/notes/notes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto releases = notes::parse(body);
    if (releases && (releases->empty() || releases->size() > notes::kMaxReleases)) std::abort();
    return 0;
}
