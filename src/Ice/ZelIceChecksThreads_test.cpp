// A connectivity check against a plain UDP socket playing the remote agent: the check on the wire
// carries USERNAME "remoteUfrag:localUfrag", PRIORITY, ICE-CONTROLLING with the tie-breaker,
// MESSAGE-INTEGRITY and FINGERPRINT last, and libnice's validator accepts it keyed with the
// remote password; then the answers the remote agent gives decide the pair: a plain success, one
// from another address, one with an unknown comprehension-required attribute, a role conflict,
// and a mapped address that teaches a peer-reflexive candidate.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Stun/ZelStunMessage.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelUdpTransport.h"
#include "common/ZelLogCapture.h"
#include "common/ZelNiceValidator.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelTestSync.h"

namespace {

// A blocking-with-bound UDP socket on 127.0.0.1.
struct PeerSocket {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self{};
    PeerSocket()
    {
        // self starts zeroed, so sin_port is 0 and bind lets the kernel pick a free port;
        // getsockname then writes that port back into self, where Address reads it.
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof self;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof self), 0);
        EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&self), &len), 0);
    }
    ~PeerSocket() { close(fd); }
    // The destructor closes fd, so a copy would close the same descriptor twice.
    PeerSocket(const PeerSocket &) = delete;
    PeerSocket &operator=(const PeerSocket &) = delete;
    std::string Address() const { return "127.0.0.1:" + std::to_string(ntohs(self.sin_port)); }
    // One datagram within 5 s; empty when none came.
    std::vector<std::uint8_t> Receive(sockaddr_in *from)
    {
        pollfd p{fd, POLLIN, 0};
        // poll gives 0 on timeout and -1 on error; both return an empty vector and leave from
        // untouched.
        if (poll(&p, 1, 5000) != 1) return {};
        std::vector<std::uint8_t> buf(2048);
        socklen_t len = sizeof *from;
        const ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(from), &len);
        // A failed recvfrom returns -1, which must not reach resize as a huge unsigned size, so it
        // too ends as an empty vector.
        buf.resize(n > 0 ? std::size_t(n) : 0);
        return buf;
    }
    void SendTo(const ZelDataBuffer *wire, const sockaddr_in &to)
    {
        // The socket is never connected, so the destination goes with each call; this lets
        // elsewhere answer a check it did not receive.
        EXPECT_EQ(sendto(fd, wire->data, wire->length, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to), ssize_t(wire->length));
    }
};

// Each value departs from a plain success in one respect: FromElsewhere in the sending socket,
// UnknownAttribute in an extra attribute, RoleConflict in the class and its error code,
// OtherMapped in the mapped port.
enum class Answer { Success, FromElsewhere, UnknownAttribute, RoleConflict, OtherMapped };

// Passed to the stream as user data; the activity callback opens the gate the test waits on before
// it reads the pair. It must outlive the stream, which reaches it through a raw pointer.
struct Seen {
    zeltest::Gate arrived;
    static void Activity(ZelIceMediaStream *stream, ZelUint, ZelTime) { static_cast<Seen *>(stream->userData)->arrived.Open(); }
};

