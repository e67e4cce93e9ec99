#include "TesmoClient/Internal/TesmoEndpointIdentity.h"

#include <cstdio>
#include <cstring>

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "Transport/ZelNetworkInterface.h"

const char kTesmoEndpointIdentityFallback[] = "NOHWADDR-TESMOCLI-ENTENDPT-IDENTITY-FALLBACK-00000000-00001";
const char kTesmoEndpointIdentityMachine[] = "7e5a0c1d-4b2f-4a9e-8c3d5f6a7b8c";
static_assert(sizeof kTesmoEndpointIdentityFallback - 1 == 59);
static_assert(sizeof kTesmoEndpointIdentityMachine - 1 == 31);

namespace {

constexpr char kFile[] = "TesmoClient/TesmoEndpointIdentity";

// Addresses of virtual adapters, placeholders and broadcast, which many devices share.
constexpr ZelUint8 kExcluded[][6] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x1c, 0x42, 0x00, 0x00, 0x08}, {0x00, 0x1c, 0x42, 0x00, 0x00, 0x09},
    {0x00, 0x50, 0x56, 0xc0, 0x00, 0x01}, {0x00, 0x50, 0x56, 0xc0, 0x00, 0x08}, {0x00, 0x76, 0x62, 0x00, 0x00, 0x00},
    {0x02, 0x00, 0x54, 0x55, 0x4e, 0x01}, {0x02, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
};

bool Usable(const ZelNetworkInterface &i)
{
    // Loopback, tunnels and the catch-all carry no address of the device.
    if ((ZelUint(i.type) & 4u) != 0 || i.hardwareAddressLength != 6) return false;
    if (i.hardwareAddress[0] == 0x00 && i.hardwareAddress[1] == 0xff) return false;
    for (const auto &excluded : kExcluded)
        if (std::memcmp(i.hardwareAddress, excluded, 6) == 0) return false;
    return true;
}

} // namespace

TesmoEndpointIdentity *TesmoEndpointIdentityConstruct(TesmoEndpointIdentity *identity, ZelAllocator *allocator)
{
    identity->allocator = allocator;
    return identity;
}

void TesmoEndpointIdentityDestruct(TesmoEndpointIdentity *) {}

ZelBool FindMaxValUniqueMACAddr(ZelString *text)
{
    ZelAllocator *allocator = text->allocator;
    ZelVector_ZelNetworkInterface interfaces;
    ZelVector_ZelNetworkInterfaceConstruct(&interfaces, allocator);
    const bool listed = ZelNetworkInterfaceBuildVector(&interfaces, allocator);
    if (!listed)
        ZelLogPrintf(ZEL_LOGLEVEL_ERROR, tesmoClientLogCategory, kFile, __LINE__, "FindMaxValUniqueMACAddr",
                     "Faled to get network interfaces");
    const ZelUint8 *best = nullptr;
    ZelUint8 kept[6];
    for (ZelSizeT k = 0; listed && k < ZelVector_ZelNetworkInterfaceSize(&interfaces); ++k) {
        const ZelNetworkInterface *i = ZelVector_ZelNetworkInterfaceAt(&interfaces, k);
        if (!Usable(*i)) continue;
        if (best == nullptr || std::memcmp(i->hardwareAddress, best, 6) > 0) {
            std::memcpy(kept, i->hardwareAddress, 6);
            best = kept;
        }
    }
    ZelVector_ZelNetworkInterfaceDestruct(&interfaces);
    if (best == nullptr) return ZelStringAssignCStr(text, kTesmoEndpointIdentityFallback) != nullptr;
    char digits[13];
    std::snprintf(digits, sizeof digits, "%02X%02X%02X%02X%02X%02X", best[0], best[1], best[2], best[3], best[4], best[5]);
    return ZelStringAppendCStr(text, digits) != nullptr;
}

ZelBool TesmoEndpointIdentityGetMachineId_(ZelString *text) { return ZelStringAssignCStr(text, kTesmoEndpointIdentityMachine) != nullptr; }

ZelBool TesmoEndpointIdentityGetId(TesmoEndpointIdentity *identity, ZelString *id)
{
    ZelString address, machine;
    ZelStringConstructDefault(&address, identity->allocator);
    ZelStringConstructDefault(&machine, identity->allocator);
    FindMaxValUniqueMACAddr(&address);
    TesmoEndpointIdentityGetMachineId_(&machine);
    ZelStringAppendFormatted(id, "%s-%s", ZelStringCStr(&address), ZelStringCStr(&machine));
    ZelStringDestruct(&machine);
    ZelStringDestruct(&address);
    return true;
}
