// The frame renderer of a window on a texture view in a real Java VM, drawn with Mesa's EGL
// through the native window stand-in and read back with glReadPixels: I420 pictures against
// ffmpeg's BT.601 conversion of the same bytes, the orientation, wide pitches, dithering, labels,
// the statuses of the device's limits and errors (played through the GL query seam), and the
// window's frame step.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Os/ZelTime.h"
#include "Ui/ZelOpenGlRenderer.h"
#include "Ui/ZelUi.h"
#include "Ui/ZelWindow.h"
#include "ZelJvmTestThread.h"
#include "ZelJvmTextureView.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelWaitUntil.h"

namespace {

// An I420 picture with chosen pitches; the bytes beyond each row's width are garbage (0xEE).
struct Picture {
    int width = 0, height = 0, pitchY = 0, pitchC = 0;
    std::vector<ZelUint8> y, u, v;
    Picture(int w, int h, int py = 0, int pc = 0)
        : width(w), height(h), pitchY(py != 0 ? py : w), pitchC(pc != 0 ? pc : (w + 1) / 2),
          y(static_cast<std::size_t>(pitchY * h), 0xEE), u(static_cast<std::size_t>(pitchC * ((h + 1) / 2)), 0xEE),
          v(static_cast<std::size_t>(pitchC * ((h + 1) / 2)), 0xEE)
    {
    }
    ZelUint8 &Y(int x, int r) { return y[static_cast<std::size_t>(r * pitchY + x)]; }
    ZelUint8 &U(int x, int r) { return u[static_cast<std::size_t>(r * pitchC + x)]; }
    ZelUint8 &V(int x, int r) { return v[static_cast<std::size_t>(r * pitchC + x)]; }
    // The tightly packed yuv420p bytes that ffmpeg reads.
    std::string Packed()
    {
        std::string out;
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) out.push_back(static_cast<char>(Y(c, r)));
        for (auto *plane : {&u, &v})
            for (int r = 0; r < (height + 1) / 2; ++r)
                for (int c = 0; c < (width + 1) / 2; ++c)
                    out.push_back(static_cast<char>((*plane)[static_cast<std::size_t>(r * pitchC + c)]));
        return out;
    }
    // A frame over these bytes (they must outlive it).
    bool Frame(ZelVideoFrame *frame, ZelAllocator *allocator)
    {
        ZelMediaFormat f;
        ZelMediaFormatConstructFromString(&f, "I420");
        const ZelUint32 cw = static_cast<ZelUint32>((width + 1) / 2), ch = static_cast<ZelUint32>((height + 1) / 2);
        const ZelVideoPlane planes[3] = {
            {y.data(), static_cast<ZelUint32>(y.size()), static_cast<ZelUint32>(width), static_cast<ZelUint32>(height),
             static_cast<ZelUint32>(pitchY), 1, 0},
            {u.data(), static_cast<ZelUint32>(u.size()), cw, ch, static_cast<ZelUint32>(pitchC), 1, 0},
            {v.data(), static_cast<ZelUint32>(v.size()), cw, ch, static_cast<ZelUint32>(pitchC), 1, 0},
        };
        return ZelVideoFrameConstructFromBuffer(frame, &f, y.data(), static_cast<ZelUint32>(y.size()), nullptr, nullptr,
                                                static_cast<ZelUint32>(width), static_cast<ZelUint32>(height), planes, 3, nullptr,
                                                allocator) != nullptr;
    }
    void Fill(int yy, int uu, int vv)
    {
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) Y(c, r) = static_cast<ZelUint8>(yy);
        for (int r = 0; r < (height + 1) / 2; ++r)
            for (int c = 0; c < (width + 1) / 2; ++c) {
                U(c, r) = static_cast<ZelUint8>(uu);
                V(c, r) = static_cast<ZelUint8>(vv);
            }
    }
};

// RGBA rows from the top, as ffmpeg writes them.
using Rgba = std::vector<ZelUint8>;

