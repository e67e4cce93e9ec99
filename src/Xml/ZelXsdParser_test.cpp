// The schema-driven parser and the generated code, on the test schema (schemas/XsdTest).
#include "Xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParserInternal.h"
#include "Xml/ZelXsdPlacement.h"
#include "Xsd/ZelXsdTestXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestText.h"

extern "C" {
extern const ZelXsdParticle ZelXsdTestMessageTypeS0SubjectParticle;
extern const ZelXsdParticle ZelXsdTestDocTypeS0CountParticle;
extern const ZelXsdParticle ZelXsdTestDocTypeS0ColorParticle;
extern const ZelXsdParticle ZelXsdTestDocTypeS0RatioParticle;
extern const ZelXsdParticle ZelXsdTestDocTypeS0PickParticle;
extern const ZelXsdParticle ZelXsdTestDocTypeS0NoteParticle;
extern const ZelXsdParticle ZelXsdTestDocTypeS0BagParticle;
extern const ZelXsdParticle ZelXsdTestDocTypeS0DerivedParticle;
extern const ZelXsdParticle ZelXsdTestDocTypeS0TaggedParticle;
extern const ZelXsdCompositor ZelXsdTestDocTypeS0Group;
extern const ZelXsdAttributeUse ZelXsdTestPairTypeAttrsKUse;
extern const ZelXsdAttributeUse ZelXsdTestDocTypeAttrsLevelUse;
}

namespace {

const char kNs[] = "urn:tesmo:test";

using zeltest::Str;

class XsdParser : public ::testing::Test {
protected:
    // Parses a document of the doc element; NULL when it is refused.
    ZelXsdTestDocType *ParseDoc(const std::string &text, ZelUint32 flags = 0, bool nonStrict = false)
    {
        ZelXsdParser p;
        EXPECT_NE(ZelXsdParserConstruct(&p, &ZelXsdTestDocSchema, flags, ledger), nullptr);
        ZelXsdParserSetNonStrict(&p, nonStrict);
        void *root = ZelXsdParserSynchronizedParse(&p, text.data(), text.size());
        ZelXsdParserDestruct(&p);
        return static_cast<ZelXsdTestDocType *>(root);
    }
    void Release(ZelXsdTestDocType *doc)
    {
        if (doc != nullptr) ZelXsdTestDocElementParticle.destroy(doc, ledger);
    }
    std::string Encode(const ZelXsdTestDocType *doc)
    {
        ZelString out;
        ZelStringConstructDefault(&out, ledger);
        EXPECT_TRUE(ZelXsdTestDocEncodeRoot(doc, 0, &out));
        std::string s = Str(&out);
        ZelStringDestruct(&out);
        return s;
    }
    static const ZelXsdTestDocTypeS0Impl *Content(const ZelXsdTestDocType *doc)
    {
        return ZelXsdTestDocTypeS0GetImpl_(&ZelXsdTestDocTypeGetImpl_(doc)->content);
    }

    ZelLedgerAllocator ledger;
};

const char kFullDoc[] =
    "<?xml version='1.0'?>\n"
    "<t:doc xmlns:t='urn:tesmo:test' id='7' level='-3'>"
    "<t:n>Ada &amp; Co</t:n>"
    "<t:count>0x10</t:count>"
    "<t:pair k='a' v='1'/><t:pair k='b' v='-2'/>"
    "<t:pick><t:first>f</t:first><t:second>s</t:second></t:pick>"
    "<t:bag><t:y>why</t:y><t:x>3</t:x></t:bag>"
    "<t:derived extra='e'><t:head>h</t:head><t:tail>t</t:tail></t:derived>"
    "<t:note lang='en' xml:space='keep' other='1'>first</t:note><t:note>second &lt;2&gt;</t:note>"
    "<t:color>blue</t:color>"
    "<t:flag>TRUE</t:flag>"
    "<t:big>18446744073709551615</t:big>"
    "<t:ratio>2.5</t:ratio>"
    "<t:raw><inner a='1&amp;2'>x<y/></inner></t:raw>"
    "<x:ext xmlns:x='urn:other' a='1&amp;2'><y/>t&lt;</x:ext>"
    "<other>o</other>"
    "</t:doc>";

TEST_F(XsdParser, DocumentParsesWithEveryConstruct)
{
    ZelXsdTestDocType *doc = ParseDoc(kFullDoc);
    ASSERT_NE(doc, nullptr);
    const ZelXsdTestDocTypeAttrsImpl *attrs = ZelXsdTestDocTypeAttrsGetImpl_(&ZelXsdTestDocTypeGetImpl_(doc)->attributes);
    EXPECT_EQ(attrs->id, 7u);
    EXPECT_EQ(attrs->level, -3);
    const ZelXsdTestDocTypeS0Impl *c = Content(doc);
    EXPECT_TRUE(ZelXsdTestDocTypeS0HasName(&ZelXsdTestDocTypeGetImpl_(doc)->content));
    EXPECT_EQ(Str(&c->name), "Ada & Co"); // matched through the alias n
    EXPECT_EQ(c->count, 16);
    ASSERT_EQ(ZelVector_ZelXsdTestPairTypeSize(&c->pair), 2u);
    const ZelXsdTestPairTypeAttrsImpl *pair1 =
        ZelXsdTestPairTypeAttrsGetImpl_(&ZelXsdTestPairTypeGetImpl_(ZelVector_ZelXsdTestPairTypeAt(&c->pair, 1))->attributes);
    EXPECT_EQ(Str(&pair1->k), "b");
    EXPECT_EQ(pair1->v, -2);
    {
        ZelString out;
        ZelStringConstructDefault(&out, ledger);
        EXPECT_TRUE(ZelXsdTestPairTypeEncodeVector(&c->pair, "pair", "", "", "", 0, &out));
        EXPECT_EQ(Str(&out), "<pair k=\"a\" v=\"1\"></pair><pair k=\"b\" v=\"-2\"></pair>");
        ZelStringDestruct(&out);
    }
    const ZelXsdTestPickTypeC0 *pick = &ZelXsdTestPickTypeGetImpl_(&c->pick)->content;
    EXPECT_EQ(ZelXsdTestPickTypeC0GetChoice(pick), 3u);
    const ZelXsdTestBagTypeA0Impl *bag = ZelXsdTestBagTypeA0GetImpl_(&ZelXsdTestBagTypeGetImpl_(&c->bag)->content);
    EXPECT_EQ(bag->x, 3);
    EXPECT_EQ(Str(&bag->y), "why");
    EXPECT_FALSE(ZelXsdTestBagTypeA0HasZ(&ZelXsdTestBagTypeGetImpl_(&c->bag)->content));
    const ZelXsdTestDerivedTypeImpl *derived = ZelXsdTestDerivedTypeGetImpl_(&c->derived);
    EXPECT_EQ(Str(&ZelXsdTestBaseTypeS0GetImpl_(&ZelXsdTestBaseTypeGetImpl_(&derived->base)->content)->head), "h");
    EXPECT_EQ(Str(&ZelXsdTestDerivedTypeS0GetImpl_(&derived->content)->tail), "t");
    ASSERT_EQ(ZelVector_ZelXsdTestNoteTypeSize(&c->note), 2u);
    EXPECT_EQ(Str(&ZelXsdTestNoteTypeGetImpl_(ZelVector_ZelXsdTestNoteTypeAt(&c->note, 1))->text), "second <2>");
    EXPECT_EQ(c->color, ZELXSDTESTCOLOR_BLUE);
    EXPECT_TRUE(c->flag);
    EXPECT_EQ(c->big, UINT64_MAX);
    EXPECT_EQ(c->ratio, 2.5);
    EXPECT_EQ(Str(&c->raw), "<inner a=\"1&amp;2\" xmlns=\"\">x<y></y></inner>");
    ASSERT_EQ(ZelVector_ZelStringSize(&c->any), 2u);
    EXPECT_EQ(Str(ZelVector_ZelStringAt(&c->any, 0)), "<x:ext a=\"1&amp;2\" xmlns:x=\"urn:other\"><y xmlns=\"\"></y>t&lt;</x:ext>");
    EXPECT_EQ(Str(ZelVector_ZelStringAt(&c->any, 1)), "<other xmlns=\"\">o</other>");
    Release(doc);
}

TEST_F(XsdParser, DocumentRoundTripsThroughTheWriters)
{
    ZelXsdTestDocType *doc = ParseDoc(kFullDoc);
    ASSERT_NE(doc, nullptr);
    std::string once = Encode(doc);
    EXPECT_EQ(once,
              "<doc xmlns=\"urn:tesmo:test\" id=\"7\" level=\"-3\"><name>Ada &amp; Co</name><count>16</count>"
              "<pair k=\"a\" v=\"1\"></pair><pair k=\"b\" v=\"-2\"></pair><pick><first>f</first><second>s</second></pick>"
              "<bag><x>3</x><y>why</y></bag><derived extra=\"e\"><head>h</head><tail>t</tail></derived>"
              "<note lang=\"en\">first</note><note>second &lt;2></note><color>blue</color><flag>true</flag>"
              "<big>18446744073709551615</big><ratio>2.500000</ratio>"
              "<raw><inner a=\"1&amp;2\" xmlns=\"\">x<y></y></inner></raw>"
              "<x:ext a=\"1&amp;2\" xmlns:x=\"urn:other\"><y xmlns=\"\"></y>t&lt;</x:ext><other xmlns=\"\">o</other></doc>");
    ZelXsdTestDocType *again = ParseDoc(once);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Encode(again), once);
    Release(again);
    Release(doc);
}

// Wildcard content is written back as it was kept, so its character data is escaped as the
// writers escape text: a "]]>" in it (which a lenient reader may take, or which arrives as
// references) would otherwise end a CDATA section that was never opened.
TEST_F(XsdParser, WildcardTextKeepsNoBareCdataEnd)
{
    struct Case {
        const char *what;
        const char *content;
        const char *kept;
    } const cases[] = {
        {"written as references", "a]]&gt;b", "<e xmlns=\"\">a]]&gt;b</e>"},
        {"split by references", "]&#93;>", "<e xmlns=\"\">]]&gt;</e>"},
        {"brackets before a child", "]]<f/>>", "<e xmlns=\"\">]]<f></f>></e>"},
        {"a lone greater-than", "a>b", "<e xmlns=\"\">a>b</e>"},
    };
    for (const Case &c : cases) {
        const std::string text = std::string("<t:doc xmlns:t='urn:tesmo:test' id='1'><t:count>1</t:count><t:pair/><t:pair/><e>") +
                                 c.content + "</e></t:doc>";
        ZelXsdTestDocType *doc = ParseDoc(text);
        ASSERT_NE(doc, nullptr) << c.what;
        ASSERT_EQ(ZelVector_ZelStringSize(&Content(doc)->any), 1u) << c.what;
        EXPECT_EQ(Str(ZelVector_ZelStringAt(&Content(doc)->any, 0)), c.kept) << c.what;
        Release(doc);
    }
}

// A document refused below every element (not XML, no element at all, an attribute or a
// namespace declaration given twice) still says why.
TEST_F(XsdParser, DocumentThatIsNoXmlIsReported)
{
    struct Case {
        const char *text;
        const char *logged;
    } const cases[] = {
        {"<t:doc xmlns:t='urn:tesmo:test' id='1'><t:count>1</t:cou", "Document not parsed at line 1 column"},
        {"<t:doc xmlns:t='urn:tesmo:test' id='1'></t:other>", "Document not parsed at line 1 column"},
        {",", "Document holds no element"},
        // A tag naming an attribute twice, on a declared element and inside unknown content.
        {"<t:doc xmlns:t='urn:tesmo:test' id='1' id='2'><t:count>1</t:count><t:pair/><t:pair/></t:doc>", "Attribute id given twice"},
        {"<t:doc xmlns:t='urn:tesmo:test' id='1'><t:count>1</t:count><t:pair/><t:pair/><e b='1' c='2' b='3'/></t:doc>",
         "Attribute b given twice"},
        // Namespace declarations given twice, which a kept copy of unknown content would repeat.
        {"<t:doc xmlns:t='urn:tesmo:test' id='1'><t:count>1</t:count><t:pair/><t:pair/><e xmlns:p='urn:a' xmlns:p='urn:b'/></t:doc>",
         "Attribute xmlns:p given twice"},
        {"<t:doc xmlns:t='urn:tesmo:test' id='1'><t:count>1</t:count><t:pair/><t:pair/><e xmlns='urn:a' c='1' xmlns='urn:b'/></t:doc>",
         "Attribute xmlns given twice"},
        {"<t:doc xmlns:t='urn:tesmo:test' xmlns:t='urn:tesmo:test' id='1'><t:count>1</t:count><t:pair/><t:pair/></t:doc>",
         "Attribute xmlns:t given twice"},
    };
    ASSERT_TRUE(ZelXmlInitialize());
    for (const Case &c : cases) {
        ZelLogCapture log("error@ZelXsdParser");
        EXPECT_EQ(ParseDoc(c.text), nullptr) << c.text;
        EXPECT_EQ(log.Count(c.logged), 1u) << c.text;
    }
    ZelXmlUninitialize();
}

