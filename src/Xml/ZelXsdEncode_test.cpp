/*
 * Tests the XML writers by comparing the exact text they append to a string, including what is
 * left after a failure. The fixture gives each test an output string on its own ledger allocator;
 * a test clears the string between cases and checks it through Out. Tables cover tags, escaping,
 * attribute whitespace and number formats, and further tests cover vectors, Base64 and allocation
 * limits. Two tests depend on the machine: one has xmllint read the result back, the other
 * switches to a locale with a decimal comma.
 */
#include "Xml/ZelXsdEncode.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Xml/ZelXsdBuiltinTypes.h"
#include "Xml/ZelXsdGen.h"
#include "common/ZelCommaLocale.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"

namespace {

// The output string is constructed on the ledger, so a test that makes the ledger refuse memory
// also affects what the writers allocate through the output.
class XsdWriters : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(ZelStringConstructDefault(&out, ledger), nullptr); }
    void TearDown() override { ZelStringDestruct(&out); }
    // Uses the stored length, so a zero byte in the output would show up in a comparison instead
    // of ending it.
    std::string Out() const { return std::string(ZelStringCStr(&out), ZelStringLength(&out)); }
    void Clear() { ZelStringAssignCStr(&out, ""); }
    // The caller owns the returned string and has to destruct it. Its length comes from the
    // std::string, so embedded zero bytes are kept.
    ZelString Str(const std::string &s)
    {
        ZelString x;
        ZelStringConstructCStrLen(&x, s.data(), static_cast<ZelUint>(s.size()), ledger);
        return x;
    }

    ZelLedgerAllocator ledger;
    ZelString out;
};

TEST_F(XsdWriters, TagsCarryPrefixAndNamespaceDeclaration)
{
    // NULL and "" have to give the same tag. In the namespace with quotes and an ampersand, an
    // unescaped quote would end the attribute early. The nameless cases expect success with
    // nothing written, even though a prefix and a namespace are given.
    struct Case {
        const char *name, *prefix, *ns, *start, *end;
    } const cases[] = {
        {"a", "p", "urn:x", "<p:a xmlns:p=\"urn:x\">", "</p:a>"},
        {"a", "", "urn:x", "<a xmlns=\"urn:x\">", "</a>"},
        {"a", "", "", "<a>", "</a>"},
        {"a", nullptr, nullptr, "<a>", "</a>"},
        {"a", "p", "", "<a>", "</p:a>"},
        {"a", "", "urn:\"q\"&", "<a xmlns=\"urn:&quot;q&quot;&amp;\">", "</a>"},
        {"", "p", "urn:x", "", ""},
        {nullptr, "p", "urn:x", "", ""},
    };
    for (const Case &c : cases) {
        Clear();
        EXPECT_TRUE(ZelXsdEncodeStartTag(c.name, c.prefix, c.ns, &out));
        EXPECT_EQ(Out(), c.start);
        Clear();
        EXPECT_TRUE(ZelXsdEncodeEndTag(c.name, c.prefix, &out));
        EXPECT_EQ(Out(), c.end);
    }
    Clear();
    EXPECT_TRUE(ZelXsdEncodeStartTagBegin("a", "p", "urn:x", &out));
    EXPECT_EQ(Out(), "<p:a xmlns:p=\"urn:x\"");
}

TEST_F(XsdWriters, TextIsEscapedSoThatTheOutputStaysWellFormed)
{
    // The text with a zero byte is built with an explicit length, because a plain literal would
    // end at that byte. The written column also holds for failures, where it is the part before
    // the forbidden character.
    struct Case {
        std::string text;
        bool ok;
        std::string written;
    } const cases[] = {
        {"a\"b&c<d>e'f", true, "a&quot;b&amp;c&lt;d>e'f"},
        {"x]]>y]>z]]]>", true, "x]]&gt;y]>z]]]&gt;"},
        {"\t\r\n\xC3\xA9", true, "\t&#13;\n\xC3\xA9"},
        {"ok\x01no", false, "ok"},
        {std::string("a\0b", 3), false, "a"},
        {"", true, ""},
    };
    for (const Case &c : cases) {
        Clear();
        ZelString s = Str(c.text);
        // An empty name writes the text without tags, so the output can be compared with the table
        // directly.
        EXPECT_EQ(ZelXsdEncodeString(&s, "", nullptr, nullptr, nullptr, 0, &out), c.ok);
        EXPECT_EQ(Out(), c.written);
        Clear();
        EXPECT_EQ(ZelXsdEncodeString(&s, "v", nullptr, nullptr, nullptr, 0, &out), c.ok);
        // After a failure the output would hold "<v>" and the partial text without an end tag, so
        // only successes are compared here.
        if (c.ok) {
            EXPECT_EQ(Out(), "<v>" + c.written + "</v>");
        }
        ZelStringDestruct(&s);
    }
}

