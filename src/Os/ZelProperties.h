// Property sets: thread-safe dictionaries from dotted names to tagged values. The name a.b.c
// addresses the entry c of the set stored under b of the set stored under a; setting such a
// name creates the nested sets on the way. Values are scalars, pointers, strings, nested sets,
// vectors of values and weak or shared pointers. Listeners of a set hear of every change
// before and after it happens.
#ifndef ZEL_OS_PROPERTIES_H
#define ZEL_OS_PROPERTIES_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSharedPtr.h"
#include "Utils/ZelString.h"
#include "Utils/ZelStringVector.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Value tags. Tags above 15 carry no payload. */
typedef enum ZelPropertyType {
    ZEL_PROPERTY_TYPE_bool = 0,
    ZEL_PROPERTY_TYPE_int = 1,        /* signed 32-bit */
    ZEL_PROPERTY_TYPE_int16 = 2,
    ZEL_PROPERTY_TYPE_scalar64 = 3,   /* an 8-byte scalar stored like the others */
    ZEL_PROPERTY_TYPE_uint = 4,       /* unsigned 32-bit */
    ZEL_PROPERTY_TYPE_uint16 = 5,
    ZEL_PROPERTY_TYPE_size_t = 6,
    ZEL_PROPERTY_TYPE_float32 = 7,
    ZEL_PROPERTY_TYPE_float64 = 8,
    ZEL_PROPERTY_TYPE_int64 = 9,      /* signed 64-bit: times and timestamps */
    ZEL_PROPERTY_TYPE_ptr = 10,       /* untyped pointer, not owned */
    ZEL_PROPERTY_TYPE_string = 11,
    ZEL_PROPERTY_TYPE_properties = 12, /* an owned nested set */
    ZEL_PROPERTY_TYPE_vector = 13,
    ZEL_PROPERTY_TYPE_weak_ptr = 14,
    ZEL_PROPERTY_TYPE_shared_ptr = 15
} ZelPropertyType;

typedef struct ZelProperties ZelProperties;
typedef struct ZelPropertyValue ZelPropertyValue;

/* The words of a ZelVector_ZelPropertyValue, as a value holds them (the vector record itself is
   declared once its element type is complete). */
typedef struct ZelPropertyValueVectorWords_ {
    ZelAllocator *allocator;
    ZelPropertyValue *begin;
    ZelPropertyValue *end;
    ZelPropertyValue *capEnd;
} ZelPropertyValueVectorWords_;

typedef union ZelPropertyPayload {
    ZelBool boolValue;
    ZelInt intValue;
    ZelInt16 int16Value;
    ZelUint64 scalar64Value;
    ZelUint uintValue;
    ZelUint16 uint16Value;
    ZelSizeT sizeTValue;
    ZelFloat32 float32Value;
    ZelFloat64 float64Value;
    ZelInt64 int64Value;
    void *ptrValue;
    ZelString stringValue;
    ZelProperties *propertiesValue;
    ZelPropertyValueVectorWords_ vectorValue;
    ZelSharedPtr weakPtrValue; /* holds one weak count */
    ZelSharedPtr sharedPtrValue;
} ZelPropertyPayload;

struct ZelPropertyValue {
    ZelUint8 writable; /* may be replaced; a replacement keeps the flag of what it replaces */
    ZelUint type;      /* ZelPropertyType */
    ZelPropertyPayload value;
};

ZEL_VECTOR_DECLARE(ZelPropertyValue)

/* Values. Constructors take the payload, then the writable flag; NULL when a copy fails. */
ZelPropertyValue *ZelPropertyValueConstructBool(ZelPropertyValue *v, ZelBool value, ZelBool writable);
ZelPropertyValue *ZelPropertyValueConstructInt(ZelPropertyValue *v, ZelInt value, ZelBool writable);
ZelPropertyValue *ZelPropertyValueConstructUint(ZelPropertyValue *v, ZelUint value, ZelBool writable);
ZelPropertyValue *ZelPropertyValueConstructSizeT(ZelPropertyValue *v, ZelSizeT value, ZelBool writable);
ZelPropertyValue *ZelPropertyValueConstructFloat64(ZelPropertyValue *v, ZelFloat64 value, ZelBool writable);
ZelPropertyValue *ZelPropertyValueConstructInt64(ZelPropertyValue *v, ZelInt64 value, ZelBool writable);
ZelPropertyValue *ZelPropertyValueConstructVoidPtr(ZelPropertyValue *v, void *value, ZelBool writable);
ZelPropertyValue *ZelPropertyValueConstructString(ZelPropertyValue *v, const ZelString *value, ZelBool writable);
ZelPropertyValue *ZelPropertyValueConstructCStr(ZelPropertyValue *v, const char *value, ZelBool writable,
                                                ZelAllocator *allocator);
