// The descriptor records of generated schema code. Every schema of the system is turned at
// build time into value types (copy-on-write handles) and into these constant records, which
// tell the schema-driven parser how to build the values from XML: particles with their
// occurrences, model groups, element and attribute declarations, complex and simple types.
// Records refer to each other directly or through one-pointer cells, so that they may be
// defined in any order.
#ifndef ZEL_XML_XSD_H
#define ZEL_XML_XSD_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelXsdParticle ZelXsdParticle;
typedef struct ZelXsdCompositor ZelXsdCompositor;
typedef struct ZelXsdElement ZelXsdElement;
typedef struct ZelXsdTypeRef ZelXsdTypeRef;
typedef struct ZelXsdComplexType ZelXsdComplexType;
typedef struct ZelXsdSimpleType ZelXsdSimpleType;
typedef struct ZelXsdBaseType ZelXsdBaseType;
typedef struct ZelXsdAttributeSet ZelXsdAttributeSet;
typedef struct ZelXsdAttributeUse ZelXsdAttributeUse;
typedef struct ZelXsdAttribute ZelXsdAttribute;

/* A new default-constructed value from the allocator, or NULL. */
typedef void *(*ZelXsdCreateFn)(ZelAllocator *allocator);
/* Destructs a value made by the matching create and frees its storage. */
typedef void (*ZelXsdDestroyFn)(void *value, ZelAllocator *allocator);
/* Stores a completed child value into a value: assignment, or an append for repeated members.
   The assign of a particle whose maxOccurs is 1, and of an attribute use, replaces the whole
   value with the child's, of the same type. The parser makes every particle's value as the
   particle's element is matched and assigns into it; an attribute use's value it does not make:
   the use takes its converted text whole. */
typedef ZelBool (*ZelXsdAssignFn)(void *value, const void *child);
/* Stores the value of one of the record's own parts, chosen by the part's descriptor address;
   false for a descriptor that is not its own, or when storing fails. */
typedef ZelBool (*ZelXsdSetChildFn)(void *value, const void *child, const void *descriptor);
/* The string inside the value that receives character data (unshared first); NULL on failure. */
typedef ZelString *(*ZelXsdTextAccessorFn)(void *value);
/* Completes a value made by a type's parseCreate, which leaves the members that the parser
 * stores whole empty: those it did not store get their defaults. False when that fails (no
 * memory). */
typedef ZelBool (*ZelXsdFinishFn)(void *value);
typedef ZelBool (*ZelXsdValidateFn)(const void *facetData, const ZelString *text);
/* Converts text into the value; false when the value could not take it (no memory). */
typedef ZelBool (*ZelXsdConvXml2CFn)(void *value, const ZelString *text);
typedef void *(*ZelXsdInPlaceConstructFn)(void *storage, ZelAllocator *allocator);

typedef struct ZelXsdParticleCell {
    const ZelXsdParticle *particle;
} ZelXsdParticleCell;
typedef struct ZelXsdCompositorCell {
    const ZelXsdCompositor *compositor;
} ZelXsdCompositorCell;
typedef struct ZelXsdTypeRefCell {
    const ZelXsdTypeRef *type;
} ZelXsdTypeRefCell;
typedef struct ZelXsdAttributeSetCell {
    const ZelXsdAttributeSet *attributes;
} ZelXsdAttributeSetCell;
typedef struct ZelXsdAttributeUseCell {
    const ZelXsdAttributeUse *use;
} ZelXsdAttributeUseCell;

/* The global elements of a schema, NULL-terminated; the parser's root frame is the first. */
typedef struct ZelXsdSchema {
    const ZelXsdParticle *const *elements;
} ZelXsdSchema;

typedef enum ZelXsdParticleKind {
    ZEL_XSDPARTICLEKIND_Element = 0,
    ZEL_XSDPARTICLEKIND_ElementRef = 1,
    ZEL_XSDPARTICLEKIND_Attributes = 2,
    ZEL_XSDPARTICLEKIND_Base = 3,
    ZEL_XSDPARTICLEKIND_Group = 4,
    ZEL_XSDPARTICLEKIND_Any = 5,
    ZEL_XSDPARTICLEKIND_GroupRef = 6
} ZelXsdParticleKind;

