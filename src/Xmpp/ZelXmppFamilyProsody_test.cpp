// The extension family against a real server (prosody on loopback, tests/xmpp): the WebSocket
// framing that our root writers produce opens and closes a stream, and the server's own open
// and close parse; our component handshake is accepted (a wrong secret is not), and an iq that
// a component writes as "jabber:client" is answered; our bind requests bind a resource holding
// "<" and "&", and an empty one gets a resource from the server; slixmpp's direct invitation
// reads as the invitation alternative of a message.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Crypto/ZelSha1.h"
#include "Utils/ZelBase64.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelXmppBindXsd.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "Xsd/ZelXmppComponentXsd.h"
#include "Xsd/ZelXmppConferenceXsd.h"
#include "Xsd/ZelXmppFramingXsd.h"
#include "Xsd/ZelXmppPingXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelProsody.h"
#include "xmpp/ZelProsodyTest.h"

namespace {

using zeltest::PeerProcess;
using zeltest::PeerProgram;
using zeltest::Prosody;

// Used for the stanzas and framing elements a server sent. The handshake answer is the exception:
// its document is built without these arguments.
constexpr ZelUint32 kFamilyPeerFlags = ZEL_XSDPARSERFLAG_TreatSeqAsAll | ZEL_XSDPARSERFLAG_Validate;

// Elements go to the Python peers as base64, both as program arguments and after "SEND ", because
// they hold spaces and quotes, and the line protocol ends a command at the newline.
std::string FamilyBase64(const std::string &text)
{
    std::string out(ZEL_BASE64_ENCODED_SIZE(text.size()), '\0');
    // The buffer was sized by the macro for the input length; the encoder returns how much it
    // really wrote, and the string is cut to that.
    out.resize(ZelBase64Encode(text.data(), text.size(), out.data(), false));
    return out;
}

std::string FamilyUnbase64(const std::string &text)
{
    std::string out(ZEL_BASE64_DECODED_SIZE(text.size()), '\0');
    ZelSizeT n = 0;
    // Text that does not decode gives an empty string. The callers need no separate check, as an
    // empty element fails their parse or their search.
    if (!ZelBase64Decode(text.c_str(), out.data(), &n)) return {};
    out.resize(n);
    return out;
}

// An element cut out of a stream states the namespace it inherited.
std::string FamilyWithNamespace(std::string element, const char *ns)
{
    // Looks for a declaration in the start tag alone, so that a child's xmlns is not taken for the
    // element's. The namespace is a parameter because a component stream has
    // "jabber:component:accept" as its default and a client stream "jabber:client".
    const size_t startEnd = element.find('>');
    if (element.substr(0, startEnd).find(" xmlns=") == std::string::npos)
        element.insert(element.find_first_of(" >/"), std::string(" xmlns='") + ns + "'");
    return element;
}

// Writes x with the given root writer and copies the text out before the allocator's string is
// released. A failed write is recorded and the text so far is returned.
template <class T>
std::string FamilyRoot(ZelBool (*root)(const T *, ZelUint32, ZelString *), const T *x, ZelAllocator *a)
{
    ZelString out;
    ZelStringConstructDefault(&out, a);
    EXPECT_TRUE(root(x, 0, &out));
    std::string s(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    return s;
}

// The lines a peer printed that start with "RECV ", decoded.
std::vector<std::string> FamilyReceived(const std::string &out)
{
    std::vector<std::string> r;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        // The last line may lack its newline; it then ends at the end of the output. In "ID
        // x\nRECV YQ==" the first line ends at 4, the second starts at 5 and ends at 14, the size,
        // and the next start, 15, ends the loop.
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        // Lines with another prefix are passed over. The 5 is the length of "RECV ".
        if (line.rfind("RECV ", 0) == 0) r.push_back(FamilyUnbase64(line.substr(5)));
        at = end + 1;
    }
    return r;
}

class XmppFamilyProsody : public zeltest::ProsodyTest {
protected:

