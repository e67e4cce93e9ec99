/*
 * Checks the URI module through its public functions and two internal steps, comparing whole
 * results instead of single fields. Describe flattens the stored parts into one line and Written
 * produces a fresh text from them, so a test can hold parts, stored text and rewritten text
 * against each other. Memory comes from ledger allocators, which report what is still held and can
 * refuse requests; the memory test repeats each operation under such refusals. URIs and strings
 * are plain C structs here, so each successful construct needs its own destruct, while a construct
 * that returned NULL must not be followed by one.
 */
#include "Utils/ZelUri.h"

#include <gtest/gtest.h>

#include <string>

#include "Utils/ZelUriInternal.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestText.h"

namespace {

using zeltest::Str;

// Writes name=value pairs joined by commas. The '=' is written even for an empty value, so "q=1&r"
// gives "q=1,r=", and a parameter without '=' looks the same as one with nothing after it.
std::string Params(const ZelVector_ZelUriParam *v)
{
    std::string out;
    for (const ZelUriParam *p = v->begin; p != v->end; ++p) {
        // Each pair adds at least its '=', so out is non-empty from the second pair on, even when
        // names and values are empty.
        if (!out.empty()) out += ',';
        out += Str(&p->name) + "=" + Str(&p->value);
    }
    return out;
}

// Every part of a URI on one line: scheme|user|host|port|params|segments|query|fragment.
std::string Describe(const ZelUri *u)
{
    std::string segs;
    for (const ZelUriPath *s = u->pathSegments.begin; s != u->pathSegments.end; ++s) {
        if (!segs.empty()) segs += ',';
        segs += Str(&s->name);
        // Braces appear only when the segment has parameters: "x" stands alone, while "y;t=tcp"
        // becomes "y{t=tcp}".
        if (!ZelVector_ZelUriParamEmpty(&s->params)) segs += "{" + Params(&s->params) + "}";
    }
    // The stored text and the host:port cache are not part of this line, so tests that care about
    // them compare them separately.
    return Str(&u->scheme) + "|" + Str(&u->user) + "|" + Str(&u->host) + "|" + std::to_string(u->port) + "|" +
           Params(&u->params) + "|" + segs + "|" + Params(&u->queryParams) + "|" + Str(&u->fragment);
}

// A fresh unescaped writing of the parts (what `text` must always equal).
std::string Written(const ZelUri *u, ZelAllocator *a)
{
    ZelString out;
    ZelStringConstructDefault(&out, a);
    // Passing false forces a writing from the parts; with true the stored text would be compared
    // with itself. EXPECT is used because a gtest ASSERT returns without a value, which this
    // non-void function cannot do.
    EXPECT_EQ(ZelUriToString(u, &out, false), &out);
    std::string s = Str(&out);
    ZelStringDestruct(&out);
    return s;
}

// One row of the parse table: parts is the expected Describe line, and text is expected both from
// the stored string and from a fresh writing.
struct ParseCase {
    const char *input;
    const char *parts;
    const char *text;
};

class ZelUriTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so every test starts with its own ledger. It must
    // outlive the URIs built on it, which is why they are destructed inside the test bodies.
    ZelLedgerAllocator ledger;
};

