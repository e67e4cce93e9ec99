// The machine's local network interface addresses: one record per interface address, built from
// the kernel's IPv4 interface list, its IPv6 address table and, where the process runs beside a
// Java VM with an application context, the platform's connectivity service, which knows the kind
// of an interface (WiFi, cellular, VPN) better than the kernel does.
#ifndef ZEL_TRANSPORT_NETWORK_INTERFACE_H
#define ZEL_TRANSPORT_NETWORK_INTERFACE_H

#include "Transport/ZelSocketAddress.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelNetworkInterfaceType {
    ZEL_NETWORKINTERFACETYPE_Unknown = 0,
    ZEL_NETWORKINTERFACETYPE_WiredEthernet = 1,
    ZEL_NETWORKINTERFACETYPE_WiFi = 2,
    ZEL_NETWORKINTERFACETYPE_Cellular = 3,
    ZEL_NETWORKINTERFACETYPE_Loopback = 4,
    ZEL_NETWORKINTERFACETYPE_Tunneled = 5,
    ZEL_NETWORKINTERFACETYPE_NotApplicable = 6,
    ZEL_NETWORKINTERFACETYPE_Force32Bit_ = 0x7fffffff
} ZelNetworkInterfaceType;

#define ZEL_NETWORKINTERFACE_HARDWARE_ADDRESS_SIZE 8

typedef struct ZelNetworkInterface {
    ZelString name;     /* the kernel's interface name */
    ZelBool enabled;    /* up and with a specified address */
    ZelNetworkInterfaceType type;
    ZelSocketAddress address; /* port 0; scope id the interface index for IPv6 link-local, else 0;
                                 0.0.0.0 when not enabled */
    ZelUint8 hardwareAddress[ZEL_NETWORKINTERFACE_HARDWARE_ADDRESS_SIZE]; /* zero beyond its length */
    ZelUint hardwareAddressLength; /* 0 to 8; 6 for an Ethernet-style address, 0 when unknown */
} ZelNetworkInterface;

ZEL_VECTOR_DECLARE(ZelNetworkInterface)
ZEL_VECTOR_DECLARE_EQUAL(ZelNetworkInterface)

/* Empties the vector and fills it with the current records: the IPv4 list first, then the IPv6
   table in its order. `allocator` serves the working buffers. False (vector empty) when the
   kernel list cannot be read, memory is short or the IPv6 table is malformed. */
ZelBool ZelNetworkInterfaceBuildVector(ZelVector_ZelNetworkInterface *vector, ZelAllocator *allocator);

/* An unspecified address (0.0.0.0 or ::) makes a record that is not enabled holding 0.0.0.0,
   whatever `enabled` says; any other address must have port 0 (else NULL) and is kept with its
   scope id. The hardware address is copied up to 8 bytes (NULL or length 0: none). The name is
   copied on its own allocator; NULL when that fails. */
ZelNetworkInterface *ZelNetworkInterfaceConstruct(ZelNetworkInterface *x, const ZelString *name, ZelBool enabled,
                                                  ZelNetworkInterfaceType type, const ZelSocketAddress *address,
                                                  const ZelUint8 *hardwareAddress, ZelUint hardwareAddressLength);
ZelNetworkInterface *ZelNetworkInterfaceConstructCopy(ZelNetworkInterface *x, const ZelNetworkInterface *other);
ZelNetworkInterface *ZelNetworkInterfaceAssign(ZelNetworkInterface *x, const ZelNetworkInterface *other);
void ZelNetworkInterfaceDestruct(ZelNetworkInterface *x);
/* Names byte for byte, enabled flags, types, ports, families, the family's address bytes and
   hardware addresses of equal length; never the scope id. */
ZelBool ZelNetworkInterfaceEqual(const ZelNetworkInterface *a, const ZelNetworkInterface *b);
/* "unknown interface type", "wired ethernet", ...; "invalid type" outside the enumeration. */
const char *ZelNetworkInterfaceTypeGetString(ZelNetworkInterfaceType type);

/* Fills the hardware address (8 bytes), its length and the kind of one interface. `socket` is
   an open datagram socket; `connectionData` the enumeration's connectivity-service data, or
   NULL. */
void GetPhysAddrAndType(ZelBool isLoopback, const char *name, int socket, ZelUint8 *hardwareAddress,
                        ZelUint *hardwareAddressLength, ZelNetworkInterfaceType *type, void *connectionData);

/* The module pair of the transport module's table. */
ZelBool ZelNetworkInterfaceInitialize(void);
void ZelNetworkInterfaceUninitialize(void);

/* Test seams. The IPv6 address table's path (NULL restores "/proc/net/if_inet6"); the text is
   copied. The wireless query: true with the protocol name (at most 16 bytes with its terminator)
   when the interface is wireless; NULL restores the kernel's SIOCGIWNAME. */
typedef ZelBool (*ZelNetworkInterfaceWirelessQuery_)(int socket, const char *name, char protocolName[16]);
void ZelNetworkInterfaceSetInet6Path_(const char *path);
void ZelNetworkInterfaceSetWirelessQuery_(ZelNetworkInterfaceWirelessQuery_ query);

#ifdef __cplusplus
}
#endif

#endif