// A parser that cannot go on refuses the tokenizer's next event, whichever it is: here the empty
// text before the next tag, so the document stops right after that tag's '<' (the position the
// tokenizer reports), not at a later tag.
TEST_F(XsdParser, AParserInErrorStopsTheDocumentAtTheNextEvent)
{
    const std::string head = "<t:doc xmlns:t='urn:tesmo:test' id='1'>";
    struct Case {
        std::string text;
        std::string stopsAfterTheLtOf; // where the refused event comes (its first occurrence)
    } const cases[] = {
        // An element out of its place: the start tag fails, the text before its end tag is none.
        {head + "<t:pair></t:pair><t:count>1</t:count></t:doc>", "</t:pair>"},
        {head + "<t:pair\n b='2'></t:pair><t:count>1</t:count></t:doc>", "</t:pair>"},
        {head + "\n<t:pair><t:count>1</t:count></t:pair></t:doc>", "<t:count>"},
    };
    for (const Case &c : cases) {
        ZelXsdParser p;
        ASSERT_NE(ZelXsdParserConstruct(&p, &ZelXsdTestDocSchema, 0, ledger), nullptr);
        ZelXmlBufferSource src;
        ZelXmlBufferSourceConstruct(&src, c.text.data(), c.text.size(), true);
        EXPECT_FALSE(ZelXsdParserParse(&p, &src.base)) << c.text;
        const std::string before = c.text.substr(0, c.text.find(c.stopsAfterTheLtOf) + c.stopsAfterTheLtOf.find('<') + 1);
        const size_t lastLine = before.rfind('\n');
        const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
        const size_t column = 1 + before.size() - (lastLine == std::string::npos ? 0 : lastLine + 1);
        EXPECT_EQ(ZelXmlParserGetLine(&p.tokenizer), line) << c.text;
        EXPECT_EQ(ZelXmlParserGetColumn(&p.tokenizer), column) << c.text;
        EXPECT_EQ(Str(ZelXmlParserGetError(&p.tokenizer)), "XML: Semantic error") << c.text;
        ZelXsdParserDestruct(&p);
    }
}

// A wildcard's element is kept as a text that stands alone: it declares the default namespace
// (empty when there is none) and every prefix that it or its subtree uses and that an ancestor
// outside bound, where first used; what the subtree binds itself is left as written.
TEST_F(XsdParser, WildcardTextDeclaresWhatItsAncestorsBound)
{
    struct Case {
        const char *what;
        std::string head;
        std::string open;
        std::string kept;
    } const cases[] = {
        {"the default namespace in effect", "<doc xmlns='urn:tesmo:test' id='1'>", "<pair><b/></pair>",
         "<pair xmlns=\"urn:tesmo:test\"><b></b></pair>"},
        {"no default namespace", "<t:doc xmlns:t='urn:tesmo:test' id='1'>", "<e><f/></e>", "<e xmlns=\"\"><f></f></e>"},
        {"a prefix bound above, used on the element, an attribute and deeper",
         "<doc xmlns='urn:tesmo:test' xmlns:p='urn:p' id='1'>", "<p:a p:q='1'><p:b/></p:a>",
         "<p:a p:q=\"1\" xmlns:p=\"urn:p\"><p:b></p:b></p:a>"},
        {"a prefix first used deeper, declared there and again in a sibling",
         "<doc xmlns='urn:tesmo:test' xmlns:p='urn:p' id='1'>", "<a xmlns=''><p:b/><p:c/></a>",
         "<a xmlns=\"\"><p:b xmlns:p=\"urn:p\"></p:b><p:c xmlns:p=\"urn:p\"></p:c></a>"},
        {"a prefix the subtree binds again", "<doc xmlns='urn:tesmo:test' xmlns:p='urn:p' id='1'>",
         "<p:a><p:b xmlns:p='urn:q'><p:c/></p:b><p:d/></p:a>",
         "<p:a xmlns:p=\"urn:p\"><p:b xmlns:p=\"urn:q\"><p:c></p:c></p:b><p:d></p:d></p:a>"},
        {"the xml prefix is never declared", "<doc xmlns='urn:tesmo:test' id='1'>", "<pair xml:lang='en'/>",
         "<pair xml:lang=\"en\" xmlns=\"urn:tesmo:test\"></pair>"},
        {"the inherited default stands where an own one would, before own prefixes",
         "<doc xmlns='urn:tesmo:test' id='1'>", "<pair q:a='1' xmlns:q='urn:q'/>",
         "<pair q:a=\"1\" xmlns=\"urn:tesmo:test\" xmlns:q=\"urn:q\"></pair>"},
    };
    for (const Case &c : cases) {
        const std::string close = c.head[1] == 't' ? "</t:doc>" : "</doc>";
        const std::string prefix = c.head[1] == 't' ? "t:" : "";
        const std::string text = c.head + "<" + prefix + "count>1</" + prefix + "count><" + prefix + "pair/><" + prefix +
                                 "pair/>" + c.open + close;
        ZelXsdTestDocType *doc = ParseDoc(text);
        ASSERT_NE(doc, nullptr) << c.what;
        const ZelXsdTestDocTypeS0Impl *content = Content(doc);
        ASSERT_EQ(ZelVector_ZelStringSize(&content->any), 1u) << c.what;
        EXPECT_EQ(Str(ZelVector_ZelStringAt(&content->any, 0)), c.kept) << c.what;
        Release(doc);
        // Taken again from where it was written back, the text is the same.
        ZelXsdTestDocType *again = ParseDoc(c.head + "<" + prefix + "count>1</" + prefix + "count><" + prefix + "pair/><" +
                                            prefix + "pair/>" + c.kept + close);
        ASSERT_NE(again, nullptr) << c.what;
        EXPECT_EQ(Str(ZelVector_ZelStringAt(&Content(again)->any, 0)), c.kept) << c.what;
        Release(again);
    }
}

// Kept text is read again by other readers: "]]>" in its text keeps its ">" as a reference, and
// a name that namespaces do not allow (two colons, an empty prefix or local part) refuses the
// document instead of being kept.
TEST_F(XsdParser, WildcardTextStaysWholeForEveryReader)
{
    const std::string head = "<doc xmlns='urn:tesmo:test' id='1'><count>1</count><pair/><pair/>";
    ZelXsdTestDocType *doc = ParseDoc(head + "<e xmlns=''>a]]>b]]c></e></doc>");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(Str(ZelVector_ZelStringAt(&Content(doc)->any, 0)), "<e xmlns=\"\">a]]&gt;b]]c></e>");
    Release(doc);
    for (const char *kept : {"<e xmlns='' a:b:c='1'/>", "<a:b:c xmlns:a='urn:a'/>", "<e xmlns='' a:='1'/>",
                             "<e xmlns=''><f :g='1'/></e>"}) {
        ZelXsdTestDocType *refused = ParseDoc(head + kept + "</doc>");
        EXPECT_EQ(refused, nullptr) << kept;
        if (refused != nullptr) Release(refused);
    }
}

// Each start tag's names are checked for namespaces before it is matched: its own and each of
// its attributes', with a prefix bound on the element itself, on an ancestor, or the xml prefix;
// a tag whose names have no colon at all passes at once.
TEST_F(XsdParser, PrefixesOfTheElementAndEachAttributeAreChecked)
{
    const std::string head = "<doc xmlns='urn:tesmo:test' xmlns:u='urn:u' id='1'><count>1</count><pair/><pair/>";
    const char *const unbound = "Prefix of attribute w:other in <note> is bound to no namespace";
    struct Case {
        const char *note;
        const char *error; // the one error reported, or null: the document parses
    } const cases[] = {
        {"<note>a</note>", nullptr},
        {"<note lang='en' other='1'>a</note>", nullptr},
        {"<note lang='en' xml:space='keep'>a</note>", nullptr},
        {"<note lang='en' u:other='1'>a</note>", nullptr},
        {"<note xmlns:w='urn:w' lang='en' w:other='1'>a</note>", nullptr},
        {"<w:note xmlns:w='urn:tesmo:test'>a</w:note>", nullptr},
        {"<note w:other='1'>a</note>", unbound},
        {"<note lang='en' other='1' w:other='1'>a</note>", unbound},
        {"<w:note>a</w:note>", "Prefix w of <w:note> is bound to no namespace"},
        {"<note lang='en' a:b:c='1'>a</note>", "Name that namespaces do not allow in <note>"},
        {"<note lang='en' c:='1'>a</note>", "Name that namespaces do not allow in <note>"},
        {"<w:note: xmlns:w='urn:tesmo:test'>a</w:note:>", "Name that namespaces do not allow in <w:note:>"},
    };
    ASSERT_TRUE(ZelXmlInitialize());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.note);
        ZelLogCapture log("error@ZelXsdParser");
        ZelXsdTestDocType *doc = ParseDoc(head + c.note + "</doc>");
        if (c.error == nullptr) {
            EXPECT_NE(doc, nullptr);
        } else {
            EXPECT_EQ(doc, nullptr);
            EXPECT_EQ(log.Count(c.error), 1u);
        }
        Release(doc);
    }
    ZelXmlUninitialize();
}

TEST_F(XsdParser, CountAllGroupAndAttributeErrors)
{
    const std::string head = "<doc xmlns='urn:tesmo:test' id='1'>";
    const std::string pairs = "<count>1</count><pair/><pair/>";
    struct Case {
        const char *what;
        std::string text;
        ZelUint32 flags;
        bool nonStrict;
        bool parses;
    } const cases[] = {
        {"minimal", head + pairs + "</doc>", 0, false, true},
        {"a missing required element is refused", head + "<n>a</n><pair/><pair/></doc>", 0, false, false},
        {"a missing required element at the end is refused", head + "<count>1</count></doc>", 0, false, false},
        {"a document element without its required content is refused", "<doc xmlns='urn:tesmo:test' id='1'/>", 0, false,
         false},
        {"a required child of a nested type is refused when missing", head + pairs + "<pick><first/></pick></doc>", 0, false,
         true},
        {"a choice without its alternative is refused", head + pairs + "<pick></pick></doc>", 0, false, false},
        {"one pair of two", head + "<count>1</count><pair/></doc>", 0, false, false},
        {"three pairs: the third is taken by the wildcard", head + pairs + "<pair/></doc>", 0, false, true},
        {"all-group in any order", head + pairs + "<bag><y>a</y><z>c</z><x>1</x></bag></doc>", 0, false, true},
        {"all-group without x", head + pairs + "<bag><y>a</y></bag></doc>", 0, false, false},
        {"undeclared attribute, strict", head + "<count>1</count><pair k='a' q='1'/><pair/></doc>", 0, false, false},
        {"undeclared attribute, not strict", head + "<count>1</count><pair k='a' q='1'/><pair/></doc>", 0, true, true},
        {"prefixed foreign attribute", head + "<count>1</count><pair f:q='1' xmlns:f='urn:f'/><pair/></doc>", 0, false, true},
        {"undeclared attribute of the document element", "<doc xmlns='urn:tesmo:test' id='1' q='2'>" + pairs + "</doc>",
         0, false, false},
        {"any attribute admitted", head + pairs + "<note zz='1'>n</note></doc>", 0, false, true},
        {"a second alternative of a closed choice is refused", head + pairs + "<pick><one>1</one><two>2</two></pick></doc>",
         0, false, false},
        {"an unknown child of a closed choice is refused", head + pairs + "<pick><three>3</three></pick></doc>", 0, false,
         false},
        {"a known child in a foreign namespace is refused", head + pairs + "<pick><one xmlns='urn:other'>1</one></pick></doc>",
         0, false, false},
        {"an unknown child of a closed all-group is refused", head + pairs + "<bag><y>a</y><w/><x>1</x></bag></doc>", 0, false,
         false},
        {"an element with a prefix bound nowhere is refused", head + pairs + "<q:raw>r</q:raw></doc>", 0, false, false},
        {"an attribute with a prefix bound nowhere is refused", head + "<count>1</count><pair q:k='a'/><pair/></doc>", 0, false,
         false},
        {"a prefix bound inside skipped content is bound", head + pairs + "<derived><head>h</head><x:a xmlns:x='urn:x'><x:b/></x:a><tail>t</tail></derived></doc>",
         0, false, true},
        {"a prefix unbound inside skipped content is refused", head + pairs + "<derived><head>h</head><x><q:b/></x><tail>t</tail></derived></doc>",
         0, false, false},
        {"a prefix unbound inside wildcard content is refused", head + pairs + "<raw><a><q:b/></a></raw></doc>", 0, false, false},
        {"a prefix bound inside wildcard content is bound", head + pairs + "<raw><a xmlns:q='urn:q'><q:b/></a></raw></doc>", 0,
         false, true},
        {"content out of order is skipped", head + "<count>1</count><pair/><pair/><count>2</count></doc>", 0, false, true},
        {"undeclared child element of open content is skipped",
         head + pairs + "<derived><head>h</head><x><y/></x><tail>t</tail></derived></doc>", 0, false, true},
        {"open content still requires its members", head + pairs + "<derived><head>h</head><x><y/></x></derived></doc>", 0,
         false, false},
        {"elements before required content are refused", head + "<pair/><pair/><count>1</count><pair/><pair/></doc>", 0,
         false, false},
        {"required pairs never entered are refused", head + "<pair/><pair/><count>1</count></doc>", 0, false, false},
        {"out of order as all", head + "<pair/><pair/><count>1</count></doc>", ZEL_XSDPARSERFLAG_TreatSeqAsAll, false, true},
        {"invalid number, converted", head + "<count>x1</count><pair/><pair/></doc>", ZEL_XSDPARSERFLAG_Validate, false, true},
        {"invalid number, refused", head + "<count>x1</count><pair/><pair/></doc>",
         ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError, false, false},
        {"invalid attribute, refused", "<doc xmlns='urn:tesmo:test' id='-1'>" + pairs + "</doc>",
         ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError, false, false},
        {"wrong namespace", "<doc xmlns='urn:other' id='1'>" + pairs + "</doc>", 0, false, false},
        {"wrong document element", "<stream xmlns='urn:tesmo:test'/>", 0, false, false},
        {"syntax error", head + pairs + "</dox>", 0, false, false},
        {"text with a control character is refused", head + "<name>\x01</name>" + pairs + "</doc>", 0, false, false},
    };
    for (const Case &c : cases) {
        ZelXsdTestDocType *doc = ParseDoc(c.text, c.flags, c.nonStrict);
        EXPECT_EQ(doc != nullptr, c.parses) << c.what;
        Release(doc);
    }
}