#define ZEL_XSD_UNBOUNDED 0xFFFFFFFFu

struct ZelXsdParticle {
    ZelUint32 kind;          /* ZelXsdParticleKind */
    const char *ns;          /* namespace an element matched here must be in; NULL or "" for any */
    ZelUint32 minOccurs;
    ZelUint32 maxOccurs;     /* ZEL_XSD_UNBOUNDED for unbounded */
    ZelUint32 handlerFlag;   /* element references to stream units (stanzas) */
    ZelXsdCreateFn create;
    ZelXsdDestroyFn destroy;
    ZelXsdAssignFn assign;
    const ZelXsdElement *element;                 /* kind 0 */
    const ZelXsdParticleCell *referenceCell;      /* kind 1 */
    const ZelXsdAttributeSetCell *attributesCell; /* kind 2 */
    const ZelXsdTypeRefCell *baseCell;            /* kind 3 */
    const ZelXsdCompositorCell *groupCell;        /* kind 4 */
    const ZelXsdCompositorCell *groupRefCell;     /* kind 6 */
    const ZelXsdTypeRefCell *anyCell;             /* kind 5: always the wildcard type */
};

typedef enum ZelXsdCompositorKind {
    ZEL_XSDCOMPOSITORKIND_Choice = 0,
    ZEL_XSDCOMPOSITORKIND_Sequence = 1,
    ZEL_XSDCOMPOSITORKIND_All = 2
} ZelXsdCompositorKind;

/* The particles of a group (bit i for particle i) that may take an element whose name hash
   (ZelXsdHash) is `hash`: its own name or alias, a referenced element's, or one that a nested
   group takes. */
typedef struct ZelXsdCompositorIndexEntry {
    ZelUint32 hash;
    ZelUint64 particles;
} ZelXsdCompositorIndexEntry;

/* The start-tag lookup of a group of at most 64 particles: the entries by ascending hash, and
   the particles that hold a wildcard. A particle in neither set takes no element of that name,
   so matching skips it. */
typedef struct ZelXsdCompositorIndex {
    ZelUint32 count;
    const ZelXsdCompositorIndexEntry *entries;
    ZelUint64 wildcards;
} ZelXsdCompositorIndex;

struct ZelXsdCompositor {
    ZelUint32 kind; /* ZelXsdCompositorKind */
    ZelXsdCreateFn create;
    ZelXsdDestroyFn destroy;
    ZelXsdSetChildFn setChild;
    ZelUint32 count;
    const ZelXsdParticle *const *particles;
    ZelUint8 discard; /* the group value is not stored into its particle (stream content) */
    const ZelXsdCompositorIndex *index; /* NULL: matching walks every particle */
};

/* nsCheck bits: the element's namespace must resolve and equal the particle's; the element's
   type has open content (children that it does not declare are skipped, else refused). */
#define ZEL_XSDELEMENT_NS_CHECK 1u
#define ZEL_XSDELEMENT_OPEN_CONTENT 2u

struct ZelXsdElement {
    const char *name;
    ZelUint32 hash;
    const char *ns;
    ZelUint32 nsCheck; /* ZEL_XSDELEMENT_NS_CHECK, ZEL_XSDELEMENT_OPEN_CONTENT */
    const char *alias; /* "" when none */
    ZelUint32 aliasHash;
    const ZelXsdTypeRef *type;
};

typedef enum ZelXsdTypeKind { ZEL_XSDTYPEKIND_Simple = 0, ZEL_XSDTYPEKIND_Complex = 1 } ZelXsdTypeKind;

struct ZelXsdTypeRef {
    ZelUint32 kind; /* ZelXsdTypeKind */
    const ZelXsdSimpleType *simple;
    const ZelXsdComplexType *complex;
};

