#include "Xml/ZelXmlParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/ZelLedgerAllocator.h"

namespace {

// Records the callbacks as one line each: "<a" start, "@n=v" attribute, ">a" end of start tag,
// "/a" end element, "T:x" character data (empty deliveries included).
struct Recorder {
    std::vector<std::string> events;
    int refuseAt = -1; // the event number whose callback returns false
    ZelXmlParser parser;

    explicit Recorder(ZelAllocator *allocator, ZelInt tabWidth = 4)
    {
        EXPECT_NE(ZelXmlParserConstruct(&parser, tabWidth, this, allocator), nullptr);
        ZelXmlParserSetStartElementHandler(&parser, [](ZelXmlParser *p, const ZelString *n) {
            return Self(p)->Add("<" + Str(n));
        });
        ZelXmlParserSetAttributeHandler(&parser, [](ZelXmlParser *p, const ZelString *n, const ZelString *v) {
            return Self(p)->Add("@" + Str(n) + "=" + Str(v));
        });
        ZelXmlParserSetEndOfStartElementHandler(&parser, [](ZelXmlParser *p, const ZelString *n) {
            return Self(p)->Add(">" + Str(n));
        });
        ZelXmlParserSetEndElementHandler(&parser, [](ZelXmlParser *p, const ZelString *n) {
            return Self(p)->Add("/" + Str(n));
        });
        ZelXmlParserSetCharacterDataHandler(&parser, [](ZelXmlParser *p, const ZelString *t) {
            return Self(p)->Add("T:" + Str(t));
        });
    }
    ~Recorder() { ZelXmlParserDestruct(&parser); }

    static Recorder *Self(ZelXmlParser *p) { return static_cast<Recorder *>(ZelXmlParserGetOwner(p)); }
    // A string handed on ends with its zero byte, right after its text (no text holds one).
    static std::string Str(const ZelString *s)
    {
        EXPECT_EQ(std::strlen(ZelStringCStr(s)), ZelStringLength(s));
        return std::string(ZelStringCStr(s), ZelStringLength(s));
    }
    bool Add(std::string e)
    {
        events.push_back(std::move(e));
        if (static_cast<int>(events.size()) - 1 == resetAt) ZelXmlParserReset(&parser);
        return static_cast<int>(events.size()) - 1 != refuseAt;
    }
    int resetAt = -1; // the event number whose callback resets the tokenizer (a stream restarting)

    // The document in a heap block of exactly its size, so that a read past its end is caught.
    bool Run(const std::string &doc)
    {
        const std::unique_ptr<char[]> bytes(new char[doc.size()]);
        std::memcpy(bytes.get(), doc.data(), doc.size());
        ZelXmlBufferSource src;
        ZelXmlBufferSourceConstruct(&src, bytes.get(), doc.size(), true);
        return ZelXmlParserRun(&parser, &src.base);
    }
    // Feeds the document in pieces cut at the given positions; each run ends for lack of bytes.
    bool RunSplit(const std::string &doc, const std::vector<size_t> &cuts)
    {
        ZelXmlBufferSource src;
        size_t from = 0;
        for (size_t cut : cuts) {
            ZelXmlBufferSourceConstruct(&src, doc.data() + from, cut - from, false);
            if (!ZelXmlParserRun(&parser, &src.base)) return false;
            from = cut;
        }
        ZelXmlBufferSourceConstruct(&src, doc.data() + from, doc.size() - from, true);
        return ZelXmlParserRun(&parser, &src.base);
    }
    // The same through a source without runs: one get-byte call per byte, the state machine alone.
    bool RunBytes(const std::string &doc)
    {
        struct Bytes {
            ZelXmlByteSource base;
            const std::string *doc;
            size_t at;
        } src{{}, &doc, 0};
        ZelXmlByteSourceConstruct(&src.base, [](ZelXmlByteSource *s, ZelUint8 *byte) {
            auto *b = reinterpret_cast<Bytes *>(s);
            if (b->at == b->doc->size()) return ZEL_XMLBYTESOURCE_END;
            *byte = static_cast<ZelUint8>((*b->doc)[b->at++]);
            return ZEL_XMLBYTESOURCE_BYTE;
        }, nullptr);
        return ZelXmlParserRun(&parser, &src.base);
    }
    std::string Error() const { return Str(ZelXmlParserGetError(&parser)); }
    // Events without the empty text deliveries, joined by spaces.
    std::string Joined(bool withEmptyText = false) const
    {
        std::string out;
        for (const auto &e : events) {
            if (!withEmptyText && e == "T:") continue;
            if (!out.empty()) out += ' ';
            out += e;
        }
        return out;
    }
};

// A recorder whose word for ZelXmlParserSetQuietEmptyText changes between kQuiet and another
// value right after the callback of one event.
struct QuietRecorder : Recorder {
    static constexpr ZelUint32 kQuiet = 7;
    ZelUint32 word;
    int changeAfter;

