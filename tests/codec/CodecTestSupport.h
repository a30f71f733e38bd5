#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace station::codec::test {

// "D6 D0 CE C4" <-> bytes, so that expected bytes read as in a hex dump.
inline std::vector<std::uint8_t> hexBytes(std::string_view hex)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

inline std::string hex(const std::vector<std::uint8_t> &bytes)
{
    std::string out;
    char cell[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, out.empty() ? "%02X" : " %02X", b);
        out += cell;
    }
    return out;
}

// Code units as "U+0041 U+554A", readable in a failure message.
inline std::string units(std::u16string_view text)
{
    std::string out;
    char cell[8];
    for (char16_t u : text) {
        std::snprintf(cell, sizeof cell, out.empty() ? "U+%04X" : " U+%04X",
                      static_cast<unsigned>(u));
        out += cell;
    }
    return out;
}

// Ends a fresh-process check: exit code 0 when it held, 1 with a reason on stderr otherwise.
#define FRESH_CHECK(...)                                                                           \
    do {                                                                                           \
        if (!(__VA_ARGS__)) {                                                                      \
            std::fprintf(stderr, "fresh-process check failed: %s\n", #__VA_ARGS__);                \
            std::fflush(stderr);                                                                   \
            std::_Exit(1);                                                                         \
        }                                                                                          \
    } while (false)

// Runs body in a new process of this test program, where nothing of the codec exists yet.
inline void expectInFreshProcess(const std::function<void()> &body)
{
    EXPECT_EXIT(
        {
            body();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace station::codec::test
