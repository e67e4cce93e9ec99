#include "Ui/ZelConferenceTilesChrome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "common/ZelVirtualClock.h"

namespace {

constexpr ZelTime kMs = ZEL_CONFERENCETILES_MS;

void ExpectBox(const ZelConferenceTilesBox &b, double l, double t, double r, double bo, const char *what)
{
    EXPECT_NEAR(b.left, l, 1e-9) << what;
    EXPECT_NEAR(b.top, t, 1e-9) << what;
    EXPECT_NEAR(b.right, r, 1e-9) << what;
    EXPECT_NEAR(b.bottom, bo, 1e-9) << what;
}

TEST(ConferenceTilesChrome, TimerTextsAcrossTheHour)
{
    const struct {
        ZelInt64 seconds;
        const char *text;
    } cases[] = {{0, "00:00"}, {59, "00:59"}, {61, "01:01"}, {3599, "59:59"}, {3600, "1:00:00"},
                 {3661, "1:01:01"}, {36000, "10:00:00"}};
    for (const auto &c : cases) {
        char out[16] = "";
        ASSERT_TRUE(ZelConferenceTilesFormatTimer(c.seconds, out, sizeof out)) << c.seconds;
        EXPECT_STREQ(out, c.text) << c.seconds;
    }
    // A text that does not fit keeps the one shown.
    char small[6] = "12:34";
    EXPECT_FALSE(ZelConferenceTilesFormatTimer(3600, small, sizeof small));
    EXPECT_STREQ(small, "12:34");
}

TEST(ConferenceTilesChrome, ResolutionRateAndStatisticsTexts)
{
    char out[64];
    ASSERT_TRUE(ZelConferenceTilesFormatResolution(1280, 720, out, sizeof out));
    EXPECT_STREQ(out, "1280 x 720");
    const struct {
        ZelUint64 frames, ms;
        const char *text;
    } rates[] = {{30, 1000, "30"}, {29, 1010, "29"}, {15, 1040, "14"}, {1, 2000, "1"}, {7, 0, "0"}};
    for (const auto &r : rates) {
        ASSERT_TRUE(ZelConferenceTilesFormatFrameRate(r.frames, r.ms, out, sizeof out));
        EXPECT_STREQ(out, r.text) << r.frames << "/" << r.ms;
    }
    ASSERT_TRUE(ZelConferenceTilesFormatStatistics(12900000u, 3, nullptr, out, sizeof out));
    EXPECT_STREQ(out, "V: 12 ms / 3. A: ");
    ASSERT_TRUE(ZelConferenceTilesFormatStatistics(0, 0, "opus 48k", out, sizeof out));
    EXPECT_STREQ(out, "V: 0 ms / 0. A: opus 48k");
    std::strcpy(out, "old");
    EXPECT_FALSE(ZelConferenceTilesFormatStatistics(1, 1, "x", out, 8));
    EXPECT_STREQ(out, "old");
}

TEST(ConferenceTilesChrome, ButtonBarWidthsAndOverflow)
{
    const struct {
        double width;
        ZelSizeT count;
        double size, firstX;
    } cases[] = {
        {200, 2, 91, 6},     // room for both: each takes what is left
        {100, 2, 48, -1},    // too narrow: the smallest size, overflowing both sides
        {2000, 3, 96, 850},  // wide: the largest size, centred
        {800, 1, 96, 352},
    };
    for (const auto &c : cases) {
        ZelConferenceTilesBox b[4], badge[4];
        ZelConferenceTilesLayoutButtonBar(c.width, c.count, b, badge);
        for (ZelSizeT i = 0; i < c.count; ++i) {
            const double x = c.firstX + static_cast<double>(i) * (c.size + 6);
            ExpectBox(b[i], x, 6, x + c.size, 54, "button");
            const double mid = x + c.size / 2 - 13.5;
            ExpectBox(badge[i], mid - 8.25, 35.25, mid + 8.25, 51.75, "badge");
        }
    }
    ZelConferenceTilesLayoutButtonBar(100, 0, nullptr, nullptr); // nothing to lay out, no division by 0

    ZelConferenceTilesBox title, timer, buttons[2];
    ZelConferenceTilesLayoutStatusBar(800, 2, &title, &timer, buttons);
    ExpectBox(title, 4, -24, 396, -4, "title");
    ExpectBox(timer, 744, -24, 796, -4, "timer");
    ExpectBox(buttons[0], 692, -24, 712, -4, "status button 0");
    ExpectBox(buttons[1], 716, -24, 736, -4, "status button 1");
    // Narrow: the timer shrinks to a quarter, the buttons start at the middle.
    ZelConferenceTilesLayoutStatusBar(200, 2, &title, &timer, buttons);
    ExpectBox(timer, 154, -24, 196, -4, "narrow timer");
    ExpectBox(buttons[0], 104, -24, 124, -4, "narrow button");
}

TEST(ConferenceTilesChrome, MetersSmoothFourToOneAndFillCubically)
{
    ZelInt32 level = ZEL_CONFERENCETILES_METER_FLOOR;
    const ZelInt32 expected[] = {-76, -60, -48, -38};
    for (ZelInt32 e : expected) {
        level = ZelConferenceTilesMeterSmooth(level, 0);
        EXPECT_EQ(level, e);
    }
    EXPECT_EQ(ZelConferenceTilesMeterSmooth(-20, -20), -20);
    EXPECT_EQ(ZelConferenceTilesMeterSmooth(INT32_MIN, INT32_MIN), INT32_MIN); // no overflow

    const ZelConferenceTilesBox wide{10, 20, 110, 30}, tall{0, 0, 10, 80};
    const struct {
        const ZelConferenceTilesBox *meter;
        ZelInt32 level;
        bool lit;
        ZelConferenceTilesBox box;
    } cases[] = {
        {&wide, -96, false, {}},
        {&wide, -200, false, {}},
        {&wide, 0, true, {10, 20, 110, 30}},
        {&wide, 12, true, {10, 20, 110, 30}},
        {&wide, -48, true, {10, 20, 22.5, 30}},
        {&tall, -48, true, {0, 0, 10, 10}},
    };
    for (const auto &c : cases) {
        ZelConferenceTilesBox lit{};
        ASSERT_EQ(ZelConferenceTilesMeterFill(c.meter, c.level, &lit), c.lit) << c.level;
        if (c.lit) ExpectBox(lit, c.box.left, c.box.top, c.box.right, c.box.bottom, "lit");
    }
    EXPECT_FALSE(ZelConferenceTilesMeterIsStale(0, 249 * kMs));
    EXPECT_TRUE(ZelConferenceTilesMeterIsStale(0, 250 * kMs));
}

TEST(ConferenceTilesChrome, LabelRowsFollowTheSwitches)
{
    const ZelConferenceTilesBox tile{0, 0, 320, 240};
    ZelConferenceTilesLabels labels;
    // Names only: 8 rows; a row of 8 px shrinks to 8 (1 - 8 / 25.6) = 5.5.
    ZelConferenceTilesLabelSwitches sw{1, 0, 0, 0, 0.8};
    ASSERT_TRUE(ZelConferenceTilesLayoutLabels(&tile, 1, 3, &sw, 0, nullptr, &labels));
    ExpectBox(labels.name, 10, 5.5, 310, 38.5, "name");
    ExpectBox(labels.nameBackground, 0, 0, 320, 44, "background");
    EXPECT_DOUBLE_EQ(labels.nameBackgroundDepth, 2);

    // Nothing to show: one row is too few.
    sw = {0, 0, 0, 0, 0.8};
    EXPECT_FALSE(ZelConferenceTilesLayoutLabels(&tile, 1, 3, &sw, 0, nullptr, &labels));

    // Meters above the name, debug texts from the bottom up; a tall tile keeps the full row.
    const ZelConferenceTilesBox big{0, 0, 330, 900};
    sw = {1, 1, 1, 1, 0.8};
    ZelConferenceTilesBox meters[2];
    ASSERT_TRUE(ZelConferenceTilesLayoutLabels(&big, 0, 0, &sw, 2, meters, &labels));
    const double m = 6.4, x0 = 330.0 / 32, u = (330.0 * 30 / 32) / 21;
    ExpectBox(meters[0], x0, m, x0 + 10 * u, 2 * m, "meter 0");
    ExpectBox(meters[1], x0 + 11 * u, m, x0 + 21 * u, 2 * m, "meter 1");
    EXPECT_NEAR(labels.name.top, 3 * m, 1e-9);
    EXPECT_NEAR(labels.resolution.bottom, 900 - m, 1e-9);
    EXPECT_NEAR(labels.frameRate.bottom, 900 - 6 * m, 1e-9);
    EXPECT_NEAR(labels.statistics.bottom, 900 - 11 * m, 1e-9);
    EXPECT_NEAR(labels.nameBackground.bottom, 10 * m, 1e-9); // debug rows not under the name
}

TEST(ConferenceTilesChrome, TileIconsShowByStateAndScaleWithTheTile)
{
    ZelConferenceTilesIcons icons;
    // Pinned, unfocused: the pin alone, in the corner, full size.
    ZelConferenceTilesLayoutIcons(0, 0, 640, 360, false, true, false, true, &icons);
    EXPECT_TRUE(icons.pinShown);
    EXPECT_EQ(icons.pinIcon, 1);
    EXPECT_FALSE(icons.stripShown);
    EXPECT_FALSE(icons.cameraShown);
    ExpectBox(icons.pin, 620 - 44, 348.75 - 44, 620, 348.75, "pin");
    // Focused with a controllable camera: all four, scaled to the 119 px tall reference box.
    ZelConferenceTilesLayoutIcons(0, 0, 640, 200, true, false, false, true, &icons);
    EXPECT_TRUE(icons.pinShown && icons.stripShown && icons.cameraShown);
    EXPECT_EQ(icons.pinIcon, 0);
    EXPECT_EQ(icons.stripIcon, 2);
    const double e = 0.46875 * 200 / 119, r = 620, b = 193.75;
    ExpectBox(icons.strip, r - 44 * e, b - 44 * e, r, b, "strip");
    ExpectBox(icons.pin, r - 99 * e, b - 44 * e, r - 55 * e, b, "pin left of strip");
    ExpectBox(icons.zoom, r - 32 * e, b - 119 * e, r, b - 55 * e, "zoom");
    ExpectBox(icons.pad, r - 107 * e, b - 119 * e, r - 43 * e, b - 55 * e, "pad");
    // Sent to the strip: the strip button with its return icon.
    ZelConferenceTilesLayoutIcons(0, 0, 640, 360, false, false, true, false, &icons);
    EXPECT_TRUE(icons.stripShown);
    EXPECT_EQ(icons.stripIcon, 3);
    EXPECT_FALSE(icons.pinShown);
}

TEST(ConferenceTilesChrome, BlinkAndCornerIcon)
{
    const struct {
        ZelInt64 ms;
        ZelUint8 red;
    } blinks[] = {{0, 255}, {199, 255}, {200, 160}, {399, 160}, {400, 255}, {600, 160}, {800, 255}, {999, 255}};
    for (const auto &b : blinks) {
        ZelUint8 rgb[3];
        ZelConferenceTilesBlinkColor(b.ms * kMs, rgb);
        EXPECT_EQ(rgb[0], b.red) << b.ms;
        EXPECT_EQ(rgb[1] | rgb[2], 0);
    }
    const ZelConferenceTilesBox view{100, 50, 900, 650};
    ZelConferenceTilesBox icon;
    ZelConferenceTilesPlaceCornerIcon(&view, 64, 32, &icon);
    ExpectBox(icon, 832, 54, 896, 86, "corner");
    // Wider than the view less 8: centred and still drawn.
    ZelConferenceTilesPlaceCornerIcon(&view, 795, 32, &icon);
    ExpectBox(icon, 102.5, 54, 897.5, 86, "centred");
}

TEST(ConferenceTilesChrome, BarsHideAfterFiveSecondsUnlessHeld)
{
    zeltest::VirtualClock clock;
    ZelConferenceTilesBars bars;
    ZelConferenceTilesBarsInit(&bars, false);
    bars.statusEnabled = 0; // a disabled bar stays invisible when the bars show
    ZelConferenceTilesBarsShow(&bars, clock.Now());
    EXPECT_TRUE(bars.shown);
    EXPECT_FALSE(bars.statusVisible);
    EXPECT_TRUE(bars.buttonVisible);
    EXPECT_EQ(bars.animations, 1u);
    clock.Advance(3000 * kMs);
    ZelConferenceTilesBarsTouched(&bars, clock.Now()); // a button touch: 5 s from now
    clock.Advance(4999 * kMs);
    ZelConferenceTilesBarsStep(&bars, clock.Now());
    EXPECT_TRUE(bars.shown);
    clock.Advance(1 * kMs);
    ZelConferenceTilesBarsStep(&bars, clock.Now());
    EXPECT_FALSE(bars.shown);
    EXPECT_EQ(bars.animations, 2u);

    // Mode 1 shows and holds them, with the title; leaving it lets them go 5 s later.
    ZelConferenceTilesBarsSetTimerMode(&bars, ZEL_CONFERENCETILES_TIMER_HOLD, clock.Now());
    EXPECT_TRUE(bars.shown && bars.titleShown);
    clock.Advance(60000 * kMs);
    ZelConferenceTilesBarsStep(&bars, clock.Now());
    EXPECT_TRUE(bars.shown);
    ZelConferenceTilesBarsSetTimerMode(&bars, ZEL_CONFERENCETILES_TIMER_NONE, clock.Now());
    EXPECT_FALSE(bars.titleShown);
    EXPECT_EQ(bars.holdCount, 0u);
    clock.Advance(5000 * kMs);
    ZelConferenceTilesBarsStep(&bars, clock.Now());
    EXPECT_FALSE(bars.shown);
}

TEST(ConferenceTilesChrome, TimerModeCountsFromItsStart)
{
    zeltest::VirtualClock clock;
    ZelConferenceTilesBars bars;
    ZelConferenceTilesBarsInit(&bars, true);
    bars.autoHide = 0;
    ZelConferenceTilesBarsSetTimerMode(&bars, ZEL_CONFERENCETILES_TIMER_CLOCK, clock.Now());
    EXPECT_TRUE(bars.timerShown && bars.titleShown);
    EXPECT_STREQ(bars.timerText, "00:00");
    clock.Advance(3599 * 1000 * kMs + 500 * kMs);
    ZelConferenceTilesBarsStep(&bars, clock.Now());
    EXPECT_STREQ(bars.timerText, "59:59");
    clock.Advance(400 * kMs); // within the second: not formatted again
    ZelConferenceTilesBarsStep(&bars, clock.Now());
    EXPECT_STREQ(bars.timerText, "59:59");
    clock.Advance(600 * kMs);
    ZelConferenceTilesBarsStep(&bars, clock.Now());
    EXPECT_STREQ(bars.timerText, "1:00:00");
    // Hidden bars do not tick; showing them refreshes at once.
    ZelConferenceTilesBarsHide(&bars);
    clock.Advance(61000 * kMs);
    ZelConferenceTilesBarsStep(&bars, clock.Now());
    EXPECT_STREQ(bars.timerText, "1:00:00");
    ZelConferenceTilesBarsShow(&bars, clock.Now());
    EXPECT_STREQ(bars.timerText, "1:01:01");
    ZelConferenceTilesBarsSetTimerMode(&bars, ZEL_CONFERENCETILES_TIMER_NONE, clock.Now());
    EXPECT_FALSE(bars.timerShown || bars.titleShown);
}

TEST(ConferenceTilesChrome, StripRangesArrowsAndPlaces)
{
    ZelConferenceTilesStripScroll s;
    ZelConferenceTilesStripInit(&s, 0);
    const ZelInt32 L = 50;
    s.offset = L;
    // Five 160-wide thumbnails in 700: they scroll over [L - 100, L]; at L only the right arrow.
    ZelConferenceTilesStripSetRange(&s, L, 10, L + 700, 100, 16, 9, 5);
    EXPECT_EQ(s.thumbWidth, 160);
    EXPECT_EQ(s.minimum, L - 100);
    EXPECT_EQ(s.maximum, L);
    EXPECT_FALSE(s.leftNeeded);
    EXPECT_TRUE(s.rightNeeded);
    const struct {
        ZelInt32 offset;
        ZelSizeT index;
        ZelInt32 x;
        bool visible, parked;
    } places[] = {
        {L, 0, L, true, false},
        {L, 4, L + 640, true, false},
        {L - 100, 0, L - 100, true, false},
        {L - 900, 0, L - 860, false, true},   // far left: parked one strip away
        {L - 300, 0, L - 300, false, false},  // just off the left edge: waits there
        {L + 600, 1, L + 700 + 60, false, false},
        {L + 1300, 1, L + 1400, false, true},  // far right: parked one strip away
    };
    for (const auto &p : places) {
        s.offset = p.offset;
        ZelConferenceTilesThumbPlace place;
        ZelConferenceTilesStripPlaceThumb(&s, p.index, &place);
        EXPECT_EQ(place.x, p.x) << p.offset << "/" << p.index;
        EXPECT_EQ(place.visible, p.visible) << p.offset << "/" << p.index;
        EXPECT_EQ(place.parked, p.parked) << p.offset << "/" << p.index;
    }
    // Three fit: centred, no arrows, and a drag cannot move them once the strip is idle again.
    zeltest::VirtualClock clock;
    ZelConferenceTilesStripSetRange(&s, L, 10, L + 700, 100, 16, 9, 3);
    EXPECT_EQ(s.minimum, L + 110);
    EXPECT_EQ(s.maximum, L + 110);
    EXPECT_EQ(s.offset, L + 110);
    EXPECT_FALSE(s.leftNeeded || s.rightNeeded);
    ASSERT_TRUE(ZelConferenceTilesStripGrab(&s, clock.Now()));
    EXPECT_FALSE(ZelConferenceTilesStripGrab(&s, clock.Now())); // busy
    clock.Advance(16 * kMs);
    ZelConferenceTilesStripDrag(&s, 40, clock.Now());
    ZelConferenceTilesStripRelease(&s);
    for (int i = 0; i < 300 && s.state != ZEL_CONFERENCETILES_STRIP_IDLE; ++i) {
        clock.Advance(16 * kMs);
        ZelConferenceTilesStripStep(&s, clock.Now());
    }
    EXPECT_EQ(s.state, ZEL_CONFERENCETILES_STRIP_IDLE);
    EXPECT_EQ(s.offset, L + 110);
    // No thumbnails, no height: nothing divides by zero.
    ZelConferenceTilesStripSetRange(&s, L, 10, L + 700, 10, 16, 0, 0);
    EXPECT_EQ(s.thumbWidth, 0);
}

TEST(ConferenceTilesChrome, FlingStopsByFrictionOrSpringsBack)
{
    zeltest::VirtualClock clock;
    ZelConferenceTilesStripScroll s;
    ZelConferenceTilesStripInit(&s, clock.Now());
    ZelConferenceTilesStripSetRange(&s, 0, 0, 700, 90, 16, 9, 1000); // a long strip: no spring
    ASSERT_TRUE(ZelConferenceTilesStripGrab(&s, clock.Now()));
    clock.Advance(1 * kMs);
    ZelConferenceTilesStripDrag(&s, -50, clock.Now()); // far faster than allowed
    EXPECT_DOUBLE_EQ(s.velocity, -ZEL_CONFERENCETILES_STRIP_MAX_VELOCITY);
    ZelConferenceTilesStripRelease(&s);
    const ZelInt32 start = s.offset;
    int frames = 0;
    while (s.state != ZEL_CONFERENCETILES_STRIP_IDLE && frames < 1000) {
        clock.Advance(10 * kMs);
        EXPECT_TRUE(ZelConferenceTilesStripStep(&s, clock.Now()));
        ++frames;
    }
    EXPECT_NEAR(frames, 100, 1); // one second of 10 ms frames
    EXPECT_NEAR(start - s.offset, 2000, 60);
    EXPECT_FALSE(ZelConferenceTilesStripStep(&s, clock.Now())); // idle: nothing moves

    // Flung past the end: the spring pulls it back and it rests exactly on the end.
    ZelConferenceTilesStripSetRange(&s, 0, 0, 700, 90, 16, 9, 5);
    ASSERT_EQ(s.offset, -100);
    ASSERT_TRUE(ZelConferenceTilesStripGrab(&s, clock.Now()));
    clock.Advance(10 * kMs);
    ZelConferenceTilesStripDrag(&s, -30, clock.Now());
    ZelConferenceTilesStripRelease(&s);
    frames = 0;
    ZelInt32 lowest = s.offset;
    while (s.state != ZEL_CONFERENCETILES_STRIP_IDLE && frames < 2000) {
        clock.Advance(10 * kMs);
        ZelConferenceTilesStripStep(&s, clock.Now());
        lowest = std::min(lowest, s.offset);
        ++frames;
    }
    EXPECT_EQ(s.state, ZEL_CONFERENCETILES_STRIP_IDLE);
    EXPECT_LT(lowest, -130);
    EXPECT_EQ(s.offset, -100);
    EXPECT_TRUE(s.leftNeeded);
    EXPECT_FALSE(s.rightNeeded);
}

TEST(ConferenceTilesChrome, StripRefreshesAtMostOnceAMinute)
{
    zeltest::VirtualClock clock;
    ZelConferenceTilesStripScroll s;
    ZelConferenceTilesStripInit(&s, clock.Now());
    EXPECT_TRUE(ZelConferenceTilesStripOpen(&s, clock.Now())); // the first opening always refreshes
    clock.Advance(59999 * kMs);
    EXPECT_FALSE(ZelConferenceTilesStripOpen(&s, clock.Now()));
    clock.Advance(1 * kMs);
    EXPECT_TRUE(ZelConferenceTilesStripOpen(&s, clock.Now()));
}

TEST(ConferenceTilesChrome, TapsDoubleTapsAndDrags)
{
    EXPECT_FALSE(ZelConferenceTilesIsDrag(100, 100, 110, 105)); // 15: still a tap
    EXPECT_TRUE(ZelConferenceTilesIsDrag(100, 100, 110, 106));  // 16: a drag
    EXPECT_TRUE(ZelConferenceTilesIsDrag(0, 0, INT32_MIN, INT32_MAX));

    zeltest::VirtualClock clock;
    int a = 0, b = 0;
    ZelConferenceTilesTaps taps{};
    // Second tap 200 ms later: a double tap, and no single tap confirms after it.
    EXPECT_FALSE(ZelConferenceTilesTap(&taps, &a, clock.Now()));
    clock.Advance(200 * kMs);
    EXPECT_TRUE(ZelConferenceTilesTap(&taps, &a, clock.Now()));
    clock.Advance(400 * kMs);
    EXPECT_EQ(ZelConferenceTilesTapConfirm(&taps, clock.Now()), nullptr);
    // 400 ms apart: the frame step confirmed the first as a single tap before the second.
    EXPECT_FALSE(ZelConferenceTilesTap(&taps, &a, clock.Now()));
    clock.Advance(299 * kMs);
    EXPECT_EQ(ZelConferenceTilesTapConfirm(&taps, clock.Now()), nullptr);
    clock.Advance(1 * kMs);
    EXPECT_EQ(ZelConferenceTilesTapConfirm(&taps, clock.Now()), &a);
    clock.Advance(100 * kMs);
    EXPECT_FALSE(ZelConferenceTilesTap(&taps, &a, clock.Now()));
    // A tap on another tile is a new single tap.
    EXPECT_FALSE(ZelConferenceTilesTap(&taps, &b, clock.Now()));
    clock.Advance(300 * kMs);
    EXPECT_EQ(ZelConferenceTilesTapConfirm(&taps, clock.Now()), &b);
}

TEST(ConferenceTilesChrome, CameraPadAndZoomControlCodes)
{
    const struct {
        bool pad;
        double u, v;
        bool command;
        double pan, tilt, zoom;
    } cases[] = {
        {true, 0.6, 0.5, false, 0, 0, 0},   // inside the dead radius, no zoom: nothing
        {true, 0.95, 0.1, true, 1, -1, 0},  // up and right
        {true, 1.0, 0.5, true, 1, 0, 0},    // straight right
        {true, 0.0, 0.5, true, -1, 0, 0},   // straight left
        {true, 0.5, 1.0, true, 0, 1, 0},    // straight down the pad
        {true, 0.5, 0.0, true, 0, -1, 0},
        {true, 0.1, 0.9, true, -1, 1, 0},
        {false, 0.5, 0.9, true, 0, 0, 1},   // zoom in
        {false, 0.5, 0.1, true, 0, 0, -1},  // zoom out
        {false, 0.5, 0.6, false, 0, 0, 0},  // dead zone of the zoom control
        {true, std::nan(""), 0.5, false, 0, 0, 0},
    };
    for (const auto &c : cases) {
        double pan = 9, tilt = 9, zoom = 9;
        ASSERT_EQ(ZelConferenceTilesCameraControlTouch(c.pad, c.u, c.v, &pan, &tilt, &zoom), c.command)
            << c.u << "," << c.v;
        if (!c.command) continue;
        EXPECT_EQ(pan, c.pan) << c.u << "," << c.v;
        EXPECT_EQ(tilt, c.tilt) << c.u << "," << c.v;
        EXPECT_EQ(zoom, c.zoom) << c.u << "," << c.v;
    }
}

TEST(ConferenceTilesChrome, ZoomPinchRotationAndDocking)
{
    EXPECT_NEAR(ZelConferenceTilesWheelZoomFactor(-3), std::pow(16.0 / 17.0, 3), 1e-15);
    EXPECT_NEAR(ZelConferenceTilesWheelZoomFactor(2), 1.0625 * 1.0625, 1e-15);
    EXPECT_EQ(ZelConferenceTilesWheelZoomFactor(0), 1);
    EXPECT_TRUE(std::isfinite(ZelConferenceTilesWheelZoomFactor(INT32_MIN)));

    EXPECT_DOUBLE_EQ(ZelConferenceTilesPinchRatio(0, 0, 10, 0, 20, 0), 2);
    EXPECT_DOUBLE_EQ(ZelConferenceTilesPinchRatio(5, 5, 5.5, 5.5, 50, 50), 1); // fingers under a pixel apart
    EXPECT_EQ(ZelConferenceTilesApplyZoom(2, 1.5, 1), 3);
    EXPECT_EQ(ZelConferenceTilesApplyZoom(1, 0.5, 1), 1);
    EXPECT_EQ(ZelConferenceTilesApplyZoom(1e308, 1e308, 1), 1);
    EXPECT_EQ(ZelConferenceTilesApplyZoom(std::numeric_limits<double>::quiet_NaN(), 2, 1), 1);

    const struct {
        ZelInt32 rotation, tx, ty;
    } turns[] = {{0, 3, -5}, {1, -3, 5}, {2, -5, -3}, {3, 5, 3}, {4, 3, -5}};
    for (const auto &t : turns) {
        ZelInt32 tx, ty;
        ZelConferenceTilesRotateMovement(t.rotation, 3, 5, &tx, &ty);
        EXPECT_EQ(tx, t.tx) << t.rotation;
        EXPECT_EQ(ty, t.ty) << t.rotation;
    }

    const struct {
        double l, r, t, b;
        ZelInt32 h, v;
    } docks[] = {
        {10, 500, 10, 300, 0, 0},    // top left
        {500, 10, 300, 10, 2, 2},    // bottom right
        {200, 220, 10, 400, 1, 0},   // top middle
        {220, 200, 200, 210, 2, 1},  // central, more room to the left: goes right
        {200, 220, 200, 210, 1, 2},  // central, more room above: goes down
    };
    for (const auto &d : docks) {
        ZelInt32 h, v;
        ZelConferenceTilesDockFloating(d.l, d.r, d.t, d.b, &h, &v);
        EXPECT_EQ(h, d.h) << d.l << " " << d.r << " " << d.t << " " << d.b;
        EXPECT_EQ(v, d.v) << d.l << " " << d.r << " " << d.t << " " << d.b;
    }
}

} // namespace