// A type derived by extension: an element that neither the derived content nor its base
// declares is skipped where it stands, and the derived content after it is still read, whether
// that content is required (derived) or may be left out (tagged).
TEST_F(XsdParser, DerivedTypeSkipsAnUndeclaredChildAndReadsWhatFollows)
{
    const std::string head = "<doc xmlns='urn:tesmo:test' id='1'><count>1</count><pair/><pair/>";
    const struct {
        const char *children;
        ZelUint32 flags;
    } cases[] = {
        {"<head>h</head><x><y/></x>", 0},
        {"<head>h</head><x></x>", ZEL_XSDPARSERFLAG_TreatSeqAsAll},
        {"<x a='1'></x><head>h</head>", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.children);
        const std::string derived = std::string("<derived>") + c.children + "<tail>t</tail></derived>";
        const std::string tagged = std::string("<tagged>") + c.children + "<label>l</label></tagged>";
        ZelXsdTestDocType *doc = ParseDoc(head + derived + tagged + "</doc>", c.flags);
        ASSERT_NE(doc, nullptr);
        const ZelXsdTestDocTypeS0 *content = &ZelXsdTestDocTypeGetImpl_(doc)->content;
        ASSERT_TRUE(ZelXsdTestDocTypeS0HasDerived(content));
        ASSERT_TRUE(ZelXsdTestDocTypeS0HasTagged(content));
        const ZelXsdTestDerivedTypeImpl *d = ZelXsdTestDerivedTypeGetImpl_(&Content(doc)->derived);
        EXPECT_EQ(Str(&ZelXsdTestBaseTypeS0GetImpl_(&ZelXsdTestBaseTypeGetImpl_(&d->base)->content)->head), "h");
        EXPECT_EQ(Str(&ZelXsdTestDerivedTypeS0GetImpl_(&d->content)->tail), "t");
        const ZelXsdTestTaggedTypeImpl *t = ZelXsdTestTaggedTypeGetImpl_(&Content(doc)->tagged);
        EXPECT_EQ(Str(&ZelXsdTestBaseTypeS0GetImpl_(&ZelXsdTestBaseTypeGetImpl_(&t->base)->content)->head), "h");
        ASSERT_TRUE(ZelXsdTestTaggedTypeS0HasLabel(&t->content));
        EXPECT_EQ(Str(&ZelXsdTestTaggedTypeS0GetImpl_(&t->content)->label), "l");
        Release(doc);
    }
}

// What a sequence reads when its children come out of order: an element is taken only where
// every member before it may be left out, so members before a missing required one fail the
// document, and a member met after its place goes to the wildcard after the members.
TEST_F(XsdParser, OutOfOrderChildrenAreReadOnlyInTheirPlace)
{
    const std::string head = "<doc xmlns='urn:tesmo:test' id='1'>";
    const struct {
        std::string children;
        const char *pairs; // the k of each pair read
        ZelInt count;
    } cases[] = {
        {"<count>1</count><pair k='a'/><pair k='b'/>", "ab", 1},
        {"<count>4</count><pair k='a'/><pair k='b'/><count>5</count>", "ab", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.children);
        ZelXsdTestDocType *doc = ParseDoc(head + c.children + "</doc>");
        ASSERT_NE(doc, nullptr);
        std::string pairs;
        for (const ZelXsdTestPairType *p = Content(doc)->pair.begin; p != Content(doc)->pair.end; ++p)
            pairs += Str(&ZelXsdTestPairTypeAttrsGetImpl_(&ZelXsdTestPairTypeGetImpl_(p)->attributes)->k);
        EXPECT_EQ(pairs, c.pairs);
        EXPECT_EQ(Content(doc)->count, c.count);
        Release(doc);
    }
}

// Sequences matched in any order (as stanzas are read): a repeated element met again after
// others continues its list instead of starting a new one, and every item is kept, in order,
// whatever came between them, unknown elements included; with allocations refused in turn the
// parse fails or keeps them all, and leaves nothing behind.
TEST_F(XsdParser, RepeatedElementsMetAgainInAnyOrderAreAppended)
{
    const std::string head = "<doc xmlns='urn:tesmo:test' id='1'>";
    struct Case {
        const char *what;
        std::string body;
        std::vector<std::string> notes;
        std::size_t pairs, unknown;
    } const cases[] = {
        {"in order", "<count>1</count><pair/><pair/><note>a</note><note>b</note>", {"a", "b"}, 2, 0},
        {"notes split by other members", "<note>a</note><count>1</count><pair/><note>b</note><pair/><note>c</note>",
         {"a", "b", "c"}, 2, 0},
        {"notes split by unknown elements", "<note>a</note><zz>1</zz><count>1</count><note>b</note><yy/><pair/><pair/>"
                                            "<note>c</note><xx/>",
         {"a", "b", "c"}, 2, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZelXsdTestDocType *doc = ParseDoc(head + c.body + "</doc>", ZEL_XSDPARSERFLAG_TreatSeqAsAll);
        ASSERT_NE(doc, nullptr);
        const ZelXsdTestDocTypeS0Impl *s0 = Content(doc);
        std::vector<std::string> notes;
        for (const ZelXsdTestNoteType *n = s0->note.begin; n != s0->note.end; ++n)
            notes.push_back(Str(&ZelXsdTestNoteTypeGetImpl_(n)->text));
        EXPECT_EQ(notes, c.notes);
        EXPECT_EQ(static_cast<std::size_t>(s0->pair.end - s0->pair.begin), c.pairs);
        EXPECT_EQ(static_cast<std::size_t>(s0->any.end - s0->any.begin), c.unknown);
        EXPECT_EQ(s0->count, 1);
        Release(doc);
    }
    const std::string text = head + "<note>a</note><count>1</count><pair/><note>b</note><zz/><pair/><note>c</note></doc>";
    std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        ZelXsdParser p;
        if (ZelXsdParserConstruct(&p, &ZelXsdTestDocSchema, ZEL_XSDPARSERFLAG_TreatSeqAsAll, a) == nullptr) return;
        void *root = ZelXsdParserSynchronizedParse(&p, text.data(), text.size());
        ZelXsdParserDestruct(&p);
        if (root == nullptr) return;
        const ZelXsdTestDocTypeS0Impl *s0 = Content(static_cast<ZelXsdTestDocType *>(root));
        EXPECT_EQ(s0->note.end - s0->note.begin, 3);
        ZelXsdTestDocElementParticle.destroy(root, a);
    });
    EXPECT_GT(rounds, 20u);
}

// In a type without a wildcard, an undeclared element between declared ones is skipped and the
// declared ones after it are still read, in order or in any order.
TEST_F(XsdParser, ADeclaredChildAfterAnUndeclaredOneIsRead)
{
    struct Case {
        const char *text;
        ZelUint32 flags;
    } const cases[] = {
        {"<message xmlns='urn:tesmo:test'><subject>s</subject><zz>x<y/></zz><body>b</body></message>", 0},
        {"<message xmlns='urn:tesmo:test'><subject>s</subject><zz>x<y/></zz><body>b</body></message>",
         ZEL_XSDPARSERFLAG_TreatSeqAsAll},
        {"<message xmlns='urn:tesmo:test'><zz/><subject>s</subject><yy/><body>b</body><xx/></message>",
         ZEL_XSDPARSERFLAG_TreatSeqAsAll},
        {"<message xmlns='urn:tesmo:test'><body>b</body><zz/><subject>s</subject></message>", ZEL_XSDPARSERFLAG_TreatSeqAsAll},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ZelXsdParser p;
        ASSERT_NE(ZelXsdParserConstruct(&p, &ZelXsdTestMessageSchema, c.flags, ledger), nullptr);
        void *root = ZelXsdParserSynchronizedParse(&p, c.text, std::strlen(c.text));
        ZelXsdParserDestruct(&p);
        ASSERT_NE(root, nullptr);
        const ZelXsdTestMessageTypeS0Impl *s0 =
            ZelXsdTestMessageTypeS0GetImpl_(&ZelXsdTestMessageTypeGetImpl_(static_cast<ZelXsdTestMessageType *>(root))->content);
        EXPECT_EQ(s0->presence[0] & 1u, 1u);
        EXPECT_EQ(Str(&s0->subject), "s");
        EXPECT_EQ(Str(&s0->body), "b");
        ZelXsdTestMessageElementParticle.destroy(root, ledger);
    }
}

TEST_F(XsdParser, EscapedDocumentWithoutAngleBrackets)
{
    std::string escaped = "&lt;doc xmlns=&quot;urn:tesmo:test&quot; id=&quot;5&quot;>&lt;count>2&lt;/count>"
                          "&lt;pair/>&lt;pair/>&lt;name>a &amp;amp; b&lt;/name>&lt;/doc>";
    ZelXsdTestDocType *doc = static_cast<ZelXsdTestDocType *>(
        ZelXsdParseBuffer(escaped.data(), escaped.size(), &ZelXsdTestDocSchema, ledger));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(Content(doc)->count, 2);
    // After count, name is out of order for the sequence; it is not taken.
    EXPECT_FALSE(ZelXsdTestDocTypeS0HasName(&ZelXsdTestDocTypeGetImpl_(doc)->content));
    Release(doc);
}

TEST_F(XsdParser, NestingBeyondTheFrameStackFailsInOrder)
{
    auto tree = [](int depth) {
        std::string s = "<tree xmlns='urn:tesmo:test'>";
        for (int i = 0; i < depth; ++i) s += "<node>";
        for (int i = 0; i < depth; ++i) s += "</node>";
        return s + "</tree>";
    };
    for (int depth : {10, 45, 60, 120}) {
        std::string text = tree(depth);
        void *v = ZelXsdParseBuffer(text.data(), text.size(), &ZelXsdTestTreeSchema, ledger);
        EXPECT_EQ(v != nullptr, depth <= 45) << depth;
        if (v != nullptr) ZelXsdTestTreeElementParticle.destroy(v, ledger);
    }
}

TEST_F(XsdParser, RefusedAllocationsFailCleanly)
{
    // A parse that succeeds under refusals has lost nothing: it writes the same text.
    const std::string text = kFullDoc;
    ZelXsdTestDocType *whole = ParseDoc(text);
    ASSERT_NE(whole, nullptr);
    const std::string expected = Encode(whole);
    Release(whole);
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        void *v = ZelXsdParseBuffer(text.data(), text.size(), &ZelXsdTestDocSchema, l);
        if (v == nullptr) return;
        l.refuseNone();
        ZelString out;
        ZelStringConstructDefault(&out, l);
        EXPECT_TRUE(ZelXsdTestDocEncodeRoot(static_cast<ZelXsdTestDocType *>(v), 0, &out));
        EXPECT_EQ(Str(&out), expected);
        ZelStringDestruct(&out);
        ZelXsdTestDocElementParticle.destroy(v, l);
    });
}