    static ZelUint32 Other(ZelUint32 w) { return w == kQuiet ? kQuiet + 1 : kQuiet; }
    QuietRecorder(ZelAllocator *allocator, ZelUint32 first, int after) : Recorder(allocator), word(first), changeAfter(after)
    {
        ZelXmlParserSetStartElementHandler(&parser, [](ZelXmlParser *p, const ZelString *n) {
            return Of(p)->Then(Of(p)->Add("<" + Str(n)));
        });
        ZelXmlParserSetAttributeHandler(&parser, [](ZelXmlParser *p, const ZelString *n, const ZelString *v) {
            return Of(p)->Then(Of(p)->Add("@" + Str(n) + "=" + Str(v)));
        });
        ZelXmlParserSetEndOfStartElementHandler(&parser, [](ZelXmlParser *p, const ZelString *n) {
            return Of(p)->Then(Of(p)->Add(">" + Str(n)));
        });
        ZelXmlParserSetEndElementHandler(&parser, [](ZelXmlParser *p, const ZelString *n) {
            return Of(p)->Then(Of(p)->Add("/" + Str(n)));
        });
        ZelXmlParserSetCharacterDataHandler(&parser, [](ZelXmlParser *p, const ZelString *t) {
            return Of(p)->Then(Of(p)->Add("T:" + Str(t)));
        });
    }
    static QuietRecorder *Of(ZelXmlParser *p) { return static_cast<QuietRecorder *>(Self(p)); }
    bool Then(bool ok)
    {
        if (static_cast<int>(events.size()) - 1 == changeAfter) word = Other(word);
        return ok;
    }
};

class XmlTokenizer : public ::testing::Test {
protected:
    ZelLedgerAllocator ledger;
};

TEST_F(XmlTokenizer, EventsComeInDocumentOrder)
{
    struct Case {
        const char *doc;
        const char *events; // with the empty text deliveries
    } const cases[] = {
        {"<a/>", "T: <a >a /a"},
        {"<a x='1'/>", "T: <a @x=1 >a /a"},
        {"<a>x&amp;y</a>", "T: <a >a T:x T:&y /a"},
        {"<a b=\"1\" c = '2' ><b/>t</a >", "T: <a @b=1 @c=2 >a T: <b >b /b T:t /a"},
        {"<p:a xmlns:p='urn:x'><p:b.c-d_e/></p:a>", "T: <p:a @xmlns:p=urn:x >p:a T: <p:b.c-d_e >p:b.c-d_e /p:b.c-d_e T: /p:a"},
        {"<a v='<\"&lt;&#65;&#x42;'/>", "T: <a @v=<\"<AB >a /a"},
        {"<a><![CDATA[<x>&amp;]]></a>", "T: <a >a T: T:<x>&amp; T: /a"},
        {"<a><![CDATA[a]]b]]></a>", "T: <a >a T: T:a]]b T: /a"},
        {"<a><![CDATA[x]y]]]></a>", "T: <a >a T: T:x]y] T: /a"},
        {"<?xml version=\"1.0\"?><a/>", "T: T: <a >a /a"},
        {"<!-- a -- b --><a><!----></a>", "T: T: <a >a T: T: /a"},
        {"<a>&lt;&gt;&apos;&quot;</a>", "T: <a >a T: T:< T:> T:' T:\" /a"},
        {"\n<a\n>\t</a>", "T:\n <a >a T:\t /a"},
        {"<a><?pi data?>b</a>", "T: <a >a T: T:b /a"},
        {"< a/ >", "T: <a >a /a"},
    };
    for (const Case &c : cases) {
        Recorder r(ledger);
        EXPECT_TRUE(r.Run(c.doc)) << c.doc << ": " << r.Error();
        EXPECT_EQ(r.Joined(true), c.events) << c.doc;
    }
}

// Text, attribute values and names are scanned in runs over a source's bytes; a source of single
// bytes goes through the state machine alone. Both give the same events, in the same pieces, the
// same result and error, and the same line and column, at every limit and boundary.
TEST_F(XmlTokenizer, RunsAndSingleBytesAgree)
{
    const std::string line = "some text\twith a tab and 'quotes' \"both\" > ]] and\r a return\n";
    std::string longText;
    while (longText.size() < 3000) longText += line;
    const std::string docs[] = {
        "<a>" + longText + "</a>",
        "<a>" + longText.substr(0, 1023) + "&amp;" + longText.substr(0, 1030) + "</a>",
        "<a v='" + longText.substr(0, 2047) + "'/>",
        "<a v='" + std::string(2048, 'x') + "'/>",
        "<a v='" + std::string(2049, 'x') + "'/>",
        "<a v=\"x'y\n\tz&lt;\" w='a\"b'>t</a>",
        "<" + std::string(64, 'n') + "/>",
        "<" + std::string(65, 'n') + "/>",
        "<a " + std::string(64, 'b') + "='1'></a>",
        "<a><" + std::string(63, 'c') + "-></" + std::string(63, 'c') + "-></a>",
        "<a>\n\t<b\tx = '1'\n/>\n</a   >",
        "<p:a xmlns:p='urn:x'><p:b.c-d_e/>tail\n</p:a>",
        "<a>x<![CDATA[<y>" + longText.substr(0, 1500) + "]]>z<!-- c -->&#x263A;</a>",
        "<a>text\n\n\t<b>$</c></a>",
        "<a b='1' b2=\"2\">\n" + longText.substr(0, 200) + "&bogus;</a>",
        "<a>unterminated",
        "\n\n  <?xml version='1.0'?>\n<a\n/>\n",
        // The bytes between a tag's runs, in every form they may take.
        "<_a _b='1'c='2'  d\t=\t\"3\" e\n=\n'4'/>",
        "< a>< /a>",
        "</\ta>",
        "<a></ a>",
        "<a b=1/>",
        "<a b='1' b/>",
        "<a b='1'/ >",
        "<a b='1'></a\t>",
        "<1a/>",
        "<a b\xC3\xA9='1'/>",
        // A start tag's attributes one after another, in the bytes that may stand between them
        // and after the last: spaces or none, other white space, the tag's end, what is refused.
        "<a b='1' c=\"2\"   d='3'\te='4'\nf='5'></a>",
        "<a b='1'c='2'/><a  b=''  c=\"\"  ><x y='z'/></a>",
        "<a b='1'   >t</a>",
        "<a b='1'   /><c/>",
        "<a b='1'   ",
        "<a b='1'   c",
        "<a b='1' 1='2'/>",
        "<a b='1'  -c='2'/>",
        "<a b='1' \xC3\xA9='2'/>",
        "<a b='1' c'2'/>",
        "<a b='1' c='2'd/>",
        "<a b='&amp;' c='x&lt;y' d='&#65;'/>",
        "<a b='1' " + std::string(64, 'c') + "='2' " + std::string(65, 'd') + "='3'/>",
        "<a>\xC3\xA9</\xC3\xA9>",
        // The predefined entities after text, and what follows them (an error names its position).
        "<a>t&lt;u&gt;&apos;v&quot;&amp;w</a>",
        "<a>&lt;&gt;&apos;&quot;&amp;\n\t&amp;<1/></a>",
        "<a>x&amp</a>",
        "<a>x&ampy;&lt</a>",
        "<a>&lt;" + longText.substr(0, 1030) + "&gt;&amp;</a>",
        // The same right after a tag, where the tag loop takes the text.
        "<a><b/>&amp;&lt;x&gt;</a>",
        "<a><b/>&amp",
        "<a><b/>&bogus;</a>",
        "<a><b/>&#65;&amp;&#x1F600;</a>",
        "<a><b/>x&amp;\n&lt;\t&gt;\xC3\xA9&amp;</a>",
        "<a><b/>" + longText.substr(0, 1020) + "&amp;&lt;" + longText.substr(0, 1030) + "&gt;</a>",
    };
    std::vector<std::string> all(std::begin(docs), std::end(docs));
    // Every byte value inside text and an attribute value, before, at and after the edges of the
    // sixteen-byte blocks that a run is scanned in.
    for (int v = 0; v < 256; ++v) {
        for (size_t at : {0, 1, 15, 16, 17, 31, 32, 40}) {
            const std::string run = std::string(at, 'x') + static_cast<char>(v) + std::string(47 - at, 'y');
            all.push_back("<a>" + run + "</a>");
            all.push_back("<a v='" + run + "' w=\"" + run + "\"/>");
        }
    }
    // Every byte value first in the names of a start tag, an attribute and an end tag, and inside
    // them, at and around the edges of the sixteen-byte blocks that a name is scanned in, up to its
    // limit and past it.
    for (int v = 0; v < 256; ++v) {
        const std::string first(1, static_cast<char>(v)); // as a name's first byte
        all.push_back("<" + first + "n/>");
        all.push_back("<a " + first + "n='1'/>");
        all.push_back("<a></" + first + "a>");
        for (size_t at : {0, 1, 14, 15, 16, 17, 31, 32, 47, 48, 62, 63, 64}) {
            const std::string name = "n" + std::string(at, 'm') + static_cast<char>(v) + "x";
            all.push_back("<" + name + "/>");
            all.push_back("<a " + name + "='1'/>");
            all.push_back("<a></" + name + ">");
        }
    }
    // Names of every length to past the limit, of every name character, ending the tag or the
    // input (the block's end at every offset from where the name's run starts).
    const std::string nameChars = "aZ_09-.:zA";
    for (size_t length = 1; length <= 70; ++length) {
        std::string name;
        for (size_t k = 0; k < length; ++k) name += nameChars[k % nameChars.size()];
        all.push_back("<" + name);
        all.push_back("<a " + name);
        all.push_back("<a></" + name);
        all.push_back("<" + name + " " + name + "='v'></" + name + ">");
        all.push_back("<" + name + "/><" + name + "\t" + name + "\n=''/>");
    }
    for (const std::string &doc : all) {
        Recorder runs(ledger), bytes(ledger);
        const bool a = runs.Run(doc);
        const bool b = bytes.RunBytes(doc);
        EXPECT_EQ(a, b) << doc;
        EXPECT_EQ(runs.Error(), bytes.Error()) << doc;
        EXPECT_EQ(runs.events, bytes.events) << doc;
        EXPECT_EQ(ZelXmlParserGetLine(&runs.parser), ZelXmlParserGetLine(&bytes.parser)) << doc;
        EXPECT_EQ(ZelXmlParserGetColumn(&runs.parser), ZelXmlParserGetColumn(&bytes.parser)) << doc;
    }
}

TEST_F(XmlTokenizer, CharacterReferencesBecomeUtf8)
{
    struct Case {
        const char *ref;
        std::string bytes;
    } const cases[] = {
        {"&#x41;", "A"},
        {"&#65;", "A"},
        {"&#xe9;", "\xC3\xA9"},
        {"&#x20AC;", "\xE2\x82\xAC"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#x9;", "\t"},
        {"&#xFFFD;", "\xEF\xBF\xBD"},
        {"&#00065;", "A"},
    };
    for (const Case &c : cases) {
        Recorder r(ledger);
        std::string doc = std::string("<a>") + c.ref + "</a>";
        ASSERT_TRUE(r.Run(doc)) << doc << ": " << r.Error();
        EXPECT_EQ(r.Joined(), c.bytes.empty() ? "<a >a /a" : "<a >a T:" + c.bytes + " /a") << doc;
        Recorder v(ledger);
        doc = std::string("<a v='") + c.ref + "'/>";
        ASSERT_TRUE(v.Run(doc)) << doc;
        EXPECT_EQ(v.Joined(), "<a @v=" + c.bytes + " >a /a") << doc;
    }
}

// What is read is written again by the writers, which refuse what XML does not allow: it is
// refused where it arrives, written or referenced, in every place of a document and however the
// input is cut.
TEST_F(XmlTokenizer, RefusesWhatIsNotUtf8OrNotAnXmlCharacter)
{
    struct Case {
        std::string doc;
        const char *error;
    } const cases[] = {
        {"<a>x\x01y</a>", "XML: Invalid character"},
        {"<a>\x1F</a>", "XML: Invalid character"},
        {std::string("<a>\0</a>", 8), "XML: Invalid character"},
        {"<a v='\x7F\x08'/>", "XML: Invalid character"},
        {"<a><!-- \x0B --></a>", "XML: Invalid character"},
        {"<a><![CDATA[\x0C]]></a>", "XML: Invalid character"},
        {"<a><?pi \x02?></a>", "XML: Invalid character"},
        {"<a>\xFF</a>", "XML: Invalid UTF-8 sequence"},
        {"<a>\x80</a>", "XML: Invalid UTF-8 sequence"},
        {"<a>\xC0\xAF</a>", "XML: Invalid UTF-8 sequence"},        // overlong '/'
        {"<a>\xE0\x80\xAF</a>", "XML: Invalid UTF-8 sequence"},    // overlong '/'
        {"<a>\xED\xA0\x80</a>", "XML: Invalid UTF-8 sequence"},    // a surrogate
        {"<a>\xF4\x90\x80\x80</a>", "XML: Invalid UTF-8 sequence"}, // above U+10FFFF
        {"<a>\xF5\x80\x80\x80</a>", "XML: Invalid UTF-8 sequence"},
        {"<a>\xE2\x82</a>", "XML: Invalid UTF-8 sequence"},         // cut short by '<'
        {"<a>\xC5m</a>", "XML: Invalid UTF-8 sequence"},            // cut short by text
        {"<a v='\xE2\x82xy'/>", "XML: Invalid UTF-8 sequence"},      // cut short in a value
        {"<a v='\xC3'/>", "XML: Invalid UTF-8 sequence"},           // cut short by the quote
        {"<a>\xEF\xBF\xBE</a>", "XML: Invalid character"},         // U+FFFE
        {"<a>\xEF\xBF\xBF</a>", "XML: Invalid character"},         // U+FFFF
        {"<a/>\xC3", "XML: Invalid UTF-8 sequence"},                // the input ends inside one
        {"<a>&#0;</a>", "XML: Invalid Character Reference"},
        {"<a>&#;</a>", "XML: Invalid Character Reference"},
        {"<a>&#x1;</a>", "XML: Invalid Character Reference"},
        {"<a v='&#27;'/>", "XML: Invalid Character Reference"},
        {"<a>&#xD800;</a>", "XML: Invalid Character Reference"},
        {"<a>&#xDFFF;</a>", "XML: Invalid Character Reference"},
        {"<a>&#xFFFE;</a>", "XML: Invalid Character Reference"},
    };
    for (const Case &c : cases) {
        Recorder runs(ledger), bytes(ledger), split(ledger);
        EXPECT_FALSE(runs.Run(c.doc)) << c.doc;
        EXPECT_EQ(runs.Error(), c.error) << c.doc;
        EXPECT_FALSE(bytes.RunBytes(c.doc)) << c.doc;
        EXPECT_EQ(bytes.Error(), c.error) << c.doc;
        std::vector<size_t> cuts;
        for (size_t i = 1; i < c.doc.size(); ++i) cuts.push_back(i);
        EXPECT_FALSE(split.RunSplit(c.doc, cuts)) << c.doc;
        EXPECT_EQ(split.Error(), c.error) << c.doc;
    }
    // Every well-formed sequence, from two to four bytes, at the edges of its ranges, with the
    // allowed control characters; cut between any two bytes it reads the same.
    const std::string text = "\t\r\n\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD"
                             "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF";
    const std::string doc = "<a v='" + text + "'>" + text + "<!--" + text + "--><![CDATA[" + text + "]]></a>";
    Recorder whole(ledger), bytes(ledger);
    ASSERT_TRUE(whole.Run(doc)) << whole.Error();
    ASSERT_TRUE(bytes.RunBytes(doc)) << bytes.Error();
    EXPECT_EQ(whole.Joined(), bytes.Joined());
    for (size_t cut = 1; cut < doc.size(); ++cut) {
        Recorder split(ledger);
        ASSERT_TRUE(split.RunSplit(doc, {cut})) << cut << ": " << split.Error();
    }
}

TEST_F(XmlTokenizer, ErrorsCarryTheirTextAndPosition)
{
    struct Case {
        const char *doc;
        const char *error;
        ZelUint line, column;
    } const cases[] = {
        {"<!DOCTYPE x>", "XML: Syntax error", 1, 4},
        {"<a>\n<![INCLUDE[x]]></a>", "XML: Syntax Error", 2, 12},
        {"<a>&#X41;</a>", "XML: Invalid Character Reference", 1, 10},
        {"<a>&#1114112;</a>", "XML: Invalid Character Reference", 1, 14},
        {"<a>&#x41x;</a>", "XML: Invalid Character Reference", 1, 11},
        {"<a>&#12a;</a>", "XML: Invalid Character Reference", 1, 10},
        {"<a v='&#99999999999;'/>", "XML: Invalid Character Reference", 1, 21},
        {"<a>&nbsp;</a>", "XML: Unknown entity reference nbsp", 1, 10},
        {"<a v='&copy;'/>", "XML: Unknown entity reference copy", 1, 13},
        {"<?pi?><a/>", "XML: Invalid Processing Instruction", 1, 7},
        {"<1a/>", "XML: Syntax error", 1, 3},
        {"<a 1b='x'/>", "XML: Syntax error", 1, 5},
        {"<a>\n  </b>", "XML: Expecting End-Tag a, but found End-Tag b", 2, 7},
        {"</b>", "XML: No End-Tag expected, but found End-Tag b", 1, 5},
        {"<a><b></a>", "XML: Expecting End-Tag b, but found End-Tag a", 1, 11},
        {"<a>", "XML: Missing end-tag(s)", 1, 4},
        {"<a><b/>", "XML: Missing end-tag(s)", 1, 8},
        {"<a", "XML: Unexpected end of input", 1, 3},
        {"<a/><!-- x", "XML: Unexpected end of input", 1, 11},
        {"<a/>&amp", "XML: Unexpected end of input", 1, 9},
        {"<a x=1/>", "XML: Syntax error", 1, 7},
        {"<a x/>", "XML: Syntax error", 1, 6},
        {"<a>&</a>", "XML: Syntax error", 1, 6},
        {"<a>\t<</a>", "XML: Syntax error", 1, 10},
    };
    for (const Case &c : cases) {
        Recorder r(ledger);
        EXPECT_FALSE(r.Run(c.doc)) << c.doc;
        EXPECT_EQ(r.Error(), c.error) << c.doc;
        EXPECT_EQ(ZelXmlParserGetLine(&r.parser), c.line) << c.doc;
        EXPECT_EQ(ZelXmlParserGetColumn(&r.parser), c.column) << c.doc;
    }
}

TEST_F(XmlTokenizer, LimitsRefuseTheTokenWithTheirError)
{
    struct Case {
        std::string doc;
        bool ok;
        const char *error;
    } const cases[] = {
        {"<" + std::string(64, 'n') + "/>", true, ""},
        {"<" + std::string(65, 'n') + "/>", false, "XML: Maximum name length exceeded"},
        {"<a " + std::string(65, 'n') + "='1'/>", false, "XML: Maximum name length exceeded"},
        {"<a>&#x" + std::string(28, '0') + "041;</a>", true, ""},
        {"<a>&" + std::string(33, 'q') + ";</a>", false, "XML: Maximum reference name length exceeded"},
        {"<a v='" + std::string(2048, 'v') + "'/>", true, ""},
        {"<a v='" + std::string(2049, 'v') + "'/>", false, "XML: Maximum attribute value length exceeded"},
        {"<a v='" + std::string(2047, 'v') + "&amp;'/>", true, ""},
        {"<a v='" + std::string(2048, 'v') + "&amp;'/>", false, "XML: Maximum attribute length exceeded"},
        {"<a><!--" + std::string(5000, 'c') + "--><?pi " + std::string(5000, 'p') + "?></a>", true, ""},
    };
    for (const Case &c : cases) {
        Recorder r(ledger);
        EXPECT_EQ(r.Run(c.doc), c.ok) << c.doc.substr(0, 80);
        EXPECT_EQ(r.Error(), c.error);
    }
}

TEST_F(XmlTokenizer, NestingBeyond128Fails)
{
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += "<e>";
        for (int i = 0; i < depth; ++i) s += "</e>";
        return s;
    };
    Recorder ok(ledger);
    EXPECT_TRUE(ok.Run(nested(128))) << ok.Error();
    Recorder deep(ledger);
    EXPECT_FALSE(deep.Run(nested(129)));
    EXPECT_EQ(deep.Error(), "XML: Maximum stack depth exceeded");
    EXPECT_EQ(ZelXmlParserGetColumn(&deep.parser), 129u * 3 + 1);
}

TEST_F(XmlTokenizer, LongTextComesInChunksOf1024)
{
    Recorder r(ledger);
    std::string text(2500, 'x');
    text[1500] = '&'; // not allowed: use an entity instead
    text.replace(1500, 1, "&lt;");
    ASSERT_TRUE(r.Run("<a>" + text + "</a>")) << r.Error();
    std::vector<size_t> sizes;
    std::string joined;
    for (const auto &e : r.events) {
        if (e.rfind("T:", 0) == 0 && e.size() > 2) {
            sizes.push_back(e.size() - 2);
            joined += e.substr(2);
        }
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{1024, 476, 1000}));
    std::string expect(2500, 'x');
    expect[1500] = '<';
    EXPECT_EQ(joined, expect);
}

