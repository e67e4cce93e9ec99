// ZelTransportAddress: an endpoint of a transport. The transport it belongs to, an IP address and
// port, and what ICE candidates carry (foundation, priority, candidate type, related address, TCP
// connection mode, state), plus data a transport attaches (a relay's inner address, a websocket's
// URI). Every member but the transport and the state is optional and marked present by a bit;
// an accessor of a member whose bit is clear gives NULL, never a stale value. Plug-in data is
// copied and released only through the transport's slots.
#ifndef ZEL_TRANSPORT_TRANSPORT_ADDRESS_H
#define ZEL_TRANSPORT_TRANSPORT_ADDRESS_H

#include "Os/ZelAllocator.h"
#include "Transport/ZelSocketAddress.h"
#include "Transport/ZelTransport.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelTransportAddressType {
    ZEL_TRANSPORTADDRESS_TYPE_Host = 1,
    ZEL_TRANSPORTADDRESS_TYPE_ServerReflexive = 2,
    ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive = 3,
    ZEL_TRANSPORTADDRESS_TYPE_Relayed = 4,
} ZelTransportAddressType;

typedef enum ZelTransportAddressState {
    ZEL_TRANSPORTADDRESS_STATE_BadState = 0,
    ZEL_TRANSPORTADDRESS_STATE_Valid = 1,
    ZEL_TRANSPORTADDRESS_STATE_Pending = 2,
    ZEL_TRANSPORTADDRESS_STATE_Invalid = 3,
    ZEL_TRANSPORTADDRESS_STATE_Duplicate = 4,
} ZelTransportAddressState;

typedef enum ZelTransportAddressConnectionMode {
    ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active = 1,
    ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive = 2,
    ZEL_TRANSPORTADDRESS_CONNECTIONMODE_SimultaneousOpen = 3,
} ZelTransportAddressConnectionMode;

/* Presence bits. */
#define ZEL_TRANSPORTADDRESS_HAS_ADDRESS 0x0001u
#define ZEL_TRANSPORTADDRESS_HAS_CONNECTIONMODE 0x0002u
#define ZEL_TRANSPORTADDRESS_HAS_FOUNDATION 0x0004u
#define ZEL_TRANSPORTADDRESS_HAS_PRIORITY 0x0008u
#define ZEL_TRANSPORTADDRESS_HAS_TYPE 0x0010u
#define ZEL_TRANSPORTADDRESS_HAS_RELATEDADDRESS 0x0020u
#define ZEL_TRANSPORTADDRESS_HAS_PLUGINDATA 0x0040u
#define ZEL_TRANSPORTADDRESS_HAS_MINPORT 0x0080u
#define ZEL_TRANSPORTADDRESS_HAS_MAXPORT 0x0100u
/* Not a presence bit but a value: the session description marks the address as the default. */
#define ZEL_TRANSPORTADDRESS_DEFAULT_ADDRESS 0x0200u

typedef struct ZelTransportAddress {
    ZelTransport *transport;
    ZelSocketAddress address;
    ZelTransportAddressConnectionMode connectionMode;
    ZelString foundation;
    ZelUint32 priority;
    ZelTransportAddressType type;
    ZelSocketAddress relatedAddress;
    void *plugInData;
    ZelTransportAddressState state;
    ZelUint16 minPort;
    ZelUint16 maxPort;
    ZelUint16 presence;
} ZelTransportAddress;

/* Constructions give the address or NULL; on NULL the address holds nothing that needs destroying.
   Initialised state: the transport, port range 0 to 65535 present, state valid, nothing else. */
ZelTransportAddress *ZelTransportAddressConstruct(ZelTransportAddress *a, ZelTransport *t);
ZelTransportAddress *ZelTransportAddressConstructFromSocketAddress(ZelTransportAddress *a, ZelTransport *t,
                                                                   const ZelSocketAddress *socketAddress);
ZelTransportAddress *ZelTransportAddressConstructFromString(ZelTransportAddress *a, ZelTransport *t, const char *text,
                                                            ZelSizeT length);
