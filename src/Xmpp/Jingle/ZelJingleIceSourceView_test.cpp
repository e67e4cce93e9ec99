// The ICE-UDP transport, source-description and view schemas: what their writers produce byte
// for byte (namespace declared once, never self-closing, optional members only when present),
// what the readers keep and drop, copy-on-write, and refused allocations leaving nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelJingleIceUdpXsd.h"
#include "Xsd/ZelJingleSourceDescXsd.h"
#include "Xsd/ZelJingleSourceViewXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelJingleNamespaces.h"
#include "common/ZelXsdTestDoc.h"

namespace {

using zeltest::XsdDoc;
using zeltest::XsdWritten;

using zeltest::kJingleNs;
using zeltest::kRtpDescNs;
// The source, view and transport namespaces. Each is passed as the element's own to have it
// declared, or as the surrounding one to show that it is not declared twice.
const char kSrcNs[] = "urn:xmpp:jingle:apps:rtp:src-desc:1";
const char kViewNs[] = "http://tesmo.invalid/ns/ZelJingleSource.xsd";
const char kIceNs[] = "urn:xmpp:jingle:transports:ice-udp:1";

// Each test gets XML set up and torn down around it and a ledger of its own, which outlives the
// test's locals.
class JingleIceSourceView : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
    ZelLedgerAllocator ledger;
};

// The show command's view: one source, enabled, with only width and height.
bool BuildView(ZelJingleView *view, bool withParams, ZelAllocator *a)
{
    // On true the caller owns view and must destroy it; on false view holds nothing and must not
    // be destroyed.
    ZelJingleViewSource src;
    // The only early return: nothing else exists yet. From here on failures are carried in ok, so
    // that the source and the list are destroyed on every path.
    if (ZelJingleViewSourceConstructWithValuesCStr(&src, "42", a) == nullptr) return false;
    bool ok = ZelJingleViewSourceSetEnable(&src, 1) != nullptr;
    if (ok && withParams) {
        ZelJingleViewParameters p;
        ok = ZelJingleViewParametersConstructWithValues(&p, 0, a) != nullptr;
        if (ok) {
            // The chain stops at the first refused setter. The parameters are destroyed after it
            // in either case, because the source keeps its own hold on what it was given.
            ok = ZelJingleViewParametersSetWidth(&p, 640) != nullptr && ZelJingleViewParametersSetHeight(&p, 360) != nullptr &&
                 ZelJingleViewSourceSetParams(&src, &p) != nullptr;
            ZelJingleViewParametersDestruct(&p);
        }
    }
    // Constructed even when ok is already false, so that the destruct at the end has a valid
    // vector to work on.
    ZelVector_ZelJingleViewSource list;
    ZelVector_ZelJingleViewSourceConstruct(&list, a);
    ok = ok && ZelVector_ZelJingleViewSourcePushBack(&list, &src);
    // The view is built last and only if all before it worked. That is why the one failure that
    // can follow, a refused SetSource, has to destroy it here.
    ok = ok && ZelJingleViewConstructWithValues(view, a) != nullptr;
    if (ok && ZelJingleViewSetSource(view, &list) == nullptr) {
        ZelJingleViewDestruct(view);
        ok = false;
    }
    // The local list and source can go before the caller uses the view: the tests write the full
    // content afterwards.
    ZelVector_ZelJingleViewSourceDestruct(&list);
    ZelJingleViewSourceDestruct(&src);
    return ok;
}

