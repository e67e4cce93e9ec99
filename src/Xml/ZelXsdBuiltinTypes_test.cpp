/*
 * Exercises the builtin types through their constant records, and the name hash and optionality
 * rules on small hand-built records. Most cases pair a text with both the validator's verdict and
 * the converted value, because the two are independent. A ledger allocator stands behind texts and
 * values and can be told to refuse, which drives the paths without memory.
 */
#include "Xml/ZelXsdBuiltinTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Os/ZelLog.h"
#include "Xml/ZelXmlNamespace.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// Gives each test its own allocator, so a refusal switched on in one test does not reach the next.
class XsdBuiltins : public ::testing::Test {
protected:
    // Converts and validates the text with the builtin's records, as the parser does.
    template <class T>
    T Convert(const ZelXsdSimpleType &type, const char *text, bool *valid)
    {
        ZelString t;
        ZelStringConstructCStr(&t, text, ledger);
        void *v = type.create(ledger);
        // EXPECT rather than ASSERT, because the fatal form returns without a value and this
        // function returns T.
        EXPECT_NE(v, nullptr);
        *valid = type.baseType->validate(type.facetData, &t);
        // Runs whatever the validator said, which lets a test look at the value made from refused
        // text.
        EXPECT_TRUE(type.baseType->convXml2C(v, &t));
        T out;
        // The bytes are copied out before destroy releases them, so T must be a plain number that
        // owns nothing.
        std::memcpy(&out, v, sizeof(T));
        type.destroy(v, ledger);
        ZelStringDestruct(&t);
        return out;
    }
    ZelLedgerAllocator ledger;
};

TEST_F(XsdBuiltins, IntegersConvertWithAutomaticBaseAndValidateAsDecimal)
{
    bool valid;
    // The leading 0 makes the conversion octal, 1 * 8 + 0 = 8, while the validator reads a decimal
    // 10 and accepts it.
    EXPECT_EQ(Convert<ZelInt>(ZelXsdSimpleType_ZelInt, "010", &valid), 8);
    EXPECT_TRUE(valid);
    // With no digits strtol returns 0, but the validator wants at least one character consumed.
    EXPECT_EQ(Convert<ZelInt>(ZelXsdSimpleType_ZelInt, "", &valid), 0);
    EXPECT_FALSE(valid);
    EXPECT_EQ(Convert<ZelInt>(ZelXsdSimpleType_ZelInt, "-2147483648", &valid), INT32_MIN);
    EXPECT_TRUE(valid);
    // One above INT32_MAX. The converted value depends on the width of long, so just the verdict
    // is checked.
    Convert<ZelInt>(ZelXsdSimpleType_ZelInt, "2147483648", &valid);
    EXPECT_FALSE(valid);
    // Hexadecimal converts, 1 * 16 + 15 = 31, but the decimal validator stops at the x with text
    // left over.
    EXPECT_EQ(Convert<ZelUint8>(ZelXsdSimpleType_ZelUint8, "0x1F", &valid), 31);
    EXPECT_FALSE(valid);
    // The low 8 bits remain: 300 - 256 = 44.
    EXPECT_EQ(Convert<ZelUint8>(ZelXsdSimpleType_ZelUint8, "300", &valid), 44);
    EXPECT_FALSE(valid);
    EXPECT_EQ(Convert<ZelUint8>(ZelXsdSimpleType_ZelUint8, "255", &valid), 255);
    EXPECT_TRUE(valid);
    EXPECT_EQ(Convert<ZelUint>(ZelXsdSimpleType_ZelUint, "-1", &valid), 4294967295u);
    EXPECT_FALSE(valid);
    EXPECT_EQ(Convert<ZelInt8>(ZelXsdSimpleType_ZelInt8, "255", &valid), -1);
    EXPECT_FALSE(valid);
    EXPECT_EQ(Convert<ZelInt8>(ZelXsdSimpleType_ZelInt8, "-128", &valid), -128);
    EXPECT_TRUE(valid);
    // 65536 is 2^16, whose low 16 bits are all zero.
    EXPECT_EQ(Convert<ZelUint16>(ZelXsdSimpleType_ZelUint16, "65536", &valid), 0);
    EXPECT_FALSE(valid);
    EXPECT_EQ(Convert<ZelUint64>(ZelXsdSimpleType_ZelUint64, "18446744073709551615", &valid), UINT64_MAX);
    EXPECT_TRUE(valid);
    EXPECT_EQ(Convert<ZelUint64>(ZelXsdSimpleType_ZelUint64, "0", &valid), 0u);
    EXPECT_TRUE(valid);
    // One above UINT64_MAX: strtoull clamps it to a value inside the range, so the refusal rests
    // on ERANGE.
    Convert<ZelUint64>(ZelXsdSimpleType_ZelUint64, "18446744073709551616", &valid);
    EXPECT_FALSE(valid);
    EXPECT_EQ(Convert<ZelInt64>(ZelXsdSimpleType_ZelInt64, "-9223372036854775808", &valid), INT64_MIN);
    EXPECT_TRUE(valid);
    Convert<ZelInt>(ZelXsdSimpleType_ZelInt, "12 ", &valid);
    EXPECT_FALSE(valid);
}