    // The component peer, connected: its stream id and Python's digest of it and the secret.
    std::unique_ptr<PeerProcess> Component(std::string *id, std::string *sha1)
    {
        PeerProgram program;
        program.argv = {"/usr/bin/python3", ZEL_XMPP_PEERS "/family_peer.py", "component", std::to_string(server->componentPort()),
                        Prosody::kComponent, Prosody::kComponentSecret};
        // The pointers are captured by value and written while the peer starts, so the caller's
        // strings have to exist by then. The peer prints the id first and the digest second, and
        // the two reads depend on that order.
        program.ready = [id, sha1](PeerProcess &p) {
            const std::string first = p.ReadLine(std::chrono::seconds(10));
            const std::string second = p.ReadLine(std::chrono::seconds(10));
            // Both prefixes are tested before either result is stored, so a start that fails here
            // leaves the caller's strings untouched.
            if (first.rfind("ID ", 0) != 0 || second.rfind("SHA1 ", 0) != 0) return false;
            *id = first.substr(3);
            *sha1 = second.substr(5);
            return true;
        };
        // Returned whether or not the peer became ready; the tests assert ready() before they use
        // the strings.
        auto p = std::make_unique<PeerProcess>(program);
        return p;
    }

    // Sends a text on the component stream; the next element the server sent.
    static std::string Exchange(PeerProcess &p, const std::string &text)
    {
        // One write is paired with one read, so an element the server sent unasked would be taken
        // for the answer. A failed write or ten seconds of silence gives an empty string.
        if (!p.Write("SEND " + FamilyBase64(text) + "\n")) return {};
        const auto line = p.ReadUntil("RECV ", std::chrono::seconds(10));
        return line ? FamilyUnbase64(line->substr(5)) : std::string();
    }

    ZelLedgerAllocator ledger;
};

// Our digest of the stream id and the secret, as the handshake's text.
std::string FamilyHandshakeDigest(const std::string &id, const std::string &secret, ZelAllocator *a)
{
    ZelSha1 sha;
    ZelSha1Construct(&sha);
    // The handshake of XEP-0114 hashes the stream id followed by the secret, with nothing in
    // between. Two updates in a row give the same digest as one over the joined text, and swapping
    // them would give another.
    ZelSha1Update(&sha, id.data(), id.size());
    ZelSha1Update(&sha, secret.data(), secret.size());
    ZelUint8 digest[ZEL_SHA1_DIGEST_SIZE];
    ZelSha1Final(&sha, digest);
    ZelSha1Destruct(&sha);
    ZelString hex;
    ZelStringConstructDefault(&hex, a);
    // Each byte has to become two lowercase digits, 40 in all for the 20 bytes. Without the zero
    // padding a byte of 0x0a would be written as "a" and the text would come out too short.
    for (ZelUint8 b : digest) ZelStringAppendFormatted(&hex, "%02x", b);
    std::string s = ZelStringCStr(&hex);
    ZelStringDestruct(&hex);
    return s;
}

} // namespace

