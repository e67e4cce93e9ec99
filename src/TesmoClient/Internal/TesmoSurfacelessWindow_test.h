// Tests' window for local renderers on a machine without a display: a window that never gets a
// drawing surface, so the renderer runs its tile layout and its streams but builds no scene.
// Installed for the lifetime of the object, the tile layout with it when one is given.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_SURFACELESS_WINDOW_TEST_H
#define TESMO_CLIENT_INTERNAL_TESMO_SURFACELESS_WINDOW_TEST_H

#include <map>
#include <mutex>

#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"

namespace tesmo_test {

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
// layout itself keeps none): the last one's size. One at a time.
class PictureTiles {
public:
    PictureTiles() : calls_(*TesmoLocalRendererConferenceTilesCalls_())
    {
        Current() = this;
        calls_.streamPutFrame = [](void *stream, const ZelVideoFrame *frame) {
            const TesmoTilesCalls_ *real = TesmoLocalRendererConferenceTilesCalls_();
            if (const TesmoLocalRendererStream *handle = real->streamGetHandle(stream)) {
                const ZelVideoFrameImpl *f = ZelVideoFrameGetImpl(frame);
                std::lock_guard<std::mutex> lock(Current()->mutex_);
                Seen &seen = Current()->seen_[handle->object];
                ++seen.frames;
                seen.width = f->width;
                seen.height = f->height;
            }
            real->streamPutFrame(stream, frame);
        };
    }
    ~PictureTiles() { Current() = nullptr; }
    PictureTiles(const PictureTiles &) = delete;
    PictureTiles &operator=(const PictureTiles &) = delete;
    const TesmoTilesCalls_ *calls() const { return &calls_; }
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
    static PictureTiles *&Current()
    {
        static PictureTiles *current = nullptr;
        return current;
    }
    TesmoTilesCalls_ calls_;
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