TEST_F(XsdBuiltins, BooleansFloatsAndStrings)
{
    bool valid;
    EXPECT_TRUE(Convert<ZelBool>(ZelXsdSimpleType_ZelBool, "TRUE", &valid));
    EXPECT_TRUE(valid);
    // Digits are not read as booleans: "1" converts to false and is refused.
    EXPECT_FALSE(Convert<ZelBool>(ZelXsdSimpleType_ZelBool, "1", &valid));
    EXPECT_FALSE(valid);
    EXPECT_FALSE(Convert<ZelBool>(ZelXsdSimpleType_ZelBool, "False", &valid));
    EXPECT_TRUE(valid);
    EXPECT_EQ(Convert<ZelFloat64>(ZelXsdSimpleType_ZelFloat64, "-2.5e3", &valid), -2500.0);
    EXPECT_TRUE(valid);
    // Overflows a double. The text is consumed to its end, so the range flag alone makes it
    // invalid.
    Convert<ZelFloat64>(ZelXsdSimpleType_ZelFloat64, "1e999", &valid);
    EXPECT_FALSE(valid);
    Convert<ZelFloat64>(ZelXsdSimpleType_ZelFloat64, "x", &valid);
    EXPECT_FALSE(valid);

    // Both types own a string, so Convert with its byte copy cannot serve them; the value is read
    // in place before it is destroyed.
    for (const ZelXsdSimpleType *type : {&ZelXsdSimpleType_ZelString, &ZelXsdSimpleType_AnyType}) {
        ZelString text;
        ZelStringConstructCStr(&text, "<raw a='1'/>", ledger);
        auto *v = static_cast<ZelString *>(type->create(ledger));
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(type->baseType->validate(nullptr, &text));
        EXPECT_TRUE(type->baseType->convXml2C(v, &text));
        EXPECT_STREQ(ZelStringCStr(v), "<raw a='1'/>");
        type->destroy(v, ledger);
        ZelStringDestruct(&text);
    }
    // This name is written by hand while the others come from the macro, and the test holds both
    // to one pattern.
    EXPECT_STREQ(ZelXsdSimpleType_AnyType.name, "ZelXsdSimpleType_AnyType");
    EXPECT_STREQ(ZelXsdSimpleType_ZelUint.name, "ZelXsdSimpleType_ZelUint");
    EXPECT_EQ(ZelXsdTypeRef_ZelUint.simple, &ZelXsdSimpleType_ZelUint);
}

TEST_F(XsdBuiltins, CreateRefusedByTheAllocatorGivesNull)
{
    const ZelXsdSimpleType *types[] = {&ZelXsdSimpleType_ZelString, &ZelXsdSimpleType_ZelInt, &ZelXsdSimpleType_ZelBool,
                                       &ZelXsdSimpleType_ZelFloat64, &ZelXsdSimpleType_ZelUint64};
    for (const ZelXsdSimpleType *t : types) {
        ledger.refuseAll();
        // The number types ask for lent room before the allocator; null is the right answer here
        // because the test offers none.
        EXPECT_EQ(t->create(ledger), nullptr) << t->name;
        ledger.refuseNone();
    }
    // A string copy without memory is reported, and leaves the value as it was.
    ZelString text;
    // Built while the allocator still serves. Its length matters: the copy has to need new memory,
    // or the refusal would not be met.
    ZelStringConstructCStr(&text, "a longer text than any empty string holds", ledger);
    auto *v = static_cast<ZelString *>(ZelXsdSimpleType_ZelString.create(ledger));
    ledger.refuseAll();
    EXPECT_FALSE(ZelStringConvXml2C(v, &text));
    // Lifted before the clean-up, so that the rest of the test runs with a working allocator.
    ledger.refuseNone();
    EXPECT_EQ(ZelStringLength(v), 0u);
    ZelXsdSimpleType_ZelString.destroy(v, ledger);
    ZelStringDestruct(&text);
}

