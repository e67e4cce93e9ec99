// Socket addresses: an IP address with a port and an IPv6 scope identifier, as a plain value
// record; text forms, conversion to and from the platform's socket address records, equality and
// hashing, and the vector that holds them.
#ifndef ZEL_TRANSPORT_SOCKET_ADDRESS_H
#define ZEL_TRANSPORT_SOCKET_ADDRESS_H

#include "Transport/ZelIpAddress.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

struct sockaddr;

/* Longest text form: "[" IPv6 text "]:" port, and the terminator. */
#define ZEL_SOCKETADDRESS_MAX_TEXT (ZEL_IPADDRESS_MAX_TEXT + 8)

/* Longest scope text between "%" and "]" that a bracketed address may carry. */
#define ZEL_SOCKETADDRESS_MAX_SCOPE_TEXT 31

typedef struct ZelSocketAddress {
    ZelIpAddress ip;
    ZelUint16 port;    /* host byte order */
    ZelUint32 scopeId; /* IPv6 interface index; 0 for IPv4 and when the text names none */
} ZelSocketAddress;

/* The parser under both text constructors: "a.b.c.d:port", "a.b.c.d port", "[address]:port" or
   "[address%scope]:port" within at most `length` characters (a zero byte also ends the text);
   *end is set behind the port's last digit. */
ZelBool ZelSocketAddressParse_(ZelSocketAddress *sa, const char *text, ZelSizeT length, const char **end);

/* The whole zero-terminated text; NULL unless the parse ends exactly at the terminator. */
ZelSocketAddress *ZelSocketAddressConstructFromString(ZelSocketAddress *sa, const char *text);
/* Exactly `length` characters; NULL unless the parse consumes all of them. */
ZelSocketAddress *ZelSocketAddressConstructFromStringLen(ZelSocketAddress *sa, const char *text, ZelSizeT length);

/* From a platform sockaddr_in or sockaddr_in6; NULL for any other family. */
ZelSocketAddress *ZelSocketAddressConstructFromSockaddr(ZelSocketAddress *sa, const struct sockaddr *addr);
/* Fills a platform record (16 bytes for IPv4, 28 for IPv6) and sets *len to its size; NULL, *len
   unchanged, when the buffer is smaller or the family is neither. */
struct sockaddr *ZelSocketAddressGetSockaddr(const ZelSocketAddress *sa, struct sockaddr *addr, ZelInt32 *len);

/* "192.0.2.1:5060" or "[2001:db8::1]:443"; the scope identifier is not written. Truncation and
   result as ZelIpAddressAsStr. */
ZelSizeT ZelSocketAddressAsStr(const ZelSocketAddress *sa, char *buf, ZelSizeT size);
ZelBool ZelSocketAddressAppendToString(const ZelSocketAddress *sa, ZelString *s);

/* Same port and same IP address; the scope identifier takes no part. */
ZelBool ZelSocketAddressEqual(const ZelSocketAddress *a, const ZelSocketAddress *b);
/* ZelIpAddressHash of the address ORed with the port. */
ZelUint ZelSocketAddressHash(const ZelSocketAddress *sa);

ZEL_VECTOR_DECLARE(ZelSocketAddress)
ZEL_VECTOR_DECLARE_EQUAL(ZelSocketAddress)

#ifdef __cplusplus
}
#endif

#endif
