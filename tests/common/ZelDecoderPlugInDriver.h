// What the test kits of the video decoder plug-ins share: the plug-in module kept up for a test,
// a plug-in built through its table for a camera source (SSRC 0x4D2) and a payload name, hosted by
// the receiver of the client video host that lives (tests/client/ZelClientVideoHost.h), packets
// handed to Decode as the receiver hands them (the packet's NACK withdrawn on the receiver's
// connection first), and a bounded wait until nothing the plug-in queued is left.
#ifndef ZEL_TESTS_COMMON_DECODER_PLUG_IN_DRIVER_H
#define ZEL_TESTS_COMMON_DECODER_PLUG_IN_DRIVER_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <mutex>

#include "Os/ZelMemory.h"
#include "Os/ZelThreadPool.h"
#include "Rtp/ZelRtpHeader.h"
#include "Video/PlugIn/Client/ZelVideoDecoderPlugIn.h"
#include "client/ZelClientVideoHost.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestSync.h"
#include "common/ZelVideoEncoderTestKit.h"
#include "common/ZelWaitUntil.h"

namespace zeltest {

// Keeps a plug-in module (and the log under it) up for a test's lifetime: made before a log
// capture, destroyed after it.
class DecoderPlugInModule {
public:
    DecoderPlugInModule(ZelBool (*initialize)(void), void (*uninitialize)(void)) : uninitialize_(uninitialize)
    {
        EXPECT_TRUE(initialize());
    }
    ~DecoderPlugInModule() { uninitialize_(); }
    DecoderPlugInModule(const DecoderPlugInModule &) = delete;
    DecoderPlugInModule &operator=(const DecoderPlugInModule &) = delete;

private:
    void (*uninitialize_)(void);
};

// The plug-in of `table` over a camera source, its module up while it lives, hosted by the living
// client video host's receiver (which must outlive it). On the default allocator, over the
// receiver's own camera source at 90 kHz, it is the receiver's own decoder, made through the
// session's registry for the payload type of its name (its clock rate then gives the receiver's
// sender-report times); otherwise, or while the receiver has a decoder already, the plug-in is
// made directly on the receiver.
class DecoderPlugInDriver {
public:
    DecoderPlugInDriver(const ZelVideoDecoderPlugIn *table, ZelBool (*initialize)(void), void (*uninitialize)(void),
                        const char *payloadName, ZelAllocator *allocator, ZelInt32 sourceType = ZEL_SOURCETYPE_InteractiveVideo,
                        ZelUint32 clockRate = 90000)
        : module_(initialize, uninitialize), source_(sourceType, 0x4D2), media_(payloadName, clockRate), table_(table)
    {
        ClientVideoHost *host = ClientVideoHost::Current();
        if (host != nullptr && host->ok() && allocator == ZelAllocatorGetDefault() && sourceType == ZEL_SOURCETYPE_InteractiveVideo &&
            clockRate == 90000 && !host->HasReceiverDecoder()) {
            x_ = reinterpret_cast<ZelVideoDecoder *>(host->MakeReceiverDecoder(payloadName, table_, 0x77));
            receiverMade_ = x_ != nullptr;
        }
        if (x_ == nullptr) x_ = table_->construct(source_.get(), media_.get(), ClientVideoHost::DecoderHost(), 0x77, allocator);
    }
    ~DecoderPlugInDriver() { Destroy(); }
    DecoderPlugInDriver(const DecoderPlugInDriver &) = delete;
    DecoderPlugInDriver &operator=(const DecoderPlugInDriver &) = delete;

    bool ok() const { return x_ != nullptr; }
    ZelVideoDecoder *base() { return x_; }
    const ZelVideoDecoderPlugIn *table() const { return table_; }
    // Destroys the plug-in now (the destructor then does nothing).
    void Destroy()
    {
        if (x_ != nullptr && receiverMade_) {
            if (ClientVideoHost *host = ClientVideoHost::Current()) host->DropReceiverDecoder(&x_->header);
        } else if (x_ != nullptr) {
            table_->destruct(x_);
        }
        x_ = nullptr;
        receiverMade_ = false;
    }

