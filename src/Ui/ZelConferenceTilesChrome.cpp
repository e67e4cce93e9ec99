/*
 * Computes the state, text and geometry of the controls drawn over and around video tiles, while
 * drawing nothing and reading no clock: callers pass in the time and keep the structs between
 * calls. The bars and the thumbnail strip are small state machines, started by their Init
 * functions, changed by input calls and advanced by their Step functions, which act on deadlines
 * and speeds stored earlier. The strip needs its range set before thumbs are placed, and moves
 * through grab, drag, release and repeated steps until it is idle again. The layout, meter, zoom
 * and gesture functions are mostly plain calculations that write their results through pointers.
 */
#include "Ui/ZelConferenceTilesChrome.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Times count in nanoseconds: the strip code divides time differences by 1e9 to get seconds.
constexpr ZelTime kSecond = 1000 * ZEL_CONFERENCETILES_MS;
constexpr ZelTime kHideAfter = 5 * kSecond;

// Writes through a scratch buffer so a text that does not fit leaves the old one shown.
template <typename... Args>
ZelBool Format(char *out, ZelSizeT size, const char *format, Args... args)
{
    if (!out || size == 0) return false;
    char scratch[256];
    const int n = std::snprintf(scratch, sizeof scratch, format, args...);
    // The length must stay below size to leave room for the terminator: "59:59" needs 6 bytes, so
    // a size of 5 returns false and leaves out untouched.
    if (n < 0 || static_cast<ZelSizeT>(n) >= size || static_cast<ZelSizeT>(n) >= sizeof scratch) return false;
    std::memcpy(out, scratch, static_cast<ZelSizeT>(n) + 1);
    return true;
}

void SetBox(ZelConferenceTilesBox *box, double l, double t, double r, double b)
{
    box->left = l;
    box->top = t;
    box->right = r;
    box->bottom = b;
}

void RefreshTimer(ZelConferenceTilesBars *bars, ZelTime now)
{
    (void)ZelConferenceTilesFormatTimer((now - bars->timerStart) / kSecond, bars->timerText, sizeof bars->timerText);
    // The next tick counts from this refresh, not from timerStart, so a late step moves the
    // following ticks too. The text stays right because it is worked out afresh from timerStart.
    bars->timerNextTick = now + kSecond;
}

// Run after each change of offset or range. Only an idle strip is clamped, since a drag or fling
// may run past the ends and is pulled back by StripStep. An arrow is needed while the offset can
// still move towards that end, so a range with minimum equal to maximum shows none at rest.
void StripArrows(ZelConferenceTilesStripScroll *s)
{
    if (s->state == ZEL_CONFERENCETILES_STRIP_IDLE) s->offset = std::min(std::max(s->offset, s->minimum), s->maximum);
    s->leftNeeded = s->offset < s->maximum;
    s->rightNeeded = s->minimum < s->offset;
}

} // namespace

