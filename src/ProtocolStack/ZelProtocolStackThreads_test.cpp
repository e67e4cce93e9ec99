// The stack's end meets a transport thread that is still freeing one of its connections (run
// under ThreadSanitizer and AddressSanitizer).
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

} // namespace
} // namespace protocol_stack_threads_test
