// Shared and weak references to an object whose deleter runs when the last strong reference
// goes. Four words: the count block {use count, weak count} from the allocator, the object, the
// allocator and the deleter. All strong references together hold one weak count, so the block
// lives until the last strong and the last weak reference are gone. The counts change
// atomically; one handle is not shared between threads while it changes, its object may be.
#ifndef ZEL_OS_SHARED_PTR_H
#define ZEL_OS_SHARED_PTR_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelSharedPtrRefCount {
    ZelInt32 useCount;
    ZelInt32 weakCount;
} ZelSharedPtrRefCount;

typedef void (*ZelSharedPtrDeleter)(void *object, ZelAllocator *allocator);

typedef struct ZelSharedPtr {
    ZelSharedPtrRefCount *ref; /* NULL for an empty handle */
    void *object;
    ZelAllocator *allocator;
    ZelSharedPtrDeleter deleter;
} ZelSharedPtr;

/* Atomic count operations. The decrements give the new value; a count below zero is a broken
   invariant. TryIncUseCount raises a use count only while it is above zero. */
ZEL_EXPORT void ZelSharedPtrRefCountIncUseCount(ZelSharedPtrRefCount *ref);
ZEL_EXPORT void ZelSharedPtrRefCountIncWeakCount(ZelSharedPtrRefCount *ref);
ZEL_EXPORT ZelInt32 ZelSharedPtrRefCountDecUseCount(ZelSharedPtrRefCount *ref);
ZEL_EXPORT ZelInt32 ZelSharedPtrRefCountDecWeakCount(ZelSharedPtrRefCount *ref);
ZEL_EXPORT ZelBool ZelSharedPtrRefCountTryIncUseCount(ZelSharedPtrRefCount *ref);
ZEL_EXPORT ZelInt32 ZelSharedPtrRefCountGetUseCount(const ZelSharedPtrRefCount *ref);
ZEL_EXPORT ZelInt32 ZelSharedPtrRefCountGetWeakCount(const ZelSharedPtrRefCount *ref);

/* An empty handle. */
ZEL_EXPORT ZelSharedPtr *ZelSharedPtrConstructEmpty(ZelSharedPtr *x);
/* The first strong reference to the object (use count 1, weak count 1). NULL, with the handle
   empty and the object still the caller's, when the count block cannot be allocated. */
ZEL_EXPORT ZelSharedPtr *ZelSharedPtrConstruct(ZelSharedPtr *x, void *object, ZelAllocator *allocator, ZelSharedPtrDeleter deleter);
ZEL_EXPORT ZelSharedPtr *ZelSharedPtrConstructCopy(ZelSharedPtr *x, const ZelSharedPtr *source);
/* Becomes a copy of the source (releasing what it held, unless both share the block). */
ZEL_EXPORT ZelSharedPtr *ZelSharedPtrAssign(ZelSharedPtr *x, const ZelSharedPtr *source);
/* Releases the reference and leaves the handle empty. */
ZEL_EXPORT void ZelSharedPtrReset(ZelSharedPtr *x);
ZEL_EXPORT void ZelSharedPtrDestruct(ZelSharedPtr *x);

static inline void *ZelSharedPtrGet(const ZelSharedPtr *x)
{
    return x->object;
}
static inline ZelBool ZelSharedPtrIsEmpty(const ZelSharedPtr *x)
{
    return x->ref == NULL;
}
/* 0 for an empty handle. */
ZEL_EXPORT ZelInt32 ZelSharedPtrGetUseCount(const ZelSharedPtr *x);

/* The untyped core of the weak reference family, exported: the family's inline operations are
   compiled into the programs that instantiate it. `function` names the typed operation in the
   assertion of a last weak release while strong references remain. */
ZEL_EXPORT void ZelWeakPtrConstructFromShared(ZelSharedPtr *weak, const ZelSharedPtr *strong);
ZEL_EXPORT void ZelWeakPtrConstructCopy(ZelSharedPtr *weak, const ZelSharedPtr *source);
ZEL_EXPORT void ZelWeakPtrRelease(ZelSharedPtr *weak, const char *function);
/* A strong reference while the object lives, else an empty one (and NULL). */
ZEL_EXPORT ZelSharedPtr *ZelWeakPtrLock(const ZelSharedPtr *weak, ZelSharedPtr *strong);
ZEL_EXPORT ZelBool ZelWeakPtrExpired(const ZelSharedPtr *weak);