TEST_F(JingleIceSourceView, ViewWritersReproduceTheirEdgeCases)
{
    ZelJingleView view;
    ASSERT_TRUE(BuildView(&view, true, ledger));
    // The namespace is declared on view alone, as source and params lie in the same one.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleViewEncode, &view, "view", kViewNs, kJingleNs),
              "<view xmlns=\"http://tesmo.invalid/ns/ZelJingleSource.xsd\"><source id=\"42\" enable=\"true\">"
              "<params width=\"640\" height=\"360\"></params></source></view>");
    ZelJingleViewDestruct(&view);

    ZelJingleViewSource src;
    ASSERT_NE(ZelJingleViewSourceConstructWithValuesCStr(&src, "a&\"<>", ledger), nullptr);
    // In an attribute the ampersand, the quote and the less-than sign are escaped, and the
    // greater-than sign stays as it is. The flag enable was never set, so it is missing.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleViewSourceEncode, &src, "source", "", kViewNs),
              "<source id=\"a&amp;&quot;&lt;>\"></source>");
    // Zero is a value of its own: after this call enable="false" is written, where before there
    // was no attribute.
    ASSERT_NE(ZelJingleViewSourceSetEnable(&src, 0), nullptr);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleViewSourceEncode, &src, "source", "", kViewNs),
              "<source id=\"a&amp;&quot;&lt;>\" enable=\"false\"></source>");
    ZelJingleViewSourceDestruct(&src);

    ZelJingleViewParameters p;
    ASSERT_NE(ZelJingleViewParametersConstructWithValues(&p, 0, ledger), nullptr);
    // With no optional member set, the element has no attributes and still gets both tags.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleViewParametersEncode, &p, "params", "", kViewNs), "<params></params>");
    // A present zero must be written as tsto="0". The next value, 4294967295, is the largest that
    // fits in 32 unsigned bits and must not turn negative. Framerate is set last but written
    // first, since the order comes from the schema and not from the calls.
    ASSERT_NE(ZelJingleViewParametersSetTsto(&p, 0), nullptr);
    ASSERT_NE(ZelJingleViewParametersSetMinBandwidth(&p, 4294967295u), nullptr);
    ASSERT_NE(ZelJingleViewParametersSetFramerate(&p, 15), nullptr);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleViewParametersEncode, &p, "params", "", kViewNs),
              "<params framerate=\"15\" tsto=\"0\" minBandwidth=\"4294967295\"></params>");
    ZelJingleViewParametersDestruct(&p);

    ZelJingleView empty;
    ASSERT_NE(ZelJingleViewConstructWithValues(&empty, ledger), nullptr);
    // Setting an empty list is allowed and writes the same as having no source at all: no child
    // elements.
    ZelVector_ZelJingleViewSource none;
    ZelVector_ZelJingleViewSourceConstruct(&none, ledger);
    ASSERT_NE(ZelJingleViewSetSource(&empty, &none), nullptr);
    ZelVector_ZelJingleViewSourceDestruct(&none);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleViewEncode, &empty, "view", kViewNs, kJingleNs),
              "<view xmlns=\"http://tesmo.invalid/ns/ZelJingleSource.xsd\"></view>");
    ZelJingleViewDestruct(&empty);
}

TEST_F(JingleIceSourceView, ViewReaderDropsForeignAttributesAndKeepsForeignChildren)
{
    // The unknown attributes x, y and z are lost, one at each level. The foreign child f:e
    // survives with its prefix, its namespace declaration and its text, and follows params as in
    // the input.
    XsdDoc doc(&ZelJingleViewSchema,
               "<view xmlns='http://tesmo.invalid/ns/ZelJingleSource.xsd' x='1'><source id='s' y='2'>"
               "<params width='1' z='3'/><f:e xmlns:f='urn:f'>t</f:e></source></view>",
               ledger);
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleViewEncode, doc.as<ZelJingleView>(), "view", kViewNs, kJingleNs),
              "<view xmlns=\"http://tesmo.invalid/ns/ZelJingleSource.xsd\"><source id=\"s\"><params width=\"1\"></params>"
              "<f:e xmlns:f=\"urn:f\">t</f:e></source></view>");
}