// An attribute value (a generated type's attribute, a namespace declaration) is escaped like text,
// and its tab, line feed and carriage return become references as well.
TEST_F(XsdWriters, AttributeValuesKeepTheirWhitespace)
{
    // In the failing case the value stops at the forbidden character and the closing quote is
    // missing. The two leading line feeds in the third case check that adjacent references come
    // out without anything between them.
    struct Case {
        std::string value;
        bool ok;
        std::string written;
    } const cases[] = {
        {"plain", true, " a=\"plain\""},
        {"a\tb\nc\rd", true, " a=\"a&#9;b&#10;c&#13;d\""},
        {"\n\n<\"&\t", true, " a=\"&#10;&#10;&lt;&quot;&amp;&#9;\""},
        {"", true, " a=\"\""},
        {"no\x02", false, " a=\"no"},
    };
    for (const Case &c : cases) {
        Clear();
        ZelString s = Str(c.value);
        EXPECT_EQ(zel::xsd::EncodeAttribute(ZelXsdEncodeString, &s, "a", 0, &out), c.ok) << c.value;
        EXPECT_EQ(Out(), c.written);
        ZelStringDestruct(&s);
    }
    // A namespace declaration is an attribute too, so its whitespace must become references in the
    // same way.
    Clear();
    EXPECT_TRUE(ZelXsdEncodeStartTag("a", "", "urn:\tx\n", &out));
    EXPECT_EQ(Out(), "<a xmlns=\"urn:&#9;x&#10;\">");
}

// libxml2's xmllint as the reader: its canonical form of what the writers wrote shows a text's
// carriage return and an attribute's tab, line feed and carriage return as they were written to
// the values, where raw ones would have been normalised to a line feed and to spaces.
TEST_F(XsdWriters, XmllintReadsBackWhatWasWritten)
{
    ZEL_REQUIRE_PEER(access("/usr/bin/xmllint", X_OK) == 0, "xmllint at /usr/bin/xmllint (Debian package libxml2-utils)");
    // The double space checks that ordinary spaces in an attribute come back unchanged. The text
    // ends in a carriage return and line feed pair, which a reader would merge into one line feed
    // if the first were written raw.
    ZelString attr = Str("a\tb\nc\rd  e");
    ZelString text = Str("x\ry\tz\r\n");
    // Start tag, attribute, '>', text and end tag are written by separate calls, and this order is
    // what makes them one element. The empty name in the text call keeps it from adding tags of
    // its own.
    ASSERT_TRUE(ZelXsdEncodeStartTagBegin("v", "", "", &out));
    ASSERT_TRUE(zel::xsd::EncodeAttribute(ZelXsdEncodeString, &attr, "a", 0, &out));
    ASSERT_NE(ZelStringAppendChar(&out, '>'), nullptr);
    ASSERT_TRUE(ZelXsdEncodeString(&text, "", nullptr, nullptr, nullptr, 0, &out));
    ASSERT_TRUE(ZelXsdEncodeEndTag("v", "", &out));
    ZelStringDestruct(&attr);
    ZelStringDestruct(&text);
    ZelTempDir dir("zelxsdwriter");
    {
        // The inner scope closes the file, and so flushes it, before xmllint opens it.
        std::ofstream file(dir.Path("in.xml"), std::ios::binary);
        file << Out();
    }
    const std::string command =
        "/usr/bin/xmllint --nonet --c14n '" + dir.Path("in.xml") + "' > '" + dir.Path("out.xml") + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << Out();
    // Canonical XML writes the references in hexadecimal, so the writer's "&#13;" appears as
    // "&#xD;". The tab in the text stays raw, since only attribute values need a reference for it.
    EXPECT_EQ(ZelTempDir::Contents(dir.Path("out.xml")), "<v a=\"a&#x9;b&#xA;c&#xD;d  e\">x&#xD;y\tz&#xD;\n</v>");
}