Rgba FfmpegRgba(Picture &p)
{
    const std::string size = std::to_string(p.width) + "x" + std::to_string(p.height);
    const auto r = zeltest::RunProgram({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-i", "-",
                                        "-sws_flags", "bilinear+accurate_rnd+full_chroma_int", "-f", "rawvideo", "-pix_fmt", "rgba",
                                        "-"},
                                       p.Packed());
    EXPECT_EQ(r.exitCode, 0);
    return Rgba(r.out.begin(), r.out.end());
}

class OpenGlRendererJvm : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(zeltest::EnterJvm(&env_, 64, &framed_));
        ASSERT_TRUE(ZelUiInitialize());
        up_ = true;
    }
    void TearDown() override
    {
        ZelOpenGlSetQueries_(nullptr);
        if (renderer_) ZelOpenGlRendererDestruct(&r_);
        if (window_) {
            DropView();
            ZelWindowDestruct(&w_);
        }
        if (up_) ZelUiUninitialize();
        if (framed_) env_->PopLocalFrame(nullptr);
    }
    // A window of the size without a peer, on a texture view of the same size.
    void Open(int width, int height, ZelAllocator *allocator = nullptr)
    {
        ASSERT_NE(ZelWindowConstruct(&w_, width, height, nullptr, nullptr, allocator != nullptr ? allocator : ledger_.get()), nullptr);
        window_ = true;
        jobject view = zeltest::NewTextureView(env_, width, height);
        ASSERT_NE(view, nullptr);
        w_.viewId.view = env_->NewGlobalRef(view);
        env_->DeleteLocalRef(view);
    }
    void DropView()
    {
        if (w_.viewId.view != nullptr) env_->DeleteGlobalRef(w_.viewId.view);
        w_.viewId.view = nullptr;
    }
    void Build()
    {
        ASSERT_NE(ZelOpenGlRendererConstruct(&r_, &w_, ledger_), nullptr);
        renderer_ = true;
    }
    ZelInt32 Draw(Picture *p, ZelRenderRect rect = {0, 0, 0, 0})
    {
        if (rect.right == 0) rect = {0, 0, w_.client.right, w_.client.bottom};
        if (p == nullptr) return ZelOpenGlRendererRenderImageToTextureV2(&r_, nullptr, &rect);
        ZelVideoFrame f;
        EXPECT_TRUE(p->Frame(&f, ledger_));
        const ZelInt32 status = ZelOpenGlRendererRenderImageToTextureV2(&r_, &f, &rect);
        ZelVideoFrameDestruct(&f);
        return status;
    }
    // The surface read back, rows from the top.
    Rgba Read()
    {
        const int width = w_.client.right, height = w_.client.bottom;
        Rgba bottomUp(static_cast<std::size_t>(width * height * 4));
        EXPECT_TRUE(ZelOpenGlContextMakeCurrent(&r_.context));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
        ZelOpenGlContextClearCurrent(&r_.context);
        Rgba top(bottomUp.size());
        const std::size_t row = static_cast<std::size_t>(width * 4);
        for (int r = 0; r < height; ++r)
            std::copy_n(bottomUp.begin() + static_cast<long>(row * static_cast<std::size_t>(height - 1 - r)), row,
                        top.begin() + static_cast<long>(row * static_cast<std::size_t>(r)));
        return top;
    }
    std::array<int, 4> At(const Rgba &image, int x, int y) const
    {
        const std::size_t i = static_cast<std::size_t>((y * w_.client.right + x) * 4);
        return {image[i], image[i + 1], image[i + 2], image[i + 3]};
    }
    static int MaxDifference(const Rgba &a, const Rgba &b)
    {
        EXPECT_EQ(a.size(), b.size());
        int worst = 0;
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
        return worst;
    }

    JNIEnv *env_ = nullptr;
    bool framed_ = false, up_ = false, window_ = false, renderer_ = false;
    ZelLedgerAllocator ledger_;
    ZelWindow w_;
    ZelOpenGlRenderer r_;
};