TEST_F(JingleIceSourceView, SourceWritersReproduceTheirEdgeCases)
{
    ZelJingleSource s;
    // Name, cname and content are the required attributes. Signal and dyn stay absent until set,
    // so bare shows neither.
    ASSERT_NE(ZelJingleSourceConstructWithValues(&s, "cam", "me@x", "main", ledger), nullptr);
    const std::string bare = "<source xmlns=\"urn:xmpp:jingle:apps:rtp:src-desc:1\" name=\"cam\" cname=\"me@x\" content=\"main\"></source>";
    EXPECT_EQ(XsdWritten(ledger, ZelJingleSourceEncode, &s, "source", kSrcNs, kRtpDescNs), bare);
    // Already in the namespace: nothing declared.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleSourceEncode, &s, "source", "", kSrcNs),
              "<source name=\"cam\" cname=\"me@x\" content=\"main\"></source>");

    ZelJingleSource copy;
    // From here on only the copy is changed. The original is written again after all the setters
    // and compared with bare, which would fail if a setter wrote into a shared record.
    ZelJingleSourceConstructCopy(&copy, &s);
    ZelJingleSsrc ssrc;
    // The id mixes characters that need escaping with one that does not: 1&"2> is written as
    // 1&amp;&quot;2>.
    ASSERT_NE(ZelJingleSsrcConstructWithValues(&ssrc, "1&\"2>", ledger), nullptr);
    ZelVector_ZelJingleSsrc ssrcs;
    ZelVector_ZelJingleSsrcConstruct(&ssrcs, ledger);
    ASSERT_TRUE(ZelVector_ZelJingleSsrcPushBack(&ssrcs, &ssrc));
    // Takes the whole list. The caller still owns its vector and its element and destroys both
    // below.
    ASSERT_NE(ZelJingleSourceSetSsrc(&copy, &ssrcs), nullptr);
    ZelJingleParameterElementType param;
    ASSERT_NE(ZelJingleParameterElementTypeConstructWithValues(&param, 0, "k", "v", ledger), nullptr);
    ZelVector_ZelJingleParameterElementType params;
    ZelVector_ZelJingleParameterElementTypeConstruct(&params, ledger);
    ASSERT_TRUE(ZelVector_ZelJingleParameterElementTypePushBack(&params, &param));
    ASSERT_NE(ZelJingleSourceSetParameter(&copy, &params), nullptr);
    // Set before signal but written after it, again in schema order. The 0 comes out as
    // dyn="false".
    ASSERT_NE(ZelJingleSourceSetDyn(&copy, 0), nullptr);
    ZelJingleSourceSetSignalCStr(&copy, "video");
    EXPECT_EQ(XsdWritten(ledger, ZelJingleSourceEncode, &copy, "source", kSrcNs, kRtpDescNs),
              "<source xmlns=\"urn:xmpp:jingle:apps:rtp:src-desc:1\" name=\"cam\" cname=\"me@x\" content=\"main\" signal=\"video\""
              " dyn=\"false\"><ssrc id=\"1&amp;&quot;2>\"></ssrc><parameter name=\"k\" value=\"v\"></parameter></source>");
    // The copy's setters left the original alone.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleSourceEncode, &s, "source", kSrcNs, kRtpDescNs), bare);
    // Lists and elements are released separately from the source they were set on: each value
    // constructed here needs its own destruct.
    ZelVector_ZelJingleParameterElementTypeDestruct(&params);
    ZelJingleParameterElementTypeDestruct(&param);
    ZelVector_ZelJingleSsrcDestruct(&ssrcs);
    ZelJingleSsrcDestruct(&ssrc);
    ZelJingleSourceDestruct(&copy);
    ZelJingleSourceDestruct(&s);
}

