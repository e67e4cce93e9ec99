/*
 * Feeds host-meta documents held as string literals to ZelHostMetaXrdCreateFromXml and checks the
 * tree that comes back, or that none does. The helpers unwrap the generated types layer by layer,
 * from the XRD to its content and from a Link to its attributes, and borrow from the tree, so they
 * are used before ZelHostMetaXrdDestroy. Presence functions take the outer wrapper while vectors
 * and strings are read from its Impl. One test reads the static schema records instead, and the
 * last repeats the parse while allocations are refused.
 */
#include "Web/ZelHostMeta.h"

#include <gtest/gtest.h>

#include <string>

#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestText.h"

namespace {

using zeltest::Str;

const ZelHostMetaXrdTypeS0Impl *Content(const ZelHostMetaXrdType *xrd)
{
    return ZelHostMetaXrdTypeS0GetImpl_(&ZelHostMetaXrdTypeGetImpl_(xrd)->content);
}

// The index is not checked here: i must be below the size of the Link vector, which the caller
// asserts first.
const ZelHostMetaLinkTypeAttrsImpl *LinkAttrs(const ZelHostMetaXrdType *xrd, size_t i)
{
    const ZelHostMetaLinkType *link = ZelVector_ZelHostMetaLinkTypeAt(&Content(xrd)->Link, i);
    return ZelHostMetaLinkTypeAttrsGetImpl_(&ZelHostMetaLinkTypeGetImpl_(link)->attributes);
}

// What the XMPP plug-in does with the document: the href of the first Link whose rel names the
// websocket connection method.
std::string WebsocketUri(const ZelHostMetaXrdType *xrd)
{
    const ZelHostMetaXrdTypeS0 *s0 = &ZelHostMetaXrdTypeGetImpl_(xrd)->content;
    // Presence is asked before the vector is read, so an XRD without any Link gives an empty
    // string here.
    if (!ZelHostMetaXrdTypeS0HasLink(s0)) return "";
    for (size_t i = 0; i < ZelVector_ZelHostMetaLinkTypeSize(&Content(xrd)->Link); ++i) {
        const ZelHostMetaLinkType *link = ZelVector_ZelHostMetaLinkTypeAt(&Content(xrd)->Link, i);
        const ZelHostMetaLinkTypeAttrs *attrs = &ZelHostMetaLinkTypeGetImpl_(link)->attributes;
        const ZelHostMetaLinkTypeAttrsImpl *a = ZelHostMetaLinkTypeAttrsGetImpl_(attrs);
        // HasRel comes first so that an absent rel is not read as a string. The first match
        // decides: if it has no href the result is empty, and later Links are not tried. In
        // kExample, Links 0 and 1 have the rels lrdd and xbosh, so Link 2 supplies the URI.
        if (ZelHostMetaLinkTypeAttrsHasRel(attrs) && Str(&a->rel) == "urn:xmpp:alt-connections:websocket")
            return ZelHostMetaLinkTypeAttrsHasHref(attrs) ? Str(&a->href) : "";
    }
    return "";
}

class HostMeta : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so tests do not share a ledger, but all rows
    // of DocumentShapes do.
    ZelLedgerAllocator ledger;
};

// The host-meta document of RFC 6415 in its XML form, with the XMPP connection methods of
// XEP-0156 added.
const char kExample[] =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<XRD xmlns='http://docs.oasis-open.org/ns/xri/xrd-1.0'\n"
    "     xmlns:hm='http://host-meta.net/xrd/1.0'>\n"
    "\n"
    "  <Link rel='lrdd'\n"
    "        type='application/xrd+xml'\n"
    "        template='http://example.com/describe?uri={uri}'>\n"
    "    <Title>Resource Descriptor</Title>\n"
    "  </Link>\n"
    "  <Link rel='urn:xmpp:alt-connections:xbosh' href='https://example.com/http-bind'/>\n"
    "  <Link rel='urn:xmpp:alt-connections:websocket' href='wss://example.com:443/ws'/>\n"
    "\n"
    "  <hm:Host>example.com</hm:Host>\n"
    "</XRD>\n";

