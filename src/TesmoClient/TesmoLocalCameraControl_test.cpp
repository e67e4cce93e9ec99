#include "TesmoClient/Internal/TesmoLocalCameraControlInternal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "common/ZelLedgerAllocator.h"

namespace tesmo_local_camera_control_test {
namespace {

class TesmoLocalCameraControlTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(TesmoEndpointInitialize()); }
    static void TearDownTestSuite() { TesmoEndpointUninitialize(); }
};

struct Ptz {
    TesmoDigitalPtz model;
    Ptz() { EXPECT_NE(TesmoDigitalPtzConstruct(&model), nullptr); }
    ~Ptz() { TesmoDigitalPtzDestruct(&model); }
};

// One command of the wire's four kinds.
struct Cmd {
    int type;
    const char *axis;
    double value;  // speed, steps or position
};

void Apply(TesmoDigitalPtz *ptz, const std::vector<Cmd> &cmds)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelVector_ZelFeccCommand v;
    ZelVector_ZelFeccCommandConstruct(&v, a);
    for (const Cmd &c : cmds) {
        ZelFeccCommand cmd;
        bool made = false;
        if (c.type == ZEL_FECCCOMMANDTYPE_Go) {
            ZelFeccGo g;
            ASSERT_NE(ZelFeccGoConstruct(&g, c.axis, c.value, a), nullptr);
            made = ZelFeccCommandConstructGo(&cmd, &g) != nullptr;
            ZelFeccGoDestruct(&g);
        } else if (c.type == ZEL_FECCCOMMANDTYPE_Stop) {
            ZelFeccStop s;
            ASSERT_NE(ZelFeccStopConstruct(&s, c.axis, a), nullptr);
            made = ZelFeccCommandConstructStop(&cmd, &s) != nullptr;
            ZelFeccStopDestruct(&s);
        } else if (c.type == ZEL_FECCCOMMANDTYPE_Nudge) {
            ZelFeccNudge n;
            ASSERT_NE(ZelFeccNudgeConstruct(&n, c.axis, ZelInt32(c.value), a), nullptr);
            made = ZelFeccCommandConstructNudge(&cmd, &n) != nullptr;
            ZelFeccNudgeDestruct(&n);
        } else {
            ZelFeccSet s;
            ASSERT_NE(ZelFeccSetConstruct(&s, c.axis, c.value, a), nullptr);
            made = ZelFeccCommandConstructSet(&cmd, &s) != nullptr;
            ZelFeccSetDestruct(&s);
        }
        ASSERT_TRUE(made);
        ASSERT_TRUE(ZelVector_ZelFeccCommandPushBack(&v, &cmd));
        ZelFeccCommandDestruct(&cmd);
    }
    TesmoDigitalPtzProcessCommands(ptz, &v);
    ZelVector_ZelFeccCommandDestruct(&v);
}