extern "C" {

// Hours appear from 3600 seconds on: 3599 gives "59:59" and 3600 gives "1:00:00". Hours are not
// padded, so the text can grow and may then fail to fit.
ZelBool ZelConferenceTilesFormatTimer(ZelInt64 seconds, char *out, ZelSizeT size)
{
    const int minutes = static_cast<int>((seconds / 60) % 60), secs = static_cast<int>(seconds % 60);
    if (seconds >= -3599 && seconds <= 3599) return Format(out, size, "%02d:%02d", minutes, secs);
    return Format(out, size, "%lld:%02d:%02d", static_cast<long long>(seconds / 3600), minutes, secs);
}

ZelBool ZelConferenceTilesFormatResolution(ZelUint32 width, ZelUint32 height, char *out, ZelSizeT size)
{
    return Format(out, size, "%u x %u", width, height);
}

ZelBool ZelConferenceTilesFormatFrameRate(ZelUint64 frames, ZelUint64 elapsedMs, char *out, ZelSizeT size)
{
    // Rounds to the nearest whole rate: 299 frames in 10000 ms is 29.9, shown as 30. No elapsed
    // time gives 0 instead of a division by zero, and the cap below keeps the conversion to
    // unsigned in range.
    const double rate = elapsedMs ? std::floor(static_cast<double>(frames) * 1000.0 / static_cast<double>(elapsedMs) + 0.5)
                                  : 0.0;
    return Format(out, size, "%u", static_cast<unsigned>(std::min(rate, 4294967295.0)));
}

ZelBool ZelConferenceTilesFormatStatistics(ZelUint64 durationNs, ZelUint32 count, const char *audio, char *out,
                                           ZelSizeT size)
{
    return Format(out, size, "V: %u ms / %u. A: %s", static_cast<unsigned>(durationNs / 1000000u), count,
                  audio ? audio : "");
}

// The hide deadline starts at zero, so bars that begin shown go away at the first step from time
// zero on, unless BarsTouched or the hold mode comes first.
void ZelConferenceTilesBarsInit(ZelConferenceTilesBars *bars, ZelBool shown)
{
    std::memset(bars, 0, sizeof *bars);
    bars->autoHide = 1;
    bars->shown = shown ? 1 : 0;
    bars->statusEnabled = bars->buttonEnabled = 1;
    bars->statusVisible = bars->buttonVisible = bars->shown;
    std::strcpy(bars->timerText, "00:00");
}

void ZelConferenceTilesBarsShow(ZelConferenceTilesBars *bars, ZelTime now)
{
    // Showing bars that are already shown does not extend their deadline; BarsTouched does that.
    if (bars->shown) return;
    bars->shown = 1;
    bars->statusVisible = bars->statusEnabled;
    bars->buttonVisible = bars->buttonEnabled;
    if (bars->holdCount == 0) bars->hideDeadline = now + kHideAfter;
    // BarsStep does not refresh the clock while the bars are hidden, so the text is brought up to
    // date before it is seen again.
    if (bars->timerMode == ZEL_CONFERENCETILES_TIMER_CLOCK) RefreshTimer(bars, now);
    ++bars->animations;
}

void ZelConferenceTilesBarsHide(ZelConferenceTilesBars *bars)
{
    if (!bars->shown) return;
    // The bars stay visible while they slide out; the owner hides them when the animation ends.
    bars->shown = 0;
    ++bars->animations;
}

// Undoes the old mode completely before entering the new one. An unknown mode or the current one
// is ignored, so asking for hold twice takes only one hold, matching the single release on
// leaving.
void ZelConferenceTilesBarsSetTimerMode(ZelConferenceTilesBars *bars, ZelInt32 mode, ZelTime now)
{
    if (mode < ZEL_CONFERENCETILES_TIMER_NONE || mode > ZEL_CONFERENCETILES_TIMER_CLOCK || mode == bars->timerMode)
        return;
    switch (bars->timerMode) {
    case ZEL_CONFERENCETILES_TIMER_CLOCK: bars->timerShown = 0; break;
    case ZEL_CONFERENCETILES_TIMER_HOLD:
        // Dropping the last hold starts a fresh five seconds, because the old deadline may have
        // passed while the bars were held.
        if (bars->holdCount && --bars->holdCount == 0) bars->hideDeadline = now + kHideAfter;
        break;
    default: bars->titleShown = 1; break;
    }
    // Stored before the new mode is entered because BarsShow reads it: going from clock to hold
    // must not refresh the clock text.
    bars->timerMode = mode;
    switch (mode) {
    case ZEL_CONFERENCETILES_TIMER_CLOCK:
        std::strcpy(bars->timerText, "00:00");
        bars->timerShown = 1;
        bars->timerStart = now;
        bars->timerNextTick = now + kSecond;
        break;
    case ZEL_CONFERENCETILES_TIMER_HOLD:
        ZelConferenceTilesBarsShow(bars, now);
        ++bars->holdCount;
        break;
    default: bars->titleShown = 0; break;
    }
}

void ZelConferenceTilesBarsTouched(ZelConferenceTilesBars *bars, ZelTime now)
{
    if (bars->holdCount == 0) bars->hideDeadline = now + kHideAfter;
}

// Call regularly. Hiding needs all four conditions: auto-hide on, bars shown, no hold, and the
// deadline reached.
void ZelConferenceTilesBarsStep(ZelConferenceTilesBars *bars, ZelTime now)
{
    if (bars->shown && bars->timerMode == ZEL_CONFERENCETILES_TIMER_CLOCK && now >= bars->timerNextTick)
        RefreshTimer(bars, now);
    if (bars->autoHide && bars->shown && bars->holdCount == 0 && now >= bars->hideDeadline) ZelConferenceTilesBarsHide(bars);
}

void ZelConferenceTilesLayoutStatusBar(double width, ZelSizeT count, ZelConferenceTilesBox *title,
                                       ZelConferenceTilesBox *timer, ZelConferenceTilesBox *buttons)
{
    // The timer slot is 60 wide from a width of 241 up, and a quarter of the width below that.
    const double s = width >= 241 ? 60 : width / 4, n = static_cast<double>(count);
    if (title) SetBox(title, 4, -24, width / 2 - 4, -4);
    if (timer) SetBox(timer, width + 4 - s, -24, width - 4, -4);
    // Buttons sit against the timer slot if they fit in the right half, otherwise they start just
    // right of the middle. With width 400 and 3 buttons, 72 < 136, so x starts at 400 - 60 - 72 =
    // 268 and the last button ends at 336, before the timer at 344.
    double x = 24 * n < width - s - 4 - width / 2 ? width - s - 24 * n : width / 2 + 4;
    for (ZelSizeT i = 0; buttons && i < count; ++i, x += 24) SetBox(&buttons[i], x, -24, x + 20, -4);
}

void ZelConferenceTilesLayoutButtonBar(double width, ZelSizeT count, ZelConferenceTilesBox *buttons,
                                       ZelConferenceTilesBox *badges)
{
    if (count == 0) return;
    // Shares the width among the buttons with gaps of 6, then keeps each between 48 and 96 wide
    // and centres the row. Width 320 with 4 buttons gives 72.5 each, from 6 to 314; width 200
    // gives 42.5, raised to 48, so the row runs from -5 to 205.
    const double n = static_cast<double>(count), q = (width - 6 * n - 6) / n;
    const double s = q < 48 ? 48 : std::min(q, 96.0);
    double x = ((width - 6 * n + 6) - n * s) / 2;
    for (ZelSizeT i = 0; i < count; ++i, x += s + 6) {
        if (buttons) SetBox(&buttons[i], x, 6, x + s, 54);
        const double c = x + s / 2 - 13.5;
        if (badges) SetBox(&badges[i], c - 8.25, 35.25, c + 8.25, 51.75);
    }
}

// Moves one fifth of the way to the new reading: -50 followed by -20 gives (-20 - 200) / 5 = -44.
// The sum is 64-bit because four times the old level can exceed 32 bits.
ZelInt32 ZelConferenceTilesMeterSmooth(ZelInt32 oldLevel, ZelInt32 dB)
{
    const ZelInt64 level = (static_cast<ZelInt64>(dB) + 4 * static_cast<ZelInt64>(oldLevel)) / 5;
    return static_cast<ZelInt32>(std::min<ZelInt64>(std::max<ZelInt64>(level, INT32_MIN), INT32_MAX));
}

ZelBool ZelConferenceTilesMeterFill(const ZelConferenceTilesBox *meter, ZelInt32 level, ZelConferenceTilesBox *lit)
{
    // Maps -96 to 0 to the range 0 to 1 and cubes it, so quiet levels light little: -48 gives
    // 0.125, or 10 units of an 80 wide meter. Levels above 0 fill the meter; at -96 or below the
    // result is false and lit is not written.
    const double r = (static_cast<double>(level) + 96.0) / 96.0, f = std::min(r * r * r, 1.0);
    if (!(f > 0)) return false;
    const double w = meter->right - meter->left, h = meter->bottom - meter->top;
    *lit = *meter;
    if (w > h)
        lit->right = meter->left + f * w;
    else
        lit->bottom = meter->top + f * h;
    return true;
}

ZelBool ZelConferenceTilesMeterIsStale(ZelTime updated, ZelTime now)
{
    return now - updated >= ZEL_CONFERENCETILES_METER_LIFETIME;
}

ZelBool ZelConferenceTilesLayoutLabels(const ZelConferenceTilesBox *tile, double z, double z2,
                                       const ZelConferenceTilesLabelSwitches *sw, ZelSizeT meterCount,
                                       ZelConferenceTilesBox *meters, ZelConferenceTilesLabels *out)
{
    // Heights are counted in rows of m: the name takes seven, meters add two. With names, meters,
    // debug info and statistics all off, one row is left and the function returns false without
    // writing any box.
    int rows = 8;
    if (!sw->names) rows -= 7;
    if (sw->meters) rows += 2;
    const int nameRows = rows;
    if (sw->debugInfo) rows += 10;
    if (sw->statistics) rows += 5;
    if (rows < 2) return false;
    const double L = tile->left, T = tile->top, R = tile->right, B = tile->bottom;
    const double l = (B - T) / 30;
    double m = 8 * sw->heightFactor;
    // Shrinks the row on small tiles without a jump at the limit. With heightFactor 1, a tile 480
    // high has l = 16 and keeps m = 8, while one 300 high has l = 10 and gets 10 * (1 - 10 / 32) =
    // 6.875.
    if (m > 0 && l <= 2 * m) m = l * (1 - l / (4 * m));
    double y = T + m;
    const double x0 = L + (R - L) / 32, x1 = L + 31 * (R - L) / 32;
    if (sw->meters && meterCount) {
        // Each meter is 10 units wide with a gap of 1 unit between neighbours, so two meters span
        // 21 units. The cap limits the unit for very wide tiles.
        const double u = std::min((x1 - x0) / (11.0 * static_cast<double>(meterCount) - 1), 1200.0);
        for (ZelSizeT i = 0; meters && i < meterCount; ++i) {
            const double left = x0 + 11 * u * static_cast<double>(i);
            SetBox(&meters[i], left, y, left + 10 * u, y + m);
        }
        y += 2 * m;
    }
    SetBox(&out->name, x0, y, x1, y + 6 * m);
    // Lines stack upwards from the bottom edge. Debug info puts resolution lowest, then frame
    // rate, then statistics; without it all three boxes are the same, so statistics take the
    // bottom line.
    double b = B - m;
    const double xm = L + (R - L) / 2;
    SetBox(&out->resolution, x0, b - 4 * m, xm, b);
    if (sw->debugInfo) b -= 5 * m;
    SetBox(&out->frameRate, x0, b - 4 * m, xm, b);
    if (sw->debugInfo) b -= 5 * m;
    SetBox(&out->statistics, x0, b - 4 * m, xm, b);
    SetBox(&out->nameBackground, L, T, R, T + m * nameRows);
    out->nameBackgroundDepth = (z + z2) / 2;
    return true;
}

void ZelConferenceTilesLayoutIcons(double L, double T, double W, double H, ZelBool focused, ZelBool pinned,
                                   ZelBool stripRequested, ZelBool cameraControllable, ZelConferenceTilesIcons *out)
{
    std::memset(out, 0, sizeof *out);
    out->pinShown = focused || pinned;
    out->pinIcon = pinned ? 1 : 0;
    out->stripShown = focused || stripRequested;
    out->stripIcon = stripRequested ? 3 : 2;
    out->cameraShown = focused && cameraControllable;
    // Unscaled size of the icon group: 99 is two icons of 44 and a gap of 11, while 107 by 119 is
    // the camera pad and zoom bar above the icons.
    const double bw = out->cameraShown ? 107 : out->stripShown ? 99 : 44;
    const double bh = out->cameraShown ? 119 : 44;
    // One scale for all icons keeps the group within 15/32 of the tile each way, leaving a 1/32
    // margin at the edge. A lone pin on a 640 by 110 tile gets 110 / 220 = 0.5 and is 22 wide.
    const double e = std::min(std::min(0.46875 * W / bw, 0.46875 * H / bh), std::min(1.0, H / 220));
    const double right = L + 0.96875 * W, bottom = T + 0.96875 * H;
    SetBox(&out->strip, right - 44 * e, bottom - 44 * e, right, bottom);
    // The pin takes the corner itself when the strip icon is not shown.
    out->pin = out->strip;
    if (out->stripShown) {
        out->pin.left -= 55 * e;
        out->pin.right -= 55 * e;
    }
    // The zoom and pad boxes are filled in even when the camera controls are off, so check
    // cameraShown before using them.
    SetBox(&out->zoom, right - 32 * e, bottom - 55 * e - 64 * e, right, bottom - 55 * e);
    SetBox(&out->pad, right - 32 * e - 11 * e - 64 * e, bottom - 55 * e - 64 * e, right - 32 * e - 11 * e, bottom - 55 * e);
}

void ZelConferenceTilesBlinkColor(ZelTime sinceFirst, ZelUint8 rgb[3])
{
    const ZelTime t = sinceFirst / ZEL_CONFERENCETILES_MS;
    // Three bright flashes of 200 ms within the first second, then the dim red stays.
    const bool bright = t < 200 || (t >= 400 && t < 600) || (t >= 800 && t < 1000);
    rgb[0] = bright ? 255 : 160;
    rgb[1] = rgb[2] = 0;
}

void ZelConferenceTilesPlaceCornerIcon(const ZelConferenceTilesBox *view, double w, double h, ZelConferenceTilesBox *out)
{
    const double vw = view->right - view->left, vh = view->bottom - view->top;
    // Each axis is decided alone: with room for a margin of 4 on both sides the icon goes to the
    // top right corner, otherwise it is centred on that axis. Here x is the icon's right edge.
    const double x = w + 8 < vw ? view->right - 4 : view->left + vw / 2 + w / 2;
    const double y = h + 8 < vh ? view->top + 4 : view->top + vh / 2 - h / 2;
    SetBox(out, x - w, y, x, y + h);
}

void ZelConferenceTilesStripInit(ZelConferenceTilesStripScroll *strip, ZelTime now)
{
    std::memset(strip, 0, sizeof *strip);
    // Makes the last refresh look an hour old to StripOpen.
    strip->refreshTime = now - 3600 * kSecond;
}

// Scrolls only when fewer whole thumbs fit than there are. Between 0 and 1000 with a height of 90
// and aspect 16:9, a thumb is 160 wide and 6 fit: ten thumbs give a range of -600 to 0, four are
// centred at 180 with no room to scroll. A zero aspect height or an empty strip gives width 0.
void ZelConferenceTilesStripSetRange(ZelConferenceTilesStripScroll *s, ZelInt32 left, ZelInt32 top, ZelInt32 right,
                                     ZelInt32 bottom, ZelUint32 aspectWidth, ZelUint32 aspectHeight, ZelSizeT count)
{
    s->left = left;
    s->top = top;
    s->right = right;
    s->bottom = bottom;
    s->count = count;
    const ZelInt64 h = std::max<ZelInt64>(0, static_cast<ZelInt64>(bottom) - top);
    s->thumbWidth = aspectHeight ? static_cast<ZelInt32>(std::min<ZelInt64>(aspectWidth * h / aspectHeight, INT32_MAX)) : 0;
    const ZelInt64 c = s->thumbWidth, w = static_cast<ZelInt64>(right) - left;
    // The count is capped before multiplying so the product stays well inside 64 bits.
    const ZelInt64 span = std::min<ZelInt64>(c * static_cast<ZelInt64>(std::min<ZelSizeT>(count, 1u << 20)), INT32_MAX);
    if (c > 0 && w / c < static_cast<ZelInt64>(count)) {
        s->minimum = static_cast<ZelInt32>(std::max<ZelInt64>(right - span, INT32_MIN));
        s->maximum = left;
    } else {
        s->minimum = s->maximum = static_cast<ZelInt32>(left + w / 2 - span / 2);
    }
    StripArrows(s);
}

// A thumb more than one strip width outside is parked at a fixed spot, which also keeps far
// positions bounded. For a strip from 0 to 1000 with thumbs 160 wide, x = -500 stays put, hidden
// but not parked, while x = -2000 is parked at -1160.
void ZelConferenceTilesStripPlaceThumb(const ZelConferenceTilesStripScroll *s, ZelSizeT index,
                                       ZelConferenceTilesThumbPlace *out)
{
    const ZelInt64 c = s->thumbWidth, L = s->left, R = s->right, W = R - L;
    const ZelInt64 x = s->offset + static_cast<ZelInt64>(index) * c;
    out->visible = out->parked = 0;
    ZelInt64 placed = x;
    if (x <= L - c) {
        if (x <= L - c - W) {
            placed = L - c - W;
            out->parked = 1;
        }
    } else if (x < R) {
        out->visible = 1;
    } else {
        placed = std::min(x, R + W);
        out->parked = x >= R + W;
    }
    out->x = static_cast<ZelInt32>(placed);
}

ZelBool ZelConferenceTilesStripGrab(ZelConferenceTilesStripScroll *s, ZelTime now)
{
    if (s->state != ZEL_CONFERENCETILES_STRIP_IDLE) return false;
    s->state = ZEL_CONFERENCETILES_STRIP_DRAGGING;
    s->scrollTime = now;
    // A spring stop in StripStep leaves its last speed behind, so it is cleared here; a release
    // without any drag then starts no fling.
    s->velocity = 0;
    return true;
}

void ZelConferenceTilesStripDrag(ZelConferenceTilesStripScroll *s, ZelInt32 dx, ZelTime now)
{
    if (s->state != ZEL_CONFERENCETILES_STRIP_DRAGGING) return;
    s->offset = static_cast<ZelInt32>(std::min<ZelInt64>(std::max<ZelInt64>(static_cast<ZelInt64>(s->offset) + dx, INT32_MIN), INT32_MAX));
    // At least one nanosecond, so two moves with the same time do not divide by zero. Only the
    // latest move sets the speed: 12 in 16 ms gives 750 per second.
    const ZelTime elapsed = now - s->scrollTime > 0 ? now - s->scrollTime : 1;
    const double v = static_cast<double>(dx) * 1e9 / static_cast<double>(elapsed);
    s->velocity = std::min(std::max(v, -ZEL_CONFERENCETILES_STRIP_MAX_VELOCITY), ZEL_CONFERENCETILES_STRIP_MAX_VELOCITY);
    s->scrollTime = now;
    StripArrows(s);
}

void ZelConferenceTilesStripRelease(ZelConferenceTilesStripScroll *s)
{
    if (s->state == ZEL_CONFERENCETILES_STRIP_DRAGGING) s->state = ZEL_CONFERENCETILES_STRIP_FLINGING;
}

// Returns true while the strip is active, including the step on which it comes to rest; the next
// call returns false. The first step after a release covers the time since the last drag.
ZelBool ZelConferenceTilesStripStep(ZelConferenceTilesStripScroll *s, ZelTime now)
{
    if (s->state == ZEL_CONFERENCETILES_STRIP_DRAGGING) return true;
    if (s->state != ZEL_CONFERENCETILES_STRIP_FLINGING) return false;
    const double dt = static_cast<double>(now - s->scrollTime) / 1e9;
    s->scrollTime = now;
    const double step = std::trunc(s->velocity * dt);
    s->offset = static_cast<ZelInt32>(std::min(std::max(static_cast<double>(s->offset) + step, -2147483648.0), 2147483647.0));
    // The spring flags record that an earlier step found the strip past that end. Without them,
    // any fling inside the range would snap to the end at once.
    if (s->springLow && s->offset >= s->minimum) {
        s->offset = s->minimum;
        s->springLow = 0;
        s->state = ZEL_CONFERENCETILES_STRIP_IDLE;
    } else if (s->springHigh && s->offset <= s->maximum) {
        s->offset = s->maximum;
        s->springHigh = 0;
        s->state = ZEL_CONFERENCETILES_STRIP_IDLE;
    }
    if (s->state == ZEL_CONFERENCETILES_STRIP_FLINGING) {
        if (s->offset < s->minimum) {
            // The pull grows with the distance past the end: 50 too far for 16 ms adds 160 to the
            // speed. This also brings back a strip released there at rest.
            s->velocity += dt * (s->minimum - s->offset) * 200;
            s->springLow = 1;
        } else if (s->offset > s->maximum) {
            s->velocity -= dt * (s->offset - s->maximum) * 200;
            s->springHigh = 1;
        } else if (s->velocity > 0) {
            // Friction takes 4000 per second from the speed, so a fling at 1000 stops after a
            // quarter of a second. Crossing zero means it has stopped, not turned round.
            s->velocity -= 4000 * dt;
            if (s->velocity <= 0) s->state = ZEL_CONFERENCETILES_STRIP_IDLE;
        } else if (s->velocity < 0) {
            s->velocity += 4000 * dt;
            if (s->velocity >= 0) s->state = ZEL_CONFERENCETILES_STRIP_IDLE;
        } else {
            // No speed left inside the range: nothing will move it again.
            s->state = ZEL_CONFERENCETILES_STRIP_IDLE;
        }
        if (s->state == ZEL_CONFERENCETILES_STRIP_IDLE) s->velocity = 0;
    }
    StripArrows(s);
    return true;
}

// Marks the strip shown in either case. True tells the caller that a refresh is due, and the time
// is recorded at once, so reopening within the period returns false.
ZelBool ZelConferenceTilesStripOpen(ZelConferenceTilesStripScroll *s, ZelTime now)
{
    s->shown = 1;
    if (now - s->refreshTime < ZEL_CONFERENCETILES_STRIP_REFRESH_PERIOD) return false;
    s->refreshTime = now;
    return true;
}

ZelBool ZelConferenceTilesIsDrag(ZelInt32 x0, ZelInt32 y0, ZelInt32 x, ZelInt32 y)
{
    // Adds the distances along both axes, so 3 across and 4 down count as 7. Widening first keeps
    // the subtraction from overflowing.
    const ZelInt64 d = std::llabs(static_cast<long long>(x) - x0) + std::llabs(static_cast<long long>(y) - y0);
    return d >= ZEL_CONFERENCETILES_DRAG_THRESHOLD;
}

// True means a second tap on the same tile inside the window. That clears the pair, so a third tap
// starts a new one. Any other tap replaces the pending one, which is then never confirmed, and a
// null tile just clears it.
ZelBool ZelConferenceTilesTap(ZelConferenceTilesTaps *taps, const void *tile, ZelTime now)
{
    if (tile && taps->lastTile == tile && now < taps->deadline) {
        taps->lastTile = nullptr;
        return true;
    }
    taps->lastTile = tile;
    taps->deadline = now + ZEL_CONFERENCETILES_TAP_WINDOW;
    return false;
}

// Reports a single tap once its window has closed, and only once. At the exact deadline Tap no
// longer pairs, so a tap cannot count as both.
const void *ZelConferenceTilesTapConfirm(ZelConferenceTilesTaps *taps, ZelTime now)
{
    if (!taps->lastTile || now < taps->deadline) return nullptr;
    const void *tile = taps->lastTile;
    taps->lastTile = nullptr;
    return tile;
}

// Pad touches map to -1 to 1 around the centre and need a radius of at least 0.5; the zoom bar
// uses only v, acting from 0.75 up and 0.25 down. Otherwise it returns false and writes nothing. A
// pad touch at u = 0.9, v = 0.6 gives p = 0.8, t = 0.2, which is pan 1 and tilt 0.
ZelBool ZelConferenceTilesCameraControlTouch(ZelBool pad, double u, double v, double *pan, double *tilt, double *zoom)
{
    double p = pad ? 2 * u - 1 : 0, t = pad ? 2 * v - 1 : 0, z = pad ? 0 : 2 * v - 1;
    if (!std::isfinite(p) || !std::isfinite(t) || !std::isfinite(z)) return false;
    if (p * p + t * t >= 0.25) {
        // Eight directions: the boundaries lie at 22.5 and 67.5 degrees.
        const double a = 2.41421356, b = 0.41421356;
        const double qp = (-a * p <= t && t < a * p) ? 1 : (a * p <= t && t < -a * p) ? -1 : 0;
        const double qt = (t >= b * p && t >= -b * p) ? 1 : (t < b * p && t < -b * p) ? -1 : 0;
        p = qp;
        t = qt;
    } else {
        p = t = 0;
        if (z >= 0.5)
            z = 1;
        else if (z <= -0.5)
            z = -1;
        else
            return false;
    }
    *pan = p;
    *tilt = t;
    *zoom = z;
    return true;
}

double ZelConferenceTilesWheelZoomFactor(ZelInt32 wheel)
{
    if (wheel == 0) return 1;
    // The two steps, 17/16 and 16/17, are reciprocal, so equal turns up and down cancel out.
    const double step = wheel > 0 ? 1.0625 : 16.0 / 17.0;
    return std::pow(step, std::fabs(static_cast<double>(wheel)));
}

double ZelConferenceTilesPinchRatio(double px, double py, double x0, double y0, double x, double y)
{
    const double before = (py - y0) * (py - y0) + (px - x0) * (px - x0);
    // Fingers less than 1 apart at the start would give wild ratios, so the zoom stays as it is.
    // The negated test also catches NaN.
    if (!(before >= 1)) return 1;
    const double r = std::sqrt(((py - y) * (py - y) + (px - x) * (px - x)) / before);
    return std::isfinite(r) ? r : 1;
}

double ZelConferenceTilesApplyZoom(double zoom, double factor, double lowest)
{
    const double z = zoom * factor;
    // NaN and overflow also fall back to the lowest zoom; there is no upper limit here.
    if (!std::isfinite(z) || z < lowest) return lowest;
    return z;
}

void ZelConferenceTilesRotateMovement(ZelInt32 rotation, ZelInt32 dx, ZelInt32 dy, ZelInt32 *tx, ZelInt32 *ty)
{
    // Negating the most negative coordinate would overflow: it gives the most positive one.
    const auto neg = [](ZelInt32 a) { return a == INT32_MIN ? INT32_MAX : -a; };
    // Only the low two bits count, so -1 acts as 3. Values 0 and 1 keep the axes, 2 and 3 swap
    // them: a move of (10, 4) becomes (10, -4) for 0 and (-4, -10) for 2.
    switch (rotation & 3) {
    case 0: *tx = dx, *ty = neg(dy); break;
    case 1: *tx = neg(dx), *ty = dy; break;
    case 2: *tx = neg(dy), *ty = neg(dx); break;
    default: *tx = dy, *ty = dx; break;
    }
}

void ZelConferenceTilesDockFloating(double L, double R, double T, double B, ZelInt32 *horizontal, ZelInt32 *vertical)
{
    // Picks 0 or 2 when one value is less than half the other, and 1 in between: 100 against 300
    // gives 0, 150 against 200 gives 1.
    ZelInt32 h = 2 * L < R ? 0 : 2 * R < L ? 2 : 1;
    ZelInt32 v = 2 * T < B ? 0 : 2 * B < T ? 2 : 1;
    // Middle on both axes is never returned: one of the two is always moved to 0 or 2 here.
    if (h == 1 && v == 1) {
        const double f = L * (T + B), g = T * (L + R);
        if (f >= g) {
            if (-f >= g)
                v = 0;
            else
                h = 2;
        } else {
            if (-f >= g)
                h = 0;
            else
                v = 2;
        }
    }
    *horizontal = h;
    *vertical = v;
}

} // extern "C"
