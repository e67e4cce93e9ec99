// What a call's media looks like to a test that drives the endpoints' own devices: the pictures
// the tiles of a side's view renderer were handed (the library's tile layout with each picture
// recorded on its way in), a side's camera pattern filmed into the capturer under a camera the
// endpoint detected, and what the OpenSL ES stand-in's player played. Shared by the C main road
// and the Java one.
#ifndef ZEL_TESTS_MAINROAD_MEDIA_H
#define ZEL_TESTS_MAINROAD_MEDIA_H

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoLocalCameraInternal.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "TesmoClient/Internal/TesmoSurfacelessWindow_test.h"
#include "TesmoClient/TesmoLocalRenderer.h"
#include "ZelOpenSLStandIn.h"
#include "common/ZelVideoPictureKit.h"

namespace mainroad_test {

// The pictures each side's view renderer was handed: how many, their size, and the mean luma of
// the left and right quarters of the last. Its tile calls are installed with the renderers'
// surface (tesmo_test::SurfacelessRenderers(media.tiles())); the endpoints, and with them their
// view renderers, go before it (a renderer that outlives it is a failure).
class ViewPictures {
public:
    ViewPictures() { Current() = this; }
    ~ViewPictures()
    {
        Drop();
        {
            std::lock_guard<std::mutex> lock(CurrentLock());
            Current() = nullptr;
        }
        Tiles::OutlivedBy("ViewPictures");
    }
    ViewPictures(const ViewPictures &) = delete;
    ViewPictures &operator=(const ViewPictures &) = delete;
    const TesmoTilesCalls_ *tiles() const { return Tiles::Calls(); }

    // Side i's pictures are those of the endpoint's (only) view renderer, once it exists.
    bool Watch(int i, const TesmoEndpoint *endpoint)
    {
        auto *e = static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(endpoint));
        if (e == nullptr) return false;
        bool kept = false;
        ZelMutexLock(&e->viewMutex);
        auto first = ZelList_TesmoObjectHandleBegin(&e->viewRenderers), end = ZelList_TesmoObjectHandleEnd(&e->viewRenderers);
        if (first.node != end.node) {
            const ZelSharedPtr *renderer = &reinterpret_cast<ZelListNode_TesmoObjectHandle *>(first.node)->element;
            std::lock_guard<std::mutex> lock(m_);
            if (!have_[i]) kept = have_[i] = ZelSharedPtrConstructCopy(&renderers_[i], renderer) != nullptr;
        }
        ZelMutexUnlock(&e->viewMutex);
        return kept;
    }
    // Side i's view has shown a picture bright on the left (or on the right) of width x height.
    bool Saw(int i, bool brightLeft, ZelUint32 width, ZelUint32 height)
    {
        std::lock_guard<std::mutex> lock(m_);
        const Seen &s = seen_[i];
        const double bright = brightLeft ? s.left : s.right, dark = brightLeft ? s.right : s.left;
        return s.frames > 0 && bright > 150 && dark < 90 && s.width == width && s.height == height;
    }
    std::string Describe(int i)
    {
        std::lock_guard<std::mutex> lock(m_);
        const Seen &s = seen_[i];
        return std::to_string(s.frames) + " pictures " + std::to_string(s.width) + "x" + std::to_string(s.height) + " (left " +
               std::to_string(int(s.left)) + ", right " + std::to_string(int(s.right)) + ")";
    }
    // The renderers go (before their endpoints).
    void Drop()
    {
        for (int i = 0; i < 2; ++i) {
            ZelSharedPtr taken{};
            bool had;
            {
                std::lock_guard<std::mutex> lock(m_);
                had = have_[i];
                taken = renderers_[i];
                have_[i] = false;
            }
            if (had) ZelSharedPtrDestruct(&taken);
        }
    }

private:
    struct Seen {
        int frames = 0;
        ZelUint32 width = 0, height = 0;
        double left = 0, right = 0;
    };
    static void PutFrame(void *stream, const ZelVideoFrame *frame)
    {
        const TesmoTilesCalls_ *real = TesmoLocalRendererConferenceTilesCalls_();
        if (const TesmoLocalRendererStream *handle = real->streamGetHandle(stream)) {
            std::lock_guard<std::mutex> lock(CurrentLock());
            if (ViewPictures *self = Current()) self->Take(handle, frame);
        }
        real->streamPutFrame(stream, frame);
    }
    using Tiles = tesmo_test::RecordingTileCalls<&ViewPictures::PutFrame>;
    static ViewPictures *&Current()
    {
        static ViewPictures *current = nullptr;
        return current;
    }
    // Held while a picture is taken, so that the recorder does not go under it.
    static std::mutex &CurrentLock()
    {
        static std::mutex lock;
        return lock;
    }
    void Take(const TesmoLocalRendererStream *stream, const ZelVideoFrame *frame)
    {
        const ZelVideoFrameImpl *f = ZelVideoFrameGetImpl(frame);
        if (f == nullptr || f->width < 8 || f->height < 2 || f->planes[0].buffer == nullptr) return;
        const auto mean = [&](ZelUint32 from, ZelUint32 to) {
            double sum = 0;
            for (ZelUint32 y = 0; y < f->height; ++y) {
                const ZelUint8 *row = f->planes[0].buffer + f->planes[0].offset + std::size_t(y) * f->planes[0].pitch;
                for (ZelUint32 x = from; x < to; ++x) sum += row[x];
            }
            return sum / (double(to - from) * f->height);
        };
        const double l = mean(0, f->width / 4), r = mean(f->width * 3 / 4, f->width);
        std::lock_guard<std::mutex> lock(m_);
        for (int i = 0; i < 2; ++i)
            if (have_[i] && TesmoLocalRendererStreamIsInRenderer(stream, &renderers_[i])) seen_[i] = {seen_[i].frames + 1, f->width, f->height, l, r};
    }

