// link: zel_cstls zel_csutils zel_fuzztransport zel_transport zel_base OpenSSL::SSL
// Our outgoing TLS connection facing a hostile server: a socket of the TLS transport over the
// in-memory stream transport connects to a listening raw socket of that transport, whose bytes
// towards the client come from the input. The client's settings are one of six sockets made once
// (they are what costs): a verifying one with host-name check, a verifying one without, a
// pre-shared key with a hint, a key without a hint, a key with a cipher list that also admits
// certificate suites (the server's chain is then checked), and a STARTTLS connection that turns
// to TLS once it is connected in the clear and checks the name the protocol asked for.
// The first byte: bit 0 picks the mode, bits 1-3 the client (modulo 6), bits 4-5 how the base
// connect completes (pending, at once, at once and reported once more).
//  - Raw (bit 0 clear): the rest is what the server sends, in pieces whose sizes the second byte
//    seeds (its low two bits pick whole, 1 to 64 bytes, single bytes).
//  - Relayed (bit 0 set): a real OpenSSL server in the same process (memory buffers) does the
//    handshake with one of eight settings the second byte picks (modulo 8): a certificate of the
//    test authority for the right names (TLS 1.2, or TLS 1.3 only), one for another name, a
//    self-signed one, one under a chain of eleven intermediates, a pre-shared key with the
//    client's hint, with another hint, with none. Every record it writes goes through the
//    input's edits before the client gets it: the third byte gives their count (modulo 9), each
//    is four bytes (the record's number from the connection's start, the kind, a parameter, a
//    length) and, for the kinds that insert or replace, that many bytes. The rest of the input is
//    application data the server sends once its handshake is done; bit 6 of the second byte has
//    it first start over (a renegotiation under TLS 1.2, a key update asking for the client's
//    under 1.3), bit 7 close the session (close_notify) afterwards.
// ZEL_FUZZ_TLS_MODE ("raw" or "relayed") holds a campaign to one mode.
// Nothing may crash, leak or read out of bounds. A relayed run whose edits changed nothing must
// end as the settings say: connected when the pair agrees, refused otherwise (an untrusted, a
// wrongly named or a too deep chain, a key with the wrong hint, no common suite), and a
// connected client hands on exactly the server's application data. Every run destroys its
// connections; the transport's state is what it was before.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "Os/ZelMemory.h"
#include "ZelFuzz.h"
#include "common/ZelFakeTransport.h"

namespace {

constexpr const char *kServerAddress = "127.0.0.1:4433";
constexpr const char *kStartTlsName = "conference.example";
const unsigned char kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr const char *kKeyBase64 = "AAECAwQFBgcICQoLDA0ODw==";

// ---- A small PKI made in memory at start ----

struct Issued {
    X509 *certificate = nullptr;
    EVP_PKEY *key = nullptr;
};

bool AddExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (e == nullptr) return false;
    const bool added = X509_add_ext(certificate, e, -1) == 1;
    X509_EXTENSION_free(e);
    return added;
}

// A certificate for the subject's common name, signed by the issuer (self-signed without one).
Issued Issue(const char *commonName, const char *altNames, bool authority, const Issued *issuer)
{
    static long serial = 1;
    Issued out;
    out.key = EVP_EC_gen("P-256");
    CHECK(out.key != nullptr);
    X509 *x = X509_new();
    CHECK(x != nullptr);
    CHECK(X509_set_version(x, 2) == 1);
    CHECK(ASN1_INTEGER_set(X509_get_serialNumber(x), serial++) == 1);
    CHECK(X509_gmtime_adj(X509_getm_notBefore(x), -3600) != nullptr);
    CHECK(X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 3650) != nullptr);
    X509_NAME *name = X509_get_subject_name(x);
    CHECK(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0) == 1);
    X509 *signer = issuer != nullptr ? issuer->certificate : x;
    CHECK(X509_set_issuer_name(x, X509_get_subject_name(signer)) == 1);
    CHECK(X509_set_pubkey(x, out.key) == 1);
    CHECK(AddExtension(x, signer, NID_basic_constraints, authority ? "critical,CA:TRUE" : "CA:FALSE"));
    if (authority) CHECK(AddExtension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign"));
    if (altNames != nullptr) CHECK(AddExtension(x, signer, NID_subject_alt_name, altNames));
    CHECK(X509_sign(x, issuer != nullptr ? issuer->key : out.key, EVP_sha256()) > 0);
    out.certificate = x;
    return out;
}