TEST_F(XmppFamilyProsody, WebSocketFramingOpensAndClosesTheStream)
{
    ZelXmppFramingOpen open;
    ASSERT_NE(ZelXmppFramingOpenConstructWithValues(&open, 0, ledger), nullptr);
    ASSERT_NE(ZelXmppFramingOpenSetToCStr(&open, Prosody::kHost), nullptr);
    ASSERT_NE(ZelXmppFramingOpenSetVersionCStr(&open, "1.0"), nullptr);
    const std::string openText = FamilyRoot(ZelXmppFramingOpenEncodeRoot, &open, ledger);
    ZelXmppFramingOpenDestruct(&open);
    // Compared in full: the attributes that were not set, such as from and id, must not appear at
    // all.
    EXPECT_EQ(openText, "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" to=\"localhost\" version=\"1.0\"></open>");
    ZelXmppFramingClose close;
    ASSERT_NE(ZelXmppFramingCloseConstructWithValues(&close, 0, ledger), nullptr);
    const std::string closeText = FamilyRoot(ZelXmppFramingCloseEncodeRoot, &close, ledger);
    ZelXmppFramingCloseDestruct(&close);

    // This peer runs once from start to end instead of being talked to. It gets both elements up
    // front as base64 arguments, and its whole output is read after it has exited.
    const zeltest::ProgramResult r =
        zeltest::RunProgram({"/usr/bin/python3", ZEL_XMPP_PEERS "/family_peer.py", "websocket", std::to_string(server->httpPort()),
                             Prosody::kHost, FamilyBase64(openText), FamilyBase64(closeText)},
                            {}, std::chrono::seconds(30));
    ASSERT_EQ(r.exitCode, 0) << r.out << server->log();
    const std::vector<std::string> got = FamilyReceived(r.out);
    // The first element received is taken as the server's open and the last as its close. What
    // came between is not looked at, but there has to be at least one.
    ASSERT_GE(got.size(), 3u) << r.out;
    // The server's open: its own id, from the host, version 1.0, read by our parser.
    {
        SCOPED_TRACE(got.front());
        zeltest::XsdDoc doc(&ZelXmppFramingOpenSchema, got.front(), ledger, true, kFamilyPeerFlags);
        ASSERT_NE(doc.root, nullptr);
        const ZelXmppFramingOpenAttrsImpl *a = ZelXmppFramingOpenAttrsGetImpl_(&ZelXmppFramingOpenGetImpl_(doc.as<ZelXmppFramingOpen>())->attrs);
        // The id is optional in the schema, so its presence is asked for first and its length
        // separately; an empty id would pass the first check and fail the second.
        EXPECT_TRUE(ZelXmppFramingOpenAttrsHasId(&ZelXmppFramingOpenGetImpl_(doc.as<ZelXmppFramingOpen>())->attrs));
        EXPECT_GT(a->id.size, 0u);
        EXPECT_STREQ(ZelStringCStr(&a->from), "localhost");
        EXPECT_STREQ(ZelStringCStr(&a->version), "1.0");
        // Written back by our root writer, the attributes in declared order.
        const std::string back = FamilyRoot(ZelXmppFramingOpenEncodeRoot, doc.as<ZelXmppFramingOpen>(), ledger);
        // The id's value is chosen by the server, so the expected text stops at its opening quote.
        // rfind with position 0 tests whether the string starts with the pattern.
        EXPECT_EQ(back.rfind("<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" from=\"localhost\" id=\"", 0), 0u) << back;
        EXPECT_NE(back.find("\" version=\"1.0\""), std::string::npos) << back;
    }
    // The server's answer to our close: its own close.
    {
        SCOPED_TRACE(got.back());
        zeltest::XsdDoc doc(&ZelXmppFramingCloseSchema, got.back(), ledger, true, kFamilyPeerFlags);
        ASSERT_NE(doc.root, nullptr);
        // Compared up to the first attribute name only, which is enough to show that the element
        // was read and can be written again as a close.
        EXPECT_EQ(FamilyRoot(ZelXmppFramingCloseEncodeRoot, doc.as<ZelXmppFramingClose>(), ledger).rfind("<close xmlns=", 0), 0u);
    }
}

