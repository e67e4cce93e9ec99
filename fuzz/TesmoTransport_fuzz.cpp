// link: zel_tesmoclient zel_cstls zel_web zel_turn zel_transport zel_base
// URIs from outside for the transport set: the first byte chooses a websocket endpoint of an XMPP
// login ('w') or a TURN URI of a room's media reflector (anything else), the rest is the URI.
// Each key makes its entry once (a websocket entry per host:port, found again by any URI of that
// host:port; a TURN entry per URI text, with or without a transport) and a second creation
// changes nothing. The set's teardown every few inputs releases every entry (the leak checker
// watches).
#include <cstdint>
#include <string>

#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoTransportSet.h"
#include "Transport/ZelTransportModule.h"
#include "ZelFuzz.h"

namespace {

void Websocket(ZelSharedPtr *set, const std::string &text)
{
    ZelUri uri;
    if (ZelUriConstructFromString(&uri, text.c_str(), ZelMallocAllocatorGetDefault()) == nullptr) return;
    TesmoTransportCreateWsTransport(set, &uri);
    const TesmoTransportEntry *entry = TesmoTransportFindWsTransport(set, &uri);
    if (entry != nullptr) CHECK(TesmoTransportEntryGetTransport(entry) != nullptr);
    TesmoTransportCreateWsTransport(set, &uri);
    CHECK(TesmoTransportFindWsTransport(set, &uri) == entry);
    ZelUriDestruct(&uri);
}

void Turn(ZelSharedPtr *set, const std::string &text)
{
    ZelString uri;
    CHECK(ZelStringConstructCStr(&uri, text.c_str(), ZelMallocAllocatorGetDefault()) != nullptr);
    TesmoTransportCreateTurnTransport(set, &uri);
    ZelTransport *made = TesmoTransportFindTurnTransport(set, &uri);
    TesmoTransportCreateTurnTransport(set, &uri);
    CHECK(TesmoTransportFindTurnTransport(set, &uri) == made);
    ZelStringDestruct(&uri);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelTransportInitialize() && TesmoTransportInitializeModule_();
    CHECK(up);
    static ZelSharedPtr set = [] {
        ZelSharedPtr s;
        CHECK(TesmoTransportConstruct(&s, 1, 1, nullptr) != nullptr);
        return s;
    }();
    static int runs = 0;
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (text.find('\0') != std::string::npos) return 0;
    if (data[0] == 'w')
        Websocket(&set, text);
    else
        Turn(&set, text);
    if (++runs % 64 == 0) {
        ZelSharedPtrDestruct(&set);
        CHECK(TesmoTransportConstruct(&set, 1, 1, nullptr) != nullptr);
    }
    return 0;
}
