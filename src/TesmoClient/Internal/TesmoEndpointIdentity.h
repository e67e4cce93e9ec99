// The endpoint's identifier, the same for the device across runs: the greatest usable hardware
// address of its interfaces and a machine text, "<address>-<machine>". Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_ENDPOINT_IDENTITY_H
#define TESMO_CLIENT_INTERNAL_TESMO_ENDPOINT_IDENTITY_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelString.h"

struct TesmoEndpointIdentity {
    ZelAllocator *allocator;
};

/* The text used when no interface has a usable hardware address (59 characters), and the
   machine text (31). */
extern const char kTesmoEndpointIdentityFallback[];
extern const char kTesmoEndpointIdentityMachine[];

TesmoEndpointIdentity *TesmoEndpointIdentityConstruct(TesmoEndpointIdentity *identity, ZelAllocator *allocator);
void TesmoEndpointIdentityDestruct(TesmoEndpointIdentity *identity);
/* Appends the identifier to id; true. */
ZelBool TesmoEndpointIdentityGetId(TesmoEndpointIdentity *identity, ZelString *id);
/* Appends the chosen address as 12 upper-case hexadecimal digits, or assigns the fallback. */
ZelBool FindMaxValUniqueMACAddr(ZelString *text);
ZelBool TesmoEndpointIdentityGetMachineId_(ZelString *text);

#endif
