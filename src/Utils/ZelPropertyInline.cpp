#include "Utils/ZelPropertyInline.h"

#include "Os/ZelAssert.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr const char *kFile = "Utils/ZelPropertyInline";

struct PropertyTraits {
    using Type = ZelProperty;
    static bool Copy(ZelProperty *slot, const ZelProperty *src) { return ZelPropertyConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelProperty *x, const ZelProperty *src) { return ZelPropertyAssign(x, src) != nullptr; }
    static void Destroy(ZelProperty *x) { ZelPropertyDestruct(x); }
};

} // namespace

ZEL_VECTOR_DEFINE(ZelProperty, PropertyTraits, "Utils/ZelPropertyInline")

extern "C" {

ZelProperty *ZelPropertyConstructCStr(ZelProperty *p, const char *name, const char *value, ZelAllocator *allocator)
{
    ZEL_ASSERT_TEXT(p && name && value, "p && name && value", "ZelPropertyConstructCStr", kFile);
    if (ZelStringConstructCStr(&p->name, name, allocator) == nullptr) return nullptr;
    if (ZelStringConstructCStr(&p->value, value, allocator) == nullptr) {
        ZelStringDestruct(&p->name);
        return nullptr;
    }
    return p;
}

ZelProperty *ZelPropertyConstruct(ZelProperty *p, const ZelString *name, const ZelString *value)
{
    ZEL_ASSERT_TEXT(p && name && value, "p && name && value", "ZelPropertyConstruct", kFile);
    return ZelPropertyConstructCStr(p, ZelStringCStr(name), ZelStringCStr(value), name->allocator);
}

ZelProperty *ZelPropertyConstructCopy(ZelProperty *p, const ZelProperty *other)
{
    if (ZelStringConstructCopy(&p->name, &other->name) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&p->value, &other->value) == nullptr) {
        ZelStringDestruct(&p->name);
        return nullptr;
    }
    return p;
}

ZelProperty *ZelPropertyAssign(ZelProperty *p, const ZelProperty *other)
{
    if (ZelStringAssign(&p->name, &other->name) == nullptr) return nullptr;
    if (ZelStringAssign(&p->value, &other->value) == nullptr) return nullptr;
    return p;
}

void ZelPropertyDestruct(ZelProperty *p)
{
    ZelStringDestruct(&p->name);
    ZelStringDestruct(&p->value);
}

} // extern "C"
