/*
 * Fills a decoder call table with functions that run libvpx, and installs that table during static
 * initialisation. State for a decoder record lives in a map keyed by the record's address, added
 * on construct and dropped on destruct. Decode copies the last frame libvpx yields into that
 * state, and the later frame call copies it into a new I420 frame and marks it taken. A script
 * object, reached through one global pointer, is asked first in each decode and can hold the call,
 * force its result or replace libvpx with a grey picture.
 */
#include "common/ZelVp9TestDecoder.h"

#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <atomic>
#include <cstring>
#include <map>
#include <new>

#include "Utils/ZelMediaFormat.h"

namespace zeltest {

namespace {

// Atomic because tests set it while decoder calls may read it on other threads. It guards the
// pointer only, so a script must outlive the calls that use it.
std::atomic<Vp9DecoderScript *> gCurrent{nullptr};

// The test decoder's state of each decoder record, which has no place of its own for it.
std::mutex gImplsMutex;
std::map<const ZelVp9Decoder *, struct Impl *> gImpls;

constexpr ZelUint32 kStubSize = 16;

struct Impl {
    vpx_codec_ctx_t codec;
    bool codecReady = false;
    bool havePicture = false; // a picture was decoded since the last reset or take
    ZelUint32 timestamp = 0;
    ZelUint32 width = 0, height = 0;
    std::vector<ZelUint8> planes[3];
    ZelUint32 pitches[3] = {};
};

Impl *ImplOf(const ZelVp9Decoder *decoder)
{
    // The lock covers the lookup, not the Impl it finds, so a decoder must not be destructed while
    // another call on it runs.
    std::lock_guard<std::mutex> lock(gImplsMutex);
    auto it = gImpls.find(decoder);
    return it != gImpls.end() ? it->second : nullptr;
}

void SetImpl(const ZelVp9Decoder *decoder, Impl *impl)
{
    std::lock_guard<std::mutex> lock(gImplsMutex);
    if (impl != nullptr) gImpls[decoder] = impl;
    else gImpls.erase(decoder);
}

// Copies the pixels because libvpx's image stays valid only until the next decode on that context.
// Another pixel format returns false and leaves the previous picture untouched.
bool CopyImage(Impl *impl, const vpx_image_t *img)
{
    if (img->fmt != VPX_IMG_FMT_I420) return false;
    impl->width = img->d_w;
    impl->height = img->d_h;
    for (int p = 0; p < 3; ++p) {
        // Chroma sizes round up, so an odd picture keeps its last column and row: 17 x 9 luma
        // gives 9 x 5 chroma.
        const ZelUint32 w = p == 0 ? img->d_w : (img->d_w + 1) / 2, h = p == 0 ? img->d_h : (img->d_h + 1) / 2;
        impl->pitches[p] = w;
        impl->planes[p].resize(std::size_t(w) * h);
        // Goes row by row because libvpx's stride can be wider than the picture, while the copy is
        // packed with pitch equal to width.
        for (ZelUint32 y = 0; y < h; ++y)
            std::memcpy(impl->planes[p].data() + std::size_t(y) * w, img->planes[p] + std::ptrdiff_t(y) * img->stride[p], w);
    }
    return true;
}

void StubPicture(Impl *impl)
{
    impl->width = impl->height = kStubSize;
    for (int p = 0; p < 3; ++p) {
        const ZelUint32 w = p == 0 ? kStubSize : kStubSize / 2;
        impl->pitches[p] = w;
        // The planes are square, 16 x 16 for luma and 8 x 8 for chroma; 128 in all three is mid
        // grey.
        impl->planes[p].assign(std::size_t(w) * w, 128);
    }
}

} // namespace

Vp9DecoderScript::Vp9DecoderScript()
{
    Vp9DecoderScript *before = gCurrent.exchange(this);
    EXPECT_EQ(before, nullptr) << "one VP9 decoder script at a time";
}

Vp9DecoderScript::~Vp9DecoderScript() { gCurrent.store(nullptr); }

Vp9DecoderScript *Vp9DecoderScript::Current() { return gCurrent.load(); }

std::vector<Vp9DecoderScript::Call> Vp9DecoderScript::Calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

int Vp9DecoderScript::CallCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return int(calls_.size());
}