// Flat colours and gradients within 3 of ffmpeg's conversion of the same bytes, the top image
// row on top; a luma pitch wider than the width and a chroma pitch above half of it show only
// the picture.
TEST_F(OpenGlRendererJvm, PicturesMatchFfmpegWithTheTopRowOnTop)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("ffmpeg"), "ffmpeg (tools/install-deps.sh)");
    ASSERT_NO_FATAL_FAILURE(Open(64, 32));
    ZelLogCapture log("info@ZelUi");
    ASSERT_NO_FATAL_FAILURE(Build());
    EXPECT_EQ(log.Count("Using OpenGL version 2 renderer"), 1u);
    EXPECT_EQ(w_.filterDisabled, 1) << "the renderer tells the window it sharpens";

    struct Case {
        const char *what;
        int pitchY, pitchC;
        int kind; // 0 flat, 1 horizontal luma ramp, 2 vertical ramps of all planes
        int yy, uu, vv;
    };
    const Case cases[] = {
        {"flat grey", 0, 0, 0, 128, 128, 128},   {"flat black", 0, 0, 0, 16, 128, 128},  {"flat white", 0, 0, 0, 235, 128, 128},
        {"flat red", 0, 0, 0, 81, 90, 240},      {"flat blue", 0, 0, 0, 41, 240, 110},   {"horizontal ramp", 0, 0, 1, 0, 0, 0},
        {"vertical ramps", 0, 0, 2, 0, 0, 0},    {"wide luma pitch", 128, 64, 2, 0, 0, 0}, {"wide chroma pitch", 64, 48, 2, 0, 0, 0},
        {"odd pitches", 70, 37, 1, 0, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Picture p(64, 32, k.pitchY, k.pitchC);
        p.Fill(k.yy, k.uu, k.vv);
        for (int r = 0; r < 32 && k.kind != 0; ++r)
            for (int c = 0; c < 64; ++c) {
                if (k.kind == 1) p.Y(c, r) = static_cast<ZelUint8>(16 + c * 3);
                if (k.kind == 2) p.Y(c, r) = static_cast<ZelUint8>(30 + r * 6);
            }
        for (int r = 0; r < 16 && k.kind == 2; ++r)
            for (int c = 0; c < 32; ++c) {
                p.U(c, r) = static_cast<ZelUint8>(110 + r);
                p.V(c, r) = static_cast<ZelUint8>(140 - r);
            }
        ZelLogCapture errors("error@ZelUi");
        ASSERT_EQ(Draw(&p), 1);
        EXPECT_EQ(errors.records.size(), 0u);
        const Rgba ours = Read();
        const Rgba want = FfmpegRgba(p);
        EXPECT_LE(MaxDifference(ours, want), 3);
        if (k.kind == 2) {
            EXPECT_LT(At(ours, 10, 0)[0], At(ours, 10, 31)[0]) << "the dark first row is on top";
        }
    }
}

// A null frame redraws the last one; before any frame only the labels are drawn.
TEST_F(OpenGlRendererJvm, NullFrameRedrawsTheLastFrameOrOnlyTheLabels)
{
    ASSERT_NO_FATAL_FAILURE(Open(16, 16));
    ASSERT_NO_FATAL_FAILURE(Build());
    EXPECT_EQ(Draw(nullptr), 1) << "nothing yet: labels only";
    Picture p(16, 16);
    p.Fill(235, 128, 128);
    ASSERT_EQ(Draw(&p), 1);
    const Rgba first = Read();
    ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&r_.context));
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ZelOpenGlContextClearCurrent(&r_.context);
    EXPECT_EQ(Draw(nullptr), 1);
    EXPECT_EQ(Read(), first);
    EXPECT_EQ(At(first, 3, 3), (std::array<int, 4>{255, 255, 255, 255}));
}