std::string Pem(X509 *x)
{
    BIO *b = BIO_new(BIO_s_mem());
    CHECK(b != nullptr && PEM_write_bio_X509(b, x) == 1);
    char *text = nullptr;
    const long n = BIO_get_mem_data(b, &text);
    std::string out(text, static_cast<std::size_t>(n));
    BIO_free(b);
    return out;
}

// ---- The server's settings ----

enum ServerKind { kGood12, kGood13, kWrongName, kSelfSigned, kDeepChain, kPskHint, kPskOtherHint, kPskNoHint, kServerKinds };

unsigned int ServerPsk(SSL *, const char *, unsigned char *key, unsigned int maxKey)
{
    if (maxKey < sizeof kKey) return 0;
    std::memcpy(key, kKey, sizeof kKey);
    return sizeof kKey;
}

SSL_CTX *ServerContext(ServerKind kind, const Issued &leaf, const std::vector<Issued> &chain)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    CHECK(ctx != nullptr);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    if (kind >= kPskHint) {
        CHECK(SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) == 1);
        CHECK(SSL_CTX_set_cipher_list(ctx, "PSK") == 1);
        SSL_CTX_set_psk_server_callback(ctx, &ServerPsk);
        if (kind == kPskHint) CHECK(SSL_CTX_use_psk_identity_hint(ctx, "hint") == 1);
        if (kind == kPskOtherHint) CHECK(SSL_CTX_use_psk_identity_hint(ctx, "other") == 1);
        return ctx;
    }
    if (kind == kGood13) CHECK(SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) == 1);
    else CHECK(SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) == 1);
    CHECK(SSL_CTX_use_certificate(ctx, leaf.certificate) == 1);
    CHECK(SSL_CTX_use_PrivateKey(ctx, leaf.key) == 1);
    for (const Issued &i : chain) {
        CHECK(X509_up_ref(i.certificate) == 1);
        CHECK(SSL_CTX_add_extra_chain_cert(ctx, i.certificate) == 1);
    }
    return ctx;
}

// ---- The client's settings ----

enum ClientKind { kVerifyName, kVerify, kPsk, kPskAnyHint, kPskOrCertificate, kStartTls, kClientKinds };

// Whether an unedited handshake of the pair connects.
bool Agrees(ClientKind client, ServerKind server)
{
    static const bool kTable[kClientKinds][kServerKinds] = {
        // good12 good13 wrong  self   deep   hint   other  none
        {true, true, false, false, false, false, false, false},  // verifying, with the name
        {true, true, true, false, false, false, false, false},   // verifying, no name check
        {false, false, false, false, false, true, false, true},  // key with hint "hint"
        {false, false, false, false, false, true, true, true},   // key, any hint
        {true, false, true, false, false, true, false, true},    // key or a checked certificate
        {true, true, false, false, false, false, false, false},  // STARTTLS, with the name
    };
    return kTable[client][server];
}

