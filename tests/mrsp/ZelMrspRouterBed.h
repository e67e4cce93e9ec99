// The media router engine in tests: a signalling stack on loopback TCP (IPv4 or IPv6) with its
// socket engine and a bare timer manager that the test runs on the virtual clock, the fake router
// (tests/mrsp/fake_router.py) as its peer, and a plain dialog owner that records the commands it
// is given and the replies its own commands get.
#ifndef ZEL_TESTS_MRSP_ROUTER_BED_H
#define ZEL_TESTS_MRSP_ROUTER_BED_H

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Crypto/ZelRandomSource.h"
#include "Os/ZelTimerLoop.h"
#include "Mrsp/Engine/ZelMrspSignalingStack.h"
#include "Transport/ZelSocketEngine.h"
#include "Transport/ZelTcpTransport.h"
#include "common/ZelLogCapture.h"
#include "common/ZelNetworkInterfaceTest.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelSocketEngineTest.h"
#include "common/ZelVirtualClock.h"
#include "common/ZelWaitUntil.h"

namespace zeltest::mrsp {

inline std::string Host(bool v6) { return v6 ? "[::1]" : "127.0.0.1"; }

// A dialog owner of the tests: kinds of the commands it was given; results of its own commands
// (-1 for no response, 0 for a response without replies).
struct TestDialog {
    ZelRefCounted ref{};
    ZelMrspDialog dialog{};
    std::mutex mutex;
    std::vector<ZelUint32> commands;
    std::vector<int> results;
    std::atomic<int> answered{0};
    std::atomic<int> peerAlive{0};
    std::atomic<bool> alive{true};

    static TestDialog *Of(ZelMrspDialog *d) { return reinterpret_cast<TestDialog *>(reinterpret_cast<char *>(d) - offsetof(TestDialog, dialog)); }
    static void Destroy(ZelRefCounted *r)
    {
        auto *self = reinterpret_cast<TestDialog *>(r);
        ZelMrspDialogDestruct(&self->dialog);
        self->alive = false;
    }
    static void Process(ZelMrspDialog *d, const char *, const ZelMrspCommand *c, ZelMrspReply *)
    {
        TestDialog *self = Of(d);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->commands.push_back(ZelMrspCommandGetKind(c));
    }
    static constexpr ZelMrspDialogCommandHandler kHandler = {Process};
    static void OnResponse(ZelMrspDialog *d, const ZelMrspReply *reply, const ZelMrspReplies *, ZelTransaction *, ZelBool noResponse,
                           void *)
    {
        TestDialog *self = Of(d);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->results.push_back(reply != nullptr ? static_cast<int>(ZelMrspReplyGetResult(reply)) : (noResponse ? -1 : 0));
        }
        self->answered.fetch_add(1);
    }
    static void OnPeerAlive(ZelMrspDialog *d) { Of(d)->peerAlive.fetch_add(1); }

    std::vector<int> Results()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return results;
    }
    std::vector<ZelUint32> Commands()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return commands;
    }
};

// A command of the kind (subscribe, register without credentials, unsubscribe, session update or
// refresh initiate) with an empty header, for a dialog to send.
inline bool MakeCommand(ZelMrspCommand *c, ZelUint32 kind, ZelAllocator *a)
{
    ZelMrspCommandBody b;
    bool ok = false;
    switch (kind) {
    case ZelMrspCommandBodyKindSubscribe: {
        ZelMrspSubscribe s;
        if (ZelMrspSubscribeConstructDefault(&s, a) == nullptr) return false;
        ok = ZelMrspSubscribeSetPackageCStr(&s, "participant") != nullptr && ZelMrspSubscribeSetDuration(&s, 60) != nullptr &&
             ZelMrspCommandBodyConstructWithSubscribe(&b, &s, a) != nullptr;
        ZelMrspSubscribeDestruct(&s);
        break;
    }
    case ZelMrspCommandBodyKindRegister: {
        ZelMrspRegister r;
        if (ZelMrspRegisterConstruct(&r, a) == nullptr) return false;
        ok = ZelMrspCommandBodyConstructWithRegister(&b, &r, a) != nullptr;
        ZelMrspRegisterDestruct(&r);
        break;
    }
    case ZelMrspCommandBodyKindSessionUpdate: {
        ZelMrspSessionUpdate u;
        if (ZelMrspSessionUpdateConstructDefault(&u, a) == nullptr) return false;
        ok = ZelMrspCommandBodyConstructWithSessionUpdate(&b, &u, a) != nullptr;
        ZelMrspSessionUpdateDestruct(&u);
        break;
    }
    case ZelMrspCommandBodyKindSessionInitiate: {
        ZelMrspSessionInitiate s;
        if (ZelMrspSessionInitiateConstruct(&s, "", a) == nullptr) return false;
        ok = ZelMrspSessionInitiateSetExpires(&s, 15) != nullptr && ZelMrspCommandBodyConstructWithSessionInitiate(&b, &s, a) != nullptr;
        ZelMrspSessionInitiateDestruct(&s);
        break;
    }
    default: return false;
    }
    if (!ok) return false;
    ZelProtocolDialogId id;
    ZelProtocolHeaderInfo h;
    ok = ZelProtocolDialogIdConstruct(&id, 0, a) != nullptr;
    if (ok) {
        ok = ZelProtocolHeaderInfoConstruct(&h, &id, a) != nullptr;
        if (ok) {
            ok = ZelMrspCommandConstruct(c, &h, &b, a) != nullptr;
            ZelProtocolHeaderInfoDestruct(&h);
        }
        ZelProtocolDialogIdDestruct(&id);
    }
    ZelMrspCommandBodyDestruct(&b);
    return ok;
}

