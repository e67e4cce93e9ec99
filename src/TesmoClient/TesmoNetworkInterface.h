/* A network interface of the device as the public API names it: name, type, address, state and
   address family. A shared handle: copies share one record, the last release frees it.
   C-compatible. */
#ifndef TESMO_CLIENT_TESMO_NETWORK_INTERFACE_H
#define TESMO_CLIENT_TESMO_NETWORK_INTERFACE_H

#include "Os/ZelAllocator.h"
#include "Os/ZelSharedPtr.h"
#include "Utils/ZelExport.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelSharedPtr TesmoNetworkInterface;

typedef enum TesmoNetworkInterfaceType {
    TESMO_NETWORKINTERFACETYPE_Other,
    TESMO_NETWORKINTERFACETYPE_Wired,
    TESMO_NETWORKINTERFACETYPE_WiFi,
    TESMO_NETWORKINTERFACETYPE_Wwan,
    TESMO_NETWORKINTERFACETYPE_Loopback,
    TESMO_NETWORKINTERFACETYPE_Tunneled,
    TESMO_NETWORKINTERFACETYPE_NotApplicable
} TesmoNetworkInterfaceType;

typedef enum TesmoNetworkInterfaceState {
    TESMO_NETWORKINTERFACESTATE_Unknown,
    TESMO_NETWORKINTERFACESTATE_Up,
    TESMO_NETWORKINTERFACESTATE_Down
} TesmoNetworkInterfaceState;

typedef enum TesmoNetworkInterfaceFamily {
    TESMO_NETWORKINTERFACEFAMILY_Unspecified,
    TESMO_NETWORKINTERFACEFAMILY_IPV4,
    TESMO_NETWORKINTERFACEFAMILY_IPV6
} TesmoNetworkInterfaceFamily;

typedef enum TesmoNetworkInterfaceTransportType {
    TESMO_NETWORKINTERFACETRANSPORTTYPE_Signaling,
    TESMO_NETWORKINTERFACETRANSPORTTYPE_Media,
    TESMO_NETWORKINTERFACETRANSPORTTYPE_Data
} TesmoNetworkInterfaceTransportType;

/* NULL, with nothing left behind and the handle empty, when memory is short. A NULL allocator
   is the process-wide default one. */
ZEL_EXPORT TesmoNetworkInterface *TesmoNetworkInterfaceConstruct(TesmoNetworkInterface *i, const char *name,
                                                                 TesmoNetworkInterfaceType type, const char *address,
                                                                 TesmoNetworkInterfaceState state,
                                                                 TesmoNetworkInterfaceFamily family, ZelAllocator *allocator);
/* The catch-all interface: "any", NotApplicable, "0.0.0.0", Up, Unspecified. */
ZEL_EXPORT TesmoNetworkInterface *TesmoNetworkInterfaceConstructAny(TesmoNetworkInterface *i, ZelAllocator *allocator);
/* Equal names, types and families; address and state do not count. */
ZEL_EXPORT ZelBool TesmoNetworkInterfaceEqual(const TesmoNetworkInterface *a, const TesmoNetworkInterface *b);
ZEL_EXPORT ZelBool TesmoNetworkInterfaceIsAny(const TesmoNetworkInterface *i);
ZEL_EXPORT const ZelString *TesmoNetworkInterfaceGetName(const TesmoNetworkInterface *i);
ZEL_EXPORT TesmoNetworkInterfaceType TesmoNetworkInterfaceGetType(const TesmoNetworkInterface *i);
ZEL_EXPORT const ZelString *TesmoNetworkInterfaceGetAddress(const TesmoNetworkInterface *i);
ZEL_EXPORT TesmoNetworkInterfaceState TesmoNetworkInterfaceGetState(const TesmoNetworkInterface *i);
ZEL_EXPORT TesmoNetworkInterfaceFamily TesmoNetworkInterfaceGetFamily(const TesmoNetworkInterface *i);
ZEL_EXPORT void *TesmoNetworkInterfaceGetUserData(const TesmoNetworkInterface *i);
ZEL_EXPORT void TesmoNetworkInterfaceSetUserData(TesmoNetworkInterface *i, void *userData);

#ifdef __cplusplus
}
#endif

#endif
