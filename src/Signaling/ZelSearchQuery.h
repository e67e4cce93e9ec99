// Advanced search queries (find clauses of conditions combined by "and" and "or", return fields
// with paging, order-by clauses) and what search services describe and return (field
// descriptions and result records). The types are generated copy-on-write handles: the query's
// of schemas/XmppAdvancedSearch, the descriptions' and records' of schemas/ZelSearch; these are
// the operations that build and change them as the signalling plug-ins and the public API use
// them, and the deep copies that share nothing.
#ifndef ZEL_SIGNALING_SEARCH_QUERY_H
#define ZEL_SIGNALING_SEARCH_QUERY_H

#include "Xsd/ZelSearchXsd.h"
#include "Xsd/ZelXmppAdvancedSearchXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The advanced search's find clauses, operands, fields, return fields and order-by clauses are
   the XMPP advanced search's types: a find built here is written by that schema's writers as it
   is. Their operations under the names below are declared with the generated code (other names
   of the generated operations, or written beside the schema where the parameters differ):
   every constructor returns its handle, or NULL (nothing held) when memory runs out; strings are
   copied, member handles given are shared (a new reference); a setter makes the records it
   changes private first and returns the stored value; the getters of optional members answer
   NULL while the member is absent (a value built in code has no defaults); a group's operand
   vector is copied (its handles shared), the caller keeps its own. */
typedef ZelXmppAdvancedSearchFieldType ZelAdvancedSearchField;
typedef ZelXmppAdvancedSearchFieldTypeAttrs ZelAdvancedSearchFieldAttrs;
typedef ZelXmppAdvancedSearchFieldTypeAttrsCompare ZelAdvancedSearchFieldAttrsCompare;
typedef ZelXmppAdvancedSearchOrTypeC0 ZelAdvancedSearchOrOperand;
typedef ZelXmppAdvancedSearchOrType ZelAdvancedSearchOr;
typedef ZelXmppAdvancedSearchAndTypeC0 ZelAdvancedSearchAndOperand;
typedef ZelXmppAdvancedSearchAndType ZelAdvancedSearchAnd;
typedef ZelXmppAdvancedSearchFindChoice ZelAdvancedSearchFind;
typedef ZelXmppAdvancedSearchOrderbyFieldType ZelAdvancedSearchOrderbyField;
typedef ZelXmppAdvancedSearchOrderbyFieldTypeS0 ZelAdvancedSearchOrderbyFieldS0;
typedef ZelXmppAdvancedSearchOrderbyFieldTypeAttrs ZelAdvancedSearchOrderbyFieldAttrs;
typedef ZelXmppAdvancedSearchOrderbyType ZelAdvancedSearchOrderby;
typedef ZelXmppAdvancedSearchOrderbyTypeS0 ZelAdvancedSearchOrderbyS0;
typedef ZelXmppAdvancedSearchOrderbyTypeAttrs ZelAdvancedSearchOrderbyAttrs;
typedef ZelXmppAdvancedSearchOrderbyTypeAttrsDirection ZelAdvancedSearchOrderbyAttrsDirection;
typedef ZelXmppAdvancedSearchReturnFieldType ZelAdvancedSearchReturnField;
typedef ZelXmppAdvancedSearchReturnFieldTypeS0 ZelAdvancedSearchReturnFieldS0;
typedef ZelXmppAdvancedSearchReturnFieldTypeAttrs ZelAdvancedSearchReturnFieldAttrs;
/* Their records. */
typedef ZelXmppAdvancedSearchFieldTypeImpl ZelAdvancedSearchFieldImpl;
typedef ZelXmppAdvancedSearchFieldTypeAttrsImpl ZelAdvancedSearchFieldAttrsImpl;
typedef ZelXmppAdvancedSearchOrTypeC0Impl ZelAdvancedSearchOrOperandImpl;
typedef ZelXmppAdvancedSearchOrTypeImpl ZelAdvancedSearchOrImpl;
typedef ZelXmppAdvancedSearchAndTypeC0Impl ZelAdvancedSearchAndOperandImpl;
typedef ZelXmppAdvancedSearchAndTypeImpl ZelAdvancedSearchAndImpl;
typedef ZelXmppAdvancedSearchFindChoiceImpl ZelAdvancedSearchFindImpl;
typedef ZelXmppAdvancedSearchOrderbyFieldTypeImpl ZelAdvancedSearchOrderbyFieldImpl;
typedef ZelXmppAdvancedSearchOrderbyFieldTypeS0Impl ZelAdvancedSearchOrderbyFieldS0Impl;
typedef ZelXmppAdvancedSearchOrderbyFieldTypeAttrsImpl ZelAdvancedSearchOrderbyFieldAttrsImpl;
typedef ZelXmppAdvancedSearchOrderbyTypeImpl ZelAdvancedSearchOrderbyImpl;
typedef ZelXmppAdvancedSearchOrderbyTypeS0Impl ZelAdvancedSearchOrderbyS0Impl;
typedef ZelXmppAdvancedSearchOrderbyTypeAttrsImpl ZelAdvancedSearchOrderbyAttrsImpl;
typedef ZelXmppAdvancedSearchReturnFieldTypeImpl ZelAdvancedSearchReturnFieldImpl;
typedef ZelXmppAdvancedSearchReturnFieldTypeS0Impl ZelAdvancedSearchReturnFieldS0Impl;
typedef ZelXmppAdvancedSearchReturnFieldTypeAttrsImpl ZelAdvancedSearchReturnFieldAttrsImpl;
typedef ZelVector_ZelXmppAdvancedSearchOrTypeC0 ZelVector_ZelAdvancedSearchOrOperand;
typedef ZelVector_ZelXmppAdvancedSearchAndTypeC0 ZelVector_ZelAdvancedSearchAndOperand;
typedef ZelVector_ZelXmppAdvancedSearchAndType ZelVector_ZelAdvancedSearchAnd;
typedef ZelVector_ZelXmppAdvancedSearchReturnFieldType ZelVector_ZelAdvancedSearchReturnField;
typedef ZelVector_ZelXmppAdvancedSearchOrderbyType ZelVector_ZelAdvancedSearchOrderby;

/* The other search types' records under the names the callers use. */
typedef ZelSearchRecordFieldS0C0 ZelSearchRecordFieldValue;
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
