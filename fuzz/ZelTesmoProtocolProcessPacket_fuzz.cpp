// link: zel_toyprotocol zel_protocolstack zel_signaling zel_transport zel_xml zel_base
// One datagram or tunnel message as a peer sends it: its length kept (a zero byte refuses it),
// parsed, its sender's remote found or made, and its requests, responses and acknowledgements
// handled in any order and with any ids (duplicates, unknown ids, acks before and after
// responses). The input is sent twice, so that every id is also seen again as a duplicate.
// Nothing may crash, leak or read out of bounds; every packet sent back is well-formed.
#include <cstdint>

#include "ZelTesmoProtocolFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    zelfuzz::Stand &s = zelfuzz::Stand::Get();
    for (int round = 0; round < 2; ++round) {
        ZelTesmoProtocolProcessPacket(&s.owner.protocol.base, reinterpret_cast<const char *>(data), static_cast<ZelUint>(size),
                                      &s.stack, nullptr, nullptr, nullptr);
    }
    s.Settle();
    return 0;
}
