// link: zel_cswebproxy zel_base
// The AUTHENTICATE_MESSAGE from any CHALLENGE_MESSAGE (and fuzzer-chosen names): the challenge is
// read only within its bytes, and a message that is built has the size its fields say.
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
    // The first two bytes split off a user name and a domain from the end of the input.
    const std::size_t userLength = std::min<std::size_t>(data[0], size - 2);
    const std::size_t domainLength = std::min<std::size_t>(data[1], size - 2 - userLength);
    const char *rest = reinterpret_cast<const char *>(data + 2);
    const std::size_t challengeLength = size - 2 - userLength - domainLength;
    ZelString challenge, user, password, domain, out;
    ZelStringConstructCStrLen(&challenge, rest, static_cast<ZelUint>(challengeLength), ZelAllocatorGetDefault());
    ZelStringConstructCStrLen(&user, rest + challengeLength, static_cast<ZelUint>(userLength), ZelAllocatorGetDefault());
    ZelStringConstructCStrLen(&domain, rest + challengeLength + userLength, static_cast<ZelUint>(domainLength), ZelAllocatorGetDefault());
    ZelStringConstructCStr(&password, "Password", ZelAllocatorGetDefault());
    if (ZelCsWebProxyNtlmConstructAuthenticate(&out, &challenge, &user, &password, &domain, ZelAllocatorGetDefault())) {
        const auto *m = reinterpret_cast<const std::uint8_t *>(ZelStringCStr(&out));
        CHECK(challengeLength >= 48 && out.size >= 112 && out.size <= ZEL_CSNTLM_IMAGE_SIZE);
        const unsigned domainBytes = m[28] | m[29] << 8, userBytes = m[36] | m[37] << 8;
        CHECK(out.size == 112u + domainBytes + userBytes);
        ZelStringDestruct(&out);
    }
    ZelStringDestruct(&challenge);
    ZelStringDestruct(&user);
    ZelStringDestruct(&domain);
    ZelStringDestruct(&password);
    return 0;
}
