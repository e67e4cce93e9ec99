// link: zel_tesmoclient zel_turn zel_transport zel_base
// TURN URI texts from a room's media reflector: each makes its entry once, with a transport or,
// for a URI that cannot be served, none; a second creation changes nothing. The set's teardown
// (every few inputs) releases every entry (the leak checker watches).
#include <cstdint>
#include <string>

#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoTransportSet.h"
#include "Transport/ZelTransportModule.h"
#include "ZelFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelTransportInitialize();
    CHECK(up);
    static ZelSharedPtr set = [] {
        ZelSharedPtr s;
        CHECK(TesmoTransportConstruct(&s, 1, 1, nullptr) != nullptr);
        return s;
    }();
    static int runs = 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (text.find('\0') != std::string::npos) return 0;
    ZelString uri;
    CHECK(ZelStringConstructCStr(&uri, text.c_str(), ZelMallocAllocatorGetDefault()) != nullptr);
    TesmoTransportCreateTurnTransport(&set, &uri);
    ZelTransport *made = TesmoTransportFindTurnTransport(&set, &uri);
    TesmoTransportCreateTurnTransport(&set, &uri);
    CHECK(TesmoTransportFindTurnTransport(&set, &uri) == made);
    ZelStringDestruct(&uri);
    if (++runs % 64 == 0) {
        ZelSharedPtrDestruct(&set);
        CHECK(TesmoTransportConstruct(&set, 1, 1, nullptr) != nullptr);
    }
    return 0;
}