// The values that pass through the parser on their way into their parents (the strings and
// numbers of particles that occur once and of attribute uses, the simple values converted for
// them) stand in room that the parser offers to their creates. Offered nothing, a create makes
// its value in a block of its own, which its destroy gives back. Offered room, it builds the
// value there and allocates nothing, and its destroy, given the parser's placed-values
// allocator, frees nothing; a string built there keeps its allocator, which what it holds comes
// from. A handle (a group's record may be shared past its frame) and a repeated particle's vector
// leave the room alone.
TEST_F(XsdParser, PassingValuesStandInTheRoomTheParserOffers)
{
    struct Case {
        const char *what;
        ZelXsdCreateFn create;
        ZelXsdDestroyFn destroy;
        bool takesRoom;
        std::size_t zeroBytes; // a number: its bytes, which start at zero; 0 for a string
    };
    const ZelXsdSimpleType *color = ZelXsdTestDocTypeS0ColorParticle.element->type->simple;
    const Case cases[] = {
        {"string particle", ZelXsdTestMessageTypeS0SubjectParticle.create, ZelXsdTestMessageTypeS0SubjectParticle.destroy, true, 0},
        {"int particle", ZelXsdTestDocTypeS0CountParticle.create, ZelXsdTestDocTypeS0CountParticle.destroy, true, sizeof(ZelInt)},
        {"enumeration particle", ZelXsdTestDocTypeS0ColorParticle.create, ZelXsdTestDocTypeS0ColorParticle.destroy, true, sizeof(ZelXsdTestColor)},
        {"double particle", ZelXsdTestDocTypeS0RatioParticle.create, ZelXsdTestDocTypeS0RatioParticle.destroy, true, sizeof(ZelFloat64)},
        {"string attribute", ZelXsdTestPairTypeAttrsKUse.create, ZelXsdTestPairTypeAttrsKUse.destroy, true, 0},
        {"byte attribute", ZelXsdTestDocTypeAttrsLevelUse.create, ZelXsdTestDocTypeAttrsLevelUse.destroy, true, sizeof(ZelInt8)},
        {"enumeration simple type", color->create, color->destroy, true, sizeof(ZelUint)},
        {"builtin int simple type", ZelXsdSimpleType_ZelInt.create, ZelXsdSimpleType_ZelInt.destroy, true, sizeof(ZelInt)},
        {"group particle (handle)", ZelXsdTestDocTypeS0PickParticle.create, ZelXsdTestDocTypeS0PickParticle.destroy, false, 0},
        {"repeated particle (vector)", ZelXsdTestDocTypeS0NoteParticle.create, ZelXsdTestDocTypeS0NoteParticle.destroy, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        void *own = c.create(ledger);
        ASSERT_NE(own, nullptr);
        EXPECT_NE(ledger.outstanding(), 0u);
        c.destroy(own, ledger);
        EXPECT_EQ(ledger.outstanding(), 0u);

        // Room full of a stale value's bytes: the create must make its value whole there.
        alignas(zel::xsd::kPlacementAlign) unsigned char room[zel::xsd::kPlacementSize];
        std::memset(room, 0xA5, sizeof room);
        zel::xsd::Placement offer{room, false, nullptr, nullptr};
        zel::xsd::tOfferedPlacement = &offer;
        void *v = c.create(ledger);
        zel::xsd::tOfferedPlacement = nullptr;
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(offer.taken, c.takesRoom);
        EXPECT_EQ(v == room, c.takesRoom);
        if (!c.takesRoom) {
            c.destroy(v, ledger);
            EXPECT_EQ(ledger.outstanding(), 0u);
            continue;
        }
        EXPECT_EQ(ledger.outstanding(), 0u);
        if (c.zeroBytes == 0) {
            auto *s = static_cast<ZelString *>(v);
            EXPECT_EQ(ZelStringLength(s), 0u);
            ASSERT_NE(ZelStringAssignCStr(s, "a text longer than any string keeps without a block of its own"), nullptr);
            EXPECT_TRUE(ledger.owns(s->buf));
        } else {
            for (std::size_t i = 0; i < c.zeroBytes; ++i) EXPECT_EQ(room[i], 0) << "a number starts at zero";
        }
        c.destroy(v, zel::xsd::PlacedValues());
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
}

// A handle that passes through the parser (a particle's of a type of the schema, whose handle
// takes its child's record) is an empty handle on a count block of its own: the particle's assign
// gives it its child's record, so no default record is made only to be replaced. The block is the
// one that the parser kept from the value before, when it offers one, and the destroy hands it
// back to the parser whatever record the handle took, which stays with its other holders.
TEST_F(XsdParser, PassingHandlesReuseTheBlockTheParserKept)
{
    const ZelXsdParticle &p = ZelXsdTestDocTypeS0PickParticle;
    auto destroyKeeping = [&](void *v) {
        zel::xsd::Placement offer{nullptr, true, nullptr, nullptr};
        zel::xsd::tOfferedPlacement = &offer;
        p.destroy(v, ledger);
        zel::xsd::tOfferedPlacement = nullptr;
        return offer.returned;
    };
    std::size_t allocations = ledger.allocations();
    void *first = p.create(ledger);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ledger.allocations() - allocations, 1u) << "the block alone: no default record";
    EXPECT_TRUE(ZelSharedPtrIsEmpty(&static_cast<ZelXsdTestPickType *>(first)->sp));
    void *kept = destroyKeeping(first);
    EXPECT_EQ(kept, first);
    EXPECT_EQ(ledger.outstanding(), 1u) << "the kept block is the parser's";

    allocations = ledger.allocations();
    zel::xsd::Placement offer{nullptr, false, kept, nullptr};
    zel::xsd::tOfferedPlacement = &offer;
    void *second = p.create(ledger);
    zel::xsd::tOfferedPlacement = nullptr;
    ASSERT_EQ(second, kept);
    EXPECT_EQ(offer.block, nullptr);
    EXPECT_EQ(ledger.allocations(), allocations);

    ZelXsdTestPickType child;
    ASSERT_NE(ZelXsdTestPickTypeConstructDefault(&child, ledger), nullptr);
    ASSERT_TRUE(p.assign(second, &child));
    auto *handle = static_cast<ZelXsdTestPickType *>(second);
    EXPECT_EQ(ZelSharedPtrGet(&handle->sp), ZelSharedPtrGet(&child.sp));
    EXPECT_EQ(ZelSharedPtrGetUseCount(&child.sp), 2);
    const std::size_t held = ledger.outstanding();
    EXPECT_EQ(destroyKeeping(second), second) << "the block holds no record of its own";
    EXPECT_EQ(ZelSharedPtrGetUseCount(&child.sp), 1) << "the record stays with the child";
    EXPECT_EQ(ledger.outstanding(), held);
    ZelSharedPtrBlockFree_(ledger, second);
    ZelXsdTestPickTypeDestruct(&child);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Sets the member of a group to a default record of its type made for it (the record is the
// group's to keep; this copy goes again): what a parent holds when it is given that default.
template <class G, class T, class Stored>
bool SetFreshDefault(G *g, ZelAllocator *a, T *(*construct)(T *, ZelAllocator *), Stored (*set)(G *, const T *), void (*destruct)(T *))
{
    T d;
    if (construct(&d, a) == nullptr) return false;
    const bool ok = set(g, &d);
    destruct(&d);
    return ok;
}

// A passing handle that no child was assigned to (a discarded group's particle, or a unit's
// element whose handler took its value) goes into its parent as its type's default record, the
// value that such a particle always held: the parent writes as if a default value had been set.
// Under every refused allocation the parent's store fails, the member stays absent and nothing
// is left behind.
TEST_F(XsdParser, APassingHandleLeftWithoutAChildIsStoredAsItsTypesDefault)
{
    struct Case {
        const char *what;
        const ZelXsdParticle *particle;
        ZelBool (*has)(const ZelXsdTestDocTypeS0 *);
        std::function<bool(ZelXsdTestDocTypeS0 *, ZelAllocator *)> setDefault;
    };
    const Case cases[] = {
        {"a choice type", &ZelXsdTestDocTypeS0PickParticle, ZelXsdTestDocTypeS0HasPick,
         [](ZelXsdTestDocTypeS0 *g, ZelAllocator *a) {
             return SetFreshDefault(g, a, ZelXsdTestPickTypeConstructDefault, ZelXsdTestDocTypeS0SetPick, ZelXsdTestPickTypeDestruct);
         }},
        {"an any-order type", &ZelXsdTestDocTypeS0BagParticle, ZelXsdTestDocTypeS0HasBag,
         [](ZelXsdTestDocTypeS0 *g, ZelAllocator *a) {
             return SetFreshDefault(g, a, ZelXsdTestBagTypeConstructDefault, ZelXsdTestDocTypeS0SetBag, ZelXsdTestBagTypeDestruct);
         }},
        {"a derived type", &ZelXsdTestDocTypeS0DerivedParticle, ZelXsdTestDocTypeS0HasDerived,
         [](ZelXsdTestDocTypeS0 *g, ZelAllocator *a) {
             return SetFreshDefault(g, a, ZelXsdTestDerivedTypeConstructDefault, ZelXsdTestDocTypeS0SetDerived, ZelXsdTestDerivedTypeDestruct);
         }},
        {"a derived type with optional content", &ZelXsdTestDocTypeS0TaggedParticle, ZelXsdTestDocTypeS0HasTagged,
         [](ZelXsdTestDocTypeS0 *g, ZelAllocator *a) {
             return SetFreshDefault(g, a, ZelXsdTestTaggedTypeConstructDefault, ZelXsdTestDocTypeS0SetTagged, ZelXsdTestTaggedTypeDestruct);
         }},
    };
    const ZelXsdCompositor &group = ZelXsdTestDocTypeS0Group;
    auto written = [](const ZelXsdTestDocTypeS0 *g, ZelAllocator *a) {
        ZelString out;
        ZelStringConstructDefault(&out, a);
        EXPECT_TRUE(ZelXsdTestDocTypeS0Encode(g, "content", "", kNs, kNs, 0, &out));
        std::string s = Str(&out);
        ZelStringDestruct(&out);
        return s;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        void *expectedGroup = group.create(ledger);
        ASSERT_NE(expectedGroup, nullptr);
        ASSERT_TRUE(c.setDefault(static_cast<ZelXsdTestDocTypeS0 *>(expectedGroup), ledger));
        const std::string expected = written(static_cast<ZelXsdTestDocTypeS0 *>(expectedGroup), ledger);
        group.destroy(expectedGroup, ledger);

        void *g = group.create(ledger);
        ASSERT_NE(g, nullptr);
        void *particle = c.particle->create(ledger);
        ASSERT_NE(particle, nullptr);
        ASSERT_TRUE(group.setChild(g, particle, c.particle));
        c.particle->destroy(particle, ledger);
        auto *content = static_cast<ZelXsdTestDocTypeS0 *>(g);
        EXPECT_TRUE(c.has(content));
        EXPECT_EQ(written(content, ledger), expected);
        group.destroy(g, ledger);
        EXPECT_EQ(ledger.outstanding(), 0u);

        ZelForEachRefusal([&](ZelLedgerAllocator &l) {
            void *rg = group.create(l);
            if (rg == nullptr) return;
            void *rp = c.particle->create(l);
            if (rp != nullptr) {
                const bool stored = group.setChild(rg, rp, c.particle);
                auto *rc = static_cast<ZelXsdTestDocTypeS0 *>(rg);
                EXPECT_EQ(c.has(rc) != 0, stored);
                l.refuseNone();
                if (stored) EXPECT_EQ(written(rc, l), expected);
                c.particle->destroy(rp, l);
            }
            group.destroy(rg, l);
        });
    }
}

// Stream parsing: stanzas go to element handlers as they complete.
struct StreamLog {
    std::vector<std::string> events;
};

ZelBool OnMessage(ZelXsdParser *, const char *name, const char *ns, const char *type, void *value, ZelBool *keep, void *data)
{
    auto *log = static_cast<StreamLog *>(data);
    auto *m = static_cast<ZelXsdTestMessageType *>(value);
    const ZelXsdTestMessageTypeS0Impl *c = ZelXsdTestMessageTypeS0GetImpl_(&ZelXsdTestMessageTypeGetImpl_(m)->content);
    log->events.push_back(std::string(name) + "|" + ns + "|" + type + "|" + Str(&c->body));
    *keep = false;
    return true;
}

ZelBool OnPresence(ZelXsdParser *, const char *name, const char *, const char *, void *value, ZelBool *, void *data)
{
    auto *log = static_cast<StreamLog *>(data);
    auto *p = static_cast<ZelXsdTestPresenceType *>(value);
    const ZelXsdTestPresenceTypeS0Impl *c = ZelXsdTestPresenceTypeS0GetImpl_(&ZelXsdTestPresenceTypeGetImpl_(p)->content);
    log->events.push_back(std::string(name) + "|" + std::to_string(c->priority));
    return true;
}

ZelBool OnStream(ZelXsdParser *, const char *name, const char *type, void *value, void *data)
{
    auto *log = static_cast<StreamLog *>(data);
    auto *s = static_cast<ZelXsdTestStreamType *>(value);
    const ZelXsdTestStreamTypeAttrsImpl *a = ZelXsdTestStreamTypeAttrsGetImpl_(&ZelXsdTestStreamTypeGetImpl_(s)->attributes);
    log->events.push_back(std::string("open ") + name + "|" + type + "|" + Str(&a->to));
    return true;
}

class XsdStream : public XsdParser {
protected:
    void SetUp() override { Build(0); }
    void Build(ZelUint32 flags)
    {
        ASSERT_NE(ZelXsdParserConstruct(&parser, &ZelXsdTestStreamSchema, flags, ledger), nullptr);
        ZelXsdParserSetUserData(&parser, &log);
        ASSERT_TRUE(ZelXsdParserRegisterElementHandler(&parser, "message", kNs, OnMessage));
        ASSERT_TRUE(ZelXsdParserRegisterElementHandler(&parser, "presence", kNs, OnPresence));
        ASSERT_TRUE(ZelXsdParserRegisterStreamHandler(&parser, "stream", OnStream));
    }
    void TearDown() override { ZelXsdParserDestruct(&parser); }
    bool Feed(const std::string &bytes)
    {
        ZelXmlBufferSource src;
        ZelXmlBufferSourceConstruct(&src, bytes.data(), bytes.size(), false);
        return ZelXsdParserParse(&parser, &src.base);
    }

    ZelXsdParser parser;
    StreamLog log;
};

const char kStreamOpen[] = "<stream xmlns='urn:tesmo:test' to='example.net' version='1.0'>";
const char kStanzas[] =
    "<message to='a'><body>one</body></message>"
    "<presence><priority>5</priority></presence>"
    "<message><subject>s</subject><body>two &amp; more</body></message>";

TEST_F(XsdStream, StanzasAreDeliveredAsTheyComplete)
{
    ASSERT_TRUE(Feed(kStreamOpen));
    EXPECT_EQ(log.events, (std::vector<std::string>{"open stream|ZelXsdTestStreamType|example.net"}));
    ASSERT_TRUE(Feed(kStanzas));
    EXPECT_EQ(log.events, (std::vector<std::string>{"open stream|ZelXsdTestStreamType|example.net",
                                                   "message|urn:tesmo:test|ZelXsdTestMessageType|one", "presence|5",
                                                   "message|urn:tesmo:test|ZelXsdTestMessageType|two & more"}));
    EXPECT_EQ(parser.state, ZEL_XSDPARSERSTATE_Ready);
}

// Units that their handlers take are not kept in any form, and what the parser keeps for reuse
// (finished frames, element records) does not grow: after a few hundred messages in a row it
// holds what it held after the first ones.
TEST_F(XsdStream, ALongStreamKeepsNothing)
{
    ASSERT_TRUE(Feed(kStreamOpen));
    auto messages = [&](int n) {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(Feed("<message to='x'><body>m</body></message>"));
    };
    messages(10);
    const size_t held = ledger.outstandingBytes();
    messages(500);
    EXPECT_EQ(ledger.outstandingBytes(), held);
    EXPECT_EQ(log.events.size(), 511u);
    EXPECT_EQ(parser.state, ZEL_XSDPARSERSTATE_Ready);
}

// What the handlers see of each unit, written back: a unit without attributes or content reads
// with the default groups, and the stream's handler sees its value whole before its content.
struct WrittenUnits {
    ZelAllocator *allocator;
    std::vector<std::string> written;
    template <class T>
    void Add(ZelBool (*encode)(const T *, const char *, const char *, const char *, const char *, ZelUint32, ZelString *),
             const char *name, void *value)
    {
        ZelString out;
        ZelStringConstructDefault(&out, allocator);
        const bool ok = encode(static_cast<const T *>(value), name, "", "", kNs, 0, &out);
        written.push_back(ok ? Str(&out) : "(failed)");
        ZelStringDestruct(&out);
    }
};

ZelBool WriteUnit(ZelXsdParser *, const char *name, const char *, const char *type, void *value, ZelBool *keep, void *data)
{
    auto *w = static_cast<WrittenUnits *>(data);
    if (std::string(type) == "ZelXsdTestPresenceType")
        w->Add(ZelXsdTestPresenceTypeEncode, name, value);
    else
        w->Add(ZelXsdTestMessageTypeEncode, name, value);
    *keep = false;
    return true;
}

ZelBool WriteStream(ZelXsdParser *, const char *name, const char *, void *value, void *data)
{
    static_cast<WrittenUnits *>(data)->Add(ZelXsdTestStreamTypeEncode, name, value);
    return true;
}

// Reads `in` with a constructed parser whose stanzas and stream go to `units` as they are written
// back; false where a registration or the parse fails.
bool ParseUnits(ZelXsdParser *p, WrittenUnits *units, const std::string &in)
{
    ZelXsdParserSetUserData(p, units);
    if (!ZelXsdParserRegisterElementHandler(p, "message", kNs, WriteUnit) || !ZelXsdParserRegisterElementHandler(p, "presence", kNs, WriteUnit) ||
        !ZelXsdParserRegisterStreamHandler(p, "stream", WriteStream))
        return false;
    ZelXmlBufferSource src;
    ZelXmlBufferSourceConstruct(&src, in.data(), in.size(), false);
    return ZelXsdParserParse(p, &src.base);
}

TEST(XsdStreamUnits, AbsentGroupsReadAsTheirDefaults)
{
    // Two units refused at their start tags (an undeclared attribute) are not delivered, and
    // leave the units of the other kind after them.
    const std::string in = std::string(kStreamOpen) +
                           "<message q='u'><body>refused</body></message>"
                           "<presence/><presence from='p'/><presence><show>away</show></presence>"
                           "<presence q='u'/><message><body/></message><message to='t' type='red'><body/></message>"
                           "<message><body>b</body></message><message><subject>s</subject><body>two &amp; more</body></message>"
                           "<presence><priority>5</priority></presence></stream>";
    const std::vector<std::string> expected = {
        "<stream to=\"example.net\" version=\"1.0\"></stream>",
        "<presence></presence>",
        "<presence from=\"p\"></presence>",
        "<presence><show>away</show></presence>",
        "<message><body></body></message>",
        "<message to=\"t\" type=\"red\"><body></body></message>",
        "<message><body>b</body></message>",
        "<message><subject>s</subject><body>two &amp; more</body></message>",
        "<presence><priority>5</priority></presence>",
    };
    // Under every refused allocation a unit is delivered whole or not at all (a failed unit is
    // skipped, never delivered with a child or its text left out), and nothing is left behind. The units are written on an allocator of their own.
    ZelLedgerAllocator writer;
    std::size_t whole = 0;
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        WrittenUnits units{writer, {}};
        ZelXsdParser p;
        if (ZelXsdParserConstruct(&p, &ZelXsdTestStreamSchema, 0, l) == nullptr) return;
        const bool ok = ParseUnits(&p, &units, in);
        ZelXsdParserDestruct(&p);
        // In order, so that a unit whose text was lost cannot pass for another unit that has
        // none (a message whose body lost its text reads as the one with an empty body).
        auto next = expected.begin();
        for (const std::string &w : units.written) {
            next = std::find(next, expected.end(), w);
            ASSERT_NE(next, expected.end()) << w;
            ++next;
        }
        if (ok && units.written == expected) ++whole;
    });
    EXPECT_GE(whole, 1u);
}

// An attribute is taken by the use that declares its whole name: a name of the same hash as a
// declared one ("uN" and "to", "tyqD" and "type"), one a byte shorter or longer, and near names of
// the xml:lang reference are refused as undeclared (the message is not delivered), in any order
// of the attributes. The string values (xml:lang's too) read as written, and under every refused
// allocation a message with all three is delivered whole or not at all, leaving nothing behind.
TEST(XsdStreamUnits, AttributesAreTakenByTheirWholeNames)
{
    const char kBody[] = "><body>b</body></message>";
    struct Case {
        const char *attributes;
        const char *written; // nullptr: refused at its start tag
    } const cases[] = {
        {" to='a' type='blue' xml:lang='de'", "<message to=\"a\" type=\"blue\" xml:lang=\"de\"><body>b</body></message>"},
        {" xml:lang='fr-CA' type='green' to='peer@example.net/r'",
         "<message to=\"peer@example.net/r\" type=\"green\" xml:lang=\"fr-CA\"><body>b</body></message>"},
        {" xml:lang=''", "<message xml:lang=\"\"><body>b</body></message>"},
        {" to=''", "<message to=\"\"><body>b</body></message>"},
        {" type='red'", "<message type=\"red\"><body>b</body></message>"},
        {" type='purple'", "<message type=\"red\"><body>b</body></message>"}, // no such colour: the default
        {" uN='a'", nullptr},
        {" tyqD='red'", nullptr},
        {" to='a' tyqD='red'", nullptr},
        {" t='a'", nullptr},
        {" tox='a'", nullptr},
        {" typ='red'", nullptr},
        {" types='red'", nullptr},
        {" lang='de'", nullptr},
        {" xml:lan='de'", nullptr},
        {" xml:langs='de'", nullptr},
        {" xml:Lang='de'", nullptr},
        {" xml:to='a'", nullptr},
    };
    ZelLedgerAllocator ledger;
    for (const Case &c : cases) {
        const std::string in = std::string(kStreamOpen) + "<message" + c.attributes + kBody + "</stream>";
        WrittenUnits units{ledger, {}};
        ZelXsdParser p;
        ASSERT_NE(ZelXsdParserConstruct(&p, &ZelXsdTestStreamSchema, 0, ledger), nullptr);
        EXPECT_TRUE(ParseUnits(&p, &units, in)) << c.attributes;
        ZelXsdParserDestruct(&p);
        std::vector<std::string> expected = {"<stream to=\"example.net\" version=\"1.0\"></stream>"};
        if (c.written != nullptr) expected.push_back(c.written);
        EXPECT_EQ(units.written, expected) << c.attributes;
    }
    const std::string in = std::string(kStreamOpen) + "<message xml:lang='de' to='a' type='blue'" + kBody +
                           "<presence from='p'/></stream>";
    const std::vector<std::string> expected = {"<stream to=\"example.net\" version=\"1.0\"></stream>",
                                               "<message to=\"a\" type=\"blue\" xml:lang=\"de\"><body>b</body></message>",
                                               "<presence from=\"p\"></presence>"};
    ZelLedgerAllocator writer;
    std::size_t whole = 0;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        WrittenUnits units{writer, {}};
        ZelXsdParser p;
        if (ZelXsdParserConstruct(&p, &ZelXsdTestStreamSchema, 0, l) == nullptr) return;
        const bool ok = ParseUnits(&p, &units, in);
        ZelXsdParserDestruct(&p);
        for (const std::string &w : units.written) EXPECT_NE(std::find(expected.begin(), expected.end(), w), expected.end()) << w;
        if (ok && units.written == expected) ++whole;
    });
    EXPECT_GT(rounds, 10u);
    EXPECT_GE(whole, 1u);
}

