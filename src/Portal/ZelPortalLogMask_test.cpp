// The log form of portal messages: credentials masked by local name whatever the prefix, in
// JSON members too, nothing else changed, broken input masked to its end rather than leaked;
// long bodies cut after masking into pieces of 1023 characters, a zero byte ending the text;
// a refused allocation emitting nothing and holding nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Portal/ZelPortalLogMask.h"
#include "common/ZelLedgerAllocator.h"

namespace portal_log_mask_test {
namespace {

std::string Masked(const std::string &text)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelPortalLogMaskAppend(text.data(), text.size(), &out));
    std::string s(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    return s;
}

TEST(PortalLogMask, CredentialsAreMaskedAndEverythingElseKept)
{
    const std::pair<std::string, std::string> cases[] = {
        {"<logIn><userName>ann</userName><password>s3cret</password></logIn>",
         "<logIn><userName>ann</userName><password>***</password></logIn>"},
        {"<v1:PIN>1234</v1:PIN><ns2:roomPIN>77</ns2:roomPIN><pin>9</pin>",
         "<v1:PIN>***</v1:PIN><ns2:roomPIN>***</ns2:roomPIN><pin>***</pin>"},
        {"<a:moderatorPIN x=\"a>b\">1</a:moderatorPIN><pak>k</pak><pak2>k2</pak2><authToken>t</authToken>",
         "<a:moderatorPIN x=\"a>b\">***</a:moderatorPIN><pak>***</pak><pak2>***</pak2><authToken>***</authToken>"},
        {"<password><![CDATA[a</password>b]]></password>", "<password>***</password>"},
        {"<password>a<b>c</b>d</password>", "<password>***</password>"},
        {"<password/><PIN></PIN>", "<password/><PIN>***</PIN>"},
        {"<passwords>x</passwords><hasPIN>true</hasPIN><!-- <password>c</password> -->",
         "<passwords>x</passwords><hasPIN>true</hasPIN><!-- <password>c</password> -->"},
        {"<password>never closed", "<password>***"},
        {"{\"pin\": \"12\\\"34\", \"name\":\"pin\", \"password\":42}",
         "{\"pin\": \"***\", \"name\":\"pin\", \"password\":***}"},
        {"{\"pin\":\"unterminated", "{\"pin\":\"***"},
        {"<displayName>Ann \"A</displayName><password>x</password><d>\"</d>",
         "<displayName>Ann \"A</displayName><password>***</password><d>\"</d>"},
        {"{\"doc\":\"<pin>5</pin>\"}", "{\"doc\":\"<pin>***</pin>\"}"},
        {"no markup at all", "no markup at all"},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Masked(text), expected);
        EXPECT_EQ(Masked(expected), expected) << "masking twice changes nothing";
    }
}

struct Pieces {
    std::vector<std::string> texts;
    static void Emit(const char *piece, ZelSizeT length, void *data)
    {
        EXPECT_EQ(std::string(piece).size(), length) << "each piece is zero-terminated";
        static_cast<Pieces *>(data)->texts.emplace_back(piece, length);
    }
};

TEST(PortalLogMask, LongBodiesAreCutAfterMasking)
{
    // A 2,500-character body with a password that straddles the first cut: masked first, so no
    // piece holds part of it.
    std::string body = std::string(1015, 'a') + "<password>" + std::string(40, 'S') + "</password>";
    body += std::string(2500 - body.size(), 'b');
    ASSERT_EQ(body.size(), 2500u);
    Pieces p;
    ZelLedgerAllocator ledger;
    ASSERT_TRUE(ZelPortalLogMaskPieces(body.data(), body.size(), ledger, &Pieces::Emit, &p));
    const std::size_t maskedSize = 2500 - 40 + 3;
    ASSERT_EQ(p.texts.size(), 3u);
    EXPECT_EQ(p.texts[0].size(), 1023u);
    EXPECT_EQ(p.texts[1].size(), 1023u);
    EXPECT_EQ(p.texts[2].size(), maskedSize - 2046);
    const std::string joined = p.texts[0] + p.texts[1] + p.texts[2];
    EXPECT_EQ(joined.find('S'), std::string::npos);
    EXPECT_NE(joined.find("<password>***</password>"), std::string::npos);

    // The unmasked length rule: 2,500 plain characters give 1023, 1023 and 454.
    const std::string plain(2500, 'c');
    Pieces q;
    ASSERT_TRUE(ZelPortalLogMaskPieces(plain.data(), plain.size(), ledger, &Pieces::Emit, &q));
    ASSERT_EQ(q.texts.size(), 3u);
    EXPECT_EQ(q.texts[2].size(), 454u);

    // A zero byte at position 10 ends the text; an empty text logs nothing.
    std::string zero = "0123456789";
    zero += '\0';
    zero += "<password>x</password>";
    Pieces z;
    ASSERT_TRUE(ZelPortalLogMaskPieces(zero.data(), zero.size(), ledger, &Pieces::Emit, &z));
    ASSERT_EQ(z.texts.size(), 1u);
    EXPECT_EQ(z.texts[0], "0123456789");
    Pieces none;
    ASSERT_TRUE(ZelPortalLogMaskPieces("", 0, ledger, &Pieces::Emit, &none));
    EXPECT_TRUE(none.texts.empty());
}

TEST(PortalLogMask, RefusedAllocationEmitsNothing)
{
    const std::string body = std::string(300, 'x') + "<pin>1</pin>" + std::string(300, 'y');
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        Pieces p;
        const bool ok = ZelPortalLogMaskPieces(body.data(), body.size(), ledger, &Pieces::Emit, &p);
        EXPECT_EQ(p.texts.empty(), !ok);
    });
    EXPECT_GE(rounds, 1u);
}

} // namespace
} // namespace portal_log_mask_test