TEST_F(XmlTokenizer, EverySplitTokenisesTheSame)
{
    const std::string docs[] = {
        "<?xml version='1.0'?>\n<r a='1&amp;2' b=\"&#x1F600;\"><!-- c -- d --><x>t&lt;u</x><![CDATA[q]]]]><y/></r>",
        "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' to='x'>"
        "<message to='a@b'><body>hi &amp; bye</body></message>",
        "<a><b></a>",
        "<a>&#1114112;</a>",
        "<a\tx = 'y' ><?pi x?></a\n>",
        "<s><a/>x&amp;&lt;y&gt;<b/>&quot;&apos;</s>",
        "<m a='1'  b=\"2\"c='3' d = '4'><n x='y' z=''/></m>",
    };
    for (const std::string &doc : docs) {
        Recorder whole(ledger);
        bool ok = whole.Run(doc);
        std::string error = whole.Error();
        for (size_t cut = 0; cut <= doc.size(); ++cut) {
            Recorder r(ledger);
            EXPECT_EQ(r.RunSplit(doc, {cut}), ok) << doc << " cut at " << cut;
            EXPECT_EQ(r.events, whole.events) << doc << " cut at " << cut;
            EXPECT_EQ(r.Error(), error);
        }
        std::vector<size_t> everyByte;
        for (size_t i = 1; i < doc.size(); ++i) everyByte.push_back(i);
        Recorder bytes(ledger);
        EXPECT_EQ(bytes.RunSplit(doc, everyByte), ok);
        EXPECT_EQ(bytes.events, whole.events) << doc;
    }
}