// The frames that lead from the stream's content to each unit (the repeated choice's particle,
// the choice, the element reference) are kept from one unit to the next, not completed and made
// again. A unit read after any other (of its kind or the other, one that failed inside, one
// refused at its start tag, undeclared content skipped between them) is read as it is as the
// stream's first unit, in the order the units came; and a handler that restarts the stream starts
// the next one afresh.
ZelBool WriteUnitOrRestart(ZelXsdParser *p, const char *name, const char *ns, const char *type, void *value, ZelBool *keep,
                           void *data)
{
    WriteUnit(p, name, ns, type, value, keep, data);
    if (static_cast<WrittenUnits *>(data)->written.back().find("<subject>restart</subject>") != std::string::npos)
        ZelXsdParserReset(p);
    return true;
}

// What a stream parser gives its handlers for the bytes (the stream's own value first).
std::vector<std::string> UnitsRead(ZelAllocator *a, ZelUint32 flags, const std::string &in)
{
    WrittenUnits units{a, {}};
    ZelXsdParser p;
    EXPECT_NE(ZelXsdParserConstruct(&p, &ZelXsdTestStreamSchema, flags, a), nullptr);
    ZelXsdParserSetUserData(&p, &units);
    EXPECT_TRUE(ZelXsdParserRegisterElementHandler(&p, "message", kNs, WriteUnitOrRestart));
    EXPECT_TRUE(ZelXsdParserRegisterElementHandler(&p, "presence", kNs, WriteUnitOrRestart));
    EXPECT_TRUE(ZelXsdParserRegisterStreamHandler(&p, "stream", WriteStream));
    ZelXmlBufferSource src;
    ZelXmlBufferSourceConstruct(&src, in.data(), in.size(), false);
    if (!ZelXsdParserParse(&p, &src.base)) units.written.push_back("(parse failed)");
    if (p.state != ZEL_XSDPARSERSTATE_Ready) units.written.push_back("(not ready)");
    ZelXsdParserDestruct(&p);
    return units.written;
}

