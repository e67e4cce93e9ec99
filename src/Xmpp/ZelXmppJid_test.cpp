// The JID functions: every edge case of splitting and normalising, the bare form of Split equal
// to ToBare, idempotent normalisation, refused allocations leaving nothing behind, and libidn's
// stringprep (node, name and resource profiles) as the oracle for non-ASCII parts, minus the
// intended differences (form C where stringprep uses form KC; characters it prohibits).
#include <gtest/gtest.h>

#include <stringprep.h>

#include <cstring>
#include <string>

#include "Xmpp/ZelXmppJid.h"
#include "common/ZelLedgerAllocator.h"

namespace {

// A constructed string on the ledger, destroyed with the test.
struct JidText {
    explicit JidText(ZelAllocator *a, const std::string &s = "") { ZelStringConstructCStrLen(&s_, s.data(), s.size(), a); }
    ~JidText() { ZelStringDestruct(&s_); }
    JidText(const JidText &) = delete;
    JidText &operator=(const JidText &) = delete;
    ZelString *operator&() { return &s_; }
    std::string str() const { return std::string(ZelStringCStr(&s_), s_.size); }
    ZelString s_;
};

struct JidParts {
    bool ok;
    std::string bare, node, domain, resource;
};

JidParts SplitAll(ZelAllocator *a, const std::string &jid)
{
    JidText in(a, jid), bare(a, "old"), node(a, "old"), domain(a, "old"), resource(a, "old");
    JidParts p;
    p.ok = ZelXmppJidSplit(&in, &bare, &node, &domain, &resource);
    p.bare = bare.str();
    p.node = node.str();
    p.domain = domain.str();
    p.resource = resource.str();
    return p;
}

std::string Normalized(ZelAllocator *a, const std::string &jid, bool *ok)
{
    JidText t(a, jid);
    *ok = ZelXmppJidNormalize(&t);
    return t.str();
}

std::string Bare(ZelAllocator *a, const std::string &jid, bool *ok)
{
    JidText t(a, jid);
    *ok = ZelXmppJidToBare(&t);
    return t.str();
}

// libidn's profile applied to one part; "" with *ok false when it refuses the text.
std::string Stringprep(const std::string &in, const Stringprep_profile *profile, bool *ok)
{
    char buf[1024];
    if (in.size() >= sizeof buf) {
        *ok = false;
        return "";
    }
    std::memcpy(buf, in.c_str(), in.size() + 1);
    *ok = stringprep(buf, sizeof buf, STRINGPREP_NO_UNASSIGNED, profile) == STRINGPREP_OK;
    return *ok ? std::string(buf) : std::string();
}

class XmppJid : public ::testing::Test {
protected:
    ZelLedgerAllocator ledger;
};

} // namespace

