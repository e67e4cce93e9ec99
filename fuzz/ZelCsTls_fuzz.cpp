// link: zel_cstls zel_csutils zel_fuzztransport zel_transport zel_base
// Bytes from a client into an accepting TLS connection's ProcessData: our server socket (with a
// pre-shared key, so that no certificate file is needed) over the in-memory stream transport,
// a raw client connection of that transport sending the input in pieces whose sizes the first
// byte seeds. The server must never crash, read out of bounds or leak, whatever arrives: a
// handshake that fails destroys the connection, one that somehow completes is accepted and
// destroyed at the end.
#include <cstdint>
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
    static void *Accept(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
    {
        reinterpret_cast<Sink *>(r)->accepted.push_back(c);
        return r;
    }
    static void Closed(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelSocketStatus) {}
    static void Data(ZelTransportReceiver *, ZelTransportConnection *, void *, const ZelUint8 *bytes, ZelUint length, ZelBool,
                     const struct ZelSocketPacketInfo *)
    {
        CHECK(length <= ZEL_CSTLS_READ_PIECE);
        CHECK(length == 0 || bytes != nullptr);
    }
};

// The raw client ignores what the server answers.
struct Client {
    const ZelTransportReceiverPlugIn *table = &plugIn;
    ZelTransportReceiverPlugIn plugIn{nullptr, nullptr, nullptr, &Complete, &Closed, &Data, nullptr};
    static void Complete(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelBool, ZelSocketStatus) {}
    static void Closed(ZelTransportReceiver *, ZelTransportConnection *, void *, ZelSocketStatus) {}
    static void Data(ZelTransportReceiver *, ZelTransportConnection *, void *, const ZelUint8 *, ZelUint, ZelBool,
                     const struct ZelSocketPacketInfo *)
    {
    }
};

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
    Bed()
    {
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Bed *bed = new Bed; // kept to the process's end: the leak checker sees only per-run leaks
    if (size == 0) return 0;
    std::uint32_t seed = data[0];
    const int mode = data[0] % 3;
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
    std::size_t at = 0;
    while (at < size) {
        const std::size_t n = ZelFuzzNextPiece(size - at, mode, seed);
        if (!c->plugIn->Send(c, data + at, static_cast<ZelUint>(n))) break;
        at += n;
        fake.Pump();
    }
    fake.Pump();
    // Still in its handshake, the server's connection goes when its peer closes.
    raw->plugIn->DestroyConnection(raw, c);
    fake.Pump();
    for (ZelTransportConnection *a : bed->sink.accepted) bed->server->plugIn->DestroyConnection(bed->server, a);
    bed->sink.accepted.clear();
    CHECK(bed->tls.acceptNewest == nullptr);
    return 0;
}
