// The stream schema: the stream writer's open header, and a server's stream parsed unit by unit
// from random chunks, each unit reaching its handler once and in order.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppRootXsd.h"
#include "Xsd/ZelXmppRosterXsd.h"
#include "Xsd/ZelXmppSaslXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "Xsd/ZelXmppStreamsXsd.h"
#include "Xsd/ZelXmppTlsXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

// Takes the length from the string, so a zero byte inside would not cut the text short.
std::string StreamsText(const ZelString *s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); }

TEST(XmppStreams, StreamWriterGivesTheOpenHeaderBeforeItsEndTag)
{
    ZelLedgerAllocator ledger;
    ZelXmppStreamsMessage stream;
    ASSERT_NE(ZelXmppStreamsMessageConstruct(&stream, ledger), nullptr);
    ZelString out;
    ZelStringConstructDefault(&out, ledger);
    // With no attribute set, the writer gives the namespace declaration alone, and no empty
    // attributes.
    ASSERT_TRUE(ZelXmppStreamsStreamEncodeRoot(&stream, 0, &out));
    EXPECT_EQ(StreamsText(&out), "<stream xmlns=\"http://etherx.jabber.org/streams\"></stream>");

    ASSERT_NE(ZelXmppStreamsMessageSetFromCStr(&stream, "a@example.net"), nullptr);
    // A quote, an ampersand and a less-than sign: in a double-quoted attribute each of them has to
    // be written as an entity.
    ASSERT_NE(ZelXmppStreamsMessageSetIdCStr(&stream, "i\"d&<"), nullptr);
    ASSERT_NE(ZelXmppStreamsMessageSetToCStr(&stream, "example.net"), nullptr);
    ASSERT_NE(ZelXmppStreamsMessageSetVersionCStr(&stream, "1.0"), nullptr);
    // The string is built anew so that the second header does not share it with the first text.
    ZelStringDestruct(&out);
    ZelStringConstructDefault(&out, ledger);
    ASSERT_TRUE(ZelXmppStreamsStreamEncodeRoot(&stream, 0, &out));
    const std::string text = StreamsText(&out);
    // The last "<" is the start of the end tag, because a "<" inside an attribute value is written
    // as "&lt;". What stands before it is the header that opens a stream and leaves it open.
    EXPECT_EQ(text.substr(0, text.rfind('<')),
              "<stream xmlns=\"http://etherx.jabber.org/streams\" from=\"a@example.net\" id=\"i&quot;d&amp;&lt;\" "
              "to=\"example.net\" version=\"1.0\">");
    EXPECT_EQ(text.substr(text.rfind('<')), "</stream>");
    ZelStringDestruct(&out);
    ZelXmppStreamsMessageDestruct(&stream);
}

// One line per handler call, in the order of the calls. The parser carries a pointer to it as user
// data, so it has to outlive the parsing.
struct StreamsLog {
    std::vector<std::string> events;
};

ZelBool StreamsOnUnit(ZelXsdParser *parser, const char *name, const char *ns, const char *typeName, void *,
                      ZelBool *keep, void *)
{
    *keep = false;
    // Gives lines such as "jabber:client#iq|ZelXmppIq". The cast is unchecked: this handler may
    // only be registered on a parser whose user data is a StreamsLog.
    static_cast<StreamsLog *>(parser->userData)->events.push_back(std::string(ns) + "#" + name + "|" + typeName);
    return true;
}

// Runs for the start tag of the stream, not for its end. The server text below has no closing
// stream tag, and still this line is expected first.
ZelBool StreamsOnOpen(ZelXsdParser *parser, const char *name, const char *typeName, void *, void *)
{
    static_cast<StreamsLog *>(parser->userData)->events.push_back(std::string("open ") + name + "|" + typeName);
    return true;
}

// The start tag of an empty root, as the root writer gives it before its end tag: what primes
// a connection's parser.
std::string StreamsPrimer()
{
    // The text is returned with its end tag. Callers cut it at the last "<", which leaves the root
    // open so that the server's stream is read as a child of it.
    ZelLedgerAllocator ledger;
    ZelXmppRoot root;
    EXPECT_NE(ZelXmppRootConstruct(&root, ledger), nullptr);
    ZelString out;
    ZelStringConstructDefault(&out, ledger);
    EXPECT_TRUE(ZelXmppRootRootEncodeRoot(&root, 0, &out));
    // The text is copied before the string that holds it is destructed.
    std::string text = StreamsText(&out);
    ZelStringDestruct(&out);
    ZelXmppRootDestruct(&root);
    return text;
}

TEST(XmppStreams, EmptyRootIsItsStartTagThenItsEndTag)
{
    // The callers' cut at the last "<" relies on this shape: one start tag, then one end tag and
    // nothing between or after them.
    EXPECT_EQ(StreamsPrimer(), "<root xmlns=\"http://tesmo.invalid/ns/ZelXmppRoot.xsd\"></root>");
}

