// link: zel_client zel_fuzztransport zel_transport zel_base
// The far end's connection descriptions into a media session's connect, on the in-memory datagram
// transport (nothing leaves the process). The session holds three gathered connections (ids 1, 2
// and 3); the input becomes up to five remote descriptions: id, media type, profile, which of the
// RTP and RTCP components are present with up to two IPv4 addresses each, and a feedback list.
// A list the session cannot use is refused with one ERROR record and leaves every connection as it
// was, running; a list it takes leaves exactly the named connections (all three for an empty
// list). Everything is released without a leak (the leak checker watches).
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "ZelFuzz.h"
#include "common/ZelFakeTransport.h"

namespace {

// Four entries, so that any two-bit value is a valid index without a range check.
const char *const kFeedback[] = {"albr", "abafb", "nack", "ccm"};

// Counts ZelClient error records while it is alive. The listener keeps a pointer to this object as
// its data, so an instance must stay where it was constructed.
struct ErrorCount {
    ZelLogListener listener;
    int errors = 0;
    ErrorCount()
    {
        ZelLogListenerConstruct(&listener, &ErrorCount::Callback, this, ZelAllocatorGetDefault());
        CHECK(ZelLogListenerSetLevelsAndCategories(&listener, "error@ZelClient", false));
        CHECK(ZelLogAddListener(&listener));
    }
    ~ErrorCount()
    {
        // Removed before it is destructed, so that no log record can reach a dead listener.
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
    }
    static void Callback(ZelLogListener *l, const ZelLogRecord *) { ++static_cast<ErrorCount *>(l->data)->errors; }
};

// Reads a count byte, then six bytes per address (four of IP, two of port), and appends one
// component to the connection. Fuzzed and fixed descriptions both come through here, so a change
// of this layout must also be made to the byte array in LocalDescriptions.
void AddComponent(ZelConnection *c, ZelTransport *t, ZelUint32 id, ZelFuzzReader &in, ZelAllocator *heap)
{
    ZelVector_ZelTransportAddress v;
    ZelVector_ZelTransportAddressConstruct(&v, heap);
    // Zero to two addresses: a byte of 5 gives 2, and a byte of 3 gives a component with an empty
    // address list.
    const std::uint32_t n = in.Take(1) % 3;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t ip = in.Take(4);
        const std::uint32_t port = in.Take(2);
        char text[32];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255, port);
        ZelSocketAddress sa;
        ZelTransportAddress a;
        // A refused address is skipped after its six bytes were consumed, so the reader stays in
        // step and the component just ends up with fewer addresses.
        if (ZelSocketAddressConstructFromString(&sa, text) == nullptr) continue;
        if (ZelTransportAddressConstructFromSocketAddress(&a, t, &sa) == nullptr) continue;
        CHECK(ZelVector_ZelTransportAddressPushBack(&v, &a));
        ZelTransportAddressDestruct(&a);
    }
    ZelComponent comp;
    CHECK(ZelComponentConstruct(&comp, id, &v, heap) != nullptr);
    CHECK(ZelVector_ZelComponentPushBack(&c->components, &comp));
    ZelComponentDestruct(&comp);
    ZelVector_ZelTransportAddressDestruct(&v);
}

// Constructs the vector itself, so the caller passes raw storage and must destruct it afterwards.
void LocalDescriptions(ZelVector_ZelConnection *out, ZelTransport *t, ZelAllocator *heap)
{
    ZelVector_ZelConnectionConstruct(out, heap);
    const ZelMediaType types[] = {ZEL_MEDIATYPE_Audio, ZEL_MEDIATYPE_Video, ZEL_MEDIATYPE_Application};
    for (ZelUint32 id = 1; id <= 3; ++id) {
        ZelConnection c;
        CHECK(ZelConnectionConstruct(&c, id, types[id - 1], ZEL_CONNECTION_PROFILE_AVPF, heap) != nullptr);
        c.rtcpMux = false;
        // Two ports per id keep the six addresses apart: with RTP as 1 and RTCP as 2, id 1 gets
        // 5003 and 5004, id 3 gets 5007 and 5008.
        for (ZelUint32 comp : {ZEL_COMPONENT_RTP, ZEL_COMPONENT_RTCP}) {
            // 10.0.0.1 on ports 5000 and up, one address per component.
            const std::uint8_t bytes[] = {1, 10, 0, 0, 1, std::uint8_t((5000 + id * 2 + comp) >> 8), std::uint8_t(5000 + id * 2 + comp)};
            ZelFuzzReader in{bytes, sizeof bytes};
            AddComponent(&c, t, comp, in, heap);
        }
        CHECK(ZelVector_ZelConnectionPushBack(out, &c));
        ZelConnectionDestruct(&c);
    }
}

