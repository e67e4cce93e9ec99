/*
 * Checks the xml:lang type at three levels: its own functions, the create and destroy callbacks of
 * its descriptor, and a whole message parsed and written back through a test schema. The module
 * tests then follow the nested counters up and down and capture what the parser logs. They compare
 * absolute counts, so they need the modules to be down at the start, and each test stops what it
 * started.
 */
#include "Xml/ZelXmlNamespace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Os/ZelLog.h"

#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXsdTestXsd.h"
#include "common/ZelLedgerAllocator.h"

namespace {

// The lang type keeps the tag it was given, whatever it is, and writes it back escaped.
TEST(XmlLang, KeepsTheReceivedTagAndWritesItBack)
{
    ZelLedgerAllocator ledger;
    ZelXmlNamespaceLangType v;
    ASSERT_NE(ZelXmlNamespaceLangTypeConstructDefault(&v, ledger), nullptr);
    EXPECT_STREQ(ZelStringCStr(&v), "en");
    ZelString t;
    ZelStringConstructCStr(&t, "de-CH", ledger);
    EXPECT_TRUE(ZelXmlNamespaceLangTypeConvXml2C(&v, &t));
    EXPECT_STREQ(ZelStringCStr(&v), "de-CH");
    // Differs from the default only in case, which shows that the tag is neither folded nor
    // matched against "en".
    ZelStringAssignCStr(&t, "EN");
    EXPECT_TRUE(ZelXmlNamespaceLangTypeConvXml2C(&v, &t));
    EXPECT_STREQ(ZelStringCStr(&v), "EN");
    EXPECT_TRUE(ZelXmlNamespaceLangTypeValidateXml(nullptr, &t));
    ZelXmlNamespaceLangType copy;
    ASSERT_NE(ZelXmlNamespaceLangTypeConstructCopy(&copy, &v), nullptr);
    // Changing v after the copy was made shows that the copy has its own text: it still reads "EN"
    // until the assignment below.
    ZelStringAssignCStr(&t, "a\"<&b");
    EXPECT_TRUE(ZelXmlNamespaceLangTypeConvXml2C(&v, &t));
    EXPECT_STREQ(ZelStringCStr(&copy), "EN");
    ASSERT_NE(ZelXmlNamespaceLangTypeAssign(&copy, &v), nullptr);
    ZelString out;
    ZelStringConstructDefault(&out, ledger);
    EXPECT_TRUE(ZelXmlNamespaceLangTypeEncode(&copy, "", nullptr, nullptr, nullptr, 0, &out));
    EXPECT_STREQ(ZelStringCStr(&out), "a&quot;&lt;&amp;b");
    ZelStringAssignCStr(&out, "");
    EXPECT_TRUE(ZelXmlNamespaceLangTypeEncode(&copy, "lang", nullptr, nullptr, nullptr, 0, &out));
    EXPECT_STREQ(ZelStringCStr(&out), "<lang>a&quot;&lt;&amp;b</lang>");
    // A character that XML does not allow fails the write.
    ZelStringAssignCStr(&copy, "e\x01n");
    // The text is e, byte 0x01, n: the hex escape ends at n, which is no hex digit. Byte 0x01 lies
    // below the space and is not a tab, line feed or carriage return.
    EXPECT_FALSE(ZelXmlNamespaceLangTypeEncode(&copy, "", nullptr, nullptr, nullptr, 0, &out));
    ZelXmlNamespaceLangTypeDestruct(&copy);
    ZelXmlNamespaceLangTypeDestruct(&v);
    ZelStringDestruct(&out);
    ZelStringDestruct(&t);
    // Catches a literal hash in the descriptor that no longer fits the name.
    EXPECT_EQ(ZelXmlNamespaceLangAttribute.hash, ZelXsdHash("lang"));
    EXPECT_STREQ(ZelXmlNamespaceLangSimpleType.ns, "http://www.w3.org/XML/1998/namespace");
}

// A value nobody set, made by ConstructDefault or by the type's create, is the tag "en" and is
// written as such, never as an empty tag.
TEST(XmlLang, DefaultValueWritesEn)
{
    ZelLedgerAllocator ledger;
    ZelXmlNamespaceLangType v;
    ASSERT_NE(ZelXmlNamespaceLangTypeConstructDefault(&v, ledger), nullptr);
    void *created = ZelXmlNamespaceLangSimpleType.create(ledger);
    ASSERT_NE(created, nullptr);
    // Both pointers are cast to one type because the braced list cannot be deduced from a typed
    // pointer and a void pointer.
    for (const ZelXmlNamespaceLangType *value : {static_cast<const ZelXmlNamespaceLangType *>(&v), static_cast<const ZelXmlNamespaceLangType *>(created)}) {
        ZelString out;
        ZelStringConstructDefault(&out, ledger);
        EXPECT_TRUE(ZelXmlNamespaceLangTypeEncode(value, "", nullptr, nullptr, nullptr, 0, &out));
        EXPECT_STREQ(ZelStringCStr(&out), "en");
        ZelStringDestruct(&out);
    }
    ZelXmlNamespaceLangSimpleType.destroy(created, ledger);
    ZelXmlNamespaceLangTypeDestruct(&v);
    // Every allocation of the default is refused in turn: nothing is left behind.
    ZelForEachRefusal([](ZelLedgerAllocator &refusing) {
        ZelXmlNamespaceLangType w;
        if (ZelXmlNamespaceLangTypeConstructDefault(&w, refusing) != nullptr) ZelXmlNamespaceLangTypeDestruct(&w);
        // Creation can be refused for the block or for the string inside it. In the second case
        // LangCreate returns the block itself, so a null result leaves nothing to destroy.
        void *c = ZelXmlNamespaceLangSimpleType.create(refusing);
        if (c != nullptr) ZelXmlNamespaceLangSimpleType.destroy(c, refusing);
    });
}

// A received xml:lang is the attribute lang of the XML namespace; the writers write it back
// with the xml prefix and the tag as it came.
TEST(XmlLang, StanzaAttributeRoundTrips)
{
    ZelLedgerAllocator ledger;
    struct Case {
        const char *attr;
        const char *written; // "" when absent
    } const cases[] = {
        {" xml:lang='en'", " xml:lang=\"en\""},
        {" xml:lang='de'", " xml:lang=\"de\""},
        {" xml:lang='EN'", " xml:lang=\"EN\""},
        {" xml:lang='zh-Hant-TW'", " xml:lang=\"zh-Hant-TW\""},
        {" xml:lang=''", " xml:lang=\"\""},
        {" xml:lang='a&quot;b'", " xml:lang=\"a&quot;b\""},
        {"", ""},
    };
    for (const Case &c : cases) {
        // The input quotes with apostrophes and the writer with double quotes, so the expected
        // text is built separately instead of being compared with the input.
        std::string text = std::string("<message xmlns='urn:tesmo:test'") + c.attr + "><body>b</body></message>";
        void *v = ZelXsdParseBuffer(text.data(), text.size(), &ZelXsdTestMessageSchema, ledger);
        ASSERT_NE(v, nullptr) << text;
        auto *m = static_cast<ZelXsdTestMessageType *>(v);
        const ZelXsdTestMessageTypeAttrs *attrs = &ZelXsdTestMessageTypeGetImpl_(m)->attributes;
        // A non-empty expected text starts with a space and means present. The case with an empty
        // tag therefore counts as present, unlike the last case, which has no attribute at all.
        EXPECT_EQ(ZelXsdTestMessageTypeAttrsHasLang(attrs), c.written[0] != '\0') << text;
        ZelString out;
        ZelStringConstructDefault(&out, ledger);
        EXPECT_TRUE(ZelXsdTestMessageEncodeRoot(m, 0, &out));
        std::string expect = std::string("<message xmlns=\"urn:tesmo:test\"") + c.written + "><body>b</body></message>";
        EXPECT_EQ(std::string(ZelStringCStr(&out)), expect);
        ZelStringDestruct(&out);
        ZelXsdTestMessageElementParticle.destroy(v, ledger);
    }
    // A lang attribute without the prefix is another attribute, which the type does not declare.
    std::string text = "<message xmlns='urn:tesmo:test' lang='en'><body>b</body></message>";
    EXPECT_EQ(ZelXsdParseBuffer(text.data(), text.size(), &ZelXsdTestMessageSchema, ledger), nullptr);
}

TEST(XmlModule, NestedInitialisationsOnlyCount)
{
    ASSERT_TRUE(ZelXmlInitialize());
    ASSERT_TRUE(ZelXmlInitialize());
    EXPECT_EQ(ZelXmlInitCount_(), 2);
    EXPECT_EQ(ZelXsdParserInitCount_(), 1);
    // Goes from 2 to 1 without running the table, so the parser's count stays 1; the next stop
    // runs it and both reach 0.
    ZelXmlUninitialize();
    EXPECT_EQ(ZelXmlInitCount_(), 1);
    EXPECT_EQ(ZelXsdParserInitCount_(), 1);
    ZelXmlUninitialize();
    EXPECT_EQ(ZelXmlInitCount_(), 0);
    EXPECT_EQ(ZelXsdParserInitCount_(), 0);
    // This module has its own counter, and its table calls ZelXmlInitialize once, which takes the
    // XML count from 0 to 1.
    ASSERT_TRUE(ZelXmlSchemaInitialize());
    EXPECT_EQ(ZelXmlInitCount_(), 1);
    ZelXmlSchemaUninitialize();
    EXPECT_EQ(ZelXmlInitCount_(), 0);
}

} // namespace

