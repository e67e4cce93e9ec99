// link: zel_stun zel_transport zel_base
// The STUN decoder on arbitrary packets, with and without the cookie required, followed by the
// MESSAGE-INTEGRITY and FINGERPRINT checks. Whatever decodes re-encodes, and the encoding
// decodes to the same attributes; a malformed request comes back as an error response that holds
// only its ERROR-CODE.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Os/ZelAllocator.h"
#include "Stun/ZelStunMessage.h"
#include "Stun/ZelStunModule.h"
#include "ZelFuzz.h"

namespace {

void *Allocate(ZelAllocator *, ZelSizeT size) { return std::malloc(size == 0 ? 1 : size); }
void Deallocate(ZelAllocator *, void *p, ZelSizeT) { std::free(p); }
ZelAllocator g_heap = {Allocate, Deallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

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
    if (ZelStunMessageConstructFromBuffer(&msg, packet, requireCookie, &isError, &g_heap) == nullptr) return;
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
    ZelDataBufferConstruct(&wire, 0, &g_heap);
    if (ZelStunMessageEncode(&msg, &wire, &g_heap)) {
        CHECK(wire.length % 4 == 0);
        ZelStunMessage again;
        ZelBool againError = false;
        CHECK(ZelStunMessageConstructFromBuffer(&again, &wire, requireCookie, &againError, &g_heap) != nullptr);
        CHECK(!againError);
        SameAttributes(&msg, &again);
        ZelStunMessageDestruct(&again);
        // Signing and fingerprinting what decoded verifies against its own encoding.
        if (ZelStunMessageAddMessageIntegrity(&msg, "key", 3, &g_heap) && ZelStunMessageAddFingerprint(&msg, &g_heap) &&
            ZelStunMessageEncode(&msg, &wire, &g_heap)) {
            CHECK(ZelStunMessageConstructFromBuffer(&again, &wire, requireCookie, &againError, &g_heap) != nullptr);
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
    if (size > 0x20000) return 0;
    ZelDataBuffer packet;
    CHECK(ZelDataBufferConstruct(&packet, size == 0 ? 1 : size, &g_heap) != nullptr);
    if (size != 0) std::memcpy(packet.data, data, size);
    packet.length = static_cast<ZelUint>(size);
    Run(&packet, true);
    Run(&packet, false);
    ZelDataBufferDestruct(&packet);
    return 0;
}