TEST_F(HostMeta, ExampleDocumentParses)
{
    ZelHostMetaXrdType *xrd = ZelHostMetaXrdCreateFromXml(kExample, 0, ledger);
    ASSERT_NE(xrd, nullptr);
    // ASSERT rather than EXPECT, because the lines below index the vector at 0 and 1.
    ASSERT_EQ(ZelVector_ZelHostMetaLinkTypeSize(&Content(xrd)->Link), 3u);
    EXPECT_EQ(Str(&LinkAttrs(xrd, 0)->rel), "lrdd");
    EXPECT_EQ(LinkAttrs(xrd, 0)->presence[0] & 2u, 0u); // no href; type and template are not kept
    EXPECT_EQ(Str(&LinkAttrs(xrd, 1)->href), "https://example.com/http-bind");
    EXPECT_EQ(WebsocketUri(xrd), "wss://example.com:443/ws");
    // Only hm:Host counts here. Title is nested in the first Link, so it adds nothing to the XRD's
    // own list of other elements.
    ASSERT_EQ(ZelVector_ZelStringSize(&Content(xrd)->any), 1u);
    // The kept element declares the prefix that the document element bound.
    EXPECT_EQ(Str(ZelVector_ZelStringAt(&Content(xrd)->any, 0)),
              "<hm:Host xmlns:hm=\"http://host-meta.net/xrd/1.0\">example.com</hm:Host>");
    ZelHostMetaXrdDestroy(xrd);
}

TEST_F(HostMeta, DocumentShapes)
{
    // links and others are the expected sizes of the Link and any vectors, and are not looked at
    // when parses is false. Position matters, not just the name: once Subject has been met, the
    // Link after it goes to any as well, hence 0 links and 2 others.
    struct Case {
        const char *what;
        const char *text;
        bool parses;
        size_t links;
        size_t others;
    } const cases[] = {
        {"empty XRD", "<XRD xmlns='http://docs.oasis-open.org/ns/xri/xrd-1.0'/>", true, 0, 0},
        {"a Link after another child is raw text",
         "<XRD xmlns='http://docs.oasis-open.org/ns/xri/xrd-1.0'><Subject>s</Subject><Link rel='a' href='b'/></XRD>", true,
         0, 2},
        {"prefixed", "<x:XRD xmlns:x='http://docs.oasis-open.org/ns/xri/xrd-1.0'><x:Link rel='r'/></x:XRD>", true, 1, 0},
        {"other namespace", "<XRD xmlns='urn:other'><Link rel='r'/></XRD>", false, 0, 0},
        {"other root", "<XRDS xmlns='http://docs.oasis-open.org/ns/xri/xrd-1.0'/>", false, 0, 0},
        {"not XML", "XRD", false, 0, 0},
        {"unclosed", "<XRD xmlns='http://docs.oasis-open.org/ns/xri/xrd-1.0'><Link rel='r'/>", false, 0, 0},
        // What an element declares ends with it: its siblings after it do not see it.
        {"a prefix bound by a closed empty Link",
         "<XRD xmlns='http://docs.oasis-open.org/ns/xri/xrd-1.0'><Link xmlns:hm='urn:x' rel='r'/><hm:Host>h</hm:Host></XRD>", false,
         0, 0},
        {"a prefix bound by a closed Link",
         "<XRD xmlns='http://docs.oasis-open.org/ns/xri/xrd-1.0'><Link xmlns:hm='urn:x' rel='r'></Link><hm:Host>h</hm:Host></XRD>",
         false, 0, 0},
        {"a default namespace declared by a closed Link",
         "<x:XRD xmlns:x='http://docs.oasis-open.org/ns/xri/xrd-1.0' xmlns='http://docs.oasis-open.org/ns/xri/xrd-1.0'>"
         "<x:Link xmlns='urn:other' rel='r'/><Link rel='s'/></x:XRD>",
         true, 2, 0},
        {"a prefix bound by the Link that uses it",
         "<XRD xmlns='http://docs.oasis-open.org/ns/xri/xrd-1.0'><Link xmlns:hm='urn:x' hm:a='1' rel='r'/><Link rel='s'/></XRD>", true,
         2, 0},
    };
    for (const Case &c : cases) {
        ZelHostMetaXrdType *xrd = ZelHostMetaXrdCreateFromXml(c.text, 0, ledger);
        // EXPECT lets the remaining rows run after a mismatch, and the streamed name tells which
        // row failed.
        EXPECT_EQ(xrd != nullptr, c.parses) << c.what;
        if (xrd == nullptr) continue;
        const ZelHostMetaXrdTypeS0 *s0 = &ZelHostMetaXrdTypeGetImpl_(xrd)->content;
        // An expected count of 0 is checked through the presence flag alone; the vector's size is
        // read only when the row expects entries.
        EXPECT_EQ(ZelHostMetaXrdTypeS0HasLink(s0), c.links != 0) << c.what;
        EXPECT_EQ(ZelHostMetaXrdTypeS0HasAny(s0), c.others != 0) << c.what;
        if (c.links != 0) {
            EXPECT_EQ(ZelVector_ZelHostMetaLinkTypeSize(&Content(xrd)->Link), c.links) << c.what;
        }
        if (c.others != 0) {
            EXPECT_EQ(ZelVector_ZelStringSize(&Content(xrd)->any), c.others) << c.what;
        }
        ZelHostMetaXrdDestroy(xrd);
    }
    // Both calls return before a parser is constructed, and destroying NULL does nothing.
    EXPECT_EQ(ZelHostMetaXrdCreateFromXml(nullptr, 0, ledger), nullptr);
    EXPECT_EQ(ZelHostMetaXrdCreateFromXml(kExample, 0, nullptr), nullptr);
    ZelHostMetaXrdDestroy(nullptr);
}