// What a server sends a client from the stream header through binding, in one stream.
const char kStreamsServer[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='abc' from='localhost' version='1.0' xml:lang='en'>"
    "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"
    "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
    "<mechanism>SCRAM-SHA-1</mechanism></mechanisms><sm xmlns='urn:xmpp:sm:3'/></stream:features>"
    "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
    "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>dj1abc</success>"
    "<iq type='result' id='b1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>a@localhost/r</jid></bind></iq>"
    "<message from='b@localhost' to='a@localhost/r' type='chat'><body>hi &amp; bye</body></message>"
    "<presence from='b@localhost/x'/>"
    "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>";

// The units of that stream: (name, namespace) of each element handler.
const char *const kStreamsUnits[][2] = {{"features", "http://etherx.jabber.org/streams"},
                                        {"error", "http://etherx.jabber.org/streams"},
                                        {"proceed", "urn:ietf:params:xml:ns:xmpp-tls"},
                                        {"success", "urn:ietf:params:xml:ns:xmpp-sasl"},
                                        {"iq", "jabber:client"},
                                        {"message", "jabber:client"},
                                        {"presence", "jabber:client"}};

TEST(XmppStreams, ServerStreamReachesItsHandlersFromRandomChunks)
{
    // This is the order of the document, not of the registrations: the handler for error is
    // registered second, yet its unit comes last.
    const std::vector<std::string> expected = {
        "open stream|ZelXmppStreamsMessage",
        "http://etherx.jabber.org/streams#features|ZelXmppStreamsFeatures",
        "urn:ietf:params:xml:ns:xmpp-tls#proceed|ZelXmppTlsEmpty",
        "urn:ietf:params:xml:ns:xmpp-sasl#success|ZelXsdSimpleType_ZelString",
        "jabber:client#iq|ZelXmppIq",
        "jabber:client#message|ZelXmppMessage",
        "jabber:client#presence|ZelXmppPresence",
        "http://etherx.jabber.org/streams#error|ZelXmppStreamsError",
    };
    // The generator is seeded once and runs on through the rounds, so each round cuts the stream
    // at other places while a whole run stays repeatable.
    std::mt19937 rng(63);
    for (int round = 0; round < 50; ++round) {
        ZelLedgerAllocator ledger;
        ZelXsdParser parser;
        // A new parser in each round keeps the log and the open elements of one round out of the
        // next.
        ASSERT_NE(ZelXsdParserConstruct(&parser, &ZelXmppRootSchema, 0, ledger), nullptr);
        StreamsLog log;
        ZelXsdParserSetUserData(&parser, &log);
        // The stream element gets another kind of handler than its children, since it has to be
        // reported while it is still open.
        ASSERT_TRUE(ZelXsdParserRegisterStreamHandler(&parser, "stream", StreamsOnOpen));
        for (const auto &u : kStreamsUnits) ASSERT_TRUE(ZelXsdParserRegisterElementHandler(&parser, u[0], u[1], StreamsOnUnit));
        const std::string primer = StreamsPrimer();
        // The server's XML declaration now stands behind the root's start tag. Plain XML allows a
        // declaration only at the very beginning, so this text also checks that the parser takes
        // one there.
        const std::string all = primer.substr(0, primer.rfind('<')) + kStreamsServer;
        for (std::size_t at = 0; at < all.size();) {
            // Draws 1 to 64 bytes but no more than are left. With 10 bytes left and a draw of 50,
            // n is 10.
            const std::size_t n = std::min<std::size_t>(all.size() - at, std::uniform_int_distribution<std::size_t>(1, 64)(rng));
            // Each chunk has a source of its own that ends with the loop pass. What the parser
            // knows of a tag or text cut in two has to be carried in the parser itself.
            ZelXmlBufferSource src;
            ZelXmlBufferSourceConstruct(&src, all.data() + at, n, false);
            ASSERT_TRUE(ZelXsdParserParse(&parser, &src.base)) << "at " << at;
            at += n;
        }
        // Neither the stream nor the root is closed in the text, so each unit must have been
        // handed over at its own end tag and not at the end of the document.
        EXPECT_EQ(log.events, expected) << "round " << round;
        ZelXsdParserDestruct(&parser);
    }
}

} // namespace

namespace {

// Feeds text to the parser in random chunks of 1 to 64 bytes; false at the first refusal.
bool StreamsFeed(ZelXsdParser *parser, const std::string &text, std::mt19937 &rng)
{
    // The loop steps by the size just fed. Since n is at least 1, it comes to an end, and an empty
    // text succeeds without a call to the parser.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = std::min<std::size_t>(text.size() - at, std::uniform_int_distribution<std::size_t>(1, 64)(rng));
        ZelXmlBufferSource src;
        ZelXmlBufferSourceConstruct(&src, text.data() + at, n, false);
        if (!ZelXsdParserParse(parser, &src.base)) return false;
        at += n;
    }
    return true;
}

