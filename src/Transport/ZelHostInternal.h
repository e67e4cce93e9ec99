// Internal to the transport layer and its tests: the platform resolver behind ZelHostConstruct,
// replaceable so that answers no resolver of the machine gives (NAT64 networks, slow servers)
// can be fed in.
#ifndef ZEL_TRANSPORT_HOST_INTERNAL_H
#define ZEL_TRANSPORT_HOST_INTERNAL_H

#ifdef __cplusplus
extern "C" {
#endif

struct addrinfo;

/* The shapes of getaddrinfo and freeaddrinfo. */
typedef int (*ZelHostLookupFn)(const char *name, const char *service, const struct addrinfo *hints,
                               struct addrinfo **result);
typedef void (*ZelHostLookupFreeFn)(struct addrinfo *result);

/* Installs a lookup and the function that frees its results; NULL for either restores the
   platform's pair. Only while no resolution runs. */
void ZelHostSetLookup_(ZelHostLookupFn lookup, ZelHostLookupFreeFn release);

#ifdef __cplusplus
}
#endif

#endif