TEST_F(XmlTokenizer, NextRunAfterEndOrErrorStartsANewDocument)
{
    Recorder r(ledger);
    EXPECT_FALSE(r.Run("<a>\n<b>"));
    EXPECT_EQ(r.Error(), "XML: Missing end-tag(s)");
    EXPECT_EQ(ZelXmlParserGetLine(&r.parser), 2u);
    r.events.clear();
    EXPECT_TRUE(r.Run("<c/>"));
    EXPECT_EQ(r.Joined(), "<c >c /c");
    EXPECT_EQ(r.Error(), "");
    EXPECT_EQ(ZelXmlParserGetColumn(&r.parser), 5u);
    EXPECT_FALSE(r.Run("</x>"));
    r.events.clear();
    EXPECT_TRUE(r.Run("<d></d>"));
    EXPECT_EQ(r.Joined(), "<d >d /d");

    // Reset in the middle of a document forgets it.
    ZelXmlBufferSource src;
    ZelXmlBufferSourceConstruct(&src, "<x><y a='", 9, false);
    EXPECT_TRUE(ZelXmlParserRun(&r.parser, &src.base));
    ZelXmlParserReset(&r.parser);
    EXPECT_EQ(r.parser.state, 0);
    EXPECT_EQ(ZelXmlParserGetLine(&r.parser), 1u);
    r.events.clear();
    EXPECT_TRUE(r.Run("<z/>"));
    EXPECT_EQ(r.Joined(), "<z >z /z");
}

