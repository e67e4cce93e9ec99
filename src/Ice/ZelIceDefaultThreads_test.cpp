// A peer without ICE: the default candidates are connected directly, without checks, to a plain
// UDP socket and to a plain listening TCP socket; the pair becomes the selected pair and checking
// completes with success. A component without a local default candidate refuses with an ERROR.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "Ice/ZelIceMediaStream.h"
#include "Ice/ZelIceModule.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelTcpTransport.h"
#include "Transport/ZelUdpTransport.h"
#include "common/ZelLogCapture.h"
#include "common/ZelIceTestBed.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelTestSync.h"

namespace {

// A plain socket on 127.0.0.1: a bound UDP one, or a listening TCP one.
struct PlainPeer {
    // The object owns this descriptor, from the constructor's socket call to the close in the
    // destructor.
    int fd;
    sockaddr_in self{};
    explicit PlainPeer(bool tcp) : fd(socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0))
    {
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof self;
        // The port in self is still 0 here, so the kernel picks a free one. Parallel runs
        // therefore do not collide on a fixed port.
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof self), 0);
        // Reads the chosen port back into self. Address() builds its text from it, so this has to
        // follow the bind.
        EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&self), &len), 0);
        if (tcp) {
            // The tests never accept on this socket. The kernel completes the handshake for a
            // queued connection by itself, which is enough for the connecting side to see success.
            EXPECT_EQ(listen(fd, 4), 0);
        }
    }
    ~PlainPeer() { close(fd); }
    // A copy would close the same descriptor a second time, so copying is ruled out.
    PlainPeer(const PlainPeer &) = delete;
    PlainPeer &operator=(const PlainPeer &) = delete;
    std::string Address() const { return "127.0.0.1:" + std::to_string(ntohs(self.sin_port)); }
};

// Receives the stream's report of a component that lost its connection. This callback has no data
// argument, so the object is found through the stream's userData, which Prepare sets by passing it
// to the construct call.
struct ClosedComponents {
    zeltest::Gate gate;
    std::atomic<int> calls{0};
    std::atomic<unsigned> component{0};
    static void Callback(ZelIceMediaStream *stream, ZelUint componentNum)
    {
        auto *c = static_cast<ClosedComponents *>(stream->userData);
        // The values are stored before the gate opens, so a test that has waited on the gate reads
        // a finished report.
        c->component = componentNum;
        ++c->calls;
        c->gate.Open();
    }
};

// Receives the result of connectivity checking. Unlike ClosedComponents it arrives as the
// callback's data pointer, so it has to outlive the checking it was started with.
struct Done {
    zeltest::Gate gate;
    std::atomic<int> calls{0};
    std::atomic<bool> success{false};
    static void Callback(ZelIceMediaStream *, ZelBool success, const ZelIceMediaStreamInstance *, void *data)
    {
        auto *d = static_cast<Done *>(data);
        d->success = success != 0;
        // Counting the calls lets a test tell one completion from a repeated one, which the gate
        // alone would not show.
        ++d->calls;
        d->gate.Open();
    }
};

