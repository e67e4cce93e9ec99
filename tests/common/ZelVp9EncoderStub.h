// A scripted VP9 encoder for the tests of the VP9 encoder plug-in: while a Vp9EncoderScript lives, ZelVp9EncoderEncodeFromVideoFrame hands out its canned
// superframes in turn (cycling), each as one coded picture per layer through the plug-in's buffer
// callbacks, with the scripted temporal id, quantisers and status. A layer larger than the
// plug-in's buffer gives status 14 as the real encoder does. The canned pictures come from
// fixtures made once with vpxenc (Vp9EncoderScript::LoadIvf).
#ifndef ZEL_TESTS_COMMON_VP9_ENCODER_STUB_H
#define ZEL_TESTS_COMMON_VP9_ENCODER_STUB_H

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"
#include "common/ZelTestSync.h"

namespace zeltest {

struct Vp9CannedSuperframe {
    ZelUint32 tId = 0;
    std::vector<std::vector<ZelUint8>> layers; // lowest spatial layer first
    std::vector<ZelInt32> qps;                 // one per layer (30 when missing)
    ZelInt32 status = 0;                       // returned before any layer is coded
    bool gdDropped = false;
};

class Vp9EncoderScript {
public:
    Vp9EncoderScript();
    ~Vp9EncoderScript();
    Vp9EncoderScript(const Vp9EncoderScript &) = delete;
    Vp9EncoderScript &operator=(const Vp9EncoderScript &) = delete;

    // The frames of an IVF file, in order; empty when it cannot be read.
    static std::vector<std::vector<ZelUint8>> LoadIvf(const std::string &path);

    std::vector<Vp9CannedSuperframe> frames;
    // When set, the call with this number (1 = the first) waits for the gate before it codes.
    int holdCall = 0;
    Gate *hold = nullptr;

    struct Call {
        std::array<ZelInt32, 3> frameTypes;
        ZelUint32 width, height;
    };
    std::vector<Call> Calls() const;
    int CallCount() const;
    // Bounded wait until the encoder was called n times in all.
    bool WaitForCalls(int n);

    ZelInt32 Encode(ZelVp9Encoder *encoder, const ZelInt32 frameTypes[3], const ZelVideoFrame *frame,
                    ZelVp9EncoderAcquireBufferFn acquire, ZelVp9EncoderReleaseBufferFn release, void *userData);
    static Vp9EncoderScript *Current();

private:
    mutable std::mutex mutex_;
    std::condition_variable called_;
    std::vector<Call> calls_;
    std::size_t next_ = 0;
    ZelUint32 sinceTl0_ = 0;
};

} // namespace zeltest

#endif
