// ZelXmppSearchRecords: the advanced search's field descriptions and result records as they
// travel (the advanced-search schema) and as the signalling core keeps them, converted either
// way at every level: a description's nested descriptions, its boolean and multivalue flags;
// a record field's several values, or its nested records, and its count. Nesting is followed to
// a bounded depth; what lies deeper is refused (false), never half copied.
#ifndef ZEL_XMPP_PLUGIN_XMPP_SEARCH_RECORDS_H
#define ZEL_XMPP_PLUGIN_XMPP_SEARCH_RECORDS_H

#include "Signaling/ZelSearchManagement.h"
#include "Xsd/ZelXmppAdvancedSearchXsd.h"

/* How deep records in records and descriptions in descriptions may go. */
#define ZEL_XMPPSEARCHRECORDS_MAX_DEPTH 16

/* Each appends one converted element to `to`; false (nothing appended) on failure. */
ZelBool ZelXmppSearchRecordsTakeDescription(const ZelXmppAdvancedSearchFieldDescriptionType *from, ZelVector_ZelSearchFieldDescription *to,
                                            ZelAllocator *allocator);
ZelBool ZelXmppSearchRecordsTakeRecord(const ZelXmppAdvancedSearchRecordType *from, ZelVector_ZelSearchRecord *to, ZelAllocator *allocator);
/* The way out; `renameId` writes a top-level name "id" as "jid" (what a room component answers). */
ZelBool ZelXmppSearchRecordsPutDescription(const ZelSearchFieldDescription *from, ZelBool renameId,
                                           ZelVector_ZelXmppAdvancedSearchFieldDescriptionType *to, ZelAllocator *allocator);
ZelBool ZelXmppSearchRecordsPutRecord(const ZelSearchRecord *from, ZelBool renameId, ZelVector_ZelXmppAdvancedSearchRecordType *to,
                                      ZelAllocator *allocator);

#endif