class ThreadsIceDefaultCandidates : public zeltest::IceTestBed {
protected:
    ThreadsIceDefaultCandidates() : IceTestBed(true, OwnThread, true) {}
    // A one-component stream gathered on the transport, with the peer as the remote candidate of
    // a side that does not do ICE.
    bool Prepare(ZelIceMediaStream *st, ZelTransport *t, const std::string &peer, bool defaultInterface = false,
                 ClosedComponents *closed = nullptr, const char *remoteFoundation = nullptr)
    {
        ZelVector_ZelTransportAddress ifaces;
        ZelVector_ZelTransportAddressConstruct(&ifaces, heap);
        ZelTransportAddress a;
        // The 11 is the length of the text, nine characters of address plus ":0". Port 0 leaves
        // the choice of a free port to the bind.
        EXPECT_EQ(ZelTransportAddressConstructFromString(&a, t, "127.0.0.1:0", 11), &a);
        // For TCP this flag decides which candidate becomes the default: with it the passive one
        // is on the default interface, without it the active one wins by priority.
        ZelTransportAddressSetDefault(&a, defaultInterface);
        EXPECT_TRUE(ZelVector_ZelTransportAddressPushBack(&ifaces, &a));
        ZelTransportAddressDestruct(&a);
        const bool made = ZelIceMediaStreamConstruct(st, 1, &session, &ifaces, nullptr, nullptr,
                                                     closed != nullptr ? ClosedComponents::Callback : nullptr, closed, heap) != nullptr;
        ZelVector_ZelTransportAddressDestruct(&ifaces);
        if (!made || !ZelIceMediaStreamStartAddressGathering(st, nullptr, nullptr, nullptr, nullptr)) return false;
        auto *impl = static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(&st->activeInstance));
        // The remote state is written under the session lock and after gathering has started.
        // Gathering found no remote state yet, so it has already made this side the controlling
        // one.
        ZelMutexLock(&ZelIceMultimediaSessionGetImpl(&session)->mutex);
        impl->gotRemoteIceState = true;
        impl->remoteIceSupported = false;
        ZelMutexUnlock(&ZelIceMultimediaSessionGetImpl(&session)->mutex);
        // The address object is used a second time here, which is allowed because it was
        // destructed after the interface was added.
        EXPECT_EQ(ZelTransportAddressConstructFromString(&a, t, peer.c_str(), peer.size()), &a);
        if (remoteFoundation != nullptr) {
            EXPECT_TRUE(ZelTransportAddressSetFoundation(&a, remoteFoundation, heap));
        }
        const bool added = ZelIceMediaStreamAddRemoteCandidate_(st, nullptr, 1, &a) != nullptr;
        ZelTransportAddressDestruct(&a);
        return added;
    }
    std::string Text(const ZelTransportAddress *a)
    {
        char text[ZEL_SOCKETADDRESS_MAX_TEXT + 8] = "";
        ZelSocketAddressAsStr(ZelTransportAddressGetAddress(a), text, sizeof text);
        return text;
    }

};

TEST_F(ThreadsIceDefaultCandidates, ConnectedToPlainUdpAndTcpPeersWithoutChecks)
{
    for (const bool isTcp : {false, true}) {
        SCOPED_TRACE(isTcp ? "TCP" : "UDP");
        PlainPeer peer(isTcp);
        ZelTransport *t = isTcp ? ZelTcpTransportGetTransport(&tcp) : ZelUdpTransportGetTransport(&udp);
        ZelIceMediaStream st;
        ASSERT_TRUE(Prepare(&st, t, peer.Address()));
        Done done;
        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, Done::Callback, &done));
        ASSERT_TRUE(done.gate.Wait());
        EXPECT_TRUE(done.success);
        // Checking reports its end once; a second completion for the same stream would show up
        // here.
        EXPECT_EQ(done.calls.load(), 1);

        ZelTransportAddress remote, local, base;
        ZelTransportAddressConstruct(&remote, nullptr);
        ZelTransportAddressConstruct(&local, nullptr);
        ZelTransportAddressConstruct(&base, nullptr);
        ASSERT_TRUE(ZelIceMediaStreamGetSelectedRemoteAddress(&st, 1, nullptr, &remote));
        EXPECT_EQ(Text(&remote), peer.Address());
        ASSERT_TRUE(ZelIceMediaStreamGetSelectedLocalAddress(&st, 1, nullptr, &local));
        ASSERT_TRUE(ZelIceMediaStreamGetSelectedBaseLocalAddress(&st, 1, nullptr, &base));
        // The selected local candidate is a host candidate, whose base is itself, so both texts
        // agree.
        EXPECT_EQ(Text(&local), Text(&base));
        // Neither TCP candidate is on a default interface here, so priority decides: the active
        // one has direction value 5 against 2 for the passive one and stays the default.
        if (isTcp) {
            // The active candidate connects out; it is advertised with the discard port.
            EXPECT_EQ(*ZelTransportAddressGetConnectionMode(&local), ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active);
            EXPECT_EQ(ZelTransportAddressGetAddress(&local)->port, 9);
        }
        // The stream was built with one component, so a question about component 2 has to be
        // refused.
        EXPECT_FALSE(ZelIceMediaStreamGetSelectedRemoteAddress(&st, 2, nullptr, &remote));
        // Without ICE on the other side there are no checks to pace, so the stream must not ask
        // for the checking timer.
        EXPECT_FALSE(st.wantConnectivityCheckingTimer);
        ZelTransportAddressDestruct(&base);
        ZelTransportAddressDestruct(&local);
        ZelTransportAddressDestruct(&remote);
        ZelIceMediaStreamDestruct(&st);
    }
}