TEST_F(HostMeta, RecordsFollowTheHashRule)
{
    EXPECT_STREQ(ZelHostMetaXrdElementParticle.element->name, "XRD");
    EXPECT_EQ(ZelHostMetaXrdElementParticle.element->hash, ZelXsdHash("XRD"));
    // Compared for equality, not masked, so an extra flag fails the test as much as a missing one.
    EXPECT_EQ(ZelHostMetaXrdElementParticle.element->nsCheck, ZEL_XSDELEMENT_NS_CHECK | ZEL_XSDELEMENT_OPEN_CONTENT);
    // The expected number is 114*33*33 + 101*33 + 108 = 124146 + 3333 + 108, the character codes
    // of r, e and l taken as digits in base 33.
    EXPECT_EQ(ZelXsdHash("rel"), 127587u);
    EXPECT_STREQ(ZelHostMetaXrdTypeType.name, "ZelHostMetaXrdType");
    EXPECT_EQ(ZelHostMetaXrdTypeType.content->kind, static_cast<ZelUint32>(ZEL_XSDPARTICLEKIND_Group));
    const ZelXsdAttributeSet *set = ZelHostMetaLinkTypeType.attributes->attributesCell->attributes;
    // The count covers declared attributes only. The wildcard is kept apart, in anyAttribute and
    // anyAttributeUse.
    EXPECT_EQ(set->count, 2u);
    EXPECT_EQ(set->anyAttribute, 1);
    EXPECT_STREQ(set->uses[0]->declaration->name, "rel");
    EXPECT_EQ(set->uses[0]->declaration->hash, 127587u);
    EXPECT_STREQ(set->anyAttributeUse.declaration->name, "unparsed");
}

TEST_F(HostMeta, RefusedAllocationsGiveNullAndLeaveNothing)
{
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelHostMetaXrdType *xrd = ZelHostMetaXrdCreateFromXml(kExample, 0, l);
        // A refusal may end in NULL, which leaves the caller nothing to destroy. If a tree does
        // come back it must be whole, so the websocket href is looked up again: a lost Link or
        // attribute would show here.
        if (xrd != nullptr) {
            EXPECT_EQ(WebsocketUri(xrd), "wss://example.com:443/ws");
            ZelHostMetaXrdDestroy(xrd);
        }
    });
}

} // namespace