// The hash of a name's bytes, four at a time, is the hash of the name as a string: lengths on
// both sides of each step of four, letters, the name characters and bytes of UTF-8 sequences
// (taken as negative numbers); the bytes after the length are not read into it.
TEST(XsdRecords, HashOfBytesIsTheHashOfTheName)
{
    // Lengths 0 to 5 cover no step of four, exactly one, and one with a byte left over. The letter
    // t after \xA9 is no hexadecimal digit, so the escape ends there.
    const char *const names[] = {"", "a", "to", "xml", "body", "lang:", "stream", "priority", "xml:lang", "jabber:client",
                                 "\xC3\xA9t\xC3\xA9", "A-b.c_d:e0123456789", "\xFF\x80\xFF\x80\xFF", "urn:ietf:params:xml:ns:xmpp-bind"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        const std::size_t n = std::strlen(name);
        // "body" takes a single step, b * 35937 + o * 1089 + d * 33 + y, which has to equal four
        // steps of h * 33 + c.
        EXPECT_EQ(ZelXsdHashBytes(name, n), ZelXsdHash(name));
        // A prefix of the bytes hashes as the string of those bytes alone.
        for (std::size_t k = 0; k <= n; ++k) EXPECT_EQ(ZelXsdHashBytes(name, k), ZelXsdHash(std::string(name, k).c_str())) << k;
    }
}

