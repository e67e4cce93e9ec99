// Tests' window for local renderers on a machine without a display: a window that never gets a
// drawing surface, so the renderer runs its tile layout and its streams but builds no scene.
// Installed for the lifetime of the object, the tile layout with it when one is given.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_SURFACELESS_WINDOW_TEST_H
#define TESMO_CLIENT_INTERNAL_TESMO_SURFACELESS_WINDOW_TEST_H

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"

namespace tesmo_test {

// The library's tile layout with its picture entry replaced by `PutFrame`, for a test's recorder
// of what the tiles are handed. A renderer calls the table it was made with until it goes, and
// its owner (an endpoint, say) may let it go after the recorder: the table is in static storage,
// so that such a renderer reaches the library's layout and never a dead recorder's table. The
// layouts made through it and not yet destroyed are counted: a recorder that goes while one
// lives reports it (OutlivedBy), since what that renderer shows afterwards is no longer recorded
// and its owner's teardown has left the test's scope.
template <void (*PutFrame)(void *stream, const ZelVideoFrame *frame)>
class RecordingTileCalls {
public:
    static const TesmoTilesCalls_ *Calls()
    {
        static const TesmoTilesCalls_ calls = [] {
            TesmoTilesCalls_ c = *TesmoLocalRendererConferenceTilesCalls_();
            c.construct = [](ZelInt32 a, ZelInt32 b, ZelInt32 cc, ZelInt32 d, ZelInt32 e, ZelInt32 f, ZelInt32 g, double h, void *user,
                             ZelAllocator *allocator) -> void * {
                void *layout = TesmoLocalRendererConferenceTilesCalls_()->construct(a, b, cc, d, e, f, g, h, user, allocator);
                if (layout != nullptr) ++Live();
                return layout;
            };
            c.destruct = [](void *layout) {
                TesmoLocalRendererConferenceTilesCalls_()->destruct(layout);
                if (layout != nullptr) --Live();
            };
            c.streamPutFrame = PutFrame;
            return c;
        }();
        return &calls;
    }
    // The layouts (one per renderer) made through the calls and still alive.
    static int Layouts() { return Live().load(); }
    // A failure when renderers made through the calls outlive `recorder` (its destructor's check).
    static void OutlivedBy(const char *recorder)
    {
        if (const int n = Layouts())
            ADD_FAILURE() << n << " renderer(s) made with the tile calls of " << recorder
                          << " outlive it: their owners (endpoints, calls) must go before it";
    }

private:
    static std::atomic<int> &Live()
    {
        static std::atomic<int> live{0};
        return live;
    }
};

inline const TesmoRendererSurfaceCalls_ *SurfacelessWindowCalls()
{
    static int window;
    static const TesmoRendererSurfaceCalls_ calls = [] {
        TesmoRendererSurfaceCalls_ w{};
        w.windowConstructOnScreen = [](const char *, const ZelScreen *, ZelInt32, ZelInt32, void (*)(void *, ZelInt32, const void *, void *),
                                       void *, ZelAllocator *) -> void * { return &window; };
        w.windowConstructInView = [](const void *, const TesmoTilesRect_ *, void (*)(void *, ZelInt32, const void *, void *), void *,
                                     ZelAllocator *) -> void * { return &window; };
        w.windowDestruct = [](void *) {};
        w.windowShow = [](void *) {};
        w.windowSetPosition = [](void *, const TesmoTilesRect_ *) {};
        w.windowHasSurface = [](void *) -> ZelBool { return false; };
        w.windowGetScale = [](void *) { return 1.0f; };
        w.windowGetRect = [](void *) { return TesmoTilesRect_{0, 0, 1280, 720}; };
        w.windowGetView = [](void *) -> jobject { return nullptr; };
        w.windowGetParentView = [](void *) -> jobject { return nullptr; };
        w.sceneConstruct = [](const jobject *, ZelInt32, ZelInt32, const TesmoSceneOptions_ *, void *, ZelAllocator *) -> void * {
            return nullptr;
        };
        w.sceneDestruct = [](void *) {};
        w.sceneStart = [](void *) {};
        w.sceneStop = [](void *) {};
        w.sceneSetSize = [](void *, ZelInt32, ZelInt32) {};
        w.sceneAddView = [](void *, const void *) -> ZelBool { return false; };
        w.sceneRemoveView = [](void *, const void *) {};
        w.sceneFrameInterval = [](void *) -> ZelInt64 { return 0; };
        w.sceneTotalFrames = [](void *) -> ZelUint32 { return 0; };
        w.sceneTotalPixels = [](void *) -> ZelUint32 { return 0; };
        return w;
    }();
    return &calls;
}

// The library's tile layout with the pictures its tiles are handed counted per stream (the
// layout itself keeps none): the last one's size. One at a time; the renderers made with its
// calls go before it.
class PictureTiles {
public:
    PictureTiles() { Current() = this; }
    ~PictureTiles()
    {
        {
            std::lock_guard<std::mutex> lock(CurrentLock());
            Current() = nullptr;
        }
        Tiles::OutlivedBy("PictureTiles");
    }
    PictureTiles(const PictureTiles &) = delete;
    PictureTiles &operator=(const PictureTiles &) = delete;
    const TesmoTilesCalls_ *calls() const { return Tiles::Calls(); }
    struct Seen {
        int frames = 0;
        ZelUint32 width = 0, height = 0;
    };
    Seen Of(const TesmoLocalRendererStream *stream)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = seen_.find(stream->object);
        return it == seen_.end() ? Seen{} : it->second;
    }

private:
    static void PutFrame(void *stream, const ZelVideoFrame *frame)
    {
        const TesmoTilesCalls_ *real = TesmoLocalRendererConferenceTilesCalls_();
        if (const TesmoLocalRendererStream *handle = real->streamGetHandle(stream)) {
            const ZelVideoFrameImpl *f = ZelVideoFrameGetImpl(frame);
            std::lock_guard<std::mutex> current(CurrentLock());
            if (PictureTiles *self = Current()) {
                std::lock_guard<std::mutex> lock(self->mutex_);
                Seen &seen = self->seen_[handle->object];
                ++seen.frames;
                seen.width = f->width;
                seen.height = f->height;
            }
        }
        real->streamPutFrame(stream, frame);
    }
    using Tiles = RecordingTileCalls<&PictureTiles::PutFrame>;
    static PictureTiles *&Current()
    {
        static PictureTiles *current = nullptr;
        return current;
    }
    // Held while a picture is counted, so that the recorder does not go under it.
    static std::mutex &CurrentLock()
    {
        static std::mutex lock;
        return lock;
    }
    std::mutex mutex_;
    std::map<const void *, Seen> seen_;
};

// Set while no renderer exists; the previous tables come back at the end.
class SurfacelessRenderers {
public:
    explicit SurfacelessRenderers(const TesmoTilesCalls_ *tiles = nullptr) : tiles_(tiles != nullptr)
    {
        TesmoLocalRendererSetSurfaceCalls_(SurfacelessWindowCalls());
        if (tiles_) TesmoLocalRendererSetTilesCalls_(tiles);
    }
    ~SurfacelessRenderers()
    {
        TesmoLocalRendererSetSurfaceCalls_(nullptr);
        if (tiles_) TesmoLocalRendererSetTilesCalls_(TesmoLocalRendererConferenceTilesCalls_());
    }
    SurfacelessRenderers(const SurfacelessRenderers &) = delete;
    SurfacelessRenderers &operator=(const SurfacelessRenderers &) = delete;

private:
    bool tiles_;
};

} // namespace tesmo_test

#endif