// A callback that resets the tokenizer (a stream that restarts) starts a new document with the
// next byte, whichever token it was called for: runs and single bytes agree at every such point.
TEST_F(XmlTokenizer, AResetByACallbackStartsANewDocumentAtEveryEvent)
{
    const std::string docs[] = {
        "<s a='1'><m to='x'><b>hi &amp; bye</b></m><p/>text<q>\n</q><r></r></s>",
        "<s><a/><b/>t<c>u</c>\t<d/></s><s2/>",
        "<s a='1'  b=\"2\"c='3' ><m to='x'   from='y' id='z'/>t<n a='b' c='d'>u</n></s>",
    };
    for (const std::string &doc : docs) {
        Recorder whole(ledger);
        ASSERT_TRUE(whole.Run(doc)) << whole.Error();
        for (int k = 0; k < static_cast<int>(whole.events.size()); ++k) {
            Recorder runs(ledger), bytes(ledger);
            runs.resetAt = bytes.resetAt = k;
            const bool a = runs.Run(doc);
            EXPECT_EQ(a, bytes.RunBytes(doc)) << doc << " reset at " << k;
            EXPECT_EQ(runs.events, bytes.events) << doc << " reset at " << k;
            EXPECT_EQ(runs.Error(), bytes.Error()) << doc << " reset at " << k;
            EXPECT_EQ(ZelXmlParserGetColumn(&runs.parser), ZelXmlParserGetColumn(&bytes.parser)) << doc << " " << k;
        }
    }
}

