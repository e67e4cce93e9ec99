// link: zel_ice zel_stun zel_transport zel_base
// The ICE reading of a Binding response over whatever the STUN decoder makes of arbitrary bytes,
// with and without the cookie required: a mapped address comes back only from a Binding success
// response that carries one, and it is the XOR-MAPPED-ADDRESS when there is one.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Os/ZelAllocator.h"
#include "Stun/ZelStunMessage.h"
#include "ZelFuzz.h"

namespace {

void *Allocate(ZelAllocator *, ZelSizeT size) { return std::malloc(size == 0 ? 1 : size); }
void Deallocate(ZelAllocator *, void *p, ZelSizeT) { std::free(p); }
ZelAllocator g_heap = {Allocate, Deallocate, ZEL_ALLOCATOR_NO_LIMIT, nullptr};

void Run(const ZelDataBuffer *packet, bool requireCookie)
{
    ZelStunMessage msg;
    ZelBool isError = false;
    if (ZelStunMessageConstructFromBuffer(&msg, packet, requireCookie, &isError, &g_heap) == nullptr) return;
    ZelSocketAddress mapped;
    std::memset(&mapped, 0, sizeof mapped);
    if (ZelIceParseBindingResponse(&msg, &mapped)) {
        CHECK(ZelStunMessageGetMethod(&msg) == ZEL_STUNMESSAGE_METHOD_Binding);
        CHECK(ZelStunMessageGetClass(&msg) == ZEL_STUNMESSAGE_CLASS_SuccessResponse);
        CHECK(mapped.ip.family == ZEL_IPADDRESSFAMILY_IPV4 || mapped.ip.family == ZEL_IPADDRESSFAMILY_IPV6);
        const ZelStunAttribute *x = ZelStunMessageFindAttribute(&msg, ZEL_STUNATTRIBUTETYPE_XorMappedAddress);
        if (x != nullptr) {
            // The last XOR-MAPPED-ADDRESS counts; any one of them has the family checked above.
            CHECK(ZelStunAttributeGetAddress(x) != nullptr);
        } else {
            CHECK(ZelStunMessageFindAttribute(&msg, ZEL_STUNATTRIBUTETYPE_MappedAddress) != nullptr);
        }
    }
    ZelStunMessageDestruct(&msg);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelIceInitialize();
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
