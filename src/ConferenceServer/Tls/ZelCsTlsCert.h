// Checks of a peer certificate: host-name verification as RFC 6125 puts it (DNS names of the
// subject alternative names, the common name only when the certificate has no DNS name; one
// "*" only as the whole left-most label; IP literals against IP address entries).
#ifndef ZEL_CONFERENCESERVER_TLS_CS_TLS_CERT_H
#define ZEL_CONFERENCESERVER_TLS_CS_TLS_CERT_H

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* False for a NULL certificate, a NULL or empty host name. A host name in square brackets or
   in IPv4 or IPv6 notation is an IP literal, checked against the IP address entries. */
ZelBool ZelCsTlsCertVerifyHostName(const ZelCsTlsCertificate *certificate, const ZelString *hostName);
/* One certificate name (bytes and length) against a host name: equal ignoring ASCII case, or
   "*." followed by at least two labels equal to all of the host but its non-empty first label. */
ZelBool ZelCsTlsCertCompareHostName(const char *name, ZelSizeT length, const ZelString *hostName);
/* True when the host text is an IP literal; the bare address (brackets taken off) goes to
   address, of size bytes. */
ZelBool ZelCsTlsCertHostIsIpLiteral(const char *host, ZelSizeT length, char *address, ZelSizeT size);
void ZelCsTlsCertFree(ZelCsTlsCertificate *certificate);

#ifdef __cplusplus
}
#endif

#endif