// An end tag must repeat the open element's name byte for byte: a name of every length to the
// limit, ended by its own name and by one that differs in a single byte at each position.
TEST_F(XmlTokenizer, AnEndTagDifferingInAnyByteIsRefused)
{
    const std::string chars = "abcdefghijklmnopqrstuvwxyz0123456789-.:_ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (size_t length = 1; length <= ZEL_XMLPARSER_MAX_NAME; ++length) {
        std::string name;
        for (size_t k = 0; k < length; ++k) name += chars[(k * 7 + length) % chars.size()];
        name[0] = 'n'; // a name starts with a letter
        {
            Recorder r(ledger);
            EXPECT_TRUE(r.Run("<x><" + name + ">t</" + name + "></x>")) << name << ": " << r.Error();
        }
        for (size_t at = 0; at < length; ++at) {
            std::string other = name;
            other[at] = other[at] == 'q' ? 'r' : 'q';
            Recorder r(ledger);
            EXPECT_FALSE(r.Run("<x><" + name + ">t</" + other + "></x>")) << name << " at " << at;
            EXPECT_EQ(r.Error(), "XML: Expecting End-Tag " + name + ", but found End-Tag " + other) << at;
        }
        for (const std::string &other : {name + "a", name.substr(0, length - 1) + "-" + name.substr(length - 1)}) {
            Recorder r(ledger);
            EXPECT_FALSE(r.Run("<" + name + "></" + other + ">")) << name << " " << other;
        }
    }
}

// An end tag of the open element whole in the bytes at hand is compared where it lies: the
// same events, errors and positions as the byte loop for names of every length, ended by every
// byte that may follow them, with the input's end at each byte of the tag (the document in a
// block of exactly its size, so a read past it is caught under AddressSanitizer).
TEST_F(XmlTokenizer, AnEndTagComparedInPlaceAgreesWithTheByteLoop)
{
    const std::string chars = "abcdefghijklmnopqrstuvwxyz0123456789-.:_ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string afterName[] = {"", ">", " >", "\t>", "\n>", "x>", "/>", ":>", "\xC3\xA9>", "><", ">t", ">\n"};
    for (size_t length = 1; length <= ZEL_XMLPARSER_MAX_NAME + 1; ++length) {
        std::string name;
        for (size_t k = 0; k < length; ++k) name += chars[(k * 5 + length) % chars.size()];
        name[0] = 'e';
        std::vector<std::string> docs;
        for (const std::string &tail : afterName) {
            docs.push_back("<" + name + "></" + name + tail);
            docs.push_back("<r><" + name + ">t</" + name + tail);
            docs.push_back("<r><" + name + " a='1'/></" + name.substr(0, length - 1) + tail);
        }
        for (const std::string &doc : docs) {
            Recorder runs(ledger), bytes(ledger);
            EXPECT_EQ(runs.Run(doc), bytes.RunBytes(doc)) << doc;
            EXPECT_EQ(runs.Error(), bytes.Error()) << doc;
            EXPECT_EQ(runs.events, bytes.events) << doc;
            EXPECT_EQ(ZelXmlParserGetLine(&runs.parser), ZelXmlParserGetLine(&bytes.parser)) << doc;
            EXPECT_EQ(ZelXmlParserGetColumn(&runs.parser), ZelXmlParserGetColumn(&bytes.parser)) << doc;
        }
        // The run's end at every byte of the closing tag: the tag is read across the two runs.
        if (length > ZEL_XMLPARSER_MAX_NAME) continue;
        const std::string whole = "<r><" + name + ">t</" + name + "></r>";
        Recorder bytes(ledger);
        ASSERT_TRUE(bytes.RunBytes(whole)) << bytes.Error();
        for (size_t cut = whole.find("</"); cut <= whole.size(); ++cut) {
            Recorder r(ledger);
            EXPECT_TRUE(r.RunSplit(whole, {cut})) << whole << " cut at " << cut;
            EXPECT_EQ(r.events, bytes.events) << whole << " cut at " << cut;
            EXPECT_EQ(ZelXmlParserGetColumn(&r.parser), ZelXmlParserGetColumn(&bytes.parser)) << whole << " " << cut;
        }
    }
}

