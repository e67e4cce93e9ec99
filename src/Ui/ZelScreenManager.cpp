#include <cstring>

#include "Os/ZelLog.h"
#include "Ui/ZelScreen.h"

namespace {

constexpr const char *kFile = "Ui/ZelScreenManager";

ZelInt gScreenCategory = -1;

ZelInt32 Width(const ZelScreenRect &r) { return r.right - r.left; }
ZelInt32 Height(const ZelScreenRect &r) { return r.bottom - r.top; }

void LogScreen(ZelUint level, const char *function, const char *prefix, const ZelScreen *s)
{
    if (!ZelLogIsEnabled(level, gScreenCategory)) return;
    ZelLogPrintf(level, gScreenCategory, kFile, __LINE__, function,
                 "%s%s (%s) - position:(%d,%d), resolution: %ux%u, work area: (%d, %d) %u x %u DPI: %u x %u primary: %s orientation: %s",
                 prefix, ZelStringCStr(&s->name), ZelStringCStr(&s->id), s->position.left, s->position.top,
                 static_cast<unsigned>(Width(s->position)), static_cast<unsigned>(Height(s->position)), s->workArea.left,
                 s->workArea.top, static_cast<unsigned>(Width(s->workArea)), static_cast<unsigned>(Height(s->workArea)),
                 s->horizontalDpi, s->verticalDpi, s->primary != 0 ? "yes" : "no", ZelScreenOrientationGetName(s->orientation));
}

void DumpScreen(const ZelScreen *s)
{
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, gScreenCategory)) return;
    ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, gScreenCategory, kFile, __LINE__, "ZelScreenDump",
                 "Screen %s (%s) - position:(%d,%d), resolution: %u x %u, work area: (%d, %d) %ux%u DPI: %u x %u primary: %s orientation: %s",
                 ZelStringCStr(&s->name), ZelStringCStr(&s->id), s->position.left, s->position.top,
                 static_cast<unsigned>(Width(s->position)), static_cast<unsigned>(Height(s->position)), s->workArea.left,
                 s->workArea.top, static_cast<unsigned>(Width(s->workArea)), static_cast<unsigned>(Height(s->workArea)),
                 s->horizontalDpi, s->verticalDpi, s->primary != 0 ? "yes" : "no", ZelScreenOrientationGetName(s->orientation));
}

ZelUint ChangeFlags(const ZelScreen *a, const ZelScreen *b)
{
    ZelUint flags = 0;
    if (a->position.left != b->position.left || a->position.top != b->position.top) flags |= ZEL_SCREENCHANGE_Position;
    if (Width(a->position) != Width(b->position) || Height(a->position) != Height(b->position))
        flags |= ZEL_SCREENCHANGE_Resolution;
    if (std::memcmp(&a->workArea, &b->workArea, sizeof a->workArea) != 0) flags |= ZEL_SCREENCHANGE_WorkArea;
    if (a->horizontalDpi != b->horizontalDpi || a->verticalDpi != b->verticalDpi) flags |= ZEL_SCREENCHANGE_Dpi;
    if (a->primary != b->primary) flags |= ZEL_SCREENCHANGE_Primary;
    if (a->orientation != b->orientation) flags |= ZEL_SCREENCHANGE_Orientation;
    return flags;
}

void LogChange(const ZelScreen *was, const ZelScreen *now)
{
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, gScreenCategory)) return;
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, gScreenCategory, kFile, __LINE__, "ZelScreenManagerProcessChangedScreens",
                 "Screen changed: %s (%s) - position: (%d,%d) -> (%d,%d), resolution: %ux%u -> %ux%u, work area: (%d, %d) %ux%u -> "
                 "(%d, %d) %ux%u, DPI: %ux%u -> %ux%u, primary status: %s -> %s, orientation: %s -> %s",
                 ZelStringCStr(&was->name), ZelStringCStr(&was->id), was->position.left, was->position.top, now->position.left,
                 now->position.top, static_cast<unsigned>(Width(was->position)), static_cast<unsigned>(Height(was->position)),
                 static_cast<unsigned>(Width(now->position)), static_cast<unsigned>(Height(now->position)), was->workArea.left,
                 was->workArea.top, static_cast<unsigned>(Width(was->workArea)), static_cast<unsigned>(Height(was->workArea)),
                 now->workArea.left, now->workArea.top, static_cast<unsigned>(Width(now->workArea)),
                 static_cast<unsigned>(Height(now->workArea)), was->horizontalDpi, was->verticalDpi, now->horizontalDpi,
                 now->verticalDpi, was->primary != 0 ? "primary" : "secondary", now->primary != 0 ? "primary" : "secondary",
                 ZelScreenOrientationGetName(was->orientation), ZelScreenOrientationGetName(now->orientation));
}

const ZelScreen *FindById(const ZelVector_ZelScreen *v, const ZelString *id)
{
    for (const ZelScreen *s = v->begin; s != v->end; ++s)
        if (ZelStringEqual(&s->id, id)) return s;
    return nullptr;
}

