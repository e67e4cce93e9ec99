// What the tests of the H.264 SVC encoder plug-in share: the plug-in made through its table for a
// payload name and a camera source, its configuration edited through the encoder's get-and-lock,
// frames of a moving pattern sent through SendFrame, and the payloads the client video host caught
// from the plug-in (made on its sender) cut into frames (a frame's first payload carries its RTP timestamp increment).
#ifndef ZEL_VIDEO_H264_PLUGIN_CLIENT_H264_SVC_ENCODER_PLUG_IN_TEST_H
#define ZEL_VIDEO_H264_PLUGIN_CLIENT_H264_SVC_ENCODER_PLUG_IN_TEST_H

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfigEdit_test.h"
#include "Video/H264/PlugIn/Client/ZelH264SvcEncoderPlugIn.h"
#include "client/ZelClientVideoHost.h"
#include "common/ZelTestSync.h"
#include "common/ZelVideoEncoderTestKit.h"

namespace zeltest {

constexpr ZelInt64 kH264FrameNs = 1000000000 / 30;

class H264PlugInUnderTest {
public:
    explicit H264PlugInUnderTest(const char *payloadName, ZelAllocator *allocator = ZelAllocatorGetDefault(),
                                 ZelInt32 sourceType = ZEL_SOURCETYPE_InteractiveVideo)
        : source_(sourceType, 0xC0FFEE), media_(payloadName, 90000)
    {
        EXPECT_TRUE(ZelH264SvcPlugInInitialize());
        table_ = ZelH264SvcEncoderPlugInFind(payloadName);
        if (table_ == nullptr) table_ = ZelH264SvcEncoderPlugInGet();
        object_ = table_->construct(source_.get(), media_.get(), ClientVideoHost::EncoderHost(), 0x55, allocator);
        if (object_ != nullptr) ClientVideoHost::CatchEncoder(&object_->header);
    }
    ~H264PlugInUnderTest()
    {
        Delete();
        ZelH264SvcPlugInUninitialize();
    }
    H264PlugInUnderTest(const H264PlugInUnderTest &) = delete;
    H264PlugInUnderTest &operator=(const H264PlugInUnderTest &) = delete;

    bool ok() const { return object_ != nullptr; }
    ZelH264SvcEncoderPlugIn *get() { return reinterpret_cast<ZelH264SvcEncoderPlugIn *>(object_); }
    ZelVideoEncoderObject *object() { return object_; }
    const ZelVideoEncoderPlugIn *table() const { return table_; }
    void Delete()
    {
        if (object_ != nullptr) table_->destruct(object_);
        object_ = nullptr;
    }

    // Frames on the caller's thread.
    void Synchronous() { get()->basePlugIn.synchronousEncode = 1; }

    // Edits a copy of the configuration and applies it through the plug-in; its result.
    bool Configure(const std::function<void(ZelH264EncoderConfig *)> &edit)
    {
        ZelH264EncoderConfig cfg;
        if (ZelH264EncoderGetEncoderConfigAndLock(&get()->encoder, &cfg) != 0) return false;
        ZelH264EncoderConfig copy;
        const bool cloned = ZelH264EncoderConfigClone(&copy, &cfg) != nullptr;
        ZelH264EncoderConfigDestruct(&cfg);
        if (!cloned) {
            ZelH264EncoderUnlock(&get()->encoder);
            return false;
        }
        edit(&copy);
        const bool applied = ZelH264SvcEncoderPlugInSetParamsAndUnlock(get(), &copy) != 0;
        ZelH264EncoderConfigDestruct(&copy);
        return applied;
    }
    // Every frame encoded, none dropped for its age, one slice thread unless asked otherwise.
    bool Settle(int threads = 1)
    {
        return Configure([&](ZelH264EncoderConfig *c) {
            EditH264Config(c)->ageBasedEncodingMode = ZelVideoAgeBasedEncodingModeOff;
            EditH264Config(c)->maxThreads = threads;
        });
    }

    // Frame n of a pattern that moves by two samples a frame, at sample time n / 30 s (its
    // timestamp 1000 + n); pixel size pw:ph when not 1:1.
    bool Send(ZelUint32 width, ZelUint32 height, int n, ZelUint32 pw = 1, ZelUint32 ph = 1)
    {
        return SendAt(width, height, n, n * kH264FrameNs, pw, ph);
    }
    bool SendAt(ZelUint32 width, ZelUint32 height, int n, ZelInt64 elapsed, ZelUint32 pw = 1, ZelUint32 ph = 1)
    {
        ZelVideoFrame frame;
        if (!MakeI420(&frame, width, height, [n](int p, ZelUint32 x, ZelUint32 y) {
                return ZelUint8(p == 0 ? 16 + ((x + 2 * n) * 3 + y * 5 + ((x / 16 + y / 16) % 2) * 60) % 200
                                       : 128 + p * 10 + ((x + y + n) % 32));
            }))
            return false;
        if (pw != 1 || ph != 1) ZelVideoFrameSetProperties(&frame, pw, ph, 0, false, 0, false);
        ZelMediaFrameSetTimes(&frame.base, elapsed, 1000 + n);
        const bool queued = table_->sendFrame(object_, &frame.base);
        ZelVideoFrameDestruct(&frame);
        return queued;
    }

private:
    TestSource source_;
    TestMedia media_;
    const ZelVideoEncoderPlugIn *table_ = nullptr;
    ZelVideoEncoderObject *object_ = nullptr;
};

// The payloads of the host, cut into frames at every payload with an RTP increment.
inline std::vector<std::vector<ClientVideoHost::Sent>> SentFrames(const std::vector<ClientVideoHost::Sent> &sent)
{
    std::vector<std::vector<ClientVideoHost::Sent>> frames;
    for (const ClientVideoHost::Sent &s : sent) {
        if (s.info.timestampIncrement != 0 || frames.empty()) frames.emplace_back();
        frames.back().push_back(s);
    }
    return frames;
}

inline std::string PayloadBytes(const ClientVideoHost::Sent &s)
{
    return std::string(reinterpret_cast<const char *>(s.bytes.data()), s.bytes.size());
}

// The statistics of every frame the plug-in encoded, counted for a bounded wait; the plug-in's
// statistics callback records into the current one.
struct H264StatsRecord {
    H264StatsRecord() { Slot().store(this); }
    ~H264StatsRecord() { Slot().store(nullptr); }
    H264StatsRecord(const H264StatsRecord &) = delete;
    H264StatsRecord &operator=(const H264StatsRecord &) = delete;
    static std::atomic<H264StatsRecord *> &Slot()
    {
        static std::atomic<H264StatsRecord *> slot{nullptr};
        return slot;
    }
    static void Record(ZelH264SvcEncoderPlugIn *, const ZelVideoEncoderPlugInStats *stats)
    {
        H264StatsRecord *self = Slot().load();
        if (self == nullptr) return;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->stats.push_back(*stats);
        }
        self->frames.Add();
    }
    std::vector<ZelVideoEncoderPlugInStats> Snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stats;
    }
    Counter frames;
    std::mutex mutex;
    std::vector<ZelVideoEncoderPlugInStats> stats;
};

} // namespace zeltest

#endif
