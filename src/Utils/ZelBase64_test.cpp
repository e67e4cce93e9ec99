#include "Utils/ZelBase64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/ZelLedgerAllocator.h"

namespace {

std::string Encode(const std::string &bytes, bool urlSafe)
{
    std::string out(ZEL_BASE64_ENCODED_SIZE(bytes.size()), '?');
    ZelSizeT n = ZelBase64Encode(bytes.data(), bytes.size(), out.data(), urlSafe);
    EXPECT_EQ(out[n], '\0');
    out.resize(n);
    return out;
}

// Decodes a heap copy of the text into an output exactly as large as the documented room, so
// that the sanitizer sees any read or write beyond either.
bool Decode(const std::string &text, std::string *bytes)
{
    std::vector<unsigned char> out(ZEL_BASE64_DECODED_SIZE(text.size()));
    ZelSizeT len = 12345;
    std::unique_ptr<char[]> exact(new char[text.size() + 1]);
    std::memcpy(exact.get(), text.c_str(), text.size() + 1);
    bool ok = ZelBase64Decode(exact.get(), out.empty() ? nullptr : out.data(), &len);
    if (ok) bytes->assign(reinterpret_cast<char *>(out.data()), len);
    return ok;
}

TEST(ZelBase64, EncodesWithPaddingInBothAlphabets)
{
    EXPECT_EQ(Encode("abc", false), "YWJj");
    EXPECT_EQ(Encode("\xFB", true), "-w==");
    EXPECT_EQ(Encode("\xFB", false), "+w==");
    EXPECT_EQ(Encode("\xFB\xFF", false), "+/8=");
    EXPECT_EQ(Encode("\xFB\xFF", true), "-_8=");
    EXPECT_EQ(Encode("", false), "");
}

TEST(ZelBase64, MatchesOpenSslOnRandomData)
{
    std::mt19937 rng(7);
    for (std::size_t n = 0; n < 200; ++n) {
        std::string bytes(n, '\0');
        for (auto &c : bytes) c = static_cast<char>(rng());
        std::string ref(4 * ((n + 2) / 3) + 1, '\0');
        int refLen = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(ref.data()),
                                     reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(n));
        ref.resize(refLen);
        std::string ours = Encode(bytes, false);
        ASSERT_EQ(ours, ref) << n;
        std::string back;
        ASSERT_TRUE(Decode(ours, &back)) << n;
        EXPECT_EQ(back, bytes);
    }
}

TEST(ZelBase64, DecodeAcceptsAndRejects)
{
    struct Case {
        const char *text;
        bool ok;
        const char *bytes;
        std::size_t len;
    } cases[] = {
        {"", true, "", 0},
        {"YQ==", true, "a", 1},
        {"YWI=", true, "ab", 2},
        {"YWJj", true, "abc", 3},
        {"YWI=YQ==", true, "aba", 3}, // a single '=' group may be followed by more
        {"YQ=", false, "", 0},
        {"YQ", false, "", 0},
        {"Y", false, "", 0},
        {"YQ==YQ==", false, "", 0}, // nothing may follow "=="
        {"YQ=A", false, "", 0},
        {"Y===", false, "", 0},
        {"=QQQ", false, "", 0},
        {"YWJj\n", false, "", 0},
        {"YW\nJj", false, "", 0},
        {"-w==", false, "", 0},
        {"_w==", false, "", 0},
        {"YW Jj", false, "", 0},
    };
    for (const auto &c : cases) {
        std::string bytes;
        EXPECT_EQ(Decode(c.text, &bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, std::string(c.bytes, c.len)) << c.text;
        }
    }
}

TEST(ZelBase64, DecodeLengthOutMayBeNull)
{
    char text[] = "YWJj";
    unsigned char out[3];
    EXPECT_TRUE(ZelBase64Decode(text, out, nullptr));
    EXPECT_EQ(std::memcmp(out, "abc", 3), 0);
}

TEST(ZelHex, EncodesBothCases)
{
    const unsigned char bytes[] = {0x0A, 0xFF, 0x00, 0x9C};
    char out[9];
    ZelHexEncode(bytes, 2, out, true);
    EXPECT_STREQ(out, "0aff");
    ZelHexEncode(bytes, 2, out, false);
    EXPECT_STREQ(out, "0AFF");
    ZelHexEncode(bytes, 4, out, true);
    EXPECT_STREQ(out, "0aff009c");
    ZelHexEncode(bytes, 0, out, true);
    EXPECT_STREQ(out, "");
}

TEST(ZelBase64, AppendToStringKeepsOldText)
{
    ZelLedgerAllocator ledger;
    ZelString s;
    ZelStringConstructCStr(&s, "hello", ledger);
    ASSERT_TRUE(ZelStringAppendBase64("abc", 3, &s, false));
    EXPECT_STREQ(ZelStringCStr(&s), "helloYWJj");
    EXPECT_EQ(ZelStringLength(&s), 9u);
    ASSERT_TRUE(ZelStringAppendBase64Decoded("YWI=YQ==", 8, &s));
    EXPECT_EQ(std::string(ZelStringCStr(&s), ZelStringLength(&s)), "helloYWJjaba");
    ASSERT_TRUE(ZelStringAppendBase64Decoded("", 0, &s));
    EXPECT_EQ(ZelStringLength(&s), 12u);
    ZelStringDestruct(&s);
}

TEST(ZelBase64, AppendDecodedKeepsZeroBytes)
{
    ZelLedgerAllocator ledger;
    ZelString s;
    ZelStringConstructDefault(&s, ledger);
    ASSERT_TRUE(ZelStringAppendBase64Decoded("AAEA", 4, &s));
    ASSERT_EQ(ZelStringLength(&s), 3u);
    EXPECT_EQ(std::string(ZelStringCStr(&s), 3), std::string("\0\1\0", 3));
    ZelStringDestruct(&s);
}

TEST(ZelBase64, FailedAppendsLeaveTheString)
{
    ZelLedgerAllocator ledger;
    ZelString s;
    ZelStringConstructCStr(&s, "x", ledger);
    ASSERT_FALSE(ZelStringAppendBase64Decoded("YQ==YQ==", 8, &s));
    EXPECT_STREQ(ZelStringCStr(&s), "x");
    ASSERT_FALSE(ZelStringAppendBase64Decoded("YQ", 2, &s));
    EXPECT_STREQ(ZelStringCStr(&s), "x");
    ZelStringDestruct(&s);

    // Refused growth: a string whose block is just big enough for its own text.
    ZelStringConstructCStr(&s, "x", ledger);
    ledger.refuseAll();
    EXPECT_FALSE(ZelStringAppendBase64("abcdef", 6, &s, false));
    EXPECT_FALSE(ZelStringAppendBase64Decoded("YWJjYWJj", 8, &s));
    EXPECT_STREQ(ZelStringCStr(&s), "x");
    EXPECT_EQ(ZelStringLength(&s), 1u);
    ledger.refuseNone();
    ZelStringDestruct(&s);
}

} // namespace