    std::mutex m_;
    ZelSharedPtr renderers_[2]{};
    bool have_[2] = {false, false};
    Seen seen_[2];
};

// One picture of a side's pattern into the capturer under a camera the endpoint made: bright
// (220) on the side's half, dark (30) on the other, the chroma grey; each 33 ms after the last.
inline void FilmPattern(const ZelSharedPtr *camera, bool brightLeft, ZelUint32 width, ZelUint32 height, ZelInt64 *time)
{
    auto *impl = static_cast<TesmoLocalCameraImpl *>(ZelSharedPtrGet(camera));
    if (impl == nullptr || impl->capturer == nullptr) return;
    ZelVideoFrame picture;
    const ZelUint32 half = width / 2;
    if (!zeltest::MakeI420(&picture, width, height, [brightLeft, half](int plane, ZelUint32 x, ZelUint32) {
            if (plane != 0) return ZelUint8(128);
            return ZelUint8((x < half) == brightLeft ? 220 : 30);
        }))
        return;
    *time += 33333333;
    ZelMediaFrameSetTimes(&picture.base, *time, *time);
    ZelVideoCapturerDeliverFrame(impl->capturer, &picture);
    ZelVideoFrameDestruct(&picture);
}

// What the OpenSL ES stand-in's player played, installed as its sink for the object's lifetime
// (reset with the stand-in: build it while no recorder or player exists): the last 400 ms of
// the playback's 16-kHz mono, and the pitch of what sounds in them (0 while less than 100 ms of
// it sounds). A loaded machine plays with gaps: only the 20-ms blocks that sound are measured.
class PlayedTone {
public:
    PlayedTone(double recorderTone, double amplitude)
    {
        ZelSLStandInReset();
        ZelSLStandInSetRecorderTone(recorderTone, amplitude);
        ZelSLStandInSetPlayerSink(Sink, this);
    }
    ~PlayedTone() { ZelSLStandInSetPlayerSink(nullptr, nullptr); }
    PlayedTone(const PlayedTone &) = delete;
    PlayedTone &operator=(const PlayedTone &) = delete;
    double Pitch()
    {
        std::lock_guard<std::mutex> lock(m_);
        std::size_t sounding = 0;
        int crossings = 0;
        for (std::size_t at = 0; at + kBlock <= last_.size(); at += kBlock) {
            const auto block = last_.begin() + std::ptrdiff_t(at);
            const auto loudest = std::max_element(block, block + kBlock, [](SLint16 a, SLint16 b) { return std::abs(int(a)) < std::abs(int(b)); });
            if (std::abs(int(*loudest)) < 600) continue;
            sounding += kBlock;
            for (std::size_t i = 1; i < kBlock; ++i) crossings += (block[i - 1] < 0) != (block[i] < 0);
        }
        if (sounding < 16000 / 10) return 0;
        return crossings / 2.0 * 16000.0 / double(sounding);
    }

private:
    static constexpr std::size_t kWindow = 16000 * 2 / 5, kBlock = 16000 / 50;
    static void Sink(void *data, const SLint16 *samples, SLuint32 count)
    {
        auto *self = static_cast<PlayedTone *>(data);
        std::lock_guard<std::mutex> lock(self->m_);
        self->last_.insert(self->last_.end(), samples, samples + count);
        if (self->last_.size() > kWindow) self->last_.erase(self->last_.begin(), self->last_.end() - std::ptrdiff_t(kWindow));
    }
    std::mutex m_;
    std::vector<SLint16> last_;
};

} // namespace mainroad_test

#endif
