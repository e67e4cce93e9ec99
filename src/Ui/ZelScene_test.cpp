/*
 * Draws with the GL scene backend into a 64 x 64 framebuffer and checks the pixels read back, then
 * exercises the tree of scene items with no GL at all. The backend tests share a fixture that
 * makes a context current before any GL work and, at the end, expects the matrix stack to be
 * balanced. The item tests use a small leaf that counts its draws and events, and call groups
 * through their operations table: a hit test fills a path of identifiers, and the event then
 * follows that path to the leaf. Scene counts are passed down the same tree by attach and detach.
 * Refusal tests repeat construction while allocations fail, so each early return must leave
 * nothing owned.
 */
#include "Ui/ZelScene.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "Ui/ZelMatrix4.h"
#include "Ui/ZelText.h"
#include "Ui/ZelUi.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

using Pixel = std::array<int, 4>;

// A scene backend drawing into a 64 x 64 framebuffer, current and initialised, with an
// orthographic projection of 64 x 64 logical units centred on the origin.
class SceneBackendTest : public ::testing::Test {
protected:
    // The order matters: the UI library comes up first, the backend is constructed next, its
    // context is made current, and only then can programs and GL state be set up, since GL calls
    // act on the current context.
    void SetUp() override
    {
        ASSERT_TRUE(ZelUiInitialize());
        ASSERT_NE(ZelSceneImplConstruct(&impl, nullptr, 1, kSize, kSize, nullptr, ledger), nullptr);
        // TearDown runs even when an assertion stops SetUp half way, so this flag keeps it from
        // destroying a backend that was never constructed.
        made = true;
        ASSERT_TRUE(ZelOpenGlContextMakeCurrent(&impl.context));
        ASSERT_TRUE(ZelOpenGlSceneV2InitContext(&impl));
        impl.viewWidth = impl.viewHeight = kSize;
        // The viewport has as many pixels as the projection has logical units, so one unit is one
        // pixel and the tests can name pixels by logical coordinates.
        glViewport(0, 0, kSize, kSize);
        ZelSceneProjection p = {kSize, kSize, -1, 1, 1, 1, kSize / 2.0, kSize / 2.0};
        ZelOpenGlSceneV2SetProjection(&impl, &p);
        Clear();
    }
    void TearDown() override
    {
        // The query table is set without naming a backend, so a replacement left by a test would
        // outlive this one; it is cleared before the remaining work here.
        ZelOpenGlSetQueries_(nullptr);
        if (made) {
            // An expectation rather than an assertion, so an unbalanced stack is reported and the
            // context and backend are still given back.
            EXPECT_EQ(impl.stackIndex, 0) << "every push popped";
            ZelOpenGlContextClearCurrent(&impl.context);
            ZelOpenGlSceneV2Destroy(&impl, ledger);
        }
        ZelUiUninitialize();
    }
    static void Clear()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    // (x, y) in logical units with the origin at the centre, as the projection sees them.
    static Pixel At(int x, int y)
    {
        // Valid coordinates run from -32 to 31: At(-32, -32) reads pixel (0, 0), the lower left
        // corner, and At(31, 31) reads pixel (63, 63).
        unsigned char p[4] = {};
        glReadPixels(x + kSize / 2, y + kSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }
    static std::vector<unsigned char> Image()
    {
        // 64 x 64 x 4 = 16384 bytes, bottom row first. A row takes 256 bytes, a multiple of GL's
        // default pack alignment of 4, so no padding is written between rows.
        std::vector<unsigned char> out(kSize * kSize * 4);
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        return out;
    }
    void Color(ZelUint8 r, ZelUint8 g, ZelUint8 b, ZelUint8 a = 255)
    {
        const ZelUint8 rgb[3] = {r, g, b};
        ZelOpenGlSceneV2SetColor(&impl, rgb, a);
    }

    static constexpr int kSize = 64;
    ZelLedgerAllocator ledger;
    ZelSceneImpl impl;
    bool made = false;
};

// Rectangles follow the matrix stack: translation and scale act on the top entry, a push keeps
// the entry below, and a pop brings it back.
TEST_F(SceneBackendTest, RectanglesFollowTheMatrixStack)
{
    Color(255, 0, 0);
    ZelOpenGlSceneV2DrawRect(&impl, -4, -4, 4, 4);
    EXPECT_EQ(At(0, 0), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(At(10, 10), (Pixel{0, 0, 0, 255}));

    ZelOpenGlSceneV2PushMatrix(&impl);
    EXPECT_EQ(impl.stackIndex, 1);
    // The later call acts on the vertices first, so x becomes 2x + 16 and the corners -2 and 2
    // land on 12 and 20. Scaling before moving would give 2(x + 16), which is 28 to 36 and mostly
    // outside the view.
    ZelOpenGlSceneV2Translate(&impl, 16, 16, 0);
    ZelOpenGlSceneV2Scale(&impl, 2, 2, 1);
    Color(0, 255, 0);
    ZelOpenGlSceneV2DrawRect(&impl, -2, -2, 2, 2); // 12..20 after the scale and the move
    EXPECT_EQ(At(13, 13), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(At(19, 19), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(At(21, 21), (Pixel{0, 0, 0, 255}));
    ZelOpenGlSceneV2PopMatrix(&impl);

    Color(0, 0, 255);
    // Under the popped matrix this rectangle would run from 2 * -30 + 16 = -44 to -36, beyond the
    // view's edge at -32, so a blue pixel at (-28, -28) proves that the pop took effect.
    ZelOpenGlSceneV2DrawRect(&impl, -30, -30, -26, -26);
    EXPECT_EQ(At(-28, -28), (Pixel{0, 0, 255, 255})) << "back to the projection alone";

    // Column-major order, as GL has it: the translation (-20, 20, 0) sits in elements 12 to 14.
    // The square from -2 to 2 therefore covers -22 to -18 across and 18 to 22 up.
    const float shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -20, 20, 0, 1};
    ZelOpenGlSceneV2PushMultMatrix(&impl, shift);
    Color(255, 255, 0);
    ZelOpenGlSceneV2DrawRect(&impl, -2, -2, 2, 2);
    ZelOpenGlSceneV2PopMatrix(&impl);
    EXPECT_EQ(At(-20, 20), (Pixel{255, 255, 0, 255}));
    EXPECT_EQ(ZelOpenGlSceneCheckError("after"), 0u);
}

// The gradient program colours each corner; the colour program is current afterwards.
TEST_F(SceneBackendTest, GradientCornersKeepTheirColours)
{
    // Three colour bytes and one alpha byte per corner, in the order lower left, lower right,
    // upper right, upper left: red, green, blue, white.
    const ZelUint8 rgb[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    const ZelUint8 alpha[4] = {255, 255, 255, 255};
    ZelOpenGlSceneV2DrawGradientRect(&impl, -32, -32, 32, 32, rgb, alpha);
    const Pixel bl = At(-32, -32), br = At(31, -32), tr = At(31, 31), tl = At(-32, 31);
    // A pixel is sampled at its centre, half a unit inside the corner, where a little of the other
    // corners is already mixed in; hence bounds instead of exact values.
    EXPECT_GT(bl[0], 240);
    EXPECT_LT(bl[1], 15);
    EXPECT_GT(br[1], 240);
    EXPECT_LT(br[0], 15);
    EXPECT_GT(tr[2], 240);
    EXPECT_LT(tr[0], 15);
    EXPECT_GT(tl[0], 240);
    EXPECT_GT(tl[1], 240);
    EXPECT_GT(tl[2], 240);
    GLint program = 0;
    // Asks GL itself for the program in use instead of relying on anything the backend remembers.
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(static_cast<ZelUint>(program), impl.programs[ZEL_SCENEPROGRAM_Color].program);
}

TEST_F(SceneBackendTest, PopAtTheBottomAndPushAtTheTopAreAssertions)
{
    // The death statement runs in a child process, so the index here stays 0 afterwards. The text
    // expected is the condition on the index after it went down: a pop at 0 reaches -1 and fails
    // >= 0.
    EXPECT_DEATH(ZelOpenGlSceneV2PopMatrix(&impl), ZelAssertionRegex("ogs2->stackIndex >= 0", "ZelOpenGlSceneV2PopMatrix", "Ui/ZelScene"));
    // Thirty-one pushes take the index from 0 to 31, the last entry of the stack. A further push
    // needs an index below 31, so both kinds of push must stop here.
    for (int i = 0; i < 31; ++i) ZelOpenGlSceneV2PushMatrix(&impl);
    EXPECT_EQ(impl.stackIndex, 31);
    EXPECT_DEATH(ZelOpenGlSceneV2PushMatrix(&impl), ZelAssertionRegex("ogs2->stackIndex < 31", "ZelOpenGlSceneV2PushMatrix", "Ui/ZelScene"));
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_DEATH(ZelOpenGlSceneV2PushMultMatrix(&impl, identity),
                 ZelAssertionRegex("ogs2->stackIndex < 31", "ZelOpenGlSceneV2PushMultMatrix", "Ui/ZelScene"));
    // Brings the index back to 0, which TearDown expects.
    for (int i = 0; i < 31; ++i) ZelOpenGlSceneV2PopMatrix(&impl);
}

// Kept at namespace scope because the query is a plain function pointer and has no argument
// through which to receive its data.
ZelUint gErrors[4];
int gErrorAt = 0;
// Plays each stored code once and then 0 for good, as glGetError does when nothing is pending; a
// caller that reads until 0 would not finish without that last answer.
ZelUint PlayedError() { return gErrorAt < 4 ? gErrors[gErrorAt++] : 0u; }

// Every pending error is logged with the context text, its code and its name.
TEST_F(SceneBackendTest, OpenGlErrorsAreReportedWithTheirNames)
{
    const ZelUint codes[4] = {0x500, 0x501, 0x502, 0x505};
    std::memcpy(gErrors, codes, sizeof codes);
    // Rewound here so that the test also works when it is repeated in one process.
    gErrorAt = 0;
    const ZelOpenGlQueries q = {nullptr, PlayedError, nullptr};
    ZelOpenGlSetQueries_(&q);
    ZelLogCapture log("error@ZelUi");
    // The return value counts the errors taken. The codes are logged in decimal, so 0x500 appears
    // as 1280 and 0x505 as 1285.
    EXPECT_EQ(ZelOpenGlSceneCheckError("After SceneRender"), 4u);
    ZelOpenGlSetQueries_(nullptr);
    ASSERT_EQ(log.records.size(), 4u);
    EXPECT_EQ(log.records[0].message, "After SceneRender: OpenGL error 1280. (Invalid enumeration)");
    EXPECT_EQ(log.records[1].message, "After SceneRender: OpenGL error 1281. (Numeric argument out of range)");
    EXPECT_EQ(log.records[2].message, "After SceneRender: OpenGL error 1282. (Invalid operation)");
    EXPECT_EQ(log.records[3].message, "After SceneRender: OpenGL error 1285. (Out of memory)");
    // 0x506 is a real GL code, the one for an invalid framebuffer operation, but it has no name of
    // its own here and gets the fallback text.
    EXPECT_STREQ(ZelOpenGlSceneErrorName_(0x506), "Unknown");
}

// A 640 x 360 I420 frame with a luma pitch of 704: the luma texture is as wide as the pitch,
// the chroma ones half of it, and the frame keeps its own size for the texture matrix. The
// picture drawn through the YUV program converts like the frame renderer.
TEST_F(SceneBackendTest, TextureSizesComeFromThePitch)
{
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    // One luma plane of 704 x 360 = 253440 bytes and two chroma planes of 352 x 180 = 63360 bytes
    // each, 380160 in all. The planes start at 0, 253440 and 316800.
    std::vector<ZelUint8> bytes(704 * 360 + 2 * 352 * 180);
    std::memset(bytes.data(), 180, 704 * 360);
    std::memset(bytes.data() + 704 * 360, 90, 2 * 352 * 180);
    ZelVideoPlane planes[3] = {};
    const ZelUint32 offsets[3] = {0, 704 * 360, 704 * 360 + 352 * 180};
    for (int i = 0; i < 3; ++i) {
        planes[i].buffer = bytes.data() + offsets[i];
        planes[i].pitch = i == 0 ? 704 : 352;
        // Each luma row holds 640 bytes of picture and 64 of padding, each chroma row 320 and 32;
        // the size below counts the padding too.
        planes[i].width = i == 0 ? 640 : 320;
        planes[i].height = i == 0 ? 360 : 180;
        planes[i].size = planes[i].pitch * planes[i].height;
        planes[i].pixelStride = 1;
    }
    ZelVideoFrame frame;
    ASSERT_NE(ZelVideoFrameConstructFromBuffer(&frame, &i420, bytes.data(), static_cast<ZelUint32>(bytes.size()), nullptr, nullptr, 640, 360,
                                               planes, 3, nullptr, ledger),
              nullptr);
    ZelSceneTexture t = {};
    ZelOpenGlSceneV2LoadYuvTexture(&impl, &t, &frame);
    EXPECT_EQ(t.kind, ZEL_SCENETEXTURE_Yuv);
    EXPECT_EQ(t.format, static_cast<ZelUint>(GL_LUMINANCE));
    EXPECT_EQ(t.textureCount, 3u);
    // Core OpenGL ES 2 cannot skip bytes at the end of a row while uploading, so padded rows go in
    // whole and the texture is 704 wide although the picture is 640.
    EXPECT_EQ(t.width, 704);
    EXPECT_EQ(t.height, 360);
    EXPECT_EQ(t.textureWidths[1], 352);
    EXPECT_EQ(t.textureHeights[2], 180);
    EXPECT_EQ(t.frameWidth, 640);
    EXPECT_EQ(t.frameHeight, 360);
    EXPECT_EQ(ZelOpenGlSceneCheckError("upload"), 0u);

    ZelSceneRectShape shape;
    // The shape spans (0, 0) to (32, 32), the upper right quarter of the view, which is why (10,
    // 10) is covered and (-10, 10) is not.
    ZelSceneRectShapeInit(&shape, 32, 32, 0);
    // The vertices stay bound for the texture draw and are unbound straight after it.
    ZelOpenGlSceneV2BindVertices(&impl, shape.vertices, 64);
    float tm[16] = {};
    // Turns a position on the shape into a texture coordinate. At x = 32 it gives 640 / 704, about
    // 0.909, so the padding columns are left out; at y = 32 it gives 1, the full height.
    tm[0] = 640.0f / 704.0f / 32.0f;
    tm[5] = 1.0f / 32.0f;
    tm[15] = 1;
    ZelOpenGlSceneV2DrawTexture(&impl, &t, &shape.base, tm);
    ZelOpenGlSceneV2UnbindVertices(&impl);
    // y 180, u = v = 90: r = 1.164*180/255 + 1.59375*90/255 - 0.8672 ...
    const double y = 180 / 255.0, u = 90 / 255.0, v = 90 / 255.0;
    const double r = 1.164 * y + 1.59375 * v - 0.8672, g = 1.164 * y - 0.390625 * u - 0.8125 * v + 0.53125, b = 1.164 * y + 2.015625 * u - 1.078125;
    const Pixel p = At(10, 10);
    // For these bytes the formulas give about 0.517, 0.928 and 0.455, that is (132, 237, 116). All
    // lie within 0 to 1, so the clamp changes nothing, and the tolerance of 3 absorbs shader
    // precision and rounding.
    EXPECT_NEAR(p[0], std::clamp(r, 0.0, 1.0) * 255, 3);
    EXPECT_NEAR(p[1], std::clamp(g, 0.0, 1.0) * 255, 3);
    EXPECT_NEAR(p[2], std::clamp(b, 0.0, 1.0) * 255, 3);
    EXPECT_EQ(At(-10, 10), (Pixel{0, 0, 0, 255})) << "only the shape";

    // Releasing empties the texture record and only queues its three names on the backend; the
    // flush is what clears the queue, and it belongs where the context is current.
    ZelSceneImplReleaseTexture_(&impl, &t);
    EXPECT_EQ(t.kind, ZEL_SCENETEXTURE_None);
    EXPECT_EQ(t.textureCount, 0u);
    EXPECT_EQ(impl.texturesToDelete.end - impl.texturesToDelete.begin, 3);
    ZelSceneImplFlushReleased_(&impl);
    EXPECT_EQ(impl.texturesToDelete.end - impl.texturesToDelete.begin, 0);
    ZelVideoFrameDestruct(&frame);
}

// An RGBA frame goes into one texture of the frame's size; its texels come back as they were.
TEST_F(SceneBackendTest, RgbaFramesDrawTheirTexels)
{
    ZelMediaFormat rgba;
    ZelMediaFormatConstructFromString(&rgba, "RGBA");
    std::vector<ZelUint8> px(8 * 8 * 4);
    // The channels all differ, so a swapped order would show, and every pixel is alike, so the
    // exact sampling point does not matter.
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = 10, px[i + 1] = 200, px[i + 2] = 30, px[i + 3] = 255;
    ZelVideoFrame frame;
    ASSERT_NE(ZelVideoFrameConstructWithFormat(&frame, &rgba, 8, 8, px.data(), px.size(), nullptr, ledger), nullptr);
    ZelSceneTexture t = {};
    ZelOpenGlSceneLoadRgbaTexture_(&impl, &t, &frame);
    EXPECT_EQ(t.kind, ZEL_SCENETEXTURE_Rgba);
    EXPECT_EQ(t.width, 8);
    ZelSceneRectShape shape;
    ZelSceneRectShapeInit(&shape, 16, 16, 0);
    ZelOpenGlSceneV2BindVertices(&impl, shape.vertices, 64);
    float tm[16] = {};
    // Positions from 0 to 16 map to 0 to 1 with no correction for padding, because this texture is
    // exactly as wide as the frame.
    tm[0] = tm[5] = 1.0f / 16.0f;
    tm[15] = 1;
    ZelOpenGlSceneV2DrawTexture(&impl, &t, &shape.base, tm);
    ZelOpenGlSceneV2UnbindVertices(&impl);
    EXPECT_EQ(At(8, 8), (Pixel{10, 200, 30, 255}));
    ZelSceneImplReleaseTexture_(&impl, &t);
    ZelSceneImplFlushReleased_(&impl);
    ZelVideoFrameDestruct(&frame);
}

// A masked text draws asterisks: "abc" masked gives the same pixels as "***"; unmasked it does
// not. A line feed without line state is a glyph of the font; with one it starts a new line.
TEST_F(SceneBackendTest, MaskedTextDrawsAsterisksAndLineFeedsFollowTheLineState)
{
    ZelOpenGlCharacterSet *set = ZelSceneImplGetCharacters_(&impl, nullptr);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(ZelSceneImplGetCharacters_(&impl, nullptr), set) << "one set per font";
    // Each call clears first and returns the whole framebuffer, so two results are equal only when
    // every pixel agrees. The text is copied and given a closing 0, which marks its end for
    // DrawText.
    auto draw = [&](const std::vector<ZelUint> &text, bool mask, ZelSceneLineState *lines) {
        Clear();
        ZelOpenGlSceneV2PushMatrix(&impl);
        ZelOpenGlSceneV2Translate(&impl, -30, 0, 0);
        ZelOpenGlSceneV2Scale(&impl, 16, 16, 1);
        Color(255, 255, 255);
        std::vector<ZelUint> z = text;
        z.push_back(0);
        ZelOpenGlSceneV2DrawText(&impl, z.data(), set, lines, mask);
        ZelOpenGlSceneV2PopMatrix(&impl);
        return Image();
    };
    const auto stars = draw({'*', '*', '*'}, false, nullptr);
    const auto masked = draw({'a', 'b', 'c'}, true, nullptr);
    const auto plain = draw({'a', 'b', 'c'}, false, nullptr);
    EXPECT_EQ(masked, stars);
    EXPECT_NE(plain, stars);
    std::size_t lit = 0;
    // Counts pixels with some red in them. Without this check the comparison of masked text with
    // asterisks would also hold for two black images.
    for (std::size_t i = 0; i < stars.size(); i += 4) lit += stars[i] > 0;
    EXPECT_GT(lit, 10u) << "asterisks were drawn";

    // The count starts at 0 and the single line feed, code 10, raises it to 1. The null state of
    // the next draw makes the same code an ordinary glyph, so the images must differ.
    ZelSceneLineState lines = {0, -1.2};
    const auto twoLines = draw({'a', 10, 'a'}, false, &lines);
    EXPECT_EQ(lines.lineCount, 1u);
    const auto oneLine = draw({'a', 10, 'a'}, false, nullptr);
    EXPECT_NE(twoLines, oneLine);
    EXPECT_EQ(impl.stackIndex, 0);
}

// Everything the backend takes is given back whichever allocation is refused.
TEST(SceneBackendRefusal, ConstructionAndCharacterSetsLeaveNothingBehind)
{
    ASSERT_TRUE(ZelUiInitialize());
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelSceneImpl x;
        // A refused construction has to give back what it took by itself; there is nothing to
        // destroy in that case.
        if (ZelSceneImplConstruct(&x, nullptr, 1, 8, 8, nullptr, l) == nullptr) return;
        if (ZelOpenGlContextMakeCurrent(&x.context)) {
            ZelSceneImplGetCharacters_(&x, nullptr);
            ZelSceneTexture t = {};
            // One texture with the name 0 is enough to make the release queue an entry, an
            // allocation that can be refused as well. GL silently ignores the name 0 when textures
            // are deleted.
            t.textureCount = 1;
            t.textures[0] = 0;
            ZelSceneImplReleaseTexture_(&x, &t);
            ZelOpenGlContextClearCurrent(&x.context);
        }
        ZelOpenGlSceneV2Destroy(&x, l);
    });
    ZelUiUninitialize();
}

// ---- Items ----

// A leaf for the group tests: a square at depth z from (x0, y0) to (x1, y1) that records what
// reached it.
struct Leaf {
    // Must stay the first member: the callbacks receive a pointer to the header and cast it to the
    // whole leaf.
    ZelSceneItem header;
    float x0, y0, x1, y1, z;
    int draws = 0;
    int events = 0;
};

// Intersects the segment p0 to p1 with the leaf's plane and keeps the hit only if it is nearer
// than the best so far in t. For a ray from z 10 to z -10, a leaf at z 1 gives (1 - 10) / -20 =
// 0.45 and one at z 0 gives 0.5, so the first wins in either order. On a miss neither t nor c is
// touched.
ZelBool LeafHit(ZelSceneItem *item, const float *p0, const float *p1, float *t, ZelSceneItemId *, ZelSceneItemId *, float *c)
{
    auto *l = reinterpret_cast<Leaf *>(item);
    // A ray parallel to the plane would divide by zero in the next step.
    if (p1[2] == p0[2]) return 0;
    const float f = (l->z - p0[2]) / (p1[2] - p0[2]);
    // Negative fractions lie behind the start of the ray. The test against t is >=, so of two hits
    // at equal depth the earlier one stays.
    if (f < 0 || f >= *t) return 0;
    const float x = p0[0] + f * (p1[0] - p0[0]), y = p0[1] + f * (p1[1] - p0[1]);
    if (x < l->x0 || x > l->x1 || y < l->y0 || y > l->y1) return 0;
    *t = f;
    c[0] = x;
    c[1] = y;
    return 1;
}
void LeafDraw(ZelSceneItem *item, ZelSceneImpl *) { ++reinterpret_cast<Leaf *>(item)->draws; }
void LeafHandler(ZelSceneItem *item, const float *, void *, void *) { ++reinterpret_cast<Leaf *>(item)->events; }
// Attach and detach are left null, yet a leaf is added to an attached group further down, so
// groups have to accept children without them.
const ZelSceneItemOperations kLeafOps = {nullptr, nullptr, LeafDraw, LeafHit, ZelSceneItemLeafEvent_};

// Ties the item's construction and destruction to a C++ scope. A constructed item is visible and
// can be hit; the tests only ever switch those flags off.
struct LeafItem : Leaf {
    LeafItem(float ax0, float ay0, float ax1, float ay1, float az)
    {
        ZelSceneItemConstruct_(&header, &kLeafOps);
        header.handler = LeafHandler;
        x0 = ax0, y0 = ay0, x1 = ax1, y1 = ay1, z = az;
    }
    ~LeafItem() { ZelSceneItemDestruct_(&header); }
    ZelSceneItem *item() { return &header; }
};

// The ray from (x, y, 10) to (x, y, -10) through a group; the event goes down the hit path.
ZelBool Touch(ZelSceneGroup *g, float x, float y, std::vector<ZelSceneItemId> *pathOut = nullptr)
{
    const float p0[3] = {x, y, 10}, p1[3] = {x, y, -10};
    // The fraction starts at 1, the end of the ray, so anything found has to lie before it.
    float t = 1.0f, c[2] = {0, 0};
    ZelSceneItemId path[ZEL_SCENE_HIT_PATH] = {};
    if (!g->header.operations->hitTest(&g->header, p0, p1, &t, path, path + ZEL_SCENE_HIT_PATH, c)) return 0;
    // Identifiers are never 0, so the first zero entry ends the path; a completely filled path has
    // none, hence the bound as well.
    ZelSceneItemId *end = path;
    while (end < path + ZEL_SCENE_HIT_PATH && *end != 0) ++end;
    if (pathOut != nullptr) pathOut->assign(path, end);
    return g->header.operations->event(&g->header, path, end, c, nullptr, nullptr);
}

TEST(SceneGroup, ChildrenAreAddedOnceDrawnInOrderAndHitNearestFirst)
{
    ZelLedgerAllocator ledger;
    ZelSceneGroup g;
    ASSERT_NE(ZelSceneGroupConstruct(&g, ledger), nullptr);
    // The point (7, 7) lies in both far and near, (2, 2) in far but not near. The other two cover
    // both points and lie closer to the ray's start, at fractions 0.25 and 0.2, so they would take
    // the hit if their flags were ignored.
    LeafItem far(0, 0, 10, 10, 0), near(5, 5, 15, 15, 1), hidden(0, 0, 20, 20, 5), untouchable(0, 0, 20, 20, 6);
    EXPECT_NE(far.header.id, near.header.id);
    // The nearer item is listed first for one order and last for the other.
    for (int order = 0; order < 2; ++order) {
        ZelSceneItem *first = order == 0 ? near.item() : far.item(), *second = order == 0 ? far.item() : near.item();
        ASSERT_TRUE(ZelSceneGroupAddItem(&g, first));
        ASSERT_TRUE(ZelSceneGroupAddItem(&g, second));
        EXPECT_FALSE(ZelSceneGroupAddItem(&g, first)) << "an item added twice is refused";
        EXPECT_EQ(g.children.size, 2u);
        far.events = near.events = 0;
        EXPECT_TRUE(Touch(&g, 7, 7));
        EXPECT_EQ(near.events, 1) << "order " << order;
        EXPECT_EQ(far.events, 0);
        EXPECT_TRUE(Touch(&g, 2, 2));
        EXPECT_EQ(far.events, 1);
        EXPECT_FALSE(Touch(&g, 30, 30)) << "nothing there";
        ZelSceneGroupRemoveItem(&g, first);
        ZelSceneGroupRemoveItem(&g, second);
        EXPECT_EQ(g.children.size, 0u);
    }
    // Hidden: neither drawn nor hit; not hit-testable: drawn, never hit.
    hidden.header.visible = 0;
    untouchable.header.hitTestable = 0;
    ASSERT_TRUE(ZelSceneGroupAddItem(&g, far.item()));
    ASSERT_TRUE(ZelSceneGroupAddItem(&g, hidden.item()));
    ASSERT_TRUE(ZelSceneGroupAddItem(&g, untouchable.item()));
    far.draws = 0;
    // No backend is needed here, since the leaf's draw only counts.
    g.header.operations->draw(&g.header, nullptr);
    EXPECT_EQ(far.draws, 1);
    EXPECT_EQ(hidden.draws, 0);
    EXPECT_EQ(untouchable.draws, 1);
    far.events = 0;
    EXPECT_TRUE(Touch(&g, 2, 2));
    EXPECT_EQ(far.events, 1);
    EXPECT_EQ(hidden.events + untouchable.events, 0);

    // Removing a stranger, or a different item with a child's identifier, changes nothing.
    LeafItem stranger(0, 0, 1, 1, 0);
    ZelSceneGroupRemoveItem(&g, stranger.item());
    const ZelSceneItemId own = stranger.header.id;
    // With far's identifier on it the stranger can be told apart only by its address, so removal
    // has to compare the item and not just the number.
    stranger.header.id = far.header.id;
    ZelSceneGroupRemoveItem(&g, stranger.item());
    stranger.header.id = own;
    EXPECT_EQ(g.children.size, 3u);

    // An event whose path names an item that left is not delivered.
    const ZelSceneItemId gone[1] = {far.header.id};
    ZelSceneGroupRemoveItem(&g, far.item());
    const float c[2] = {0, 0};
    EXPECT_FALSE(g.header.operations->event(&g.header, gone, gone + 1, c, nullptr, nullptr));
    EXPECT_FALSE(g.header.operations->event(&g.header, gone, gone, c, nullptr, nullptr)) << "an empty path";
    ZelSceneGroupDestruct(&g);
}

// Nested groups under transforms: the hit point reaches the leaf in its own space and the path
// names every level; a tree deeper than the path is not descended past it.
TEST(SceneGroup, TransformsPlaceChildrenAndThePathStopsAtItsDepth)
{
    ZelLedgerAllocator ledger;
    // Sized once and never grown: the tree refers to its groups by address, and a reallocation
    // would move them.
    std::vector<ZelSceneGroup> groups(70);
    for (auto &g : groups) ASSERT_NE(ZelSceneGroupConstruct(&g, ledger), nullptr);
    ZelSceneTransform move;
    // The first three numbers are the origin, the other nine the unmoved axes. A touch at x = 105
    // reaches the leaf as 105 - 100 = 5.
    ASSERT_NE(ZelSceneTransformConstruct(&move, 100, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, ledger), nullptr);
    LeafItem leaf(0, 0, 10, 10, 0);
    ASSERT_TRUE(ZelSceneGroupAddItem(&groups[1], leaf.item()));
    groups[1].header.transform = &move;
    ASSERT_TRUE(ZelSceneGroupAddItem(&groups[0], &groups[1].header));
    std::vector<ZelSceneItemId> path;
    EXPECT_FALSE(Touch(&groups[0], 5, 5)) << "the leaf moved away";
    EXPECT_TRUE(Touch(&groups[0], 105, 5, &path));
    // The group that was asked is not part of its own path; it starts with the child.
    EXPECT_EQ(path, (std::vector<ZelSceneItemId>{groups[1].header.id, leaf.header.id}));
    EXPECT_EQ(leaf.events, 1);
    // The group refers to the transform by pointer, so a new origin counts at once without adding
    // the group again.
    ZelSceneTransformSetOrigin(&move, 0, 50, 0);
    EXPECT_TRUE(Touch(&groups[0], 5, 55));

    // 69 nested groups with the leaf at the bottom: deeper than 64 entries, so no hit.
    ZelSceneGroupRemoveItem(&groups[0], &groups[1].header);
    ZelSceneGroupRemoveItem(&groups[1], leaf.item());
    groups[1].header.transform = nullptr;
    for (std::size_t i = 2; i < groups.size(); ++i) ASSERT_TRUE(ZelSceneGroupAddItem(&groups[i - 1], &groups[i].header));
    ASSERT_TRUE(ZelSceneGroupAddItem(&groups.back(), leaf.item()));
    EXPECT_FALSE(Touch(&groups[1], 5, 5));
    // From groups[60] the path needs nine groups and the leaf, 10 entries; from groups[1] it would
    // need 68 groups and the leaf, 69.
    EXPECT_TRUE(Touch(&groups[groups.size() - 10], 5, 5)) << "a shallower part of the tree";
    ZelSceneGroupRemoveItem(&groups.back(), leaf.item());
    // Takes the chain apart from the bottom before any group is destroyed. Stopping at 2 also
    // keeps the unsigned index from wrapping.
    for (std::size_t i = groups.size() - 1; i >= 2; --i) ZelSceneGroupRemoveItem(&groups[i - 1], &groups[i].header);
    for (auto &g : groups) ZelSceneGroupDestruct(&g);
    ZelSceneTransformDestruct(&move);
}

// Scene counts travel down the tree: an item added under an attached group learns the scene,
// and the counts add up and fall away.
TEST(SceneGroup, AttachCountsReachEveryDescendant)
{
    ZelLedgerAllocator ledger;
    ZelSceneGroup root, inner;
    ASSERT_NE(ZelSceneGroupConstruct(&root, ledger), nullptr);
    ASSERT_NE(ZelSceneGroupConstruct(&inner, ledger), nullptr);
    // Only the address matters, as the key of the counts, so an int can stand for a scene.
    int scene = 0;
    root.header.operations->attach(&root.header, &scene, 1);
    ASSERT_TRUE(ZelSceneGroupAddItem(&root, &inner.header));
    ASSERT_EQ(inner.scenes.count, 1u);
    // The count goes from 1 to 1 + 2 = 3 and then to 3 - 1 = 2, the same in the child as in the
    // root.
    EXPECT_EQ(ZelMap_ZelVoidPtr__ZelUintFind(&inner.scenes, &scene)->value, 1u);
    root.header.operations->attach(&root.header, &scene, 2);
    EXPECT_EQ(ZelMap_ZelVoidPtr__ZelUintFind(&inner.scenes, &scene)->value, 3u);
    root.header.operations->detach(&root.header, &scene, 1);
    EXPECT_EQ(ZelMap_ZelVoidPtr__ZelUintFind(&inner.scenes, &scene)->value, 2u);
    ZelSceneGroupRemoveItem(&root, &inner.header);
    EXPECT_EQ(inner.scenes.count, 0u) << "leaving the tree detaches";
    // The root still holds 2 here. Taking 5 away drops the entry instead of wrapping the unsigned
    // count.
    root.header.operations->detach(&root.header, &scene, 5);
    EXPECT_EQ(root.scenes.count, 0u);
    ZelSceneGroupDestruct(&inner);
    ZelSceneGroupDestruct(&root);
}

// Look-at: eye on +z looking at the origin maps the origin to (0, 0, -distance), and the camera
// matrix takes it back.
TEST(SceneTransform, LookAtViewAndCameraMatricesAreInverse)
{
    ZelLedgerAllocator ledger;
    ZelSceneLookAt look;
    // The up vector is given with length 2 on purpose, so that the check for normalisation further
    // down sees it become 1.
    ASSERT_NE(ZelSceneLookAtConstruct(&look, 0, 0, 5, 0, 0, 0, 0, 2, 0, ledger), nullptr);
    const float origin[3] = {0, 0, 0};
    float v[3], back[3];
    ZelMatrix4TransformPoint(look.parameters, origin, v);
    EXPECT_NEAR(v[2], -5, 1e-5);
    look.operations->unproject(&look, v, back);
    EXPECT_NEAR(back[0], 0, 1e-5);
    EXPECT_NEAR(back[2], 0, 1e-5);
    EXPECT_NEAR(look.parameters[39], 1, 1e-6) << "the up vector is kept normalised";
    ZelSceneLookAtDestruct(&look);
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelSceneLookAt a;
        ZelSceneTransform b;
        ZelSceneGroup g;
        if (ZelSceneLookAtConstruct(&a, 0, 0, 1, 0, 0, 0, 0, 1, 0, l) != nullptr) ZelSceneLookAtDestruct(&a);
        if (ZelSceneTransformConstruct(&b, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, l) != nullptr) ZelSceneTransformDestruct(&b);
        if (ZelSceneGroupConstruct(&g, l) == nullptr) return;
        LeafItem leaf(0, 0, 1, 1, 0);
        int scene = 0;
        g.header.operations->attach(&g.header, &scene, 1);
        // The result is ignored because the addition may be refused; removing an item that is not
        // a child changes nothing, so the following calls hold either way.
        ZelSceneGroupAddItem(&g, leaf.item());
        ZelSceneGroupRemoveItem(&g, leaf.item());
        g.header.operations->detach(&g.header, &scene, 1);
        ZelSceneGroupDestruct(&g);
    });
}

// Items made on several threads at once never share an identifier.
TEST(ThreadsSceneItem, IdentifiersAreUniqueAcrossThreads)
{
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::vector<ZelSceneItemId>> ids(kThreads);
    std::vector<std::thread> threads;
    // Each thread appends only to its own inner vector and the outer one is not resized, so no
    // lock is needed. The index is captured by value because the loop goes on changing it.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < kEach; ++k) ids[i].push_back(ZelSceneItemNextId_());
        });
    for (auto &t : threads) t.join();
    std::set<ZelSceneItemId> all;
    for (auto &v : ids) all.insert(v.begin(), v.end());
    // A set keeps equal values once, so a single repeated identifier would leave fewer than 4 *
    // 2000 = 8000. Zero is ruled out too, since it marks the end of a hit path.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(all.count(0u), 0u);
}

} // namespace
