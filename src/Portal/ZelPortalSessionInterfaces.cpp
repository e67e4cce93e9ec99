#include "Portal/ZelPortalSessionInterfaces.h"

#include <cinttypes>
#include <cstring>

#include "Os/ZelLog.h"
#include "Portal/ZelPortalSessionModule.h"

namespace {

constexpr const char *kFile = "Portal/ZelPortalSessionInterfaces";

bool IsLinkLocal6(const ZelIpAddress &ip)
{
    return ip.family == ZEL_IPADDRESSFAMILY_IPV6 && ip.address[0] == 0xfe && (ip.address[1] & 0xc0) == 0x80;
}

// The address as text for a log record; "?" when even that cannot be made.
struct AddressText {
    AddressText(const ZelSocketAddress &a, ZelAllocator *allocator)
    {
        ZelStringConstructDefault(&text, allocator);
        if (a.ip.family == ZEL_IPADDRESSFAMILY_IPV4 || a.ip.family == ZEL_IPADDRESSFAMILY_IPV6)
            ZelIpAddressAppendToString(&a.ip, &text);
    }
    ~AddressText() { ZelStringDestruct(&text); }
    const char *c() const { return text.size != 0 ? ZelStringCStr(&text) : "?"; }
    ZelString text;
};

} // namespace