TEST_F(JingleIceSourceView, SourceReaderFillsDynAndKeepsForeignChildrenInOrder)
{
    // The input has no dyn, yet the written text has dyn="true": the reader fills in the default,
    // unlike the constructor from values, which leaves dyn absent. The attributes other and q are
    // dropped. Foreign elements stay where they were: g:a after the srefs inside its group, f:one
    // before f:two, each declaring its prefix anew.
    XsdDoc doc(&ZelJingleSourceSchema,
               "<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='n' cname='c' content='x' other='1'>"
               "<ssrc id='5' q='r'/><ssrc-group semantic='SIM'><sref>1</sref><sref>2</sref><sref>3</sref><g:a xmlns:g='urn:g'/></ssrc-group>"
               "<f:one xmlns:f='urn:f'/><f:two xmlns:f='urn:f'>2</f:two></source>",
               ledger);
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleSourceEncode, doc.as<ZelJingleSource>(), "source", kSrcNs, kRtpDescNs),
              "<source xmlns=\"urn:xmpp:jingle:apps:rtp:src-desc:1\" name=\"n\" cname=\"c\" content=\"x\" dyn=\"true\">"
              "<ssrc id=\"5\"></ssrc><ssrc-group semantic=\"SIM\"><sref>1</sref><sref>2</sref><sref>3</sref><g:a xmlns:g=\"urn:g\"></g:a>"
              "</ssrc-group><f:one xmlns:f=\"urn:f\"></f:one><f:two xmlns:f=\"urn:f\">2</f:two></source>");
}

TEST_F(JingleIceSourceView, TransportWritesCandidatesAndWidePriorities)
{
    ZelJingleTransport t;
    ASSERT_NE(ZelJingleTransportConstructWithValues(&t, ledger), nullptr);
    // The fragment is set before the password, but pwd is written first, then ufrag, then
    // usertcpmux. No candidates are set yet, so the element is empty.
    ASSERT_NE(ZelJingleTransportSetUfragCStr(&t, "u"), nullptr);
    ASSERT_NE(ZelJingleTransportSetPwdCStr(&t, "p"), nullptr);
    ASSERT_NE(ZelJingleTransportSetUsertcpmux(&t, 1), nullptr);
    EXPECT_EQ(XsdWritten(ledger, ZelJingleTransportEncode, &t, "transport", kIceNs, kJingleNs),
              "<transport xmlns=\"urn:xmpp:jingle:transports:ice-udp:1\" pwd=\"p\" ufrag=\"u\" usertcpmux=\"true\"></transport>");

    ZelJingleCandidate c;
    // The values go by position, in the order in which the attributes are written, so neighbouring
    // numbers or strings are easy to swap unnoticed. The priority is 4294967296 + 7 = 4294967303;
    // cut to 32 bits it would be 7.
    ASSERT_NE(ZelJingleCandidateConstructWithValues(&c, 1, "f", 0, "c1", "10.0.0.1", 0, 5000, 4294967296ull + 7, "udp",
                                                    ZEL_JINGLECANDIDATEATTRSTYPE_Srflx, ledger),
              nullptr);
    // The related address and port are optional. They are written between protocol and type, not
    // at the end.
    ASSERT_NE(ZelJingleCandidateSetRelAddrCStr(&c, "192.168.1.2"), nullptr);
    ASSERT_NE(ZelJingleCandidateSetRelPort(&c, 5001), nullptr);
    ZelVector_ZelJingleCandidate list;
    ZelVector_ZelJingleCandidateConstruct(&list, ledger);
    ASSERT_TRUE(ZelVector_ZelJingleCandidatePushBack(&list, &c));
    ZelJingleCdt cdt;
    // The candidate reaches the transport through several layers: a list, the cdt that holds it,
    // the choice that holds the cdt, then the transport. None of these layers writes an element of
    // its own, so candidate appears directly inside transport.
    ASSERT_NE(ZelJingleCdtConstruct(&cdt, ledger), nullptr);
    ASSERT_NE(ZelJingleCdtSetCandidate(&cdt, &list), nullptr);
    ZelJingleCandidates choice;
    ASSERT_NE(ZelJingleCandidatesConstructCdt(&choice, &cdt, ledger), nullptr);
    ASSERT_NE(ZelJingleTransportSetCandidates(&t, &choice), nullptr);
    // Kept as a string, because it is needed as input and as expected text after the transport
    // itself is destroyed.
    const std::string written = XsdWritten(ledger, ZelJingleTransportEncode, &t, "transport", kIceNs, kJingleNs);
    EXPECT_EQ(written,
              "<transport xmlns=\"urn:xmpp:jingle:transports:ice-udp:1\" pwd=\"p\" ufrag=\"u\" usertcpmux=\"true\"><candidate"
              " component=\"1\" foundation=\"f\" generation=\"0\" id=\"c1\" ip=\"10.0.0.1\" network=\"0\" port=\"5000\""
              " priority=\"4294967303\" protocol=\"udp\" rel-addr=\"192.168.1.2\" rel-port=\"5001\" type=\"srflx\"></candidate></transport>");
    // Released from the outer layer to the inner one; the transport's text was taken before this.
    ZelJingleCandidatesDestruct(&choice);
    ZelJingleCdtDestruct(&cdt);
    ZelVector_ZelJingleCandidateDestruct(&list);
    ZelJingleCandidateDestruct(&c);
    ZelJingleTransportDestruct(&t);

    // Read back: the 64-bit priority survives in full.
    XsdDoc doc(&ZelJingleTransportSchema, written, ledger);
    ASSERT_NE(doc.root, nullptr);
    // Borrowed from the document, so it is valid only while doc lives. The next line checks that
    // candidates are present before the choice is read through it.
    const ZelJingleTransportS0Impl *s0 = ZelJingleTransportS0GetImpl_(&ZelJingleTransportGetImpl_(doc.as<ZelJingleTransport>())->S0);
    ASSERT_TRUE(ZelJingleTransportS0HasCandidates(&ZelJingleTransportGetImpl_(doc.as<ZelJingleTransport>())->S0));
    // A bare candidate child must select the alternative numbered 1 when read.
    EXPECT_EQ(ZelJingleCandidatesGetChoice(&s0->candidates), 1u);
    // Writing what was read gives the same bytes again, including the priority 4294967303.
    EXPECT_EQ(XsdWritten(ledger, ZelJingleTransportEncode, doc.as<ZelJingleTransport>(), "transport", kIceNs, kJingleNs), written);
}