// The stream restarts after proceed and after success: the parser is reset and primed again,
// and the new stream's units reach their handlers like the first one's.
TEST(XmppStreams, ResetAndPrimeAfterProceedAndSuccess)
{
    const std::string primer = StreamsPrimer();
    // Only the open start tag of the root, to be put in front of each stream.
    const std::string prime = primer.substr(0, primer.rfind('<'));
    const std::string header = "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
                               "id='s' from='localhost' version='1.0'>";
    // Each part is a whole new stream with its own header, and none closes it. Every reset but the
    // first therefore meets a parser with the stream and the root still open.
    const std::string parts[] = {
        header + "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"
                 "</stream:features><proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>",
        header + "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
                 "</mechanisms></stream:features><success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>",
        header + "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                 "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'><optional/></session></stream:features>"
                 "<iq type='result' id='b'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>a@localhost/r</jid></bind></iq>",
    };
    // One log covers all three streams, hence three open lines. The success element is empty here,
    // unlike in the test above, and must still reach its handler with the same type.
    const std::vector<std::string> expected = {
        "open stream|ZelXmppStreamsMessage",
        "http://etherx.jabber.org/streams#features|ZelXmppStreamsFeatures",
        "urn:ietf:params:xml:ns:xmpp-tls#proceed|ZelXmppTlsEmpty",
        "open stream|ZelXmppStreamsMessage",
        "http://etherx.jabber.org/streams#features|ZelXmppStreamsFeatures",
        "urn:ietf:params:xml:ns:xmpp-sasl#success|ZelXsdSimpleType_ZelString",
        "open stream|ZelXmppStreamsMessage",
        "http://etherx.jabber.org/streams#features|ZelXmppStreamsFeatures",
        "jabber:client#iq|ZelXmppIq",
    };
    std::mt19937 rng(109);
    for (int round = 0; round < 30; ++round) {
        ZelLedgerAllocator ledger;
        ZelXsdParser parser;
        ASSERT_NE(ZelXsdParserConstruct(&parser, &ZelXmppRootSchema, 0, ledger), nullptr);
        StreamsLog log;
        ZelXsdParserSetUserData(&parser, &log);
        // The handlers are registered once, ahead of the loop over the parts. The units of the
        // second and third stream are reported only if a reset leaves handlers and user data in
        // place.
        ASSERT_TRUE(ZelXsdParserRegisterStreamHandler(&parser, "stream", StreamsOnOpen));
        ASSERT_TRUE(ZelXsdParserRegisterElementHandler(&parser, "features", "http://etherx.jabber.org/streams", StreamsOnUnit));
        ASSERT_TRUE(ZelXsdParserRegisterElementHandler(&parser, "proceed", "urn:ietf:params:xml:ns:xmpp-tls", StreamsOnUnit));
        ASSERT_TRUE(ZelXsdParserRegisterElementHandler(&parser, "success", "urn:ietf:params:xml:ns:xmpp-sasl", StreamsOnUnit));
        ASSERT_TRUE(ZelXsdParserRegisterElementHandler(&parser, "iq", "jabber:client", StreamsOnUnit));
        for (const std::string &part : parts) {
            // The first pass resets a parser that has read nothing yet, which must do no harm
            // either.
            ZelXsdParserReset(&parser);
            // The root's start tag has to come again after each reset. Without it the stream
            // element would itself be the document's root and not a child of the root that the
            // schema describes.
            EXPECT_TRUE(StreamsFeed(&parser, prime + part, rng)) << "round " << round;
        }
        EXPECT_EQ(log.events, expected) << "round " << round;
        ZelXsdParserDestruct(&parser);
    }
}

} // namespace

namespace {

// With the flags a connection parses with (validation failures are errors), a roster push whose
// item holds a value its type refuses is dropped with the parser's recovery, and the stanza after
// it reaches its handler as usual.
TEST(XmppStreams, AStanzaItsModelRefusesIsDroppedAndTheNextParses)
{
    const std::string primer = StreamsPrimer();
    // The value approved='maybe' is the one refused. It sits three levels deep, in the item of the
    // query of the iq, and the item has a child after it, so the parser has to leave several open
    // elements behind before it can go on.
    const std::string text =
        primer.substr(0, primer.rfind('<')) +
        "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' id='s' version='1.0'>"
        "<iq type='set' id='push1'><query xmlns='jabber:iq:roster'><item jid='b@localhost' approved='maybe'>"
        "<group>Friends</group></item></query></iq>"
        "<message from='b@localhost' type='chat'><body>after</body></message>";
    std::mt19937 rng(45);
    // Paired with the uninitialize call after the loop. By then the parser of each round has been
    // destructed.
    ASSERT_TRUE(ZelXmlInitialize());
    for (int round = 0; round < 20; ++round) {
        // A capture for each round, so the count below is that of one round.
        ZelLogCapture logs("all");
        ZelLedgerAllocator ledger;
        ZelXsdParser parser;
        const ZelUint32 flags =
            ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError;
        ASSERT_NE(ZelXsdParserConstruct(&parser, &ZelXmppRootSchema, flags, ledger), nullptr);
        StreamsLog log;
        ZelXsdParserSetUserData(&parser, &log);
        ASSERT_TRUE(ZelXsdParserRegisterStreamHandler(&parser, "stream", StreamsOnOpen));
        // A handler for iq is registered on purpose: its absence from the log then means that the
        // stanza was dropped, and not that nobody was listening.
        ASSERT_TRUE(ZelXsdParserRegisterElementHandler(&parser, "iq", "jabber:client", StreamsOnUnit));
        ASSERT_TRUE(ZelXsdParserRegisterElementHandler(&parser, "message", "jabber:client", StreamsOnUnit));
        // The refused stanza must not end the feeding: each chunk has to be accepted, those with
        // the bad value included.
        EXPECT_TRUE(StreamsFeed(&parser, text, rng)) << "round " << round;
        const std::vector<std::string> expected = {"open stream|ZelXmppStreamsMessage",
                                                   "jabber:client#message|ZelXmppMessage"};
        EXPECT_EQ(log.events, expected) << "round " << round;
        // Exactly one recovery: a second would mean that the parser lost its place again in what
        // follows the dropped stanza.
        EXPECT_EQ(logs.Count("Recovery complete, ready to parse elements"), 1u) << "round " << round;
        ZelXsdParserDestruct(&parser);
    }
    ZelXmlUninitialize();
}

} // namespace