// Sharpening (the window's level, done here instead of on the window's thread): a flat picture
// stays as it was, an edge gains over- and undershoot of 2^level / 64 of the luma step's
// eight-neighbour difference.
TEST_F(OpenGlRendererJvm, SharpeningRaisesEdgesAndLeavesFlatAreas)
{
    ASSERT_NO_FATAL_FAILURE(Open(32, 8));
    ASSERT_NO_FATAL_FAILURE(Build());
    Picture p(32, 8);
    p.Fill(100, 128, 128);
    for (int r = 0; r < 8; ++r)
        for (int c = 16; c < 32; ++c) p.Y(c, r) = 150;
    ASSERT_EQ(Draw(&p), 1);
    const Rgba plain = Read();
    w_.filterLevel = 3; // weight 8/64
    ASSERT_EQ(Draw(&p), 1);
    const Rgba sharp = Read();
    EXPECT_EQ(At(sharp, 4, 4), At(plain, 4, 4)) << "flat areas unchanged";
    EXPECT_EQ(At(sharp, 28, 4), At(plain, 28, 4));
    // Beside the edge: y += 0.125 * (8y - sum of neighbours) = 0.125 * 3 * (100 - 150) / 255.
    const int step = static_cast<int>(0.125 * 3 * 50 * 1.164 + 0.5);
    EXPECT_NEAR(At(plain, 15, 4)[1] - At(sharp, 15, 4)[1], step, 2) << "undershoot on the dark side";
    EXPECT_NEAR(At(sharp, 16, 4)[1] - At(plain, 16, 4)[1], step, 2) << "overshoot on the bright side";
}

// The plane textures follow the luma pitch and the frame height: the same pair reuses them, a
// change of either makes all three again.
TEST_F(OpenGlRendererJvm, PlaneTexturesFollowPitchAndHeight)
{
    ASSERT_NO_FATAL_FAILURE(Open(64, 32));
    ASSERT_NO_FATAL_FAILURE(Build());
    ZelLogCapture log("info@ZelUi");
    struct Step {
        int width, height, pitch;
        const char *created; // nullptr: reused
    };
    const Step steps[] = {{64, 32, 64, "64x32"}, {64, 32, 64, nullptr}, {60, 32, 64, nullptr},
                          {64, 32, 80, "80x32"}, {64, 30, 80, "80x30"}, {64, 30, 80, nullptr}};
    for (const Step &k : steps) {
        Picture p(k.width, k.height, k.pitch, k.pitch / 2);
        p.Fill(128, 128, 128);
        const std::size_t before = log.Count("Created OpenGL texture with ");
        ASSERT_EQ(Draw(&p), 1);
        EXPECT_EQ(log.Count("Created OpenGL texture with "), before + (k.created != nullptr ? 1 : 0)) << k.width << " " << k.pitch;
        if (k.created != nullptr) {
            EXPECT_EQ(log.Count(std::string("Created OpenGL texture with ") + k.created + " resolution"), 1u);
        }
        EXPECT_EQ(r_.textureWidth, k.pitch);
        EXPECT_EQ(r_.textureHeight, k.height);
    }
}

// Dithering from 1280 x 720 up in mode 0, always in mode 1, never in the window's starting mode.
TEST_F(OpenGlRendererJvm, DitheringFromTheHdSizeUpOnly)
{
    ASSERT_NO_FATAL_FAILURE(Open(1280, 720));
    ASSERT_NO_FATAL_FAILURE(Build());
    struct Case {
        int mode, width, height;
        bool dithered;
    };
    const Case cases[] = {{2, 1280, 720, false}, {0, 1280, 720, true}, {0, 1279, 720, false}, {1, 64, 64, true}, {3, 1280, 720, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.mode) + " " + std::to_string(k.width) + "x" + std::to_string(k.height));
        w_.ditherMode = k.mode;
        Picture p(k.width, k.height);
        p.Fill(128, 128, 128);
        ASSERT_EQ(Draw(&p, {0, 0, k.width, k.height}), 1);
        const Rgba image = Read();
        std::set<int> greens;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) greens.insert(At(image, x, y)[1]);
        EXPECT_EQ(greens.size() > 1, k.dithered) << greens.size() << " levels";
    }
}

ZelInt32 gUnits = 0, gMaxSize = 0;
ZelUint gError = GL_NO_ERROR;
void PlayedIntegers(ZelUint name, ZelInt32 *value)
{
    if (name == GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS && gUnits != 0) *value = gUnits;
    else if (name == GL_MAX_TEXTURE_SIZE && gMaxSize != 0) *value = gMaxSize;
    else glGetIntegerv(name, value);
}
ZelUint PlayedError() { return gError; }