TEST(XsdStreamUnits, EachUnitAfterAnyOtherReadsAsTheFirst)
{
    const char *const units[] = {
        "<message to='a' type='red' xml:lang='en'><subject>s</subject><body>one</body></message>",
        "<presence from='p'><show>away</show><priority>5</priority></presence>",
        "<presence/>",
        "<message><bogus><deep/>text</bogus><body>kept</body><x:ext xmlns:x='urn:x'/></message>",
        "<message to='x' q='undeclared'><body>refused</body></message>",
        "<presence q='undeclared'/>",
        "<message><body>x</body><body>twice</body></message>",
        "<presence><priority>many</priority></presence>",
        "<x:other xmlns:x='urn:x'><message><body>inside</body></message></x:other>",
        "<t:message xmlns:t='urn:tesmo:test'><t:body>prefixed</t:body></t:message>",
    };
    ZelLedgerAllocator ledger;
    for (const ZelUint32 flags : {0u, ZEL_XSDPARSERFLAG_TreatSeqAsAll}) {
        // Each unit as the stream's first, its stream's own value left out.
        std::vector<std::vector<std::string>> alone;
        for (const char *u : units) {
            std::vector<std::string> w = UnitsRead(ledger, flags, std::string(kStreamOpen) + u);
            ASSERT_FALSE(w.empty()) << u;
            alone.emplace_back(w.begin() + 1, w.end());
        }
        // The units that fail are no units at all: each case must still deliver the others.
        EXPECT_EQ(alone[4], std::vector<std::string>{}) << "refused at its start tag";
        EXPECT_EQ(alone[1], std::vector<std::string>{"<presence from=\"p\"><show>away</show><priority>5</priority></presence>"});
        for (std::size_t a = 0; a < std::size(units); ++a) {
            for (std::size_t b = 0; b < std::size(units); ++b) {
                for (const char *end : {"", "</stream>"}) {
                    SCOPED_TRACE(std::string(units[a]) + " then " + units[b] + end + " flags " + std::to_string(flags));
                    std::vector<std::string> expected = {"<stream to=\"example.net\" version=\"1.0\"></stream>"};
                    for (const std::size_t k : {a, b, a})
                        expected.insert(expected.end(), alone[k].begin(), alone[k].end());
                    EXPECT_EQ(UnitsRead(ledger, flags, std::string(kStreamOpen) + units[a] + units[b] + units[a] + end), expected);
                }
            }
        }
    }
    EXPECT_EQ(ledger.outstanding(), 0u);

    // A restart from a handler mid-stream: the units before it and after it, and the new
    // stream's value, each once and in order.
    const std::string restart = "<message><subject>restart</subject><body>auth</body></message>";
    EXPECT_EQ(UnitsRead(ledger, 0,
                        std::string(kStreamOpen) + units[0] + units[1] + restart + kStreamOpen + units[1] + units[0] + units[2]),
              (std::vector<std::string>{
                  "<stream to=\"example.net\" version=\"1.0\"></stream>",
                  "<message to=\"a\" type=\"red\" xml:lang=\"en\"><subject>s</subject><body>one</body></message>",
                  "<presence from=\"p\"><show>away</show><priority>5</priority></presence>",
                  "<message><subject>restart</subject><body>auth</body></message>",
                  "<stream to=\"example.net\" version=\"1.0\"></stream>",
                  "<presence from=\"p\"><show>away</show><priority>5</priority></presence>",
                  "<message to=\"a\" type=\"red\" xml:lang=\"en\"><subject>s</subject><body>one</body></message>",
                  "<presence></presence>",
              }));
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// The frames open at a unit's start tag stand as they stood for the stream's first unit, whatever
// came before it: units of either kind read whole, refused at their start tag, failed inside
// and recovered, the text between them, a restart. A frame that holds no value and no element
// record (the stream's wrappers of the unit among them) is the same byte for byte up to the
// fields it keeps across reuse; the others agree in every field but their values' and records'
// addresses, and the choice's particle counts the units taken before.
TEST(XsdStreamUnits, ANextUnitsFramesStandAsTheFirstUnitsDid)
{
    using zel::xsdparser::Frame;
    using zel::xsdparser::FrameAt;
    using zel::xsdparser::kFrameCleared;
    const char *const before[] = {
        "<message><body>m</body></message>",
        "<presence/>",
        "<presence from='p'><show>away</show></presence>",
        "<message to='x' q='undeclared'><body>refused</body></message>",
        "<presence q='undeclared'/>",
        "<message><bogus><deep/>text</bogus><body>kept</body></message>",
        "<message><body>x</body><body>twice</body></message>",
        "<presence><priority>many</priority></presence>",
        "<message><body>a</body></message>\n  <presence/> <message><subject>s</subject><body>b</body></message>",
        "<presence/><message q='u'><body>lost</body></message>",
    };
    const char *const opened[] = {"<message to='a' type='red'>", "<presence from='p'>", "<message><subject>"};
    // A field-by-field account of frame i, its value and record only as present or not.
    const auto describe = [](const ZelXsdParser *p, ZelUint32 i, bool counted) {
        const Frame *f = FrameAt(p, i);
        return std::to_string(f->kind) + " " + std::to_string(reinterpret_cast<std::uintptr_t>(f->descriptor)) +
               (f->value != nullptr ? " value" : "") + (f->element != nullptr ? " element" : "") + " tried " +
               std::to_string(f->tried) + " position " + std::to_string(f->position) + " phase " + std::to_string(f->phase) +
               " count " + (counted ? std::to_string(f->count) : "-") + " matched " + std::to_string(f->matched) +
               " sink " + std::to_string(f->sink) + " boundary " + std::to_string(f->boundary) + " seen " +
               std::to_string(f->contentSeen) + " rearmable " +
               std::to_string(f->rearmable) + " simple " + std::to_string(f->simple != nullptr) + " text " +
               std::to_string(ZelStringLength(&f->text));
    };
    ZelLedgerAllocator ledger;
    for (const ZelUint32 flags : {0u, ZEL_XSDPARSERFLAG_TreatSeqAsAll}) {
        for (const char *open : opened) {
            WrittenUnits firstUnits{ledger, {}};
            ZelXsdParser first;
            ASSERT_NE(ZelXsdParserConstruct(&first, &ZelXsdTestStreamSchema, flags, ledger), nullptr);
            ASSERT_TRUE(ParseUnits(&first, &firstUnits, std::string(kStreamOpen) + open));
            for (const char *b : before) {
                for (const bool restart : {false, true}) {
                    SCOPED_TRACE(std::string(b) + " then " + open + (restart ? " after a restart" : "") + " flags " +
                                 std::to_string(flags));
                    WrittenUnits units{ledger, {}};
                    ZelXsdParser p;
                    ASSERT_NE(ZelXsdParserConstruct(&p, &ZelXsdTestStreamSchema, flags, ledger), nullptr);
                    std::string in = std::string(kStreamOpen) + b + b;
                    if (restart) {
                        ASSERT_TRUE(ParseUnits(&p, &units, in));
                        ZelXsdParserReset(&p);
                        in = kStreamOpen;
                    }
                    ASSERT_TRUE(ParseUnits(&p, &units, in + open));
                    ASSERT_EQ(p.stackTop, first.stackTop);
                    for (ZelUint32 i = 1; i <= p.stackTop; ++i) {
                        SCOPED_TRACE(i);
                        const Frame *f = FrameAt(&p, i);
                        const Frame *g = FrameAt(&first, i);
                        // The choice's particle has counted the units before.
                        const bool counted = !(f->kind == zel::xsdparser::FRAMEKIND_Element &&
                                               zel::xsdparser::P(f)->kind == ZEL_XSDPARTICLEKIND_Group);
                        EXPECT_EQ(describe(&p, i, counted), describe(&first, i, counted));
                        if (f->value == nullptr && f->element == nullptr && g->value == nullptr && g->element == nullptr && counted)
                            EXPECT_EQ(std::memcmp(f, g, kFrameCleared), 0) << describe(&p, i, true);
                    }
                    ZelXsdParserDestruct(&p);
                }
            }
            ZelXsdParserDestruct(&first);
        }
    }
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// What a document of the doc element reads as, written back (or "(refused)"), followed by the
// errors and warnings the parser logged for it.
std::vector<std::string> DocRead(ZelAllocator *a, ZelUint32 flags, const std::string &in)
{
    std::vector<std::string> out;
    ZelLogCapture log("warning@ZelXsdParser");
    void *v = nullptr;
    ZelXsdParser p;
    if (ZelXsdParserConstruct(&p, &ZelXsdTestDocSchema, flags, a) != nullptr) {
        v = ZelXsdParserSynchronizedParse(&p, in.data(), in.size());
        ZelXsdParserDestruct(&p);
    }
    if (v == nullptr) {
        out.push_back("(refused)");
    } else {
        ZelString w;
        ZelStringConstructDefault(&w, a);
        out.push_back(ZelXsdTestDocEncodeRoot(static_cast<ZelXsdTestDocType *>(v), 0, &w) ? Str(&w) : "(not written)");
        ZelStringDestruct(&w);
        ZelXsdTestDocElementParticle.destroy(v, a);
    }
    for (const ZelCapturedRecord &r : log.records) out.push_back(r.message);
    return out;
}

// A string member's text (subject, body, show) is collected straight into its particle's value,
// whose assign is still handed it: the units carry the text whole, in every way it arrives (in runs
// around references and character sections, split between two reads, none at all), through
// members shorter and longer than the ones before them, after a member whose text was refused
// for its length, and under every refused allocation (a unit is delivered whole or not at all,
// and nothing is left behind).
TEST(XsdStreamUnits, AMembersTextIsReadWholeIntoItsValue)
{
    const std::string longText(300, 'L');
    struct Case {
        std::string in;
        std::vector<std::string> written; // after the stream's own value
    } const cases[] = {
        {"<message><subject>a &amp; b</subject><body>x&lt;y&#x41;<![CDATA[<c>]]>z&gt;</body></message>",
         {"<message><subject>a &amp; b</subject><body>x&lt;yA&lt;c>z></body></message>"}},
        {"<message><subject/><body></body></message><presence><show></show></presence>",
         {"<message><subject></subject><body></body></message>", "<presence><show></show></presence>"}},
        {"<presence><show>a</show></presence><message><subject>s</subject><body>" + longText +
             "</body></message><presence><show>bb</show><priority>2</priority></presence>",
         {"<presence><show>a</show></presence>", "<message><subject>s</subject><body>" + longText + "</body></message>",
          "<presence><show>bb</show><priority>2</priority></presence>"}},
        {"<message><body>" + std::string(ZEL_XSDPARSER_MAX_TEXT + 10, 'b') +
             "</body></message><message><subject>after</subject><body>b</body></message>",
         {"<message><subject>after</subject><body>b</body></message>"}},
    };
    ZelLedgerAllocator ledger;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in.substr(0, 120));
        const std::string in = std::string(kStreamOpen) + c.in;
        std::vector<std::string> w = UnitsRead(ledger, 0, in);
        ASSERT_FALSE(w.empty());
        EXPECT_EQ(std::vector<std::string>(w.begin() + 1, w.end()), c.written);
    }
    EXPECT_EQ(ledger.outstanding(), 0u);

    // Split between two reads at every byte: the texts arrive in pieces.
    const std::string in = std::string(kStreamOpen) + cases[0].in + "<presence><show>chat</show></presence>";
    const std::vector<std::string> whole = UnitsRead(ledger, 0, in);
    ASSERT_EQ(whole.size(), 3u);
    {
        // With the parser's debug records on, each run of text is recorded by its length alone
        // (however the tokenizer cuts the texts into runs, the lengths add up to theirs: "a & b",
        // "x<yA<c>z>" and "chat"), and the units read the same.
        ASSERT_TRUE(ZelXmlInitialize());
        ZelLogCapture log("debug@ZelXsdParser");
        EXPECT_EQ(UnitsRead(ledger, 0, in), whole);
        std::size_t runs = 0, bytes = 0;
        for (const ZelCapturedRecord &r : log.records) {
            unsigned long n = 0;
            if (std::sscanf(r.message.c_str(), "Appended %lu characters", &n) != 1) continue;
            ++runs;
            bytes += n;
        }
        EXPECT_GE(runs, 3u);
        EXPECT_EQ(bytes, 18u);
        EXPECT_EQ(log.Count("chat"), 0u);
        ZelXmlUninitialize();
    }
    for (std::size_t cut = std::strlen(kStreamOpen); cut < in.size(); ++cut) {
        WrittenUnits units{ledger, {}};
        ZelXsdParser p;
        ASSERT_NE(ZelXsdParserConstruct(&p, &ZelXsdTestStreamSchema, 0, ledger), nullptr);
        ASSERT_TRUE(ParseUnits(&p, &units, in.substr(0, cut)));
        ZelXmlBufferSource src;
        const std::string rest = in.substr(cut);
        ZelXmlBufferSourceConstruct(&src, rest.data(), rest.size(), false);
        EXPECT_TRUE(ZelXsdParserParse(&p, &src.base));
        ZelXsdParserDestruct(&p);
        EXPECT_EQ(units.written, whole) << cut;
    }

    // Under every refused allocation each unit delivered is one of the whole ones.
    const std::string refused = std::string(kStreamOpen) + cases[0].in + cases[2].in;
    const std::vector<std::string> all = UnitsRead(ledger, 0, refused);
    ASSERT_EQ(all.size(), 5u);
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelLedgerAllocator writer; // the units are written on an allocator of their own
        WrittenUnits units{writer, {}};
        ZelXsdParser p;
        if (ZelXsdParserConstruct(&p, &ZelXsdTestStreamSchema, 0, l) == nullptr) return;
        ParseUnits(&p, &units, refused);
        ZelXsdParserDestruct(&p);
        for (const std::string &u : units.written) EXPECT_NE(std::find(all.begin(), all.end(), u), all.end()) << u;
    });
    EXPECT_GT(rounds, 10u);
}

// A sequence's member is pushed without the rules' walk when the members before it (from the
// sequence's position, or from the start of a type's content not yet started) are optional
// element particles and one of them declares the element. Every document reads through that
// path as through the rules, with the same values, the same write-back, the same errors and
// warnings, under the same flags: a type's first member and a later one, members passed over, a
// member out of its place or given twice, one of another namespace or undeclared (open content
// skips it, closed content refuses it), text content that holds an element, derived types whose
// base and content are sequences, a choice's sequence, the stream's units, and nesting that meets
// the frame limit. The end tags complete the frames the same way: a type's sequence ended with a
// required member missing, a derived type's content left out, members ended into a sequence, a
// choice or a type.
TEST(XsdDirectMembers, DocumentsReadAsTheRulesReadThem)
{
    const std::string docs[] = {
        kFullDoc,
        "<doc xmlns='urn:tesmo:test' id='1'><count>1</count><pair/><pair/>"
        "<pick><first>f</first><second>s</second></pick></doc>",
        "<doc xmlns='urn:tesmo:test' id='1'><count>1</count><pair/><pair/><pick><first>f</first></pick></doc>",
        "<doc xmlns='urn:tesmo:test' id='1'><count>1</count><pair/><pair/><pick><second>s</second></pick></doc>",
        "<doc xmlns='urn:tesmo:test' id='1'><count>1</count><pair/><pair/>"
        "<pick><first>f</first><second>s</second><second>t</second></pick></doc>",
        "<doc xmlns='urn:tesmo:test' id='1'><count>1</count><pair/><pair/>"
        "<pick><first>f</first><first>g</first></pick></doc>",
        "<doc xmlns='urn:tesmo:test' id='1'><count>1</count><pair/><pair/>"
        "<pick><first>f<b/></first></pick></doc>",
        "<doc xmlns='urn:tesmo:test' id='1'><count>1</count><pair/><pair/>"
        "<pick><first xmlns='urn:other'>f</first></pick></doc>",
        "<doc xmlns='urn:tesmo:test' id='1'><count>1</count><pair/><pair/>"
        "<derived><head>h</head><tail>t</tail></derived></doc>",
        "<doc xmlns='urn:tesmo:test' id='1'><count>1</count><pair/><pair/>"
        "<derived><head>h</head><x:e xmlns:x='urn:x'/><tail>t</tail></derived></doc>",
        "<doc xmlns='urn:tesmo:test' id='1'><count>1</count><pair/><pair/><derived><tail>t</tail></derived></doc>",
        "<doc xmlns='urn:tesmo:test' id='1'><count>1</count><pair/><pair/>"
        "<derived><tail>t</tail><head>h</head></derived></doc>",
        "<doc xmlns='urn:tesmo:test' id='1'><count>1</count><pair/><pair/><tagged><head>h</head></tagged>"
        "<tagged><head>h</head><label>l</label></tagged></doc>",
        "<doc xmlns='urn:tesmo:test' id='1'><count>1</count><pair/><pair/>"
        "<tagged><head>h</head><label>l</label><label>m</label></tagged></doc>",
        "<doc xmlns='urn:tesmo:test' id='1'><count>1</count><pair/><pair/><bag><x>1</x><y>y</y></bag></doc>",
        "<doc xmlns='urn:tesmo:test' id='1'><name>n</name><pair/><pair/></doc>",
        "<doc xmlns='urn:tesmo:test' id='1'><count>1</count><pair/><pair/><derived><head>h</head></derived></doc>",
        "<doc xmlns='urn:tesmo:test' id='1'><count>1</count><pair/><pair/><pick><one>o</one></pick>"
        "<tagged><head>h</head><label>l</label></tagged><note>a</note><note>b</note></doc>",
    };
    const std::string stream[] = {
        "<message to='a' type='red' xml:lang='en'><subject>s</subject><body>one</body></message>",
        "<message><body>only</body></message>",
        "<message><subject>s</subject></message>",
        "<message><body>b</body><subject>late</subject></message>",
        "<message><subject>s</subject><subject>t</subject><body>b</body></message>",
        "<message><x:e xmlns:x='urn:x'/><subject>s</subject><x:f xmlns:x='urn:x'/><body>b</body></message>",
        "<message><body>b<x:e xmlns:x='urn:x'/></body></message>",
        "<message xmlns:t='urn:tesmo:test'><t:subject>s</t:subject><body xmlns='urn:other'>b</body><body>c</body></message>",
        "<presence><show>away</show><priority>5</priority><street>s</street><city>c</city></presence>",
        "<presence><priority>5</priority><show>away</show></presence>",
        "<presence><priority>many</priority></presence>",
        "<presence><city>c</city></presence>",
    };
    auto tree = [](int depth, const char *leaf) {
        std::string s = "<tree xmlns='urn:tesmo:test'>";
        for (int i = 0; i < depth; ++i) s += "<node label='n'>";
        s += leaf;
        for (int i = 0; i < depth; ++i) s += "</node>";
        return s + "</tree>";
    };
    ASSERT_TRUE(ZelXmlInitialize()); // the parser's log category, whose records are compared
    ZelLedgerAllocator ledger;
    for (const ZelUint32 flags : {0u, ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError}) {
        for (const std::string &d : docs) {
            SCOPED_TRACE(d + " flags " + std::to_string(flags));
            zel::xsdparser::SetDirectMembers(false);
            const std::vector<std::string> rules = DocRead(ledger, flags, d);
            zel::xsdparser::SetDirectMembers(true);
            EXPECT_EQ(DocRead(ledger, flags, d), rules);
        }
        std::string all = kStreamOpen;
        for (const std::string &u : stream) {
            SCOPED_TRACE(u + " flags " + std::to_string(flags));
            all += u;
            zel::xsdparser::SetDirectMembers(false);
            const std::vector<std::string> rules = UnitsRead(ledger, flags, std::string(kStreamOpen) + u);
            zel::xsdparser::SetDirectMembers(true);
            EXPECT_EQ(UnitsRead(ledger, flags, std::string(kStreamOpen) + u), rules);
        }
        zel::xsdparser::SetDirectMembers(false);
        const std::vector<std::string> rules = UnitsRead(ledger, flags, all + "</stream>");
        zel::xsdparser::SetDirectMembers(true);
        EXPECT_EQ(UnitsRead(ledger, flags, all + "</stream>"), rules);
        EXPECT_GE(rules.size(), 8u) << "the stream's value and the units that read";
    }
    // Nesting up to the frame limit and beyond it, the innermost node's first member pushed
    // there: the same documents are refused.
    for (const int depth : {44, 45, 46, 60}) {
        const std::string text = tree(depth, "<node/>");
        SCOPED_TRACE(depth);
        zel::xsdparser::SetDirectMembers(false);
        void *rules = ZelXsdParseBuffer(text.data(), text.size(), &ZelXsdTestTreeSchema, ledger);
        zel::xsdparser::SetDirectMembers(true);
        void *direct = ZelXsdParseBuffer(text.data(), text.size(), &ZelXsdTestTreeSchema, ledger);
        EXPECT_EQ(direct != nullptr, rules != nullptr);
        if (rules != nullptr) ZelXsdTestTreeElementParticle.destroy(rules, ledger);
        if (direct != nullptr) ZelXsdTestTreeElementParticle.destroy(direct, ledger);
    }
    EXPECT_EQ(ledger.outstanding(), 0u);
    ZelXmlUninitialize();
}

