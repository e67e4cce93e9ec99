// Well-formedness as the tokenizer sees it, checked against libxml2's xmllint on a corpus.
//
// The tokenizer is a stream tokenizer: one document is "well-formed" for it when a run over the
// whole text succeeds, exactly one element stands at the top level and no text but whitespace
// stands outside it (what the schema-driven parser requires of a document). It is knowingly
// more lenient than XML 1.0 in a few places, which the corpus lists as such.
#include "Xml/ZelXmlParser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "common/ZelLedgerAllocator.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"

namespace {

struct Counter {
    int depth = 0;
    int roots = 0;
    bool strayText = false;
};

bool TokenizerAccepts(const std::string &doc)
{
    ZelLedgerAllocator ledger;
    Counter counter;
    ZelXmlParser p;
    if (ZelXmlParserConstruct(&p, 4, &counter, ledger) == nullptr) return false;
    ZelXmlParserSetStartElementHandler(&p, [](ZelXmlParser *x, const ZelString *) {
        auto *c = static_cast<Counter *>(ZelXmlParserGetOwner(x));
        if (c->depth++ == 0) ++c->roots;
        return true;
    });
    ZelXmlParserSetEndElementHandler(&p, [](ZelXmlParser *x, const ZelString *) {
        --static_cast<Counter *>(ZelXmlParserGetOwner(x))->depth;
        return true;
    });
    ZelXmlParserSetCharacterDataHandler(&p, [](ZelXmlParser *x, const ZelString *t) {
        auto *c = static_cast<Counter *>(ZelXmlParserGetOwner(x));
        if (c->depth == 0)
            for (ZelUint i = 0; i < ZelStringLength(t); ++i)
                if (std::string(" \t\r\n").find(ZelStringCStr(t)[i]) == std::string::npos) c->strayText = true;
        return true;
    });
    ZelXmlBufferSource src;
    ZelXmlBufferSourceConstruct(&src, doc.data(), doc.size(), true);
    bool ok = ZelXmlParserRun(&p, &src.base);
    ZelXmlParserDestruct(&p);
    // Text after the document element is only delivered at a following '<' or '&'.
    size_t tail = doc.find_last_of('>');
    bool trailingText = tail != std::string::npos && doc.find_first_not_of(" \t\r\n", tail + 1) != std::string::npos;
    return ok && counter.roots == 1 && !counter.strayText && !trailingText;
}

class Xmllint {
public:
    Xmllint()
    {
        char pattern[] = "/tmp/zelxmllintXXXXXX";
        int fd = mkstemp(pattern);
        if (fd >= 0) {
            close(fd);
            path_ = pattern;
        }
    }
    ~Xmllint()
    {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    static bool Present() { return access("/usr/bin/xmllint", X_OK) == 0; }
    bool Accepts(const std::string &doc)
    {
        {
            std::ofstream out(path_, std::ios::binary | std::ios::trunc);
            out << doc;
        }
        return zeltest::RunProgram({"/usr/bin/xmllint", "--noout", "--nonet", path_}).exitCode == 0;
    }

private:
    std::string path_;
};

TEST(XmlTokenizerAgainstXmllint, CorpusVerdictsAgree)
{
    ZEL_REQUIRE_PEER(Xmllint::Present(), "xmllint at /usr/bin/xmllint (Debian package libxml2-utils)");
    Xmllint lint;
    const char *agreeing[] = {
        "<a/>",
        "<?xml version='1.0' encoding='UTF-8'?>\n<a/>\n",
        "<a b='1' c=\"2\"><d>text</d><e/></a>",
        "<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#x1F600;</a>",
        "<a><![CDATA[<not-a-tag> & ]] ]>]]></a>",
        "<!-- lead --><a><!-- in --></a><!-- trail -->",
        "<a><?pi some data?></a>",
        "<p:a xmlns:p='urn:x'><p:b/></p:a>",
        "<a.b-c_d:e/>",
        "<_x/>",
        "<a>\xC3\xA9\xE2\x82\xAC</a>",
        "<a x = '1' />",
        // refused by both
        "",
        "   ",
        "text",
        "<a>",
        "<a></b>",
        "</a>",
        "<a/><b/>",
        "<a>x</a>y",
        "<1a/>",
        "<a 1b='x'/>",
        "<a b=1/>",
        "<a b/>",
        "<a>&nbsp;</a>",
        "<a>&#1114112;</a>",
        "<a>&</a>",
        "<a>&#X41;</a>",
        "<a><![INCLUDE[x]]></a>",
        "<a><!-- x </a>",
        "<a><![CDATA[x</a>",
        "<a>&amp</a>",
        "<a b='1>",
        "<a>&#1;</a>",                // a reference to a control character
        "<a>&#xD800;</a>",            // a reference to a surrogate
        "<a>\x01</a>",                // a control character
        "<a v='\x1B'/>",
        "<a>\xFF</a>",                // bytes that are not UTF-8
        "<a>\xC0\xAF</a>",            // an overlong form
        "<a>\xED\xA0\x80</a>",        // a surrogate
        "<a>\xE2\x82</a>",            // a sequence cut short
    };
    for (const char *doc : agreeing) {
        EXPECT_EQ(TokenizerAccepts(doc), lint.Accepts(doc)) << "[" << doc << "]";
    }
    // Where the tokenizer is knowingly lenient: it accepts what XML 1.0 refuses.
    const char *lenient[] = {
        "< a/>",                      // space after '<'
        "<a></ a>",                   // space after "</"
        "<a/ >",                      // space between '/' and '>'
        "<a><!-- a -- b --></a>",     // "--" inside a comment
        "<a v='<'/>",                 // '<' in an attribute value
        "<a>]]></a>",                 // "]]>" in text
        "<a b='1' b='2'/>",           // a repeated attribute
        "<a/><?xml version='1.0'?>",  // an XML declaration after the start
    };
    // Where it is knowingly stricter: DTDs are not read, and a processing instruction needs
    // data after its target.
    const char *strict[] = {
        "<!DOCTYPE a><a/>",
        "<?pi?><a/>",
    };
    for (const char *doc : strict) {
        EXPECT_FALSE(TokenizerAccepts(doc)) << "[" << doc << "]";
        EXPECT_TRUE(lint.Accepts(doc)) << "[" << doc << "]";
    }
    for (const char *doc : lenient) {
        EXPECT_TRUE(TokenizerAccepts(doc)) << "[" << doc << "]";
        EXPECT_FALSE(lint.Accepts(doc)) << "[" << doc << "]";
    }
}

TEST(XmlTokenizerAgainstXmllint, EveryTruncationAgrees)
{
    ZEL_REQUIRE_PEER(Xmllint::Present(), "xmllint at /usr/bin/xmllint (Debian package libxml2-utils)");
    Xmllint lint;
    const std::string docs[] = {
        "<?xml version=\"1.0\"?>\n<r a='1&amp;2' b=\"&#x42;\"><!-- c --><x>t&lt;u</x><![CDATA[q]]><y/></r>\n<!--e-->",
        "<XRD xmlns='http://docs.oasis-open.org/ns/xri/xrd-1.0'><Link rel='lrdd' href='https://x/?q={uri}'/></XRD>",
    };
    for (const std::string &doc : docs) {
        for (size_t n = 0; n <= doc.size(); ++n) {
            std::string part = doc.substr(0, n);
            EXPECT_EQ(TokenizerAccepts(part), lint.Accepts(part)) << "[" << part << "]";
        }
    }
}

} // namespace