    // Hands one packet to Decode as the receiver does; Decode's result.
    bool SendBytes(ZelUint16 seq, ZelUint32 ts, bool marker, const void *bytes, std::size_t size)
    {
        ClientVideoHost *host = ClientVideoHost::Current();
        if (host != nullptr && host->ok()) host->ReferenceAtFirstPacket(ts);
        if (host != nullptr && host->ok())
            (void)ZelMediaConnectionClearNack(host->receiver()->connection, ClientVideoHost::kRemoteSsrc, seq);
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
        header.sequenceNumber = seq;
        header.timestamp = ts;
        header.marker = marker;
        header.ssrc = 0x4D2;
        ZelDataBuffer payload;
        bool taken = false;
        if (ZelDataBufferConstruct(&payload, size + 1, ZelAllocatorGetDefault()) != nullptr) {
            ZelDataBufferWriteBytes(&payload, bytes, ZelUint(size));
            payload.length = ZelUint(size);
            payload.bitPos = 0;
            taken = table_->decode(x_, &header, &payload);
            ZelDataBufferDestruct(&payload);
        }
        ZelRtpHeaderDestruct(&header);
        return taken;
    }

    // Runs f on the base under the plug-in mutex; its result.
    template <typename F>
    auto Locked(F &&f)
    {
        ZelMutexLock(&x_->decoderMutex);
        auto r = f(x_);
        ZelMutexUnlock(&x_->decoderMutex);
        return r;
    }
    bool Idle()
    {
        return Locked([](ZelVideoDecoder *x) { return x->outstandingTasks == 0 && x->packetsDecoding == 0; });
    }

    // Bounded wait until no task the plug-in queued is left (validation, decodes, wakeups): a probe
    // that re-queues itself on the pool the plug-in uses (the receiver's when it has a thread, else
    // its own) until it finds nothing outstanding; without a thread in either, a bounded poll.
    bool Settle()
    {
        ClientVideoHost *host = ClientVideoHost::Current();
        ZelThreadPool *pool = host != nullptr ? host->decodingPool() : nullptr;
        if (pool == nullptr || ZelThreadPoolGetNumThreads(pool) == 0) pool = &x_->pool;
        const auto poll = [&] { return WaitUntil([&] { return Idle(); }); };
        if (ZelThreadPoolGetNumThreads(pool) == 0) return poll();
        Probe probe;
        probe.self = this;
        probe.pool = pool;
        // A pool whose queue cannot take the probe (a refusing allocator's) is polled instead.
        if (!ZelThreadPoolExecute(pool, &Probe::Run, &probe)) return poll();
        const bool ended = probe.finished.Wait();
        probe.stop.store(true);
        // A probe still queued after a timeout sees stop and ends; wait for that before it goes
        // (however long a loaded machine takes: the probe lives on this stack).
        if (!ended)
            while (!probe.finished.Wait()) {
            }
        if (ended && probe.refused.load()) return poll();
        return ended && probe.idle.load();
    }

protected:
    ZelVideoDecoder *x_ = nullptr;
    bool receiverMade_ = false; // the receiver's own decoder, given back through the host

private:
    struct Probe {
        DecoderPlugInDriver *self = nullptr;
        ZelThreadPool *pool = nullptr;
        Gate finished;
        std::atomic<bool> stop{false}, idle{false}, refused{false};
        static void Run(void *arg)
        {
            auto *pr = static_cast<Probe *>(arg);
            if (pr->self->Idle()) {
                pr->idle.store(true);
                pr->finished.Open();
                return;
            }
            // Queued again behind what is still to run; a refused queueing ends the probe.
            if (pr->stop.load()) {
                pr->finished.Open();
            } else if (!ZelThreadPoolExecute(pr->pool, &Probe::Run, pr)) {
                pr->refused.store(true);
                pr->finished.Open();
            }
        }
    };

    DecoderPlugInModule module_;
    TestSource source_;
    TestMedia media_;
    const ZelVideoDecoderPlugIn *table_;
};

// What a decoder plug-in's suites stand on: its module (up before the log capture), the client
// video host and the plug-in's log under the given filter, printed when a test fails.
template <class Module>
class DecoderPlugInTest : public ::testing::Test {
protected:
    explicit DecoderPlugInTest(const char *logFilter) : log(logFilter) {}
    void TearDown() override
    {
        if (HasFailure())
            for (const auto &r : log.records) std::fprintf(stderr, "log: %s\n", r.message.c_str());
    }
    int Firs() { return host.Firs(); }

    Module module;
    ClientVideoHost host;
    ZelLogCapture log;
};

} // namespace zeltest

#endif
