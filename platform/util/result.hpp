#pragma once

#include <expected>
#include <string>

// A value or the message text the user will see.
template <typename T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

// Propagates the error of an expected-valued expression; yields its value otherwise.
#define TRY(expr)                                                                 \
    __extension__({                                                               \
        auto&& try_result_ = (expr);                                              \
        if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
        std::move(try_result_).value();                                           \
    })