TEST(XsdRecords, HashAndOptionality)
{
    // r, e, l are 114, 101, 108: 114 * 33 + 101 = 3863, and 3863 * 33 + 108 = 127587.
    EXPECT_EQ(ZelXsdHash("rel"), 127587u);
    EXPECT_EQ(ZelXsdHash(""), 0u);
    // Byte 0xE9 is 233, as a signed byte 233 - 256 = -23, then wrapped to 32 bits. An unsigned
    // reading would give 233.
    EXPECT_EQ(ZelXsdHash("\xE9"), static_cast<ZelUint32>(-23));

    // The empty braces zero each field, so both are element particles and minOccurs alone decides.
    ZelXsdParticle required{}, optional{};
    required.minOccurs = 1;
    optional.minOccurs = 0;
    const ZelXsdParticle *one[] = {&optional};
    const ZelXsdParticle *mixed[] = {&required, &optional};
    // Count 0 means that the null particle array is not read.
    ZelXsdCompositor emptySeq{ZEL_XSDCOMPOSITORKIND_Sequence, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
    ZelXsdCompositor emptyChoice{ZEL_XSDCOMPOSITORKIND_Choice, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
    ZelXsdCompositor choiceOne{ZEL_XSDCOMPOSITORKIND_Choice, nullptr, nullptr, nullptr, 1, one, 0, nullptr};
    ZelXsdCompositor seqMixed{ZEL_XSDCOMPOSITORKIND_Sequence, nullptr, nullptr, nullptr, 2, mixed, 0, nullptr};
    ZelXsdCompositor allMixed{ZEL_XSDCOMPOSITORKIND_All, nullptr, nullptr, nullptr, 2, mixed, 0, nullptr};
    ZelXsdCompositor choiceMixed{ZEL_XSDCOMPOSITORKIND_Choice, nullptr, nullptr, nullptr, 2, mixed, 0, nullptr};
    EXPECT_TRUE(ZelXsdCompositorIsOptional(&emptySeq));
    EXPECT_FALSE(ZelXsdCompositorIsOptional(&emptyChoice));
    EXPECT_TRUE(ZelXsdCompositorIsOptional(&choiceOne));
    // The required particle comes first and settles the answer for the sequence and the all-group;
    // the choice below has to look past it to the optional one.
    EXPECT_FALSE(ZelXsdCompositorIsOptional(&seqMixed));
    EXPECT_FALSE(ZelXsdCompositorIsOptional(&allMixed));
    EXPECT_TRUE(ZelXsdCompositorIsOptional(&choiceMixed));
    // A required group particle over an optional group may be skipped.
    ZelXsdCompositorCell cell{&emptySeq};
    ZelXsdParticle group{};
    group.kind = ZEL_XSDPARTICLEKIND_Group;
    group.minOccurs = 1;
    group.groupCell = &cell;
    EXPECT_TRUE(ZelXsdParticleIsSkippable(&group));
    // The group is changed through its cell: the answer is worked out anew on each call, so the
    // same particle now gives another result.
    cell.compositor = &emptyChoice;
    EXPECT_FALSE(ZelXsdParticleIsSkippable(&group));

    ZelXsdCompositor bad{7, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
    // Kind 7 matches no case and reaches the assertion. EXPECT_DEATH runs the call in a child
    // process, so the test itself goes on. The file name in the pattern is the string passed to
    // the assertion, not the name of the source that holds it.
    EXPECT_DEATH(ZelXsdCompositorIsOptional(&bad),
                 "Assertion failed: \\(ZEL_FALSE\\), function ZelXsdCompositorIsOptional, file Xml/ZelXsdParser, line [0-9]+");
}

// Base64 text into data buffers: the capacity is (length / 4) x 3 + 1; text that is not Base64
// is reported and leaves the buffer empty; the validator refuses what the conversion refuses.
TEST_F(XsdBuiltins, DataBuffersDecodeBase64)
{
    ASSERT_TRUE(ZelXmlInitialize());
    {
        // The inner block ends the capture before ZelXmlUninitialize runs.
        ZelLogCapture log("error@ZelXsdParser");
        struct Case {
            const char *text;
            bool valid;
            // The first case gives the length 6 explicitly, since its bytes begin with a zero that
            // would end a C string.
            std::string bytes;
            // Follows from the text length alone, valid or not: 8 or 9 characters give 7, 4 or 5
            // give 4, none gives 1.
            ZelUint capacity;
        } cases[] = {
            {"AAECAwQF", true, std::string("\x00\x01\x02\x03\x04\x05", 6), 7},
            {"/w==", true, "\xff", 4},
            {"YWI=YWI=", true, "abab", 7}, // a group with one '=' may be followed by more
            {"", true, "", 1},
            {"YWJj\nZGVm", false, "", 7},   // line breaks are not Base64
            {"YWJ jZGVm", false, "", 7},    // neither are spaces
            {"YWJjZ", false, "", 4},        // an incomplete group
            {"YQ==YWJj", false, "", 7},     // nothing after "=="
            {"YW_j", false, "", 4},         // the URL-safe alphabet is not read
        };
        std::size_t failures = 0;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.text);
            ZelString t;
            ZelStringConstructCStr(&t, c.text, ledger);
            EXPECT_EQ(ZelXsdSimpleType_ZelDataBuffer.baseType->validate(nullptr, &t), c.valid);
            void *v = ZelXsdSimpleType_ZelDataBuffer.create(ledger);
            ASSERT_NE(v, nullptr);
            auto *b = static_cast<ZelDataBuffer *>(v);
            EXPECT_EQ(b->impl, nullptr);
            EXPECT_EQ(b->length, 0u);
            // True for malformed cases too; these show in the empty bytes and in the log.
            EXPECT_TRUE(ZelXsdSimpleType_ZelDataBuffer.baseType->convXml2C(v, &t));
            EXPECT_EQ(ZelDataBufferGetCapacity(b), c.capacity);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(ZelDataBufferGetDataConst(b)), ZelDataBufferGetLength(b)),
                      c.bytes);
            // Converting again replaces the storage; nothing is left behind.
            EXPECT_TRUE(ZelXsdSimpleType_ZelDataBuffer.baseType->convXml2C(v, &t));
            ZelXsdSimpleType_ZelDataBuffer.destroy(v, ledger);
            ZelStringDestruct(&t);
            // A malformed text is converted twice and logs each time, while its validation logs
            // nothing: five such cases make 10.
            failures += c.valid ? 0 : 2;
        }
        EXPECT_EQ(log.Count("Error while decoding base64Binary"), failures);
    }
    ZelXmlUninitialize();
}

TEST_F(XsdBuiltins, DataBufferConversionWithoutMemoryKeepsTheValue)
{
    ZelString t;
    ZelStringConstructCStr(&t, "AAECAwQF", ledger);
    ZelDataBuffer b;
    ZelDataBufferConstructDefault(&b);
    ASSERT_TRUE(ZelDataBufferConvXml2C(&b, &t));
    // A plain copy of the handle for comparing pointers. It shares b's storage, so it must not be
    // destructed.
    ZelDataBuffer old = b;
    ledger.refuseAll();
    EXPECT_FALSE(ZelDataBufferConvXml2C(&b, &t));
    // The text is valid, yet the validator needs a scratch buffer and answers false without one.
    EXPECT_FALSE(ZelDataBufferValidateXml(nullptr, &t));
    ledger.refuseNone();
    // The same storage pointer and the 6 bytes decoded from 8 characters show that the failed
    // conversion released nothing.
    EXPECT_EQ(b.impl, old.impl);
    EXPECT_EQ(b.length, 6u);
    ZelDataBufferDestruct(&b);
    ZelStringDestruct(&t);
}

} // namespace
