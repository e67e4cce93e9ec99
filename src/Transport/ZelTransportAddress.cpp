// Transport addresses: generic construction, copy and destruction, the text forms of the
// enumerations, and the vector that holds them.
#include "Transport/ZelTransportAddress.h"

#include <cstring>
#include <string_view>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Transport/ZelTransportLog.h"
#include "Utils/ZelText.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr const char *kFile = "Transport/ZelTransportAddress";
constexpr ZelUint16 kKnownBits = 0x03FF;

void Initialise(ZelTransportAddress *a, ZelTransport *t)
{
    std::memset(static_cast<void *>(a), 0, sizeof *a);
    a->transport = t;
    a->presence = ZEL_TRANSPORTADDRESS_HAS_MINPORT | ZEL_TRANSPORTADDRESS_HAS_MAXPORT;
    a->minPort = 0;
    a->maxPort = 65535;
    a->state = ZEL_TRANSPORTADDRESS_STATE_Valid;
}

bool Has(const ZelTransportAddress *a, unsigned bit) { return (a->presence & bit) != 0; }
void Set(ZelTransportAddress *a, unsigned bit) { a->presence = static_cast<ZelUint16>(a->presence | bit); }
void Clear(ZelTransportAddress *a, unsigned bit) { a->presence = static_cast<ZelUint16>(a->presence & ~bit); }

// Family, the family's address bytes, port and scope; nothing stale beyond the family's length.
void CopySocketAddress(ZelSocketAddress *to, const ZelSocketAddress *from)
{
    std::memset(static_cast<void *>(to), 0, sizeof *to);
    to->ip.family = from->ip.family;
    ZelSizeT n = 0;
    if (from->ip.family == ZEL_IPADDRESSFAMILY_IPV4) n = 4;
    if (from->ip.family == ZEL_IPADDRESSFAMILY_IPV6) n = 16;
    std::memcpy(to->ip.address, from->ip.address, n);
    to->port = from->port;
    to->scopeId = from->scopeId;
}

using zel::text::EqualNoCase;

constexpr const char *kTypeTexts[] = {"host", "srflx", "prflx", "relay"};
constexpr const char *kStateTexts[] = {"valid", "pending", "invalid", "duplicate"};
constexpr const char *kModeTexts[] = {"act", "pass", "so"};

} // namespace

namespace zel {

struct ZelTransportAddressTraits {
    using Type = ZelTransportAddress;
    static bool Copy(ZelTransportAddress *slot, const ZelTransportAddress *src)
    {
        return ZelTransportAddressConstructCopy(slot, src) != nullptr;
    }
    static bool Assign(ZelTransportAddress *x, const ZelTransportAddress *src)
    {
        return ZelTransportAddressAssign(x, src) != nullptr;
    }
    static void Destroy(ZelTransportAddress *x) { ZelTransportAddressDestruct(x); }
};

} // namespace zel

