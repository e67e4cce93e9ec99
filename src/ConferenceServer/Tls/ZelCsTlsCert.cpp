/*
 * Decides whether a peer certificate belongs to the host that was asked for. The whole-certificate
 * check first asks whether the host text is an IP literal, then hands the address or the name to
 * the matching OpenSSL check. Comparing a single certificate name with a host is done here by
 * hand, without OpenSSL and without the certificate. The functions keep no state between calls,
 * and refused names are logged at debug level.
 */
#include "ConferenceServer/Tls/ZelCsTlsCert.h"

#include <arpa/inet.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = "ConferenceServer/Tls/ZelCsTlsCert";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Both texts must have n readable bytes; no terminator is looked for. Lower folds A to Z and
// nothing else, so the result does not depend on the locale.
bool EqualNoCase(const char *a, const char *b, ZelSizeT n)
{
    for (ZelSizeT i = 0; i < n; ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

} // namespace

extern "C" {

ZelBool ZelCsTlsCertHostIsIpLiteral(const char *host, ZelSizeT length, char *address, ZelSizeT size)
{
    // Brackets come off in pairs: "[::1]" of length 5 becomes "::1" of length 3, while "[::1"
    // keeps its bracket and fails to parse.
    if (length >= 2 && host[0] == '[' && host[length - 1] == ']') {
        ++host;
        length -= 2;
    }
    // A length equal to size is refused too, since the terminator needs one byte. Once past this
    // line, address is filled even if the answer turns out false.
    if (length == 0 || length >= size || std::memchr(host, '\0', length) != nullptr) return false;
    std::memcpy(address, host, length);
    address[length] = '\0';
    unsigned char bytes[16];
    return inet_pton(AF_INET, address, bytes) == 1 || inet_pton(AF_INET6, address, bytes) == 1;
}

ZelBool ZelCsTlsCertVerifyHostName(const ZelCsTlsCertificate *certificate, const ZelString *hostName)
{
    if (certificate == nullptr || hostName == nullptr || hostName->size == 0 || hostName->buf == nullptr) return false;
    auto *x509 = const_cast<X509 *>(certificate);
    char ip[64];
    // An IP literal is settled here either way and does not fall through to the DNS names.
    if (ZelCsTlsCertHostIsIpLiteral(hostName->buf, hostName->size, ip, sizeof ip)) {
        if (X509_check_ip_asc(x509, ip, 0) == 1) return true;
        ZEL_LOG_DEBUG(ZelCsTlsGetLogCategory(), kFile, "TlsCertVerifyHostName: IP address %s did not verify.", ip);
        return false;
    }
    // A name with an embedded zero byte never matches: it would be cut short.
    if (std::memchr(hostName->buf, '\0', hostName->size) != nullptr) return false;
    if (X509_check_host(x509, hostName->buf, hostName->size, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1)
        return true;
    ZEL_LOG_DEBUG(ZelCsTlsGetLogCategory(), kFile, "TlsCertVerifyHostName: host name %s did not verify.", hostName->buf);
    return false;
}

ZelBool ZelCsTlsCertCompareHostName(const char *name, ZelSizeT length, const ZelString *hostName)
{
    if (name == nullptr || length == 0 || hostName == nullptr || hostName->buf == nullptr) return false;
    const char *host = hostName->buf;
    const ZelSizeT hostLength = hostName->size;
    bool match = false;
    if (length == hostLength) {
        match = EqualNoCase(name, host, length);
    }
    if (!match && length > 2 && name[0] == '*' && name[1] == '.') {
        // The wildcard stands for exactly one non-empty label, and at least two labels follow it.
        const char *rest = name + 1; // ".b.c"
        const ZelSizeT restLength = length - 1;
        const void *innerDot = std::memchr(rest + 1, '.', restLength - 1);
        const void *firstDot = std::memchr(host, '.', hostLength);
        if (innerDot != nullptr && firstDot != nullptr && std::memchr(rest, '*', restLength) == nullptr) {
            const ZelSizeT label = static_cast<ZelSizeT>(static_cast<const char *>(firstDot) - host);
            // With "*.b.c" and host "a.b.c", rest is ".b.c" (4 bytes) and label is 1, so 5 - 1
            // equals 4 and the tails are compared. Host "x.a.b.c" gives 7 - 1 = 6 and fails, so
            // the "*" cannot cover two labels. Host ".b.c" has label 0 and fails.
            match = label != 0 && hostLength - label == restLength && EqualNoCase(rest, host + label, restLength);
        }
    }
    if (!match) {
        ZEL_LOG_DEBUG(ZelCsTlsGetLogCategory(), kFile, "TlsCertCompareHostName: comparison failed (hostName=%s, dnsName=%.*s).",
                      host, static_cast<int>(length), name);
    }
    return match;
}

void ZelCsTlsCertFree(ZelCsTlsCertificate *certificate)
{
    if (certificate != nullptr) X509_free(certificate);
}

} // extern "C"
