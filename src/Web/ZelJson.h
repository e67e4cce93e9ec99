// ZelJson: the system's JSON value, a tree of objects, arrays, strings, numbers and the three
// literals, with a parser that builds the tree from text, adders that build it by hand, typed
// getters, deep copy and a serialiser that writes compact text.
//
// Numbers are kept as text (as parsed, or as formatted when added). Object members stand on one
// list in the order of the hash-map family's bucket rule (ZelStringHash modulo a prime bucket
// count), which is the order in which they are written. The parser takes the top level as an
// object or an array only, accepts a trailing comma and ignores text after the top-level value,
// reads numbers as strtod does, refuses surrogate escapes and nesting deeper than 128 levels.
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

ZEL_VECTOR_DECLARE(ZelJson)
ZEL_UNORDERED_DECLARE(ZelString, ZelJson)

/* Parses a zero-terminated text; NULL (nothing to destroy) on failure, reported once. */
ZelJson *ZelJsonConstruct(ZelJson *json, const char *text, ZelAllocator *allocator);
ZelJson *ZelJsonConstructEmptyObject(ZelJson *json, ZelAllocator *allocator);
ZelJson *ZelJsonConstructObject(ZelJson *json, ZelAllocator *allocator);
ZelJson *ZelJsonConstructArray(ZelJson *json, ZelAllocator *allocator);
/* Deep copy on the source's allocator. */
ZelJson *ZelJsonConstructCopy(ZelJson *json, const ZelJson *other);
/* Becomes a deep copy of other; on failure json is left as it was. */
ZelJson *ZelJsonAssign(ZelJson *json, const ZelJson *other);
void ZelJsonDestruct(ZelJson *json);

ZelJsonType ZelJsonGetType(const ZelJson *json);
ZelAllocator *ZelJsonGetAllocator(const ZelJson *json);
const ZelString *ZelJsonGetString(const ZelJson *json);
double ZelJsonGetNumber(const ZelJson *json);
ZelSizeT ZelJsonArrayGetSize(const ZelJson *json);
ZelJson *ZelJsonArrayAt(const ZelJson *json, ZelSizeT index);
ZelJson *ZelJsonObjectGetMember(const ZelJson *json, const char *name);
typedef ZelBool (*ZelJsonObjectForEachFn)(const ZelString *name, const ZelJson *value, void *data);
ZelBool ZelJsonObjectForEach(const ZelJson *json, ZelJsonObjectForEachFn fn, void *data);

/* Adders insert or replace; false when json is not an object (an array for Append) or an
   allocation fails, leaving it as it was. */
ZelBool ZelJsonObjectAddMember(ZelJson *json, const char *name, const ZelJson *value);
ZelBool ZelJsonObjectAddString(ZelJson *json, const char *name, const char *text);
ZelBool ZelJsonObjectAddInt64(ZelJson *json, const char *name, ZelInt64 value);
ZelBool ZelJsonObjectAddUint64(ZelJson *json, const char *name, ZelUint64 value);
ZelBool ZelJsonObjectAddBool(ZelJson *json, const char *name, ZelUint32 flag);
ZelBool ZelJsonArrayAppend(ZelJson *json, const ZelJson *value);
ZelBool ZelJsonObjectSetMember_(ZelJson *json, const ZelString *name, const ZelJson *value);

/* Appends the compact text; false when the string cannot grow (what was appended stays). */
ZelBool ZelJsonSerialize(const ZelJson *json, ZelString *out);

#ifdef __cplusplus
}
#endif

#endif
