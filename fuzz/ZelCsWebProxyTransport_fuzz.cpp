// link: zel_cswebproxy zel_fuzztransport zel_transport zel_base
// The web-proxy transport as its user drives it, towards a hostile proxy: a socket of the
// transport over the in-memory stream fake, connections through the proxy to a destination, and
// the proxy's side of every connection the transport makes to it fed bytes the input chooses
// (answers to CONNECT, Basic and NTLM challenges, bytes after the answer, closes). The first
// byte picks the auth information, the fake's piece size and whether connects complete later;
// then each step is one of: the proxy sends bytes on its newest connection, the proxy closes it,
// the user connects, sends (one buffer or a list), shuts down or destroys its connection, asks
// for its addresses, or the socket is stopped. Whatever the proxy says, every connection gets at
// most one connect outcome, data and closes reach only a connection whose tunnel opened, and
// everything is released without a leak.
#include <sys/uio.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ConferenceServer/WebProxy/ZelCsWebProxyConnect.h"
#include "ConferenceServer/WebProxy/ZelCsWebProxyNtlm.h"
#include "ConferenceServer/WebProxy/ZelCsWebProxyTransport.h"
#include "Os/ZelMemory.h"
#include "ZelFuzz.h"
#include "ZelFuzzScript.h"
#include "common/ZelFakeTransport.h"

namespace {

constexpr ZelUint16 kProxyPort = 3128;

// What the user of the transport was told, per connection.
struct User {
    ZelTransportReceiver table = &kTable;
    struct Record {
        int completes = 0;
        bool open = false;
        bool closed = false;
        std::string data;
    };
    std::map<ZelTransportConnection *, Record> records;
    ZelTransportConnection *creating = nullptr; // inside CreateConnection: not known yet
    bool inCreate = false;