extern "C" {

ZEL_VECTOR_DEFINE(ZelTransportAddress, ::zel::ZelTransportAddressTraits, "Transport/ZelTransportAddress")

ZelTransportAddress *ZelTransportAddressConstruct(ZelTransportAddress *a, ZelTransport *t)
{
    Initialise(a, t);
    if (t != nullptr && t->plugIn->ConstructAddress != nullptr) return t->plugIn->ConstructAddress(t, a);
    return a;
}

ZelTransportAddress *ZelTransportAddressConstructFromSocketAddress(ZelTransportAddress *a, ZelTransport *t,
                                                                   const ZelSocketAddress *socketAddress)
{
    Initialise(a, t);
    if (t != nullptr && t->plugIn->ConstructAddressFromSocketAddress != nullptr)
        return t->plugIn->ConstructAddressFromSocketAddress(t, a, socketAddress);
    CopySocketAddress(&a->address, socketAddress);
    Set(a, ZEL_TRANSPORTADDRESS_HAS_ADDRESS);
    return a;
}

ZelTransportAddress *ZelTransportAddressConstructFromString(ZelTransportAddress *a, ZelTransport *t, const char *text,
                                                            ZelSizeT length)
{
    Initialise(a, t);
    if (t != nullptr && t->plugIn->ConstructAddressFromString != nullptr)
        return t->plugIn->ConstructAddressFromString(t, a, text, length);
    if (text == nullptr || ZelSocketAddressConstructFromStringLen(&a->address, text, length) == nullptr) return nullptr;
    Set(a, ZEL_TRANSPORTADDRESS_HAS_ADDRESS);
    return a;
}

ZelTransportAddress *ZelTransportAddressConstructCopy(ZelTransportAddress *d, const ZelTransportAddress *s)
{
    Initialise(d, s->transport);
    d->presence = s->presence;
    if (Has(s, ZEL_TRANSPORTADDRESS_HAS_ADDRESS)) CopySocketAddress(&d->address, &s->address);
    if (Has(s, ZEL_TRANSPORTADDRESS_HAS_CONNECTIONMODE)) d->connectionMode = s->connectionMode;
    if (Has(s, ZEL_TRANSPORTADDRESS_HAS_FOUNDATION) && ZelStringConstructCopy(&d->foundation, &s->foundation) == nullptr) {
        d->presence = 0;
        return nullptr;
    }
    if (Has(s, ZEL_TRANSPORTADDRESS_HAS_RELATEDADDRESS)) CopySocketAddress(&d->relatedAddress, &s->relatedAddress);
    if (Has(s, ZEL_TRANSPORTADDRESS_HAS_PRIORITY)) d->priority = s->priority;
    if (Has(s, ZEL_TRANSPORTADDRESS_HAS_TYPE)) d->type = s->type;

    // Plug-in data is never shared: either the transport gives the copy its own, or the copy has none.
    Clear(d, ZEL_TRANSPORTADDRESS_HAS_PLUGINDATA);
    d->plugInData = nullptr;
    ZelTransport *t = s->transport;
    if (Has(s, ZEL_TRANSPORTADDRESS_HAS_PLUGINDATA) && t != nullptr && t->plugIn->CopyAddressPlugInData != nullptr &&
        !t->plugIn->CopyAddressPlugInData(t, d, s, s->plugInData)) {
        ZEL_LOG_ERROR(zelTransportLogCategory, kFile, "Transport plug-in %s CopyAddressPlugInData method failed",
                      t->plugIn->GetName(t));
        if (Has(d, ZEL_TRANSPORTADDRESS_HAS_FOUNDATION)) ZelStringDestruct(&d->foundation);
        d->presence = 0;
        return nullptr;
    }
    if (Has(s, ZEL_TRANSPORTADDRESS_HAS_MINPORT)) d->minPort = s->minPort;
    if (Has(s, ZEL_TRANSPORTADDRESS_HAS_MAXPORT)) d->maxPort = s->maxPort;
    d->state = s->state;
    return d;
}

void ZelTransportAddressDestruct(ZelTransportAddress *a)
{
    ZelTransport *t = a->transport;
    if (Has(a, ZEL_TRANSPORTADDRESS_HAS_PLUGINDATA) && t != nullptr && t->plugIn->DestructAddressPlugInData != nullptr)
        t->plugIn->DestructAddressPlugInData(t, a, a->plugInData);
    if (Has(a, ZEL_TRANSPORTADDRESS_HAS_FOUNDATION)) ZelStringDestruct(&a->foundation);
    a->plugInData = nullptr;
    a->presence = 0;
}

ZelTransportAddress *ZelTransportAddressAssign(ZelTransportAddress *a, const ZelTransportAddress *source)
{
    if (a == source) return a;
    ZelTransportAddress copy;
    if (ZelTransportAddressConstructCopy(&copy, source) == nullptr) return nullptr;
    ZelTransportAddressDestruct(a);
    // Nothing in the record points into itself: it moves by its bytes.
    std::memcpy(static_cast<void *>(a), &copy, sizeof copy);
    return a;
}

ZelTransport *ZelTransportAddressGetTransport(const ZelTransportAddress *a) { return a->transport; }

const ZelSocketAddress *ZelTransportAddressGetAddress(const ZelTransportAddress *a)
{
    return Has(a, ZEL_TRANSPORTADDRESS_HAS_ADDRESS) ? &a->address : nullptr;
}

const ZelTransportAddressConnectionMode *ZelTransportAddressGetConnectionMode(const ZelTransportAddress *a)
{
    return Has(a, ZEL_TRANSPORTADDRESS_HAS_CONNECTIONMODE) ? &a->connectionMode : nullptr;
}

const ZelString *ZelTransportAddressGetFoundation(const ZelTransportAddress *a)
{
    return Has(a, ZEL_TRANSPORTADDRESS_HAS_FOUNDATION) ? &a->foundation : nullptr;
}

const ZelUint32 *ZelTransportAddressGetPriority(const ZelTransportAddress *a)
{
    return Has(a, ZEL_TRANSPORTADDRESS_HAS_PRIORITY) ? &a->priority : nullptr;
}

const ZelTransportAddressType *ZelTransportAddressGetType(const ZelTransportAddress *a)
{
    return Has(a, ZEL_TRANSPORTADDRESS_HAS_TYPE) ? &a->type : nullptr;
}

const ZelSocketAddress *ZelTransportAddressGetRelatedAddress(const ZelTransportAddress *a)
{
    return Has(a, ZEL_TRANSPORTADDRESS_HAS_RELATEDADDRESS) ? &a->relatedAddress : nullptr;
}

void *const *ZelTransportAddressGetPlugInData(const ZelTransportAddress *a)
{
    return Has(a, ZEL_TRANSPORTADDRESS_HAS_PLUGINDATA) ? &a->plugInData : nullptr;
}

const ZelUint16 *ZelTransportAddressGetMinPort(const ZelTransportAddress *a)
{
    return Has(a, ZEL_TRANSPORTADDRESS_HAS_MINPORT) ? &a->minPort : nullptr;
}

const ZelUint16 *ZelTransportAddressGetMaxPort(const ZelTransportAddress *a)
{
    return Has(a, ZEL_TRANSPORTADDRESS_HAS_MAXPORT) ? &a->maxPort : nullptr;
}

ZelTransportAddressState ZelTransportAddressGetState(const ZelTransportAddress *a) { return a->state; }

ZelBool ZelTransportAddressIsDefault(const ZelTransportAddress *a) { return Has(a, ZEL_TRANSPORTADDRESS_DEFAULT_ADDRESS); }

void ZelTransportAddressSetAddress(ZelTransportAddress *a, const ZelSocketAddress *address)
{
    CopySocketAddress(&a->address, address);
    Set(a, ZEL_TRANSPORTADDRESS_HAS_ADDRESS);
}

void ZelTransportAddressSetConnectionMode(ZelTransportAddress *a, ZelTransportAddressConnectionMode mode)
{
    a->connectionMode = mode;
    Set(a, ZEL_TRANSPORTADDRESS_HAS_CONNECTIONMODE);
}

ZelBool ZelTransportAddressSetFoundation(ZelTransportAddress *a, const char *foundation, ZelAllocator *allocator)
{
    ZelString copy;
    if (ZelStringConstructCStr(&copy, foundation != nullptr ? foundation : "", allocator) == nullptr) return false;
    if (Has(a, ZEL_TRANSPORTADDRESS_HAS_FOUNDATION)) ZelStringDestruct(&a->foundation);
    a->foundation = copy;
    Set(a, ZEL_TRANSPORTADDRESS_HAS_FOUNDATION);
    return true;
}

void ZelTransportAddressSetPriority(ZelTransportAddress *a, ZelUint32 priority)
{
    a->priority = priority;
    Set(a, ZEL_TRANSPORTADDRESS_HAS_PRIORITY);
}

void ZelTransportAddressSetType(ZelTransportAddress *a, ZelTransportAddressType type)
{
    a->type = type;
    Set(a, ZEL_TRANSPORTADDRESS_HAS_TYPE);
}

void ZelTransportAddressSetRelatedAddress(ZelTransportAddress *a, const ZelSocketAddress *address)
{
    CopySocketAddress(&a->relatedAddress, address);
    Set(a, ZEL_TRANSPORTADDRESS_HAS_RELATEDADDRESS);
}

void ZelTransportAddressSetPlugInData(ZelTransportAddress *a, void *data)
{
    a->plugInData = data;
    Set(a, ZEL_TRANSPORTADDRESS_HAS_PLUGINDATA);
}

void ZelTransportAddressSetMinPort(ZelTransportAddress *a, ZelUint16 port)
{
    a->minPort = port;
    Set(a, ZEL_TRANSPORTADDRESS_HAS_MINPORT);
}

void ZelTransportAddressSetMaxPort(ZelTransportAddress *a, ZelUint16 port)
{
    a->maxPort = port;
    Set(a, ZEL_TRANSPORTADDRESS_HAS_MAXPORT);
}

void ZelTransportAddressSetState(ZelTransportAddress *a, ZelTransportAddressState state) { a->state = state; }

void ZelTransportAddressSetDefault(ZelTransportAddress *a, ZelBool isDefault)
{
    if (isDefault)
        Set(a, ZEL_TRANSPORTADDRESS_DEFAULT_ADDRESS);
    else
        Clear(a, ZEL_TRANSPORTADDRESS_DEFAULT_ADDRESS);
    a->presence = static_cast<ZelUint16>(a->presence & kKnownBits);
}

const char *ZelTransportAddressTypeGetString(ZelTransportAddressType type)
{
    unsigned v = static_cast<unsigned>(type);
    if (v >= 1 && v <= 4) return kTypeTexts[v - 1];
    ZEL_ASSERT_TEXT(false, "ZEL_FALSE", "ZelTransportAddressTypeGetString", kFile);
    return "";
}

ZelBool ZelTransportAddressTypeFromString(const char *text, ZelTransportAddressType *type)
{
    if (text == nullptr) return false;
    for (unsigned i = 0; i < 4; ++i) {
        if (EqualNoCase(text, kTypeTexts[i])) {
            *type = static_cast<ZelTransportAddressType>(i + 1);
            return true;
        }
    }
    return false;
}

const char *ZelTransportAddressStateGetString(ZelTransportAddressState state)
{
    unsigned v = static_cast<unsigned>(state);
    if (v >= 1 && v <= 4) return kStateTexts[v - 1];
    ZEL_ASSERT_TEXT(false, "ZEL_FALSE", "ZelTransportAddressStateGetString", kFile);
    return "";
}

const char *ZelTransportAddressConnectionModeGetString(ZelTransportAddressConnectionMode mode)
{
    unsigned v = static_cast<unsigned>(mode);
    if (v >= 1 && v <= 3) return kModeTexts[v - 1];
    ZEL_ASSERT_TEXT(false, "ZEL_FALSE", "ZelTransportAddressConnectionModeGetString", kFile);
    return "";
}

const char *ZelTransportAddressAsStr(const ZelTransportAddress *a, char *buffer, ZelSizeT size)
{
    if (size == 0) return buffer;
    ZelTransport *t = a->transport;
    if (t != nullptr && t->plugIn->GetAddressString != nullptr) {
        buffer[0] = '\0';
        t->plugIn->GetAddressString(t, a, buffer, size);
        buffer[size - 1] = '\0';
    } else if (Has(a, ZEL_TRANSPORTADDRESS_HAS_ADDRESS)) {
        ZelSocketAddressAsStr(&a->address, buffer, size);
    } else {
        buffer[0] = '\0';
    }
    return buffer;
}

} // extern "C"
