// The endpoint's list of the device's network interfaces: what the interface manager reports
// becomes added, updated and removed interfaces for the application's listener group.
#include "TesmoClient/Internal/TesmoEndpointNetworkInterfaces.h"

#include "Ice/ZelIceModule.h"
#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoNetworkInterfaceInternal.h"
#include "TesmoClient/TesmoEndpointDevices.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoEndpoint";

using tesmo::Locked;

TesmoEndpointImpl *Impl(const TesmoEndpoint *endpoint) { return static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(endpoint)); }

const ZelSharedPtr *Element(ZelListIterator_TesmoObjectHandle it)
{
    return &reinterpret_cast<ZelListNode_TesmoObjectHandle *>(it.node)->element;
}

template <class Call>
void Tell(TesmoEndpointImpl *e, Call &&call)
{
    e->networkInterfaceListeners.Raise(&e->self, [&](const TesmoEndpointNetworkInterfaceSlots &slots, ZelSharedPtr *self) {
        call(slots, self);
    });
}

const char *Text(const char *const *texts, ZelUint count, ZelInt value)
{
    return value >= 0 && static_cast<ZelUint>(value) < count ? texts[value] : "";
}

} // namespace

void LogNetworkInterface_(const TesmoNetworkInterface *networkInterface, const char *prefix)
{
    static const char *const kTypes[] = {"OTHER", "WIRED", "WIFI", "WWAN", "LOOPBACK", "TUNNELED", "N/A"};
    static const char *const kFamilies[] = {"UNSPECIFIED", "IPV4", "IPV6"};
    static const char *const kStates[] = {"UNKNOWN", "UP", "DOWN"};
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "%s: %s address: %s %s %s %s", prefix,
                 ZelStringCStr(TesmoNetworkInterfaceGetName(networkInterface)), ZelStringCStr(TesmoNetworkInterfaceGetAddress(networkInterface)),
                 Text(kTypes, 7, TesmoNetworkInterfaceGetType(networkInterface)),
                 Text(kFamilies, 3, TesmoNetworkInterfaceGetFamily(networkInterface)),
                 Text(kStates, 3, TesmoNetworkInterfaceGetState(networkInterface)));
}