// The device's limits and errors stop the frame with their statuses and texts; the next frame
// tries again.
TEST_F(OpenGlRendererJvm, DeviceLimitsAndErrorsGiveTheirStatuses)
{
    ASSERT_NO_FATAL_FAILURE(Open(64, 32));
    ASSERT_NO_FATAL_FAILURE(Build());
    const ZelOpenGlQueries table = {PlayedIntegers, PlayedError, nullptr};
    ZelOpenGlSetQueries_(&table);
    Picture p(64, 32);
    p.Fill(128, 128, 128);
    struct Case {
        const char *what;
        ZelInt32 units, maxSize;
        ZelUint error;
        ZelInt32 status;
        const char *text;
    };
    const Case cases[] = {
        {"two texture units", 2, 0, GL_NO_ERROR, 3, "Not enough texture units. Required: 3. Available: 2."},
        {"small textures", 0, 16, GL_NO_ERROR, 3, "Cannot render image (64x32). Max texture size = 16."},
        {"out of memory", 0, 0, GL_OUT_OF_MEMORY, 5, "Failed to create OpenGL texture with 64x32 resolution error: 1285"},
        {"drawn", 0, 0, GL_NO_ERROR, 1, "Created OpenGL texture with 64x32 resolution"},
        {"upload error", 0, 0, GL_INVALID_OPERATION, 5, "OpenGL Rendering texture to image error: 1282"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        gUnits = k.units;
        gMaxSize = k.maxSize;
        gError = k.error;
        ZelLogCapture log("info@ZelUi");
        EXPECT_EQ(Draw(&p), k.status);
        EXPECT_EQ(log.Count(k.text), 1u);
        EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT) << "the context is released";
    }
    gError = GL_NO_ERROR;
    EXPECT_EQ(Draw(&p), 1) << "usable after the errors";

    // A context that cannot be made current.
    const EGLContext kept = r_.context.context;
    r_.context.context = EGL_NO_CONTEXT;
    EXPECT_EQ(Draw(&p), 6);
    r_.context.context = kept;
    EXPECT_EQ(Draw(&p), 1);
}

