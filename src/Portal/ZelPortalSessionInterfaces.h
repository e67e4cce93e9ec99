// What the portal session takes from the machine's network interfaces: the endpoint id under
// which the conference manager knows this client (the first hardware address and the wall clock),
// and the list of usable addresses that decides whether the session can talk to anybody.
#ifndef ZEL_PORTAL_ZELPORTALSESSIONINTERFACES_H
#define ZEL_PORTAL_ZELPORTALSESSIONINTERFACES_H

#include "Transport/ZelNetworkInterface.h"
#include "Utils/ZelString.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most addresses a session keeps. */
#define ZEL_PORTALSESSION_MAX_ADDRESSES 16

/* Appends the endpoint id to *id: each byte of the first interface (in list order) that has a
   hardware address as "%X" (no leading zero), then "-" and the upper-case hexadecimal of the
   wall time truncated to microseconds, in nanoseconds. Without any hardware address the id is
   only the "-" part and an ERROR is logged. False only when *id cannot grow. */
ZelBool ZelPortalSessionGenerateEndpointId_(const ZelVector_ZelNetworkInterface *interfaces, ZelInt64 wallTimeNs,
                                           ZelString *id);

/* The usable addresses of a report, in its order: active interfaces that are not loopback,
   IPv4 or IPv6 but not IPv6 link-local, at most ZEL_PORTALSESSION_MAX_ADDRESSES (the rest is
   skipped with one INFO record). Sets *count; the entries beyond it are left empty. True when at
   least one address was kept (their list is then logged at INFO). */
ZelBool ZelPortalSessionCollectValidAddresses_(const ZelVector_ZelNetworkInterface *interfaces,
                                              ZelSocketAddress addresses[ZEL_PORTALSESSION_MAX_ADDRESSES],
                                              ZelUint *count, ZelAllocator *allocator);

/* True when the lists hold the same addresses in any order: the same count, and each kept
   address has an entry of its family with its address bytes (ports and scopes are not compared). */
ZelBool ZelPortalSessionAddressListUnchanged_(const ZelSocketAddress *kept, ZelUint keptCount,
                                             const ZelSocketAddress *fresh, ZelUint freshCount);


/* What the session keeps of the interface reports. The monitor's thread writes it; other threads
   read hasValidInterface (the posting rule) through ZelPortalSessionHasValidInterface_. */
typedef struct ZelPortalSessionInterfaceState {
    ZelUint validAddressCount;
    ZelSocketAddress validAddresses[ZEL_PORTALSESSION_MAX_ADDRESSES];
    ZelBool hasValidInterface;        /* read and written atomically */
    ZelBool firstInterfaceReportSeen; /* read and written atomically */
} ZelPortalSessionInterfaceState;

/* What the session does after a report. */
typedef enum ZelPortalSessionInterfaceAction {
    ZEL_PORTALSESSION_INTERFACES_Nothing = 0,
    /* the valid addresses changed after the first report: Connecting with cause 4, then the
       endpoint client is restarted unless the session is Idle */
    ZEL_PORTALSESSION_INTERFACES_Changed = 1,
    /* no valid address: Connecting with cause 3 */
    ZEL_PORTALSESSION_INTERFACES_Lost = 2
} ZelPortalSessionInterfaceAction;

/* Empty: no address, no report seen. */
void ZelPortalSessionInterfaceStateInit_(ZelPortalSessionInterfaceState *x);
ZelBool ZelPortalSessionHasValidInterface_(const ZelPortalSessionInterfaceState *x);
/* Takes one report of the interface monitor into *x (with its log records) and tells what the
   session has to do about it. */
ZelPortalSessionInterfaceAction ZelPortalSessionTakeInterfaceReport_(ZelPortalSessionInterfaceState *x,
                                                                    const ZelVector_ZelNetworkInterface *interfaces,
                                                                    ZelAllocator *allocator);

#ifdef __cplusplus
}
#endif

#endif