namespace {

struct Captured {
    std::vector<std::string> messages;
};

void Capture(ZelLogListener *listener, const ZelLogRecord *record)
{
    // Stores a string of its own, so the text stays readable after the callback returns and after
    // the module is stopped.
    static_cast<Captured *>(listener->data)->messages.push_back(record->message);
}

// The parser's messages reach the log under its category once the XML module is initialised.
TEST(XmlModule, ParserMessagesReachTheLog)
{
    ZelLedgerAllocator ledger;
    ASSERT_TRUE(ZelXmlInitialize());
    Captured captured;
    ZelLogListener listener;
    ASSERT_NE(ZelLogListenerConstruct(&listener, Capture, &captured, ledger), nullptr);
    ASSERT_TRUE(ZelLogListenerSetLevelsAndCategories(&listener, "warning@ZelXsdParser", false));
    ASSERT_TRUE(ZelLogAddListener(&listener));
    std::string text = "<doc xmlns='urn:tesmo:test' id='1'><count>1</count><pair/></doc>";
    EXPECT_EQ(ZelXsdParseBuffer(text.data(), text.size(), &ZelXsdTestDocSchema, ledger), nullptr);
    text = "<doc xmlns='urn:tesmo:test' id='1' q='2'/>";
    EXPECT_EQ(ZelXsdParseBuffer(text.data(), text.size(), &ZelXsdTestDocSchema, ledger), nullptr);
    // The listener and the captured list are locals, so the log has to let go of the listener
    // before it is destructed.
    ZelLogRemoveListener(&listener);
    ZelLogListenerDestruct(&listener);
    ZelXmlUninitialize();
    // Looks for an exact match anywhere in the list, since the messages of both parses are
    // collected together and their order is not checked.
    auto has = [&](const std::string &m) {
        for (const std::string &s : captured.messages)
            if (s == m) return true;
        return false;
    };
    EXPECT_TRUE(has("Count mismatch.")) << captured.messages.size();
    // Columns start at 1 and count the bytes already read: the first document has 64, so its
    // closing tag fails at column 65.
    EXPECT_TRUE(has("Parsing failed on </doc> at line 1 column 65"));
    EXPECT_TRUE(has("Cannot recover parser from error"));
    EXPECT_TRUE(has("Attribute [q=2] not found."));
    // The second document has 42 bytes, but the start tag is closed at its slash, byte 41, which
    // puts the column at 42 before the last byte is read.
    EXPECT_TRUE(has("Parsing failed on <doc> at line 1 column 42"));
}

} // namespace