TEST_F(XmppFamilyProsody, ComponentHandshakeIsAcceptedAndItsIqAnswered)
{
    // Filled by Component while the peer starts. They are declared before the peer and so outlive
    // it.
    std::string id, sha1;
    auto peer = Component(&id, &sha1);
    ASSERT_TRUE(peer->ready()) << server->log();
    // Our digest is hashlib's, inside the handshake element written by its root writer.
    const std::string digest = FamilyHandshakeDigest(id, Prosody::kComponentSecret, ledger);
    // Checks our digest against Python's before the server sees it, so that a wrong hash shows up
    // here and not as a refused handshake.
    EXPECT_EQ(digest, sha1);
    ZelString text;
    ZelStringConstructCStr(&text, digest.c_str(), ledger);
    // The handshake element holds plain text, so its writer takes a string and not a message type.
    const std::string handshake = FamilyRoot(ZelXmppComponentHandshakeEncodeRoot, &text, ledger);
    ZelStringDestruct(&text);
    EXPECT_EQ(handshake, "<handshake xmlns=\"jabber:component:accept\">" + sha1 + "</handshake>");
    const std::string answer = Exchange(*peer, handshake);
    {
        SCOPED_TRACE(answer);
        // A schema made for this one element: a list of root particles that ends in a null
        // pointer. The array has to live as long as the schema, which keeps a pointer to it.
        const ZelXsdParticle *const only[] = {&ZelXmppComponentHandshakeElementParticle, nullptr};
        const ZelXsdSchema schema = {only};
        zeltest::XsdDoc doc(&schema, FamilyWithNamespace(answer, "jabber:component:accept"), ledger);
        ASSERT_NE(doc.root, nullptr);
        // The server accepts with an empty handshake element, so a size of 0 tells its answer from
        // an echo of our digest.
        EXPECT_EQ(doc.as<ZelString>()->size, 0u);
    }

    // A component sends its iqs as "jabber:client": the server takes them and answers.
    ZelXmppIq iq;
    ASSERT_NE(ZelXmppIqConstructWithValues(&iq, "c1", ZEL_XMPPIQATTRSTYPE_Get, ledger), nullptr);
    // A component has to name its sender itself, since its stream stands for a whole domain and
    // not for one bound user.
    ASSERT_NE(ZelXmppIqSetFromCStr(&iq, Prosody::kComponent), nullptr);
    ASSERT_NE(ZelXmppIqSetToCStr(&iq, Prosody::kHost), nullptr);
    ZelXmppIqContent content;
    ASSERT_NE(ZelXmppIqContentConstructPing(&content, 0, ledger), nullptr);
    ASSERT_NE(ZelXmppIqSetContent(&iq, &content), nullptr);
    ZelXmppIqContentDestruct(&content);
    const std::string ping = FamilyRoot(ZelXmppClientIqEncodeRoot, &iq, ledger);
    ZelXmppIqDestruct(&iq);
    EXPECT_EQ(ping.rfind("<iq xmlns=\"jabber:client\" ", 0), 0u) << ping;
    // The server takes the iq on the component stream and answers it with our id; it does not
    // serve its own features to an iq of the client namespace there (prosody answers
    // service-unavailable), so what a component asks of the server itself it asks in its own
    // namespace. The stream stays open: the next stanza is answered too.
    const ZelXsdParticle *const iqOnly[] = {&ZelXmppComponentIqElementParticle, nullptr};
    const ZelXsdSchema iqSchema = {iqOnly};
    for (const char *id : {"c1", "c2"}) {
        std::string sent = ping;
        // Exchanges the id together with its quotes, four characters, so that nothing else in the
        // text can match. The first round puts "c1" back in its own place, the second sends "c2".
        sent.replace(sent.find("\"c1\""), 4, std::string("\"") + id + "\"");
        const std::string pong = Exchange(*peer, sent);
        SCOPED_TRACE(pong);
        zeltest::XsdDoc doc(&iqSchema, FamilyWithNamespace(pong, "jabber:component:accept"), ledger, true, kFamilyPeerFlags);
        ASSERT_NE(doc.root, nullptr);
        const ZelXmppIqAttrsImpl *attrs = ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(doc.as<ZelXmppIq>())->attrs);
        // The id shows that this answer belongs to the iq just sent, which in the second round
        // also rules out a late answer to the first.
        EXPECT_STREQ(ZelStringCStr(&attrs->id), id);
        EXPECT_STREQ(ZelStringCStr(&attrs->to), Prosody::kComponent);
        EXPECT_NE(pong.find("service-unavailable"), std::string::npos);
    }
    peer->Write("QUIT\n");
}

