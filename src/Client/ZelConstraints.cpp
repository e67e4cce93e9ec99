/*
 * Makes reference-counted constraint objects by class name and appends them to a caller's vector.
 * A single process-wide registry maps each class name to a numeric key and a create and destroy
 * function, and it must be initialised before the classes are registered. Creation finds the
 * class, takes an instance number, builds the object, lets a setter write the value and pushes a
 * copy of the handle, then destroys its own handle. Destruction goes the other way, from the key
 * stored in the object back to the class. Apart from the atomic instance counters nothing here is
 * locked, so registering and unregistering must not overlap with other use.
 */
#include "Client/ZelConstraints.h"

#include <atomic>
#include <new>

#include "Os/ZelMemory.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr const char kFile[] = "Client/ZelConstraints";

// Copying an element shares the constraint object by adding a reference, so vectors holding the
// same constraint see the same value.
struct ConstraintTraits {
    using Type = ZelConstraint;
    static bool Copy(ZelConstraint *slot, const ZelConstraint *src) { return ZelSharedPtrConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelConstraint *x, const ZelConstraint *src) { return ZelSharedPtrAssign(x, src) != nullptr; }
    static void Destroy(ZelConstraint *x) { ZelSharedPtrDestruct(x); }
};

struct InfoTraits {
    using Type = ZelConstraintInfo;
    static bool Copy(ZelConstraintInfo *slot, const ZelConstraintInfo *src)
    {
        // The name is the only part that can fail and is copied first, so a failed copy leaves
        // nothing in the slot to release.
        if (ZelStringConstructCopy(&slot->name, &src->name) == nullptr) return false;
        slot->key = src->key;
        slot->create = src->create;
        slot->destroy = src->destroy;
        // Read atomically because creation increments this counter with an atomic add.
        slot->instanceCounter = std::atomic_ref<const ZelUint32>(src->instanceCounter).load();
        return true;
    }
    static bool Assign(ZelConstraintInfo *x, const ZelConstraintInfo *src)
    {
        // Assigned first, so a failure returns before the key and the functions have changed and
        // the entry never mixes two classes.
        if (ZelStringAssign(&x->name, &src->name) == nullptr) return false;
        x->key = src->key;
        x->create = src->create;
        x->destroy = src->destroy;
        x->instanceCounter = std::atomic_ref<const ZelUint32>(src->instanceCounter).load();
        return true;
    }
    static void Destroy(ZelConstraintInfo *x) { ZelStringDestruct(&x->name); }
};

// Null whenever the registry is down. It is set only once the registry is completely built.
ZelConstraintRegistry *gRegistry = nullptr;

// Serves as the shared pointer's deleter and also cleans up when that pointer cannot be made. The
// size given back must match the one allocated in CreateConstraint.
void DeleteObject(void *object, ZelAllocator *allocator)
{
    ZelAllocatorDeallocate(allocator, object, sizeof(ZelConstraintObject));
}

// Every class of the registry makes the same object; only the width of the value differs, and the
// value is written by the creator afterwards.
ZelConstraint *CreateConstraint(ZelUint32 key, ZelUint32 instanceNumber, uintptr_t owner, ZelAllocator *allocator)
{
    // The handle and the object are separate allocations, and each later failure returns what was
    // obtained before it, so null means nothing is held.
    void *handleMemory = ZelAllocatorAllocate(allocator, sizeof(ZelConstraint));
    if (handleMemory == nullptr) return nullptr;
    void *objectMemory = ZelAllocatorAllocate(allocator, sizeof(ZelConstraintObject));
    if (objectMemory == nullptr) {
        ZelAllocatorDeallocate(allocator, handleMemory, sizeof(ZelConstraint));
        return nullptr;
    }
    auto *object = new (objectMemory) ZelConstraintObject{};
    object->classKey = key;
    object->instanceNumber = instanceNumber;
    object->kind = ZEL_CONSTRAINT_KIND;
    object->owner = owner;
    object->allocator = allocator;
    auto *handle = static_cast<ZelConstraint *>(handleMemory);
    // Until this succeeds no shared pointer owns the object, so the failure branch has to free the
    // object as well as the handle.
    if (ZelSharedPtrConstruct(handle, object, allocator, DeleteObject) == nullptr) {
        DeleteObject(object, allocator);
        ZelAllocatorDeallocate(allocator, handleMemory, sizeof(ZelConstraint));
        return nullptr;
    }
    return handle;
}