// The open elements' names are kept in one buffer, copied there in blocks where it has room for
// them: names of every length, nested until the buffer grows, each one handed back whole at its
// start, the end of its start tag and its end tag (under AddressSanitizer: no byte read or
// written past either buffer).
TEST_F(XmlTokenizer, NamesOfOpenElementsComeBackWholeAtEveryPlaceInTheirBuffer)
{
    for (size_t length = 1; length <= ZEL_XMLPARSER_MAX_NAME; ++length) {
        std::string doc, closing;
        std::vector<std::string> expected;
        const size_t depth = std::min<size_t>(ZEL_XMLPARSER_MAX_DEPTH, 1200 / (length + 1) + 2);
        for (size_t d = 0; d < depth; ++d) {
            std::string name = "n" + std::string(length - 1, static_cast<char>('a' + d % 26));
            if (length > 1) name[length - 1] = static_cast<char>('A' + d % 26);
            doc += "<" + name + ">";
            closing = "</" + name + ">" + closing;
            expected.push_back("<" + name);
            expected.push_back(">" + name);
        }
        for (size_t d = depth; d-- > 0;) expected.push_back("/" + expected[2 * d].substr(1));
        for (const bool single : {false, true}) {
            Recorder r(ledger);
            EXPECT_TRUE(single ? r.RunBytes(doc + closing) : r.Run(doc + closing)) << length << ": " << r.Error();
            std::vector<std::string> events;
            for (const std::string &e : r.events)
                if (e != "T:") events.push_back(e); // the empty text between the tags
            EXPECT_EQ(events, expected) << length;
        }
    }
}

// A start tag's name is scanned straight onto the element stack where the bytes at hand hold it
// whole and the stack has room for it, and through the name's state otherwise: with the open
// elements filling the stack's reserved room to every size around where it runs out, names of the
// lengths at the edges of the sixteen-byte blocks and the limit, and every way the name may end
// (attributes, the tag's end, an empty tag, other white space, a byte that is no name's, the
// input's end), runs and single bytes give the same events, errors and positions (under
// AddressSanitizer: no byte stored past the stack's buffer).
TEST_F(XmlTokenizer, AStartTagsNameOnTheStackAgreesWithTheByteLoopWhereverTheStackStands)
{
    const std::string chars = "abcdefghijklmnopqrstuvwxyz0123456789-.:_ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string tails[] = {" a='1'/>", ">t</N>", "/>", "\t/>", "\n>", "\xC3\xA9>", "%>", ""};
    for (size_t used = 380; used <= 530; ++used) {
        // Open elements whose names take `used` bytes of the stack (each with its zero byte).
        std::string outer, closing;
        for (size_t rest = used; rest != 0;) {
            const size_t length = rest > 66 ? 63 : rest - 1;
            const std::string name = "o" + std::string(length - 1, static_cast<char>('a' + rest % 26));
            outer += "<" + name + ">";
            closing = "</" + name + ">" + closing;
            rest -= length + 1;
        }
        for (size_t length : {1, 2, 15, 16, 17, 31, 32, 48, 63, 64, 65}) {
            std::string name;
            for (size_t k = 0; k < length; ++k) name += chars[(k * 3 + used) % chars.size()];
            name[0] = 'n';
            for (std::string tail : tails) {
                if (const size_t at = tail.find('N'); at != std::string::npos) tail.replace(at, 1, name);
                const std::string doc = outer + "<" + name + tail + (tail.empty() ? "" : closing);
                Recorder runs(ledger), bytes(ledger);
                EXPECT_EQ(runs.Run(doc), bytes.RunBytes(doc)) << used << " " << doc;
                EXPECT_EQ(runs.Error(), bytes.Error()) << used << " " << doc;
                EXPECT_EQ(runs.events, bytes.events) << used << " " << doc;
                EXPECT_EQ(ZelXmlParserGetLine(&runs.parser), ZelXmlParserGetLine(&bytes.parser)) << doc;
                EXPECT_EQ(ZelXmlParserGetColumn(&runs.parser), ZelXmlParserGetColumn(&bytes.parser)) << doc;
            }
        }
    }
}