namespace {

// The features a server offers before TLS, as a listening end writes them: starttls, then the
// mechanisms; false (with nothing left behind) when an allocation fails.
bool StreamsOfferedFeatures(ZelAllocator *a, std::string *written)
{
    // The output is built from the inside out: mechanism names, the mechanisms element, the list
    // of offered features, then the features element. From the second construct on there is no
    // early return, so the destructs at the end run on success and on failure alike.
    ZelXmppTlsStarttls tls;
    ZelXmppSaslMechanisms mechanisms;
    if (ZelXmppTlsStarttlsConstruct(&tls, a) == nullptr) return false;
    if (ZelXmppSaslMechanismsConstruct(&mechanisms, a) == nullptr) {
        // The first object exists already when the second fails, so it has to be released before
        // this return.
        ZelXmppTlsStarttlsDestruct(&tls);
        return false;
    }
    bool ok = true;
    {
        ZelVector_ZelString names;
        ZelVector_ZelStringConstruct(&names, a);
        for (const char *m : {"PLAIN", "SCRAM-SHA-1"}) {
            ZelString s;
            ok = ok && ZelStringConstructCStr(&s, m, a) != nullptr;
            // Leaves before the destruct below, because s was not constructed.
            if (!ok) break;
            ok = ZelVector_ZelStringPushBack(&names, &s);
            // Runs whether or not the push worked, since s exists in both cases. A failed push
            // leaves ok false, and the next pass breaks out before it builds another string.
            ZelStringDestruct(&s);
        }
        // Skipped after a failure, so that a list with only some of the names is not set.
        ok = ok && ZelXmppSaslMechanismsSetMechanism(&mechanisms, &names) != nullptr;
        ZelVector_ZelStringDestruct(&names);
    }
    ZelVector_ZelXmppStreamsFeature offered;
    ZelVector_ZelXmppStreamsFeatureConstruct(&offered, a);
    // Pass 0 wraps starttls and pass 1 the mechanisms. The order of the pushes is the order in the
    // written text.
    for (int k = 0; ok && k < 2; ++k) {
        ZelXmppStreamsFeature f;
        ok = (k == 0 ? ZelXmppStreamsFeatureConstructStarttls(&f, &tls, a)
                     : ZelXmppStreamsFeatureConstructMechanisms(&f, &mechanisms, a)) != nullptr;
        // Leaves before the destruct below, because f was not constructed.
        if (!ok) break;
        ok = ZelVector_ZelXmppStreamsFeaturePushBack(&offered, &f);
        ZelXmppStreamsFeatureDestruct(&f);
    }
    ZelXmppStreamsFeatures features;
    // When ok is already false, the construct is not tried. The else branch thus covers both an
    // earlier failure and a failed construct, and in neither case is there a features object to
    // destruct.
    if (ok && ZelXmppStreamsFeaturesConstruct(&features, a) != nullptr) {
        ok = ZelXmppStreamsFeaturesSetFeature(&features, &offered) != nullptr;
        ZelString out;
        ZelStringConstructDefault(&out, a);
        ok = ok && ZelXmppStreamsFeaturesEncodeRoot(&features, 0, &out);
        // Set only when each step worked. After a false result the caller's string is as it was
        // before.
        if (ok) *written = StreamsText(&out);
        ZelStringDestruct(&out);
        ZelXmppStreamsFeaturesDestruct(&features);
    } else {
        ok = false;
    }
    // Released in the reverse order of construction.
    ZelVector_ZelXmppStreamsFeatureDestruct(&offered);
    ZelXmppSaslMechanismsDestruct(&mechanisms);
    ZelXmppTlsStarttlsDestruct(&tls);
    return ok;
}

TEST(XmppStreams, FeaturesWriterGivesStarttlsThenMechanismsEachInItsNamespace)
{
    // Each child names its own namespace because it differs from that of the features element. The
    // mechanism elements inherit theirs and carry no declaration.
    const std::string expected =
        "<features xmlns=\"http://etherx.jabber.org/streams\"><starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\">"
        "</starttls><mechanisms xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"><mechanism>PLAIN</mechanism>"
        "<mechanism>SCRAM-SHA-1</mechanism></mechanisms></features>";
    {
        // A run with a fresh ledger outside the refusal loop must succeed. The loop below accepts
        // a false result, so by itself it would also pass if the function failed each time.
        ZelLedgerAllocator ledger;
        std::string written;
        ASSERT_TRUE(StreamsOfferedFeatures(ledger, &written));
        EXPECT_EQ(written, expected);
    }
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        std::string written;
        // A true result has to come with the complete text: a refusal may make the writer fail,
        // but not leave out a part unnoticed.
        if (StreamsOfferedFeatures(l, &written)) {
            EXPECT_EQ(written, expected);
        }
    });
}

