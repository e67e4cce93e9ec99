// link: zel_turn zel_stun zel_fuzztransport zel_transport zel_base
// The TURN client fed by a scripted server on the in-memory datagram transport. The first input
// byte picks what the rest becomes: a packet from the server to an established allocation with a
// bound channel and a requested permission (ChannelData, DATA and other indications, stray
// responses), or the attributes of the answer to the Allocate, the deallocating Refresh, the
// CreatePermission or the ChannelBind, under the request's own transaction id (the second byte
// picks success or error). Whatever arrives must leave the client consistent: the allocation
// stops and everything is released without a leak (the leak checker watches).
#include <cstdint>
#include <string>

#include "Turn/ZelTurnClient.h"
#include "common/ZelTurnScriptedServer.h"

namespace {

void AddPermission(zeltest::TurnScriptedServer &server, const char *text)
{
    ZelVector_ZelIpAddress peers;
    ZelVector_ZelIpAddressConstruct(&peers, ZelAllocatorGetDefault());
    ZelIpAddress peer;
    if (ZelIpAddressConstructFromString(&peer, text) != nullptr) ZelVector_ZelIpAddressPushBack(&peers, &peer);
    ZelTurnAllocationAddPermissions(&server.allocation, &peers);
    ZelVector_ZelIpAddressDestruct(&peers);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool initialized = ZelTurnInitialize();
    if (!initialized || size < 2) return 0;
    const std::string rest(reinterpret_cast<const char *>(data) + 2, size - 2);
    const ZelUint16 answerClass = (data[1] & 1) != 0 ? ZEL_STUNMESSAGE_CLASS_ErrorResponse : ZEL_STUNMESSAGE_CLASS_SuccessResponse;
    zeltest::TurnScriptedServer server;
    if (!server.built()) return 0;
    switch (data[0] % 5) {
    case 0:
        if (server.Allocate() && server.BindChannel("127.0.0.3:5000")) {
            AddPermission(server, "127.0.0.2");
            server.Inject(std::string(1, char(data[1])) + rest);
        }
        break;
    case 1:
        if (server.Start()) server.Answer(answerClass, rest);
        break;
    case 2:
        if (server.Allocate()) {
            ZelTurnAllocationStop(&server.allocation);
            server.Answer(answerClass, rest);
        }
        break;
    case 3:
        if (server.Allocate()) {
            AddPermission(server, "127.0.0.2");
            server.Answer(answerClass, rest);
        }
        break;
    default:
        if (server.Allocate()) {
            ZelSocketAddress peer;
            ZelSocketAddressConstructFromString(&peer, "127.0.0.3:5000");
            server.channels.emplace_back();
            if (ZelTurnChannelConstruct(&server.channels.back(), &server.allocation, &peer, nullptr) == nullptr)
                server.channels.pop_back();
            else
                server.Answer(answerClass, rest);
        }
        break;
    }
    return 0;
}
