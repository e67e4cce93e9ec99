// ZelJson: the system's JSON value, a tree of objects, arrays, strings, numbers and the three
// literals, with a parser that builds the tree from text, adders that build it by hand, typed
// getters, deep copy and a serialiser that writes compact text.
//
// Numbers are kept as text (as parsed, or as formatted when added). Object members stand on one
// list in the order of the hash-map family's bucket rule (ZelStringHash modulo a prime bucket
// count), which is the order in which they are written. The parser takes the top level as an
// object or an array only, accepts a trailing comma and ignores text after the top-level value,
// reads numbers as strtod does in the C locale (whatever the process locale), reads a pair of
// surrogate escapes as its one character, and refuses a lone or reversed surrogate and nesting
// deeper than 128 levels.
// The serialiser escapes member names like string values and writes every control byte without
// a named escape as \u00XX, so that its output is always valid JSON.
#ifndef ZEL_WEB_JSON_H
#define ZEL_WEB_JSON_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelString.h"
#include "Utils/ZelUnordered.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelJsonType {
    ZEL_JSONTYPE_Object = 0,
    ZEL_JSONTYPE_Array = 1,
    ZEL_JSONTYPE_String = 2,
    ZEL_JSONTYPE_Number = 3,
    ZEL_JSONTYPE_True = 4,
    ZEL_JSONTYPE_False = 5,
    ZEL_JSONTYPE_Null = 6
} ZelJsonType;

#define ZEL_JSON_MAX_DEPTH 128

/* The log category "ZelJson" ("JSON Parser") of the parser's reports; registered with the web
   protocols' categories, -1 until then. */
extern ZelInt zelJsonLogCategory;

typedef struct ZelJson {
    ZelAllocator *allocator;
    ZelUint32 type;   /* ZelJsonType */
    void *payload;    /* member map, element vector or string; NULL for the literals */
} ZelJson;

ZEL_VECTOR_DECLARE_API(ZelJson, ZEL_EXPORT)
ZEL_UNORDERED_DECLARE_API(ZelString, ZelJson, ZEL_EXPORT)

/* Parses a zero-terminated text; NULL (nothing to destroy) on failure, reported once. */
ZEL_EXPORT ZelJson *ZelJsonConstruct(ZelJson *json, const char *text, ZelAllocator *allocator);
ZEL_EXPORT ZelJson *ZelJsonConstructEmptyObject(ZelJson *json, ZelAllocator *allocator);
ZEL_EXPORT ZelJson *ZelJsonConstructObject(ZelJson *json, ZelAllocator *allocator);
ZEL_EXPORT ZelJson *ZelJsonConstructArray(ZelJson *json, ZelAllocator *allocator);
/* Deep copy on the source's allocator. */
ZEL_EXPORT ZelJson *ZelJsonConstructCopy(ZelJson *json, const ZelJson *other);
/* Becomes a deep copy of other; on failure json is left as it was. */
ZEL_EXPORT ZelJson *ZelJsonAssign(ZelJson *json, const ZelJson *other);
ZEL_EXPORT void ZelJsonDestruct(ZelJson *json);

ZEL_EXPORT ZelJsonType ZelJsonGetType(const ZelJson *json);
ZEL_EXPORT ZelAllocator *ZelJsonGetAllocator(const ZelJson *json);
ZEL_EXPORT const ZelString *ZelJsonGetString(const ZelJson *json);
ZEL_EXPORT double ZelJsonGetNumber(const ZelJson *json);
ZEL_EXPORT ZelSizeT ZelJsonArrayGetSize(const ZelJson *json);
ZEL_EXPORT ZelJson *ZelJsonArrayAt(const ZelJson *json, ZelSizeT index);
ZEL_EXPORT ZelJson *ZelJsonObjectGetMember(const ZelJson *json, const char *name);
typedef ZelBool (*ZelJsonObjectForEachFn)(const ZelString *name, const ZelJson *value, void *data);
ZEL_EXPORT ZelBool ZelJsonObjectForEach(const ZelJson *json, ZelJsonObjectForEachFn fn, void *data);

/* Adders insert or replace; false when json is not an object (an array for Append) or an
   allocation fails, leaving it as it was. */
ZEL_EXPORT ZelBool ZelJsonObjectAddMember(ZelJson *json, const char *name, const ZelJson *value);
ZEL_EXPORT ZelBool ZelJsonObjectAddString(ZelJson *json, const char *name, const char *text);
ZEL_EXPORT ZelBool ZelJsonObjectAddInt64(ZelJson *json, const char *name, ZelInt64 value);
ZEL_EXPORT ZelBool ZelJsonObjectAddUint64(ZelJson *json, const char *name, ZelUint64 value);
ZEL_EXPORT ZelBool ZelJsonObjectAddBool(ZelJson *json, const char *name, ZelUint32 flag);
ZEL_EXPORT ZelBool ZelJsonArrayAppend(ZelJson *json, const ZelJson *value);
ZelBool ZelJsonObjectSetMember_(ZelJson *json, const ZelString *name, const ZelJson *value);

/* Appends the compact text; false when the string cannot grow (what was appended stays). */
ZEL_EXPORT ZelBool ZelJsonSerialize(const ZelJson *json, ZelString *out);

#ifdef __cplusplus
}
#endif

#endif