std::string RectText(const ZelRect &r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// The window moves where its positions say: zoom 1 shows a quarter of each edge, pan 0 the left
// edge, tilt 0 the bottom; a new model shows the whole frame.
TEST_F(TesmoLocalCameraControlTest, TheWindowFollowsPanTiltAndZoom)
{
    struct Case {
        double pan, tilt, zoom;
        ZelUint32 w, h;
        const char *rect;
        bool smaller;
    };
    const Case cases[] = {
        {0, 0, 0, 1280, 720, "0,0,1280,720", false},
        {0, 0, 0, 641, 361, "0,0,640,360", true},  // odd edges: never the whole frame
        {0, 0, 1, 1280, 720, "0,540,320,720", true},
        {1, 1, 1, 1280, 720, "960,0,1280,180", true},
        {0, 0, 0.5, 1280, 720, "0,270,800,720", true},
        {0.5, 0.5, 0.5, 1280, 720, "240,134,1040,584", true},
        {1, 0, 1, 7, 5, "6,4,6,4", true},  // nothing left to show, still inside
    };
    for (const Case &c : cases) {
        Ptz p;
        Apply(&p.model, {{3, "pan", c.pan}, {3, "tilt", c.tilt}, {3, "zoom", c.zoom}});
        ZelRect r;
        EXPECT_EQ(TesmoDigitalPtzGetCropRect(&p.model, c.w, c.h, &r), c.smaller) << c.rect;
        EXPECT_EQ(RectText(r), c.rect);
    }
}

// Positions never leave [0, 1] and never stop being numbers, whatever the commands say: nudges
// and sets clamp, values that are not finite are dropped, speeds are cut, unknown axes skipped.
TEST_F(TesmoLocalCameraControlTest, CommandsKeepThePositionsInTheFrame)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<Cmd> cmds;
        double seconds;  // of update after the commands
        double pan, tilt, zoom;
    };
    const Case cases[] = {
        {{{2, "pan", -3}}, 0, 0, 0, 0},
        {{{2, "zoom", 20}}, 0, 0, 0, 1},
        {{{2, "zoom", 5}}, 0, 0, 0, 0.5},
        {{{3, "tilt", 0.25}, {3, "tilt", nan}, {3, "tilt", inf}, {3, "tilt", -inf}}, 0, 0, 0.25, 0},
        {{{3, "pan", 7}}, 0, 1, 0, 0},
        {{{3, "focus", 0.5}, {2, "Pan", 3}}, 0, 0, 0, 0},
        {{{0, "zoom", nan}, {0, "pan", inf}}, 100, 0, 0, 0},
        // A third of the asked speed, reached at 4/3 per second: 3 -> 1 per second after 0.75 s.
        {{{0, "zoom", 3}}, 0.75, 0, 0, 0.75},
        // A huge speed is cut and the edge stops it.
        {{{0, "pan", 1e300}}, 5, 1, 0, 0},
        {{{3, "tilt", 0.5}, {0, "tilt", -1e308}}, 5, 0, 0, 0},
        {{{0, "zoom", 3}, {1, "zoom", 0}}, 0.75, 0, 0, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        Ptz p;
        const ZelTime t0 = p.model.lastUpdate;
        Apply(&p.model, c.cmds);
        TesmoDigitalPtzUpdateAt_(&p.model, t0 + ZelTime(c.seconds * 1e9));
        double pan, tilt, zoom;
        TesmoDigitalPtzGetPositions_(&p.model, &pan, &tilt, &zoom);
        EXPECT_DOUBLE_EQ(pan, c.pan) << i;
        EXPECT_DOUBLE_EQ(tilt, c.tilt) << i;
        EXPECT_DOUBLE_EQ(zoom, c.zoom) << i;
    }
}

// A picture whose every luma row has its own value, so that where a crop cut shows.
ZelVideoFrame RowsFrame(ZelUint32 w, ZelUint32 h, ZelAllocator *allocator)
{
    std::vector<ZelUint8> p(std::size_t(w) * h + 2 * std::size_t((w + 1) / 2) * ((h + 1) / 2), 128);
    for (ZelUint32 y = 0; y < h; ++y)
        for (ZelUint32 x = 0; x < w; ++x) p[std::size_t(y) * w + x] = ZelUint8((y / 2) % 200 + 20);
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    ZelVideoFrame f;
    EXPECT_NE(ZelVideoFrameConstructWithFormat(&f, &i420, w, h, p.data(), p.size(), nullptr, allocator), nullptr);
    return f;
}

ZelUint8 LumaAt(const ZelVideoFrame &f, ZelUint32 x, ZelUint32 y)
{
    const ZelVideoPlane &p = ZelVideoFrameGetImpl(&f)->planes[0];
    return p.buffer[p.offset + std::size_t(y) * p.pitch + x];
}

