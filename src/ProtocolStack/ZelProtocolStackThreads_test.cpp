// The stack's end meets a transport thread that is still freeing one of its connections, and the
// stop of a remote meets a transport thread reporting that remote's connection lost (run under
// ThreadSanitizer and AddressSanitizer).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "common/ZelTestSync.h"
#include "common/ZelWaitUntil.h"
#include "protocolstack/ZelToyOwner.h"

namespace protocol_stack_threads_test {
namespace {

using zeltest::WaitUntil;
using zeltest::toy::Bed;
using zeltest::toy::Message;

// The gates of the stream end held open on the transport's thread.
zeltest::Gate *gInside = nullptr;
zeltest::Gate *gRelease = nullptr;

void HeldDestruct(ZelProtocolStackStream *stream)
{
    gInside->Open();
    EXPECT_TRUE(gRelease->Wait());
    ZelTesmoProtocolStreamDestruct(stream);
}

// A connection that closes before its first message is freed on the transport's thread, which
// holds it there (inside its stream's end) while another thread destroys the stack: the stack's
// end waits for that free, which still reads the stack, instead of freeing the stack under it.
TEST(ThreadsProtocolStack, TheEndWaitsForATransportThreadFreeingANewConnection)
{
    zeltest::Gate inside, release;
    gInside = &inside;
    gRelease = &release;
    Bed bed;
    ZelProtocolStackParams params;
    ZelProtocolStackParamsConstructDefault(&params);
    const int port = bed.Listen(bed.tcp(), params, "me");
    ASSERT_GT(port, 0);
    ASSERT_TRUE(ZelProtocolStackStart(bed.stack()));
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    ZelProtocolStack *stack = bed.stack();
    ASSERT_TRUE(WaitUntil([&] {
        ZelMutexLock(&stack->mutex);
        const bool listed = stack->oldestNew != nullptr;
        ZelMutexUnlock(&stack->mutex);
        return listed;
    }));
    static ZelProtocolStackStreamOps held;
    ZelMutexLock(&stack->mutex);
    ZelStackConnection *c = stack->oldestNew;
    held = *c->stream->ops;
    held.Destruct = &HeldDestruct;
    c->stream->ops = &held;
    ZelMutexUnlock(&stack->mutex);
    ::close(fd);
    ASSERT_TRUE(inside.Wait());
    // The free in progress is counted: the end waits for it.
    EXPECT_EQ(__atomic_load_n(&stack->transportCallbacks, __ATOMIC_ACQUIRE), 1u);
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        bed.DestroyStack();
        destroyed.store(true);
    });
    release.Open();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    gInside = gRelease = nullptr;
}


// The request's end, told on the transport's thread inside the report of the failed connect,
// holds that report open while the test stops the stack.
void HeldOutcome(ZelTransaction *, void *, void *)
{
    gInside->Open();
    EXPECT_TRUE(gRelease->Wait());
}

// A remote's connect fails (the peer's port refuses) while the stack stops: the transport's
// thread, reporting the loss, is held inside that report, past the point where it has taken the
// connection for closed, until the stop on another thread has taken the remote's connections.
// Exactly one of the two destroys the connection (the stop, which has it): the report lets it
// go without destroying it again.
TEST(ThreadsProtocolStack, AConnectionLostWhileItsRemoteStopsIsDestroyedOnce)
{
    zeltest::Gate inside, release;
    gInside = &inside;
    gRelease = &release;
    Bed bed;
    ZelProtocolStackParams params;
    ZelProtocolStackParamsConstructDefault(&params);
    ASSERT_GT(bed.Listen(bed.tcp(), params, "me"), 0);
    ASSERT_TRUE(ZelProtocolStackStart(bed.stack()));
    // A port bound but not listening refuses every connect, and nobody else can take it meanwhile.
    const int refusing = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(refusing, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(bind(refusing, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    ASSERT_EQ(getsockname(refusing, reinterpret_cast<sockaddr *>(&at), &length), 0);
    ZelRemoteEntity *r = bed.RemoteAt(bed.tcp(), ntohs(at.sin_port), "nobody");
    ASSERT_NE(r, nullptr);
    // The request waits for the connection being made; its end comes with the connect's failure.
    Message m("req", "anyone?");
    ASSERT_NE(ZelRemoteEntitySendRequest(r, m.get(), &HeldOutcome, nullptr), nullptr);
    ASSERT_TRUE(inside.Wait());
    std::thread stopper([&] { ZelProtocolStackStop(bed.stack()); });
    // The stop has taken the remote's connections once it marks the remote stopped (the same
    // moment under the remote's lock); it then destroys them, waiting for the report to leave.
    const bool taken = WaitUntil([&] {
        ZelMutexLock(&r->mutex);
        const bool stopped = r->stopped != 0 && r->outbound == nullptr;
        ZelMutexUnlock(&r->mutex);
        return stopped;
    });
    release.Open();
    stopper.join();
    EXPECT_TRUE(taken);
    ZelRemoteEntityRemoveReference(r);
    bed.DestroyStack();
    ::close(refusing);
    gInside = gRelease = nullptr;
}

} // namespace
} // namespace protocol_stack_threads_test
