// Generic constraints: small shared objects of a named class that carry one limit (a width, a
// frame interval, a pixel rate, a preference). The process-wide registry knows the classes by
// name, gives each a key from 1 upwards, creates constraints of a class and maps a key back to
// its class name. Vectors of constraints hold one use per element.
#ifndef ZEL_CLIENT_CONSTRAINTS_H
#define ZEL_CLIENT_CONSTRAINTS_H

#include "Os/ZelAllocator.h"
#include "Os/ZelSharedPtr.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The object a constraint handle refers to. */
typedef struct ZelConstraintObject {
    ZelUint32 classKey;
    ZelUint32 instanceNumber;
    ZelInt32 kind; /* 5 for every class of the registry */
    uintptr_t owner;
    ZelAllocator *allocator;
    union {
        ZelUint32 u32;
        float f32;
        ZelInt64 i64;
    } value;
} ZelConstraintObject;

#define ZEL_CONSTRAINT_KIND 5

/* A shared handle; its object is a ZelConstraintObject. */
typedef ZelSharedPtr ZelConstraint;

ZEL_VECTOR_DECLARE(ZelConstraint)

typedef ZelConstraint *(*ZelConstraintCreateFn)(ZelUint32 key, ZelUint32 instanceNumber, uintptr_t owner, ZelAllocator *allocator);
/* Drops the handle's use and frees the handle. */
typedef void (*ZelConstraintDestroyFn)(ZelConstraint *handle, ZelAllocator *allocator);

typedef struct ZelConstraintInfo {
    ZelString name;
    ZelUint32 key;
    ZelConstraintCreateFn create;
    ZelConstraintDestroyFn destroy;
    ZelUint32 instanceCounter; /* atomic: creations may run on any thread */
} ZelConstraintInfo;

ZEL_VECTOR_DECLARE(ZelConstraintInfo)

typedef struct ZelConstraintRegistry {
    ZelVector_ZelConstraintInfo classes; /* in registration order; a handful of classes */
    ZelUint32 nextKey;
    ZelAllocator *allocator;
} ZelConstraintRegistry;

/* The module entries: the registry, then its nine classes. */
ZelBool ZelConstraintRegistryInitialize(void);
void ZelConstraintRegistryUninitialize(void);
ZelBool ZelConstraintClassesInitialize(void);
void ZelConstraintClassesUninitialize(void);

/* NULL before initialisation. */
ZelConstraintRegistry *ZelConstraintRegistryGet(void);
/* The new key, or 0 for a duplicate name or a failed allocation (nothing then changes). */
ZelUint32 ZelConstraintRegistryRegister(ZelConstraintRegistry *registry, const char *name, ZelConstraintCreateFn create,
                                        ZelConstraintDestroyFn destroy);
/* False only when the name cannot be copied; an unknown name is not an error. */
ZelBool ZelConstraintRegistryUnregister(ZelConstraintRegistry *registry, const char *name);
/* The class of that name, or NULL. */
ZelConstraintInfo *ZelConstraintRegistryFind(ZelConstraintRegistry *registry, const ZelString *name);
/* The name of the class of that key, or NULL for a key no class has. */
const ZelString *ZelConstraintRegistryGetClassName(const ZelConstraintRegistry *registry, ZelUint32 key);
/* Gives a creation handle back through its class's destroy; does nothing when the class is gone. */
void ZelConstraintRegistryDestroyConstraint(ZelConstraintRegistry *registry, ZelConstraint *handle);
/* Creates a constraint of the named class with the given owner, lets `set` write its value and
   appends a use of it to `out`, which then holds the only use. False when the class is unknown
   or a step cannot allocate (nothing is then appended). */
ZelBool ZelConstraintRegistryCreate(ZelConstraintRegistry *registry, const char *className, uintptr_t owner,
                                    void (*set)(ZelConstraintObject *object, const void *value), const void *value,
                                    ZelVector_ZelConstraint *out);
/* The value writers for the three value widths. */
void ZelConstraintSetUint32(ZelConstraintObject *object, const void *value);
void ZelConstraintSetFloat(ZelConstraintObject *object, const void *value);
void ZelConstraintSetInt64(ZelConstraintObject *object, const void *value);

ZelConstraint *ZelConstraintConstructCopy(ZelConstraint *x, const ZelConstraint *source);
ZelConstraint *ZelConstraintAssign(ZelConstraint *x, const ZelConstraint *source);
void ZelConstraintDestruct(ZelConstraint *x);
static inline const ZelConstraintObject *ZelConstraintGetObject(const ZelConstraint *x)
{
    return (const ZelConstraintObject *)x->object;
}

#ifdef __cplusplus
}
#endif

#endif
