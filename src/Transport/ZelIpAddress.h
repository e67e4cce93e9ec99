// IP addresses: an IPv4 or IPv6 host address as a plain value record, its text forms in both
// directions, equality and hashing for hash maps, NAT64 address synthesis (RFC 6052), and the
// vectors that hold addresses and prefixes.
//
// The records own nothing and are copied by value. Only the family's address length of bytes is
// meaningful: an IPv4 address uses the first 4 of the 16 bytes, the rest take part in nothing.
#ifndef ZEL_TRANSPORT_IP_ADDRESS_H
#define ZEL_TRANSPORT_IP_ADDRESS_H

#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The platform's own family numbers. 0 marks a record that holds no address. */
typedef enum ZelIpAddressFamily {
    ZEL_IPADDRESSFAMILY_IPV4 = 2,
    ZEL_IPADDRESSFAMILY_IPV6 = 10,
} ZelIpAddressFamily;

/* Room for any text form and its terminator (the longest text has 39 characters). */
#define ZEL_IPADDRESS_MAX_TEXT 46

typedef struct ZelIpAddress {
    ZelInt32 family;       /* ZEL_IPADDRESSFAMILY_IPV4, ZEL_IPADDRESSFAMILY_IPV6, or 0 when empty */
    ZelUint8 address[16];  /* network byte order; IPv4 uses the first 4 bytes */
} ZelIpAddress;

/* An address with a prefix length in bits (NAT64 prefixes). */
typedef struct ZelIpAddressPrefix {
    ZelIpAddress address;
    ZelInt32 prefixLength;
} ZelIpAddressPrefix;

/* 4 for IPv4, 16 for IPv6; any other family is a broken invariant (the process stops). */
ZelSizeT ZelIpAddressGetAddrLen_(ZelInt32 af);

/* Copies the family and the family's address length of bytes (asserting the family). */
void ZelIpAddressCopy_(ZelIpAddress *dst, const ZelIpAddress *src);

/* The address parser under both constructors and the socket-address parser: an address at the
   start of at most `length` characters; *end is set behind it. False leaves *a unspecified. */
ZelBool ZelIpAddressParse_(ZelIpAddress *a, const char *text, ZelSizeT length, const char **end);

/* Parses the whole zero-terminated text as an IPv4 or IPv6 address. When an address parses but
   characters follow it, family becomes 0 and the result is NULL; any other failure gives NULL
   with the record holding no valid value. */
ZelIpAddress *ZelIpAddressConstructFromString(ZelIpAddress *a, const char *text);

/* Parses an address at the start of at most `length` characters (a zero byte also ends the text)
   and stores where parsing stopped in *end (when end is not NULL). Characters after the address
   are not an error here. */
ZelIpAddress *ZelIpAddressConstructFromStringLen(ZelIpAddress *a, const char *text, ZelSizeT length, const char **end);

/* NAT64 synthesis (RFC 6052 section 2.2) of an IPv4 address with an IPv6 prefix of length 32,
   40, 48, 56, 64 or 96; NULL for anything else. */
ZelIpAddress *ZelIpAddressConstructNat64(ZelIpAddress *a, const ZelIpAddress *ipv4, const ZelIpAddressPrefix *prefix);

/* Writes the text form, truncated as snprintf does and terminated when size is not 0; returns
   the length of the whole text. IPv6 compresses the first longest run of zero groups, even a
   single group. */
ZelSizeT ZelIpAddressAsStr(const ZelIpAddress *a, char *buf, ZelSizeT size);
ZelBool ZelIpAddressAppendToString(const ZelIpAddress *a, ZelString *s);

ZelBool ZelIpAddressIsUnspecified(const ZelIpAddress *a);
ZelBool ZelIpAddressIsLoopback(const ZelIpAddress *a);
ZelBool ZelIpAddressEqual(const ZelIpAddress *a, const ZelIpAddress *b);
/* The family ORed with the address bytes read as little-endian 32-bit words. */
ZelUint ZelIpAddressHash(const ZelIpAddress *a);

/* Vectors of addresses and prefixes: element copies move the family, its address length of
   bytes and the other fields; an element without a valid family stops the process. */
ZEL_VECTOR_DECLARE(ZelIpAddress)
ZEL_VECTOR_DECLARE(ZelIpAddressPrefix)

#ifdef __cplusplus
}
#endif

#endif