// Appends a copy, growing the storage to twice its capacity (2 when it has none).
bool Append(ZelVector_ZelScreen *v, const ZelScreen *s)
{
    if (v->end == v->capEnd) {
        const ZelSizeT capacity = static_cast<ZelSizeT>(v->capEnd - v->begin);
        if (!ZelVector_ZelScreenReserve(v, capacity != 0 ? 2 * capacity : 2)) return false;
    }
    return ZelVector_ZelScreenPushBack(v, s);
}

void ReportRemoved(ZelScreenManager *x, ZelScreen *s)
{
    if (x->removedListener != nullptr) x->removedListener(x, s, x->userData);
    if (s->screenCallback != nullptr) s->screenCallback(s, ZEL_SCREENCHANGE_Removed, s->screenUserData);
}

} // namespace

extern "C" {

ZelBool ZelScreenManagerInitialize(void)
{
    (void)ZelLogRegisterCategoryInto(&gScreenCategory, "ZelScreenManager", "Screen Manager");
    return true;
}

void ZelScreenManagerUninitialize(void) {}

ZelScreenManager *ZelScreenManagerConstructBase_(ZelScreenManager *x, void *userData, ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    if (ZelMutexConstruct(&x->stateLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (ZelMutexConstruct(&x->listLock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelMutexDestruct(&x->stateLock);
        return nullptr;
    }
    x->allocator = allocator;
    ZelVector_ZelScreenConstruct(&x->screens, allocator);
    if (!ZelVector_ZelScreenReserve(&x->screens, 32)) {
        ZelVector_ZelScreenDestruct(&x->screens);
        ZelMutexDestruct(&x->listLock);
        ZelMutexDestruct(&x->stateLock);
        return nullptr;
    }
    x->userData = userData;
    x->platformAllocator = allocator;
    x->android = nullptr;
    x->state = ZEL_SCREENMANAGER_STATE_Stopped;
    return x;
}

void ZelScreenManagerDestructBase_(ZelScreenManager *x)
{
    ZelVector_ZelScreenDestruct(&x->screens);
    ZelMutexDestruct(&x->listLock);
    ZelMutexDestruct(&x->stateLock);
}

void ZelScreenManagerApplyScreens_(ZelScreenManager *x, const ZelVector_ZelScreen *fresh)
{
    if (fresh->begin == fresh->end) return;
    bool any = false;
    // Removed: an erased screen's place is taken by the next one, which is examined in turn.
    for (ZelScreen *s = x->screens.begin; s != x->screens.end;) {
        if (FindById(fresh, &s->id) != nullptr) {
            ++s;
            continue;
        }
        LogScreen(ZEL_LOGLEVEL_INFO, "ZelScreenManagerProcessRemovedScreens", "Screen removed: ", s);
        ReportRemoved(x, s);
        s = ZelVector_ZelScreenErase(&x->screens, s);
        any = true;
    }
    for (ZelScreen *s = x->screens.begin; s != x->screens.end; ++s) {
        const ZelScreen *f = FindById(fresh, &s->id);
        if (f == nullptr) continue;
        const ZelUint flags = ChangeFlags(s, f);
        if (flags == 0) continue;
        LogChange(s, f);
        // The stored record keeps its own listener; everything else is the fresh one's.
        const ZelScreenCallback callback = s->screenCallback;
        void *data = s->screenUserData;
        ZelString name;
        if (ZelStringConstructCopy(&name, &f->name) != nullptr) {
            ZelStringSwap(&s->name, &name);
            ZelStringDestruct(&name);
        }
        ZelScreenCopyValues_(s, f);
        s->screenCallback = callback;
        s->screenUserData = data;
        if (s->screenCallback != nullptr) s->screenCallback(s, flags, s->screenUserData);
        if (x->changedListener != nullptr) x->changedListener(x, s, flags, x->userData);
        any = true;
    }
    for (const ZelScreen *f = fresh->begin; f != fresh->end; ++f) {
        if (FindById(&x->screens, &f->id) != nullptr) continue;
        LogScreen(ZEL_LOGLEVEL_INFO, "ZelScreenManagerProcessAddedScreens", "Screen added: ", f);
        any = true;
        if (!Append(&x->screens, f)) continue;
        ZelScreen *stored = x->screens.end - 1;
        if (x->addedListener != nullptr) x->addedListener(x, stored, x->userData);
    }
    if (any)
        for (const ZelScreen *s = x->screens.begin; s != x->screens.end; ++s) DumpScreen(s);
}

void ZelScreenManagerUpdate_(ZelScreenManager *x)
{
    ZelMutexLock(&x->listLock);
    ZelVector_ZelScreen fresh;
    if (ZelScreenManagerGetScreens_(x, &fresh)) {
        ZelScreenManagerApplyScreens_(x, &fresh);
    }
    ZelVector_ZelScreenDestruct(&fresh);
    ZelMutexUnlock(&x->listLock);
}

void ZelScreenManagerStopReporting_(ZelScreenManager *x)
{
    ZelMutexLock(&x->listLock);
    for (ZelScreen *s = x->screens.begin; s != x->screens.end; ++s) ReportRemoved(x, s);
    ZelVector_ZelScreenClear(&x->screens);
    ZelMutexUnlock(&x->listLock);
}

ZelInt ZelScreenManagerGetLogCategory_(void) { return gScreenCategory; }

} // extern "C"
