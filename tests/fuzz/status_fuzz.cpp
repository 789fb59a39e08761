// The status-document reader on any bytes. An unreachable answer never carries maintenance or a
// message; anything else is a reader fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/update/status.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const update::ServerStatus status = update::read_status(body);
    if (!status.reachable && (status.maintenance || status.message)) std::abort();
    return 0;
}