TEST_F(XmppFamilyProsody, WrongComponentSecretIsNotAuthorized)
{
    std::string id, sha1;
    auto peer = Component(&id, &sha1);
    ASSERT_TRUE(peer->ready()) << server->log();
    ZelString text;
    // The digest is made over the stream's real id, so the secret is the one thing wrong with this
    // handshake.
    ZelStringConstructCStr(&text, FamilyHandshakeDigest(id, "not-the-secret", ledger).c_str(), ledger);
    const std::string handshake = FamilyRoot(ZelXmppComponentHandshakeEncodeRoot, &text, ledger);
    ZelStringDestruct(&text);
    const std::string answer = Exchange(*peer, handshake);
    // Both checks are needed: an empty answer after a timeout would pass the second but fails this
    // one, and an answer holding both an error and a handshake would fail the second.
    EXPECT_NE(answer.find("not-authorized"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("<handshake"), std::string::npos) << answer;
    peer->Write("QUIT\n");
}

TEST_F(XmppFamilyProsody, BindRequestsBindTheirResource)
{
    struct Case {
        const char *resource; // nullptr: an empty bind, the server chooses
    };
    // Each case connects a peer of its own, because a stream binds its resource once.
    for (const Case c : {Case{"desk <1> & more"}, Case{nullptr}}) {
        SCOPED_TRACE(c.resource != nullptr ? c.resource : "(empty bind)");
        ZelXmppBindMessage bind;
        ASSERT_NE(ZelXmppBindMessageConstructWithValues(&bind, ledger), nullptr);
        // For the empty bind the choice is left unset, and the element is then written without
        // children.
        if (c.resource != nullptr) {
            ZelString r;
            ZelStringConstructCStr(&r, c.resource, ledger);
            ZelXmppBindMessageC0 choice;
            ASSERT_NE(ZelXmppBindMessageC0ConstructResource(&choice, &r, ledger), nullptr);
            ASSERT_NE(ZelXmppBindMessageSetC0(&bind, &choice), nullptr);
            ZelXmppBindMessageC0Destruct(&choice);
            ZelStringDestruct(&r);
        }
        ZelXmppIq iq;
        ASSERT_NE(ZelXmppIqConstructWithValues(&iq, "bind1", ZEL_XMPPIQATTRSTYPE_Set, ledger), nullptr);
        ZelXmppIqContent content;
        ASSERT_NE(ZelXmppIqContentConstructBind(&content, &bind, ledger), nullptr);
        ASSERT_NE(ZelXmppIqSetContent(&iq, &content), nullptr);
        ZelXmppIqContentDestruct(&content);
        ZelXmppBindMessageDestruct(&bind);
        const std::string request = FamilyRoot(ZelXmppClientIqEncodeRoot, &iq, ledger);
        ZelXmppIqDestruct(&iq);
        // In text '<' and '&' are escaped and '>' is left as it is, so "desk <1> & more" is
        // expected as "desk &lt;1> &amp; more".
        if (c.resource != nullptr)
            EXPECT_NE(request.find("<resource>desk &lt;1> &amp; more</resource>"), std::string::npos) << request;
        else
            EXPECT_NE(request.find("<bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"></bind>"), std::string::npos) << request;

        PeerProgram program;
        program.argv = {"/usr/bin/python3", ZEL_XMPP_PEERS "/xmpp_client.py", std::to_string(server->c2sPort()), server->certPath(),
                        "alice@localhost", "wonderland", "-"};
        // Ready once the peer has printed "BIND"; the request built above is then sent as the
        // stream's bind.
        program.ready = [](PeerProcess &p) { return p.ReadUntil("BIND", std::chrono::seconds(20)).has_value(); };
        PeerProcess peer(program);
        ASSERT_TRUE(peer.ready()) << server->log();
        ASSERT_TRUE(peer.Write("SEND " + FamilyBase64(request) + "\n"));
        const auto line = peer.ReadUntil("RECV ", std::chrono::seconds(10));
        ASSERT_TRUE(line.has_value()) << server->log();
        const std::string answer = FamilyWithNamespace(FamilyUnbase64(line->substr(5)), "jabber:client");
        SCOPED_TRACE(answer);
        zeltest::XsdDoc doc(&ZelXmppClientIqSchema, answer, ledger, true, kFamilyPeerFlags);
        ASSERT_NE(doc.root, nullptr);
        const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(doc.as<ZelXmppIq>())->S0);
        const ZelXmppIqContentImpl *ci = ZelXmppIqContentGetImpl_(&s0->content);
        // Asserted before the union is read; an error answer without a bind child stops the test
        // here.
        ASSERT_EQ(ci->choice, ZEL_XMPPIQCONTENT_Bind);
        const ZelXmppBindMessage *answered = &ci->value.bind;
        ASSERT_TRUE(ZelXmppBindMessageHasC0(answered));
        const ZelXmppBindMessageC0Impl *c0 = ZelXmppBindMessageC0GetImpl_(&ZelXmppBindMessageGetImpl_(answered)->C0);
        // The server's answer holds the jid alternative, read back as the bound address.
        ASSERT_EQ(c0->choice, ZEL_XMPPBINDMESSAGEC0_Jid);
        const std::string jid = ZelStringCStr(&c0->value.jid);
        // With a resource the whole address is known. Without one it has to be longer than
        // "alice@localhost/", 16 characters, so that the server's resource is not empty.
        if (c.resource != nullptr)
            EXPECT_EQ(jid, std::string("alice@localhost/") + c.resource);
        else
            EXPECT_GT(jid.size(), std::string("alice@localhost/").size());
        EXPECT_EQ(jid.rfind("alice@localhost/", 0), 0u);
        peer.Write("QUIT\n");
    }
}

TEST_F(XmppFamilyProsody, SlixmppInvitationReadsAsTheInvitation)
{
    // Alice connects first because the slixmpp process gets her address as an argument.
    zeltest::XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();
    zeltest::SlixmppClient bob(*server, "bob", "builder",
                               {"invite", alice.jid(), "room@conference.localhost", "come & see <now>"});
    ASSERT_TRUE(bob.ready()) << bob.failure() << server->log();
    const auto received = alice.Receive("jabber:x:conference");
    ASSERT_TRUE(received.has_value()) << alice.failure() << server->log();
    SCOPED_TRACE(*received);
    zeltest::XsdDoc doc(&ZelXmppClientMessageSchema, FamilyWithNamespace(*received, "jabber:client"), ledger, true, kFamilyPeerFlags);
    ASSERT_NE(doc.root, nullptr);
    const ZelXmppMessageS0Impl *s0 = ZelXmppMessageS0GetImpl_(&ZelXmppMessageGetImpl_(doc.as<ZelXmppMessage>())->S0);
    // Exactly one extension child, which makes reading through begin valid and shows that the
    // invitation was not read as something more.
    ASSERT_EQ(s0->S0C1.end - s0->S0C1.begin, 1);
    ASSERT_EQ(ZelXmppMessageS0C1GetChoice(s0->S0C1.begin), ZEL_XMPPMESSAGES0C1_ConferenceElement);
    const ZelXmppConferenceElement *x = &ZelXmppMessageS0C1GetImpl_(s0->S0C1.begin)->value.conferenceElement;
    const ZelXmppConferenceElementAttrsImpl *a = ZelXmppConferenceElementAttrsGetImpl_(&ZelXmppConferenceElementGetImpl_(x)->attrs);
    EXPECT_STREQ(ZelStringCStr(&a->jid), "room@conference.localhost");
    // The reason is optional in an invitation, so its presence is asserted before its text is
    // compared.
    ASSERT_TRUE(ZelXmppConferenceElementAttrsHasReason(&ZelXmppConferenceElementGetImpl_(x)->attrs));
    EXPECT_STREQ(ZelStringCStr(&a->reason), "come & see <now>");
    // Written back: jid, then reason, in the invitation's own namespace.
    const std::string back = FamilyRoot(ZelXmppClientMessageEncodeRoot, doc.as<ZelXmppMessage>(), ledger);
    // In the attribute '&' and '<' are escaped again and '>' stays, matching what the writer does
    // in text.
    EXPECT_NE(back.find("<x xmlns=\"jabber:x:conference\" jid=\"room@conference.localhost\" reason=\"come &amp; see &lt;now>\"></x>"),
              std::string::npos)
        << back;
}

// Our invitation, written as a client message by the root writer, is what slixmpp's own
// plug-in reads as a direct invitation.
TEST_F(XmppFamilyProsody, OurInvitationReadsAsOneInSlixmpp)
{
    // Here slixmpp connects first: the message is addressed to its jid, and it has to be listening
    // before alice sends.
    zeltest::SlixmppClient bob(*server, "bob", "builder", {"receive-invite"});
    ASSERT_TRUE(bob.ready()) << bob.failure() << server->log();
    zeltest::XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();

    ZelXmppMessage message;
    ASSERT_NE(ZelXmppMessageConstructWithValues(&message, ledger), nullptr);
    ASSERT_NE(ZelXmppMessageSetToCStr(&message, bob.jid().c_str()), nullptr);
    ZelXmppConferenceElement x;
    ASSERT_NE(ZelXmppConferenceElementConstructWithValues(&x, 0, "room@conference.localhost", ledger), nullptr);
    ASSERT_NE(ZelXmppConferenceElementSetReasonCStr(&x, "standup & <demo>"), nullptr);
    ZelXmppMessageS0C1 ext;
    // The invitation is wrapped as one alternative of the message's extension children and put
    // into a vector of one, since a message can carry several.
    ASSERT_NE(ZelXmppMessageS0C1ConstructConferenceElement(&ext, &x, ledger), nullptr);
    ZelVector_ZelXmppMessageS0C1 exts;
    ASSERT_NE(ZelVector_ZelXmppMessageS0C1ConstructN(&exts, 1, &ext, ledger), nullptr);
    ASSERT_NE(ZelXmppMessageSetS0C1(&message, &exts), nullptr);
    // Released from the outside in once the message has been given the vector; the message itself
    // stays until its text is written.
    ZelVector_ZelXmppMessageS0C1Destruct(&exts);
    ZelXmppMessageS0C1Destruct(&ext);
    ZelXmppConferenceElementDestruct(&x);
    const std::string text = FamilyRoot(ZelXmppClientMessageEncodeRoot, &message, ledger);
    ZelXmppMessageDestruct(&message);
    ASSERT_TRUE(alice.Send(text));

    const auto line = bob.ReadUntil("INVITE ", std::chrono::seconds(10));
    ASSERT_TRUE(line.has_value()) << text << bob.failure() << server->log();
    // The peer prints the room and the reason as it read them, so the '&' and '<' that we escaped
    // have to appear as plain characters again.
    EXPECT_EQ(*line, "INVITE \"room@conference.localhost\" \"standup & <demo>\"");
}