// From a RECV line of the router: the "from" attribute of the conference control request that
// carries a command of that compact kind ("" when the request has none), or a text in angle
// brackets naming what the line lacks.
inline std::string CncpRequestFrom(const std::string &line, const std::string &kind)
{
    const std::size_t at = line.find("\"kind\": \"" + kind + "\", \"local\"");
    if (at == std::string::npos) return "<no " + kind + ">";
    // The request's summary holds its commands, then its "from" (keys in sorted order).
    const std::string key = "}], \"from\": \"";
    std::size_t from = line.find(key, at);
    if (from == std::string::npos) return "<no from>";
    from += key.size();
    return line.substr(from, line.find('"', from) - from);
}

class RouterBed {
public:
    RouterBed(bool v6, std::initializer_list<std::string> routerArgs, ZelAllocator *allocator = ZelAllocatorGetDefault())
        : allocator_(allocator)
    {
        InitializeNetworkInterfaceModules();
        static const bool random = ZelRandomInitialize();
        EXPECT_TRUE(random);
        EXPECT_TRUE(ZelMrspEngineInitialize());
        std::vector<std::string> argv = {"/usr/bin/python3", ZEL_MRSP_ROUTER_SCRIPT, "--family", v6 ? "6" : "4"};
        argv.insert(argv.end(), routerArgs.begin(), routerArgs.end());
        zeltest::PeerProgram p;
        p.argv = argv;
        // A bound, not a pace: the router prints its port as soon as the interpreter has started,
        // which on a machine running the whole suite at once can take longer than usual.
        p.patience = std::chrono::seconds(180);
        router_ = std::make_unique<zeltest::PeerProcess>(std::move(p));
        EXPECT_NE(router_->port(), 0);
        EXPECT_NE(ZelSocketEngineConstruct(&engine_, allocator), nullptr);
        ZelSocketEngine *engines[] = {&engine_};
        EXPECT_NE(ZelTcpTransportConstruct(&tcp_, engines, 1, allocator), nullptr);
        EXPECT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), tcp()));
        engineThread_ = std::make_unique<zeltest::EngineThread>(&engine_);
        EXPECT_NE(ZelTimerLoopConstruct(&loop_, "MrspTimers", ZelThreadGetPriorityNormal(), 1, allocator), nullptr);
        EXPECT_NE(ZelMrspSignalingStackConstruct(&stack_, ZelTimerLoopGetTimerManager(&loop_), allocator), nullptr);
        ZelUri uri;
        localUri_ = "mrsp:client@" + Host(v6) + ";transport=TCP";
        EXPECT_NE(ZelUriConstructFromString(&uri, localUri_.c_str(), allocator), nullptr);
        ZelTransportAddress local;
        const ZelSocketAddress any = zeltest::Addr(v6 ? "[::1]:0" : "127.0.0.1:0");
        ZelTransportAddressConstructFromSocketAddress(&local, tcp(), &any);
        EXPECT_TRUE(ZelMrspSignalingStackAddListener(&stack_, &uri, &local));
        ZelTransportAddressDestruct(&local);
        ZelUriDestruct(&uri);
        EXPECT_TRUE(ZelMrspSignalingStackStart(&stack_));
        routerUri_ = "mrsp:router@" + Host(v6) + ":" + std::to_string(router_->port()) + ";transport=TCP";
        remote_ = BuildRemote(routerUri_);
        EXPECT_NE(remote_, nullptr);
    }
    ~RouterBed()
    {
        for (TestDialog *d : dialogs_) {
            ZelMrspDialogRefresherStop(&d->dialog);
            ZelMrspSignalingStackRemoveDialog(&stack_, d->dialog.localId);
        }
        if (remote_ != nullptr) ZelRemoteEntityRemoveReference(remote_);
        ZelMrspSignalingStackStop(&stack_);
        // Remotes go on the stack's own thread once their last reference is dropped.
        EXPECT_TRUE(zeltest::WaitUntil([this] { return ZelProtocolStackGetRemoteCount(&stack_.protocolStack) == 0; }));
        ZelMrspSignalingStackDestruct(&stack_);
        for (TestDialog *d : dialogs_) {
            EXPECT_FALSE(d->alive.load());
            delete d;
        }
        ZelTimerLoopStop(&loop_);
        ZelTimerLoopDestruct(&loop_);
        engineThread_.reset();
        ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), tcp());
        ZelTcpTransportDestruct(&tcp_);
        ZelSocketEngineDestruct(&engine_);
        ZelMrspEngineUninitialize();
    }

    ZelRemoteEntity *BuildRemote(const std::string &text)
    {
        ZelUri uri;
        if (ZelUriConstructFromString(&uri, text.c_str(), allocator_) == nullptr) return nullptr;
        ZelRemoteEntity *r = ZelMrspSignalingStackBuildAddressFromUri(&stack_, &uri, nullptr);
        ZelUriDestruct(&uri);
        return r;
    }

    // A new dialog towards the router, entered in the stack's table.
    TestDialog *NewDialog()
    {
        auto *d = new TestDialog;
        ZelRefCountedConstruct(&d->ref, &TestDialog::Destroy);
        EXPECT_NE(ZelMrspDialogConstruct(&d->dialog, ZelMrspSignalingStackTakeDialogId(&stack_), &d->ref, remote_, localUri_.c_str(),
                                         nullptr, &stack_, &TestDialog::kHandler, allocator_),
                  nullptr);
        EXPECT_TRUE(ZelMrspSignalingStackInsertDialog(&stack_, &d->dialog));
        ZelRefCountedRelease(&d->ref); // the table's reference keeps it
        dialogs_.push_back(d);
        return d;
    }

    bool Send(TestDialog *d, ZelUint32 kind)
    {
        ZelMrspCommand c;
        if (!MakeCommand(&c, kind, allocator_)) return false;
        const bool sent = ZelMrspDialogSendCommand(&d->dialog, &c, &TestDialog::OnResponse, nullptr);
        ZelMrspCommandDestruct(&c);
        return sent;
    }

    bool Tell(const std::string &line) { return router_->Write(line + "\n"); }
    // A bound on a hung router only: at a load of 150 (all helpers' stress runs at once) an
    // interpreter's answer took longer than 10 s.
    std::string Read(const std::string &prefix) { return router_->ReadUntil(prefix, std::chrono::seconds(60)).value_or(""); }

    // The engine cycles completed: one more than a read taken after a callback began means the
    // engine thread has left that callback and what its cycle did after it.
    long EngineCycles() const { return engineThread_->cycles(); }
    ZelMrspSignalingStack *stack() { return &stack_; }
    ZelTimerLoop *loop() { return &loop_; }
    // Moves the clock on and returns once the timers that fell due have run.
    void Run(zeltest::VirtualClock &clock, ZelTime duration)
    {
        clock.Advance(duration, &loop_);
        EXPECT_TRUE(clock.Settle(&loop_));
    }
    ZelRemoteEntity *remote() { return remote_; }
    ZelTransport *tcp() { return ZelTcpTransportGetTransport(&tcp_); }
    const std::string &localUri() const { return localUri_; }
    const std::string &routerUri() const { return routerUri_; }

private:
    ZelAllocator *allocator_;
    std::unique_ptr<zeltest::PeerProcess> router_;
    ZelSocketEngine engine_{};
    ZelTcpTransport tcp_{};
    std::unique_ptr<zeltest::EngineThread> engineThread_;
    ZelTimerLoop loop_{};
    ZelMrspSignalingStack stack_{};
    std::string localUri_;
    std::string routerUri_;
    ZelRemoteEntity *remote_ = nullptr;
    std::vector<TestDialog *> dialogs_;
};

} // namespace zeltest::mrsp

#endif