TEST(ThreadsIceChecks, ACheckOnTheWireAndTheAnswersThatDecideItsPair)
{
    ZEL_REQUIRE_PEER(zeltest::kHaveLibnice, "libnice's STUN headers (Debian package libnice-dev)");
    ASSERT_TRUE(ZelIceInitialize());
    ZelAllocator *heap = ZelAllocatorGetDefault();
    ZelSocketEngine engine{};
    ASSERT_NE(ZelSocketEngineConstruct(&engine, heap), nullptr);
    auto engineThread = std::make_unique<zeltest::EngineThread>(&engine);
    ZelSocketEngine *engines[] = {&engine};
    ZelUdpTransport udp{};
    ASSERT_NE(ZelUdpTransportConstruct(&udp, engines, 1, heap), nullptr);
    ZelTimerLoop loop{};
    ASSERT_NE(ZelTimerLoopConstruct(&loop, "IceTimers", 0, 1, heap), nullptr);
    ZelIceMultimediaSession s;
    ASSERT_EQ(ZelIceMultimediaSessionConstruct(&s, ZelTimerLoopGetTimerManager(&loop), heap), &s);
    ZelIceMultimediaSessionImpl *session = ZelIceMultimediaSessionGetImpl(&s);
    ZelVector_ZelTransportAddress ifaces;
    ZelVector_ZelTransportAddressConstruct(&ifaces, heap);
    {
        // Port 0 leaves the choice of port to the system, so the test learns the real local port
        // from the source of the check. The 11 is the length of the text.
        ZelTransportAddress a;
        ASSERT_EQ(ZelTransportAddressConstructFromString(&a, ZelUdpTransportGetTransport(&udp), "127.0.0.1:0", 11), &a);
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&ifaces, &a));
        ZelTransportAddressDestruct(&a);
    }
    const std::string remoteUfrag = "rUfr";
    const std::string remotePassword = "remotePasswordOf22chrs";

    struct Row {
        const char *name;
        Answer answer;
        ZelIceCheckState state;
        const char *text; // a record the answer leaves, or nullptr
    } rows[] = {
        // A confirmed pair that is the best one is nominated at once (the agent controls).
        {"success", Answer::Success, ZEL_ICE_CHECK_Selecting, nullptr},
        {"answer from another address", Answer::FromElsewhere, ZEL_ICE_CHECK_Failed, "Source of connectivity check response"},
        {"unknown comprehension-required attribute", Answer::UnknownAttribute, ZEL_ICE_CHECK_Failed,
         "unsupported non-optional attribute 0x0026"},
        {"role conflict", Answer::RoleConflict, ZEL_ICE_CHECK_Failed, "Received STUN error response: 487"},
        {"peer-reflexive mapped address", Answer::OtherMapped, ZEL_ICE_CHECK_Selecting, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Both sockets are bound at the same time, so their ports differ. Only peer's address is
        // given to the stream as a remote candidate, so an answer sent through elsewhere has an
        // unexpected source.
        PeerSocket peer, elsewhere;
        // A fresh gate and stream per row keep one row's answer from releasing the next row's
        // wait; engine, transport, loop and session are shared.
        Seen seen;
        ZelIceMediaStream st;
        ASSERT_EQ(ZelIceMediaStreamConstruct(&st, 1, &s, &ifaces, Seen::Activity, nullptr, nullptr, &seen, heap), &st);
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&st, nullptr, nullptr, nullptr, nullptr));
        auto *impl = static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(&st.activeInstance));
        {
            // The remote side's state, as its description brings it.
            ZelMutexLock(&session->mutex);
            impl->gotRemoteIceState = true;
            ZelStringAssignCStr(&impl->remoteUfrag, remoteUfrag.c_str());
            ZelStringAssignCStr(&impl->remotePassword, remotePassword.c_str());
            ZelMutexUnlock(&session->mutex);
            ZelTransportAddress a;
            const std::string text = peer.Address();
            ASSERT_EQ(ZelTransportAddressConstructFromString(&a, ZelUdpTransportGetTransport(&udp), text.c_str(), text.size()), &a);
            // The text holds just an address and port, so foundation, priority and type are set by
            // hand. The priority is the standard one for a host candidate: 126 * 2^24 + 65535 *
            // 256 + 255 = 2130706431.
            ASSERT_TRUE(ZelTransportAddressSetFoundation(&a, "1", heap));
            ZelTransportAddressSetPriority(&a, 2130706431u);
            ZelTransportAddressSetType(&a, ZEL_TRANSPORTADDRESS_TYPE_Host);
            ASSERT_NE(ZelIceMediaStreamAddRemoteCandidate_(&st, nullptr, 1, &a), nullptr);
            ZelTransportAddressDestruct(&a);
        }
        // Capture starts before checking does, so a record written while the answer is handled is
        // not missed.
        zeltest::SharedLog log("all@ZelIce");
        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, nullptr, nullptr));

        sockaddr_in from{};
        // from receives the address the check was sent from. It serves twice later: as the
        // destination of the answer and as the basis of the mapped address.
        const std::vector<std::uint8_t> check = peer.Receive(&from);
        ASSERT_FALSE(check.empty()) << "no check arrived";
        const std::string username = remoteUfrag + ":" + ZelStringCStr(&session->localUfrag);
        // The raw bytes go to libnice before the project's own decoder is used, so a mistake
        // shared by encoder and decoder would still show.
        EXPECT_EQ(zeltest::NiceValidate(check.data(), check.size(), username, remotePassword), "success");
        ZelDataBuffer packet;
        ZelDataBufferConstruct(&packet, ZelUint(check.size()), heap);
        std::memcpy(packet.data, check.data(), check.size());
        packet.length = ZelUint(check.size());
        ZelStunMessage request;
        ZelBool isError = false;
        ASSERT_NE(ZelStunMessageConstructFromBuffer(&request, &packet, true, &isError, heap), nullptr);
        std::vector<ZelStunAttributeType> order;
        for (ZelSizeT i = 0; i < ZelVector_ZelStunAttributeSize(&request.attributes); ++i) {
            order.push_back(ZelVector_ZelStunAttributeAt(&request.attributes, i)->type);
        }
        // Comparing the whole list also proves what is absent: this check has no USE-CANDIDATE,
        // although the agent controls.
        EXPECT_EQ(order, (std::vector<ZelStunAttributeType>{ZEL_STUNATTRIBUTETYPE_Username, ZEL_STUNATTRIBUTETYPE_Priority,
                                                             ZEL_STUNATTRIBUTETYPE_IceControlling,
                                                             ZEL_STUNATTRIBUTETYPE_MessageIntegrity,
                                                             ZEL_STUNATTRIBUTETYPE_Fingerprint}));
        const ZelStunAttribute *user = ZelStunMessageFindAttribute(&request, ZEL_STUNATTRIBUTETYPE_Username);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(user->value.data), user->value.length), username);
        EXPECT_EQ(*ZelStunAttributeGetUint64(ZelStunMessageFindAttribute(&request, ZEL_STUNATTRIBUTETYPE_IceControlling)),
                  session->tieBreaker);
        // The formula gives 110 * 2^24 + 65535 * 256 + 255 = 1862270975, where 110 is the
        // peer-reflexive type preference and 255 is 256 minus the component.
        EXPECT_EQ(*ZelStunAttributeGetUint32(ZelStunMessageFindAttribute(&request, ZEL_STUNATTRIBUTETYPE_Priority)),
                  1862270975u); // peer-reflexive preference on address index 0, component 1

        // The remote agent's answer, signed with its password.
        ZelStunMessage response;
        const bool error = r.answer == Answer::RoleConflict;
        ASSERT_NE(ZelStunMessageConstructResponse(&response, error ? ZEL_STUNMESSAGE_CLASS_ErrorResponse
                                                                   : ZEL_STUNMESSAGE_CLASS_SuccessResponse,
                                                  &request, heap),
                  nullptr);
        ZelSocketAddress mapped;
        ZelSocketAddressConstructFromSockaddr(&mapped, reinterpret_cast<const sockaddr *>(&from));
        // XOR with a nonzero mask always yields another port, for example 0x9C40 becomes 0x8D51,
        // so the answer reports an address the check did not come from.
        if (r.answer == Answer::OtherMapped) mapped.port = ZelUint16(mapped.port ^ 0x1111);
        ZelStunAttribute attr;
        if (error) {
            ASSERT_NE(ZelStunAttributeConstructErrorCode(&attr, 487, "Role Conflict", 13, heap), nullptr);
        } else {
            ASSERT_NE(ZelStunAttributeConstructXorMappedAddress(&attr, &mapped, &response.transactionId, heap), nullptr);
        }
        ASSERT_TRUE(ZelStunMessageAppendAttribute(&response, &attr));
        ZelStunAttributeDestruct(&attr);
        if (r.answer == Answer::UnknownAttribute) {
            // STUN types below 0x8000 are comprehension-required, so a receiver that does not know
            // 0x0026 has to fail the response even though it also holds a good mapped address.
            ASSERT_NE(ZelStunAttributeConstructGeneric_(&attr, 0x0026, "abcd", 4, heap), nullptr);
            ASSERT_TRUE(ZelStunMessageAppendAttribute(&response, &attr));
            ZelStunAttributeDestruct(&attr);
        }
        // Signing follows the other attributes because the HMAC covers only what precedes it. The
        // 487 answer is signed with the same key as the rest, so a failed pair comes from the
        // row's own deviation and not from the signature.
        ASSERT_TRUE(ZelStunMessageAddMessageIntegrity(&response, remotePassword.data(), remotePassword.size(), heap));
        ZelDataBuffer wire;
        ZelDataBufferConstruct(&wire, 0, heap);
        ASSERT_TRUE(ZelStunMessageEncode(&response, &wire, heap));
        (r.answer == Answer::FromElsewhere ? elsewhere : peer).SendTo(&wire, from);
        // The engine runs on its own thread, so the pair is read only after the activity callback
        // has opened the gate.
        ASSERT_TRUE(seen.arrived.Wait());

        {
            ZelMutexLock(&session->mutex);
            const ZelIceComponent *comp = ZelVector_ZelIceComponentAt(&impl->components, 0);
            // The pair under test is the first in the check list, and it is still expected there
            // after a peer-reflexive candidate has been learnt.
            const ZelIceCandidatePair *pair = *ZelVector_ZelIceCandidatePairPtrAt(&comp->checkList.checks, 0);
            EXPECT_EQ(pair->state, r.state);
            EXPECT_TRUE(impl->controlling); // a role conflict answered does not change the role
            if (r.state == ZEL_ICE_CHECK_Selecting) {
                ASSERT_NE(pair->validPair, nullptr);
                // The valid pair points back to the checked pair and keeps its remote candidate;
                // only the local side may differ, depending on the mapped address.
                EXPECT_EQ(pair->validPair->basePair, pair);
                EXPECT_EQ(pair->validPair->remoteCandidate, pair->remoteCandidate);
                const ZelIceLocalCandidate *local = pair->validPair->localCandidate;
                if (r.answer == Answer::OtherMapped) {
                    EXPECT_EQ(*ZelTransportAddressGetType(&local->address), ZEL_TRANSPORTADDRESS_TYPE_PeerReflexive);
                    EXPECT_STREQ(ZelStringCStr(ZelTransportAddressGetFoundation(&local->address)), "P0-1");
                    EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetAddress(&local->address), &mapped));
                } else {
                    // The mapped address equals the one the check left from, so the existing
                    // candidate itself is expected, compared by pointer.
                    EXPECT_EQ(local, pair->localCandidate);
                }
                EXPECT_EQ(comp->validList.numChecks, 1u);
            }
            ZelMutexUnlock(&session->mutex);
        }
        if (r.text != nullptr) {
            EXPECT_GE(log.Count(r.text), 1u) << r.text;
        }
        ZelDataBufferDestruct(&wire);
        ZelStunMessageDestruct(&response);
        ZelStunMessageDestruct(&request);
        ZelDataBufferDestruct(&packet);
        // The stream goes while seen is still in scope, since it was given a pointer to it.
        ZelIceMediaStreamDestruct(&st);
    }
    // Users go before what they use: the session before the loop that supplies its timers, then
    // the engine's thread before the transport and the engine.
    ZelVector_ZelTransportAddressDestruct(&ifaces);
    ZelIceMultimediaSessionDestruct(&s);
    ZelTimerLoopDestruct(&loop);
    engineThread.reset();
    ZelUdpTransportDestruct(&udp);
    ZelSocketEngineDestruct(&engine);
    ZelIceUninitialize();
}

} // namespace