// A whole server stream parsed while one allocation after another is refused: whatever a
// refusal costs (a unit, the rest of the stream), the parser leaves nothing behind.
TEST(XmppStreams, RefusedAllocationsWhileParsingAStreamLeaveNothingBehind)
{
    const std::string primer = StreamsPrimer();
    const std::string all = primer.substr(0, primer.rfind('<')) + kStreamsServer;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelXsdParser parser;
        // Nothing was constructed on this path, so the round ends without a destruct.
        if (ZelXsdParserConstruct(&parser, &ZelXmppRootSchema, 0, l) == nullptr) return;
        StreamsLog log;
        ZelXsdParserSetUserData(&parser, &log);
        // Registering may itself meet the refused allocation, so its result is collected instead
        // of asserted. After the first failure the other registrations are skipped, and so is the
        // parse.
        bool ok = ZelXsdParserRegisterStreamHandler(&parser, "stream", StreamsOnOpen);
        for (const auto &u : kStreamsUnits) ok = ok && ZelXsdParserRegisterElementHandler(&parser, u[0], u[1], StreamsOnUnit);
        // Seeded inside the callback, so each round cuts the stream at the same places and the
        // rounds differ by the refusal, not by the chunks.
        std::mt19937 rng(7);
        // The result is ignored: a refusal may end the feeding or cost a unit, and either is
        // accepted here.
        if (ok) StreamsFeed(&parser, all, rng);
        // Reached after each successful construct, even when the registrations failed or the
        // feeding stopped halfway.
        ZelXsdParserDestruct(&parser);
    });
    // Shows that the refusals reached well into the work. With few rounds the loop would have
    // proved little.
    EXPECT_GT(rounds, 50u);
}

} // namespace

