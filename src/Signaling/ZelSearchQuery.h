// Advanced search queries (find clauses of conditions combined by "and" and "or", return fields
// with paging, order-by clauses) and what search services describe and return (field
// descriptions and result records). The types are the generated copy-on-write handles of
// schemas/ZelSearch; these are the operations that build and change them as the signalling
// plug-ins and the public API use them, and the deep copies that share nothing.
#ifndef ZEL_SIGNALING_SEARCH_QUERY_H
#define ZEL_SIGNALING_SEARCH_QUERY_H

#include "Xsd/ZelSearchXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The choice records under the names the callers use. */
typedef ZelAdvancedSearchOrS0C0 ZelAdvancedSearchOrOperand;
typedef ZelAdvancedSearchAndS0C0 ZelAdvancedSearchAndOperand;
typedef ZelVector_ZelAdvancedSearchOrS0C0 ZelVector_ZelAdvancedSearchOrOperand;
typedef ZelVector_ZelAdvancedSearchAndS0C0 ZelVector_ZelAdvancedSearchAndOperand;
typedef ZelSearchRecordFieldS0C0 ZelSearchRecordFieldValue;
typedef ZelSearchAdvancedSearchFieldAttrsCompare ZelAdvancedSearchFieldAttrsCompare;
typedef ZelSearchAdvancedSearchOrderbyAttrsDirection ZelAdvancedSearchOrderbyAttrsDirection;
typedef ZelSearchSearchFieldDescriptionAttrsType ZelSearchFieldDescriptionAttrsType;

/* Kinds of the choices. */
enum {
    ZEL_ADVANCEDSEARCH_KIND_Field = 1,
    ZEL_ADVANCEDSEARCH_KIND_And = 2, /* of an "or" operand and of a find clause */
    ZEL_ADVANCEDSEARCH_KIND_Or = 2,  /* of an "and" operand */
    ZEL_ADVANCEDSEARCH_FIND_Or = 3,
    ZEL_SEARCHRECORDFIELDVALUE_Value = 1,
    ZEL_SEARCHRECORDFIELDVALUE_Record = 2,
};

/* Every constructor returns its handle, or NULL (nothing held) when memory runs out. Strings are
   copied; member handles given are shared (a new reference). */
ZelAdvancedSearchField *ZelAdvancedSearchFieldConstruct(ZelAdvancedSearchField *field, const char *name, const char *value,
                                                        ZelAllocator *allocator);
/* Makes the field's records private, then stores the code; the stored code, or NULL. */
const ZelAdvancedSearchFieldAttrsCompare *ZelAdvancedSearchFieldSetCompare(ZelAdvancedSearchField *field,
                                                                           ZelAdvancedSearchFieldAttrsCompare compare);
/* NULL when compare is absent. */
const ZelAdvancedSearchFieldAttrsCompare *ZelAdvancedSearchFieldGetCompare(const ZelAdvancedSearchField *field);

ZelAdvancedSearchOrOperand *ZelAdvancedSearchOrOperandConstructFromField(ZelAdvancedSearchOrOperand *operand,
                                                                         const ZelAdvancedSearchField *field, ZelAllocator *allocator);
ZelAdvancedSearchOrOperand *ZelAdvancedSearchOrOperandConstructFromAnd(ZelAdvancedSearchOrOperand *operand,
                                                                       const ZelAdvancedSearchAnd *and_, ZelAllocator *allocator);
ZelAdvancedSearchAndOperand *ZelAdvancedSearchAndOperandConstructFromField(ZelAdvancedSearchAndOperand *operand,
                                                                           const ZelAdvancedSearchField *field, ZelAllocator *allocator);
ZelAdvancedSearchAndOperand *ZelAdvancedSearchAndOperandConstructFromOr(ZelAdvancedSearchAndOperand *operand,
                                                                        const ZelAdvancedSearchOr *or_, ZelAllocator *allocator);
/* The operand vector is copied (its handles shared); the caller keeps its own. */
ZelAdvancedSearchOr *ZelAdvancedSearchOrConstruct(ZelAdvancedSearchOr *or_, const ZelVector_ZelAdvancedSearchOrOperand *operands,
                                                  ZelAllocator *allocator);
ZelAdvancedSearchAnd *ZelAdvancedSearchAndConstruct(ZelAdvancedSearchAnd *and_, const ZelVector_ZelAdvancedSearchAndOperand *operands,
                                                    ZelAllocator *allocator);
const ZelVector_ZelAdvancedSearchOrOperand *ZelAdvancedSearchOrGetOperands(const ZelAdvancedSearchOr *or_);
const ZelVector_ZelAdvancedSearchAndOperand *ZelAdvancedSearchAndGetOperands(const ZelAdvancedSearchAnd *and_);

ZelAdvancedSearchFind *ZelAdvancedSearchFindConstructFromField(ZelAdvancedSearchFind *find, const ZelAdvancedSearchField *field,
                                                               ZelAllocator *allocator);
ZelAdvancedSearchFind *ZelAdvancedSearchFindConstructFromAnd(ZelAdvancedSearchFind *find, const ZelAdvancedSearchAnd *and_,
                                                             ZelAllocator *allocator);
ZelAdvancedSearchFind *ZelAdvancedSearchFindConstructFromOr(ZelAdvancedSearchFind *find, const ZelAdvancedSearchOr *or_,
                                                            ZelAllocator *allocator);
/* The kind of the chosen alternative (0 for none). */
ZelUint32 ZelAdvancedSearchFindGetKind(const ZelAdvancedSearchFind *find);

