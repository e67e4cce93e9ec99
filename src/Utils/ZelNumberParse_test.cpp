#include "Utils/ZelNumberParse.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

TEST(ZelNumberParse, ReadsLikeA32BitStrtoul)
{
    struct Case { const char *text; ZelUint want; std::size_t consumed; };
    const Case cases[] = {
        {"80", 80, 2},
        {"  \t\n42x", 42, 6},
        {"+7", 7, 2},
        {"-1", 0xFFFFFFFFu, 2},
        {"-4294967295", 1, 11},
        {"4294967295", 0xFFFFFFFFu, 10},
        {"4294967296", 0xFFFFFFFFu, 10},
        {"18446744073709551615", 0xFFFFFFFFu, 20},  // 2^64 - 1: a 64-bit strtoul would keep it
        {"99999999999999999999999", 0xFFFFFFFFu, 23},
        {"-4294967296", 0xFFFFFFFFu, 11},
        {"0007", 7, 4},
        {"", 0, 0},
        {"x", 0, 0},
        {"-", 0, 0},
        {" +", 0, 0},
        {"0x10", 0, 1},
        {"70000", 70000, 5},
    };
    for (const Case &c : cases) {
        const char *end = nullptr;
        EXPECT_EQ(zel::StrToUint32(c.text, &end), c.want) << c.text;
        EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.consumed) << c.text;
    }
}

TEST(ZelNumberParse, AgreesWithTheCLibraryWithin32Bits)
{
    const char *texts[] = {"0", "1", "12345", "4294967295", "-5", " -2147483648", "+99", "  17abc", "abc"};
    for (const char *t : texts) {
        char *cend = nullptr;
        errno = 0;
        const unsigned long c = std::strtoul(t, &cend, 10);
        const char *end = nullptr;
        EXPECT_EQ(zel::StrToUint32(t, &end), static_cast<ZelUint>(c)) << t;
        EXPECT_EQ(end, cend) << t;
    }
}

} // namespace