// Under every refused allocation the short path and the rules come to the same end (the same
// units, or the same refusal), and leave nothing behind.
TEST(XsdDirectMembers, RefusedAllocationsEndAsThroughTheRules)
{
    const std::string in = std::string(kStreamOpen) +
                           "<message to='a' type='red'><subject>s</subject><body>one</body></message>"
                           "<presence><show>away</show><priority>5</priority><street>s</street></presence>"
                           "<message><body>b</body></message></stream>";
    const std::string doc = kFullDoc;
    ASSERT_TRUE(ZelXmlInitialize());
    for (const bool stanzas : {true, false}) {
        std::vector<std::vector<std::string>> byRules, direct;
        for (const bool on : {false, true}) {
            zel::xsdparser::SetDirectMembers(on);
            std::vector<std::vector<std::string>> &ends = on ? direct : byRules;
            ZelForEachRefusal([&](ZelLedgerAllocator &l) {
                if (!stanzas) {
                    ends.push_back(DocRead(l, 0, doc));
                    return;
                }
                // The units are written on an allocator of their own.
                ZelLedgerAllocator writer;
                WrittenUnits units{writer, {}};
                ZelXsdParser p;
                if (ZelXsdParserConstruct(&p, &ZelXsdTestStreamSchema, 0, l) == nullptr) {
                    ends.push_back({"(no parser)"});
                    return;
                }
                const bool ok = ParseUnits(&p, &units, in);
                ZelXsdParserDestruct(&p);
                units.written.push_back(ok ? "(parsed)" : "(failed)");
                ends.push_back(units.written);
            });
        }
        zel::xsdparser::SetDirectMembers(true);
        EXPECT_EQ(direct, byRules) << (stanzas ? "stream" : "doc");
        EXPECT_GT(direct.size(), 10u);
    }
    ZelXmlUninitialize();
}

TEST_F(XsdStream, EverySplitDeliversTheSame)
{
    const std::string all = std::string(kStreamOpen) + kStanzas;
    std::vector<std::string> expected;
    {
        ASSERT_TRUE(Feed(all));
        expected = log.events;
    }
    for (size_t cut = 1; cut < all.size(); ++cut) {
        ZelXsdParserReset(&parser);
        log.events.clear();
        ASSERT_TRUE(Feed(all.substr(0, cut))) << cut;
        ASSERT_TRUE(Feed(all.substr(cut))) << cut;
        EXPECT_EQ(log.events, expected) << cut;
    }
}

TEST_F(XsdStream, ABadStanzaIsSkippedAndTheNextOneParses)
{
    ASSERT_TRUE(Feed(kStreamOpen));
    ASSERT_TRUE(Feed("<message><body>ok</body></message>"));
    ASSERT_TRUE(Feed("<message><bogus><deep/>text</bogus><body>kept</body><x:ext xmlns:x='urn:x'/></message>"));
    EXPECT_EQ(parser.state, ZEL_XSDPARSERSTATE_Ready);
    ASSERT_TRUE(Feed("<message to='x' q='undeclared'><body>lost</body></message>"));
    ASSERT_TRUE(Feed("<message><body>after</body></message>"));
    ASSERT_TRUE(Feed("<presence><priority>1</priority></presence>"));
    EXPECT_EQ(log.events, (std::vector<std::string>{"open stream|ZelXsdTestStreamType|example.net",
                                                   "message|urn:tesmo:test|ZelXsdTestMessageType|ok",
                                                   "message|urn:tesmo:test|ZelXsdTestMessageType|kept",
                                                   "message|urn:tesmo:test|ZelXsdTestMessageType|after",
                                                   "presence|1"}));
    // A syntax error ends the stream until it is reset.
    EXPECT_FALSE(Feed("<message><body>x</bodx></message>"));
    EXPECT_FALSE(Feed("<message><body>x</body></message>"));
    ZelXsdParserReset(&parser);
    log.events.clear();
    ASSERT_TRUE(Feed(std::string(kStreamOpen) + "<message><body>fresh</body></message>"));
    EXPECT_EQ(log.events.back(), "message|urn:tesmo:test|ZelXsdTestMessageType|fresh");
}

// A stanza refused at its start tag is dropped whole: the stanza after it, of either kind, is read
// as if the refused one had not come, and so is the stream's end, with sequences read in order
// or in any order.
TEST_F(XsdStream, AStanzaRefusedAtItsStartLeavesTheNextOfAnyKind)
{
    const std::string m = "message|urn:tesmo:test|ZelXsdTestMessageType|";
    const struct {
        const char *stanzas;
        std::vector<std::string> delivered;
    } cases[] = {
        {"<message q='undeclared'><body>lost</body></message><presence><priority>1</priority></presence>", {"presence|1"}},
        {"<presence q='undeclared'/><message><body>after</body></message>", {m + "after"}},
        {"<message><body>one</body></message><message q='u'><body>lost</body></message>"
         "<presence><priority>2</priority></presence><message><body>two</body></message>",
         {m + "one", "presence|2", m + "two"}},
        {"<presence><priority>3</priority></presence><presence q='u'/><message q='u'><body>lost</body></message>"
         "<message><body>last</body></message><presence><priority>4</priority></presence>",
         {"presence|3", m + "last", "presence|4"}},
    };
    for (const ZelUint32 flags : {0u, ZEL_XSDPARSERFLAG_TreatSeqAsAll}) {
        ZelXsdParserDestruct(&parser);
        Build(flags);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.stanzas);
            for (const char *end : {"", "</stream>"}) {
                ZelXsdParserReset(&parser);
                ASSERT_TRUE(Feed(kStreamOpen));
                log.events.clear();
                EXPECT_TRUE(Feed(std::string(c.stanzas) + end)) << flags << end;
                EXPECT_EQ(log.events, c.delivered) << flags << end;
                EXPECT_EQ(parser.state, ZEL_XSDPARSERSTATE_Ready) << flags << end;
            }
        }
    }
}

// A stanza is taken by its namespace, however it is bound: inherited from the stream, declared
// on the stanza (default or prefix) or on its child. Element records are reused from stanza to
// stanza, so a record that held the schema's namespace comes back holding another one: a
// namespace found equal once must not be taken for the next element's. (A stanza of another
// namespace ends the stream's content: nothing after it is delivered.)
TEST_F(XsdStream, StanzasAreTakenByTheirNamespaceAsBound)
{
    const std::string m = "message|urn:tesmo:test|ZelXsdTestMessageType|";
    const struct {
        const char *stanzas;
        std::vector<std::string> delivered;
    } cases[] = {
        {"<message><body>a</body></message><message xmlns='urn:other'><body>b</body></message>", {m + "a"}},
        {"<message xmlns='urn:tesmo:test'><body>a</body></message><message xmlns='urn:other'><body>b</body></message>",
         {m + "a"}},
        {"<message xmlns='urn:tesmo:test'><body xmlns='urn:tesmo:test'>a</body></message>"
         "<message xmlns='urn:other'><body>b</body></message>",
         {m + "a"}},
        {"<t:message xmlns:t='urn:tesmo:test'><t:subject>s</t:subject><t:body>a</t:body></t:message>"
         "<t:message xmlns:t='urn:other'><t:body>b</t:body></t:message>",
         {m + "a"}},
        {"<message><body xmlns='urn:other'>a</body><body>b</body></message>"
         "<presence xmlns='urn:tesmo:test'><priority>4</priority></presence>"
         "<message xmlns='urn:other'><body xmlns='urn:tesmo:test'>c</body></message>",
         {m + "b", "presence|4"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stanzas);
        ZelXsdParserReset(&parser);
        ASSERT_TRUE(Feed(kStreamOpen));
        log.events.clear();
        ASSERT_TRUE(Feed(c.stanzas));
        EXPECT_EQ(log.events, c.delivered);
        EXPECT_EQ(parser.state, ZEL_XSDPARSERSTATE_Ready);
    }
}

// The closing tag of a stream completes its root, which the parser holds until it is taken; a
// reset drops it with the rest of the stream instead of losing it (the ledger finds a leak).
TEST_F(XsdStream, AResetAfterTheStreamClosedDropsItsRoot)
{
    ASSERT_TRUE(Feed(std::string(kStreamOpen) + "<message><body>one</body></message></stream>"));
    ZelXsdParserReset(&parser);
    ASSERT_TRUE(Feed(std::string(kStreamOpen) + "<message><body>fresh</body></message>"));
    EXPECT_EQ(log.events.back(), "message|urn:tesmo:test|ZelXsdTestMessageType|fresh");
}

// The content of a stream is thrown away as its units complete, whether their handlers keep the
// units (presence here) or not (message), and with no handlers at all: the closed stream's value
// is the same as that of a stream that carried nothing, and nothing is left behind.
TEST_F(XsdStream, TheClosedStreamHoldsNoneOfItsUnits)
{
    // The handlers and the root callback share the user data.
    struct Root : StreamLog {
        ZelAllocator *allocator = nullptr;
        std::string text = "none";
    };
    auto closed = [&](const std::string &units, bool handlers) {
        ZelXsdParser p;
        EXPECT_NE(ZelXsdParserConstruct(&p, &ZelXsdTestStreamSchema, 0, ledger), nullptr);
        Root root;
        root.allocator = ledger;
        ZelXsdParserSetUserData(&p, static_cast<StreamLog *>(&root));
        if (handlers) {
            EXPECT_TRUE(ZelXsdParserRegisterElementHandler(&p, "message", kNs, OnMessage));
            EXPECT_TRUE(ZelXsdParserRegisterElementHandler(&p, "presence", kNs, OnPresence));
        }
        ZelXsdParserSetRootCallback(
            &p,
            [](ZelXsdParser *, void *value, void *data) {
                auto *r = static_cast<Root *>(static_cast<StreamLog *>(data));
                ZelString out;
                ZelStringConstructDefault(&out, r->allocator);
                r->text = ZelXsdTestStreamTypeEncode(static_cast<ZelXsdTestStreamType *>(value), "stream", "", kNs, "", 0, &out)
                              ? Str(&out)
                              : "unwritable";
                ZelStringDestruct(&out);
                return ZelBool(true);
            },
            nullptr);
        const std::string all = std::string(kStreamOpen) + units + "</stream>";
        ZelXmlBufferSource src;
        ZelXmlBufferSourceConstruct(&src, all.data(), all.size(), false);
        EXPECT_TRUE(ZelXsdParserParse(&p, &src.base));
        ZelXsdParserDestruct(&p);
        EXPECT_EQ(root.events.size(), handlers && !units.empty() ? 3u : 0u);
        return root.text;
    };
    const size_t held = ledger.outstanding(); // the fixture's own parser
    const std::string empty = closed("", true);
    EXPECT_NE(empty, "none");
    EXPECT_EQ(closed(kStanzas, true), empty);
    EXPECT_EQ(closed(kStanzas, false), empty);
    EXPECT_EQ(ledger.outstanding(), held);
}

// The handlers that the parser remembers for each key are found again as registrations change
// mid-stream: a stream handler registered for a unit's element (asked at every such unit's start,
// beside the unit's element handler at its end), an element handler replaced, one registered for
// a unit that had none. Each step's units reach the handlers registered before them.
ZelBool OnUnitStart(ZelXsdParser *, const char *name, const char *type, void *, void *data)
{
    static_cast<StreamLog *>(data)->events.push_back(std::string("start ") + name + "|" + type);
    return true;
}

ZelBool OnOtherUnit(ZelXsdParser *, const char *name, const char *, const char *, void *, ZelBool *keep, void *data)
{
    static_cast<StreamLog *>(data)->events.push_back(std::string("other ") + name);
    *keep = false;
    return true;
}

TEST_F(XsdStream, HandlersFollowTheirRegistrationsMidStream)
{
    const std::string m = "message|urn:tesmo:test|ZelXsdTestMessageType|";
    const struct {
        std::function<void(ZelXsdParser *)> registers;
        const char *units;
        std::vector<std::string> delivered;
    } steps[] = {
        {[](ZelXsdParser *) {}, "<message><body>a</body></message><presence><priority>1</priority></presence>",
         {m + "a", "presence|1"}},
        {[](ZelXsdParser *p) { ASSERT_TRUE(ZelXsdParserRegisterStreamHandler(p, "message", OnUnitStart)); },
         "<message><body>b</body></message><presence><priority>2</priority></presence><message><body>c</body></message>",
         {"start message|ZelXsdTestMessageType", m + "b", "presence|2", "start message|ZelXsdTestMessageType", m + "c"}},
        {[](ZelXsdParser *p) { ASSERT_TRUE(ZelXsdParserRegisterElementHandler(p, "message", kNs, OnOtherUnit)); },
         "<presence><priority>3</priority></presence><message><body>d</body></message>",
         {"presence|3", "start message|ZelXsdTestMessageType", "other message"}},
        {[](ZelXsdParser *p) {
             ASSERT_TRUE(ZelXsdParserRegisterStreamHandler(p, "message", nullptr));
             ASSERT_TRUE(ZelXsdParserRegisterElementHandler(p, "presence", kNs, OnOtherUnit));
             ASSERT_TRUE(ZelXsdParserRegisterStreamHandler(p, "presence", OnUnitStart));
         },
         "<message><body>e</body></message><presence/>", {"other message", "start presence|ZelXsdTestPresenceType", "other presence"}},
    };
    ASSERT_TRUE(Feed(kStreamOpen));
    for (const auto &s : steps) {
        SCOPED_TRACE(s.units);
        s.registers(&parser);
        log.events.clear();
        ASSERT_TRUE(Feed(s.units));
        EXPECT_EQ(log.events, s.delivered);
        EXPECT_EQ(parser.state, ZEL_XSDPARSERSTATE_Ready);
    }
}

// A handler that restarts the stream (as after authentication) from inside the parse: the bytes
// after it are a new stream.
ZelBool RestartOnMessage(ZelXsdParser *p, const char *name, const char *ns, const char *type, void *value, ZelBool *keep,
                         void *data)
{
    OnMessage(p, name, ns, type, value, keep, data);
    ZelXsdParserReset(p);
    return true;
}

TEST_F(XsdStream, AHandlerMayRestartTheStream)
{
    ASSERT_TRUE(ZelXsdParserRegisterElementHandler(&parser, "message", kNs, RestartOnMessage));
    ASSERT_TRUE(Feed(std::string(kStreamOpen) + "<message><body>auth</body></message>" + kStreamOpen +
                     "<presence><priority>3</priority></presence>"));
    EXPECT_EQ(log.events, (std::vector<std::string>{"open stream|ZelXsdTestStreamType|example.net",
                                                   "message|urn:tesmo:test|ZelXsdTestMessageType|auth",
                                                   "open stream|ZelXsdTestStreamType|example.net", "presence|3"}));
}

TEST_F(XsdStream, TextBeyondTheCapFailsTheStanzaOnly)
{
    ASSERT_TRUE(Feed(kStreamOpen));
    std::string big = "<message><body>" + std::string(ZEL_XSDPARSER_MAX_TEXT + 10, 'b') + "</body></message>";
    ASSERT_TRUE(Feed(big));
    ASSERT_TRUE(Feed("<message><body>small</body></message>"));
    EXPECT_EQ(log.events.back(), "message|urn:tesmo:test|ZelXsdTestMessageType|small");
    EXPECT_EQ(log.events.size(), 2u);
}

// A named model group (a group reference) is matched and written like an inline one.
TEST_F(XsdParser, NamedGroupsAreReadAndWritten)
{
    struct Case {
        const char *in, *out;
    } const cases[] = {
        {"<presence xmlns='urn:tesmo:test'><priority>2</priority><street>Main</street><city>X</city></presence>",
         "<presence xmlns=\"urn:tesmo:test\"><priority>2</priority><street>Main</street><city>X</city></presence>"},
        {"<presence xmlns='urn:tesmo:test'><street>Main</street></presence>",
         "<presence xmlns=\"urn:tesmo:test\"><street>Main</street></presence>"},
        {"<presence xmlns='urn:tesmo:test'><city>X</city></presence>", "<presence xmlns=\"urn:tesmo:test\"></presence>"},
    };
    for (const Case &c : cases) {
        std::string text = c.in;
        void *v = ZelXsdParseBuffer(text.data(), text.size(), &ZelXsdTestPresenceSchema, ledger);
        ASSERT_NE(v, nullptr) << c.in;
        ZelString out;
        ZelStringConstructDefault(&out, ledger);
        EXPECT_TRUE(ZelXsdTestPresenceEncodeRoot(static_cast<ZelXsdTestPresenceType *>(v), 0, &out));
        EXPECT_EQ(Str(&out), c.out);
        ZelStringDestruct(&out);
        ZelXsdTestPresenceElementParticle.destroy(v, ledger);
    }
}

// Hand-written code builds messages with the constructors of required members.
TEST_F(XsdParser, MessagesAreBuiltWithConstructAndWritten)
{
    ZelString body;
    ZelStringConstructCStr(&body, "built & sent", ledger);
    ZelXsdTestMessageTypeS0 content;
    ASSERT_NE(ZelXsdTestMessageTypeS0Construct(&content, &body, ledger), nullptr);
    ZelXsdTestMessageTypeAttrs attrs;
    ASSERT_NE(ZelXsdTestMessageTypeAttrsConstructDefault(&attrs, ledger), nullptr);
    ASSERT_TRUE(ZelXsdTestMessageTypeAttrsSetToCStr(&attrs, "peer@example.net"));
    ZelXsdTestColor color = ZELXSDTESTCOLOR_GREEN;
    ASSERT_TRUE(ZelXsdTestMessageTypeAttrsSetType(&attrs, &color));
    ZelXsdTestMessageType message;
    ASSERT_NE(ZelXsdTestMessageTypeConstruct(&message, &attrs, &content, ledger), nullptr);
    ZelString out;
    ZelStringConstructDefault(&out, ledger);
    ASSERT_TRUE(ZelXsdTestMessageEncodeRoot(&message, 0, &out));
    EXPECT_EQ(Str(&out), "<message xmlns=\"urn:tesmo:test\" to=\"peer@example.net\" type=\"green\"><body>built &amp; sent</body></message>");
    ZelStringDestruct(&out);
    ZelXsdTestMessageTypeDestruct(&message);
    ZelXsdTestMessageTypeAttrsDestruct(&attrs);
    ZelXsdTestMessageTypeS0Destruct(&content);
    ZelStringDestruct(&body);
    // Every refusal gives NULL and leaves nothing.
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelString b;
        if (ZelStringConstructCStr(&b, "text long enough for a block", l) == nullptr) return;
        ZelXsdTestMessageTypeS0 c;
        if (ZelXsdTestMessageTypeS0Construct(&c, &b, l) != nullptr) ZelXsdTestMessageTypeS0Destruct(&c);
        ZelStringDestruct(&b);
    });
}

