// Audio frames for tests: a frame filled with one value or given samples, with its times and
// flags set, and a frame's samples read back. Every frame is a ZelAudioFrame owned by the
// returned holder, given back when the holder goes.
#ifndef ZEL_TESTS_AUDIO_TEST_FRAMES_H
#define ZEL_TESTS_AUDIO_TEST_FRAMES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Audio/Common/ZelAudioFrame.h"

namespace zeltest {

// Builds audio frames for tests and ties each one's lifetime to a C++ object. The static makers
// construct the frame in place and note in built_ whether that worked; the destructor and the
// moves go by that flag, so one holder at a time destructs a frame. The setters change the held
// frame and return the holder for chaining. Reading back turns either sample format into floats,
// so tests can compare them alike.
class AudioFrame {
public:
    AudioFrame() { ZelSharedPtrConstructEmpty(&frame_.base.sp); }
    // count samples (over all channels) of format, each = value ("in16": value x 32767).
    static AudioFrame Filled(ZelUint code, ZelUint32 count, ZelUint32 rate, ZelUint32 channels, float value,
                             ZelAllocator *allocator)
    {
        AudioFrame f;
        const ZelMediaFormat format{code};
        // The size is in bytes while count covers all channels: 320 "in16" samples in stereo are
        // 640 bytes, 160 samples per channel. No data is passed here; Fill writes the values
        // afterwards.
        f.built_ = ZelAudioFrameImplConstruct(&f.frame_, &format, nullptr, count * (code == ZEL_AUDIO_FORMAT_FL32 ? 4 : 2),
                                              count, rate, channels, nullptr, allocator) != nullptr;
        // A failed construction marks the test failed but does not stop it; the caller still gets
        // a holder, with built() false.
        EXPECT_TRUE(f.built_);
        if (f.built_) f.Fill(value);
        return f;
    }
    static AudioFrame FromInt16(const std::vector<std::int16_t> &samples, ZelUint32 rate, ZelUint32 channels,
                                ZelAllocator *allocator)
    {
        AudioFrame f;
        const ZelMediaFormat format{ZEL_AUDIO_FORMAT_IN16};
        f.built_ = ZelAudioFrameImplConstruct(&f.frame_, &format, samples.data(), ZelUint32(samples.size() * 2),
                                              ZelUint32(samples.size()), rate, channels, nullptr, allocator) != nullptr;
        EXPECT_TRUE(f.built_);
        return f;
    }
    static AudioFrame FromFloat(const std::vector<float> &samples, ZelUint32 rate, ZelUint32 channels, ZelAllocator *allocator)
    {
        AudioFrame f;
        const ZelMediaFormat format{ZEL_AUDIO_FORMAT_FL32};
        f.built_ = ZelAudioFrameImplConstruct(&f.frame_, &format, samples.data(), ZelUint32(samples.size() * 4),
                                              ZelUint32(samples.size()), rate, channels, nullptr, allocator) != nullptr;
        EXPECT_TRUE(f.built_);
        return f;
    }
    // Takes the frame over bit by bit, without a new reference; clearing o.built_ keeps the source
    // from destructing it too.
    AudioFrame(AudioFrame &&o) noexcept : frame_(o.frame_), built_(o.built_) { o.built_ = false; }
    AudioFrame &operator=(AudioFrame &&o) noexcept
    {
        // The frame held before goes to o and lives until o is destructed.
        std::swap(frame_, o.frame_);
        std::swap(built_, o.built_);
        return *this;
    }
    ~AudioFrame()
    {
        if (built_) ZelAudioFrameDestruct(&frame_);
    }

    ZelAudioFrame *get() { return &frame_; }
    operator ZelAudioFrame *() { return &frame_; }
    bool built() const { return built_; }

    // The result is an lvalue reference and the class cannot be copied, so name the holder first,
    // then chain the setters on it.
    AudioFrame &Times(ZelInt64 elapsed, ZelInt64 timestamp = 1)
    {
        EXPECT_TRUE(ZelMediaFrameSetTimes(&frame_.base, elapsed, timestamp));
        return *this;
    }
    AudioFrame &Speech(bool speech)
    {
        EXPECT_TRUE(ZelAudioFrameSetSpeechDetected(&frame_, speech));
        return *this;
    }
    AudioFrame &Discontinuous(bool d)
    {
        EXPECT_TRUE(ZelAudioFrameSetDiscontinuous(&frame_, d));
        return *this;
    }
    void Fill(float value)
    {
        const ZelUint32 n = ZelAudioFrameGetNumberOfSamples(&frame_);
        if (ZelAudioFrameGetFormat(&frame_).code == ZEL_AUDIO_FORMAT_FL32) {
            auto *p = static_cast<float *>(ZelAudioFrameGetData(&frame_));
            for (ZelUint32 i = 0; i < n; ++i) p[i] = value;
        } else {
            auto *p = static_cast<std::int16_t *>(ZelAudioFrameGetData(&frame_));
            // The cast drops the fraction: 0.5 gives 16383. Keep value within -1 to 1, or the
            // product does not fit 16 bits.
            for (ZelUint32 i = 0; i < n; ++i) p[i] = std::int16_t(value * 32767);
        }
    }
    // The samples as floats of full scale 1.0.
    std::vector<float> Samples() const { return SamplesOf(&frame_); }
    static std::vector<float> SamplesOf(const ZelAudioFrame *frame)
    {
        const ZelUint32 n = ZelAudioFrameGetNumberOfSamples(frame);
        std::vector<float> out(n);
        if (ZelAudioFrameGetFormat(frame).code == ZEL_AUDIO_FORMAT_FL32) {
            std::memcpy(out.data(), ZelAudioFrameGetData(frame), n * sizeof(float));
        } else {
            const auto *p = static_cast<const std::int16_t *>(ZelAudioFrameGetData(frame));
            // Divides by 32768, not Fill's 32767, so a 1.0 filled as "in16" reads back as about
            // 0.99997; compare with a tolerance.
            for (ZelUint32 i = 0; i < n; ++i) out[i] = p[i] / 32768.0f;
        }
        return out;
    }

private:
    ZelAudioFrame frame_;
    bool built_ = false;
};

} // namespace zeltest

#endif