// An owner that names a word and a value gets no empty text while the word holds the value, and
// every delivery otherwise, the word read at each one (here changed by a callback): the other
// events are those of a tokenizer without it, through runs and single bytes alike.
TEST_F(XmlTokenizer, EmptyTextIsQuietWhileTheOwnersWordHoldsTheValue)
{
    const std::string docs[] = {
        "<s a='1'><m to='x'><b>hi &amp; bye</b></m><p/>text<q>\n</q><r></r></s>",
        "<a>&lt;&gt;<![CDATA[]]><![CDATA[x]]><!-- c --><?p i?>&#65;<b/>\t</a>",
        "<a><b></b></c>",
    };
    constexpr ZelUint32 kQuiet = QuietRecorder::kQuiet;
    for (const std::string &doc : docs) {
        Recorder plain(ledger);
        const bool ok = plain.Run(doc);
        const std::string error = plain.Error();
        const ZelUint column = ZelXmlParserGetColumn(&plain.parser);
        // The word changes to the value, or away from it, after the callback of event k (-1: never).
        for (int k = -1; k < static_cast<int>(plain.events.size()); ++k) {
            for (const ZelUint32 first : {kQuiet, kQuiet + 1}) {
                std::vector<std::string> expected;
                ZelUint32 word = first;
                for (const std::string &e : plain.events) {
                    if (e == "T:" && word == kQuiet) continue;
                    expected.push_back(e);
                    if (static_cast<int>(expected.size()) - 1 == k) word = QuietRecorder::Other(word);
                }
                for (const bool single : {false, true}) {
                    QuietRecorder r(ledger, first, k);
                    ZelXmlParserSetQuietEmptyText(&r.parser, &r.word, kQuiet);
                    EXPECT_EQ(single ? r.RunBytes(doc) : r.Run(doc), ok) << doc << " " << k;
                    EXPECT_EQ(r.events, expected) << doc << " flipped after " << k << " from " << first;
                    EXPECT_EQ(r.Error(), error) << doc;
                    EXPECT_EQ(ZelXmlParserGetColumn(&r.parser), column) << doc;
                }
            }
        }
    }
}

TEST_F(XmlTokenizer, TabsAdvanceByTheTabWidth)
{
    Recorder four(ledger, 4);
    EXPECT_FALSE(four.Run("\t<"));
    EXPECT_EQ(ZelXmlParserGetColumn(&four.parser), 6u); // the tab moves 1 to 5, the '<' to 6
    Recorder eight(ledger, 8);
    EXPECT_FALSE(eight.Run("<a>\n\t\t!</b>"));
    EXPECT_EQ(ZelXmlParserGetLine(&eight.parser), 2u);
    EXPECT_EQ(ZelXmlParserGetColumn(&eight.parser), 1u + 16 + 1 + 4);
}

TEST_F(XmlTokenizer, RefusedCallbackStopsWithSemanticError)
{
    struct Case {
        const char *doc;
        int refuseAt;
        size_t depthAfter; // elements still open
    } const cases[] = {
        {"<a><b/></a>", 1, 1},  // start of a
        {"<a x='1'></a>", 2, 1}, // attribute
        {"<a><b/></a>", 4, 1},  // start of b in an empty element: b is popped anyway
        {"<a><b/></a>", 6, 1},  // end of b
        {"<a>t</a>", 3, 1},     // text
        {"<a></a>", 4, 0},      // end of a: popped anyway
        // The text between two tags, empty or not, after a start tag and after an end tag.
        {"<a><b/></a>", 3, 1},
        {"<a><b/></a>", 7, 1},
        {"<a>t<b/></a>", 3, 1},
        {"<a><b/>t</a>", 7, 1},
        {"<a x='1'><b/>\n</a>", 4, 1},
        // Text before and after a predefined entity.
        {"<a>t&amp;u</a>", 3, 1},
        {"<a>t&amp;u</a>", 4, 1},
        {"<a><b/>&lt;u&gt;</a>", 7, 1},
        {"<a><b/>&lt;u&gt;</a>", 8, 1},
        // Each of a tag's attributes after the first, and the end of that start tag.
        {"<a x='1' y='2'  z='3'></a>", 3, 1},
        {"<a x='1' y='2'  z='3'></a>", 4, 1},
        {"<a x='1' y='2'  z='3'></a>", 5, 1},
        {"<a x='1' y='2'/>", 4, 0},
    };
    for (const Case &c : cases) {
        Recorder r(ledger);
        r.refuseAt = c.refuseAt;
        EXPECT_FALSE(r.Run(c.doc)) << c.doc;
        EXPECT_EQ(r.Error(), "XML: Semantic error") << c.doc;
        EXPECT_EQ(r.parser.stackDepth, c.depthAfter) << c.doc << " " << r.Joined(true);
    }
}

TEST_F(XmlTokenizer, ConstructionGivesBackWhatItTookOnRefusal)
{
    size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelXmlParser p;
        if (ZelXmlParserConstruct(&p, 4, nullptr, l) == nullptr) {
            EXPECT_EQ(l.outstanding(), 0u);
            return;
        }
        ZelXmlParserDestruct(&p);
    });
    EXPECT_GE(rounds, 6u); // five reserved buffers and the element stack
}

TEST_F(XmlTokenizer, MemoryExhaustionIsAnOrderlyError)
{
    // Every refusal during a run ends it with an error text, never a crash or a leak.
    const std::string doc = "<a x='" + std::string(100, 'v') + "'>" + std::string(3000, 't') + "<b/><b/></a>";
    for (size_t k = 1;; ++k) {
        ZelLedgerAllocator l;
        ZelXmlParser p;
        ASSERT_NE(ZelXmlParserConstruct(&p, 4, nullptr, l), nullptr);
        l.refuseNth(k);
        ZelXmlBufferSource src;
        ZelXmlBufferSourceConstruct(&src, doc.data(), doc.size(), true);
        bool ok = ZelXmlParserRun(&p, &src.base);
        bool refused = l.refusals() != 0;
        EXPECT_EQ(ok, !refused) << k;
        if (!ok) {
            EXPECT_NE(ZelStringLength(ZelXmlParserGetError(&p)), 0u);
        }
        ZelXmlParserDestruct(&p);
        if (!refused) break;
    }
}

} // namespace