/* No nested field. */
ZelAdvancedSearchOrderbyField *ZelAdvancedSearchOrderbyFieldConstruct(ZelAdvancedSearchOrderbyField *field, const char *name,
                                                                      ZelAllocator *allocator);
/* direction absent. */
ZelAdvancedSearchOrderby *ZelAdvancedSearchOrderbyConstruct(ZelAdvancedSearchOrderby *orderby,
                                                            const ZelAdvancedSearchOrderbyField *field, ZelAllocator *allocator);
const ZelAdvancedSearchOrderbyAttrsDirection *ZelAdvancedSearchOrderbySetDirection(ZelAdvancedSearchOrderby *orderby,
                                                                                   ZelAdvancedSearchOrderbyAttrsDirection direction);
const ZelAdvancedSearchOrderbyAttrsDirection *ZelAdvancedSearchOrderbyGetDirection(const ZelAdvancedSearchOrderby *orderby);

/* No nested fields; offset and max absent. */
ZelAdvancedSearchReturnField *ZelAdvancedSearchReturnFieldConstruct(ZelAdvancedSearchReturnField *field, const char *name,
                                                                    ZelAllocator *allocator);
const ZelUint *ZelAdvancedSearchReturnFieldSetMax(ZelAdvancedSearchReturnField *field, ZelUint max);
const ZelUint *ZelAdvancedSearchReturnFieldGetMax(const ZelAdvancedSearchReturnField *field);
const ZelUint *ZelAdvancedSearchReturnFieldGetOffset(const ZelAdvancedSearchReturnField *field);
/* NULL when there are none. */
const ZelVector_ZelAdvancedSearchReturnField *ZelAdvancedSearchReturnFieldGetNested(const ZelAdvancedSearchReturnField *field);

/* No nested descriptions; isBool and multivalue absent. */
ZelSearchFieldDescription *ZelSearchFieldDescriptionConstructCStr(ZelSearchFieldDescription *description, const char *name,
                                                                  const char *desc, ZelSearchFieldDescriptionAttrsType type,
                                                                  ZelAllocator *allocator);
ZelSearchFieldDescription *ZelSearchFieldDescriptionConstruct(ZelSearchFieldDescription *description, const ZelString *name,
                                                              const ZelString *desc, ZelSearchFieldDescriptionAttrsType type,
                                                              ZelAllocator *allocator);
const ZelBool *ZelSearchFieldDescriptionSetIsBool(ZelSearchFieldDescription *description, ZelBool isBool);
const ZelBool *ZelSearchFieldDescriptionGetIsBool(const ZelSearchFieldDescription *description);
/* A new handle to an independent copy at every level. */
ZelSearchFieldDescription *ZelSearchFieldDescriptionDeepCopy(ZelSearchFieldDescription *copy, const ZelSearchFieldDescription *description);

/* The fields are shared; the caller keeps its vector. */
ZelSearchRecord *ZelSearchRecordConstruct(ZelSearchRecord *record, const ZelVector_ZelSearchRecordField *fields,
                                          ZelAllocator *allocator);
const ZelVector_ZelSearchRecordField *ZelSearchRecordGetFields(const ZelSearchRecord *record);
ZelSearchRecord *ZelSearchRecordDeepCopy(ZelSearchRecord *copy, const ZelSearchRecord *record);

/* Kind 1 with a copy of the strings. */
ZelSearchRecordFieldValue *ZelSearchRecordFieldValueConstructWithValue(ZelSearchRecordFieldValue *value,
                                                                       const ZelVector_ZelString *values, ZelAllocator *allocator);
ZelSearchRecordFieldValue *ZelSearchRecordFieldValueConstructWithRecords(ZelSearchRecordFieldValue *value,
                                                                         const ZelVector_ZelSearchRecord *records,
                                                                         ZelAllocator *allocator);
ZelUint32 ZelSearchRecordFieldValueGetChoice(const ZelSearchRecordFieldValue *value);

/* No value, no count. */
ZelSearchRecordField *ZelSearchRecordFieldConstructCStr(ZelSearchRecordField *field, const char *name, ZelAllocator *allocator);
ZelSearchRecordField *ZelSearchRecordFieldConstruct(ZelSearchRecordField *field, const ZelString *name, ZelAllocator *allocator);
/* The field refers to the value (shared) afterwards. */
ZelBool ZelSearchRecordFieldSetValue(ZelSearchRecordField *field, const ZelSearchRecordFieldValue *value);
/* NULL while the field has no value. */
const ZelSearchRecordFieldValue *ZelSearchRecordFieldGetValue(const ZelSearchRecordField *field);
const ZelUint *ZelSearchRecordFieldGetCount(const ZelSearchRecordField *field);
ZelSearchRecordField *ZelSearchRecordFieldDeepCopy(ZelSearchRecordField *copy, const ZelSearchRecordField *field);

/* New vectors of independent copies of every element, in order. */
ZelVector_ZelSearchFieldDescription *ZelVector_ZelSearchFieldDescriptionDeepCopy(ZelVector_ZelSearchFieldDescription *copy,
                                                                                const ZelVector_ZelSearchFieldDescription *v);
ZelVector_ZelSearchRecord *ZelVector_ZelSearchRecordDeepCopy(ZelVector_ZelSearchRecord *copy, const ZelVector_ZelSearchRecord *v);
ZelVector_ZelSearchRecordField *ZelVector_ZelSearchRecordFieldDeepCopy(ZelVector_ZelSearchRecordField *copy,
                                                                      const ZelVector_ZelSearchRecordField *v);

#ifdef __cplusplus
}
#endif

#endif
