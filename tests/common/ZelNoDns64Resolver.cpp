// The resolver of a test program whose calls gather candidates on this machine's addresses: the
// machine's own, but for the well-known name that only NAT64 resolvers answer (ipv4only.arpa),
// which it answers at once as a resolver without DNS64 does (no such address). An IPv6 host
// candidate outside loopback asks for that name, and gathering waits for the answer: through a
// resolver that never answers (a machine without a network) each such call took the resolver's
// whole timeout, 5 s, or none when the call ended before the request went out. Tests of the
// NAT64 discovery itself install their own answers (Transport/ZelHostInternal.h).
#include <netdb.h>

#include <cstring>

#include "Transport/ZelHostInternal.h"

namespace {

constexpr char kNat64Name[] = "ipv4only.arpa";

int Lookup(const char *name, const char *service, const struct addrinfo *hints, struct addrinfo **result)
{
    if (name != nullptr && std::strcmp(name, kNat64Name) == 0) {
        *result = nullptr;
        return EAI_NONAME;
    }
    return getaddrinfo(name, service, hints, result);
}

// Installed before main: no resolution runs yet.
const bool gInstalled = [] {
    ZelHostSetLookup_(Lookup, freeaddrinfo);
    return true;
}();

} // namespace
