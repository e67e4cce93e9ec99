#include "TesmoClient/TesmoMediaFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TesmoClient/Internal/TesmoMediaFormatInternal.h"
#include "common/ZelLedgerAllocator.h"

namespace tesmo_media_format_test {
namespace {

ZelMediaFormat Code(const char (&text)[5])
{
    ZelMediaFormat f;
    f.code = ZelUint(ZelUint8(text[0])) | ZelUint(ZelUint8(text[1])) << 8 | ZelUint(ZelUint8(text[2])) << 16 |
             ZelUint(ZelUint8(text[3])) << 24;
    return f;
}

// Codes compare as numbers: case, blanks and the numeric formats all count.
TEST(TesmoMediaFormat, CodesMapToTheirValuesAndEverythingElseToNull)
{
    struct Case {
        char code[5];
        TesmoMediaFormat value;
    };
    const Case cases[] = {
        {"I420", TESMO_MEDIAFORMAT_I420}, {"MJPG", TESMO_MEDIAFORMAT_MJPG}, {"Y8  ", TESMO_MEDIAFORMAT_Y8},
        {"raw ", TESMO_MEDIAFORMAT_raw},  {"dv  ", TESMO_MEDIAFORMAT_dv},   {"in16", TESMO_MEDIAFORMAT_IN16},
        {"NULL", TESMO_MEDIAFORMAT_NULL}, {"i420", TESMO_MEDIAFORMAT_NULL}, {"Y8 x", TESMO_MEDIAFORMAT_NULL},
        {"Y8\0\0", TESMO_MEDIAFORMAT_NULL}, {"raw\0", TESMO_MEDIAFORMAT_NULL}, {"IN16", TESMO_MEDIAFORMAT_NULL},
        {"H264", TESMO_MEDIAFORMAT_NULL},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TesmoMediaFormatFromZelMediaFormat(Code(c.code)), c.value) << std::string(c.code, 4);
    }
    EXPECT_EQ(int(TESMO_MEDIAFORMAT_I420), 4);
    EXPECT_EQ(int(TESMO_MEDIAFORMAT_MJPG), 24);
    EXPECT_EQ(int(TESMO_MEDIAFORMAT_Y8), 36);
    // The numeric formats have no public name.
    for (ZelUint n = 0; n < 40; ++n) EXPECT_EQ(TesmoMediaFormatFromZelMediaFormat(ZelMediaFormat{n}), TESMO_MEDIAFORMAT_NULL) << n;
}

// Every value's code maps back to it, and no value lies outside the table.
TEST(TesmoMediaFormat, EveryValueRoundTripsThroughItsCode)
{
    for (int v = TESMO_MEDIAFORMAT_IN16; v <= TESMO_MEDIAFORMAT_Y8; ++v) {
        const char *code = TesmoMediaFormatGetCode(TesmoMediaFormat(v));
        ASSERT_NE(code, nullptr);
        ASSERT_EQ(std::strlen(code), 4u) << v;
        char c[5] = {};
        std::memcpy(c, code, 4);
        EXPECT_EQ(TesmoMediaFormatFromZelMediaFormat(Code(c)), TesmoMediaFormat(v)) << code;
    }
    EXPECT_EQ(TesmoMediaFormatGetCode(TesmoMediaFormat(37)), nullptr);
}

TEST(TesmoMediaFormat, VectorsCopyTheirValuesAndRefusalsLeaveNothing)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelVector_TesmoMediaFormat v;
        ZelVector_TesmoMediaFormatConstruct(&v, ledger);
        const TesmoMediaFormat values[] = {TESMO_MEDIAFORMAT_NV21, TESMO_MEDIAFORMAT_NULL, TESMO_MEDIAFORMAT_I420};
        bool ok = true;
        for (const TesmoMediaFormat &f : values) ok = ok && ZelVector_TesmoMediaFormatPushBack(&v, &f);
        ZelVector_TesmoMediaFormat copy;
        if (ok && ZelVector_TesmoMediaFormatConstructCopy(&copy, &v) != nullptr) {
            ASSERT_EQ(ZelVector_TesmoMediaFormatSize(&copy), 3u);
            EXPECT_EQ(*ZelVector_TesmoMediaFormatAt(&copy, 0), TESMO_MEDIAFORMAT_NV21);
            EXPECT_EQ(*ZelVector_TesmoMediaFormatAt(&copy, 2), TESMO_MEDIAFORMAT_I420);
            ZelVector_TesmoMediaFormatDestruct(&copy);
        }
        ZelVector_TesmoMediaFormatDestruct(&v);
    });
}

} // namespace
} // namespace tesmo_media_format_test
