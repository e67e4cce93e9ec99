// link: zel_cstls zel_csutils zel_fuzztransport zel_transport zel_base OpenSSL::SSL
// Bytes from a client into an accepting TLS connection's ProcessData: our server socket (with a
// pre-shared key, so that no certificate file is needed) over the in-memory stream transport,
// a raw client connection of that transport sending the input in pieces whose sizes the first
// byte seeds. The first byte also picks when the input goes:
//   - from the start, as the client's handshake;
//   - after a real handshake with an OpenSSL client (memory buffers), as application data the
//     client encrypts: the server must hand exactly those bytes on, in order;
//   - after that handshake, as raw records.
// The server must never crash, read out of bounds or leak, whatever arrives: a handshake that
// fails destroys the connection, one that completes is accepted and destroyed at the end.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "Os/ZelMemory.h"
#include "ZelFuzz.h"
#include "common/ZelFakeTransport.h"

namespace {

struct Sink {
    const ZelTransportReceiverPlugIn *table = &plugIn;
    ZelTransportReceiverPlugIn plugIn{&Accept, nullptr, nullptr, nullptr, &Closed, &Data, nullptr};
    std::vector<ZelTransportConnection *> accepted;
    std::string received; // application data the server handed on in this run
    static void *Accept(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
    {
        reinterpret_cast<Sink *>(r)->accepted.push_back(c);
        return r;
    }
    static void Closed(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelSocketStatus) {}
    static void Data(ZelTransportReceiver *r, ZelTransportConnection *, void *, const ZelUint8 *bytes, ZelUint length, ZelBool,
                     const struct ZelSocketPacketInfo *)
    {
        CHECK(length <= ZEL_CSTLS_READ_PIECE);
        CHECK(length == 0 || bytes != nullptr);
        if (length != 0) reinterpret_cast<Sink *>(r)->received.append(reinterpret_cast<const char *>(bytes), length);
    }
};

// The client's side of the wire: what the server answers goes to the OpenSSL client's input
// buffer when one runs, and is dropped otherwise.
struct Client {
    const ZelTransportReceiverPlugIn *table = &plugIn;
    ZelTransportReceiverPlugIn plugIn{nullptr, nullptr, nullptr, &Complete, &Closed, &Data, nullptr};
    BIO *input = nullptr;
    bool closed = false;
    static void Complete(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelBool, ZelSocketStatus) {}
    static void Closed(ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelSocketStatus)
    {
        reinterpret_cast<Client *>(r)->closed = true;
    }
    static void Data(ZelTransportReceiver *r, ZelTransportConnection *, void *, const ZelUint8 *bytes, ZelUint length, ZelBool,
                     const struct ZelSocketPacketInfo *)
    {
        BIO *input = reinterpret_cast<Client *>(r)->input;
        if (input != nullptr && length != 0) CHECK(BIO_write(input, bytes, static_cast<int>(length)) == static_cast<int>(length));
    }
};

const unsigned char kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}; // the socket's key, decoded

unsigned int ClientPsk(SSL *, const char *, char *identity, unsigned int maxIdentity, unsigned char *key, unsigned int maxKey)
{
    if (maxIdentity < 7 || maxKey < sizeof kKey) return 0;
    std::memcpy(identity, "client", 7);
    std::memcpy(key, kKey, sizeof kKey);
    return sizeof kKey;
}

bool SetPsk(ZelTransportAddress *a)
{
    ZelString key, identity, hint;
    ZelStringConstructCStr(&key, "AAECAwQFBgcICQoLDA0ODw==", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&identity, "client", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&hint, "hint", ZelAllocatorGetDefault());
    const bool ok = ZelCsTlsTransportAddressSetTlsPreSharedKey(a, &key, &identity, &hint);
    ZelStringDestruct(&key);
    ZelStringDestruct(&identity);
    ZelStringDestruct(&hint);
    return ok;
}

// The transport and its sockets live across runs (making a context is what costs); every run is
// one connection.
struct Bed {
    ZelFakeTransport fake;
    ZelCsTlsTransport tls{};
    ZelTransportSocket *server = nullptr;
    ZelTransportSocket *raw = nullptr;
    Sink sink;
    Client client;
    SSL_CTX *clientContext = nullptr;
    Bed()
    {
        clientContext = SSL_CTX_new(TLS_client_method());
        CHECK(clientContext != nullptr);
        // A key is used with TLS 1.2 at most, as the server's suites are.
        CHECK(SSL_CTX_set_max_proto_version(clientContext, TLS1_2_VERSION) == 1);
        CHECK(SSL_CTX_set_cipher_list(clientContext, "PSK") == 1);
        SSL_CTX_set_psk_client_callback(clientContext, &ClientPsk);
        CHECK(ZelCsTlsInitialize());
        CHECK(ZelCsTlsTransportConstruct(&tls, nullptr, fake.transport(), nullptr, ZelAllocatorGetDefault()) != nullptr);
        ZelTransport *t = ZelCsTlsTransportGetTransport(&tls);
        ZelTransportAddress local;
        CHECK(ZelTransportAddressConstructFromString(&local, t, "127.0.0.1:4433", 14) != nullptr);
        CHECK(SetPsk(&local));
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        server = t->plugIn->CreateSocket(t, &local, &status);
        ZelTransportAddressDestruct(&local);
        CHECK(server != nullptr);
        CHECK(ZelTransportSocketStart(server, reinterpret_cast<ZelTransportReceiver *>(&sink), nullptr));
        raw = fake.CreateSocket(0);
        CHECK(raw != nullptr);
        CHECK(ZelTransportSocketStart(raw, reinterpret_cast<ZelTransportReceiver *>(&client), nullptr));
    }
};

// Moves what the OpenSSL client wrote to the wire, then lets the fake hand everything on.
void Flush(Bed *bed, ZelTransportConnection *c, BIO *output)
{
    char buffer[4096];
    for (;;) {
        const int n = BIO_read(output, buffer, sizeof buffer);
        if (n <= 0) break;
        if (!c->plugIn->Send(c, reinterpret_cast<const ZelUint8 *>(buffer), static_cast<ZelUint>(n))) break;
    }
    bed->fake.Pump();
}

// A real handshake of the OpenSSL client with our server; true when both ends finished it.
bool Handshake(Bed *bed, SSL *ssl, ZelTransportConnection *c, BIO *output)
{
    for (int round = 0; round < 16; ++round) {
        const int result = SSL_do_handshake(ssl);
        // Read before the flush: the server's answer, written into the input buffer, clears its
        // retry state.
        const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, result);
        Flush(bed, c, output);
        if (result == 1) return !bed->sink.accepted.empty();
        if (error != SSL_ERROR_WANT_READ || bed->client.closed) return false;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Bed *bed = new Bed; // kept to the process's end: the leak checker sees only per-run leaks
    if (size == 0) return 0;
    std::uint32_t seed = data[0];
    const int mode = data[0] % 3;
    const int phase = (data[0] / 3) % 3; // 0: from the start, 1: as application data, 2: as records
    ++data;
    --size;
    ZelFakeTransport &fake = bed->fake;
    ZelTransportAddress remote;
    CHECK(ZelTransportAddressConstructFromString(&remote, fake.transport(), "127.0.0.1:4433", 14) != nullptr);
    ZelInt completed = 0;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    ZelTransportSocket *raw = bed->raw;
    ZelTransportConnection *c = raw->plugIn->CreateConnection(raw, &remote, &bed->client, &completed, &status);
    ZelTransportAddressDestruct(&remote);
    CHECK(c != nullptr);
    bed->client.closed = false;
    bed->sink.received.clear();
    SSL *ssl = nullptr;
    BIO *output = nullptr;
    if (phase != 0) {
        ssl = SSL_new(bed->clientContext);
        CHECK(ssl != nullptr);
        BIO *input = BIO_new(BIO_s_mem());
        output = BIO_new(BIO_s_mem());
        CHECK(input != nullptr && output != nullptr);
        BIO_set_mem_eof_return(input, -1); // an empty input is "not yet", not the end
        SSL_set_bio(ssl, input, output); // the client's SSL owns both
        SSL_set_connect_state(ssl);
        bed->client.input = input;
        fake.Pump(); // the connect completes
        // The handshake with a well-behaved client always completes: a server that refuses it is a fault.
        CHECK(Handshake(bed, ssl, c, output));
    }
    std::size_t at = 0;
    std::string written;
    while (at < size && !bed->client.closed) {
        const std::size_t n = ZelFuzzNextPiece(size - at, mode, seed);
        if (phase == 1) {
            CHECK(SSL_write(ssl, data + at, static_cast<int>(n)) == static_cast<int>(n));
            written.append(reinterpret_cast<const char *>(data + at), n);
            Flush(bed, c, output);
        } else {
            if (!c->plugIn->Send(c, data + at, static_cast<ZelUint>(n))) break;
            fake.Pump();
        }
        at += n;
    }
    fake.Pump();
    // Data sent through a completed handshake arrives whole and in order.
    if (phase == 1) CHECK(bed->sink.received == written);
    bed->client.input = nullptr;
    if (ssl != nullptr) SSL_free(ssl);
    ERR_clear_error();
    // Still in its handshake, the server's connection goes when its peer closes.
    raw->plugIn->DestroyConnection(raw, c);
    fake.Pump();
    for (ZelTransportConnection *a : bed->sink.accepted) bed->server->plugIn->DestroyConnection(bed->server, a);
    bed->sink.accepted.clear();
    CHECK(bed->tls.acceptNewest == nullptr);
    return 0;
}