struct ZelXsdComplexType {
    const char *name;
    const char *ns;
    ZelXsdCreateFn create;
    ZelXsdDestroyFn destroy;
    ZelXsdSetChildFn setChild;
    ZelXsdTextAccessorFn text;        /* NULL when the type keeps no text */
    const ZelXsdParticle *attributes; /* kind 2, or NULL */
    const ZelXsdParticle *base;       /* kind 3, or NULL */
    const ZelXsdParticle *content;    /* usually kind 4, or NULL */
    /* The parser's create and finish, both NULL or both set: a value without the defaults
     * that parsed members replace, completed by finish when the element ends. Other callers
     * use create, which makes a complete value. */
    ZelXsdCreateFn parseCreate;
    ZelXsdFinishFn finish;
};

struct ZelXsdSimpleType {
    const char *name;
    const char *ns;
    ZelXsdCreateFn create;
    ZelXsdDestroyFn destroy;
    const void *reserved;
    const void *facetData; /* handed to the validator */
    const ZelXsdBaseType *baseType;
};

struct ZelXsdBaseType {
    const char *name;
    ZelXsdValidateFn validate;
    ZelXsdConvXml2CFn convXml2C;
    ZelXsdInPlaceConstructFn inPlaceConstruct; /* string and data buffer only */
};

typedef enum ZelXsdAttrUseKind {
    ZEL_XSDATTRUSEKIND_Attribute = 0,
    ZEL_XSDATTRUSEKIND_Reference = 1
} ZelXsdAttrUseKind;

struct ZelXsdAttribute {
    const char *name; /* as written in XML, prefix included */
    ZelUint32 hash;
    const ZelXsdTypeRef *type; /* always simple */
};

struct ZelXsdAttributeUse {
    ZelUint32 kind; /* ZelXsdAttrUseKind */
    ZelUint32 required; /* 1 for use="required" (declaration number, not read by the parser) */
    ZelUint32 form;     /* 0 unqualified, 1 qualified, 2 by reference (not read by the parser) */
    const char *defaultValue;
    ZelXsdCreateFn create;
    ZelXsdDestroyFn destroy;
    ZelXsdAssignFn assign;
    const ZelXsdAttribute *declaration;          /* kind 0 */
    const ZelXsdAttributeUseCell *referenceCell; /* kind 1 */
};

struct ZelXsdAttributeSet {
    ZelXsdCreateFn create;
    ZelXsdDestroyFn destroy;
    ZelXsdSetChildFn setChild;
    ZelUint32 count;
    const ZelXsdAttributeUse *const *uses;
    ZelUint8 anyAttribute;
    ZelXsdAttributeUse anyAttributeUse; /* "unparsed", never filled by the parser */
};

/* h = h * 33 + c over the bytes taken as signed 8-bit numbers, from 0, 32-bit wrap-around. */
static inline ZelUint32 ZelXsdHash(const char *name)
{
    ZelUint32 h = 0;
    for (; *name != '\0'; ++name) h = h * 33u + (ZelUint32)(ZelInt32)(signed char)*name;
    return h;
}

/* ZelXsdHash of the `length` bytes at `name` (a name without a zero byte in it, as every XML name
   is): four bytes a step, h * 33^4 plus each byte times its power of 33, products that need not
   wait on each other as the steps of one byte do. */
static inline ZelUint32 ZelXsdHashBytes(const char *name, ZelSizeT length)
{
    ZelUint32 h = 0;
    ZelSizeT i = 0;
    for (; i + 4 <= length; i += 4)
        h = h * 1185921u + (ZelUint32)(ZelInt32)(signed char)name[i] * 35937u +
            (ZelUint32)(ZelInt32)(signed char)name[i + 1] * 1089u + (ZelUint32)(ZelInt32)(signed char)name[i + 2] * 33u +
            (ZelUint32)(ZelInt32)(signed char)name[i + 3];
    for (; i < length; ++i) h = h * 33u + (ZelUint32)(ZelInt32)(signed char)name[i];
    return h;
}

/* Whether a particle may match nothing: minOccurs 0, or a group whose compositor is optional. */
ZEL_EXPORT ZelBool ZelXsdParticleIsSkippable(const ZelXsdParticle *particle);
/* A sequence or all-group is optional when each of its particles may be skipped (so an empty
   one is); a choice when at least one may be (so an empty one is not). */
ZEL_EXPORT ZelBool ZelXsdCompositorIsOptional(const ZelXsdCompositor *compositor);

#ifdef __cplusplus
}
#endif

#endif
