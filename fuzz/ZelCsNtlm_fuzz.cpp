// link: zel_cswebproxy zel_base
// The AUTHENTICATE_MESSAGE from any CHALLENGE_MESSAGE (and fuzzer-chosen names, and whether
// NTLMv1 is allowed): the challenge is read only within its bytes, a message that is built has
// the size its fields say, and NTLMv1 responses come only where they are allowed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "ConferenceServer/WebProxy/ZelCsWebProxyNtlm.h"
#include "Os/ZelMemory.h"
#include "ZelFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelCsWebProxyInitialize() && ZelCsWebProxyNtlmIsSupported();
    CHECK(up);
    if (size < 2 || size > 4096) return 0;
    // The first two bytes split off a user name and a domain from the end of the input; the
    // second byte's high bit allows NTLMv1.
    const bool v1Allowed = (data[1] & 0x80) != 0;
    ZelCsWebProxyNtlmSetV1Allowed(v1Allowed);
    const std::size_t userLength = std::min<std::size_t>(data[0], size - 2);
    const std::size_t domainLength = std::min<std::size_t>(data[1] & 0x7f, size - 2 - userLength);
    const char *rest = reinterpret_cast<const char *>(data + 2);
    const std::size_t challengeLength = size - 2 - userLength - domainLength;
    ZelString challenge, user, password, domain, out;
    ZelStringConstructCStrLen(&challenge, rest, static_cast<ZelUint>(challengeLength), ZelAllocatorGetDefault());
    ZelStringConstructCStrLen(&user, rest + challengeLength, static_cast<ZelUint>(userLength), ZelAllocatorGetDefault());
    ZelStringConstructCStrLen(&domain, rest + challengeLength + userLength, static_cast<ZelUint>(domainLength), ZelAllocatorGetDefault());
    ZelStringConstructCStr(&password, "Password", ZelAllocatorGetDefault());
    if (ZelCsWebProxyNtlmConstructAuthenticate(&out, &challenge, &user, &password, &domain, ZelAllocatorGetDefault())) {
        const auto *m = reinterpret_cast<const std::uint8_t *>(ZelStringCStr(&out));
        const unsigned ntBytes = m[20] | m[21] << 8;
        const unsigned domainBytes = m[28] | m[29] << 8, userBytes = m[36] | m[37] << 8;
        // NTLMv1: 24 bytes; NTLMv2: the proof, the blob's 28 bytes, the target information and 4.
        CHECK(challengeLength >= 48 && (m[12] | m[13] << 8) == 24u && (ntBytes == 24u ? v1Allowed : ntBytes >= 48u));
        CHECK(ntBytes == 24u || ntBytes - 48u <= challengeLength); // the target information lies within the challenge
        CHECK(out.size == 88u + ntBytes + domainBytes + userBytes && out.size <= ZEL_CSNTLM_IMAGE_SIZE - 24u + ntBytes);
        ZelStringDestruct(&out);
    }
    ZelStringDestruct(&challenge);
    ZelStringDestruct(&user);
    ZelStringDestruct(&domain);
    ZelStringDestruct(&password);
    return 0;
}