/* A copy of the set, in storage from that set's allocator. */
ZelPropertyValue *ZelPropertyValueConstructProperties(ZelPropertyValue *v, const ZelProperties *value,
                                                      ZelBool writable);
/* A deep copy of the vector. */
ZelPropertyValue *ZelPropertyValueConstructVector(ZelPropertyValue *v, const ZelVector_ZelPropertyValue *value,
                                                  ZelBool writable);
/* One more use of the shared pointer. */
ZelPropertyValue *ZelPropertyValueConstructSharedPtr(ZelPropertyValue *v, const ZelSharedPtr *value,
                                                     ZelBool writable);
/* One more weak count of the pointer's reference block. */
ZelPropertyValue *ZelPropertyValueConstructWeakPtr(ZelPropertyValue *v, const ZelSharedPtr *value, ZelBool writable);
ZelPropertyValue *ZelPropertyValueConstructCopy(ZelPropertyValue *v, const ZelPropertyValue *other);
/* NULL, v unchanged, when v is not writable or a copy fails; the flag of v stays. */
ZelPropertyValue *ZelPropertyValueAssign(ZelPropertyValue *v, const ZelPropertyValue *other);
void ZelPropertyValueDestruct(ZelPropertyValue *v);

ZelUint ZelPropertyValueGetType(const ZelPropertyValue *v);
/* Pointers to the payload, NULL when the tag differs. */
ZelBool *ZelPropertyValueGetBoolPtr(ZelPropertyValue *v);
ZelInt *ZelPropertyValueGetIntPtr(ZelPropertyValue *v);
ZelUint *ZelPropertyValueGetUintPtr(ZelPropertyValue *v);
ZelFloat32 *ZelPropertyValueGetFloat32Ptr(ZelPropertyValue *v);
ZelFloat64 *ZelPropertyValueGetFloat64Ptr(ZelPropertyValue *v);
ZelString *ZelPropertyValueGetString(ZelPropertyValue *v);
ZelProperties *ZelPropertyValueGetProperties(ZelPropertyValue *v);
ZelVector_ZelPropertyValue *ZelPropertyValueGetVector(ZelPropertyValue *v);
/* Copies out into *out; NULL when the tag differs (or, for the string, the copy fails). */
ZelBool *ZelPropertyValueGetBool(const ZelPropertyValue *v, ZelBool *out);
ZelInt *ZelPropertyValueGetInt(const ZelPropertyValue *v, ZelInt *out);
ZelUint *ZelPropertyValueGetUint(const ZelPropertyValue *v, ZelUint *out);
ZelSizeT *ZelPropertyValueGetSizeT(const ZelPropertyValue *v, ZelSizeT *out);
ZelInt64 *ZelPropertyValueGetInt64(const ZelPropertyValue *v, ZelInt64 *out);
ZelString *ZelPropertyValueGetStringCopy(const ZelPropertyValue *v, ZelString *out);

/* The map of a set: an AVL tree ordered by ZelStringCompare. */
typedef struct ZelMapNode_ZelString__ZelPropertyValue ZelMapNode_ZelString__ZelPropertyValue;
struct ZelMapNode_ZelString__ZelPropertyValue {
    ZelString key;
    ZelPropertyValue value;
    ZelMapNode_ZelString__ZelPropertyValue *left;
    ZelMapNode_ZelString__ZelPropertyValue *right;
    ZelMapNode_ZelString__ZelPropertyValue *parent;
    ZelMapNode_ZelString__ZelPropertyValue **link; /* the pointer (in the parent or the map) to this node */
    ZelInt height;                                  /* a leaf has 1 */
};

typedef struct ZelMap_ZelString__ZelPropertyValue {
    ZelMapNode_ZelString__ZelPropertyValue *root;
    ZelSizeT size;
    ZelAllocator *allocator; /* of the nodes */
} ZelMap_ZelString__ZelPropertyValue;

typedef struct ZelPropertyListener ZelPropertyListener;
/* phase 0: before the change; 1: after it. oldValue is NULL for an insertion, newValue NULL for
   a removal (and both NULL after a removal). */
typedef void (*ZelPropertyListenerCallback)(ZelPropertyListener *listener, ZelProperties *set, const ZelString *name,
                                            const ZelPropertyValue *oldValue, const ZelPropertyValue *newValue);

#define ZEL_PROPERTY_LISTENER_PHASE_BEFORE 0
#define ZEL_PROPERTY_LISTENER_PHASE_AFTER 1

struct ZelPropertyListener {
    ZelUint8 anyName; /* hears every name */
    ZelString name;   /* the one name heard, used and owned only while anyName is clear */
    ZelUint phase;
    ZelPropertyListenerCallback callback;
    void *context;
};

ZEL_VECTOR_DECLARE(ZelPropertyListener)

