#include <cstring>

#include "Ui/ZelScreen.h"
#include "Utils/ZelVectorImpl.h"

namespace {

bool CopyStrings(ZelScreen *x, const ZelScreen *s)
{
    if (ZelStringConstructCopy(&x->id, &s->id) == nullptr) return false;
    if (ZelStringConstructCopy(&x->name, &s->name) == nullptr) {
        ZelStringDestruct(&x->id);
        return false;
    }
    if (ZelStringConstructCopy(&x->thirdString, &s->thirdString) == nullptr) {
        ZelStringDestruct(&x->name);
        ZelStringDestruct(&x->id);
        return false;
    }
    return true;
}

} // namespace

void ZelScreenCopyValues_(ZelScreen *x, const ZelScreen *s)
{
    x->position = s->position;
    x->workArea = s->workArea;
    x->horizontalDpi = s->horizontalDpi;
    x->verticalDpi = s->verticalDpi;
    x->scale = s->scale;
    x->primary = s->primary;
    x->orientation = s->orientation;
    x->allocator = s->allocator;
}

namespace {

struct ZelScreenTraits {
    using Type = ZelScreen;
    static bool Copy(ZelScreen *slot, const ZelScreen *src) { return ZelScreenConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelScreen *x, const ZelScreen *src)
    {
        if (ZelStringAssign(&x->id, &src->id) == nullptr || ZelStringAssign(&x->name, &src->name) == nullptr ||
            ZelStringAssign(&x->thirdString, &src->thirdString) == nullptr)
            return false;
        ZelScreenCopyValues_(x, src);
        x->screenCallback = src->screenCallback;
        x->screenUserData = src->screenUserData;
        return true;
    }
    static void Destroy(ZelScreen *x) { ZelScreenDestruct(x); }
};

} // namespace

ZEL_VECTOR_DEFINE(ZelScreen, ZelScreenTraits, "Ui/ZelScreenManager")

extern "C" {

ZelScreen *ZelScreenConstruct(ZelScreen *x, ZelAllocator *allocator)
{
    std::memset(static_cast<void *>(x), 0, sizeof *x);
    ZelStringConstructDefault(&x->id, allocator);
    ZelStringConstructDefault(&x->name, allocator);
    ZelStringConstructDefault(&x->thirdString, allocator);
    x->scale = 1.0f;
    x->orientation = ZEL_SCREENORIENTATION_Normal;
    x->allocator = allocator;
    return x;
}

ZelScreen *ZelScreenConstructCopy(ZelScreen *x, const ZelScreen *source)
{
    if (!CopyStrings(x, source)) return nullptr;
    ZelScreenCopyValues_(x, source);
    x->screenCallback = source->screenCallback;
    x->screenUserData = source->screenUserData;
    return x;
}

void ZelScreenDestruct(ZelScreen *x)
{
    ZelStringDestruct(&x->thirdString);
    ZelStringDestruct(&x->name);
    ZelStringDestruct(&x->id);
}

const char *ZelScreenOrientationGetName(ZelScreenOrientation orientation)
{
    static const char *const kNames[] = {"normal", "left", "upside-down", "right", "face up", "face down", "unknown"};
    const auto i = static_cast<unsigned>(orientation);
    return i < sizeof kNames / sizeof kNames[0] ? kNames[i] : "invalid orientation";
}

ZelScreenOrientation ZelScreenOrientationFromDegrees(ZelInt32 degrees)
{
    switch (degrees) {
    case 0: return ZEL_SCREENORIENTATION_Normal;
    case 90: return ZEL_SCREENORIENTATION_Left;
    case 180: return ZEL_SCREENORIENTATION_UpsideDown;
    case 270: return ZEL_SCREENORIENTATION_Right;
    default: return ZEL_SCREENORIENTATION_Unknown;
    }
}

} // extern "C"