/* The weak reference family for a pointee type T: ZelWeakPtr_T has the words of a shared
   reference and holds one weak count.
     ZelWeakPtr_TConstruct(w, strong), ZelWeakPtr_TConstructEmpty(w),
     ZelWeakPtr_TConstructCopy(w, source), ZelWeakPtr_TAssign(w, source),
     ZelWeakPtr_TDestruct(w) (through ZelWeakPtr_TDecWeakCount_), ZelWeakPtr_TReset(w),
     ZelWeakPtr_TLock(w, strong) -> strong or NULL, ZelWeakPtr_TExpired(w). */
/* Defined by every translation unit that instantiates the family, used or not. */
#define ZEL_WEAK_PTR_FUNCTION_ static inline __attribute__((unused))

#define ZEL_WEAK_PTR_DEFINE(T)                                                                     \
    typedef struct ZelWeakPtr_##T {                                                                \
        ZelSharedPtr core;                                                                         \
    } ZelWeakPtr_##T;                                                                              \
    ZEL_WEAK_PTR_FUNCTION_ void ZelWeakPtr_##T##DecWeakCount_(ZelWeakPtr_##T *w)                   \
    {                                                                                              \
        ZelWeakPtrRelease(&w->core, "ZelWeakPtr_" #T "DecWeakCount_");                             \
    }                                                                                              \
    ZEL_WEAK_PTR_FUNCTION_ ZelWeakPtr_##T *ZelWeakPtr_##T##ConstructEmpty(ZelWeakPtr_##T *w)       \
    {                                                                                              \
        ZelSharedPtrConstructEmpty(&w->core);                                                      \
        return w;                                                                                  \
    }                                                                                              \
    ZEL_WEAK_PTR_FUNCTION_ ZelWeakPtr_##T *ZelWeakPtr_##T##Construct(ZelWeakPtr_##T *w, const ZelSharedPtr *s) \
    {                                                                                              \
        ZelWeakPtrConstructFromShared(&w->core, s);                                                \
        return w;                                                                                  \
    }                                                                                              \
    ZEL_WEAK_PTR_FUNCTION_ ZelWeakPtr_##T *ZelWeakPtr_##T##ConstructCopy(ZelWeakPtr_##T *w,        \
                                                                const ZelWeakPtr_##T *source)      \
    {                                                                                              \
        ZelWeakPtrConstructCopy(&w->core, &source->core);                                          \
        return w;                                                                                  \
    }                                                                                              \
    ZEL_WEAK_PTR_FUNCTION_ void ZelWeakPtr_##T##Destruct(ZelWeakPtr_##T *w)                        \
    {                                                                                              \
        ZelWeakPtr_##T##DecWeakCount_(w);                                                          \
    }                                                                                              \
    ZEL_WEAK_PTR_FUNCTION_ void ZelWeakPtr_##T##Reset(ZelWeakPtr_##T *w)                           \
    {                                                                                              \
        ZelWeakPtr_##T##DecWeakCount_(w);                                                          \
        ZelSharedPtrConstructEmpty(&w->core);                                                      \
    }                                                                                              \
    ZEL_WEAK_PTR_FUNCTION_ ZelWeakPtr_##T *ZelWeakPtr_##T##Assign(ZelWeakPtr_##T *w, const ZelWeakPtr_##T *source) \
    {                                                                                              \
        if (w->core.ref == source->core.ref) {                                                     \
            w->core = source->core;                                                                \
            return w;                                                                              \
        }                                                                                          \
        ZelSharedPtr copy;                                                                         \
        ZelWeakPtrConstructCopy(&copy, &source->core);                                             \
        ZelWeakPtr_##T##DecWeakCount_(w);                                                          \
        w->core = copy;                                                                            \
        return w;                                                                                  \
    }                                                                                              \
    ZEL_WEAK_PTR_FUNCTION_ ZelSharedPtr *ZelWeakPtr_##T##Lock(const ZelWeakPtr_##T *w, ZelSharedPtr *strong) \
    {                                                                                              \
        return ZelWeakPtrLock(&w->core, strong);                                                   \
    }                                                                                              \
    ZEL_WEAK_PTR_FUNCTION_ ZelBool ZelWeakPtr_##T##Expired(const ZelWeakPtr_##T *w)                \
    {                                                                                              \
        return ZelWeakPtrExpired(&w->core);                                                        \
    }

#ifdef __cplusplus
}
#endif

#endif