// The sent picture is the centred aspect crop, even-sized, narrowed to the window: a 640x480
// capture at 16:9 loses 60 rows at the top and 60 at the bottom.
TEST_F(TesmoLocalCameraControlTest, CapturesAreCutToTheAspectAndTheWindow)
{
    struct Case {
        ZelUint32 w, h, aw, ah;
        double zoom, tilt;
        ZelUint32 ow, oh;
        ZelUint32 firstRow;  // source row of the sent picture's first row
    };
    const Case cases[] = {
        {640, 480, 16, 9, 0, 0, 640, 360, 60},
        {1280, 720, 16, 9, 0, 0, 1280, 720, 0},
        {642, 362, 16, 9, 0, 0, 642, 360, 1},     // 642x361 rounded down to even
        {640, 480, 4, 3, 0, 0, 640, 480, 0},
        {640, 480, 16, 9, 0.5, 1, 400, 224, 60},  // window at the top of the 16:9 part
        {640, 480, 16, 9, 0.5, 0, 400, 224, 196}, // and at its bottom: 60 + 360 - 224
    };
    for (const Case &c : cases) {
        Ptz p;
        Apply(&p.model, {{3, "zoom", c.zoom}, {3, "tilt", c.tilt}});
        ZelVideoFrame in = RowsFrame(c.w, c.h, ZelAllocatorGetDefault());
        ZelVideoFrame out;
        ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault());
        ASSERT_TRUE(TesmoLocalCameraNormalizeFrameWith_(&in, c.aw, c.ah, &p.model, &out, ZelAllocatorGetDefault()));
        const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(&out);
        EXPECT_EQ(impl->width, c.ow) << c.w << "x" << c.h;
        EXPECT_EQ(impl->height, c.oh) << c.w << "x" << c.h;
        char fourcc[5] = {};
        for (int i = 0; i < 4; ++i) fourcc[i] = char((impl->base.format.code >> (8 * i)) & 0xff);
        EXPECT_STREQ(fourcc, "I420");
        EXPECT_NEAR(LumaAt(out, c.ow / 2, 0), (c.firstRow / 2) % 200 + 20, 1) << c.w << "x" << c.h << " z" << c.zoom;
        EXPECT_NEAR(LumaAt(out, c.ow / 2, c.oh - 1), ((c.firstRow + c.oh - 1) / 2) % 200 + 20, 1)
            << c.w << "x" << c.h << " z" << c.zoom;
        // The captured frame itself is left whole.
        EXPECT_EQ(ZelVideoFrameGetImpl(&in)->width, c.w);
        EXPECT_EQ(ZelVideoFrameGetImpl(&in)->height, c.h);
        EXPECT_EQ(LumaAt(in, 0, 0), 20);
        ZelVideoFrameDestruct(&out);
        ZelVideoFrameDestruct(&in);
    }
}

// A refused allocation anywhere in the normalisation drops the frame: false, the output frame
// as it was, nothing left behind.
TEST_F(TesmoLocalCameraControlTest, ARefusedAllocationDropsTheFrameAndLeavesNothing)
{
    ZelVideoFrame in = RowsFrame(640, 480, ZelAllocatorGetDefault());
    Ptz p;
    Apply(&p.model, {{3, "zoom", 0.5}});
    std::size_t made = 0;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelVideoFrame out;
        ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault());
        if (TesmoLocalCameraNormalizeFrameWith_(&in, 16, 9, &p.model, &out, ledger.get())) {
            ++made;
            EXPECT_EQ(ZelVideoFrameGetImpl(&out)->width, 400u);
            EXPECT_EQ(ZelVideoFrameGetImpl(&out)->height, 224u);
        } else {
            EXPECT_EQ(ZelVideoFrameGetImpl(&out)->width, 0u);
        }
        ZelVideoFrameDestruct(&out);
    });
    EXPECT_EQ(made, 1u);
    ZelVideoFrameDestruct(&in);
}

}  // namespace
}  // namespace tesmo_local_camera_control_test