struct Text {
    ZelString s;
    explicit Text(const std::string &t) { ZelStringConstructCStrLen(&s, t.data(), static_cast<ZelUint>(t.size()), ZelAllocatorGetDefault()); }
    ~Text() { ZelStringDestruct(&s); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
};

bool SetKey(ZelTransportAddress *a, const char *hint)
{
    Text key(kKeyBase64), identity("client"), h(hint != nullptr ? hint : "");
    return ZelCsTlsTransportAddressSetTlsPreSharedKey(a, &key.s, &identity.s, hint != nullptr ? &h.s : nullptr);
}

bool SetAuthority(ZelTransportAddress *a, const std::string &pem)
{
    Text authority(pem), noList("");
    return ZelCsTlsTransportAddressSetTlsInfo(a, nullptr, nullptr, nullptr, &noList.s, &authority.s, false, true);
}

// ---- What the client's user sees ----

struct User {
    const ZelTransportReceiverPlugIn *table = &plugIn;
    ZelTransportReceiverPlugIn plugIn{nullptr, nullptr, nullptr, &Complete, &Closed, &Data, nullptr};
    int completes = 0, closes = 0;
    bool success = false;
    std::string received;
    void Clear()
    {
        completes = closes = 0;
        success = false;
        received.clear();
    }
    static User *Of(ZelTransportReceiver *r) { return reinterpret_cast<User *>(r); }
    static void Complete(ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelBool ok, ZelSocketStatus)
    {
        ++Of(r)->completes;
        Of(r)->success = ok != 0;
    }
    static void Closed(ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelSocketStatus) { ++Of(r)->closes; }
    static void Data(ZelTransportReceiver *r, ZelTransportConnection *, void *, const ZelUint8 *bytes, ZelUint length, ZelBool,
                     const struct ZelSocketPacketInfo *)
    {
        CHECK(length <= ZEL_CSTLS_READ_PIECE);
        CHECK(length == 0 || bytes != nullptr);
        if (length != 0) Of(r)->received.append(reinterpret_cast<const char *>(bytes), length);
    }
};

// The server's end of the wire: the raw listening socket's accepted connection. What the client
// sends goes to the OpenSSL server's input buffer when one runs.
struct Server {
    const ZelTransportReceiverPlugIn *table = &plugIn;
    ZelTransportReceiverPlugIn plugIn{&Accept, nullptr, nullptr, nullptr, &Closed, &Data, nullptr};
    ZelTransportConnection *connection = nullptr;
    BIO *input = nullptr;
    bool closed = false;
    static Server *Of(ZelTransportReceiver *r) { return reinterpret_cast<Server *>(r); }
    static void *Accept(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
    {
        CHECK(Of(r)->connection == nullptr);
        Of(r)->connection = c;
        return r;
    }
    static void Closed(ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelSocketStatus) { Of(r)->closed = true; }
    static void Data(ZelTransportReceiver *r, ZelTransportConnection *, void *, const ZelUint8 *bytes, ZelUint length, ZelBool,
                     const struct ZelSocketPacketInfo *)
    {
        BIO *input = Of(r)->input;
        if (input != nullptr && length != 0) CHECK(BIO_write(input, bytes, static_cast<int>(length)) == static_cast<int>(length));
    }
};

// The transport, its sockets and the server contexts live across runs; every run is one connection.
struct Bed {
    ZelFakeTransport fake;
    ZelCsTlsTransport tls{};
    ZelTransportSocket *listener = nullptr;
    ZelTransportSocket *clients[kClientKinds] = {};
    SSL_CTX *servers[kServerKinds] = {};
    User user;
    Server server;
    Bed()
    {
        CHECK(ZelCsTlsInitialize());
        // The test authority, the right names under it, another name under it, a self-signed
        // certificate for the right names, and the right names under eleven intermediates.
        const char *names = "DNS:conference.example,IP:127.0.0.1";
        Issued root = Issue("Test Authority", nullptr, true, nullptr);
        Issued good = Issue(kStartTlsName, names, false, &root);
        Issued wrong = Issue("other.example", "DNS:other.example", false, &root);
        Issued self = Issue(kStartTlsName, names, false, nullptr);
        std::vector<Issued> intermediates;
        const Issued *above = &root;
        for (int i = 0; i < 11; ++i) {
            char cn[32];
            std::snprintf(cn, sizeof cn, "Intermediate %d", i + 1);
            intermediates.push_back(Issue(cn, nullptr, true, above));
            above = &intermediates.back();
        }
        Issued deep = Issue(kStartTlsName, names, false, above);
        std::vector<Issued> deepChain(intermediates.rbegin(), intermediates.rend()); // nearest the leaf first
        for (int k = 0; k < kServerKinds; ++k) {
            const auto kind = static_cast<ServerKind>(k);
            const Issued &leaf = kind == kWrongName ? wrong : kind == kSelfSigned ? self : kind == kDeepChain ? deep : good;
            servers[k] = ServerContext(kind, leaf, kind == kDeepChain ? deepChain : std::vector<Issued>());
        }
        const std::string authority = Pem(root.certificate);
        for (Issued *i : {&root, &good, &wrong, &self, &deep}) {
            X509_free(i->certificate);
            EVP_PKEY_free(i->key);
        }
        for (Issued &i : intermediates) {
            X509_free(i.certificate);
            EVP_PKEY_free(i.key);
        }

        CHECK(ZelCsTlsTransportConstruct(&tls, nullptr, fake.transport(), nullptr, ZelAllocatorGetDefault()) != nullptr);
        listener = fake.CreateSocket(4433);
        CHECK(listener != nullptr);
        CHECK(ZelTransportSocketStart(listener, reinterpret_cast<ZelTransportReceiver *>(&server), nullptr));
        ZelTransport *t = ZelCsTlsTransportGetTransport(&tls);
        for (int k = 0; k < kClientKinds; ++k) {
            ZelTransportAddress a;
            CHECK(ZelTransportAddressConstruct(&a, t) != nullptr);
            switch (static_cast<ClientKind>(k)) {
            case kVerifyName:
                CHECK(SetAuthority(&a, authority));
                ZelCsTlsTransportAddressSetTlsFlag(&a);
                break;
            case kVerify:
            case kStartTls:
                CHECK(SetAuthority(&a, authority));
                break;
            case kPsk:
                CHECK(SetKey(&a, "hint"));
                break;
            case kPskAnyHint:
                CHECK(SetKey(&a, nullptr));
                break;
            case kPskOrCertificate: {
                CHECK(SetAuthority(&a, authority));
                CHECK(SetKey(&a, "hint"));
                Text list("PSK+AES:HIGH+AES256");
                CHECK(ZelCsTlsTransportAddressSetTlsCipherList(&a, &list.s));
                break;
            }
            default:
                break;
            }
            ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
            clients[k] = t->plugIn->CreateSocket(t, &a, &status);
            ZelTransportAddressDestruct(&a);
            CHECK(clients[k] != nullptr);
            CHECK(ZelTransportSocketStart(clients[k], reinterpret_cast<ZelTransportReceiver *>(&user), nullptr));
        }
    }
};

// ---- The edits of the server's records ----

struct Edit {
    std::uint8_t record, kind, parameter;
    std::string bytes; // what an insert or a replacement puts in; the pattern of the others
};

// The records of a flight: a header of five bytes with its body's length, the last one as long
// as what is left.
std::vector<std::string> Records(const std::string &flight)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < flight.size()) {
        std::size_t n = flight.size() - at;
        if (n >= 5) n = std::min(n, 5 + ((std::size_t(std::uint8_t(flight[at + 3])) << 8) | std::uint8_t(flight[at + 4])));
        out.push_back(flight.substr(at, n));
        at += n;
    }
    return out;
}