// A client TCP socket bound to the address, connected to the port; true once the connection is
// closed by the other end within 5 s.
struct Client {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    Client(const char *ip, int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &a.sin_addr);
        // Binding before connecting fixes the source address the listener sees, which is what the
        // test varies. The port is 0 at this point, so the kernel chooses it.
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        // The same structure now becomes the destination: the port first, then the address on the
        // next line.
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    }
    ~Client() { close(fd); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    bool ClosedByPeer()
    {
        pollfd p{fd, POLLIN, 0};
        char c;
        // A close by the other end also makes the socket readable; recv then gives 0, or a
        // negative value after a reset. One received byte, or 5000 ms without an event, counts as
        // not closed.
        return poll(&p, 1, 5000) == 1 && recv(fd, &c, 1, 0) <= 0;
    }
};

TEST_F(ThreadsIceDefaultCandidates, AcceptedTcpConnectionCarriesMediaOnlyFromTheRemoteDefaultAddress)
{
    // This socket supplies the remote candidate's address and nothing more. The connections in
    // this test come from Client objects.
    PlainPeer peer(true);
    ZelIceMediaStream st;
    ClosedComponents closed;
    // The default interface makes the passive candidate the local default: it waits for the peer.
    ASSERT_TRUE(Prepare(&st, ZelTcpTransportGetTransport(&tcp), peer.Address(), true, &closed));
    ZelVector_ZelTransportAddress locals;
    ZelVector_ZelTransportAddressConstruct(&locals, heap);
    ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&st, 1, nullptr, &locals, true));
    // An interface without a connection mode yields two TCP candidates, the active one first and
    // the passive one second, hence index 1 below.
    ASSERT_EQ(ZelVector_ZelTransportAddressSize(&locals), 2u);
    const ZelTransportAddress *passive = ZelVector_ZelTransportAddressAt(&locals, 1);
    ASSERT_EQ(*ZelTransportAddressGetConnectionMode(passive), ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Passive);
    ASSERT_TRUE(ZelTransportAddressIsDefault(passive));
    // The port is copied out before the vector is destructed, since passive points into it.
    const int port = ZelTransportAddressGetAddress(passive)->port;
    ZelVector_ZelTransportAddressDestruct(&locals);

    Done done;
    ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, Done::Callback, &done));
    // A passive default candidate has nothing to connect to, so starting succeeds while completion
    // waits for an incoming connection.
    EXPECT_EQ(done.calls.load(), 0);
    {
        zeltest::SharedLog log("info@ZelIce");
        Client stranger("127.0.0.2", port);
        EXPECT_TRUE(stranger.ClosedByPeer());
        EXPECT_EQ(log.Count("Refusing connection from 127.0.0.2:"), 1u);
    }
    // The refused connection must not have completed the checking.
    EXPECT_EQ(done.calls.load(), 0);
    // Its source port differs from the port in the remote candidate, yet it is accepted, so the
    // comparison rests on the address without the port. The pointer allows the hang-up further
    // down.
    auto remote = std::make_unique<Client>("127.0.0.1", port);
    ASSERT_TRUE(done.gate.Wait());
    EXPECT_TRUE(done.success);
    ZelTransportAddress selected;
    ZelTransportAddressConstruct(&selected, nullptr);
    ASSERT_TRUE(ZelIceMediaStreamGetSelectedBaseLocalAddress(&st, 1, nullptr, &selected));
    // The accepted connection belongs to the listening candidate, so the selected base shows the
    // listening port.
    EXPECT_EQ(ZelTransportAddressGetAddress(&selected)->port, port);
    ZelTransportAddressDestruct(&selected);
    EXPECT_EQ(closed.calls.load(), 0); // the refused stranger's connection was nobody's media path

    // The peer hangs up: the owner hears that component 1 lost its path, once.
    remote.reset();
    ASSERT_TRUE(closed.gate.Wait());
    EXPECT_EQ(closed.component.load(), 1u);
    EXPECT_EQ(closed.calls.load(), 1);
    ZelIceMediaStreamDestruct(&st);
}

