// link: zel_ui zel_base JNI::JVM PkgConfig::ZEL_SWSCALE
// One 1280x720 I420 frame uploaded and drawn by the window's frame renderer (Mesa's EGL on a
// texture view's surface, finished with glFinish so that the drawing is measured, not queued),
// beside libswscale converting the same frame to RGBA on the processor. Items per second are
// frames; the ratio to report is swscale's time / the renderer's.
//
// The texture view comes from the Android framework stand-ins that the JVM tests compile (see
// ZelBenchJvm.h); without them the renderer's benchmark says so.
// Run: taskset -c N build/bench/bench/ZelOpenGlRenderer_bench
// (a Release tree: docs/benchmarks.md).
extern "C" {
#include <libswscale/swscale.h>
}

#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>
#include <jni.h>

#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Ui/ZelOpenGlRenderer.h"
#include "Ui/ZelUi.h"
#include "Ui/ZelWindow.h"
#include "ZelBenchJvm.h"
#include "jvm/ZelJvmTextureView.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

// A frame with a picture in it (ramps), the same bytes for both sides.
struct Frame {
    std::vector<ZelUint8> bytes = std::vector<ZelUint8>(kWidth * kHeight * 3 / 2);
    ZelUint8 *y = bytes.data(), *u = y + kWidth * kHeight, *v = u + kWidth * kHeight / 4;
    Frame()
    {
        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c) y[r * kWidth + c] = static_cast<ZelUint8>(16 + (c + r) % 220);
        for (int r = 0; r < kHeight / 2; ++r)
            for (int c = 0; c < kWidth / 2; ++c) {
                u[r * kWidth / 2 + c] = static_cast<ZelUint8>(64 + c % 128);
                v[r * kWidth / 2 + c] = static_cast<ZelUint8>(64 + r % 128);
            }
    }
};

struct Renderer {
    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
    ZelWindow window{};
    ZelOpenGlRenderer renderer{};
    ZelVideoFrame frame{};
    Frame pixels;
    std::string error;

    Renderer()
    {
        if (!zelbench::StartJvm("android/view/TextureView.class", &vm, &env, &error)) return;
        if (!ZelUiInitialize() || ZelWindowConstruct(&window, kWidth, kHeight, nullptr, nullptr, ZelAllocatorGetDefault()) == nullptr) {
            error = "modules did not come up";
            return;
        }
        jobject view = zeltest::NewTextureView(env, kWidth, kHeight);
        if (view == nullptr) {
            error = "no texture view";
            return;
        }
        window.viewId.view = env->NewGlobalRef(view);
        if (ZelOpenGlRendererConstruct(&renderer, &window, ZelAllocatorGetDefault()) == nullptr) {
            error = "no renderer";
            return;
        }
        ZelMediaFormat f;
        ZelMediaFormatConstructFromString(&f, "I420");
        const ZelVideoPlane planes[3] = {
            {pixels.y, kWidth * kHeight, kWidth, kHeight, kWidth, 1, 0},
            {pixels.u, kWidth * kHeight / 4, kWidth / 2, kHeight / 2, kWidth / 2, 1, 0},
            {pixels.v, kWidth * kHeight / 4, kWidth / 2, kHeight / 2, kWidth / 2, 1, 0},
        };
        if (ZelVideoFrameConstructFromBuffer(&frame, &f, pixels.bytes.data(), static_cast<ZelUint32>(pixels.bytes.size()), nullptr,
                                             nullptr, kWidth, kHeight, planes, 3, nullptr, ZelAllocatorGetDefault()) == nullptr) {
            error = "no frame";
            return;
        }
        // The first frame makes the textures and has the driver compile its shaders.
        const ZelRenderRect rect = {0, 0, kWidth, kHeight};
        if (ZelOpenGlRendererRenderImageToTextureV2(&renderer, &frame, &rect) != 1) error = "drawing failed";
    }
};

Renderer &Shared()
{
    static Renderer *r = new Renderer; // lives to the end of the program, as the VM does
    return *r;
}

void BM_RendererUploadAndDraw(benchmark::State &state)
{
    Renderer &r = Shared();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    const ZelRenderRect rect = {0, 0, kWidth, kHeight};
    for (auto _ : state) {
        if (ZelOpenGlRendererRenderImageToTextureV2(&r.renderer, &r.frame, &rect) != 1) {
            state.SkipWithError("drawing failed");
            return;
        }
        ZelOpenGlContextMakeCurrent(&r.renderer.context);
        glFinish();
        ZelOpenGlContextClearCurrent(&r.renderer.context);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RendererUploadAndDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SwscaleI420ToRgba(benchmark::State &state)
{
    Frame pixels;
    std::vector<ZelUint8> rgba(kWidth * kHeight * 4);
    SwsContext *sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    const uint8_t *src[3] = {pixels.y, pixels.u, pixels.v};
    const int srcStride[3] = {kWidth, kWidth / 2, kWidth / 2};
    uint8_t *dst[1] = {rgba.data()};
    const int dstStride[1] = {kWidth * 4};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, kHeight, dst, dstStride);
        benchmark::DoNotOptimize(rgba.data());
    }
    sws_freeContext(sws);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwscaleI420ToRgba)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
