// link: zel_cstls zel_csutils zel_transport zel_base OpenSSL::Crypto
// Host-name checks of certificates: the input is split at its first zero byte into a host name
// and DER bytes that OpenSSL reads as a certificate; the host is checked against it (when it
// reads) and compared with each line of the DER part as a certificate name, and the host part of
// the whole input taken as an address text is cut. Nothing may crash or read out of bounds; the
// cut host part is a prefix of the text.
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "ConferenceServer/Tls/ZelCsTlsCert.h"
#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "Os/ZelMemory.h"
#include "ZelFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelCsTlsInitialize();
    CHECK(up);
    const char *text = reinterpret_cast<const char *>(data);
    const ZelSizeT hostLength = ZelCsTlsAddressHostLength(text, size);
    CHECK(hostLength <= size);
    const void *zero = std::memchr(data, 0, size);
    const std::size_t split = zero != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(zero) - data) : size;
    ZelString host;
    CHECK(ZelStringConstructCStrLen(&host, text, static_cast<ZelUint>(split), ZelAllocatorGetDefault()) != nullptr);
    const std::uint8_t *der = data + split + (split < size ? 1 : 0);
    const long derLength = static_cast<long>(size - (der - data));
    const unsigned char *p = der;
    X509 *certificate = d2i_X509(nullptr, &p, derLength);
    const ZelBool verified = ZelCsTlsCertVerifyHostName(certificate, &host);
    if (certificate == nullptr || host.size == 0) CHECK(!verified);
    ZelCsTlsCertFree(certificate);
    // Every line of the DER part as a certificate name against the host.
    const char *name = reinterpret_cast<const char *>(der);
    std::size_t left = static_cast<std::size_t>(derLength);
    while (left > 0) {
        const void *nl = std::memchr(name, '\n', left);
        const std::size_t n = nl != nullptr ? static_cast<std::size_t>(static_cast<const char *>(nl) - name) : left;
        const ZelBool match = ZelCsTlsCertCompareHostName(name, n, &host);
        if (match && std::memchr(name, '*', n) == nullptr) CHECK(n == host.size);
        if (n == left) break;
        name += n + 1;
        left -= n + 1;
    }
    ZelStringDestruct(&host);
    return 0;
}
