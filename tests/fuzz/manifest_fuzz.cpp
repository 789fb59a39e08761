// The manifest reader on any bytes, with the path rule and the release policy over what it
// accepts; an accepted manifest must survive being written and read again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto parsed = manifest::parse(body);
    if (!parsed) return 0;
    for (const auto& file : parsed->content) (void)manifest::safe_relative_path(file.path);
    for (const auto& file : parsed->executable_tree.files) {
        (void)manifest::safe_relative_path(file.path);
    }
    (void)manifest::safe_relative_path(parsed->executable_tree.root);
    (void)manifest::enforce_policy(*parsed, 0, 0, "0.6.5");
    auto again = manifest::parse(manifest::serialize(*parsed));
    if (!again || *again != *parsed) std::abort();
    return 0;
}
