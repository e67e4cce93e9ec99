// link: zel_portal zel_base
// The conference manager's application messages as the portal session reads them: any bytes as
// a KALP20 document (bind, unbind and media-control requests and everything else), and the
// challenge response of any challenge. Nothing may crash, leak or read out of bounds, and:
// - an Idle session stays Idle whatever it is sent (an unbind only answers there);
// - the answer to a challenge of n characters is 2n lower-case hexadecimal digits, the same
//   twice, or nothing for a challenge above 5,100 characters.
#include <cstdint>
#include <cstring>
#include <string>

#include "Os/ZelDataBuffer.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Portal/ZelPortalSession.h"
#include "Portal/ZelPortalSessionAppMsg.h"
#include "Portal/ZelPortalSessionImpl.h"
#include "Portal/ZelPortalSessionModule.h"
#include "ZelFuzz.h"

namespace {

ZelPortalSession Session()
{
    static ZelPortalSession session = [] {
        ZelPortalSession s = nullptr;
        CHECK(ZelOsInitialize());
        CHECK(ZelPortalSessionInitialize());
        // A gateway session: its endpoint id is given, no timer manager (no bind check runs).
        CHECK(ZelPortalSessionConstruct(&s, nullptr, nullptr, 1, nullptr, "endpointId:ep1", nullptr,
                                        ZelAllocatorGetDefault()) != nullptr);
        ZelMutexLock(&s->stateMutex);
        ZelStringAssignCStr(&s->pak, "p-secret");
        ZelMutexUnlock(&s->stateMutex);
        return s;
    }();
    return session;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ZelPortalSession s = Session();
    ZelDataBuffer message;
    CHECK(ZelDataBufferConstruct(&message, size, ZelAllocatorGetDefault()) != nullptr);
    if (size != 0) std::memcpy(message.data, data, size);
    message.length = static_cast<ZelUint>(size);
    ZelPortalSessionHandleAppMsg_(nullptr, s, nullptr, &message);
    ZelDataBufferDestruct(&message);
    CHECK(ZelPortalSessionGetState(&s) == ZEL_PORTALSESSION_STATE_Idle);

    ZelString a, b;
    ZelStringConstructDefault(&a, ZelAllocatorGetDefault());
    ZelStringConstructDefault(&b, ZelAllocatorGetDefault());
    const char *challenge = reinterpret_cast<const char *>(data);
    const bool answered = ZelPortalSessionChallengeResponse_("p-secret", 8, challenge, size, &a);
    CHECK(answered == (size <= 5100));
    CHECK(ZelStringLength(&a) == (answered ? 2 * size : 0));
    for (ZelUint i = 0; i < ZelStringLength(&a); ++i) {
        const char c = ZelStringCStr(&a)[i];
        CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }
    CHECK(ZelPortalSessionChallengeResponse_("p-secret", 8, challenge, size, &b) == answered);
    CHECK(std::strcmp(ZelStringCStr(&a), ZelStringCStr(&b)) == 0);
    ZelStringDestruct(&a);
    ZelStringDestruct(&b);
    return 0;
}