// Labels: a background box of the label's colour behind its text, text in the run's colour, a
// picture fitted into the box, and a label without runs drawing only its picture.
TEST_F(OpenGlRendererJvm, LabelsDrawBackgroundsTextsAndPictures)
{
    ASSERT_NO_FATAL_FAILURE(Open(64, 32));
    ASSERT_NO_FATAL_FAILURE(Build());
    ZelWindowLabel text{};
    text.x = 0;
    text.y = 0;
    text.width = 50;
    text.height = 100;
    text.red = 0;
    text.green = 0;
    text.blue = 255;
    text.backgroundAlpha = 255;
    text.textAlignment = 1;
    text.allocator = ledger_;
    ZelVector_ZelTextConstruct(&text.texts, ledger_);
    const ZelUint8 white[3] = {255, 255, 255};
    ZelText run;
    ASSERT_NE(ZelTextConstruct(&run, "H", nullptr, white, ledger_), nullptr);
    ASSERT_TRUE(ZelVector_ZelTextInsertRange(&text.texts, text.texts.end, &run, &run + 1));
    ZelTextDestruct(&run);

    ZelWindowLabel picture{};
    picture.x = 50;
    picture.y = 0;
    picture.width = 50;
    picture.height = 100;
    picture.pictureWidth = 1;
    picture.pictureHeight = 2;
    picture.pictureAlignment = 1;
    picture.allocator = ledger_;
    ZelVector_ZelTextConstruct(&picture.texts, ledger_);
    picture.dataSize = 8;
    picture.data = ZelAllocatorAllocate(ledger_, 8);
    const ZelUint8 pixels[8] = {255, 0, 0, 255, 0, 255, 0, 255}; // red above green
    std::copy_n(pixels, 8, static_cast<ZelUint8 *>(picture.data));

    ZelMutexLock(&w_.labelsLock);
    ASSERT_TRUE(ZelVector_ZelWindowLabelPushBack(&w_.labels, &text));
    ASSERT_TRUE(ZelVector_ZelWindowLabelPushBack(&w_.labels, &picture));
    ZelMutexUnlock(&w_.labelsLock);
    ZelWindowLabelDestruct(&text);
    ZelWindowLabelDestruct(&picture);

    Picture black(64, 32);
    black.Fill(16, 128, 128);
    ASSERT_EQ(Draw(&black), 1);
    const Rgba image = Read();
    // Four passes of a quarter of the text's alpha over the box: covered pixels blend white over
    // blue by 1 - (3/4)^4, red and green 174.
    int blue = 0, covered = 0, brightest = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const auto px = At(image, x, y);
            blue += px == std::array<int, 4>{0, 0, 255, 255};
            if (px[0] > 0 && px[0] == px[1] && px[2] == 255) ++covered;
            brightest = std::max(brightest, px[0]);
        }
    EXPECT_GT(blue, 50) << "the background box";
    EXPECT_GT(covered, 20) << "the white text over it";
    EXPECT_NEAR(brightest, 174, 3);
    // The 1 x 2 picture fills the right half's height, centred: 16 wide, red on top, green below.
    EXPECT_EQ(At(image, 48, 2), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(At(image, 48, 29), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(At(image, 36, 16)[1], 0) << "left of the picture the frame shows";
    EXPECT_NE(w_.labels.begin[1].cachedTexture, nullptr) << "the picture's texture is kept";
    ASSERT_EQ(Draw(&black), 1);
    EXPECT_EQ(Read(), image) << "drawn the same from the kept texture";
}

// The window's frame step builds the renderer on first use and draws (status 1).
TEST_F(OpenGlRendererJvm, WindowFrameStepDraws)
{
    ASSERT_NO_FATAL_FAILURE(Open(32, 32));
    Picture p(32, 32);
    p.Fill(128, 128, 128);
    ZelVideoFrame f;
    ASSERT_TRUE(p.Frame(&f, ledger_));
    const ZelWindowRect dest = {0, 0, 32, 32};
    EXPECT_EQ(ZelWindowRenderImage_(&w_, &f, &dest), 1);
    ASSERT_NE(w_.renderer, nullptr);
    EXPECT_EQ(ZelWindowRenderImage_(&w_, &f, &dest), 1);
    ZelVideoFrameDestruct(&f);
}

// A frame queued to the window: its render thread builds the renderer on its first frame and
// presents through it (status 1); the window's end destroys the renderer.
TEST_F(OpenGlRendererJvm, RenderThreadPresentsThroughTheRenderer)
{
    ASSERT_NO_FATAL_FAILURE(Open(32, 32));
    w_.destination = {0, 0, 32, 32};
    w_.lastRenderResult = 0;
    Picture p(32, 32);
    p.Fill(235, 128, 128);
    ZelVideoFrame f;
    ASSERT_TRUE(p.Frame(&f, ledger_));
    ASSERT_TRUE(ZelWindowQueueFrame_(&w_, &f, ZelTimeGetCurrentMonotonicTime(), 1, 0));
    ZelVideoFrameDestruct(&f);
    ASSERT_TRUE(zeltest::WaitUntil([&] { return __atomic_load_n(&w_.lastRenderResult, __ATOMIC_ACQUIRE) != 0; }));
    EXPECT_EQ(__atomic_load_n(&w_.lastRenderResult, __ATOMIC_ACQUIRE), 1);
    EXPECT_NE(w_.renderer, nullptr);
}

// Every allocation of the renderer refused in turn: construction fails cleanly or the renderer
// draws; nothing stays behind either way.
TEST_F(OpenGlRendererJvm, RefusedAllocationsLeaveNothingBehind)
{
    ASSERT_NO_FATAL_FAILURE(Open(16, 16, ZelMallocAllocatorGetDefault()));
    Picture p(16, 16);
    p.Fill(128, 128, 128);
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelOpenGlRenderer r;
        if (ZelOpenGlRendererConstruct(&r, &w_, l) == nullptr) return;
        ZelVideoFrame f;
        ASSERT_TRUE(p.Frame(&f, ZelMallocAllocatorGetDefault()));
        const ZelRenderRect rect = {0, 0, 16, 16};
        const ZelInt32 status = ZelOpenGlRendererRenderImageToTextureV2(&r, &f, &rect);
        EXPECT_TRUE(status == 1 || status == 5) << status;
        ZelVideoFrameDestruct(&f);
        ZelOpenGlRendererDestruct(&r);
    });
}

} // namespace
