// One transport address per usable local interface address: the host candidates of ICE and the
// local addresses a session offers.
#include "Os/ZelLog.h"
#include "Transport/ZelNetworkInterface.h"
#include "Transport/ZelTransportAddress.h"
#include "Transport/ZelTransportLog.h"

namespace {

constexpr const char *kFile = "Transport/ZelTransportAddress";

const char *NameOf(const ZelNetworkInterface *x)
{
    // A null pointer passed to a %s conversion is undefined behaviour, so a name without a C
    // string is logged as empty text.
    const char *name = ZelStringCStr(&x->name);
    return name != nullptr ? name : "";
}

} // namespace

extern "C" {

// Appends to what the vector already holds, but each failure path clears the whole vector, the
// caller's earlier elements included. If no interface qualifies, nothing is added and the result
// is still true.
ZelBool ZelTransportAddressBuildVectorFromNetworkInterfaces(ZelVector_ZelTransportAddress *vector,
                                                            const ZelVector_ZelNetworkInterface *interfaces,
                                                            ZelTransport *transport)
{
    const ZelSizeT count = ZelVector_ZelNetworkInterfaceSize(interfaces);
    // The bound counts skipped interfaces too: with 2 elements present and 5 interfaces, one of
    // them loopback, room for 7 is reserved and at most 6 are used.
    if (!ZelVector_ZelTransportAddressReserve(vector, ZelVector_ZelTransportAddressSize(vector) + count)) {
        ZelVector_ZelTransportAddressClear(vector);
        return false;
    }
    for (ZelSizeT i = 0; i < count; ++i) {
        const ZelNetworkInterface *x = ZelVector_ZelNetworkInterfaceAt(interfaces, i);
        if (!x->enabled || x->type == ZEL_NETWORKINTERFACETYPE_Loopback) continue;
        ZelTransportAddress address;
        // When construction fails there is no local address to destruct, unlike the failed append
        // below.
        if (ZelTransportAddressConstructFromSocketAddress(&address, transport, &x->address) == nullptr) {
            ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Could not construct transport address for interface %lu (%s)",
                          static_cast<unsigned long>(i), NameOf(x));
            ZelVector_ZelTransportAddressClear(vector);
            return false;
        }
        if (!ZelVector_ZelTransportAddressPushBack(vector, &address)) {
            ZEL_LOG_ERROR(zelTransportLogCategory, kFile,
                          "Could not add transport address for interface %lu (%s) to vector", static_cast<unsigned long>(i),
                          NameOf(x));
            ZelTransportAddressDestruct(&address);
            ZelVector_ZelTransportAddressClear(vector);
            return false;
        }
        // The vector keeps its own copy, so the local address is released in each round.
        ZelTransportAddressDestruct(&address);
    }
    return true;
}

} // extern "C"