ZelTransportAddress *ZelTransportAddressConstructCopy(ZelTransportAddress *destination, const ZelTransportAddress *source);
void ZelTransportAddressDestruct(ZelTransportAddress *a);
/* A copy of source replaces a; on failure a stays as it was. */
ZelTransportAddress *ZelTransportAddressAssign(ZelTransportAddress *a, const ZelTransportAddress *source);

/* Accessors: pointers to optional members, NULL when their bit is clear. */
ZelTransport *ZelTransportAddressGetTransport(const ZelTransportAddress *a);
const ZelSocketAddress *ZelTransportAddressGetAddress(const ZelTransportAddress *a);
const ZelTransportAddressConnectionMode *ZelTransportAddressGetConnectionMode(const ZelTransportAddress *a);
const ZelString *ZelTransportAddressGetFoundation(const ZelTransportAddress *a);
const ZelUint32 *ZelTransportAddressGetPriority(const ZelTransportAddress *a);
const ZelTransportAddressType *ZelTransportAddressGetType(const ZelTransportAddress *a);
const ZelSocketAddress *ZelTransportAddressGetRelatedAddress(const ZelTransportAddress *a);
void *const *ZelTransportAddressGetPlugInData(const ZelTransportAddress *a);
const ZelUint16 *ZelTransportAddressGetMinPort(const ZelTransportAddress *a);
const ZelUint16 *ZelTransportAddressGetMaxPort(const ZelTransportAddress *a);
ZelTransportAddressState ZelTransportAddressGetState(const ZelTransportAddress *a);
ZelBool ZelTransportAddressIsDefault(const ZelTransportAddress *a);

/* Setters store the member and set its bit. The foundation is copied with the given allocator;
   when the copy fails the address keeps what it had and false is returned. Plug-in data is set
   only by the transport that owns it. */
void ZelTransportAddressSetAddress(ZelTransportAddress *a, const ZelSocketAddress *address);
void ZelTransportAddressSetConnectionMode(ZelTransportAddress *a, ZelTransportAddressConnectionMode mode);
ZelBool ZelTransportAddressSetFoundation(ZelTransportAddress *a, const char *foundation, ZelAllocator *allocator);
void ZelTransportAddressSetPriority(ZelTransportAddress *a, ZelUint32 priority);
void ZelTransportAddressSetType(ZelTransportAddress *a, ZelTransportAddressType type);
void ZelTransportAddressSetRelatedAddress(ZelTransportAddress *a, const ZelSocketAddress *address);
void ZelTransportAddressSetPlugInData(ZelTransportAddress *a, void *data);
void ZelTransportAddressSetMinPort(ZelTransportAddress *a, ZelUint16 port);
void ZelTransportAddressSetMaxPort(ZelTransportAddress *a, ZelUint16 port);
void ZelTransportAddressSetState(ZelTransportAddress *a, ZelTransportAddressState state);
void ZelTransportAddressSetDefault(ZelTransportAddress *a, ZelBool isDefault);

/* Text forms. A value outside the enumeration is a broken invariant and stops the process. */
const char *ZelTransportAddressTypeGetString(ZelTransportAddressType type);
/* Case-insensitive "host", "srflx", "prflx", "relay"; false, *type untouched, for anything else. */
ZelBool ZelTransportAddressTypeFromString(const char *text, ZelTransportAddressType *type);
const char *ZelTransportAddressStateGetString(ZelTransportAddressState state);
const char *ZelTransportAddressConnectionModeGetString(ZelTransportAddressConnectionMode mode);
/* The transport's text, else the socket address's, else the empty text; nothing is written when
   size is 0. Returns buffer. */
const char *ZelTransportAddressAsStr(const ZelTransportAddress *a, char *buffer, ZelSizeT size);

ZEL_VECTOR_DECLARE(ZelTransportAddress)

struct ZelVector_ZelNetworkInterface;
/* Appends one address of the transport per enabled interface that is not the loopback, in the
   interfaces' order, behind what the vector holds. False (logged) when memory is short or an
   address cannot be made: the vector then ends empty. */
ZelBool ZelTransportAddressBuildVectorFromNetworkInterfaces(ZelVector_ZelTransportAddress *vector,
                                                            const struct ZelVector_ZelNetworkInterface *interfaces,
                                                            ZelTransport *transport);

#ifdef __cplusplus
}
#endif

#endif
