// A name/value pair of strings (HTTP headers, source-description properties).
#ifndef ZEL_UTILS_PROPERTY_INLINE_H
#define ZEL_UTILS_PROPERTY_INLINE_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelString.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelProperty {
    ZelString name;
    ZelString value;
} ZelProperty;

/* NULL (nothing left allocated) when a string cannot be built; NULL arguments stop the process. */
ZelProperty *ZelPropertyConstructCStr(ZelProperty *p, const char *name, const char *value, ZelAllocator *allocator);
/* On the name string's allocator. */
ZelProperty *ZelPropertyConstruct(ZelProperty *p, const ZelString *name, const ZelString *value);
ZelProperty *ZelPropertyConstructCopy(ZelProperty *p, const ZelProperty *other);
/* NULL when an assignment fails; the property then stays valid and destructible. */
ZelProperty *ZelPropertyAssign(ZelProperty *p, const ZelProperty *other);
void ZelPropertyDestruct(ZelProperty *p);

/* Lists of properties (HTTP headers, source descriptions); no element equality. */
ZEL_VECTOR_DECLARE(ZelProperty)

#ifdef __cplusplus
}
#endif

#endif
