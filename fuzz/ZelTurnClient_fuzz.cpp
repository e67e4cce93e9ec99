// link: zel_turn zel_stun zel_fuzztransport zel_transport zel_base
// The TURN client fed by a scripted server on the in-memory datagram transport. The first input
// byte picks what the rest becomes: a packet from the server to an established allocation with a
// bound channel and a requested permission (ChannelData, DATA and other indications, stray
// responses), or the attributes of the answer to the Allocate, the deallocating Refresh, the
// CreatePermission or the ChannelBind, under the request's own transaction id (the second byte
// picks success or error); on a TCP allocation, a packet to it (CONNECTION-ATTEMPT and others),
// or the answer to a Connect, or to the ConnectionBind of a connection whose Connect succeeded.
// Whatever arrives must leave the client consistent: the allocation stops and everything is
// released without a leak (the leak checker watches).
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
    const int pick = data[0] % 8;
    zeltest::TurnScriptedServer server(ZelAllocatorGetDefault(), pick >= 5 ? 6 : 17);
    if (!server.built()) return 0;
    server.heard.acceptConnections = (data[1] & 2) != 0;
    ZelSocketAddress peer;
    ZelSocketAddressConstructFromString(&peer, "127.0.0.3:5000");
    switch (pick) {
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
    case 5:
        if (server.Allocate()) {
            AddPermission(server, "127.0.0.2");
            server.Inject(std::string(1, char(data[1])) + rest);
        }
        break;
    case 6:
    case 7:
        if (server.Allocate()) {
            server.connections.emplace_back();
            if (ZelTurnConnectionConstruct(&server.connections.back(), &server.allocation, &peer, nullptr) == nullptr) {
                server.connections.pop_back();
            } else if (pick == 6) {
                server.Answer(answerClass, rest);
            } else {
                const char id[] = {0, 0x2A, 0, 4, 0, 0, 0, 7};
                server.Answer(ZEL_STUNMESSAGE_CLASS_SuccessResponse, std::string(id, sizeof id));
                server.Answer(answerClass, rest);
            }
        }
        break;
    default:
        if (server.Allocate()) {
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