TEST_F(XmppJid, SplitsEveryEdgeCase)
{
    struct Case {
        const char *jid;
        JidParts want;
    };
    const Case cases[] = {
        // Node and domain lower-cased, the resource keeps its case.
        {"User@Example/Home", {true, "user@example", "user", "example", "Home"}},
        // No at sign: no node; no slash: no resource (the output is emptied).
        {"Example.COM/Res", {true, "example.com", "", "example.com", "Res"}},
        {"User@Example", {true, "user@example", "user", "example", ""}},
        {"example", {true, "example", "", "example", ""}},
        {"", {true, "", "", "", ""}},
        // Only the first slash separates the resource, which may hold slashes and at signs.
        {"node@domain/a/b@c", {true, "node@domain", "node", "domain", "a/b@c"}},
        // An at sign after the first slash lies in the resource: the domain stays the domain.
        {"domain/res@x", {true, "domain", "", "domain", "res@x"}},
        // The node ends at the first at sign before the slash.
        {"a@b@c/r", {true, "a@b@c", "a", "b@c", "r"}},
        // Blanks around the resource are trimmed; node and domain keep theirs.
        {"u@d/ Home ", {true, "u@d", "u", "d", "Home"}},
        {" u@d /x", {true, " u@d ", " u", "d ", "x"}},
        // An empty node before the at sign: the bare form keeps the at sign (ASCII).
        {"@Example/r", {true, "@example", "", "example", "r"}},
        // A slash with nothing after it: an empty resource.
        {"u@d/", {true, "u@d", "u", "d", ""}},
        // Non-ASCII: the node case-folded then form C, the domain form C then folded; the
        // resource in form C, its spaces mapped, case kept.
        {"\xC3\x9C" "ser@Ex\xC3\xA4mple/R\xC3\xA9s", {true, "\xC3\xBC" "ser@ex\xC3\xA4mple", "\xC3\xBC" "ser", "ex\xC3\xA4mple", "R\xC3\xA9s"}},
        {"Stra\xC3\x9F" "e@d", {true, "strasse@d", "strasse", "d", ""}},
        {"e\xCC\x81@d/r\xE2\x80\x82x\xC2\xA0", {true, "\xC3\xA9@d", "\xC3\xA9", "d", "r x"}},
        {"@D\xC3\x96/r", {true, "d\xC3\xB6", "", "d\xC3\xB6", "r"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.jid);
        const JidParts got = SplitAll(ledger, c.jid);
        EXPECT_EQ(got.ok, c.want.ok);
        EXPECT_EQ(got.bare, c.want.bare);
        EXPECT_EQ(got.node, c.want.node);
        EXPECT_EQ(got.domain, c.want.domain);
        EXPECT_EQ(got.resource, c.want.resource);
    }
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(XmppJid, RefusesWhatNamesNoAddress)
{
    // A blank-only resource fails when the resource is asked for, after the earlier outputs.
    for (const char *jid : {"u@d/ ", "u@d/   ", "u@d/\xE3\x80\x80\xC2\xA0"}) {
        SCOPED_TRACE(jid);
        JidText in(ledger, jid), bare(ledger, "old"), resource(ledger, "old");
        EXPECT_FALSE(ZelXmppJidSplit(&in, &bare, nullptr, nullptr, &resource));
        EXPECT_EQ(bare.str(), "u@d");
        // Without the resource asked for, the split succeeds.
        EXPECT_TRUE(ZelXmppJidSplit(&in, &bare, nullptr, nullptr, nullptr));
        bool ok = true;
        Normalized(ledger, jid, &ok);
        EXPECT_FALSE(ok);
    }
    // Bytes that are not UTF-8 in a non-ASCII node: nothing produced from there on.
    JidText bad(ledger, "\xFF\xFE@d/r"), node(ledger, "old"), domain(ledger, "old");
    EXPECT_FALSE(ZelXmppJidSplit(&bad, nullptr, &node, &domain, nullptr));
    EXPECT_EQ(domain.str(), "old");
    EXPECT_FALSE(ZelXmppJidSplit(nullptr, nullptr, &node, nullptr, nullptr));
    // A full-width solidus in a node or domain, or a full-width at sign in a node, folds to a
    // separator that no address carries there; a zero byte is in no address.
    for (const std::string &jid : {std::string("a\xEF\xBC\x8F" "b@d"), std::string("u@d\xEF\xBC\x8F" "x/r"),
                                  std::string("a\xEF\xBC\xA0" "b@d"), std::string("u\0v@d", 5)}) {
        SCOPED_TRACE(jid);
        bool ok = true;
        Normalized(ledger, jid, &ok);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(SplitAll(ledger, jid).ok);
        Bare(ledger, jid, &ok);
        EXPECT_FALSE(ok);
    }
    // In a domain an at sign stays: the text splits into the same parts again.
    bool folded = false;
    EXPECT_EQ(Normalized(ledger, "u@d\xEF\xBC\xA0" "x", &folded), "u@d@x");
    EXPECT_TRUE(folded);
    EXPECT_EQ(ledger.outstanding(), 3u); // bad, node and domain hold their text
}

TEST_F(XmppJid, NormalizesAndBares)
{
    struct Case {
        const char *jid;
        const char *normalized;
        const char *bare;
    };
    const Case cases[] = {
        {"User@Example/Home", "user@example/Home", "user@example"},
        {"Example/ Res ", "example/Res", "example"},
        {"@Example/r", "example/r", "@example"},
        {"domain/res@x", "domain/res@x", "domain"},
        {"\xC3\x9C" "ser@Ex\xC3\xA4mple/Home", "\xC3\xBC" "ser@ex\xC3\xA4mple/Home", "\xC3\xBC" "ser@ex\xC3\xA4mple"},
        {"@D\xC3\x96/r", "d\xC3\xB6/r", "d\xC3\xB6"},
        // An empty node before a domain that starts with an at sign keeps its at sign, so that
        // the normalised text splits into the same parts again.
        {"@@D\xC3\x96/ ~b/r", "@@d\xC3\xB6/~b/r", "@@d\xC3\xB6"},
        {"@@D/r", "@@d/r", "@@d"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.jid);
        bool ok = false;
        EXPECT_EQ(Normalized(ledger, c.jid, &ok), c.normalized);
        EXPECT_TRUE(ok);
        EXPECT_EQ(Bare(ledger, c.jid, &ok), c.bare);
        EXPECT_TRUE(ok);
        // Normalising twice changes nothing.
        EXPECT_EQ(Normalized(ledger, c.normalized, &ok), c.normalized);
        // Split's bare form is ToBare's.
        EXPECT_EQ(SplitAll(ledger, c.jid).bare, c.bare);

        JidText source(ledger, c.jid);
        ZelString target;
        ASSERT_EQ(ZelXmppJidConstructNormalized(&target, &source), &target);
        EXPECT_EQ(std::string(ZelStringCStr(&target)), c.normalized);
        ZelStringDestruct(&target);
    }
    JidText blank(ledger, "u@d/ ");
    ZelString target;
    EXPECT_EQ(ZelXmppJidConstructNormalized(&target, &blank), nullptr);
    EXPECT_EQ(ledger.outstanding(), 1u);
}

// Form C turns the quads U+2000 and U+2001 into the en and em spaces U+2002 and U+2003, which
// the resource's space mapping turns into U+0020: canonically equivalent resources share one
// form, and what normalises is normal (a resource of quads alone is as blank as one of spaces).
TEST_F(XmppJid, CanonicallyEquivalentSpacesInTheResourceShareOneForm)
{
    struct Case {
        const char *jid;
        const char *normalized; // nullptr: refused
    };
    const Case cases[] = {
        {"a@b/\xE2\x80\x80x", "a@b/x"},
        {"a@b/\xE2\x80\x82x", "a@b/x"},
        {"a@b/x\xE2\x80\x81y\xE2\x80\x80", "a@b/x y"},
        {"a@b/x\xE2\x80\x83y\xE2\x80\x82", "a@b/x y"},
        {"a@b/\xC3\xA9\xE2\x80\x80\xC3\xA9", "a@b/\xC3\xA9 \xC3\xA9"},
        // A quad before a slash of the resource: its space trimmed, the slash kept.
        {"/\xE2\x80\x80/", "//"},
        {"/\xE2\x80\x80", nullptr},
        {"a@b/\xE2\x80\x81\xE2\x80\x80", nullptr},
        {"a@b/\xE2\x80\x83", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.jid);
        bool ok = false;
        const std::string once = Normalized(ledger, c.jid, &ok);
        EXPECT_EQ(ok, c.normalized != nullptr);
        EXPECT_EQ(SplitAll(ledger, c.jid).ok, c.normalized != nullptr);
        if (c.normalized == nullptr) continue;
        EXPECT_EQ(once, c.normalized);
        EXPECT_EQ(Normalized(ledger, once, &ok), once);
        EXPECT_TRUE(ok);
    }
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST_F(XmppJid, RefusedAllocationsLeaveNothing)
{
    const std::string jid = "\xC3\x9C" "ser@Ex\xC3\xA4mple/R\xC3\xA9s \xC2\xA0";
    ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        JidText in(a, jid);
        if (in.s_.size != jid.size()) return;
        JidText bare(a), node(a), domain(a), resource(a);
        if (ZelXmppJidSplit(&in, &bare, &node, &domain, &resource)) {
            EXPECT_EQ(resource.str(), "R\xC3\xA9s");
        }
        ZelString target;
        if (ZelXmppJidConstructNormalized(&target, &in) != nullptr) {
            EXPECT_EQ(std::string(ZelStringCStr(&target)), "\xC3\xBC" "ser@ex\xC3\xA4mple/R\xC3\xA9s");
            ZelStringDestruct(&target);
        }
        JidText t(a, jid);
        if (t.s_.size == jid.size() && ZelXmppJidToBare(&t)) {
            EXPECT_EQ(t.str(), "\xC3\xBC" "ser@ex\xC3\xA4mple");
        }
    });
}

// Non-ASCII parts against libidn's profiles: equal wherever form C and form KC agree and
// stringprep prohibits nothing; the intended differences are checked as differences.
TEST_F(XmppJid, AgreesWithStringprepWhereTheRulesMeet)
{
    struct Case {
        const char *node;     // also used as the domain
        const char *resource;
    };
    const Case agree[] = {
        {"\xC3\x9Cn\xC3\xAF" "code", "R\xC3\xA9sum\xC3\xA9"},
        {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xD0\x9C\xD0\xBE\xD1\x81"},
        {"\xCE\xA3\xCE\x8A\xCE\xA3\xCE\xA5\xCE\xA6\xCE\x9F\xCE\xA3", "\xCE\xA3\xCE\xB1"},
        {"Stra\xC3\x9F" "e", "Stra\xC3\x9F" "e"},
        {"e\xCC\x81t\xC3\xA9", "e\xCC\x81t\xC3\xA9"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"\xC3\x85ngstr\xC3\xB6m", "A\xCC\x8Angstr\xC3\xB6m"},
    };
    for (const Case &c : agree) {
        SCOPED_TRACE(c.node);
        bool refNodeOk = false, refDomainOk = false, refResOk = false;
        const std::string refNode = Stringprep(c.node, stringprep_xmpp_nodeprep, &refNodeOk);
        const std::string refDomain = Stringprep(c.node, stringprep_nameprep, &refDomainOk);
        const std::string refRes = Stringprep(c.resource, stringprep_xmpp_resourceprep, &refResOk);
        ASSERT_TRUE(refNodeOk && refDomainOk && refResOk);
        const JidParts p = SplitAll(ledger, std::string(c.node) + "@" + c.node + "/" + c.resource);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.node, refNode);
        EXPECT_EQ(p.domain, refDomain);
        EXPECT_EQ(p.resource, refRes);
    }
    // Form C keeps compatibility characters that form KC replaces (circled one, ligature ij).
    for (const char *part : {"x\xE2\x91\xA0", "\xC4\xB3" "s"}) {
        bool ok = false;
        const std::string ref = Stringprep(part, stringprep_xmpp_resourceprep, &ok);
        ASSERT_TRUE(ok);
        const JidParts p = SplitAll(ledger, std::string("d/") + part);
        EXPECT_EQ(p.resource, part);
        EXPECT_NE(p.resource, ref);
    }
    // A character stringprep prohibits in a node (a left-to-right mark) is kept here.
    bool ok = true;
    Stringprep("a\xE2\x80\x8E\xC3\xA9", stringprep_xmpp_nodeprep, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(SplitAll(ledger, "a\xE2\x80\x8E\xC3\xA9@d").node, "a\xE2\x80\x8E\xC3\xA9");
}