struct Relay {
    std::vector<Edit> edits;
    std::size_t records = 0; // records of the server relayed so far
    bool changed = false;    // an edit changed what the client got
    std::string Apply(const std::string &flight)
    {
        std::string out;
        for (std::string record : Records(flight)) {
            const std::string original = record;
            std::string before;
            bool drop = false;
            for (const Edit &e : edits) {
                if (e.record != records) continue;
                const std::size_t at = record.empty() ? 0 : e.parameter % record.size();
                switch (e.kind % 9) {
                case 0: // flip bits of one byte
                    if (!record.empty()) record[at] = char(record[at] ^ (e.bytes.empty() ? 0x01 : e.bytes[0] | 1));
                    break;
                case 1: // cut short
                    record.resize(at);
                    break;
                case 2: // drop
                    drop = true;
                    break;
                case 3: // replace by the edit's bytes
                    record = e.bytes;
                    break;
                case 4: // insert the edit's bytes before it
                    before += e.bytes;
                    break;
                case 5: // send twice
                    before += record;
                    break;
                case 6: // a new body length in the header
                    if (record.size() >= 5) {
                        record[3] = char(e.parameter);
                        record[4] = char(e.bytes.empty() ? 0 : e.bytes[0]);
                    }
                    break;
                case 7: // a new content type
                    if (!record.empty()) record[0] = char(e.parameter);
                    break;
                default: // overwrite from the parameter's offset
                    if (!record.empty()) record.replace(at, std::min(e.bytes.size(), record.size() - at), e.bytes.substr(0, record.size() - at));
                    break;
                }
            }
            ++records;
            if (drop) record.clear();
            if (!before.empty() || record != original) changed = true;
            out += before;
            out += record;
        }
        return out;
    }
};

const char *CaptureDir()
{
    // Seeds of the raw mode are the server's unedited flights of relayed runs, written when this
    // names a directory.
    static const char *dir = std::getenv("ZEL_FUZZ_TLS_CAPTURE");
    return dir;
}

