#include "Utils/ZelTokenizer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// All tokens of a text, null rendered as the end of the list.
std::vector<std::string> Tokens(const std::string &text, const char *delimiters, bool skip, bool escapes)
{
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    ZelTokenizer t;
    ZelTokenizerConstruct(&t, buf.data());
    std::vector<std::string> out;
    for (int guard = 0; guard < 100; ++guard) {
        const char *token = ZelTokenizerNext(&t, delimiters, skip, escapes);
        if (token == nullptr) break;
        out.emplace_back(token);
    }
    EXPECT_EQ(t.cursor, nullptr);
    // Once exhausted it stays exhausted.
    EXPECT_EQ(ZelTokenizerNext(&t, delimiters, skip, escapes), nullptr);
    ZelTokenizerDestruct(&t);
    return out;
}

using V = std::vector<std::string>;

TEST(ZelTokenizer, SplitsWithAndWithoutSkipping)
{
    struct Case { const char *text; const char *delims; bool skip; bool escapes; V want; };
    const Case cases[] = {
        {"a,,b", ",", false, false, {"a", "", "b"}},
        {"a,,b", ",", true, false, {"a", "b"}},
        {"a,b,", ",", false, false, {"a", "b", ""}},
        {"a,b,", ",", true, false, {"a", "b"}},
        {"", ",", false, false, {""}},
        {"", ",", true, false, {}},
        {",,,", ",", true, false, {}},
        {",", ",", false, false, {"", ""}},
        {"a b,c", "", false, false, {"a b,c"}},
        {"a b,c", "", true, false, {"a b,c"}},
        {"s://h/p", "://", true, false, {"s", "h", "p"}},
        {"x y\tz,,w", " \t,", true, false, {"x", "y", "z", "w"}},
        {"a\\,b,c", ",", false, true, {"a,b", "c"}},
        {"a\\\\,b", ",", false, true, {"a\\", "b"}},
        {"a\\,b,c", ",", false, false, {"a\\", "b", "c"}},
        {"ab\\", ",", false, true, {"ab"}},
        {"\\", ",", true, true, {""}},
        {"\\,\\,", ",", true, true, {",,"}},
        {",\\,x", ",", true, true, {",x"}},
        {"$Name: RELEASE_4_1_14_10 $", "_", false, false, {"$Name: RELEASE", "4", "1", "14", "10 $"}},
    };
    for (const Case &c : cases) EXPECT_EQ(Tokens(c.text, c.delims, c.skip, c.escapes), c.want) << c.text << " / " << c.delims;
}

TEST(ZelTokenizer, WritesTerminatorsIntoTheTextAndCanChangeDelimitersOnTheWay)
{
    char text[] = "Host: a:b c";
    ZelTokenizer t;
    ZelTokenizerConstruct(&t, text);
    char *name = ZelTokenizerNext(&t, ": ", false, false);
    EXPECT_EQ(name, text);
    EXPECT_STREQ(name, "Host");
    EXPECT_EQ(text[4], '\0');
    char *rest = ZelTokenizerNext(&t, "", true, false);
    EXPECT_STREQ(rest, " a:b c");
    EXPECT_EQ(ZelTokenizerNext(&t, "", true, false), nullptr);
}

TEST(ZelTokenizer, NullTextHasNoTokens)
{
    ZelTokenizer t;
    ZelTokenizerConstruct(&t, nullptr);
    EXPECT_EQ(ZelTokenizerNext(&t, ",", false, false), nullptr);
    EXPECT_EQ(ZelTokenizerNext(&t, ",", true, true), nullptr);
}

} // namespace
