// Reading the records of a search answer: a record's own field by name, its text values and its
// nested records. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_SEARCH_RECORD_H
#define TESMO_CLIENT_INTERNAL_TESMO_SEARCH_RECORD_H

#include "Signaling/ZelSearchManagement.h"
#include "Signaling/ZelSearchQuery.h"

/* The field's name, or NULL when it has none. */
const ZelString *TesmoSearchRecordFieldName_(const ZelSearchRecordField *field);
/* The field's first text value, or NULL when it has none or holds records. */
const ZelString *TesmoSearchRecordFieldFirst_(const ZelSearchRecordField *field);
/* The record's own field of that name, or NULL: a field another record has never counts here. */
const ZelSearchRecordField *TesmoSearchRecordFind_(const ZelSearchRecord *record, const char *name);
/* The field's text values, or NULL when the record has no such field or it holds records. */
const ZelVector_ZelString *TesmoSearchRecordValues_(const ZelSearchRecord *record, const char *name);
/* The field's nested records, or NULL when the record has no such field or it holds texts. */
const ZelVector_ZelSearchRecord *TesmoSearchRecordSubRecords_(const ZelSearchRecord *record, const char *name);
/* The field's first text value, or NULL when it has none. */
const ZelString *TesmoSearchRecordFirst_(const ZelSearchRecord *record, const char *name);

#endif
