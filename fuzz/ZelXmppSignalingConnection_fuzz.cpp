// link: zel_xmpp_plugin zel_xmpp zel_jingle zel_signaling zel_cncp zel_protocolstack zel_cstls zel_web zel_fuzztransport zel_transport zel_xml zel_base
// The log-in negotiation of a client or component stream as a hostile server plays it: the
// library's signalling connection dials a scripted server over the in-memory transport, and the
// input is the server's side of the conversation, one step at a time. A step is raw bytes or a
// template the script fills from what the client sent (the id of its last IQ, its SCRAM nonce,
// the proof it expects): stream headers, features of any mix, TLS proceed with trailing bytes,
// TLS failure, SASL challenges (SCRAM, DIGEST-MD5, any text), success and failure, bind answers,
// server requests and stanzas, stream errors, closes, and the transport's loss; the client's
// answers are handed over after every step, in pieces of a chosen size. The oracle: nothing of a
// secret, no authentication and no binding leaves the client before the transport turned secure
// (unless the test setting for a loopback server allows it), an established login has proved
// itself over TLS first, and every run ends without a leak.
//
// Two more doors a hostile party knocks on: with credentials kind 7 the connection is made to an
// "https" URI, so that the client first fetches the server's host-meta document over HTTP from
// the same scripted server (whose raw bytes then answer the GET); and a step may have a peer dial
// the stack's own socket and send a stream header or any bytes, which the stack answers as an
// accepted stream does.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "Os/ZelMemory.h"
#include "Os/ZelTimer.h"
#include "Utils/ZelBase64.h"
#include "Xmpp/PlugIn/ZelXmppSignalingConnection.h"
#include "common/ZelFakeTransport.h"
#include "ZelFuzz.h"
#include "ZelFuzzScript.h"