extern "C" {

ZelBool ZelPortalSessionGenerateEndpointId_(const ZelVector_ZelNetworkInterface *interfaces, ZelInt64 wallTimeNs,
                                           ZelString *id)
{
    const ZelInt cat = ZelPortalSessionGetLogCategory();
    const ZelSizeT n = ZelVector_ZelNetworkInterfaceSize(interfaces);
    bool found = false;
    for (ZelSizeT i = 0; i < n && !found; ++i) {
        const ZelNetworkInterface *itf = ZelVector_ZelNetworkInterfaceAt(interfaces, i);
        if (itf->hardwareAddressLength == 0) continue;
        found = true;
        for (ZelUint b = 0; b < itf->hardwareAddressLength && b < ZEL_NETWORKINTERFACE_HARDWARE_ADDRESS_SIZE; ++b)
            if (ZelStringAppendFormatted(id, "%X", unsigned(itf->hardwareAddress[b])) == nullptr) return false;
        ZEL_LOG_WARNING(cat, kFile, "[interface %d] MAC address string = %s", int(i), ZelStringCStr(id));
    }
    // Seconds and microseconds of the wall clock, as a nanosecond count.
    const unsigned long long ns = (unsigned long long)(wallTimeNs / 1000) * 1000ull;
    if (ZelStringAppendFormatted(id, "-%llX", ns) == nullptr) return false;
    if (found) ZEL_LOG_WARNING(cat, kFile, "Append process id string = %s", ZelStringCStr(id));
    else ZEL_LOG_ERROR(cat, kFile, "Could not generate endpoint id");
    return true;
}

ZelBool ZelPortalSessionCollectValidAddresses_(const ZelVector_ZelNetworkInterface *interfaces,
                                              ZelSocketAddress addresses[ZEL_PORTALSESSION_MAX_ADDRESSES],
                                              ZelUint *count, ZelAllocator *allocator)
{
    const ZelInt cat = ZelPortalSessionGetLogCategory();
    std::memset(addresses, 0, sizeof(ZelSocketAddress) * ZEL_PORTALSESSION_MAX_ADDRESSES);
    *count = 0;
    const ZelSizeT n = ZelVector_ZelNetworkInterfaceSize(interfaces);
    if (n == 0) {
        ZEL_LOG_WARNING(cat, kFile, "No valid interfaces!");
        return false;
    }
    for (ZelSizeT i = 0; i < n; ++i) {
        const ZelNetworkInterface *itf = ZelVector_ZelNetworkInterfaceAt(interfaces, i);
        const AddressText text(itf->address, allocator);
        if (itf->type == ZEL_NETWORKINTERFACETYPE_Loopback) {
            ZEL_LOG_DEBUG(cat, kFile, "Skipping loopback network interface with IP address %s", text.c());
        } else if (!itf->enabled) {
            ZEL_LOG_DEBUG(cat, kFile, "Skipping inactive network interface with IP address %s", text.c());
        } else if (IsLinkLocal6(itf->address.ip)) {
            ZEL_LOG_DEBUG(cat, kFile, "Skipping IP V6 link local IP address %s", text.c());
        } else if (*count == ZEL_PORTALSESSION_MAX_ADDRESSES) {
            ZEL_LOG_INFO(cat, kFile,
                         "Skipping network interface address as the number of interface on machine are more than max = %d",
                         ZEL_PORTALSESSION_MAX_ADDRESSES);
            break;
        } else if (itf->address.ip.family == ZEL_IPADDRESSFAMILY_IPV4 || itf->address.ip.family == ZEL_IPADDRESSFAMILY_IPV6) {
            addresses[(*count)++] = itf->address;
        } else {
            ZEL_LOG_INFO(cat, kFile, "Skipping network interface address with unknown IP address family %d",
                         int(itf->address.ip.family));
        }
    }
    if (*count == 0) return false;
    ZelString list;
    ZelStringConstructDefault(&list, allocator);
    bool ok = true;
    for (ZelUint i = 0; i < *count && ok; ++i)
        ok = (i == 0 || ZelStringAppendCStr(&list, ",") != nullptr) && ZelIpAddressAppendToString(&addresses[i].ip, &list);
    ZEL_LOG_INFO(cat, kFile, "Valid network interface addresses of machine are: %s", ZelStringCStr(&list));
    ZelStringDestruct(&list);
    return true;
}

ZelBool ZelPortalSessionAddressListUnchanged_(const ZelSocketAddress *kept, ZelUint keptCount,
                                             const ZelSocketAddress *fresh, ZelUint freshCount)
{
    if (keptCount != freshCount) return false;
    for (ZelUint i = 0; i < keptCount; ++i) {
        const ZelIpAddress &a = kept[i].ip;
        const std::size_t len = a.family == ZEL_IPADDRESSFAMILY_IPV4 ? 4 : 16;
        bool match = false;
        for (ZelUint j = 0; j < freshCount && !match; ++j)
            match = fresh[j].ip.family == a.family && std::memcmp(fresh[j].ip.address, a.address, len) == 0;
        if (!match) return false;
    }
    return true;
}

void ZelPortalSessionInterfaceStateInit_(ZelPortalSessionInterfaceState *x)
{
    std::memset(static_cast<void *>(x), 0, sizeof *x);
}

ZelBool ZelPortalSessionHasValidInterface_(const ZelPortalSessionInterfaceState *x)
{
    return __atomic_load_n(&x->hasValidInterface, __ATOMIC_ACQUIRE);
}

ZelPortalSessionInterfaceAction ZelPortalSessionTakeInterfaceReport_(ZelPortalSessionInterfaceState *x,
                                                                    const ZelVector_ZelNetworkInterface *interfaces,
                                                                    ZelAllocator *allocator)
{
    const ZelInt cat = ZelPortalSessionGetLogCategory();
    constexpr const char *kFirst = "OnNetworkInterfaceChangeReceived: first network interface callback recieved.";
    ZEL_LOG_INFO(cat, kFile, "OnNetworkInterfaceChangeReceived");
    ZelSocketAddress fresh[ZEL_PORTALSESSION_MAX_ADDRESSES];
    ZelUint count = 0;
    const bool found = ZelPortalSessionCollectValidAddresses_(interfaces, fresh, &count, allocator);
    const bool firstSeen = __atomic_load_n(&x->firstInterfaceReportSeen, __ATOMIC_ACQUIRE);
    if (found) {
        __atomic_store_n(&x->hasValidInterface, true, __ATOMIC_RELEASE);
        if (!ZelPortalSessionAddressListUnchanged_(x->validAddresses, x->validAddressCount, fresh, count)) {
            x->validAddressCount = count;
            std::memcpy(x->validAddresses, fresh, sizeof fresh);
            ZEL_LOG_INFO(cat, kFile, "updated network information in portalSession");
            if (!firstSeen) {
                ZEL_LOG_INFO(cat, kFile, "%s", kFirst);
                __atomic_store_n(&x->firstInterfaceReportSeen, true, __ATOMIC_RELEASE);
                return ZEL_PORTALSESSION_INTERFACES_Nothing;
            }
            ZEL_LOG_INFO(cat, kFile,
                         "OnNetworkInterfaceChangeReceived: valid interface change recieved.Push to eventQ, restart "
                         "epclient. portal session state ZEL_PORTALSESSION_STATE_Connecting");
            return ZEL_PORTALSESSION_INTERFACES_Changed;
        }
    } else {
        ZEL_LOG_WARNING(cat, kFile,
                        "ZelPortalSessionGetAllValidNetworkInferfaceAddresses returned false.No valid interfaces available");
        __atomic_store_n(&x->hasValidInterface, false, __ATOMIC_RELEASE);
        x->validAddressCount = 0;
    }
    if (!firstSeen) {
        ZEL_LOG_INFO(cat, kFile, "%s", kFirst);
        __atomic_store_n(&x->firstInterfaceReportSeen, true, __ATOMIC_RELEASE);
    }
    if (found) return ZEL_PORTALSESSION_INTERFACES_Nothing;
    ZEL_LOG_INFO(cat, kFile,
                 "OnNetworkInterfaceChangeReceived: No valid interfaces available. PortalSession state is "
                 "inactive:ZEL_PORTALSESSION_STATE_Connecting");
    return ZEL_PORTALSESSION_INTERFACES_Lost;
}

} // extern "C"