bool Vp9DecoderScript::WaitForCalls(int n)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Calls recorded before the wait count too, so it returns at once if n are already there, and
    // false once kPatience runs out.
    return called_.wait_for(lock, kPatience, [&] { return int(calls_.size()) >= n; });
}

std::vector<ZelUint32> Vp9DecoderScript::TakenLayers() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return taken_;
}

void Vp9DecoderScript::Taken(ZelUint32 layer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    taken_.push_back(layer);
}

Vp9DecoderScript::Plan Vp9DecoderScript::Begin(const Call &call)
{
    Plan plan;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
        // One forced result is used up per call, in order: with {0, 5} queued the first call
        // decodes and the second returns 5.
        if (!statuses.empty()) {
            plan.status = statuses.front();
            statuses.pop_front();
        }
        // Compared after the push, so the first call is number 1 and the default holdCall of 0
        // matches none.
        if (int(calls_.size()) == holdCall) plan.hold = hold;
        called_.notify_all();
    }
    // Counted after the call is recorded, so a test woken by this counter already finds the call
    // in Calls().
    if (entered != nullptr) entered->Add();
    return plan;
}

} // namespace zeltest

namespace {

using zeltest::Impl;
using zeltest::ImplOf;
using zeltest::SetImpl;

ZelVp9Decoder *TestConstruct(ZelVp9Decoder *decoder, const ZelVp9DecCfg *cfg, ZelThreadPool *pool,
                                      ZelAllocator *allocator)
{
    void *memory = ZelAllocatorAllocate(allocator, sizeof(Impl));
    if (memory == nullptr) return nullptr;
    // Placement new, since the vectors inside need a real constructor; the destructor is therefore
    // run by hand before the memory goes back to the allocator.
    Impl *impl = new (memory) Impl;
    vpx_codec_dec_cfg_t vcfg{};
    vcfg.threads = 1;
    impl->codecReady = vpx_codec_dec_init(&impl->codec, vpx_codec_vp9_dx(), &vcfg, 0) == VPX_CODEC_OK;
    if (!impl->codecReady) {
        impl->~Impl();
        ZelAllocatorDeallocate(allocator, memory, sizeof(Impl));
        return nullptr;
    }
    // The record is written only once libvpx is ready, so a failed construct leaves it untouched
    // and adds no map entry.
    decoder->cfg = *cfg;
    decoder->pool = pool;
    decoder->allocator = allocator;
    SetImpl(decoder, impl);
    return decoder;
}

void TestDestruct(ZelVp9Decoder *decoder)
{
    auto *impl = ImplOf(decoder);
    if (impl == nullptr) return;
    if (impl->codecReady) vpx_codec_destroy(&impl->codec);
    impl->~Impl();
    ZelAllocatorDeallocate(decoder->allocator, impl, sizeof(Impl));
    SetImpl(decoder, nullptr);
}

ZelInt32 TestDecode(ZelVp9Decoder *decoder, const ZelDataBuffer *unit, ZelUint32 rtpTimestamp, ZelUint8 temporalLevel,
                    ZelUint8 spatialLevel, ZelUint32 *decodedLayers)
{
    auto *impl = ImplOf(decoder);
    // The capacity test comes first so that the loop reads only inside the buffer: a 1000-byte
    // unit needs a capacity of 1512.
    bool zeroTail = ZelDataBufferGetCapacity(unit) >= unit->length + 512;
    for (ZelUint i = 0; zeroTail && i < 512; ++i) zeroTail = unit->data[unit->length + i] == 0;
    zeltest::Vp9DecoderScript::Plan plan;
    zeltest::Vp9DecoderScript *script = zeltest::Vp9DecoderScript::Current();
    if (script != nullptr) plan = script->Begin({rtpTimestamp, temporalLevel, spatialLevel, unit->length, zeroTail});
    // Waits after Begin has released the script's mutex, so the test can still read the recorded
    // calls while this one is held.
    if (plan.hold != nullptr) {
        EXPECT_TRUE(plan.hold->Wait());
    }
    if (plan.status != 0) return plan.status;
    if (script != nullptr && script->stub) {
        StubPicture(impl);
    } else {
        if (spatialLevel != 0) return ZEL_VP9_STATUS_InvalidLayer; // one spatial layer
        if (vpx_codec_decode(&impl->codec, unit->data, unit->length, nullptr, 0) != VPX_CODEC_OK)
            return ZEL_VP9_STATUS_InvalidBitstream;
        vpx_codec_iter_t iter = nullptr;
        const vpx_image_t *img = nullptr;
        bool shown = false;
        while ((img = vpx_codec_get_frame(&impl->codec, &iter)) != nullptr) shown = CopyImage(impl, img);
        *decodedLayers = ZelUint32(spatialLevel) + 1;
        // A unit that shows nothing still succeeds, and a picture decoded earlier but not yet
        // taken stays ready with its own timestamp.
        if (!shown) return ZEL_VP9_STATUS_Ok;
    }
    *decodedLayers = ZelUint32(spatialLevel) + 1;
    impl->havePicture = true;
    impl->timestamp = rtpTimestamp;
    return ZEL_VP9_STATUS_Ok;
}

ZelInt32 TestFrameReset(ZelVp9Decoder *decoder)
{
    // Only the waiting picture is dropped; the libvpx context and the last picture size stay as
    // they were.
    ImplOf(decoder)->havePicture = false;
    return ZEL_VP9_STATUS_Ok;
}

ZelInt32 TestGetVideoFrame(ZelVp9Decoder *decoder, ZelUint32 layer, ZelVideoFrame *frame, ZelDecodedImageInfo *info,
                           ZelBool *interpolated)
{
    auto *impl = ImplOf(decoder);
    *interpolated = false;
    if (zeltest::Vp9DecoderScript *script = zeltest::Vp9DecoderScript::Current()) script->Taken(layer);
    if (!impl->havePicture) return ZEL_VP9_STATUS_NoReconImage;
    ZelMediaFormat format;
    ZelMediaFormatConstructFromString(&format, "I420");
    // Built aside first, so the caller's frame is not written when construction fails.
    ZelVideoFrame made;
    if (ZelVideoFrameConstructWithFormat(&made, &format, impl->width, impl->height, nullptr, 0, nullptr,
                                         decoder->allocator) == nullptr)
        return ZEL_VP9_STATUS_MemoryAllocation;
    const ZelVideoFrameImpl *fi = ZelVideoFrameGetImpl(&made);
    for (int p = 0; p < 3; ++p) {
        const ZelVideoPlane &pl = fi->planes[p];
        for (ZelUint32 y = 0; y < pl.height; ++y)
            std::memcpy(pl.buffer + pl.offset + std::size_t(y) * pl.pitch, impl->planes[p].data() + std::size_t(y) * impl->pitches[p],
                        pl.width);
    }
    ZelVideoFrameAssign(frame, &made);
    ZelVideoFrameDestruct(&made);
    info->timestamp = impl->timestamp;
    // A picture can be taken once; asking again gives NoReconImage until another decode shows one.
    impl->havePicture = false;
    return ZEL_VP9_STATUS_Ok;
}

ZelUint32 TestGetSLyrWidth(ZelVp9Decoder *decoder, ZelUint32 layer)
{
    (void)layer; // one picture size whatever the layer
    // Zero until a first picture is stored, then the size of the latest one, even after it was
    // taken.
    return ImplOf(decoder)->width;
}

ZelUint32 TestGetSLyrHeight(ZelVp9Decoder *decoder, ZelUint32) { return ImplOf(decoder)->height; }

const ZelVp9DecoderCalls kTestCalls = {TestConstruct,    TestDestruct,     TestDecode,       TestFrameReset,
                                       TestGetVideoFrame, TestGetSLyrWidth, TestGetSLyrHeight};

// A program that links this decoder decodes with it from the start, as the plug-in's tests and
// benchmark expect.
struct Install {
    Install() { ZelVp9DecoderSetCalls(&kTestCalls); }
} gInstall;

} // namespace

namespace zeltest {

const ZelVp9DecoderCalls *Vp9TestDecoderCalls() { return &kTestCalls; }

} // namespace zeltest
