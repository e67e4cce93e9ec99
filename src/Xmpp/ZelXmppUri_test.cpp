// "xmpp:" addresses read into node, host, port and resource, and written from them.
#include <gtest/gtest.h>

#include <string>

#include "Xmpp/ZelXmppUri.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestText.h"

namespace {

class XmppUri : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(ledger.outstanding(), 0u); }
    ZelLedgerAllocator ledger;
};

struct UriCase {
    const char *text;
    bool ok;
    const char *node;
    const char *host;
    ZelUint32 port;
    const char *resource;
};

TEST_F(XmppUri, TextsReadIntoTheirParts)
{
    const UriCase cases[] = {
        {"xmpp:h", true, "", "h", 5222, ""},
        {"xmpp:n@h:5223/r1/r2", true, "n", "h", 5223, "r1/r2"},
        {"xmpp:n@h/r?a=1;b#frag", true, "n", "h", 5222, "r?a=1&b#frag"},
        {"xmpp:h?join", true, "", "h", 5222, "?join"},
        {"xmpp:h#only", true, "", "h", 5222, "#only"},
        {"XMPP:h", false, "", "", 0, ""},
        {"xmpp", false, "", "", 0, ""},
        {"xmppx:h", false, "", "", 0, ""},
        {"xmpp:", false, "", "", 0, ""},
        {"", false, "", "", 0, ""},
        {"xmpp:h:abc", true, "", "h", 0, ""},
        {"xmpp:h:", true, "", "h", 0, ""},
        {"xmpp:h:65535", true, "", "h", 65535, ""},
        {"xmpp:h:65536", false, "", "", 0, ""},
        {"xmpp:h:99999999999", false, "", "", 0, ""},
        {"xmpp:a@b@c", true, "a", "b@c", 5222, ""},
        {"xmpp:a%40b", true, "a", "b", 5222, ""},
        {"xmpp:a%3Ab", true, "", "a", 0, ""},
        {"xmpp:@h", true, "", "h", 5222, ""},
        {"xmpp:n@", true, "n", "", 5222, ""},
        // A segment's own parameters are not part of node or host; later segments keep theirs.
        {"xmpp:n@h;p=1/r;q=2;s", true, "n", "h", 5222, "r;q=2;s"},
        // Behind an authority only the path is the address.
        {"xmpp://acct@srv/n@h/r", true, "n", "h", 5222, "r"},
        {"xmpp://srv", false, "", "", 0, ""},
        // Nothing is escaped again on the way into the resource.
        {"xmpp:h/a%2Fb%20c", true, "", "h", 5222, "a/b c"},
    };
    for (const UriCase &c : cases) {
        SCOPED_TRACE(c.text);
        ZelXmppUri u;
        ZelXmppUri *got = ZelXmppUriConstructFromString(&u, c.text, ledger);
        ASSERT_EQ(got != nullptr, c.ok);
        if (got == nullptr) continue;
        EXPECT_EQ(got, &u);
        EXPECT_EQ(zeltest::Str(&u.node), c.node);
        EXPECT_EQ(zeltest::Str(&u.host), c.host);
        EXPECT_EQ(u.port, c.port);
        EXPECT_EQ(zeltest::Str(&u.resource), c.resource);
        EXPECT_EQ(u.allocator, static_cast<ZelAllocator *>(ledger));
        ZelXmppUriDestruct(&u);
    }
}

struct PartsCase {
    const char *node;
    const char *host;
    ZelUint32 port;
    const char *resource;
    const char *text;
    ZelUint32 portReadBack;
};

TEST_F(XmppUri, PartsWrittenAsTextAndReadBack)
{
    const PartsCase cases[] = {
        {nullptr, "dummy", 0, nullptr, "xmpp:dummy", 5222},
        {"", "dummy", 0, "", "xmpp:dummy", 5222},
        {"n", "h", 5223, "r", "xmpp:n@h:5223/r", 5223},
        {"n", "h", 65535, nullptr, "xmpp:n@h:65535", 65535},
        {nullptr, "h", 0, "a/b", "xmpp:h/a/b", 5222},
        {nullptr, "", 0, nullptr, "xmpp:", 0},
    };
    for (const PartsCase &c : cases) {
        SCOPED_TRACE(c.text);
        ZelXmppUri u;
        ASSERT_EQ(ZelXmppUriConstruct(&u, c.node, c.host, c.port, c.resource, ledger), &u);
        EXPECT_EQ(zeltest::Str(ZelUriGetString(&u.uri)), c.text);
        EXPECT_EQ(u.port, c.port); // a value built with no port keeps 0
        EXPECT_EQ(zeltest::Str(&u.host), c.host);
        ZelXmppUri back;
        if (ZelXmppUriConstructFromString(&back, ZelUriGetCStr(&u.uri), ledger) != nullptr) {
            EXPECT_EQ(back.port, c.portReadBack);
            EXPECT_EQ(zeltest::Str(&back.host), c.host);
            EXPECT_EQ(zeltest::Str(&back.node), c.node != nullptr ? c.node : "");
            EXPECT_EQ(zeltest::Str(&back.resource), c.resource != nullptr ? c.resource : "");
            ZelXmppUriDestruct(&back);
        } else {
            EXPECT_EQ(c.portReadBack, 0u) << "only the bare scheme has no address to read back";
        }
        ZelXmppUriDestruct(&u);
    }
    ZelXmppUri u;
    EXPECT_EQ(ZelXmppUriConstruct(&u, nullptr, "h", 65536, nullptr, ledger), nullptr);
    EXPECT_EQ(ZelXmppUriConstruct(&u, nullptr, "h", 0xFFFFFFFFu, nullptr, ledger), nullptr);
}

TEST_F(XmppUri, RefusedAllocationsLeaveNothingBehind)
{
    ZelForEachRefusal([](ZelLedgerAllocator &a) {
        ZelXmppUri u;
        if (ZelXmppUriConstructFromString(&u, "xmpp:n%40x@h:5223/r1;p=v/r2?q=1;z#f", a) != nullptr) {
            EXPECT_EQ(zeltest::Str(&u.resource), "r1;p=v/r2?q=1&z#f");
            ZelXmppUriDestruct(&u);
        }
        if (ZelXmppUriConstruct(&u, "n", "h", 5223, "r", a) != nullptr) {
            EXPECT_EQ(zeltest::Str(ZelUriGetString(&u.uri)), "xmpp:n@h:5223/r");
            ZelXmppUriDestruct(&u);
        }
    });
}

} // namespace