void DestroyConstraint(ZelConstraint *handle, ZelAllocator *allocator)
{
    // Gives up one reference, and the object itself goes only with the last one. The handle's own
    // memory is returned separately, so it must come from the same allocator that CreateConstraint
    // was given.
    ZelSharedPtrDestruct(handle);
    ZelAllocatorDeallocate(allocator, handle, sizeof(ZelConstraint));
}

// The order decides the keys: in a fresh registry where every registration succeeds, the first
// name gets 1 and the last gets 9.
constexpr const char *kClasses[] = {
    "ZelMinWidthConstraint",         "ZelMaxWidthConstraint",         "ZelMinHeightConstraint",
    "ZelMaxHeightConstraint",        "ZelMinFrameIntervalConstraint", "ZelMaxFrameIntervalConstraint",
    "ZelDecodePixelRateConstraint",  "ZelPreferenceConstraint",       "ZelBitrateConstraint",
};

} // namespace

extern "C" {

ZEL_VECTOR_DEFINE(ZelConstraint, ConstraintTraits, kFile)
ZEL_VECTOR_DEFINE(ZelConstraintInfo, InfoTraits, kFile)

ZelBool ZelConstraintRegistryInitialize(void)
{
    // Repeated calls are not counted: a second one changes nothing, and a single uninitialise
    // takes the registry down.
    if (gRegistry != nullptr) return true;
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    void *memory = ZelAllocatorAllocate(allocator, sizeof(ZelConstraintRegistry));
    if (memory == nullptr) return false;
    auto *registry = static_cast<ZelConstraintRegistry *>(memory);
    ZelVector_ZelConstraintInfoConstruct(&registry->classes, allocator);
    // Keys start at 1 because registration returns 0 for failure.
    registry->nextKey = 1;
    registry->allocator = allocator;
    gRegistry = registry;
    return true;
}

void ZelConstraintRegistryUninitialize(void)
{
    if (gRegistry == nullptr) return;
    ZelVector_ZelConstraintInfoDestruct(&gRegistry->classes);
    ZelAllocatorDeallocate(gRegistry->allocator, gRegistry, sizeof(ZelConstraintRegistry));
    gRegistry = nullptr;
}

ZelBool ZelConstraintClassesInitialize(void)
{
    ZelConstraintRegistry *registry = ZelConstraintRegistryGet();
    if (registry == nullptr) return false;
    // A name that is already registered keeps its entry and key, so running this again adds no
    // duplicates.
    for (const char *name : kClasses) (void)ZelConstraintRegistryRegister(registry, name, CreateConstraint, DestroyConstraint);
    return true;
}

void ZelConstraintClassesUninitialize(void)
{
    ZelConstraintRegistry *registry = ZelConstraintRegistryGet();
    // Without a registry there is nothing to remove, so calling this after the registry has gone
    // does no harm.
    if (registry == nullptr) return;
    for (const char *name : kClasses) (void)ZelConstraintRegistryUnregister(registry, name);
}

ZelConstraintRegistry *ZelConstraintRegistryGet(void) { return gRegistry; }

ZelUint32 ZelConstraintRegistryRegister(ZelConstraintRegistry *registry, const char *name, ZelConstraintCreateFn create,
                                        ZelConstraintDestroyFn destroy)
{
    // Value initialisation starts the instance counter at 0.
    ZelConstraintInfo info{};
    if (ZelStringConstructCStr(&info.name, name, registry->allocator) == nullptr) return 0;
    ZelUint32 key = 0;
    // Keys are never reused while the registry lives, so a key already named is a broken count.
    if (ZelConstraintRegistryFind(registry, &info.name) == nullptr &&
        ZelConstraintRegistryGetClassName(registry, registry->nextKey) == nullptr) {
        info.key = registry->nextKey;
        info.create = create;
        info.destroy = destroy;
        // The number advances only after the entry is stored, so a failed push does not use up a
        // key. The vector holds its own copy of the name, which is why the local one is destructed
        // below on success too.
        if (ZelVector_ZelConstraintInfoPushBack(&registry->classes, &info)) key = registry->nextKey++;
    }
    ZelStringDestruct(&info.name);
    return key;
}

ZelBool ZelConstraintRegistryUnregister(ZelConstraintRegistry *registry, const char *name)
{
    ZelString text;
    if (ZelStringConstructCStr(&text, name, registry->allocator) == nullptr) return false;
    // A name that is not registered still gives true; false means only that the text could not be
    // made. The next key is not turned back, so a class registered again gets a new one: after
    // keys 1 to 9, the next is 10.
    if (ZelConstraintInfo *info = ZelConstraintRegistryFind(registry, &text)) (void)ZelVector_ZelConstraintInfoErase(&registry->classes, info);
    ZelStringDestruct(&text);
    return true;
}

// The result points into the vector's storage, so it must not be kept across a registration or
// removal, which may move or drop entries.
ZelConstraintInfo *ZelConstraintRegistryFind(ZelConstraintRegistry *registry, const ZelString *name)
{
    for (ZelConstraintInfo *i = registry->classes.begin; i != registry->classes.end; ++i)
        if (zel::ZelStringTraits::Equal(&i->name, name)) return i;
    return nullptr;
}

const ZelString *ZelConstraintRegistryGetClassName(const ZelConstraintRegistry *registry, ZelUint32 key)
{
    for (const ZelConstraintInfo *i = registry->classes.begin; i != registry->classes.end; ++i)
        if (i->key == key) return &i->name;
    return nullptr;
}

void ZelConstraintRegistryDestroyConstraint(ZelConstraintRegistry *registry, ZelConstraint *handle)
{
    // The key stored in the object leads to the class name and from there to the entry, so a
    // handle is released by the destroy function registered along with the create function that
    // made it.
    const ZelConstraintObject *object = ZelConstraintGetObject(handle);
    const ZelString *name = ZelConstraintRegistryGetClassName(registry, object->classKey);
    if (name == nullptr) return;
    ZelConstraintInfo *info = ZelConstraintRegistryFind(registry, name);
    if (info == nullptr) return;
    info->destroy(handle, registry->allocator);
}

ZelBool ZelConstraintRegistryCreate(ZelConstraintRegistry *registry, const char *className, uintptr_t owner,
                                    void (*set)(ZelConstraintObject *, const void *), const void *value, ZelVector_ZelConstraint *out)
{
    ZelString name;
    if (ZelStringConstructCStr(&name, className, registry->allocator) == nullptr) return false;
    ZelConstraintInfo *info = ZelConstraintRegistryFind(registry, &name);
    // Released before the result is tested, so both outcomes are covered. The entry found does not
    // depend on this text.
    ZelStringDestruct(&name);
    if (info == nullptr) return false;
    // The add returns the value before it, so the first instance of a class is number 0 and the
    // next is 1. A number is used up even when the creation below fails.
    const ZelUint32 instance = std::atomic_ref<ZelUint32>(info->instanceCounter).fetch_add(1, std::memory_order_relaxed);
    ZelConstraint *handle = info->create(info->key, instance, owner, registry->allocator);
    if (handle == nullptr) return false;
    set(static_cast<ZelConstraintObject *>(handle->object), value);
    // The vector takes its own reference to the object. The local handle is then destroyed in
    // either case: after a successful append the object lives on through the vector, and after a
    // failed one that was the last reference and the object goes too.
    const bool appended = ZelVector_ZelConstraintPushBack(out, handle);
    ZelConstraintRegistryDestroyConstraint(registry, handle);
    return appended;
}

// These three fit the set parameter of ZelConstraintRegistryCreate. The value arrives as an
// untyped pointer, so the caller must pair each setter with a pointer to exactly that type, as the
// compiler cannot check it.
void ZelConstraintSetUint32(ZelConstraintObject *object, const void *value) { object->value.u32 = *static_cast<const ZelUint32 *>(value); }
void ZelConstraintSetFloat(ZelConstraintObject *object, const void *value) { object->value.f32 = *static_cast<const float *>(value); }
void ZelConstraintSetInt64(ZelConstraintObject *object, const void *value) { object->value.i64 = *static_cast<const ZelInt64 *>(value); }

ZelConstraint *ZelConstraintConstructCopy(ZelConstraint *x, const ZelConstraint *source) { return ZelSharedPtrConstructCopy(x, source); }
ZelConstraint *ZelConstraintAssign(ZelConstraint *x, const ZelConstraint *source) { return ZelSharedPtrAssign(x, source); }
void ZelConstraintDestruct(ZelConstraint *x) { ZelSharedPtrDestruct(x); }

} // extern "C"