    static User *Of(ZelTransportReceiver *r) { return reinterpret_cast<User *>(r); }
    Record &Find(ZelTransportConnection *c)
    {
        if (inCreate && records.find(c) == records.end()) return records[c];
        auto at = records.find(c);
        CHECK(at != records.end()); // only live connections hear anything
        return at->second;
    }
    static void *NewConnection(ZelTransportReceiver *, ZelTransportSocket *, ZelTransportConnection *, ZelTransport *) { return nullptr; }
    static void ConnectComplete(ZelTransportReceiver *r, ZelTransportConnection *c, void *, ZelBool success, ZelSocketStatus)
    {
        Record &k = Of(r)->Find(c);
        CHECK(k.completes == 0);
        ++k.completes;
        k.open = success != 0;
    }
    static void ConnectionClosed(ZelTransportReceiver *r, ZelTransportConnection *c, void *, ZelSocketStatus)
    {
        Record &k = Of(r)->Find(c);
        CHECK(k.open && !k.closed);
        k.closed = true;
    }
    static void ProcessData(ZelTransportReceiver *r, ZelTransportConnection *c, void *, const ZelUint8 *bytes, ZelUint length, ZelBool,
                            const ZelSocketPacketInfo *)
    {
        Record &k = Of(r)->Find(c);
        CHECK(k.open && !k.closed);
        CHECK(bytes != nullptr && length != 0);
        if (k.data.size() < 1 << 20) k.data.append(reinterpret_cast<const char *>(bytes), length);
    }
    static const ZelTransportReceiverPlugIn kTable;
};
const ZelTransportReceiverPlugIn User::kTable = {&User::NewConnection, nullptr, nullptr, &User::ConnectComplete,
                                                 &User::ConnectionClosed, &User::ProcessData, nullptr};

// The proxy's side: every connection the transport made to it, newest last.
struct ProxySide {
    ZelTransportReceiver table = &kTable;
    std::vector<ZelTransportConnection *> live;
    std::string received;
    static ProxySide *Of(ZelTransportReceiver *r) { return reinterpret_cast<ProxySide *>(r); }
    static void *NewConnection(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
    {
        Of(r)->live.push_back(c);
        return Of(r);
    }
    static void ConnectionClosed(ZelTransportReceiver *r, ZelTransportConnection *c, void *, ZelSocketStatus)
    {
        auto &l = Of(r)->live;
        for (auto at = l.begin(); at != l.end(); ++at)
            if (*at == c) {
                l.erase(at);
                break;
            }
    }
    static void ProcessData(ZelTransportReceiver *r, ZelTransportConnection *, void *, const ZelUint8 *bytes, ZelUint length, ZelBool,
                            const ZelSocketPacketInfo *)
    {
        if (Of(r)->received.size() < 1 << 20) Of(r)->received.append(reinterpret_cast<const char *>(bytes), length);
    }
    static const ZelTransportReceiverPlugIn kTable;
};
const ZelTransportReceiverPlugIn ProxySide::kTable = {&ProxySide::NewConnection, nullptr, nullptr, nullptr,
                                                      &ProxySide::ConnectionClosed, &ProxySide::ProcessData, nullptr};

struct ZelStringText {
    explicit ZelStringText(const char *s)
    {
        CHECK(ZelStringConstructCStr(&value, s, ZelAllocatorGetDefault()) != nullptr);
    }
    ~ZelStringText() { ZelStringDestruct(&value); }
    ZelString value;
};

const char *const kAuth[] = {nullptr, "user:pass", "DOM\\user:Se:cret", "user:"};
const char *const kDestinations[] = {"far.example:7000", "127.0.0.1:443", "[2001:db8::1]:5222", "x:1"};

void Pump(ZelFakeTransport &fake)
{
    while (fake.Pump() != 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelCsWebProxyInitialize();
    CHECK(up);
    if (size < 1 || size > 100000) return 0;
    zelfuzz::Script in(data, size);
    const std::uint8_t flags = in.byte();

    ZelFakeTransport fake;
    fake.connectPending = (flags & 0x04) != 0;
    fake.maxPiece = (flags & 0x38) == 0 ? 0 : std::size_t{1} << ((flags >> 3) & 7);
    ProxySide proxySide;
    ZelTransportSocket *listener = fake.CreateSocket(kProxyPort);
    CHECK(listener != nullptr);
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    CHECK(listener->plugIn->Start(listener, &proxySide.table, &status));

    ZelStringText address("127.0.0.1:3128");
    const char *authText = kAuth[flags & 3];
    ZelStringText auth(authText != nullptr ? authText : "");
    ZelCsWebProxyTransport proxy{};
    CHECK(ZelCsWebProxyTransportConstruct(&proxy, nullptr, fake.transport(), false, false, nullptr, nullptr, &address.value,
                                          authText != nullptr ? &auth.value : nullptr, ZelAllocatorGetDefault()) != nullptr);
    ZelTransport *t = ZelCsWebProxyTransportGetTransport(&proxy);

    User user;
    ZelTransportAddress local;
    CHECK(ZelTransportAddressConstruct(&local, t) != nullptr);
    ZelTransportSocket *socket = t->plugIn->CreateSocket(t, &local, &status);
    ZelTransportAddressDestruct(&local);
    CHECK(socket != nullptr);
    bool started = socket->plugIn->Start(socket, &user.table, &status) != 0;
    CHECK(started);

    ZelTransportConnection *c = nullptr;
    auto open = [&](std::uint8_t pick) {
        if (c != nullptr || !started) return;
        const char *destination = kDestinations[pick & 3];
        ZelTransportAddress remote;
        if (ZelTransportAddressConstructFromString(&remote, t, destination, std::strlen(destination)) == nullptr) return;
        ZelInt pending = 0;
        user.inCreate = true;
        c = socket->plugIn->CreateConnection(socket, &remote, nullptr, &pending, &status);
        user.inCreate = false;
        ZelTransportAddressDestruct(&remote);
        if (c != nullptr) {
            user.records[c]; // known from here on
        } else {
            user.records.erase(nullptr);
        }
    };
    auto destroy = [&] {
        if (c == nullptr) return;
        socket->plugIn->DestroyConnection(socket, c);
        user.records.erase(c);
        c = nullptr;
    };

    open(flags >> 6);
    Pump(fake);
    for (int steps = 0; !in.done() && steps < 256; ++steps) {
        const std::uint8_t op = in.byte();
        switch (op % 10) {
        case 0:
        case 1:
        case 2: { // the proxy answers on its newest connection
            const std::string bytes = in.bytes(in.length16());
            if (!proxySide.live.empty()) {
                ZelTransportConnection *p = proxySide.live.back();
                p->plugIn->Send(p, bytes.data(), static_cast<ZelUint>(bytes.size()));
            }
            break;
        }
        case 3: // the proxy closes its newest connection
            if (!proxySide.live.empty()) {
                ZelTransportConnection *p = proxySide.live.back();
                proxySide.live.pop_back();
                if ((op & 0x10) != 0) p->plugIn->ShutDown(p);
                listener->plugIn->DestroyConnection(listener, p);
            }
            break;
        case 4: { // the user sends
            const std::string bytes = in.bytes(in.byte());
            if (c == nullptr) break;
            if ((op & 0x10) != 0) {
                std::string a = bytes.substr(0, bytes.size() / 2), b = bytes.substr(bytes.size() / 2);
                const struct iovec pieces[] = {{a.data(), a.size()}, {b.data(), b.size()}};
                c->plugIn->SendMsg(c, pieces, 2);
            } else {
                c->plugIn->Send(c, bytes.data(), static_cast<ZelUint>(bytes.size()));
            }
            break;
        }
        case 5: // the user leaves and connects again
            destroy();
            open(op >> 4);
            break;
        case 6:
            if (c != nullptr) c->plugIn->ShutDown(c);
            break;
        case 7: { // what the user may ask at any time
            if (c == nullptr) break;
            c->plugIn->GetStatus(c);
            CHECK(t->plugIn->GetType(t) != nullptr && t->plugIn->GetName(t) != nullptr);
            // The out addresses are constructed by the slots.
            ZelTransportAddress a;
            if (c->plugIn->GetRemoteAddress(c, &a)) {
                char text[128];
                t->plugIn->GetAddressString(t, &a, text, sizeof text);
                ZelTransportAddress copy;
                if (ZelTransportAddressConstructCopy(&copy, &a) != nullptr) ZelTransportAddressDestruct(&copy);
                ZelTransportAddressDestruct(&a);
            }
            if (c->plugIn->GetLocalAddress(c, &a)) ZelTransportAddressDestruct(&a);
            if (socket->plugIn->GetLocalAddress(socket, &a)) {
                socket->plugIn->IsAddressSupported(socket, &a);
                ZelTransportAddressDestruct(&a);
            }
            ZelSocketAddress ip{};
            if (ZelSocketAddressConstructFromString(&ip, "192.0.2.1:80") != nullptr && t->plugIn->ConstructAddressFromSocketAddress(t, &a, &ip) != nullptr)
                ZelTransportAddressDestruct(&a);
            char text[16]; // short: the text is cut
            c->plugIn->GetRemoteAddressStr(c, text, sizeof text);
            break;
        }
        case 8: // a pump with events left queued behind it
            fake.Pump(op >> 4);
            continue;
        case 9:
            if ((op & 0xf0) == 0xf0 && started) {
                destroy();
                socket->plugIn->Stop(socket);
                started = false;
            }
            break;
        }
        Pump(fake);
    }
    destroy();
    Pump(fake);
    if (started) socket->plugIn->Stop(socket);
    t->plugIn->DestroySocket(t, socket);
    Pump(fake);
    ZelCsWebProxyTransportDestruct(&proxy);
    return 0;
}