namespace {

// The session corpus recorded from the fixture server (tests/fixtures/xmpp/capture.py session):
// per file, the units expat found, in order.
std::vector<std::pair<std::string, std::string>> StreamsCorpusUnits()
{
    // A list of pairs and not a map, so that the order of the files is kept along with that of the
    // units.
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream in(std::string(ZEL_XMPP_FIXTURES) + "/session/units.txt");
    std::string file, unit;
    while (in >> file >> unit) out.emplace_back(file, unit);
    return out;
}

std::string StreamsCorpusFile(const std::string &name)
{
    // A file that cannot be opened gives an empty string. The test then fails on the units that
    // are missing from the log.
    std::ifstream in(std::string(ZEL_XMPP_FIXTURES) + "/session/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Units of all the files of one session in one list, and for each features element the kinds of
// its children, so that featureChoices[2] belongs to the third features element.
struct CorpusLog {
    std::vector<std::string> units;
    std::vector<std::vector<ZelUint32>> featureChoices;
};

ZelBool CorpusOnUnit(ZelXsdParser *parser, const char *name, const char *ns, const char *, void *value, ZelBool *keep,
                     void *)
{
    *keep = false;
    auto *log = static_cast<CorpusLog *>(parser->userData);
    log->units.push_back(std::string(ns) + "#" + name);
    // The value comes as an untyped pointer, so the name decides whether it may be read as a
    // features object.
    if (std::string(name) == "features") {
        std::vector<ZelUint32> choices;
        const auto *features = static_cast<const ZelXmppStreamsFeatures *>(value);
        // A features element without children still adds an empty list below, which keeps the
        // index equal to the number of the features element.
        if (ZelXmppStreamsFeaturesHasFeature(features)) {
            const ZelVector_ZelXmppStreamsFeature &v = ZelXmppStreamsFeaturesGetImpl_(features)->feature;
            for (const ZelXmppStreamsFeature *f = v.begin; f != v.end; ++f) choices.push_back(ZelXmppStreamsFeatureGetChoice(f));
        }
        log->featureChoices.push_back(choices);
    }
    return true;
}

ZelBool CorpusOnOpen(ZelXsdParser *parser, const char *name, const char *, void *, void *)
{
    // Written as "open#stream", the form that the recorded list uses for a stream header, so the
    // log can be compared with the list as it stands.
    static_cast<CorpusLog *>(parser->userData)->units.push_back(std::string("open#") + name);
    return true;
}

// A client session through STARTTLS, SASL and binding to the conflict that ends it, and a
// websocket session from open to close, as the server sent them: fed in random chunks with the
// parser reset and primed again at each restart, every unit reaches its handler once, in order;
// the features of other protocols that the server offers stay as raw features.
TEST(XmppStreams, RecordedSessionsReachTheirHandlersInOrder)
{
    const auto units = StreamsCorpusUnits();
    ASSERT_FALSE(units.empty());
    const std::string primer = StreamsPrimer();
    const std::string prime = primer.substr(0, primer.rfind('<'));
    std::mt19937 rng(116);
    // The prefix picks the files of one session. Each session is read by one parser through all
    // its restarts.
    for (const char *scenario : {"tcp.", "ws."}) {
        std::vector<std::string> files, expected;
        for (const auto &u : units) {
            if (u.first.rfind(scenario, 0) != 0) continue;
            // A file is added when its name differs from the last one, so the lines of one file
            // have to stand together: tcp.0.xml, tcp.0.xml, tcp.1.xml gives two files. Its units
            // are all added to one expected list.
            if (files.empty() || files.back() != u.first) files.push_back(u.first);
            expected.push_back(u.second);
        }
        ASSERT_FALSE(files.empty()) << scenario;
        for (int round = 0; round < 20; ++round) {
            ZelLedgerAllocator ledger;
            ZelXsdParser parser;
            ASSERT_NE(ZelXsdParserConstruct(&parser, &ZelXmppRootSchema, 0, ledger), nullptr);
            CorpusLog log;
            ZelXsdParserSetUserData(&parser, &log);
            ASSERT_TRUE(ZelXsdParserRegisterStreamHandler(&parser, "stream", CorpusOnOpen));
            // The handlers come from the expected units themselves. A unit that occurs more than
            // once is registered again, and that has to succeed too.
            for (const std::string &unit : expected) {
                // Split at the last "#", so one inside a namespace would stay there. For
                // "jabber:client#iq" the index is 13, which gives the name "iq" and the namespace
                // "jabber:client".
                const std::size_t hash = unit.rfind('#');
                // Stream headers go to the stream handler above. The websocket open element does
                // not start with "open#" but with its namespace, so it gets an element handler.
                if (unit.rfind("open#", 0) == 0) continue;
                ASSERT_TRUE(ZelXsdParserRegisterElementHandler(&parser, unit.substr(hash + 1).c_str(),
                                                               unit.substr(0, hash).c_str(), CorpusOnUnit));
            }
            for (std::size_t k = 0; k < files.size(); ++k) {
                // The parser is new for the first file and needs no reset there. Later files start
                // a new stream while the elements of the one before are still open.
                if (k > 0) ZelXsdParserReset(&parser);
                EXPECT_TRUE(StreamsFeed(&parser, prime + StreamsCorpusFile(files[k]), rng)) << files[k];
            }
            // The log has gathered the units of all files, so a handler lost in a reset would show
            // as missing units from the second file on.
            EXPECT_EQ(log.units, expected) << scenario << " round " << round;
            if (std::string(scenario) == "tcp.") {
                // Before TLS: starttls and the mechanisms; after binding: the server's own
                // features (pre-approval, capabilities, roster versioning) kept raw around bind
                // and session.
                ASSERT_EQ(log.featureChoices.size(), 3u);
                // Five features in document order: two raw ones, bind, session and one more raw
                // one. The raw ones share the choice 5, whatever their element is.
                EXPECT_EQ(log.featureChoices[2], (std::vector<ZelUint32>{5, 5, 3, 4, 5}));
                // Only the first child is compared here: starttls has to lead the features sent
                // before TLS.
                EXPECT_EQ(log.featureChoices[0].front(), 1u);
            }
            ZelXsdParserDestruct(&parser);
        }
    }
}

} // namespace

namespace {

// A roster item whose content is all optional, its first child one that no schema declares: the
// child is skipped where it stands and the groups after it are still read, whatever the flags.
TEST(XmppStreams, AnUndeclaredFirstChildLeavesTheDeclaredOnesAfterIt)
{
    ASSERT_TRUE(ZelXmlInitialize());
    // The undeclared child has text and an element of its own, so skipping it means finding its
    // matching end tag and not merely the next one.
    const std::string text = "<item xmlns='jabber:iq:roster' jid='b@localhost'><unexpected>x<y/></unexpected>"
                             "<group>F</group><group>G</group></item>";
    // The undeclared child is gone and both groups are there in order. The subscription attribute
    // is not in the input: the writer gives it with the value "none".
    const std::string expected = "<item xmlns=\"jabber:iq:roster\" jid=\"b@localhost\" subscription=\"none\">"
                                 "<group>F</group><group>G</group></item>";
    // Run with children in the schema's order and with children in any order, since both ways have
    // to get past the unknown first child.
    for (ZelUint32 flags : {0u, ZEL_XSDPARSERFLAG_TreatSeqAsAll}) {
        ZelLedgerAllocator ledger;
        ZelXsdParser parser;
        ASSERT_NE(ZelXsdParserConstruct(&parser, &ZelXmppRosterItemSchema, flags, ledger), nullptr);
        // Parses the whole text in one call and hands the object to the caller. It is used after
        // the parser is gone and has to be destroyed separately.
        void *item = ZelXsdParserSynchronizedParse(&parser, text.data(), text.size());
        ZelXsdParserDestruct(&parser);
        ASSERT_NE(item, nullptr) << flags;
        ZelString out;
        ZelStringConstructDefault(&out, ledger);
        EXPECT_TRUE(ZelXmppRosterItemEncodeRoot(static_cast<ZelXmppRosterItem *>(item), 0, &out));
        EXPECT_EQ(StreamsText(&out), expected) << flags;
        ZelStringDestruct(&out);
        // Destroyed through the schema's entry for its element, as the pointer has no type here,
        // and with the allocator that the parser was given.
        ZelXmppRosterItemSchema.elements[0]->destroy(item, ledger);
    }
    ZelXmlUninitialize();
}

} // namespace

namespace {

// Kept apart from StreamsLog because its lines hold the stanza written back as text in place of
// the type name.
struct StreamsWritten {
    std::vector<std::string> units;
};

// Records each stanza as its namespace, name and, for an iq, the stanza as the client writes it.
ZelBool StreamsOnStanza(ZelXsdParser *parser, const char *name, const char *ns, const char *typeName, void *value,
                        ZelBool *keep, void *)
{
    *keep = false;
    std::string unit = std::string(ns) + "#" + name;
    // The same handler serves two namespaces, so both are checked: the cast below holds only for a
    // ZelXmppIq, and the text is written with the client namespace.
    if (std::string(typeName) == "ZelXmppIq" && std::string(ns) == "jabber:client") {
        ZelString out;
        ZelStringConstructDefault(&out, parser->allocator);
        // If the writer fails, the unit stays without its text and the comparison in the test
        // fails. The string is destructed in both cases.
        if (ZelXmppIqEncode(static_cast<const ZelXmppIq *>(value), "iq", "", "jabber:client", "", 0, &out))
            unit += " " + StreamsText(&out);
        ZelStringDestruct(&out);
    }
    static_cast<StreamsWritten *>(parser->userData)->units.push_back(unit);
    return true;
}

std::vector<std::string> StreamsUnitsOf(const std::string &stanzas, ZelUint32 flags, std::mt19937 &rng, bool *fed)
{
    const std::string primer = StreamsPrimer();
    // Root and stream stay open behind the stanzas, so whatever is reported was handed over when
    // the stanza ended.
    const std::string text = primer.substr(0, primer.rfind('<')) +
                             "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
                             "id='s' version='1.0'>" + stanzas;
    ZelLedgerAllocator ledger;
    ZelXsdParser parser;
    StreamsWritten log;
    *fed = false;
    // Here *fed is still false, so a caller can tell a failed construct from a stream in which no
    // stanza was reported.
    if (ZelXsdParserConstruct(&parser, &ZelXmppRootSchema, flags, ledger) == nullptr) return {};
    ZelXsdParserSetUserData(&parser, &log);
    // Two namespaces with three names each give six handlers. No stream handler is registered, so
    // the log holds stanzas only.
    for (const char *ns : {"jabber:client", "jabber:server"})
        for (const char *name : {"iq", "message", "presence"})
            ZelXsdParserRegisterElementHandler(&parser, name, ns, StreamsOnStanza);
    *fed = StreamsFeed(&parser, text, rng);
    ZelXsdParserDestruct(&parser);
    // The log owns its strings, so it can be returned after the parser and its values are gone.
    return log.units;
}

// The same flags as in the test of the refused stanza: children in any order, and validation
// failures count as errors.
const ZelUint32 kStreamsConnectionFlags =
    ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError;

// A roster push with a child that no schema declares before its groups, before its item, or
// before the query in the iq (which the iq's wildcard alternative takes first): the unknown
// child is skipped or gives way to the payload, and the groups after it are kept, in document
// order or in any order.
TEST(XmppStreams, ARosterPushKeepsTheGroupsAfterAnUnknownChild)
{
    ASSERT_TRUE(ZelXmlInitialize());
    // Each entry holds the content of the item, with F before G and something besides the two
    // groups. It may be an element of either namespace, a name that belongs elsewhere in a roster,
    // or bare text.
    const struct {
        const char *what;
        const char *item;
    } cases[] = {
        {"an unknown child of another namespace first", "<x xmlns='urn:example:x' a='1'><y/>t</x><group>F</group><group>G</group>"},
        {"an unknown child of the roster namespace first", "<note>n</note><group>F</group><group>G</group>"},
        {"an unknown child between the groups", "<group>F</group><x xmlns='urn:example:x'/><group>G</group>"},
        {"unknown children around every group", "<a/><group>F</group><b/><group>G</group><c/>"},
        {"a nested item first", "<item jid='c'/><group>F</group><group>G</group>"},
        {"a query first", "<query/><group>F</group><group>G</group>"},
        {"a text first", "t<group>F</group><group>G</group>"},
        {"unknown prefix", "<p:x xmlns:p='urn:p'/><group>F</group><group>G</group>"},
    };
    // One expected text serves all the cases, since whatever is unknown leaves no trace. The
    // attributes come in the writer's order: id stands before type although the input has type
    // first.
    const std::string written = "jabber:client#iq <iq xmlns=\"jabber:client\" id=\"push1\" type=\"set\"><query xmlns=\"jabber:iq:roster\">"
                                "<item jid=\"b@localhost\" subscription=\"both\"><group>F</group><group>G</group></item>"
                                "</query></iq>";
    std::mt19937 rng(7);
    for (const auto &c : cases) {
        for (ZelUint32 flags : {0u, kStreamsConnectionFlags}) {
            bool fed = false;
            // The item alone, after an unknown child of the query, and after one of the iq.
            for (const char *around : {"", "<x xmlns='urn:example:x'/>", "iq"}) {
                // The word "iq" is a marker and not XML: it moves the unknown child out of the
                // query and into the iq, ahead of the query. With it queryChild is empty, so only
                // one of the two places is filled at a time.
                const std::string iqChild = std::string(around) == "iq" ? "<x xmlns='urn:example:x'/>" : "";
                const std::string queryChild = std::string(around) == "iq" ? "" : around;
                // The presence behind the iq shows that the parser is back at the level of the
                // stanzas. Eight cases, two sets of flags and three places make 48 streams.
                const auto units = StreamsUnitsOf("<iq type='set' id='push1'>" + iqChild + "<query xmlns='jabber:iq:roster'>" +
                                                      queryChild + "<item jid='b@localhost' subscription='both'>" + c.item +
                                                      "</item></query></iq><presence/>",
                                                  flags, rng, &fed);
                EXPECT_TRUE(fed) << c.what << " flags " << flags << " " << around;
                EXPECT_EQ(units, (std::vector<std::string>{written, "jabber:client#presence"}))
                    << c.what << " flags " << flags << " " << around;
            }
        }
    }
    ZelXmlUninitialize();
}

// A stanza in another namespace than the stream's amid its stanzas: a server stanza on a client
// stream reaches its own handler, and an element that no schema declares (a stream management
// request) is skipped; the stanzas after it are read as before it.
TEST(XmppStreams, AStanzaOfAnotherNamespaceLeavesTheStanzasAfterIt)
{
    ASSERT_TRUE(ZelXmlInitialize());
    // Each entry has the elements put between two client stanzas and the full list of units
    // expected, the two client stanzas included. Where the middle is unknown to the schemas, only
    // those two remain.
    const struct {
        const char *what;
        const char *middle;
        std::vector<std::string> units;
    } cases[] = {
        {"a server stanza", "<message xmlns='jabber:server' from='s' type='chat'><body>m</body></message>",
         {"jabber:client#message", "jabber:server#message", "jabber:client#presence"}},
        {"two server stanzas", "<presence xmlns='jabber:server'/><message xmlns='jabber:server'/>",
         {"jabber:client#message", "jabber:server#presence", "jabber:server#message", "jabber:client#presence"}},
        {"a stream management request", "<r xmlns='urn:xmpp:sm:3'/>", {"jabber:client#message", "jabber:client#presence"}},
        {"an unknown element with content", "<x:e xmlns:x='urn:example:x'><x:f>t</x:f></x:e>",
         {"jabber:client#message", "jabber:client#presence"}},
    };
    std::mt19937 rng(11);
    for (const auto &c : cases) {
        // An unknown element has to be skipped under the connection's flags as well, although
        // validation failures are errors there.
        for (ZelUint32 flags : {0u, kStreamsConnectionFlags}) {
            bool fed = false;
            // The message before shows that the stream was running, and the presence after it that
            // the default namespace of the stream applies again once the foreign element has
            // ended.
            const auto units = StreamsUnitsOf(std::string("<message from='b@localhost' type='chat'><body>1</body></message>") +
                                                  c.middle + "<presence from='b@localhost/x'/>",
                                              flags, rng, &fed);
            // Checked apart from the units, so that a refused chunk is told from a stanza that did
            // not reach its handler.
            EXPECT_TRUE(fed) << c.what << " flags " << flags;
            EXPECT_EQ(units, c.units) << c.what << " flags " << flags;
        }
    }
    ZelXmlUninitialize();
}

} // namespace