TEST_F(JingleIceSourceView, RefusedAllocationsLeaveNothingBehind)
{
    std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        // BuildView cleans up after itself when it fails, so only a view it reports as built is
        // destroyed here.
        ZelJingleView view;
        if (BuildView(&view, true, a)) ZelJingleViewDestruct(&view);
    });
    EXPECT_GT(rounds, 5u);
    rounds = ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        // The three documents between them cover required and optional attributes, nested lists, a
        // group with srefs and a foreign child, so refusals fall at many different depths of the
        // readers.
        XsdDoc s(&ZelJingleSourceSchema,
                 "<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='n' cname='c' content='x'><ssrc id='5'/>"
                 "<ssrc-group semantic='FID'><sref>1</sref></ssrc-group><parameter name='a' value='b'/><f:x xmlns:f='urn:f'/></source>",
                 a);
        XsdDoc t(&ZelJingleTransportSchema,
                 "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='u'><candidate component='1' foundation='1'"
                 " generation='0' id='i' ip='::1' network='0' port='1' priority='1' protocol='udp' type='host'/></transport>",
                 a);
        XsdDoc v(&ZelJingleViewSchema, "<view xmlns='http://tesmo.invalid/ns/ZelJingleSource.xsd'><source id='1'><params width='2'/></source></view>", a);
        // Any of the three may have failed in this round. Returning is enough, as the documents
        // release themselves, and writing needs all three roots.
        if (s.root == nullptr || t.root == nullptr || v.root == nullptr) return;
        ZelString out;
        ZelStringConstructDefault(&out, a);
        // The results are ignored on purpose: a writer may be refused memory too, and then its
        // text is of no interest here. The string is destroyed either way.
        ZelJingleSourceEncodeRoot(s.as<ZelJingleSource>(), 0, &out);
        ZelJingleTransportEncodeRoot(t.as<ZelJingleTransport>(), 0, &out);
        ZelJingleViewEncodeRoot(v.as<ZelJingleView>(), 0, &out);
        ZelStringDestruct(&out);
    });
    // A higher bound than for the view alone, since three reads and three writes allocate far more
    // often.
    EXPECT_GT(rounds, 20u);
}

} // namespace