// The expected text is a normal form, not the input. In the first row the empty segment between x
// and y and the empty query piece vanish, ';' in the query comes back as '&', and "s=" loses its
// '=', giving "?q=1&r&s".
TEST_F(ZelUriTest, ParsesIntoPartsAndWritesTheNormalForm)
{
    // Text without a ':' lands wholly in the scheme, so "/a/b" is written back as "/a/b:". Port
    // numbers saturate instead of wrapping: 18446744073709551617 is 2^64 + 1 and must give
    // 4294967295, not 1. A port is not limited to 16 bits, as 70000 shows.
    const ParseCase cases[] = {
        {"s://h:80;a=1/x//y;t=tcp/?q=1&&r;s=#f", "s||h|80|a=1|x,y{t=tcp}|q=1,r=,s=|f", "s://h:80;a=1/x/y;t=tcp?q=1&r&s#f"},
        {"abc", "abc|||0||||", "abc:"},
        {"/a/b", "/a/b|||0||||", "/a/b:"},
        {"s:a/b", "s|||0||a,b||", "s:a/b"},
        {"s://", "s|||0||||", "s:"},
        {"://h/p", "||h|0||p||", "//h/p"},
        {"s:///p", "s|||0||p||", "s:p"},
        {"s://h/a//b/", "s||h|0||a,b||", "s://h/a/b"},
        {"s://h/", "s||h|0||||", "s://h"},
        {"s://h/;&/x", "s||h|0||x||", "s://h/x"},
        {"s://h/;p=1", "s||h|0||p=1||", "s://h/p=1"},
        {"s://h/x;&a=1&&;b;", "s||h|0||x{a=1,b=}||", "s://h/x;a=1;b"},
        {"s://h;&a&;b=;", "s||h|0|a=,b=|||", "s://h;a;b"},
        {"s://h?a&a=&=b&a=b=c", "s||h|0|||a=,a=,=b,a=b=c|", "s://h?a&a&=b&a=b=c"},
        {"s://h?a=1;b=2", "s||h|0|||a=1,b=2|", "s://h?a=1&b=2"},
        {"s://h?", "s||h|0||||", "s://h"},
        {"s://h#", "s||h|0||||", "s://h"},
        {"s://h/p#a?b", "s||h|0||p||a?b", "s://h/p#a?b"},
        {"s://h#a#b", "s||h|0||||a#b", "s://h#a#b"},
        {"s://u:secret@h/x", "s|u|h|0||x||", "s://u@h/x"},
        {"s://u@", "s||u|0||||", "s://u"},
        {"s://h;x@y/p", "s||h|0|x@y=|p||", "s://h;x@y/p"},
        {"s://h:/p", "s||h|0||p||", "s://h/p"},
        {"s://h:x", "s||h|0||||", "s://h"},
        {"s://h:70000", "s||h|70000||||", "s://h:70000"},
        {"s://h:99999999999", "s||h|4294967295||||", "s://h:4294967295"},
        {"s://h:18446744073709551617", "s||h|4294967295||||", "s://h:4294967295"},
        {"s://h:-1", "s||h|4294967295||||", "s://h:4294967295"},
        {"s://h: 8080/", "s||h|8080||||", "s://h:8080"},
        {"xmpp:alice@example.com:5222/res/two", "xmpp|||0||alice@example.com:5222,res,two||", "xmpp:alice@example.com:5222/res/two"},
        {"mrsp://a@b:4000/seg;transport=tcp", "mrsp|a|b|4000||seg{transport=tcp}||", "mrsp://a@b:4000/seg;transport=tcp"},
        // IP literals keep their brackets out of the host and their colons out of the port.
        {"s://[::1]:80/x", "s||::1|80||x||", "s://[::1]:80/x"},
        {"s://u@[fe80::1]/", "s|u|fe80::1|0||||", "s://u@[fe80::1]"},
        {"s://[::1]", "s||::1|0||||", "s://[::1]"},
        {"s://[::1", "s||[|0||||", "s://["},
        // Decoding happens after splitting, per piece.
        {"s://h/a%2Fb", "s||h|0||a/b||", "s://h/a/b"},
        {"s://a%40b@h/a+b/%2B?k%3D=v%26#%23", "s|a@b|h|0||a b,+|k==v&|#", "s://a@b@h/a b/+?k==v&##"},
        {"s://h/%zz/%4g/%/x%4", "s||h|0||%zz,%4g,%,x%4||", "s://h/%zz/%4g/%/x%4"},
        {"s://h%3Ax/", "s||h:x|0||||", "s://[h:x]"},
    };
    for (const ParseCase &c : cases) {
        ZelUri u;
        // Leaving the test on failure is correct here because a failed constructor holds nothing,
        // so u needs no destruct.
        ASSERT_EQ(ZelUriConstructFromString(&u, c.input, ledger), &u) << c.input;
        EXPECT_EQ(Describe(&u), c.parts) << c.input;
        EXPECT_STREQ(ZelUriGetCStr(&u), c.text) << c.input;
        EXPECT_EQ(Written(&u, ledger), c.text) << c.input;
        ZelUriDestruct(&u);
    }
    // Checked once after all rows: a block kept by any of them shows up here, though not which row
    // kept it.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(ZelUriTest, TextOfAnIpLiteralParsesBackToTheSameParts)
{
    for (const char *input : {"s://[::1]:80/x", "s://h%3Ax:9/", "s://u@[2001:db8::7]:443/a;b=c?d=e#f"}) {
        ZelUri u, v;
        ASSERT_NE(ZelUriConstructFromString(&u, input, ledger), nullptr);
        ASSERT_NE(ZelUriConstructFromString(&v, ZelUriGetCStr(&u), ledger), nullptr);
        EXPECT_EQ(Describe(&u), Describe(&v)) << input;
        ZelUriDestruct(&u);
        ZelUriDestruct(&v);
    }
}

TEST_F(ZelUriTest, BuildsFromPartsAndEscapesOnRequest)
{
    ZelUri u;
    // The URI parameters come without a leading ';' and the query without '?'. Parameters, path
    // and query are split and decoded as in a parsed text: "q=a+b;r=%2F" gives the values "a b"
    // and "/".
    ASSERT_NE(ZelUriConstruct(&u, "https", "a b", "h\xC3\xA9", 8443, "x=1&y", "/a b/\xC3\xA9;k=v v//~-._/", "q=a+b;r=%2F",
                              "f g", ledger),
              nullptr);
    EXPECT_EQ(Describe(&u), "https|a b|h\xC3\xA9|8443|x=1,y=|a b,\xC3\xA9{k=v v},~-._|q=a b,r=/|f g");
    EXPECT_STREQ(ZelUriGetCStr(&u), "https://a b@h\xC3\xA9:8443;x=1;y/a b/\xC3\xA9;k=v v/~-._?q=a b&r=/#f g");

    ZelString out;
    ZelStringConstructDefault(&out, ledger);
    // Escaping works byte by byte, so the two bytes C3 A9 become "%C3%A9", and a space becomes
    // "%20", not '+'. No '/' is written before the first segment; a caller that needs one adds it.
    EXPECT_TRUE(UriAppendPathQueryFragment(&u, 0, &out, true));
    EXPECT_EQ(Str(&out), "a%20b/%C3%A9;k=v%20v/~-._?q=a%20b&r=%2F#f%20g");
    // The ">" already in out must survive, which shows that the function appends.
    ZelStringAssignCStr(&out, ">");
    EXPECT_TRUE(UriAppendPathQueryFragment(&u, 1, &out, false));
    EXPECT_EQ(Str(&out), ">\xC3\xA9;k=v v/~-._?q=a b&r=/#f g");
    ZelStringAssignCStr(&out, ">");
    // There are three segments, so first = 3 selects none of them, yet the query and fragment are
    // still written.
    EXPECT_TRUE(UriAppendPathQueryFragment(&u, 3, &out, false));
    EXPECT_EQ(Str(&out), ">?q=a b&r=/#f g");
    ZelStringDestruct(&out);
    ZelUriDestruct(&u);

    ZelUri v;
    ASSERT_NE(ZelUriConstruct(&v, "", "", "::1", 5060, "", "a/b", "", "", ledger), nullptr);
    // An empty scheme is written without its ':', so the text starts at "//".
    EXPECT_STREQ(ZelUriGetCStr(&v), "//[::1]:5060/a/b");
    ZelUriDestruct(&v);
    ZelUri w;
    ASSERT_NE(ZelUriConstruct(&w, "s", "", "h", 0, "", "a%2Fb", "", "", ledger), nullptr);
    // out was destructed above, so it has to be constructed again before reuse.
    ZelStringConstructDefault(&out, ledger);
    UriAppendPathQueryFragment(&w, 0, &out, true);
    // The path "a%2Fb" is one segment named "a/b". Only the escaped writing keeps that slash apart
    // from a separator; the plain text below shows "/a/b".
    EXPECT_EQ(Str(&out), "a%2Fb");
    EXPECT_STREQ(ZelUriGetCStr(&w), "s://h/a/b");
    ZelStringDestruct(&out);
    ZelUriDestruct(&w);
}

TEST_F(ZelUriTest, DefaultIsEmpty)
{
    ZelUri u;
    ASSERT_EQ(ZelUriConstructDefault(&u, ledger), &u);
    EXPECT_EQ(Describe(&u), "|||0||||");
    // With nothing set the text is empty, not ":", and the pointer is still a valid empty string.
    EXPECT_STREQ(ZelUriGetCStr(&u), "");
    EXPECT_EQ(ZelUriGetNumPathSegments(&u), 0u);
    ZelUriDestruct(&u);
}

TEST_F(ZelUriTest, LookupsTakeTheFirstMatch)
{
    ZelUri u;
    ASSERT_NE(ZelUriConstructFromString(&u, "s://h/a;t=1;t=2;e/b?x=1&y&x=2", ledger), nullptr);
    EXPECT_EQ(ZelUriGetNumPathSegments(&u), 2u);
    EXPECT_STREQ(ZelUriGetPathSegmentCStr(&u, 1), "b");
    EXPECT_EQ(Str(ZelUriGetPathSegment(&u, 0)), "a");
    EXPECT_EQ(ZelUriGetPathSegment(&u, 2), nullptr);
    EXPECT_EQ(ZelUriGetPathSegmentCStr(&u, 2), nullptr);
    EXPECT_EQ(Str(ZelUriGetPathSegmentParam(&u, 0, "t")), "1");
    // "e" is present without a value, so the result is an empty string; NULL is reserved for a
    // name that is absent or an index out of range.
    EXPECT_EQ(Str(ZelUriGetPathSegmentParam(&u, 0, "e")), "");
    EXPECT_EQ(ZelUriGetPathSegmentParam(&u, 0, "T"), nullptr);
    EXPECT_EQ(ZelUriGetPathSegmentParam(&u, 1, "t"), nullptr);
    EXPECT_EQ(ZelUriGetPathSegmentParam(&u, 5, "t"), nullptr);
    EXPECT_STREQ(ZelUriGetQueryParamCStr(&u, "x"), "1");
    EXPECT_STREQ(ZelUriGetQueryParamCStr(&u, "y"), "");
    EXPECT_EQ(ZelUriGetQueryParamCStr(&u, "z"), nullptr);
    // Names must match in full: "xx" does not find "x".
    EXPECT_EQ(ZelUriGetQueryParam(&u, "xx"), nullptr);
    // The result points at the member itself, so it is valid only as long as the URI is.
    EXPECT_EQ(ZelUriGetString(&u), &u.text);
    ZelUriDestruct(&u);
}

TEST_F(ZelUriTest, HostPortIsBuiltOnceAndFollowsAssignment)
{
    ZelUri u, v;
    ASSERT_NE(ZelUriConstructFromString(&u, "s://h/x", ledger), nullptr);
    ASSERT_NE(ZelUriConstructFromString(&v, "s://[::1]:5222", ledger), nullptr);
    // Port 0 is spelled out here, unlike in the URI text, where it is omitted.
    EXPECT_EQ(Str(ZelUriGetHostPort(&u)), "h:0");
    EXPECT_TRUE(u.hostPortValid);
    EXPECT_EQ(Str(ZelUriGetHostPort(&v)), "[::1]:5222");
    u.port = 9; // the cache is not rebuilt by later calls
    EXPECT_EQ(Str(ZelUriGetHostPort(&u)), "h:0");

    ZelUri w;
    ASSERT_NE(ZelUriConstructFromString(&w, "t://other:7/y", ledger), nullptr);
    EXPECT_EQ(ZelUriAssign(&u, &w), &u);
    // The assignment takes over the source's cache state. w had none yet, so u drops its "h:0" and
    // the next request builds "other:7".
    EXPECT_FALSE(u.hostPortValid);
    EXPECT_EQ(Str(ZelUriGetHostPort(&u)), "other:7");
    EXPECT_EQ(Describe(&u), Describe(&w));
    EXPECT_STREQ(ZelUriGetCStr(&u), "t://other:7/y");
    EXPECT_EQ(ZelUriAssign(&w, &v), &w);
    // v's cache was already built, so w receives it ready to use without a request of its own.
    EXPECT_TRUE(w.hostPortValid);
    EXPECT_EQ(Str(&w.hostPort), "[::1]:5222");
    EXPECT_EQ(ZelUriAssign(&w, &w), &w);
    ZelUriDestruct(&u);
    ZelUriDestruct(&v);
    ZelUriDestruct(&w);
}

TEST_F(ZelUriTest, AppendPathSegmentKeepsSlashesAndRejectsEmptyPieces)
{
    ZelUri u;
    ASSERT_NE(ZelUriConstructFromString(&u, "https://h", ledger), nullptr);
    EXPECT_EQ(ZelUriAppendPathSegment(&u, ".well-known"), 1u);
    EXPECT_EQ(ZelUriAppendPathSegment(&u, "host-meta"), 2u);
    // '/' does not split here, so this adds a single segment named "a/b" with parameter c, and the
    // count rises by one.
    EXPECT_EQ(ZelUriAppendPathSegment(&u, "a/b;c=d"), 3u);
    EXPECT_STREQ(ZelUriGetCStr(&u), "https://h/.well-known/host-meta/a/b;c=d");
    EXPECT_STREQ(ZelUriGetPathSegmentCStr(&u, 2), "a/b");
    // A successful append returns at least 1, which leaves 0 free to mean failure.
    EXPECT_EQ(ZelUriAppendPathSegment(&u, ""), 0u);
    EXPECT_EQ(ZelUriAppendPathSegment(&u, ";"), 0u);
    EXPECT_EQ(ZelUriAppendPathSegment(&u, "&;&"), 0u);
    EXPECT_EQ(ZelUriGetNumPathSegments(&u), 3u);
    ZelUriDestruct(&u);
}

TEST_F(ZelUriTest, StringFormsAgreeAndAppendDiffers)
{
    ZelUri u;
    ASSERT_NE(ZelUriConstructFromString(&u, "s://u@h:1/p?q#f", ledger), nullptr);
    ZelString out;
    ZelStringConstructCStr(&out, "old", ledger);
    // The old content is discarded even though the stored text is used; the append below with the
    // same flag keeps it.
    EXPECT_EQ(ZelUriToString(&u, &out, true), &out);
    EXPECT_EQ(Str(&out), "s://u@h:1/p?q#f");
    EXPECT_TRUE(ZelUriAppendToString(&u, &out, true));
    EXPECT_EQ(Str(&out), "s://u@h:1/p?q#fs://u@h:1/p?q#f");
    EXPECT_TRUE(ZelUriAppendToString(&u, &out, false)); // a fresh writing replaces the content
    EXPECT_EQ(Str(&out), "s://u@h:1/p?q#f");
    ZelStringDestruct(&out);
    ZelUriDestruct(&u);
}

TEST(ZelUriPercentDecode, DecodesOnlyWellFormedEscapes)
{
    // want is a std::string because the "%00" row expects a zero byte, at which a plain C string
    // would end.
    struct Case { const char *in; std::string want; };
    // In "%%41" the first '%' is not followed by two hexadecimal digits and stays; decoding
    // resumes at the very next byte, so "%41" still gives "A". "%-1" and "% 1" make sure that a
    // sign or a space is not accepted as part of a number.
    const Case cases[] = {
        {"%41", "A"}, {"%2B", "+"}, {"%2b%2F", "+/"}, {"a+b", "a b"}, {"%4g", "%4g"}, {"%zz", "%zz"},
        {"%", "%"}, {"%4", "%4"}, {"100%", "100%"}, {"%%41", "%A"}, {"%-1", "%-1"}, {"% 1", "% 1"},
        {"%00", std::string(1, '\0')}, {"%C3%A9", "\xC3\xA9"}, {"", ""},
    };
    ZelLedgerAllocator ledger;
    for (const Case &c : cases) {
        ZelString out;
        ZelStringConstructCStr(&out, "pre:", ledger);
        EXPECT_TRUE(UriPercentDecodeAppend(&out, c.in));
        EXPECT_EQ(Str(&out), "pre:" + c.want) << c.in;
        ZelStringDestruct(&out);
    }
    ZelString out;
    ZelStringConstructDefault(&out, ledger);
    // Refusing starts only after out was constructed, so the failure comes from the append.
    ledger.refuseAll();
    EXPECT_FALSE(UriPercentDecodeAppend(&out, "abc%41"));
    ledger.refuseNone();
    ZelStringDestruct(&out);
}

TEST(ZelUriMemory, EveryRefusalFailsCleanly)
{
    const char *text = "s://u:p@h:80;a=1&b/x;k=v//y?q=1&r#f";
    ZelLedgerAllocator scratch; // for the checks' own strings, never refusing
    // src lives on its own ledger, so refusals in the runs below never touch the expected values.
    ZelLedgerAllocator source;
    ZelUri src;
    ASSERT_NE(ZelUriConstructFromString(&src, text, source), nullptr);
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelUri u;
        if (ZelUriConstructFromString(&u, text, ledger) == nullptr) return;
        // A refusal anywhere fails the parse: a URI that silently lost a segment or a parameter
        // would name another resource.
        EXPECT_EQ(Describe(&u), Describe(&src));
        EXPECT_EQ(Written(&u, scratch), ZelStringCStr(&u.text));
        ZelUriDestruct(&u);
    });
    // Building src's cache first makes the assignment test below copy a filled host:port as well.
    ASSERT_NE(ZelUriGetHostPort(&src), nullptr);
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // The copy lives on the source's allocators; refusals come from a copy of src made on
        // the ledger.
        ZelUri onLedger;
        if (ZelUriConstructFromString(&onLedger, text, ledger) == nullptr) return;
        if (ZelUriGetHostPort(&onLedger) == nullptr) {
            // A failed build must not mark the cache as valid, or a later call would hand out an
            // empty host:port.
            EXPECT_FALSE(onLedger.hostPortValid);
            ZelUriDestruct(&onLedger);
            return;
        }
        ZelUri copy;
        if (ZelUriConstructCopy(&copy, &onLedger) != nullptr) {
            EXPECT_EQ(Describe(&copy), Describe(&onLedger));
            EXPECT_EQ(Str(&copy.text), Str(&onLedger.text));
            ZelUriDestruct(&copy);
        }
        ZelUriDestruct(&onLedger);
    });
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelUri u;
        if (ZelUriConstructFromString(&u, "z://short", ledger) == nullptr) return;
        if (ZelUriAssign(&u, &src) != nullptr) {
            EXPECT_EQ(Describe(&u), Describe(&src));
        }
        // Checked whether or not the assignment succeeded: after a refusal u need not equal either
        // URI, but its text must still describe the parts it holds.
        EXPECT_EQ(Written(&u, scratch), Str(&u.text));
        ZelUriDestruct(&u);
    });
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelUri u;
        if (ZelUriConstructFromString(&u, "s://h/a", ledger) == nullptr) return;
        // Snapshots as std::string do not use the ledger, so a refusal cannot disturb them.
        const std::string before = Describe(&u), beforeText = Str(&u.text);
        const ZelSizeT n = ZelUriAppendPathSegment(&u, "b;c=d");
        // The append is all or nothing: a refusal leaves both parts and text as they were, never a
        // segment without its parameter.
        if (n == 0) {
            EXPECT_EQ(Describe(&u), before);
            EXPECT_EQ(Str(&u.text), beforeText);
        } else {
            EXPECT_EQ(n, 2u);
            EXPECT_EQ(Describe(&u), "s||h|0||a,b{c=d}||");
            EXPECT_EQ(Written(&u, scratch), Str(&u.text));
        }
        ZelUriDestruct(&u);
    });
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelString out;
        if (ZelStringConstructDefault(&out, ledger) == nullptr) return;
        // After a NULL result the content of out is not checked, but it must still be
        // destructible.
        if (ZelUriToString(&src, &out, false) != nullptr) {
            EXPECT_EQ(Str(&out), Str(&src.text));
        }
        ZelStringDestruct(&out);
    });
    ZelUriDestruct(&src);
}

TEST(ZelUriVector, VectorsOfUrisCopyTheirElements)
{
    ZelLedgerAllocator ledger;
    ZelVector_ZelUri v;
    ZelVector_ZelUriConstruct(&v, ledger);
    ZelUri u;
    ASSERT_NE(ZelUriConstructFromString(&u, "s://h/x", ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelUriPushBack(&v, &u));
    ASSERT_TRUE(ZelVector_ZelUriPushBack(&v, &u));
    ASSERT_TRUE(ZelVector_ZelUriPushBack(&v, &u));
    ZelUriDestruct(&u);
    // u is already destructed, so reading the element works only if the vector holds its own copy.
    EXPECT_STREQ(ZelUriGetCStr(ZelVector_ZelUriAt(&v, 2)), "s://h/x");
    ZelVector_ZelUriDestruct(&v);
}

} // namespace