// Keeps the session's own order, which the refusal check compares as well.
std::vector<ZelUint32> Ids(ZelClientMediaSession *m)
{
    std::vector<ZelUint32> ids;
    for (const ZelClientMediaConnectionDescription *e = m->connections.begin; e != m->connections.end; ++e)
        ids.push_back(e->connection.impl->connectionId);
    return ids;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Static, because the fuzzer calls this function many times in one process.
    static const bool initialized = ZelClientInitialize();
    CHECK(initialized);
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelFakeTransport fake("UDP", "Fake UDP", true);
    ZelTimerManager timers;
    CHECK(ZelTimerManagerConstruct(&timers, 16, 1, heap) != nullptr);
    // Nothing runs the timers: what is started only waits.
    ZelTimerManagerRegisterFirstExpiryCallback(&timers, 0, [](ZelTimerManager *, void *, ZelTime) {}, nullptr);
    {
        ZelClientMediaSession session;
        CHECK(ZelClientMediaSessionConstruct(&session, "p", "d", false, nullptr, nullptr, nullptr, &timers, true, nullptr, 0, heap,
                                             nullptr) != nullptr);
        ZelVector_ZelConnection local;
        LocalDescriptions(&local, fake.transport(), heap);
        CHECK(ZelClientMediaSessionCreateConnections(&session, &local));
        ZelVector_ZelConnectionDestruct(&local);
        CHECK(ZelClientMediaSessionGatherAddresses(&session));

        ZelFuzzReader in{data, size};
        ZelVector_ZelConnection remote;
        ZelVector_ZelConnectionConstruct(&remote, heap);
        // Zero to five descriptions; zero is the empty list, checked on its own below.
        const std::uint32_t n = in.Take(1) % 6;
        std::set<ZelUint32> named;
        for (std::uint32_t i = 0; i < n; ++i) {
            ZelConnection c;
            // Ids 0, 4 and 5 match no local connection, and an id may repeat.
            const ZelUint32 id = in.Take(1) % 6;
            // One byte sets the whole form. For example 0x74 (116) gives media type 2, AVPF, no
            // RTCP multiplexing, both components and a feedback list.
            const std::uint32_t shape = in.Take(1);
            CHECK(ZelConnectionConstruct(&c, id, ZelMediaType(shape % 3), (shape & 4) ? ZEL_CONNECTION_PROFILE_AVPF : ZEL_CONNECTION_PROFILE_AVP,
                                         heap) != nullptr);
            c.rtcpMux = (shape & 8) != 0;
            if (shape & 16) AddComponent(&c, fake.transport(), ZEL_COMPONENT_RTP, in, heap);
            if (shape & 32) AddComponent(&c, fake.transport(), ZEL_COMPONENT_RTCP, in, heap);
            if (shape & 64) {
                c.hasFeedbackMessages = true;
                // Three two-bit picks, lowest first: 0x24 gives albr, abafb, nack, while 0 gives
                // albr three times.
                const std::uint32_t kinds = in.Take(1);
                for (int k = 0; k < 3; ++k) {
                    ZelFeedbackMessage f;
                    CHECK(ZelFeedbackMessageConstruct(&f, kFeedback[(kinds >> (2 * k)) & 3], heap) != nullptr);
                    CHECK(ZelVector_ZelFeedbackMessagePushBack(&c.feedbackMessages, &f));
                    ZelFeedbackMessageDestruct(&f);
                }
            }
            CHECK(ZelVector_ZelConnectionPushBack(&remote, &c));
            ZelConnectionDestruct(&c);
            // Only ids the session holds can survive a connect; the set folds repeats into one.
            if (id >= 1 && id <= 3) named.insert(id);
        }

        // Set up right before the connect, so that records from construction and gathering are not
        // counted.
        ErrorCount log;
        const bool taken = ZelClientMediaSessionConnect(&session, &remote, (in.Take(1) & 1) != 0);
        const std::vector<ZelUint32> ids = Ids(&session);
        if (!taken) {
            CHECK(log.errors == 1);
            CHECK((ids == std::vector<ZelUint32>{1, 2, 3}));
            for (const ZelClientMediaConnectionDescription *e = session.connections.begin; e != session.connections.end; ++e) {
                CHECK(e->connection.impl->rtpSession.started);
                CHECK(!e->destinationSet);
            }
        } else if (n == 0) {
            // Needs its own case: the named set is empty here, yet all three connections must
            // remain.
            CHECK((ids == std::vector<ZelUint32>{1, 2, 3}));
        } else {
            // Compared as sets, so order does not matter. If a list naming 2 and 5 is taken, just
            // connection 2 may be left.
            CHECK(std::set<ZelUint32>(ids.begin(), ids.end()) == named);
        }
        ZelVector_ZelConnectionDestruct(&remote);
        ZelClientMediaSessionDestruct(&session);
    }
    // Only after the session is destructed, as the session was given a pointer to these timers.
    ZelTimerManagerDestruct(&timers);
    return 0;
}