TEST_F(ThreadsIceDefaultCandidates, SelectedPairsOfOtherFoundationsAreReported)
{
    // Remote foundations of the two streams; peer-reflexive ones ("*") on both sides are not
    // compared.
    struct Row {
        // With "1" and "2" one warning is expected, and with "1" and "*9" also one, because a
        // single peer-reflexive side does not exempt the pair.
        const char *first, *second;
        std::size_t warnings;
    } rows[] = {{"1", "1", 0}, {"1", "2", 1}, {"*8", "*9", 0}, {"1", "*9", 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.second);
        PlainPeer peerA(false), peerB(false);
        ZelIceMediaStream a, b;
        ASSERT_TRUE(Prepare(&a, ZelUdpTransportGetTransport(&udp), peerA.Address(), false, nullptr, r.first));
        ASSERT_TRUE(Prepare(&b, ZelUdpTransportGetTransport(&udp), peerB.Address(), false, nullptr, r.second));
        Done doneA, doneB;
        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&a, nullptr, Done::Callback, &doneA));
        // Capturing begins once the first stream has been started, and the count is taken after
        // the second one has completed against it.
        zeltest::SharedLog log("warning@ZelIce");
        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&b, nullptr, Done::Callback, &doneB));
        ASSERT_TRUE(doneB.gate.Wait());
        EXPECT_EQ(log.Count("does not match stream"), r.warnings);
        ZelIceMediaStreamDestruct(&b);
        ZelIceMediaStreamDestruct(&a);
    }
}

TEST_F(ThreadsIceDefaultCandidates, NoLocalDefaultCandidateRefusesWithAnError)
{
    PlainPeer peer(false);
    ZelIceMediaStream st;
    ASSERT_TRUE(Prepare(&st, ZelUdpTransportGetTransport(&udp), peer.Address()));
    // The test reaches into the instance because the public calls offer no way to take away a
    // default candidate that gathering has found.
    auto *impl = static_cast<ZelIceMediaStreamInstanceImpl *>(ZelSharedPtrGet(&st.activeInstance));
    // As when nothing Valid was gathered for the component.
    ZelMutexLock(&ZelIceMultimediaSessionGetImpl(&session)->mutex);
    ZelIceComponent *comp = ZelVector_ZelIceComponentAt(&impl->components, 0);
    // Kept so that the list can be put back as it was before the stream is destructed.
    ZelIceLocalCandidate *saved = comp->localCandidateList.defaultCandidate;
    comp->localCandidateList.defaultCandidate = nullptr;
    ZelMutexUnlock(&ZelIceMultimediaSessionGetImpl(&session)->mutex);
    {
        zeltest::SharedLog log("error@ZelIce");
        Done done;
        EXPECT_FALSE(ZelIceMediaStreamStartConnectivityChecking(&st, nullptr, Done::Callback, &done));
        EXPECT_EQ(log.Count("No local default candidate for component 1"), 1u);
        // The refusal is told by the return value; the completion callback stays silent.
        EXPECT_EQ(done.calls.load(), 0);
    }
    // A refused start leaves the phase at Startup and does not count as a failed run.
    EXPECT_EQ(impl->connectivityCheckingState, ZEL_ICEMEDIASTREAM_PHASESTATE_Startup);
    ZelMutexLock(&ZelIceMultimediaSessionGetImpl(&session)->mutex);
    comp->localCandidateList.defaultCandidate = saved;
    ZelMutexUnlock(&ZelIceMultimediaSessionGetImpl(&session)->mutex);
    ZelIceMediaStreamDestruct(&st);
}

} // namespace