ZelBool TesmoEndpointNetworkInterfacesConstruct_(TesmoEndpointImpl *e)
{
    if (ZelMutexConstruct(&e->networkMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    if (!e->networkInterfaceListeners.Construct(e->allocator)) {
        ZelMutexDestruct(&e->networkMutex);
        return false;
    }
    e->networkInterfaceListeners.slots = {};
    e->networkAllocator = TesmoClientGetAllocator_();
    ZelList_TesmoObjectHandleConstruct(&e->networkInterfaces, e->networkAllocator);
    e->networkFeed.endpoint = e;
    e->networkFeed.ready.store(false);
    return true;
}

void TesmoEndpointNetworkInterfacesStart_(TesmoEndpointImpl *e)
{
    // The machine's interfaces as they are now, read here rather than left to the manager's
    // first report: that report (or one made during the construction, unheard) then finds
    // nothing to change, and the manager's thread takes no handle of a new endpoint whose
    // creator may be letting it go again. The manager's reports are heard once this is done.
    ZelVector_ZelNetworkInterface current;
    ZelVector_ZelNetworkInterfaceConstruct(&current, e->networkAllocator);
    if (ZelNetworkInterfaceBuildVector(&current, e->networkAllocator)) TesmoEndpointNetworkInterfacesChanged_(e, &current);
    ZelVector_ZelNetworkInterfaceDestruct(&current);
    e->networkFeed.ready.store(true);
}

void TesmoEndpointNetworkInterfacesDestruct_(TesmoEndpointImpl *e)
{
    ZelList_TesmoObjectHandleDestruct(&e->networkInterfaces);
    e->networkInterfaceListeners.Destruct();
    ZelMutexDestruct(&e->networkMutex);
}

namespace {

// The record's interface as the list would keep it: its name, type and family (what equality
// compares), and its state.
bool SameInterface(const TesmoNetworkInterface *listed, const ZelNetworkInterface *record)
{
    const ZelInt32 family = record->address.ip.family;
    const TesmoNetworkInterfaceFamily f = family == ZEL_IPADDRESSFAMILY_IPV6   ? TESMO_NETWORKINTERFACEFAMILY_IPV6
                                          : family == ZEL_IPADDRESSFAMILY_IPV4 ? TESMO_NETWORKINTERFACEFAMILY_IPV4
                                                                               : TESMO_NETWORKINTERFACEFAMILY_Unspecified;
    return TesmoNetworkInterfaceGetType(listed) == TesmoNetworkInterfaceType(record->type) && TesmoNetworkInterfaceGetFamily(listed) == f &&
           ZelStringEqual(TesmoNetworkInterfaceGetName(listed), &record->name);
}
TesmoNetworkInterfaceState StateOf(const ZelNetworkInterface *record)
{
    return record->enabled ? TESMO_NETWORKINTERFACESTATE_Up : TESMO_NETWORKINTERFACESTATE_Down;
}

// Whether the report changes the list (network mutex held): most reports change nothing, and
// those are answered without a handle of the endpoint.
bool Differs(TesmoEndpointImpl *e, const ZelVector_ZelNetworkInterface *interfaces)
{
    ZelList_TesmoObjectHandle *list = &e->networkInterfaces;
    for (const ZelNetworkInterface *record = interfaces->begin; record != interfaces->end; ++record) {
        const ZelSharedPtr *listed = nullptr;
        for (auto it = ZelList_TesmoObjectHandleBegin(list), end = ZelList_TesmoObjectHandleEnd(list); it.node != end.node && listed == nullptr;
             it.node = it.node->next)
            if (SameInterface(Element(it), record)) listed = Element(it);
        if (listed == nullptr || TesmoNetworkInterfaceGetState(listed) != StateOf(record)) return true;
    }
    for (auto it = ZelList_TesmoObjectHandleBegin(list), end = ZelList_TesmoObjectHandleEnd(list); it.node != end.node; it.node = it.node->next) {
        bool present = false;
        for (const ZelNetworkInterface *record = interfaces->begin; record != interfaces->end && !present; ++record)
            present = SameInterface(Element(it), record);
        if (!present) return true;
    }
    return false;
}

void Apply(TesmoEndpointImpl *e, const ZelVector_ZelNetworkInterface *interfaces)
{
    // The report's interfaces as objects, kept for the removals; one that cannot be made (or
    // kept) leaves the removals out, so that no interface goes for want of memory.
    ZelVector_TesmoObjectHandle reported;
    ZelVector_TesmoObjectHandleConstruct(&reported, e->networkAllocator);
    bool whole = true;
    ZelList_TesmoObjectHandle *list = &e->networkInterfaces;
    for (const ZelNetworkInterface *record = interfaces->begin; record != interfaces->end; ++record) {
        TesmoNetworkInterface fresh;
        if (TesmoNetworkInterfaceConstructFromRecord(&fresh, record, e->networkAllocator) == nullptr) {
            whole = false;
            continue;
        }
        if (!ZelVector_TesmoObjectHandlePushBack(&reported, &fresh)) whole = false;
        const ZelSharedPtr *listed = nullptr;
        for (auto it = ZelList_TesmoObjectHandleBegin(list), end = ZelList_TesmoObjectHandleEnd(list); it.node != end.node && listed == nullptr;
             it.node = it.node->next)
            if (TesmoNetworkInterfaceEqual(Element(it), &fresh)) listed = Element(it);
        if (listed == nullptr) {
            if (ZelList_TesmoObjectHandlePushBack(list, &fresh)) {
                LogNetworkInterface_(&fresh, "TesmoEndpointNetworkInterfaceAdded");
                Tell(e, [&](const TesmoEndpointNetworkInterfaceSlots &s, ZelSharedPtr *self) {
                    if (s.onAdded != nullptr) s.onAdded(self, &fresh);
                });
            } else {
                // Not listed: a later report offers it again.
                whole = false;
            }
        } else if (TesmoNetworkInterfaceGetState(listed) != TesmoNetworkInterfaceGetState(&fresh)) {
            auto *target = const_cast<ZelSharedPtr *>(listed);
            const TesmoNetworkInterfaceState state = TesmoNetworkInterfaceGetState(&fresh);
            TesmoNetworkInterfaceSetState_(target, state);
            TesmoNetworkInterfaceSetAddress_(target, TesmoNetworkInterfaceGetAddress(&fresh));
            LogNetworkInterface_(listed, "TesmoEndpointNetworkInterfaceUpdated");
            Tell(e, [&](const TesmoEndpointNetworkInterfaceSlots &s, ZelSharedPtr *self) {
                if (s.onStateUpdated != nullptr) s.onStateUpdated(self, listed, state);
            });
        }
        ZelSharedPtrDestruct(&fresh);
    }
    if (whole) {
        for (auto it = ZelList_TesmoObjectHandleBegin(list), end = ZelList_TesmoObjectHandleEnd(list); it.node != end.node;) {
            bool present = false;
            for (const ZelSharedPtr *r = reported.begin; r != reported.end && !present; ++r) present = TesmoNetworkInterfaceEqual(Element(it), r);
            if (present) {
                it.node = it.node->next;
                continue;
            }
            // The list's count keeps the interface alive through its callback.
            TesmoNetworkInterface gone;
            ZelSharedPtrConstructCopy(&gone, Element(it));
            it = ZelList_TesmoObjectHandleErase(list, it);
            LogNetworkInterface_(&gone, "TesmoEndpointNetworkInterfaceRemoved");
            Tell(e, [&](const TesmoEndpointNetworkInterfaceSlots &s, ZelSharedPtr *self) {
                if (s.onRemoved != nullptr) s.onRemoved(self, &gone);
            });
            ZelSharedPtrDestruct(&gone);
        }
    }
    ZelVector_TesmoObjectHandleDestruct(&reported);
}

} // namespace

void TesmoEndpointNetworkInterfacesChanged_(TesmoEndpointImpl *e, const ZelVector_ZelNetworkInterface *interfaces)
{
    if (e == nullptr || interfaces == nullptr) return;
    // The record lives while the manager's thread is in here (its destruction stops the manager
    // first of what this touches); a handle is taken only for a report that changes something,
    // and let go after the mutex (the endpoint's last handle may go with it).
    ZelSharedPtr strong;
    {
        Locked lock(&e->networkMutex);
        if (!Differs(e, interfaces)) return;
        if (!tesmo::WeakSelfLock(&e->self, &strong)) return;
        Apply(e, interfaces);
        // Another network may translate IPv4 differently (or not at all): the next call asks it.
        ZelIceForgetNat64Prefixes();
    }
    ZelSharedPtrDestruct(&strong);
}

void TesmoEndpointNetworkInterfaceSelected_(TesmoEndpointImpl *e, const TesmoNetworkInterface *networkInterface,
                                            TesmoNetworkInterfaceTransportType transportType)
{
    if (e == nullptr || networkInterface == nullptr || ZelSharedPtrIsEmpty(networkInterface)) return;
    Locked lock(&e->networkMutex);
    Tell(e, [&](const TesmoEndpointNetworkInterfaceSlots &s, ZelSharedPtr *self) {
        if (s.onSelected != nullptr) s.onSelected(self, networkInterface, transportType);
    });
}

void TesmoEndpointGetNetworkInterfaces_(const TesmoEndpoint *endpoint, ZelVector_TesmoObjectHandle *interfaces)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    Locked lock(&e->networkMutex);
    for (auto it = ZelList_TesmoObjectHandleBegin(&e->networkInterfaces), end = ZelList_TesmoObjectHandleEnd(&e->networkInterfaces);
         it.node != end.node; it.node = it.node->next)
        ZelVector_TesmoObjectHandlePushBack(interfaces, Element(it));
}

ZelBool TesmoEndpointRegisterNetworkInterfaceEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnNetworkInterfaceEvent onAdded,
                                                           TesmoEndpointOnNetworkInterfaceEvent onRemoved,
                                                           TesmoEndpointOnNetworkInterfaceSelected onSelected,
                                                           TesmoEndpointOnNetworkInterfaceStateUpdated onStateUpdated)
{
    TesmoEndpointImpl *e = endpoint != nullptr ? Impl(endpoint) : nullptr;
    if (e == nullptr) return false;
    // Every callback of the group runs under the network mutex: holding it, no other thread is
    // inside one, and the replay ends before a report can change the list (each interface is
    // told once).
    Locked lock(&e->networkMutex);
    e->networkInterfaceListeners.Set({onAdded, onRemoved, onSelected, onStateUpdated});
    for (auto it = ZelList_TesmoObjectHandleBegin(&e->networkInterfaces), end = ZelList_TesmoObjectHandleEnd(&e->networkInterfaces);
         it.node != end.node; it.node = it.node->next) {
        const ZelSharedPtr *listed = Element(it);
        Tell(e, [&](const TesmoEndpointNetworkInterfaceSlots &s, ZelSharedPtr *self) {
            if (s.onAdded != nullptr) s.onAdded(self, listed);
        });
    }
    return true;
}

ZelBool TesmoEndpointUnregisterNetworkInterfaceEventListener(TesmoEndpoint *endpoint)
{
    TesmoEndpointImpl *e = endpoint != nullptr ? Impl(endpoint) : nullptr;
    if (e == nullptr) return false;
    Locked lock(&e->networkMutex);
    e->networkInterfaceListeners.Set(TesmoEndpointNetworkInterfaceSlots{});
    return true;
}
