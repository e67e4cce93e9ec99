// link: zel_ui zel_base
// Conference tiles driven by a byte script: participants (local and remote) come and go, streams
// of both kinds are added, pinned, focused and removed, views are made, sized, limited and
// destroyed, limits and selections change, frames arrive, fingers touch, drag, pinch and wheel
// over the views, buttons come and go, meters and labels switch, and layouts run in between. No
// assertion may fire and, at the end, every record is released (the leak checker sees the rest).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Os/ZelMemory.h"
#include "Ui/ZelConferenceTiles.h"
#include "Ui/ZelUi.h"
#include "Utils/ZelMediaFormat.h"
#include "Video/Common/ZelVideoFrame.h"

namespace {

// A cursor over the fuzz input. p and n move together, and past the end Byte gives zeros, so a
// step that begins on the last byte still runs to its end with zero operands.
struct Script {
    const uint8_t *p;
    size_t n;
    bool More() const { return n != 0; }
    uint8_t Byte()
    {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Runs once per process, on the first input. If it fails, the stored false makes every later
    // input return at once too.
    static const bool ready = ZelUiInitialize();
    if (!ready) return 0;
    // The durations belong to no tiles object, so they are reset for each input rather than
    // carried over from the one before.
    ZelConferenceTilesResetAnimationDurations();
    ZelConferenceTiles *tiles = ZelConferenceTilesConstruct(16, 9, 25, 1, false, true, 0.8, nullptr, ZelAllocatorGetDefault());
    if (tiles == nullptr) return 0;
    // These lists hold plain handles that the steps pick from. Each removal below also erases the
    // handle it passed, so that no later step and no closing loop uses it again.
    std::vector<ZelConferenceTilesView *> views;
    std::vector<ZelConferenceTilesParticipant *> people;
    std::vector<ZelConferenceTilesStream *> streams;
    std::vector<ZelConferenceTilesButton *> buttons;
    // Nudges and clicks may call back in: they run after the tiles' lock is released.
    ZelConferenceTilesSetCameraCallback(tiles, [](ZelConferenceTiles *t, ZelConferenceTilesStream *, ZelInt32, double, double, double,
                                                  void *) { ZelConferenceTilesShowBars(t, false); });
    // 32 by 18 pixels of four bytes each, 2304 bytes in all. Being static, they are built once and
    // outlive every frame made over them.
    static const std::vector<uint8_t> pixels(32 * 18 * 4, 200);
    ZelMediaFormat rgba;
    ZelMediaFormatConstructFromString(&rgba, "RGBA");
    ZelVideoFrame frame;
    // If the frame cannot be built the script still runs: the steps that need it pass nullptr or
    // do nothing, and the closing destruct is skipped.
    const bool haveFrame =
        ZelVideoFrameConstructWithFormat(&frame, &rgba, 32, 18, pixels.data(), pixels.size(), nullptr, ZelAllocatorGetDefault()) != nullptr;
    Script s{data, size};
    // An empty list gives 0 without reading a byte, which avoids a remainder by zero. That 0 is no
    // valid index, so callers test for an empty list first. With three entries, byte 7 picks index
    // 1.
    auto pick = [&](size_t count) { return count == 0 ? 0 : s.Byte() % count; };
    // A step adds at most one participant or stream, so neither list grows past 200 and a single
    // byte can reach every index. The script stops at that size even with bytes left.
    while (s.More() && people.size() < 200 && streams.size() < 200) {
        switch (s.Byte() % 24) {
        case 0:
            // With six views alive the step does nothing and reads no operand. A null result is
            // not stored, so the closing loops see only real handles.
            if (views.size() < 6) {
                if (ZelConferenceTilesView *v = ZelConferenceTilesCreateView(tiles)) views.push_back(v);
            }
            break;
        case 1:
            if (!views.empty()) {
                // The index is drawn once and kept: a second pick would read another byte and
                // could erase a different view from the one destroyed.
                const size_t i = pick(views.size());
                ZelConferenceTilesDestroyView(tiles, views[i]);
                views.erase(views.begin() + static_cast<std::ptrdiff_t>(i));
            }
            break;
        case 2:
            if (!views.empty()) {
                // The last two values run from -16 to 2024, so empty and negative sizes occur:
                // byte 0 gives -16, 2 gives 0 and 102 gives 800.
                const ZelRect r{0, 0, s.Byte() * 8 - 16, s.Byte() * 8 - 16};
                ZelConferenceTilesViewSetPosition(views[pick(views.size())], &r, s.Byte() & 1);
            }
            break;
        case 3:
            if (!views.empty()) ZelConferenceTilesSetMaxTiles(views[pick(views.size())], s.Byte());
            break;
        case 4:
            if (ZelConferenceTilesParticipant *p = ZelConferenceTilesAddParticipant(tiles, "P", s.Byte() & 1, nullptr)) people.push_back(p);
            break;
        case 5:
            if (!people.empty()) {
                const size_t i = pick(people.size());
                // Its streams go first, as an owner removes them.
                ZelConferenceTilesParticipantRemove(people[i]);
                people.erase(people.begin() + static_cast<std::ptrdiff_t>(i));
            }
            break;
        case 6:
            if (!people.empty()) {
                // An odd byte makes a share and an even one a camera, so a script that has run out
                // adds cameras. The owner is picked afresh each time, so one participant can
                // gather several streams of both kinds.
                const ZelInt32 kind = (s.Byte() & 1) ? ZEL_CONFERENCETILES_KIND_SHARE : ZEL_CONFERENCETILES_KIND_CAMERA;
                if (ZelConferenceTilesStream *st = ZelConferenceTilesParticipantAddStream(people[pick(people.size())], kind, "S", nullptr))
                    streams.push_back(st);
            }
            break;
        case 7:
            if (!streams.empty()) {
                const size_t i = pick(streams.size());
                ZelConferenceTilesStreamRemove(streams[i]);
                streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(i));
            }
            break;
        case 8:
            if (!streams.empty()) ZelConferenceTilesStreamSetPinned(streams[pick(streams.size())], s.Byte() & 1);
            break;
        case 9:
            // With no streams the focus is cleared before any byte is read. Otherwise one byte
            // value in four clears it: 4 clears, while 5 goes on to pick a stream.
            ZelConferenceTilesSetFocus(tiles, streams.empty() || (s.Byte() & 3) == 0 ? nullptr : streams[pick(streams.size())]);
            break;
        case 10:
            ZelConferenceTilesSetMaxDynamicStreams(tiles, s.Byte());
            ZelConferenceTilesSetMaxRemoteTiles(tiles, s.Byte());
            break;
        case 11:
            // The signed cast brings in negative counts: byte 200 arrives as -56.
            ZelConferenceTilesSetBigTileCount(tiles, static_cast<int8_t>(s.Byte()));
            break;
        case 12:
            if (!people.empty()) {
                std::vector<ZelConferenceTilesParticipant *> sel;
                // Zero to three picks, each made independently, so the selection may be empty or
                // name the same participant twice.
                for (size_t k = s.Byte() % 4; k > 0; --k) sel.push_back(people[pick(people.size())]);
                ZelConferenceTilesSetSelectedParticipants(tiles, sel.data(), sel.size());
            }
            break;
        case 13:
            if (!people.empty()) {
                ZelConferenceTilesParticipant *p = people[pick(people.size())];
                ZelConferenceTilesParticipantSetHidden(p, s.Byte() & 1);
                ZelConferenceTilesParticipantSetDynamic(p, s.Byte() & 1);
            }
            break;
        case 14:
            ZelConferenceTilesSetSharesInLayout(tiles, s.Byte() & 1);
            // Scales run from 0 to 15.9375 in sixteenths; byte 16 gives exactly 1 and byte 0 gives
            // zero.
            if (!views.empty()) ZelConferenceTilesViewSetPixelScale(views[pick(views.size())], static_cast<float>(s.Byte()) / 16.0f);
            break;
        case 15:
            if (!views.empty()) {
                ZelConferenceTilesView *v = views[pick(views.size())];
                // Separate declarators fix the reading order: type, x, then y. Coordinates reach
                // 1020 in steps of 4 whatever the view's size, so a touch can land outside a small
                // view. The last argument is signed and can be negative.
                const ZelInt32 type = s.Byte() % 4, x = s.Byte() * 4, y = s.Byte() * 4;
                ZelConferenceTilesViewTouchEvent(v, type, x, y, static_cast<int8_t>(s.Byte()));
            }
            break;
        case 16:
            if (!views.empty()) {
                ZelConferenceTilesView *v = views[pick(views.size())];
                // Up to four pointer ids interleave, and nothing pairs the actions: an id may
                // appear first with any of the three, or repeat one.
                const ZelInt32 action = s.Byte() % 3, id = s.Byte() % 4, x = s.Byte() * 4, y = s.Byte() * 4;
                ZelConferenceTilesViewPointer(v, action, id, x, y);
            }
            break;
        case 17:
            // An odd byte adds a button only while fewer than eight exist. At eight it falls
            // through to the other branch, which shows, hides or removes one instead.
            if ((s.Byte() & 1) && buttons.size() < 8) {
                ZelConferenceTilesButtonClickCallback click = nullptr;
                // Half of the buttons get no click handler. The others hide themselves from inside
                // their own click, which exercises a call back into the tiles. The lambda captures
                // nothing, as a plain function pointer requires.
                if (s.Byte() & 1) click = [](ZelConferenceTilesButton *b) { ZelConferenceTilesButtonShow(b, false); };
                if (ZelConferenceTilesButton *b = ZelConferenceTilesAddButton(tiles, click, nullptr)) buttons.push_back(b);
            } else if (!buttons.empty()) {
                const size_t i = pick(buttons.size());
                if (s.Byte() & 1) {
                    ZelConferenceTilesButtonShow(buttons[i], s.Byte() & 1);
                } else {
                    ZelConferenceTilesButtonRemove(buttons[i]);
                    buttons.erase(buttons.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
            break;
        case 18: {
            // One byte sets five things: bits 0 to 3 are the four switches, bits 4 and 5 the
            // border style. 0x35 turns meters and debug info on, label and statistics off, and
            // selects style 3.
            const uint8_t b = s.Byte();
            ZelConferenceTilesShowAudioMeters(tiles, b & 1);
            ZelConferenceTilesShowViewLabel(tiles, b & 2);
            ZelConferenceTilesShowDebugInfo(tiles, b & 4);
            ZelConferenceTilesShowStatistics(tiles, b & 8);
            ZelConferenceTilesSetBorderStyle(tiles, (b >> 4) & 3);
            // The second argument runs from 0 to 4 and the level from 0 down to -255; the byte is
            // widened before it is negated.
            if (!people.empty())
                ZelConferenceTilesParticipantSetAudioLevel(people[pick(people.size())], s.Byte() % 5, -static_cast<ZelInt32>(s.Byte()));
            break;
        }
        case 19:
            if (!streams.empty() && haveFrame) ZelConferenceTilesStreamPushFrame(streams[pick(streams.size())], &frame);
            break;
        case 20:
            if (!streams.empty()) {
                ZelConferenceTilesStream *st = streams[pick(streams.size())];
                ZelConferenceTilesStreamSetCameraControllable(st, s.Byte() & 1);
                ZelConferenceTilesStreamSetControlsEnabled(st, s.Byte() & 1);
            }
            break;
        case 21:
            if (!people.empty()) ZelConferenceTilesParticipantSetRecording(people[pick(people.size())], s.Byte() & 1);
            ZelConferenceTilesSetTimerMode(tiles, s.Byte() % 3);
            break;
        case 22:
            if (!views.empty()) ZelConferenceTilesViewSetRotation(views[pick(views.size())], s.Byte() % 5);
            break;
        case 23:
            // The byte is read before haveFrame is tested, so the script keeps its alignment
            // whether or not the frame exists.
            ZelConferenceTilesSetCornerIcon(tiles, (s.Byte() & 1) && haveFrame ? &frame : nullptr);
            ZelConferenceTilesSetAvatar(tiles, (s.Byte() & 1) && haveFrame ? &frame : nullptr);
            if (!views.empty()) {
                const ZelRect r{0, 0, s.Byte() * 8, s.Byte() * 8};
                // Origins run from -2048 to 2032, with byte 128 at zero, so the layout can lie
                // partly or wholly outside the rectangle. Unlike the other positioning step, sizes
                // here are never negative.
                const ZelConferenceTilesPoint o{s.Byte() * 16 - 2048, s.Byte() * 16 - 2048};
                ZelConferenceTilesViewSetPositionEx(views[pick(views.size())], &r, &o, s.Byte() & 1);
            }
            break;
        default:
            // Layouts end at once, so that removals complete within the script.
            ZelConferenceTilesScaleAnimationDurations(0.0);
            for (int k = s.Byte() % 4; k >= 0; --k) ZelConferenceTilesDoLayout(tiles);
            break;
        }
    }
    // Only handles still listed are released here. Streams go before the participants they were
    // added to, and the tiles object goes last because destroying a view still needs it.
    for (auto *b : buttons) ZelConferenceTilesButtonRemove(b);
    if (haveFrame) ZelVideoFrameDestruct(&frame);
    for (auto *st : streams) ZelConferenceTilesStreamRemove(st);
    for (auto *p : people) ZelConferenceTilesParticipantRemove(p);
    for (auto *v : views) ZelConferenceTilesDestroyView(tiles, v);
    ZelConferenceTilesDestruct(tiles);
    return 0;
}
