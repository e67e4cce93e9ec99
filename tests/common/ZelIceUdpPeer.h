// A plain UDP socket on 127.0.0.1 playing the remote side of an ICE agent: it takes what the agent
// sends (waiting a bounded real time), reads it as STUN, and answers the agent's Binding requests as
// a remote agent would, signed with the remote password and fingerprinted.
#ifndef ZEL_TESTS_COMMON_ICE_UDP_PEER_H
#define ZEL_TESTS_COMMON_ICE_UDP_PEER_H

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "Os/ZelMemory.h"
#include "Stun/ZelStunMessage.h"
#include "common/ZelSocketEngineTest.h"

namespace zeltest {

struct IceUdpPeer {
    Udp udp;

    std::string Address() const
    {
        char text[ZEL_SOCKETADDRESS_MAX_TEXT + 8] = "";
        ZelSocketAddressAsStr(&udp.local, text, sizeof text);
        return text;
    }
    // One datagram arriving within timeoutMs of real time; false when none came.
    bool Receive(std::string *bytes, ZelSocketAddress *from, int timeoutMs = 5000)
    {
        pollfd p{udp.s.handle, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return false;
        char buf[2048];
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        const ssize_t n = recvfrom(udp.s.handle, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&sa), &len);
        if (n < 0) return false;
        bytes->assign(buf, std::size_t(n));
        if (from != nullptr) ZelSocketAddressConstructFromSockaddr(from, reinterpret_cast<const sockaddr *>(&sa));
        return true;
    }
    // Whether a datagram waits now. Sends on loopback are delivered before the sender's call
    // returns, so this tells what the agent sent before the caller asked.
    bool Waiting()
    {
        pollfd p{udp.s.handle, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    void SendTo(const ZelSocketAddress &to, const ZelDataBuffer *wire)
    {
        ZelUint sent = 0;
        EXPECT_EQ(ZelSocketSendTo(&udp.s, wire->data, wire->length, 0, &sent, &to), ZEL_SOCKETSTATUS_Ok);
    }
    // The STUN message in the bytes; false when they are not one.
    static bool Decode(const std::string &bytes, ZelStunMessage *msg, ZelDataBuffer *packet)
    {
        ZelDataBufferConstruct(packet, ZelUint(bytes.size()), ZelAllocatorGetDefault());
        std::memcpy(packet->data, bytes.data(), bytes.size());
        packet->length = ZelUint(bytes.size());
        ZelBool isError = false;
        return ZelStunMessageConstructFromBuffer(msg, packet, true, &isError, ZelAllocatorGetDefault()) != nullptr;
    }
    // Answers the Binding request (bytes from `from`) with a success response mapping `from`,
    // signed with the password and fingerprinted.
    bool AnswerSuccess(const std::string &request, const ZelSocketAddress &from, const std::string &password)
    {
        ZelAllocator *heap = ZelAllocatorGetDefault();
        ZelStunMessage req, response;
        ZelDataBuffer packet, wire;
        if (!Decode(request, &req, &packet)) {
            ZelDataBufferDestruct(&packet);
            return false;
        }
        bool ok = ZelStunMessageConstructResponse(&response, ZEL_STUNMESSAGE_CLASS_SuccessResponse, &req, heap) != nullptr;
        ZelDataBufferConstruct(&wire, 0, heap);
        if (ok) {
            ZelStunAttribute attr;
            ok = ZelStunAttributeConstructXorMappedAddress(&attr, &from, &response.transactionId, heap) != nullptr;
            if (ok) {
                ok = ZelStunMessageAppendAttribute(&response, &attr);
                ZelStunAttributeDestruct(&attr);
            }
            ok = ok && ZelStunMessageAddMessageIntegrity(&response, password.data(), password.size(), heap) &&
                 ZelStunMessageAddFingerprint(&response, heap) && ZelStunMessageEncode(&response, &wire, heap);
            if (ok) SendTo(from, &wire);
            ZelStunMessageDestruct(&response);
        }
        ZelDataBufferDestruct(&wire);
        ZelStunMessageDestruct(&req);
        ZelDataBufferDestruct(&packet);
        return ok;
    }
};

} // namespace zeltest

#endif
