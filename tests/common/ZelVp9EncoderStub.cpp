/*
 * Stands in for the VP9 encoder in tests: the encode function registered at program start looks up
 * the one living script through a process-wide atomic pointer and hands the call to it. Encode
 * records the call, takes the next canned superframe and copies its layers into buffers got from
 * acquire and given back through release. The script's mutex guards the recorded calls and the
 * position in the clip, so a test can wait for or read calls while another thread is inside
 * Encode. Without a living script each encode call fails with InvalidCodec.
 */
#include "common/ZelVp9EncoderStub.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "common/ZelTestSync.h"

namespace zeltest {

namespace {

std::atomic<Vp9EncoderScript *> gCurrent{nullptr};

} // namespace

Vp9EncoderScript::Vp9EncoderScript()
{
    Vp9EncoderScript *before = gCurrent.exchange(this);
    EXPECT_EQ(before, nullptr) << "one VP9 encoder script at a time";
}

Vp9EncoderScript::~Vp9EncoderScript() { gCurrent.store(nullptr); }

Vp9EncoderScript *Vp9EncoderScript::Current() { return gCurrent.load(); }

std::vector<std::vector<ZelUint8>> Vp9EncoderScript::LoadIvf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<ZelUint8> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<ZelUint8>> out;
    if (d.size() < 32 || std::memcmp(d.data(), "DKIF", 4) != 0) return out;
    for (std::size_t p = 32; p + 12 <= d.size();) {
        const std::size_t n = d[p] | (d[p + 1] << 8) | (d[p + 2] << 16) | (std::size_t(d[p + 3]) << 24);
        // A frame cut short drops the whole clip, while a tail under 12 bytes ends the loop. The
        // size is little-endian: bytes 7A 0E 00 00 give 3706.
        if (p + 12 + n > d.size()) return {};
        out.emplace_back(d.begin() + std::ptrdiff_t(p + 12), d.begin() + std::ptrdiff_t(p + 12 + n));
        p += 12 + n;
    }
    return out;
}

std::vector<Vp9EncoderScript::Call> Vp9EncoderScript::Calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

bool Vp9EncoderScript::WaitForCalls(int n)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return called_.wait_for(lock, kPatience, [&] { return int(calls_.size()) >= n; });
}

int Vp9EncoderScript::CallCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return int(calls_.size());
}

ZelInt32 Vp9EncoderScript::Encode(ZelVp9Encoder *encoder, const ZelInt32 frameTypes[3], const ZelVideoFrame *frame,
                                  ZelVp9EncoderAcquireBufferFn acquire, ZelVp9EncoderReleaseBufferFn release, void *userData)
{
    Vp9CannedSuperframe f;
    Gate *hold = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
        calls_.push_back({{frameTypes[0], frameTypes[1], frameTypes[2]}, impl->width, impl->height});
        called_.notify_all();
        if (frames.empty()) return ZEL_VP9_STATUS_InvalidCodec;
        // Cycles: with three frames, calls 1 to 4 take 0, 1, 2, 0. The copy is made under the
        // lock, since coding goes on without it.
        f = frames[next_++ % frames.size()];
        if (int(calls_.size()) == holdCall) hold = this->hold;
    }
    // Waits with the mutex released; otherwise WaitForCalls and Calls would block for as long as
    // the gate stays shut.
    if (hold != nullptr) {
        EXPECT_TRUE(hold->Wait());
    }
    encoder->gdFrameDropped = f.gdDropped;
    if (f.status != 0) return f.status;
    encoder->tId = f.tId;
    // Counts pictures since the last one of temporal layer 0 that was coded in full: tIds 0, 2, 1,
    // 2, 0 give offsets 1, 1, 2, 3, 4.
    encoder->picIdOffset = ++sinceTl0_;
    for (std::size_t s = 0; s < f.layers.size(); ++s) {
        encoder->sId = ZelUint32(s);
        encoder->qp = s < f.qps.size() ? f.qps[s] : 30;
        ZelUint32 scratch = 0;
        ZelDataBuffer *b = acquire(0, &scratch, userData);
        if (b == nullptr) return ZEL_VP9_STATUS_OutputBufferCallback;
        const std::vector<ZelUint8> &layer = f.layers[s];
        if (ZelDataBufferGetCapacity(b) < layer.size()) {
            b->length = 0;
            release(0, b, userData);
            return ZEL_VP9_STATUS_DataBufferTooSmall;
        }
        if (!layer.empty()) std::memcpy(b->data, layer.data(), layer.size());
        b->length = ZelUint(layer.size());
        release(0, b, userData);
    }
    if (f.tId == 0) sinceTl0_ = 0;
    return ZEL_VP9_STATUS_Ok;
}

} // namespace zeltest

namespace {

// The encode call of every program that links this helper, set when the program starts.
ZelInt32 ScriptedEncode(ZelVp9Encoder *encoder, const ZelInt32 frameTypes[3], const ZelVideoFrame *frame,
                        ZelVp9EncoderAcquireBufferFn acquire, ZelVp9EncoderReleaseBufferFn release, void *userData,
                        const ZelInt32[3])
{
    zeltest::Vp9EncoderScript *script = zeltest::Vp9EncoderScript::Current();
    if (script == nullptr) return ZEL_VP9_STATUS_InvalidCodec;
    return script->Encode(encoder, frameTypes, frame, acquire, release, userData);
}

struct Install {
    Install() { ZelVp9EncoderSetEncodeFunction(ScriptedEncode); }
} gInstall;

} // namespace