// Moves what the OpenSSL server wrote to the client, through the edits.
void Forward(Bed *bed, BIO *output, Relay *relay, std::string *capture)
{
    std::string flight;
    char buffer[4096];
    for (;;) {
        const int n = BIO_read(output, buffer, sizeof buffer);
        if (n <= 0) break;
        flight.append(buffer, static_cast<std::size_t>(n));
    }
    if (flight.empty()) return;
    if (capture != nullptr) *capture += flight;
    const std::string edited = relay->Apply(flight);
    ZelTransportConnection *c = bed->server.connection;
    if (!edited.empty() && c != nullptr && !bed->server.closed) (void)c->plugIn->Send(c, edited.data(), static_cast<ZelUint>(edited.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Bed *bed = new Bed; // kept to the process's end: the leak checker sees only per-run leaks
    if (size < 2) return 0;
    // A campaign of one mode sets ZEL_FUZZ_TLS_MODE to "raw" or "relayed".
    static const char *only = std::getenv("ZEL_FUZZ_TLS_MODE");
    const bool relayed = only != nullptr && std::strcmp(only, "raw") == 0       ? false
                         : only != nullptr && std::strcmp(only, "relayed") == 0 ? true
                                                                               : (data[0] & 1) != 0;
    const auto client = static_cast<ClientKind>(((data[0] >> 1) & 7) % kClientKinds);
    const int connectStyle = ((data[0] >> 4) & 3) % 3;
    const std::uint8_t second = data[1];
    data += 2;
    size -= 2;

    ZelFakeTransport &fake = bed->fake;
    fake.connectPending = connectStyle == 0;
    fake.reportImmediateConnect = connectStyle == 2;
    bed->user.Clear();
    bed->server.closed = false;
    CHECK(bed->server.connection == nullptr);

    // The server's OpenSSL end, before the connect, so that nothing the client sends is lost.
    const auto kind = static_cast<ServerKind>(second % kServerKinds);
    SSL *ssl = nullptr;
    BIO *output = nullptr;
    Relay relay;
    std::string appData;
    if (relayed) {
        ssl = SSL_new(bed->servers[kind]);
        CHECK(ssl != nullptr);
        BIO *input = BIO_new(BIO_s_mem());
        output = BIO_new(BIO_s_mem());
        CHECK(input != nullptr && output != nullptr);
        BIO_set_mem_eof_return(input, -1);
        SSL_set_bio(ssl, input, output);
        SSL_set_accept_state(ssl);
        bed->server.input = input;
        const unsigned count = size > 0 ? data[0] % 9 : 0;
        std::size_t at = size > 0 ? 1 : 0;
        for (unsigned i = 0; i < count && at + 4 <= size; ++i) {
            Edit e{data[at], data[at + 1], data[at + 2], {}};
            const std::size_t length = data[at + 3];
            at += 4;
            const bool takesBytes = e.kind % 9 == 3 || e.kind % 9 == 4 || e.kind % 9 == 8;
            const std::size_t n = takesBytes ? std::min(length, size - at) : std::min<std::size_t>(length != 0 ? 1 : 0, size - at);
            e.bytes.assign(reinterpret_cast<const char *>(data + at), n);
            at += n;
            relay.edits.push_back(std::move(e));
        }
        appData.assign(reinterpret_cast<const char *>(data + at), size - at);
    }

    ZelTransport *t = ZelCsTlsTransportGetTransport(&bed->tls);
    ZelTransportSocket *socket = bed->clients[client];
    ZelTransportAddress remote;
    CHECK(ZelTransportAddressConstructFromString(&remote, t, kServerAddress, std::strlen(kServerAddress)) != nullptr);
    if (client == kVerifyName) ZelCsTlsTransportAddressSetTlsFlag(&remote);
    if (client == kStartTls) CHECK(ZelCsTlsTransportAddressSetStartTls(&remote, kStartTlsName));
    ZelInt pending = 0;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    ZelTransportConnection *c = socket->plugIn->CreateConnection(socket, &remote, nullptr, &pending, &status);
    ZelTransportAddressDestruct(&remote);
    CHECK(c != nullptr);
    CHECK(bed->server.connection != nullptr);
    bool secured = client != kStartTls;
    // STARTTLS: once connected in the clear the protocol asks for TLS (outside any callback).
    const auto secure = [&] {
        if (secured || (pending != ZEL_TRANSPORT_COMPLETED_Done && bed->user.completes == 0)) return;
        secured = true;
        CHECK(c->plugIn->SetSecure != nullptr);
        (void)c->plugIn->SetSecure(c, true);
    };

    if (!relayed) {
        std::uint32_t seed = second;
        const int pieces = second & 3;
        fake.Pump();
        secure();
        std::size_t at = 0;
        while (at < size && !bed->server.closed) {
            const std::size_t n = ZelFuzzNextPiece(size - at, pieces == 3 ? 0 : pieces, seed);
            if (!bed->server.connection->plugIn->Send(bed->server.connection, data + at, static_cast<ZelUint>(n))) break;
            fake.Pump();
            secure();
            at += n;
        }
    } else {
        std::string capture;
        std::string *captured = CaptureDir() != nullptr ? &capture : nullptr;
        const bool closeAfter = (second & 0x80) != 0;
        const bool renegotiate = (second & 0x40) != 0;
        bool renegotiated = false;
        bool serverFailed = false, shutDown = false, connectedAtClose = false;
        // Connected: told so (or connected at once, in the clear for STARTTLS), not closed since,
        // and encrypting (a STARTTLS connection is told of its clear connect; a failed upgrade
        // is its close).
        const auto Connected = [&] {
            ZelBool encrypted = false;
            const bool told = pending == ZEL_TRANSPORT_COMPLETED_Done || (bed->user.completes > 0 && bed->user.success);
            return told && bed->user.closes == 0 && c->plugIn->IsSecure(c, &encrypted) && encrypted;
        };
        std::size_t sentData = 0;
        for (int round = 0; round < 64; ++round) {
            fake.Pump();
            secure();
            if (!serverFailed && !bed->server.closed) {
                if (!SSL_is_init_finished(ssl)) {
                    const int r = SSL_do_handshake(ssl);
                    if (r <= 0 && SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ) serverFailed = true;
                } else if (renegotiate && !renegotiated) {
                    // The server starts over: a new handshake under TLS 1.2, new keys under 1.3.
                    renegotiated = true;
                    const bool started = SSL_version(ssl) == TLS1_3_VERSION ? SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED) == 1
                                                                            : SSL_renegotiate(ssl) == 1;
                    const int r = started ? SSL_do_handshake(ssl) : 0;
                    if (r <= 0 && SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ) serverFailed = true;
                } else if (sentData < appData.size()) {
                    const std::size_t n = std::min<std::size_t>(appData.size() - sentData, 1 + (appData.size() - sentData) / 2);
                    if (SSL_write(ssl, appData.data() + sentData, static_cast<int>(n)) == static_cast<int>(n)) sentData += n;
                    else serverFailed = true;
                } else if (closeAfter && !shutDown) {
                    shutDown = true;
                    connectedAtClose = Connected();
                    (void)SSL_shutdown(ssl);
                } else {
                    char sink[512];
                    const int r = SSL_read(ssl, sink, sizeof sink); // the client's alerts, key updates
                    if (r <= 0 && SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ) serverFailed = true;
                }
            }
            const bool wrote = BIO_ctrl_pending(output) != 0;
            Forward(bed, output, &relay, captured);
            if (!wrote && fake.Queued() == 0 && (serverFailed || bed->server.closed || (SSL_is_init_finished(ssl) &&
                                                                                         sentData == appData.size() &&
                                                                                         (!closeAfter || shutDown))))
                break;
        }
        fake.Pump();
        if (!relay.changed) {
            const bool connected = shutDown ? connectedAtClose : Connected();
            const bool expected = Agrees(client, kind);
            if (connected != expected) {
                std::fprintf(stderr, "client %d, server %d: %s, expected %s\n", int(client), int(kind), connected ? "connected" : "refused",
                             expected ? "connected" : "refused");
                CHECK(connected == expected);
            }
            // A connected client takes all the server's data, across its new handshake or keys too.
            if (connected) CHECK(!serverFailed && sentData == appData.size());
            if (connected && sentData == appData.size()) CHECK(bed->user.received == appData);
            // The server's close_notify closes a connected client once.
            if (connected && shutDown) CHECK(bed->user.closes == 1);
        }
        if (captured != nullptr && !capture.empty()) {
            char path[4096];
            std::snprintf(path, sizeof path, "%s/raw-%d-%d", CaptureDir(), int(client), int(kind));
            if (FILE *f = std::fopen(path, "wb")) {
                const unsigned char head[2] = {static_cast<unsigned char>(client << 1), 0};
                std::fwrite(head, 1, 2, f);
                std::fwrite(capture.data(), 1, capture.size(), f);
                std::fclose(f);
            }
        }
    }

    bed->server.input = nullptr;
    if (ssl != nullptr) SSL_free(ssl);
    ERR_clear_error();
    socket->plugIn->DestroyConnection(socket, c);
    fake.Pump();
    bed->listener->plugIn->DestroyConnection(bed->listener, bed->server.connection);
    bed->server.connection = nullptr;
    fake.Pump();
    CHECK(fake.connections.empty());
    return 0;
}
