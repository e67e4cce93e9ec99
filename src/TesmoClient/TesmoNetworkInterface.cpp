#include "TesmoClient/TesmoNetworkInterface.h"


#include <cstring>

#include "TesmoClient/Internal/TesmoNetworkInterfaceInternal.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "Transport/ZelIpAddress.h"
#include "Transport/ZelSocketAddress.h"

namespace {

void Destruct(TesmoNetworkInterfaceImpl *n)
{
    // A half-built record holds only the texts it counted.
    if (n->textsBuilt >= 2) ZelStringDestruct(&n->address);
    if (n->textsBuilt >= 1) ZelStringDestruct(&n->name);
    n->textsBuilt = 0;
}

TesmoNetworkInterfaceImpl *Impl(const TesmoNetworkInterface *i) { return static_cast<TesmoNetworkInterfaceImpl *>(ZelSharedPtrGet(i)); }

// Builds the record from a name and an address that is appended by `address(text)`.
template <class Address>
TesmoNetworkInterface *Build(TesmoNetworkInterface *i, const char *name, TesmoNetworkInterfaceType type, Address &&address,
                             TesmoNetworkInterfaceState state, TesmoNetworkInterfaceFamily family, ZelAllocator *allocator)
{
    return tesmo::ConstructObject<TesmoNetworkInterfaceImpl, Destruct>(i, allocator, [&](TesmoNetworkInterfaceImpl *n, const ZelSharedPtr *h) {
        n->allocator = h->allocator;
        n->type = type;
        n->state = state;
        n->family = family;
        if (ZelStringConstructCStr(&n->name, name, n->allocator) == nullptr) return false;
        n->textsBuilt = 1;
        ZelStringConstructDefault(&n->address, n->allocator);
        n->textsBuilt = 2;
        if (!address(&n->address)) return false;
        n->constructed = 1;
        return true;
    });
}

} // namespace

extern "C" {

TesmoNetworkInterface *TesmoNetworkInterfaceConstruct(TesmoNetworkInterface *i, const char *name, TesmoNetworkInterfaceType type,
                                                      const char *address, TesmoNetworkInterfaceState state,
                                                      TesmoNetworkInterfaceFamily family, ZelAllocator *allocator)
{
    if (name == nullptr) name = "";
    if (address == nullptr) address = "";
    return Build(
        i, name, type, [address](ZelString *text) { return ZelStringAppendCStr(text, address) != nullptr; }, state, family,
        allocator);
}

TesmoNetworkInterface *TesmoNetworkInterfaceConstructAny(TesmoNetworkInterface *i, ZelAllocator *allocator)
{
    return Build(
        i, "any", TESMO_NETWORKINTERFACETYPE_NotApplicable,
        [](ZelString *text) {
            ZelIpAddress zeros;
            std::memset(&zeros, 0, sizeof zeros);
            zeros.family = ZEL_IPADDRESSFAMILY_IPV4;
            return ZelIpAddressAppendToString(&zeros, text);
        },
        TESMO_NETWORKINTERFACESTATE_Up, TESMO_NETWORKINTERFACEFAMILY_Unspecified, allocator);
}

ZelBool TesmoNetworkInterfaceEqual(const TesmoNetworkInterface *a, const TesmoNetworkInterface *b)
{
    const TesmoNetworkInterfaceImpl *x = Impl(a), *y = Impl(b);
    return x->type == y->type && x->family == y->family && ZelStringEqual(&x->name, &y->name);
}

ZelBool TesmoNetworkInterfaceIsAny(const TesmoNetworkInterface *i)
{
    TesmoNetworkInterface any;
    if (TesmoNetworkInterfaceConstructAny(&any, Impl(i)->allocator) == nullptr) return false;
    const bool equal = TesmoNetworkInterfaceEqual(i, &any);
    ZelSharedPtrDestruct(&any);
    return equal;
}

const ZelString *TesmoNetworkInterfaceGetName(const TesmoNetworkInterface *i) { return &Impl(i)->name; }

TesmoNetworkInterfaceType TesmoNetworkInterfaceGetType(const TesmoNetworkInterface *i) { return Impl(i)->type; }

const ZelString *TesmoNetworkInterfaceGetAddress(const TesmoNetworkInterface *i) { return &Impl(i)->address; }

TesmoNetworkInterfaceState TesmoNetworkInterfaceGetState(const TesmoNetworkInterface *i) { return Impl(i)->state; }

TesmoNetworkInterfaceFamily TesmoNetworkInterfaceGetFamily(const TesmoNetworkInterface *i) { return Impl(i)->family; }

void *TesmoNetworkInterfaceGetUserData(const TesmoNetworkInterface *i) { return Impl(i)->userData; }

void TesmoNetworkInterfaceSetUserData(TesmoNetworkInterface *i, void *userData) { Impl(i)->userData = userData; }

} // extern "C"

TesmoNetworkInterface *TesmoNetworkInterfaceConstructFromRecord(TesmoNetworkInterface *i, const ZelNetworkInterface *record,
                                                                ZelAllocator *allocator)
{
    const ZelInt32 family = record->address.ip.family;
    return Build(
        i, ZelStringCStr(&record->name), TesmoNetworkInterfaceType(record->type),
        [record](ZelString *text) { return ZelSocketAddressAppendToString(&record->address, text); },
        record->enabled ? TESMO_NETWORKINTERFACESTATE_Up : TESMO_NETWORKINTERFACESTATE_Down,
        family == ZEL_IPADDRESSFAMILY_IPV6 ? TESMO_NETWORKINTERFACEFAMILY_IPV6
        : family == ZEL_IPADDRESSFAMILY_IPV4 ? TESMO_NETWORKINTERFACEFAMILY_IPV4
                            : TESMO_NETWORKINTERFACEFAMILY_Unspecified,
        allocator);
}

ZelBool TesmoNetworkInterfaceSetAddress_(TesmoNetworkInterface *i, const ZelString *address)
{
    return ZelStringAssign(&Impl(i)->address, address) != nullptr;
}

void TesmoNetworkInterfaceSetState_(TesmoNetworkInterface *i, TesmoNetworkInterfaceState state) { Impl(i)->state = state; }