namespace {

// The constructors from values of the attribute groups (which the type constructors' attributes
// match) and of a view source from a ZelString: the required attributes set, every optional one
// absent, written as the type's own writer writes them; an id without text is the empty id. With
// allocations refused in turn each gives NULL and keeps nothing.
TEST_F(JingleIceSourceView, AttributeGroupsAndSourcesAreBuiltFromTheirValues)
{
    ZelForEachRefusal([](ZelLedgerAllocator &a) {
        ZelJingleSourceAttrs sa;
        // Nothing exists before this, so a plain return is right. Once it succeeds, every later
        // exit has to destroy sa, as the branch below does.
        if (ZelJingleSourceAttrsConstructWithValues(&sa, "n", "c&", "video", a) == nullptr) return;
        ZelJingleParameterElementTypeAttrs pa;
        if (ZelJingleParameterElementTypeAttrsConstructWithValues(&pa, "k", "v\"", a) == nullptr) {
            ZelJingleSourceAttrsDestruct(&sa);
            return;
        }
        // The string none is built here and destroyed at the end on every path. The other three,
        // id, vs and empty, exist only as far as made allows.
        ZelString id, none;
        ZelStringConstructDefault(&none, a);
        ZelJingleViewSource vs, empty;
        // While made is true, all that was tried so far exists. A step that fails destroys what
        // the earlier steps built and clears made, so later steps are skipped and nothing is
        // destroyed twice. If building vs is refused, only id is released; if building empty is
        // refused, vs and id are.
        bool made = ZelStringConstructCStr(&id, "7", a) != nullptr;
        if (made && ZelJingleViewSourceConstructWithValues(&vs, &id, a) == nullptr) {
            ZelStringDestruct(&id);
            made = false;
        }
        if (made && ZelJingleViewSourceConstructWithValues(&empty, &none, a) == nullptr) {
            ZelJingleViewSourceDestruct(&vs);
            ZelStringDestruct(&id);
            made = false;
        }
        if (made) {
            // Ends the refusals for the rest of this round. The writers below allocate too, and a
            // refusal there would make the comparisons fail for the wrong reason.
            a.refuseNone();
            const ZelJingleSourceAttrsImpl *s = ZelJingleSourceAttrsGetImpl_(&sa);
            EXPECT_EQ(zeltest::Str(&s->name), "n");
            EXPECT_EQ(zeltest::Str(&s->cname), "c&");
            EXPECT_EQ(zeltest::Str(&s->content), "video");
            // Absent means not present at all, which is more than a false or empty value, so
            // presence is asked for directly.
            EXPECT_FALSE(ZelJingleSourceAttrsHasSignal(&sa));
            EXPECT_FALSE(ZelJingleSourceAttrsHasDyn(&sa));
            // An attribute group has no element name. Its writer gives only the attributes, each
            // with a space before it, ready to follow a tag's name.
            EXPECT_EQ(XsdWritten(a, ZelJingleSourceAttrsEncode, &sa, "", "", kSrcNs),
                      " name=\"n\" cname=\"c&amp;\" content=\"video\"");
            EXPECT_EQ(XsdWritten(a, ZelJingleParameterElementTypeAttrsEncode, &pa, "", "", kSrcNs),
                      " name=\"k\" value=\"v&quot;\"");
            EXPECT_EQ(XsdWritten(a, ZelJingleViewSourceEncode, &vs, "source", "", kViewNs), "<source id=\"7\"></source>");
            // The id is required, so an empty one is still written as id="" and not left out.
            EXPECT_EQ(XsdWritten(a, ZelJingleViewSourceEncode, &empty, "source", "", kViewNs), "<source id=\"\"></source>");
            // Reached only when all three were built, so they are released here and not after the
            // block.
            ZelJingleViewSourceDestruct(&empty);
            ZelJingleViewSourceDestruct(&vs);
            ZelStringDestruct(&id);
        }
        // These three exist on every path that gets this far, whether made is true or not.
        ZelStringDestruct(&none);
        ZelJingleParameterElementTypeAttrsDestruct(&pa);
        ZelJingleSourceAttrsDestruct(&sa);
    });
}

} // namespace
