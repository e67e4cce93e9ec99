// link: zel_ui zel_base JNI::JVM
// One frame of a 3 x 3 tile scene of 640x360 I420 video items (each given a new frame every
// pass, so every pass uploads nine frames) drawn by the off-screen scene on Mesa's EGL, finished
// with glFinish so that the drawing is measured, not queued. The counter "budget_share" is the
// frame's time over the 33.3 ms budget of a 30 frames-a-second scene (below 1 fits). Beside it
// the window's frame renderer alone draws the same nine frames into the nine tile rectangles of
// a 1920x1080 texture view (one upload, draw and swap each); the ratio to report is the
// renderer's time / the scene's.
// Run: taskset -c N build/bench/bench/ZelOpenGlScene_bench (a Release tree: docs/benchmarks.md).
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Ui/ZelOpenGlScene.h"
#include "Ui/ZelSceneVideoItem.h"
#include "Ui/ZelOpenGlRenderer.h"
#include "Ui/ZelUi.h"
#include "Ui/ZelWindow.h"
#include "ZelBenchJvm.h"
#include "jvm/ZelJvmTextureView.h"

namespace {

constexpr int kTileWidth = 640, kTileHeight = 360, kTiles = 3;

// One 640x360 I420 tile with ramps in it, the same bytes for both sides.
void MakeTileFrame(ZelVideoFrame *frame, ZelAllocator *a)
{
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    std::vector<ZelUint8> pixels(kTileWidth * kTileHeight * 3 / 2);
    for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<ZelUint8>(16 + k % 200);
    ZelVideoFrameConstructWithFormat(frame, &i420, kTileWidth, kTileHeight, pixels.data(), pixels.size(), nullptr, a);
}

void BM_SceneNineTiles(benchmark::State &state)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    if (!ZelUiInitialize()) {
        state.SkipWithError("modules did not come up");
        return;
    }
    ZelOpenGlScene scene;
    // A limit far above what is drawn: the pass never waits for its next frame time.
    const ZelOpenGlSceneConfig config = {{1, 1, 1, 1}, 1000000000u};
    if (ZelOpenGlSceneConstruct(&scene, nullptr, kTileWidth * kTiles, kTileHeight * kTiles, &config, nullptr, nullptr, a) == nullptr) {
        state.SkipWithError("no off-screen scene");
        ZelUiUninitialize();
        return;
    }
    ZelSceneView view;
    ZelSceneViewConstruct(&view, nullptr, a);
    const ZelSceneRect r = {0, 0, kTileWidth * kTiles, kTileHeight * kTiles};
    ZelSceneViewSetRect(&view, &r);
    ZelSceneViewSetProjection(&view, kTiles, kTiles, -1, 1, 1);
    ZelOpenGlSceneAddView(&scene, &view);
    std::vector<ZelSceneVideoItem> items(kTiles * kTiles);
    for (int i = 0; i < kTiles * kTiles; ++i) {
        ZelSceneVideoItemConstruct(&items[i], a);
        const double x0 = i % kTiles - kTiles / 2.0, y0 = i / kTiles - kTiles / 2.0;
        ZelSceneVideoItemSetRect(&items[i], x0, y0, x0 + 1, y0 + 1, 0);
        ZelSceneGroupAddItem(&ZelSceneViewGet(&view)->root, &items[i].header);
    }
    ZelVideoFrame frame;
    MakeTileFrame(&frame, a);
    ZelOpenGlContextMakeCurrent(&scene.impl->context);
    ZelVector_ZelSceneView views;
    ZelVector_ZelSceneViewConstruct(&views, a);
    double seconds = 0;
    for (auto _ : state) {
        for (auto &item : items) ZelSceneVideoItemAddFrame(&item, &frame);
        const auto start = std::chrono::steady_clock::now();
        ZelSceneRender_(&scene, &views);
        glFinish();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds += s;
        state.SetIterationTime(s);
    }
    state.counters["budget_share"] = state.iterations() == 0 ? 0 : seconds / static_cast<double>(state.iterations()) / (1.0 / 30);
    state.SetItemsProcessed(state.iterations());
    ZelVector_ZelSceneViewDestruct(&views);
    ZelOpenGlContextClearCurrent(&scene.impl->context);
    for (auto &item : items) ZelSceneGroupRemoveItem(&ZelSceneViewGet(&view)->root, &item.header);
    ZelOpenGlSceneDestruct(&scene);
    for (auto &item : items) ZelSceneVideoItemDestruct(&item);
    ZelVideoFrameDestruct(&frame);
    ZelSharedPtrDestruct(&view);
    ZelUiUninitialize();
}
BENCHMARK(BM_SceneNineTiles)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RendererNineTiles(benchmark::State &state)
{
    // One VM per process: started on the first run and kept, as are the window and renderer.
    static JavaVM *vm = nullptr;
    static JNIEnv *env = nullptr;
    static std::string error;
    static const bool started = zelbench::StartJvm("android/view/TextureView.class", &vm, &env, &error);
    if (!started) {
        state.SkipWithError(error.c_str());
        return;
    }
    ZelAllocator *a = ZelAllocatorGetDefault();
    static ZelWindow window{}; // lives to the end of the program, as the VM does
    static ZelOpenGlRenderer renderer{};
    static bool made = false;
    if (!made) {
        jobject view = ZelUiInitialize() ? zeltest::NewTextureView(env, kTileWidth * kTiles, kTileHeight * kTiles) : nullptr;
        if (view == nullptr || ZelWindowConstruct(&window, kTileWidth * kTiles, kTileHeight * kTiles, nullptr, nullptr, a) == nullptr) {
            state.SkipWithError("no window");
            return;
        }
        window.viewId.view = env->NewGlobalRef(view);
        if (ZelOpenGlRendererConstruct(&renderer, &window, a) == nullptr) {
            state.SkipWithError("no renderer");
            return;
        }
        made = true;
    }
    ZelVideoFrame frame;
    MakeTileFrame(&frame, a);
    for (auto _ : state) {
        for (int i = 0; i < kTiles * kTiles; ++i) {
            const ZelRenderRect rect = {i % kTiles * kTileWidth, i / kTiles * kTileHeight, (i % kTiles + 1) * kTileWidth,
                                        (i / kTiles + 1) * kTileHeight};
            if (ZelOpenGlRendererRenderImageToTextureV2(&renderer, &frame, &rect) != 1) {
                state.SkipWithError("drawing failed");
                ZelVideoFrameDestruct(&frame);
                return;
            }
        }
        ZelOpenGlContextMakeCurrent(&renderer.context);
        glFinish();
        ZelOpenGlContextClearCurrent(&renderer.context);
    }
    state.SetItemsProcessed(state.iterations());
    ZelVideoFrameDestruct(&frame);
}
BENCHMARK(BM_RendererNineTiles)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