struct ZelProperties {
    ZelMutex mutex; /* recursive; guards what follows */
    ZelMap_ZelString__ZelPropertyValue map;
    ZelVector_ZelPropertyListener listeners;
};

/* Sets. */
ZelProperties *ZelPropertiesConstruct(ZelProperties *set, ZelAllocator *allocator);
ZelProperties *ZelPropertiesConstructCopy(ZelProperties *set, const ZelProperties *other);
/* Only the destination is locked: the caller keeps the source unchanged meanwhile. NULL, set
   unchanged, when a copy fails. */
ZelProperties *ZelPropertiesAssign(ZelProperties *set, const ZelProperties *other);
/* Removes every entry (listeners hear each removal), then frees the rest. */
void ZelPropertiesDestruct(ZelProperties *set);
ZelAllocator *ZelPropertiesGetAllocator(const ZelProperties *set);

/* Listeners: added as a copy (the name too); removed by callback and context. */
ZelBool ZelPropertiesAddListener(ZelProperties *set, const ZelPropertyListener *listener);
ZelBool ZelPropertiesRemoveListener(ZelProperties *set, ZelPropertyListenerCallback callback, void *context);

/* The core operations, called with the set's mutex held and depth 0. */
ZelBool ZelPropertiesSetProperty_(const ZelString *name, ZelProperties *set, const ZelPropertyValue *value,
                                  ZelBool replace, ZelInt depth);
ZelPropertyValue *ZelPropertiesGetProperty_(const ZelString *name, ZelProperties *set, ZelInt depth);
ZelBool ZelPropertiesRemoveProperty_(const ZelString *name, ZelProperties *set, ZelBool prune, ZelInt depth);

/* Appends every top-level name in ascending order; false (vector cleared) when a copy fails. */
ZelBool ZelPropertiesGetNames(ZelProperties *set, ZelVector_ZelString *names);

ZelBool ZelPropertiesSetPropertyCStr(ZelProperties *set, const char *name, const ZelPropertyValue *value);
ZelBool ZelPropertiesAddPropertyCStr(ZelProperties *set, const char *name, const ZelPropertyValue *value);
ZelBool ZelPropertiesRemovePropertyCStr(ZelProperties *set, const char *name);
ZelPropertyValue *ZelPropertiesGetProperty(ZelProperties *set, const ZelString *name);
ZelPropertyValue *ZelPropertiesGetPropertyCStr(ZelProperties *set, const char *name);
const ZelPropertyValue *ZelPropertiesGetPropertyConstCStr(const ZelProperties *set, const char *name);

ZelBool ZelPropertiesSetBool(ZelProperties *set, const ZelString *name, ZelBool value, ZelBool writable);
ZelBool ZelPropertiesSetInt(ZelProperties *set, const ZelString *name, ZelInt value, ZelBool writable);
ZelBool ZelPropertiesSetFloat64(ZelProperties *set, const ZelString *name, ZelFloat64 value, ZelBool writable);
ZelBool ZelPropertiesSetString(ZelProperties *set, const ZelString *name, const ZelString *value, ZelBool writable);
ZelBool ZelPropertiesSetIntCStr(ZelProperties *set, const char *name, ZelInt value, ZelBool writable);
ZelBool ZelPropertiesSetUintCStr(ZelProperties *set, const char *name, ZelUint value, ZelBool writable);
ZelBool ZelPropertiesSetSizeTCStr(ZelProperties *set, const char *name, ZelSizeT value, ZelBool writable);
ZelBool ZelPropertiesSetVoidPtrCStr(ZelProperties *set, const char *name, void *value, ZelBool writable);
ZelBool ZelPropertiesSetSharedPtrCStr(ZelProperties *set, const char *name, const ZelSharedPtr *value,
                                      ZelBool writable);
/* Adds a deep copy; fails when the name exists. */
ZelBool ZelPropertiesSetVectorCStr(ZelProperties *set, const char *name, const ZelVector_ZelPropertyValue *value,
                                   ZelBool writable);

/* Pointers into the set, NULL when missing or of another tag. */
ZelString *ZelPropertiesGetString(ZelProperties *set, const ZelString *name);
ZelInt *ZelPropertiesGetIntCStr(ZelProperties *set, const char *name);
ZelUint *ZelPropertiesGetUintCStr(ZelProperties *set, const char *name);
ZelSizeT *ZelPropertiesGetSizeTCStr(ZelProperties *set, const char *name);
ZelFloat64 *ZelPropertiesGetFloat64CStr(ZelProperties *set, const char *name);
void **ZelPropertiesGetVoidPtrCStr(ZelProperties *set, const char *name);
ZelSharedPtr *ZelPropertiesGetSharedPtrCStr(ZelProperties *set, const char *name);
ZelProperties *ZelPropertiesGetPropertiesCStr(ZelProperties *set, const char *name);

#ifdef __cplusplus
}
#endif

#endif
