// link: zel_stun zel_transport zel_base
// The STUN decoder on arbitrary packets, with and without the cookie required, followed by the
// MESSAGE-INTEGRITY and FINGERPRINT checks. Whatever decodes re-encodes, and the encoding
// decodes to the same attributes; a malformed request comes back as an error response that holds
// only its ERROR-CODE.
#include <cstdint>
#include <cstring>

#include "Stun/ZelStunMessage.h"
#include "Stun/ZelStunModule.h"
#include "ZelStunFuzz.h"

namespace {

void SameAttributes(const ZelStunMessage *a, const ZelStunMessage *b)
{
    CHECK(a->type == b->type);
    CHECK(ZelDataBufferEqual(&a->transactionId, &b->transactionId));
    const ZelSizeT n = ZelVector_ZelStunAttributeSize(&a->attributes);
    CHECK(n == ZelVector_ZelStunAttributeSize(&b->attributes));
    for (ZelSizeT i = 0; i < n; ++i) {
        const ZelStunAttribute *x = &a->attributes.begin[i];
        const ZelStunAttribute *y = &b->attributes.begin[i];
        CHECK(x->type == y->type);
        CHECK(ZelDataBufferEqual(&x->value, &y->value));
        const ZelStunErrorCode *e = ZelStunAttributeGetErrorCode(x);
        if (e != nullptr) CHECK(e->code == ZelStunAttributeGetErrorCode(y)->code);
    }
}

void Run(const ZelDataBuffer *packet, bool requireCookie)
{
    ZelStunMessage msg;
    ZelBool isError = false;
    if (ZelStunMessageConstructFromBuffer(&msg, packet, requireCookie, &isError, ZelFuzzHeap()) == nullptr) return;
    CHECK(packet->length >= ZEL_STUN_HEADER_SIZE);
    if (isError) {
        CHECK(ZelStunMessageGetClass(&msg) == ZEL_STUNMESSAGE_CLASS_ErrorResponse);
        CHECK(ZelVector_ZelStunAttributeSize(&msg.attributes) == 1);
        const ZelStunErrorCode *e = ZelStunAttributeGetErrorCode(msg.attributes.begin);
        CHECK(e != nullptr && (e->code == 400 || e->code == 500));
    } else {
        (void)ZelStunMessageCheckMessageIntegrity(&msg, packet, "key", 3, true);
        (void)ZelStunMessageCheckFingerprint(&msg, packet);
    }
    ZelDataBuffer wire;
    ZelDataBufferConstruct(&wire, 0, ZelFuzzHeap());
    if (ZelStunMessageEncode(&msg, &wire, ZelFuzzHeap())) {
        CHECK(wire.length % 4 == 0);
        ZelStunMessage again;
        ZelBool againError = false;
        CHECK(ZelStunMessageConstructFromBuffer(&again, &wire, requireCookie, &againError, ZelFuzzHeap()) != nullptr);
        CHECK(!againError);
        SameAttributes(&msg, &again);
        ZelStunMessageDestruct(&again);
        // Signing and fingerprinting what decoded verifies against its own encoding.
        if (ZelStunMessageAddMessageIntegrity(&msg, "key", 3, ZelFuzzHeap()) && ZelStunMessageAddFingerprint(&msg, ZelFuzzHeap()) &&
            ZelStunMessageEncode(&msg, &wire, ZelFuzzHeap())) {
            CHECK(ZelStunMessageConstructFromBuffer(&again, &wire, requireCookie, &againError, ZelFuzzHeap()) != nullptr);
            CHECK(ZelStunMessageCheckMessageIntegrity(&again, &wire, "key", 3, false));
            CHECK(ZelStunMessageCheckFingerprint(&again, &wire));
            ZelStunMessageDestruct(&again);
        }
    }
    ZelDataBufferDestruct(&wire);
    ZelStunMessageDestruct(&msg);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelStunInitialize();
    CHECK(up);
    return ZelFuzzStunPacket(data, size, Run);
}
