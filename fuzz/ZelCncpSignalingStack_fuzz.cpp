// link: zel_cncpplugin zel_cncp zel_protocolstack zel_signaling zel_transport zel_xml zel_base
// Conference control packets arriving through a session's generic commands into the tunnelled
// stack: parse, a remote per sender, the manager's answer sent back through the session.
// Checks: everything sent back is one whole packet in protocol "CNCP", at most one answer per
// received request, and no dialog is created (nothing here serves openings).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Cncp/PlugIn/ZelCncpSignalingStack.h"
#include "Crypto/ZelRandomSource.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"

namespace {

#define CHECK(c)                                                                                                                     \
    do {                                                                                                                             \
        if (!(c)) std::abort();                                                                                                      \
    } while (0)

// A response callback waiting to be called, with the opaque data it must be given.
struct Held {
    ZelSignalingSessionResponseCallback callback;
    void *data;
};
std::vector<Held> gHeld;
std::size_t gSends = 0;

// The address is constant, so each input appears to come from the same sender.
ZelBool Address(ZelSignalingSession *, ZelString *out) { return ZelStringAssignCStr(out, "mrsp:router@127.0.0.1;transport=TCP") != nullptr; }
ZelBool Send(ZelSignalingSession *, const char *protocol, const char *content, ZelSizeT length, ZelSignalingSessionResponseCallback callback,
             void *data)
{
    // The text is built from the given length, so no terminator is assumed. The size is tested
    // before subtracting 9, the length of the closing tag, since a shorter text would make the
    // unsigned subtraction wrap.
    CHECK(std::strcmp(protocol, "CNCP") == 0);
    const std::string text(content, length);
    CHECK(text.rfind("<packet ", 0) == 0);
    CHECK(text.size() >= 9 && text.compare(text.size() - 9, 9, "</packet>") == 0);
    ++gSends;
    gHeld.push_back({callback, data});
    return true;
}
// Value initialisation leaves the operations not assigned here null.
ZelSignalingSessionOps MakeOps()
{
    ZelSignalingSessionOps ops{};
    ops.GetRemoteAddress = Address;
    ops.SendGenericCommandWithResponse = Send;
    return ops;
}
const ZelSignalingSessionOps kOps = MakeOps();
ZelRefCounted gSessionRef{};
ZelSignalingSession gSession{};

// Set up in order of need: the timer loop exists before the stack that uses its timer manager, and
// the listener is added before the start.
struct Stack {
    ZelTimerLoop loop{};
    ZelCncpSignalingStack stack{};
    Stack()
    {
        CHECK(ZelRandomInitialize());
        CHECK(ZelCncpPlugInInitialize());
        CHECK(ZelTimerLoopConstruct(&loop, "FuzzTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()) != nullptr);
        CHECK(ZelCncpSignalingStackConstruct(&stack, ZelTimerLoopGetTimerManager(&loop), ZelAllocatorGetDefault()) != nullptr);
        ZelUri uri;
        CHECK(ZelUriConstructFromString(&uri, "mrsp:client@127.0.0.1;transport=TCP", ZelAllocatorGetDefault()) != nullptr);
        CHECK(ZelCncpSignalingStackAddListener(&stack, &uri));
        ZelUriDestruct(&uri);
        CHECK(ZelCncpSignalingStackStart(&stack));
        ZelRefCountedConstruct(&gSessionRef, [](ZelRefCounted *) {});
        gSession = {&gSessionRef, &kOps};
    }
};

// An upper bound, not a parse: the search also counts longer names, comments and text that begin
// the same way.
std::size_t Requests(const std::string &text)
{
    std::size_t n = 0;
    for (std::size_t at = text.find("<request"); at != std::string::npos; at = text.find("<request", at + 1)) ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One stack serves the whole process and is never deleted, so what one input leaves in it is
    // there for the next.
    static Stack *s = new Stack();
    const std::string text(reinterpret_cast<const char *>(data), size);
    gSends = 0;
    ZelCncpSignalingStackProcessPacketFromTunnel(&s->stack, &gSession, text.c_str());
    // The stack reads up to the first zero byte while the count covers the whole input, which can
    // only loosen the limit.
    CHECK(gSends <= Requests(text));
    std::vector<Held> held;
    // Swapping first keeps the loop valid if a callback sends again, since Send would then grow
    // gHeld and not the vector being walked.
    held.swap(gHeld);
    for (const Held &h : held) h.callback(&gSession, h.data, true);
    CHECK(ZelCncpManagerGetDialogCount(&s->stack.manager) == 0);
    return 0;
}
