// The sample rate a stream of audio frames really runs at, for the statistics' sampleRateMeasured:
// the samples (per channel) counted over at least a second of the monotonic clock, divided by
// the time they took. One thread counts (the one frames come on); any thread reads the last
// second's figure. 0 until a full second was counted. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_SAMPLE_RATE_METER_H
#define TESMO_CLIENT_INTERNAL_TESMO_SAMPLE_RATE_METER_H

#include <atomic>

#include "Audio/Common/ZelAudioFrame.h"
#include "Os/ZelTime.h"
#include "Utils/ZelTypes.h"

namespace tesmo {

class SampleRateMeter {
public:
    // A frame arrived: its samples count toward the second under way. A frame after a pause of
    // half a second or more (the device stopped, the stream waited) opens a new second.
    void Count(const ZelAudioFrame *frame)
    {
        const ZelUint32 channels = ZelAudioFrameGetNumberOfChannels(frame);
        if (channels == 0) return;
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        const bool paused = last_ >= 0 && now - last_ >= kPause;
        last_ = now;
        if (start_ < 0 || paused) {
            // The first frame opens the window: its samples were taken before it.
            start_ = now;
            samples_ = 0;
            return;
        }
        samples_ += ZelAudioFrameGetNumberOfSamples(frame) / channels;
        const ZelTime elapsed = now - start_;
        if (elapsed < kWindow) return;
        rate_.store(ZelUint32(samples_ * 1000000000ull / ZelUint64(elapsed)), std::memory_order_relaxed);
        start_ = now;
        samples_ = 0;
    }
    ZelUint32 Rate() const { return rate_.load(std::memory_order_relaxed); }

private:
    static constexpr ZelTime kWindow = 1000000000; // ns
    static constexpr ZelTime kPause = 500000000;   // ns
    ZelTime start_ = -1, last_ = -1;
    ZelUint64 samples_ = 0;
    std::atomic<ZelUint32> rate_{0};
};

} // namespace tesmo

#endif
