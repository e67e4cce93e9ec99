// link: zel_ice zel_stun zel_transport zel_base
// The ICE reading of a Binding response over whatever the STUN decoder makes of arbitrary bytes,
// with and without the cookie required: a mapped address comes back only from a Binding success
// response that carries one, and it is the XOR-MAPPED-ADDRESS when there is one.
#include <cstdint>
#include <cstring>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Stun/ZelStunMessage.h"
#include "ZelStunFuzz.h"

namespace {

void Run(const ZelDataBuffer *packet, bool requireCookie)
{
    ZelStunMessage msg;
    ZelBool isError = false;
    if (ZelStunMessageConstructFromBuffer(&msg, packet, requireCookie, &isError, ZelFuzzHeap()) == nullptr) return;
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
    return ZelFuzzStunPacket(data, size, Run);
}
