// link: zel_tesmoclient zel_web zel_transport zel_base
// Websocket endpoint URIs of an XMPP login: an entry is made once per host:port and found again
// by any URI of that host:port; the set's teardown (every few inputs) releases every entry (the
// leak checker watches).
#include <cstdint>
#include <string>

#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoTransportSet.h"
#include "Transport/ZelTransportModule.h"
#include "Web/ZelWeb.h"
#include "ZelFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelTransportInitialize() && ZelWebInitialize();
    CHECK(up);
    static ZelSharedPtr set = [] {
        ZelSharedPtr s;
        CHECK(TesmoTransportConstruct(&s, 1, 1, nullptr) != nullptr);
        return s;
    }();
    static int runs = 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (text.find('\0') != std::string::npos) return 0;
    ZelUri uri;
    if (ZelUriConstructFromString(&uri, text.c_str(), ZelMallocAllocatorGetDefault()) == nullptr) return 0;
    TesmoTransportCreateWsTransport(&set, &uri);
    const TesmoTransportEntry *entry = TesmoTransportFindWsTransport(&set, &uri);
    if (entry != nullptr) CHECK(TesmoTransportEntryGetTransport(entry) != nullptr);
    TesmoTransportCreateWsTransport(&set, &uri);
    CHECK(TesmoTransportFindWsTransport(&set, &uri) == entry);
    ZelUriDestruct(&uri);
    if (++runs % 64 == 0) {
        ZelSharedPtrDestruct(&set);
        CHECK(TesmoTransportConstruct(&set, 1, 1, nullptr) != nullptr);
    }
    return 0;
}