namespace {

constexpr ZelUint16 kServerPort = 5222;
constexpr const char *kPassword = "Pw-9f3Kq";

// What the server side saw and did in this run.
struct Server {
    ZelFakeConnection *connection = nullptr; // the accepted half, while it is there
    std::string received;                    // everything the client sent
    std::string receivedPlain;               // what it sent before the transport turned secure
    bool secure = false;                     // the client's half took TLS (SetSecure)
    bool secureFromStart = false;            // a transport that is TLS from its first byte
    std::size_t authAt = std::string::npos;  // where the first <auth began in `received`
    std::size_t bindAt = std::string::npos;  // where the first bind request began
    int established = 0, results = 0, disconnects = 0;
    bool component = false, plainAllowed = false;
};
Server gServer;

// ---- the server's half of the in-memory transport ----
void *NewConnection(ZelTransportReceiver *, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
{
    // Every connection negotiates anew.
    gServer.connection = ZelFakeTransport::Connection(c);
    gServer.secure = gServer.secureFromStart;
    gServer.received.clear();
    gServer.authAt = gServer.bindAt = std::string::npos;
    return &gServer;
}
void StartComplete(ZelTransportReceiver *, ZelTransportSocket *, ZelBool, ZelSocketStatus) {}
void ConnectComplete(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelBool, ZelSocketStatus) {}
void ConnectionClosed(ZelTransportReceiver *, ZelTransportConnection *c, void *, ZelSocketStatus)
{
    if (gServer.connection == ZelFakeTransport::Connection(c)) gServer.connection = nullptr;
}
void ProcessData(ZelTransportReceiver *, ZelTransportConnection *, void *, const ZelUint8 *bytes, ZelUint length, ZelBool,
                 const ZelSocketPacketInfo *)
{
    const std::string piece(reinterpret_cast<const char *>(bytes), length);
    gServer.received += piece;
    if (!gServer.secure) gServer.receivedPlain += piece;
    if (gServer.authAt == std::string::npos) gServer.authAt = gServer.received.find("<auth ");
    if (gServer.bindAt == std::string::npos) gServer.bindAt = gServer.received.find("urn:ietf:params:xml:ns:xmpp-bind");
}
void ProcessPacket(ZelTransportReceiver *, ZelTransportSocket *, const ZelUint8 *, ZelUint, ZelTransport *, const ZelTransportAddress *,
                   const ZelSocketPacketInfo *)
{
}
const ZelTransportReceiverPlugIn kServerReceiver = {NewConnection, StartComplete, nullptr, ConnectComplete,
                                                    ConnectionClosed, ProcessData, ProcessPacket};
ZelTransportReceiver gReceiver = &kServerReceiver;

// The client's half turns secure when the stream asks for TLS: the script then speaks as the
// far end of the TLS session would, in the clear of the fake.
ZelBool IsSecure(ZelTransportConnection *c, ZelBool *flag)
{
    *flag = gServer.secure && gServer.connection != nullptr && gServer.connection->peer == ZelFakeTransport::Connection(c);
    return true;
}
bool gRefuseTls = false;
ZelBool SetSecure(ZelTransportConnection *, ZelBool on)
{
    if (!on || gRefuseTls) return false;
    gServer.secure = true;
    return true;
}

struct Listener {
    ZelXmppSignalingConnectionListener base{&kOps};
    static void Result(ZelXmppSignalingConnectionListener *, ZelXmppSignalingConnection *, ZelInt code)
    {
        ++gServer.results;
        if (code != ZEL_XMPPCONNECT_Established) return;
        ++gServer.established;
        // Logged in only over TLS, after proving who it is on this very connection.
        if (!gServer.plainAllowed) {
            CHECK(gServer.secure);
            CHECK(gServer.component || gServer.authAt != std::string::npos);
            CHECK(gServer.component || gServer.bindAt != std::string::npos);
        }
        if (gServer.component) CHECK(gServer.received.find("<handshake") != std::string::npos);
    }
    static void Disconnected(ZelXmppSignalingConnectionListener *, ZelXmppSignalingConnection *, ZelInt) { ++gServer.disconnects; }
    static constexpr ZelXmppSignalingConnectionListenerOps kOps = {Result, Disconnected, nullptr, nullptr};
};

struct Handler {
    ZelXmppStanzaHandler base{&kOps};
    static void Session(ZelXmppStanzaHandler *) {}
    static void Presence(ZelXmppStanzaHandler *, const ZelXmppPresence *p) { CHECK(p != nullptr); }
    static void Message(ZelXmppStanzaHandler *, const ZelXmppMessage *m) { CHECK(m != nullptr); }
    static void Request(ZelXmppStanzaHandler *, const ZelXmppIq *request, ZelXmppIq *response)
    {
        CHECK(request != nullptr && response != nullptr);
    }
    static constexpr ZelXmppStanzaHandlerOps kOps = {Session, Presence, Message, Request};
};

// A peer that dials the stack's own socket: what it hears is not looked at.
void *PeerNew(ZelTransportReceiver *, ZelTransportSocket *, ZelTransportConnection *, ZelTransport *) { return nullptr; }
void PeerClosed(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelSocketStatus) {}
void PeerData(ZelTransportReceiver *, ZelTransportConnection *, void *, const ZelUint8 *, ZelUint, ZelBool, const ZelSocketPacketInfo *) {}
const ZelTransportReceiverPlugIn kPeerReceiver = {PeerNew, StartComplete, nullptr, ConnectComplete, PeerClosed, PeerData, ProcessPacket};
ZelTransportReceiver gPeerReceiver = &kPeerReceiver;

struct World {
    ZelFakeTransport fake{"TLS", "Fake TLS"};
    ZelTransportSocket *serverSocket = nullptr;
    ZelTransportSocket *peerSocket = nullptr;
    ZelTimerManager timers{};
    World()
    {
        CHECK(ZelXmppInitialize());
        fake.connectionPlugIn.IsSecure = IsSecure;
        fake.connectionPlugIn.SetSecure = SetSecure;
        CHECK(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), fake.transport()));
        serverSocket = fake.CreateSocket(kServerPort);
        CHECK(serverSocket != nullptr);
        ZelSocketStatus status;
        CHECK(serverSocket->plugIn->Start(serverSocket, &gReceiver, &status));
        peerSocket = fake.CreateSocket(kServerPort + 1);
        CHECK(peerSocket != nullptr);
        CHECK(peerSocket->plugIn->Start(peerSocket, &gPeerReceiver, &status));
        CHECK(ZelTimerManagerConstruct(&timers, 16, 1, ZelAllocatorGetDefault()) != nullptr);
        // Nobody runs these timers: a run is over long before a ping or a deadline is due.
        ZelTimerManagerRegisterFirstExpiryCallback(&timers, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    }
};

// The id of the client's last IQ, or of its last bind request: the value of the first id="..."
// or id='...' after the IQ's start.
std::string LastIqId(const std::string &text, bool bind)
{
    std::size_t iq = text.rfind("<iq");
    if (bind) {
        const std::size_t b = text.rfind("urn:ietf:params:xml:ns:xmpp-bind");
        iq = b == std::string::npos ? std::string::npos : text.rfind("<iq", b);
    }
    if (iq == std::string::npos) return "0";
    const std::size_t at = text.find("id=", iq);
    if (at == std::string::npos || at + 4 > text.size()) return "0";
    const char quote = text[at + 3];
    const std::size_t end = text.find(quote, at + 4);
    return end == std::string::npos ? "0" : text.substr(at + 4, end - at - 4);
}

std::string Base64(const std::string &bytes)
{
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    out.resize(ZelBase64Encode(bytes.data(), bytes.size(), &out[0], false));
    return out;
}

// Text safe inside an attribute or element: the script's fuzzed words keep to a tame alphabet so
// that the template, not the word, decides the element.
std::string Word(zelfuzz::Script &s, std::size_t most)
{
    std::string w = s.bytes(s.byte() % (most + 1));
    for (char &ch : w) {
        const unsigned char u = static_cast<unsigned char>(ch);
        if (!(std::isalnum(u) || ch == '-' || ch == '.' || ch == '@' || ch == '/' || ch == '=')) ch = 'a' + u % 26;
    }
    return w;
}

const char *const kMechanisms[] = {"PLAIN", "SCRAM-SHA-1", "DIGEST-MD5", "ANONYMOUS", "X-OAUTH2", "X-OAUTH", "X-FACEBOOK-PLATFORM", "EXTERNAL"};

std::string Features(zelfuzz::Script &s)
{
    const unsigned what = s.byte();
    std::string f = "<stream:features>";
    if (what & 1) f += (what & 0x80) ? "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"
                                      : "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
    if (what & 2) {
        f += "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>";
        const unsigned which = s.byte();
        for (unsigned i = 0; i < 8; ++i)
            if (which & (1u << i)) f += std::string("<mechanism>") + kMechanisms[i] + "</mechanism>";
        f += "</mechanisms>";
    }
    if (what & 4) f += "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>";
    if (what & 8) f += "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'><optional/></session>";
    if (what & 16) f += "<sm xmlns='urn:xmpp:sm:3'/><ver xmlns='urn:xmpp:features:rosterver'/>";
    if (what & 32) f += "<c xmlns='http://jabber.org/protocol/caps' hash='sha-1' node='http://fuzz' ver='" + Word(s, 28) + "'/>";
    if (what & 64) f += "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>" + Word(s, 20) + "</mechanism></mechanisms>";
    return f + "</stream:features>";
}

std::string Header(zelfuzz::Script &s, bool component)
{
    const unsigned what = s.byte();
    std::string h = (what & 1) ? "<?xml version='1.0'?>" : "";
    h += "<stream:stream xmlns='";
    h += component ? "jabber:component:accept" : "jabber:client";
    h += "' xmlns:stream='http://etherx.jabber.org/streams'";
    if (what & 2) h += " id='" + Word(s, 40) + "'";
    if (what & 4) h += " from='example.com'";
    if (what & 8) h += " version='1.0'";
    if (what & 16) h += " xml:lang='en'";
    return h + ">";
}

std::string Challenge(zelfuzz::Script &s, ZelXmppSignalingConnection *c)
{
    std::string text;
    switch (s.byte() % 4) {
    case 0: { // SCRAM server-first, extending the client's nonce (or not)
        const std::string first(ZelStringCStr(&c->scramClientFirst), ZelStringLength(&c->scramClientFirst));
        const std::size_t r = first.find("r=");
        std::string nonce = r == std::string::npos ? "" : first.substr(r + 2);
        const unsigned how = s.byte();
        if (how & 1) nonce += Word(s, 24);
        if (how & 2) nonce = Word(s, 24);
        text = "r=" + nonce + ",s=" + Base64(Word(s, 16)) + ",i=" + ((how & 4) ? std::to_string(s.length16()) : "4096");
        break;
    }
    case 1: // DIGEST-MD5's first challenge
        text = "realm=\"example.com\",nonce=\"" + Word(s, 32) + "\",qop=\"auth\",charset=utf-8,algorithm=md5-sess";
        break;
    case 2: // DIGEST-MD5's proof, right or wrong
        text = "rspauth=" + ((s.byte() & 1) ? std::string(ZelStringCStr(&c->scramServerSignature)) : Word(s, 32));
        break;
    default: text = s.bytes(s.byte()); break;
    }
    return "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + Base64(text) + "</challenge>";
}

std::string Success(zelfuzz::Script &s, ZelXmppSignalingConnection *c)
{
    switch (s.byte() % 4) {
    case 0: return "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>";
    case 1: // the SCRAM server-final the client expects
        return "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
               Base64("v=" + std::string(ZelStringCStr(&c->scramServerSignature))) + "</success>";
    case 2: // DIGEST-MD5's proof with the success
        return "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
               Base64("rspauth=" + std::string(ZelStringCStr(&c->scramServerSignature))) + "</success>";
    default: return "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + Base64(s.bytes(s.byte())) + "</success>";
    }
}

const char *const kSaslConditions[] = {"aborted", "account-disabled", "credentials-expired", "encryption-required",
                                       "incorrect-encoding", "invalid-authzid", "invalid-mechanism", "malformed-request",
                                       "mechanism-too-weak", "not-authorized", "temporary-auth-failure"};

std::string Failure(zelfuzz::Script &s)
{
    const unsigned what = s.byte();
    std::string f = "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>";
    if ((what & 0xF) < 11) f += std::string("<") + kSaslConditions[what & 0xF] + "/>";
    if (what & 0x10) f += "<text xml:lang='en'>" + Word(s, 40) + "</text>";
    return f + "</failure>";
}

std::string BindAnswer(zelfuzz::Script &s)
{
    const unsigned what = s.byte();
    const std::string id = (what & 1) ? Word(s, 24) : LastIqId(gServer.received, (what & 0x80) == 0);
    std::string from = (what & 2) ? " from='" + Word(s, 20) + "'" : "";
    switch ((what >> 2) % 4) {
    case 0:
        return "<iq type='result' id='" + id + "'" + from + "><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" +
               ((what & 0x40) ? Word(s, 40) : std::string("alice@example.com/fz")) + "</jid></bind></iq>";
    case 1:
        return "<iq type='error' id='" + id + "'" + from +
               "><error type='cancel'><conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>";
    case 2: return "<iq type='result' id='" + id + "'" + from + "/>";
    default:
        return "<iq type='result' id='" + id + "'" + from + "><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><resource>" + Word(s, 20) +
               "</resource></bind></iq>";
    }
}

std::string Stanza(zelfuzz::Script &s)
{
    const unsigned what = s.byte();
    const std::string from = "'" + Word(s, 30) + "'";
    switch (what % 6) {
    case 0: return "<iq type='get' id='" + Word(s, 12) + "' from=" + from + "><ping xmlns='urn:xmpp:ping'/></iq>";
    case 1: return "<iq type='get' id='" + Word(s, 12) + "' from=" + from + "><query xmlns='http://jabber.org/protocol/disco#info'/></iq>";
    case 2: return "<presence from=" + from + "><status>" + Word(s, 30) + "</status></presence>";
    case 3: return "<message from=" + from + " type='chat'><body>" + Word(s, 40) + "</body></message>";
    case 4:
        return "<stream:error><" + std::string((what & 8) ? "host-unknown" : "policy-violation") +
               " xmlns='urn:ietf:params:xml:ns:xmpp-streams'/><text xmlns='urn:ietf:params:xml:ns:xmpp-streams'>" + Word(s, 30) +
               "</text></stream:error>";
    default: return "<iq type='set' id='" + Word(s, 12) + "' from=" + from + "><unknown xmlns='urn:fuzz'/></iq>";
    }
}

// ZEL_FUZZ_TRACE=1 prints the conversation, for whoever writes seeds.
const bool gTrace = std::getenv("ZEL_FUZZ_TRACE") != nullptr;

void Deliver(World &w, const std::string &bytes)
{
    const std::size_t before = gServer.received.size();
    ZelFakeConnection *c = gServer.connection;
    if (gTrace && !bytes.empty()) std::fprintf(stderr, "S: %s\n", bytes.c_str());
    if (c != nullptr && c->peer != nullptr && !bytes.empty())
        (void)c->base.plugIn->Send(&c->base, bytes.data(), static_cast<ZelUint>(bytes.size()));
    (void)w.fake.Pump(10000);
    if (gTrace && gServer.received.size() > before) std::fprintf(stderr, "C: %s\n", gServer.received.substr(before).c_str());
}

// What held at every step: nothing that proves who the client is went out in the clear.
void CheckNothingSecretInTheClear(bool plainAllowed)
{
    if (plainAllowed) return;
    CHECK(gServer.receivedPlain.find(kPassword) == std::string::npos);
    CHECK(gServer.receivedPlain.find(Base64(std::string("\0alice@example.com\0", 19) + kPassword)) == std::string::npos);
    CHECK(gServer.receivedPlain.find("<auth ") == std::string::npos);
    CHECK(gServer.receivedPlain.find("<response ") == std::string::npos);
    CHECK(gServer.receivedPlain.find("<handshake") == std::string::npos);
    CHECK(gServer.receivedPlain.find("urn:ietf:params:xml:ns:xmpp-bind") == std::string::npos);
}

// A peer connects to the stack's socket (any socket of the fake that is neither the server's nor
// the peer's own) and sends the bytes.
void DialStack(World &world, const std::string &bytes)
{
    ZelFakeSocket *stackSocket = nullptr;
    for (ZelFakeSocket *k : world.fake.sockets)
        if (&k->base != world.serverSocket && &k->base != world.peerSocket && k->receiver != nullptr) stackSocket = k;
    if (stackSocket == nullptr) return;
    ZelTransportAddress to;
    if (ZelTransportAddressConstructFromSocketAddress(&to, world.fake.transport(), &stackSocket->local) == nullptr) return;
    ZelInt completed = 0;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    ZelTransportConnection *c = world.peerSocket->plugIn->CreateConnection(world.peerSocket, &to, nullptr, &completed, &status);
    ZelTransportAddressDestruct(&to);
    if (c == nullptr) return;
    (void)world.fake.Pump(10000);
    if (!bytes.empty()) (void)c->plugIn->Send(c, bytes.data(), static_cast<ZelUint>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static World world;
    if (size < 2) return 0;
    zelfuzz::Script s(data, size);
    const unsigned mode = s.byte();
    const unsigned kind = mode & 7; // the credentials
    const bool component = kind == 6;
    const bool plainAllowed = (mode & 8) != 0;
    gRefuseTls = (mode & 16) != 0;
    world.fake.maxPiece = (mode & 32) ? 1 + s.byte() % 48 : 0;
    gServer = Server{};
    // The stack's socket of the last run is gone: its port is free again (the fake's numbering
    // would otherwise wrap onto the server's port after some ten thousand runs).
    world.fake.nextPort = 40000;
    // A transport that is TLS from its first byte (a component's secure port, direct TLS).
    gServer.secureFromStart = (mode & 128) != 0;
    gServer.component = component;
    gServer.plainAllowed = plainAllowed;

    ZelSignalingCredentials credentials;
    static const ZelSignalingCredentialsType kTypes[] = {ZEL_SIGNALINGCREDENTIALSTYPE_Password, ZEL_SIGNALINGCREDENTIALSTYPE_Guest,
                                                         ZEL_SIGNALINGCREDENTIALSTYPE_AccessToken,
                                                         ZEL_SIGNALINGCREDENTIALSTYPE_RefreshToken,
                                                         static_cast<ZelSignalingCredentialsType>(4),
                                                         static_cast<ZelSignalingCredentialsType>(5),
                                                         ZEL_SIGNALINGCREDENTIALSTYPE_Password,
                                                         ZEL_SIGNALINGCREDENTIALSTYPE_Password};
    const char *user = component ? "comp.example.com" : kind == 1 ? nullptr : "alice@example.com";
    CHECK(ZelSignalingCredentialsConstruct(&credentials, user, kind == 1 ? nullptr : kPassword, kTypes[kind], "fuzz-app",
                                           ZelAllocatorGetDefault()) != nullptr);
    ZelUri uri;
    CHECK(ZelUriConstructFromString(&uri, kind == 7 ? "https://127.0.0.1:5222" : "xmpp://127.0.0.1:5222", ZelAllocatorGetDefault()) !=
          nullptr);
    ZelXmppSignalingStack stack;
    CHECK(ZelXmppSignalingStackConstruct(&stack, &world.timers, ZelAllocatorGetDefault()) != nullptr);
    ZelTransportAddress local;
    ZelSocketAddress any{};
    any.ip.family = ZEL_IPADDRESSFAMILY_IPV4;
    any.ip.address[0] = 127;
    any.ip.address[3] = 1;
    CHECK(ZelTransportAddressConstructFromSocketAddress(&local, world.fake.transport(), &any) != nullptr);
    CHECK(ZelXmppSignalingStackAddTransport(&stack, world.fake.transport(), &local));
    ZelTransportAddressDestruct(&local);
    CHECK(ZelXmppSignalingStackStart(&stack));

    Handler handler;
    Listener listener;
    ZelXmppSignalingConnection connection;
    const bool built = ZelXmppSignalingConnectionConstruct(&connection, &handler.base, nullptr, &stack, &uri, nullptr, &credentials,
                                                           &world.timers, ZelAllocatorGetDefault()) != nullptr;
    ZelUriDestruct(&uri);
    ZelSignalingCredentialsDestruct(&credentials);
    if (built) {
        connection.allowPlainOnLoopback = plainAllowed;
        ZelXmppSignalingConnectionSetListener(&connection, &listener.base);
        if (mode & 64) (void)ZelXmppSignalingConnectionSetResource(&connection, "fz");
        CHECK(ZelXmppSignalingConnectionConnect(&connection) == 0);
        Deliver(world, "");
        if (gTrace) std::fprintf(stderr, "connected %d\n", gServer.connection != nullptr);
        for (int steps = 0; !s.done() && steps < 64; ++steps) {
            const unsigned op = s.byte();
            std::string out;
            switch (op % 16) {
            case 0: out = s.bytes(s.length16()); break;
            case 1: out = Header(s, component); break;
            case 2: out = Features(s); break;
            case 3: out = "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>" + s.bytes(s.byte()); break;
            case 4: out = "<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"; break;
            case 5: out = Challenge(s, &connection); break;
            case 6: out = Success(s, &connection); break;
            case 7: out = Failure(s); break;
            case 8: out = BindAnswer(s); break;
            case 9: out = Stanza(s); break;
            case 10: out = (op & 0x10) ? "<handshake/>" : "<handshake>" + Word(s, 40) + "</handshake>"; break;
            case 11: out = "</stream:stream>"; break;
            case 12: // the server hangs up
                if (gServer.connection != nullptr) gServer.connection->base.plugIn->ShutDown(&gServer.connection->base);
                break;
            case 13: // the user gives up, and maybe tries again
                (void)ZelXmppSignalingConnectionDisconnect(&connection);
                if (op & 0x10) (void)ZelXmppSignalingConnectionConnect(&connection);
                break;
            case 14:
                if (op & 0x10) { // a peer dials the stack's own socket
                    DialStack(world, (op & 0x20) ? s.bytes(s.length16()) : Header(s, false));
                    break;
                }
                out = std::string(s.byte() % 4, ' '); // keep-alive whitespace
                break;
            default: { // a header, features and more in one piece, as servers often send them
                out = Header(s, component) + Features(s);
                break;
            }
            }
            Deliver(world, out);
            CheckNothingSecretInTheClear(plainAllowed);
        }
        if (gTrace) std::fprintf(stderr, "results %d established %d disconnects %d secure %d\n", gServer.results, gServer.established,
                                 gServer.disconnects, gServer.secure);
        // A host-meta request may still be unanswered here: the connection frees it when it goes.
        (void)ZelXmppSignalingConnectionDisconnect(&connection);
        Deliver(world, "");
        ZelXmppSignalingStackStop(&stack);
        (void)world.fake.Pump(10000);
        ZelXmppSignalingConnectionDestruct(&connection);
    }
    ZelXmppSignalingStackDestruct(&stack);
    (void)world.fake.Pump(10000);
    // The server's half goes with the run.
    while (!world.fake.connections.empty()) world.fake.Forget(world.fake.connections.back());
    gServer.connection = nullptr;
    return 0;
}