// Generated values: copy-on-write handles.
TEST_F(XsdParser, CopiesShareUntilOneChanges)
{
    ZelXsdTestMessageTypeS0 a;
    ASSERT_NE(ZelXsdTestMessageTypeS0ConstructDefault(&a, ledger), nullptr);
    EXPECT_FALSE(ZelXsdTestMessageTypeS0HasSubject(&a));
    ASSERT_TRUE(ZelXsdTestMessageTypeS0SetBodyCStr(&a, "first"));
    ZelXsdTestMessageTypeS0 b;
    ZelXsdTestMessageTypeS0ConstructCopy(&b, &a);
    EXPECT_EQ(ZelXsdTestMessageTypeS0GetImpl_(&a), ZelXsdTestMessageTypeS0GetImpl_(&b));
    ASSERT_TRUE(ZelXsdTestMessageTypeS0SetSubjectCStr(&b, "changed"));
    EXPECT_NE(ZelXsdTestMessageTypeS0GetImpl_(&a), ZelXsdTestMessageTypeS0GetImpl_(&b));
    EXPECT_FALSE(ZelXsdTestMessageTypeS0HasSubject(&a));
    EXPECT_TRUE(ZelXsdTestMessageTypeS0HasSubject(&b));
    EXPECT_EQ(Str(&ZelXsdTestMessageTypeS0GetImpl_(&b)->body), "first");

    // A choice switching alternatives destroys the previous value.
    ZelXsdTestPickTypeC0 pick;
    ZelString one;
    ZelStringConstructCStr(&one, "a string that needs its own block", ledger);
    ASSERT_NE(ZelXsdTestPickTypeC0ConstructWithOne(&pick, &one, ledger), nullptr);
    EXPECT_EQ(ZelXsdTestPickTypeC0GetChoice(&pick), 1u);
    ZelInt two = 2;
    ASSERT_TRUE(ZelXsdTestPickTypeC0SetTwo(&pick, &two));
    EXPECT_EQ(ZelXsdTestPickTypeC0GetChoice(&pick), 2u);
    ASSERT_TRUE(ZelXsdTestPickTypeC0SetOne(&pick, &one));
    EXPECT_EQ(ZelXsdTestPickTypeC0GetChoice(&pick), 1u);

    // A type with only optional members writes only its tags.
    ZelXsdTestPresenceType presence;
    ASSERT_NE(ZelXsdTestPresenceTypeConstructDefault(&presence, ledger), nullptr);
    ZelString out;
    ZelStringConstructDefault(&out, ledger);
    EXPECT_TRUE(ZelXsdTestPresenceEncodeRoot(&presence, 0, &out));
    EXPECT_EQ(Str(&out), "<presence xmlns=\"urn:tesmo:test\"></presence>");

    // Refused copies leave the shared value as it was.
    ledger.refuseAll();
    ZelXsdTestMessageTypeS0 c;
    ZelXsdTestMessageTypeS0ConstructCopy(&c, &a);
    EXPECT_FALSE(ZelXsdTestMessageTypeS0SetSubjectCStr(&c, "x"));
    ledger.refuseNone();
    EXPECT_EQ(ZelXsdTestMessageTypeS0GetImpl_(&a), ZelXsdTestMessageTypeS0GetImpl_(&c));

    ZelXsdTestMessageTypeS0Destruct(&c);
    ZelStringDestruct(&out);
    ZelXsdTestPresenceTypeDestruct(&presence);
    ZelStringDestruct(&one);
    ZelXsdTestPickTypeC0Destruct(&pick);
    ZelXsdTestMessageTypeS0Destruct(&b);
    ZelXsdTestMessageTypeS0Destruct(&a);
}

// The name compares read whole words: they agree with a compare byte by byte for every length
// and every place of a difference, and read nothing outside the names (each stands in a heap
// block of exactly its size, whose end the address sanitizer guards).
TEST(XsdParserNames, WordComparesAgreeWithBytes)
{
    using zel::xsdparser::Is;
    using zel::xsdparser::SameName;
    const auto view = [](const char *bytes, ZelUint n) {
        ZelString s{};
        s.buf = const_cast<char *>(bytes);
        s.size = n;
        return s;
    };
    for (ZelUint n = 0; n <= 40; ++n) {
        std::unique_ptr<char[]> a(new char[n + 1]);
        std::unique_ptr<char[]> b(new char[n + 1]);
        for (ZelUint i = 0; i < n; ++i) a[i] = static_cast<char>('a' + (i * 7) % 26);
        a[n] = '\0';
        // -1: no difference; else the byte that differs, by one bit or by all (0xff ^ a).
        for (int at = -1; at < static_cast<int>(n); ++at) {
            for (const unsigned char flip : {0x01, 0x80, 0xff}) {
                std::memcpy(b.get(), a.get(), n + 1);
                if (at >= 0) b[at] = static_cast<char>(static_cast<unsigned char>(b[at]) ^ flip);
                const bool same = std::memcmp(a.get(), b.get(), n) == 0;
                const ZelString sa = view(a.get(), n);
                const ZelString sb = view(b.get(), n);
                EXPECT_EQ(SameName(&sa, &sb), same) << "length " << n << " at " << at;
                // b as text: a zero byte put in by the flip ends it early.
                const bool text = same || (std::strlen(b.get()) == n && std::memcmp(a.get(), b.get(), n) == 0);
                EXPECT_EQ(Is(&sa, b.get()), text) << "length " << n << " at " << at;
            }
        }
        // Other lengths: a prefix, the text one byte longer, and the empty text.
        if (n != 0) {
            const ZelString shorter = view(a.get(), n - 1);
            const ZelString whole = view(a.get(), n);
            EXPECT_FALSE(SameName(&shorter, &whole));
            EXPECT_FALSE(Is(&shorter, a.get()));
            EXPECT_FALSE(Is(&whole, ""));
            std::unique_ptr<char[]> text(new char[n]);
            std::memcpy(text.get(), a.get(), n - 1);
            text[n - 1] = '\0';
            EXPECT_FALSE(Is(&whole, text.get()));
            EXPECT_TRUE(Is(&shorter, text.get()));
        } else {
            const ZelString empty = view(a.get(), 0);
            EXPECT_TRUE(Is(&empty, ""));
            EXPECT_FALSE(Is(&empty, "x"));
        }
    }
}

// The colon of a name is found by words: the first colon of each length and place, with a
// second colon after it or a byte with its top bit set before it, as a search byte by byte finds
// it, reading nothing outside the name (a heap block of exactly its size, which the address
// sanitizer guards).
TEST(XsdParserNames, ColonsAreFoundWhereTheBytesHoldThem)
{
    using zel::xsdparser::Colon;
    using zel::xsdparser::FindColon;
    for (ZelUint n = 0; n <= ZEL_XMLPARSER_MAX_NAME + 8; ++n) {
        std::unique_ptr<char[]> bytes(new char[n]);
        // -1: no colon; else where the first one stands.
        for (int at = -1; at < static_cast<int>(n); ++at) {
            // What stands in the other places: letters; a colon after the first one; bytes
            // one past the colon (';') and below it ('9'), whose borrows a word search must not
            // take for a colon; bytes with the top bit set.
            for (const char other : {'a', ':', ';', '9', '\xba', '\xbb'}) {
                for (ZelUint i = 0; i < n; ++i) bytes[i] = other == ':' && static_cast<int>(i) < at ? 'b' : other;
                if (at >= 0) bytes[at] = ':';
                const void *first = n != 0 ? std::memchr(bytes.get(), ':', n) : nullptr;
                const ZelUint expected = first != nullptr ? static_cast<ZelUint>(static_cast<const char *>(first) - bytes.get()) : ZEL_NPOS;
                EXPECT_EQ(FindColon(bytes.get(), n), expected) << "length " << n << " at " << at << " other " << other;
                ZelString name{};
                name.buf = bytes.get();
                name.size = n;
                EXPECT_EQ(Colon(&name), expected) << "length " << n << " at " << at;
            }
        }
    }
}

} // namespace