// Numbers are written and read as in the C locale, whatever the process locale says.
TEST_F(XsdWriters, NumbersDoNotFollowTheProcessLocale)
{
    ZelCommaLocale comma;
    ZEL_REQUIRE_PEER(!comma.name().empty(), "a locale with a decimal comma (localedef and Debian package locales)");
    // Shows that printf really uses the comma now. Otherwise the checks below would pass without
    // testing anything.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << comma.name(); // the comma locale is in force
    ZelFloat64 f = 1.5;
    EXPECT_TRUE(ZelXsdEncodeFloat64(&f, "f", nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(Out(), "<f>1.500000</f>");
    // For "1,5" the two readers differ: validation rejects it, while conversion still returns true
    // with the 1 it read before the comma.
    struct Case {
        const char *text;
        bool valid;
        double value;
    } const cases[] = {{"1.5", true, 1.5}, {"-2.5e-1", true, -0.25}, {"1,5", false, 1.0}};
    for (const Case &c : cases) {
        ZelString s = Str(c.text);
        EXPECT_EQ(ZelFloat64ValidateXml(nullptr, &s), c.valid) << c.text;
        ZelFloat64 v = 0;
        EXPECT_TRUE(ZelFloat64ConvXml2C(&v, &s));
        EXPECT_EQ(v, c.value) << c.text;
        ZelStringDestruct(&s);
    }
}

TEST_F(XsdWriters, NumbersAndBooleansHaveTheirFormats)
{
    ZelBool yes = true, no = false;
    ZelFloat64 f = 1.5;
    ZelInt8 i8 = -1;
    ZelUint8 u8 = 255;
    ZelUint u = 7;
    // Written as a subtraction because 2147483648 does not fit in an int, so the smallest int
    // cannot be written as a plain negated literal.
    ZelInt i = -2147483647 - 1;
    ZelUint16 u16 = 65535;
    ZelInt64 i64 = INT64_MIN;
    ZelUint64 u64 = UINT64_MAX;
    // The writers run while this table is initialised, in the order listed, and all append to the
    // same output without clearing. The loop therefore joins the expected pieces and compares them
    // once at the end. The limits of each type show that no value is cut or changes its sign.
    struct Case {
        bool ok;
        const char *expect;
    } const cases[] = {
        {ZelXsdEncodeBool(&yes, "b", nullptr, nullptr, nullptr, 0, &out), "<b>true</b>"},
        {ZelXsdEncodeBool(&no, "b", nullptr, nullptr, nullptr, 0, &out), "<b>false</b>"},
        {ZelXsdEncodeFloat64(&f, "f", nullptr, nullptr, nullptr, 0, &out), "<f>1.500000</f>"},
        {ZelXsdEncodeInt8(&i8, "x", nullptr, nullptr, nullptr, 0, &out), "<x>-1</x>"},
        {ZelXsdEncodeUint8(&u8, "x", nullptr, nullptr, nullptr, 0, &out), "<x>255</x>"},
        {ZelXsdEncodeUint(&u, "", nullptr, nullptr, nullptr, 0, &out), "7"},
        {ZelXsdEncodeInt(&i, "n", "p", "urn:n", nullptr, 0, &out), "<p:n xmlns:p=\"urn:n\">-2147483648</p:n>"},
        {ZelXsdEncodeUint16(&u16, "x", nullptr, nullptr, nullptr, 0, &out), "<x>65535</x>"},
        {ZelXsdEncodeInt64(&i64, "x", nullptr, nullptr, nullptr, 0, &out), "<x>-9223372036854775808</x>"},
        {ZelXsdEncodeUint64(&u64, "x", nullptr, nullptr, nullptr, 0, &out), "<x>18446744073709551615</x>"},
    };
    std::string all;
    for (const Case &c : cases) {
        EXPECT_TRUE(c.ok);
        all += c.expect;
    }
    EXPECT_EQ(Out(), all);
}

TEST_F(XsdWriters, VectorsWriteOneElementEachAndReportFailures)
{
    ZelVector_ZelString v;
    ZelVector_ZelStringConstruct(&v, ledger);
    for (const char *s : {"a<", "b", "<raw/>"}) {
        ZelString x = Str(s);
        ZelVector_ZelStringPushBack(&v, &x);
        // The local string can go right after the push, and the vector's items are still written
        // correctly below.
        ZelStringDestruct(&x);
    }
    EXPECT_TRUE(ZelXsdEncodeStringVector(&v, "s", nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(Out(), "<s>a&lt;</s><s>b</s><s>&lt;raw/></s>");
    Clear();
    // The raw writer without a name just joins the items. The result "a<b<raw/>" is not
    // well-formed, which shows that nothing is escaped or checked on this path.
    EXPECT_TRUE(ZelXsdEncodeRawStringVector(&v, "", nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(Out(), "a<b<raw/>");
    // The bad item comes last, so the failure has to be reported even though three items were
    // written before it.
    ZelString bad = Str("\x02");
    ZelVector_ZelStringPushBack(&v, &bad);
    ZelStringDestruct(&bad);
    Clear();
    EXPECT_FALSE(ZelXsdEncodeStringVector(&v, "s", nullptr, nullptr, nullptr, 0, &out));
    ZelVector_ZelStringDestruct(&v);

    ZelVector_ZelUint u;
    ZelVector_ZelUintConstruct(&u, ledger);
    // The largest value would come out as -1 if it were formatted as signed.
    for (ZelUint n : {1u, 4294967295u}) ZelVector_ZelUintPushBack(&u, &n);
    Clear();
    EXPECT_TRUE(ZelXsdEncodeUintVector(&u, "n", nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(Out(), "<n>1</n><n>4294967295</n>");
    ZelVector_ZelUintDestruct(&u);
}

TEST_F(XsdWriters, AFullOutputFailsTheWrite)
{
    // Built on the fixture's ledger, so the limit applies to the output string alone.
    ZelString value = Str("some text & more");
    for (ZelSizeT limit = 0; limit < 40; ++limit) {
        ZelLedgerAllocator small;
        small.setMaxSize(limit);
        ZelString o;
        ZelStringConstructDefault(&o, small);
        bool ok = ZelXsdEncodeString(&value, "element", "p", "urn:x", nullptr, 0, &o);
        std::string expect = "<p:element xmlns:p=\"urn:x\">some text &amp; more</p:element>";
        // The whole element is 59 characters long, so the limits 0 to 39 all have to make the
        // write fail, at whatever point the output can no longer grow.
        EXPECT_EQ(ok, expect.size() <= limit) << limit;
        ZelStringDestruct(&o);
    }
    ZelStringDestruct(&value);
}

TEST_F(XsdWriters, DataBuffersAreWrittenAsBase64)
{
    ZelDataBuffer empty;
    ZelDataBuffer b;
    ASSERT_NE(ZelDataBufferConstruct(&empty, 0, ledger), nullptr);
    ASSERT_NE(ZelDataBufferConstruct(&b, 8, ledger), nullptr);
    EXPECT_TRUE(ZelXsdEncodeDataBuffer(&empty, "d", "", "", "", 0, &out));
    EXPECT_EQ(Out(), "<d></d>");
    Clear();
    // The byte 0xFF splits into the six-bit groups 111111 and 110000, that is 63 and 48, or "/w",
    // and "==" fills up the group of four.
    ZelDataBufferWriteBits8(&b, 0xFF, 8);
    EXPECT_TRUE(ZelXsdEncodeDataBuffer(&b, "d", "p", "urn:x", "", 0, &out));
    EXPECT_EQ(Out(), "<p:d xmlns:p=\"urn:x\">/w==</p:d>");
    Clear();
    // Appended after the first byte, so the buffer holds FF 00 10 83. The first three bytes give
    // "/wAQ" and the last gives "gw==".
    ZelDataBufferWriteBytes(&b, "\x00\x10\x83", 3);
    EXPECT_TRUE(ZelXsdEncodeDataBuffer(&b, "", "", "", "", 0, &out));
    EXPECT_EQ(Out(), "/wAQgw==");
    // Without the scratch buffer nothing is written and the write fails.
    Clear();
    // The scratch buffer comes from the output's allocator, which is this ledger. The empty output
    // afterwards shows that the allocation is tried before the start tag is written.
    ledger.refuseAll();
    EXPECT_FALSE(ZelXsdEncodeDataBuffer(&b, "d", "", "", "", 0, &out));
    ledger.refuseNone();
    EXPECT_EQ(Out(), "");
    ZelDataBufferDestruct(&b);
    ZelDataBufferDestruct(&empty);
}

} // namespace
