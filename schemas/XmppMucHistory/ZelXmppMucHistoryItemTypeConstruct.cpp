// An item of a history answer as the side that serves a room builds it: the required members
// from the message, the optional "ofrom" and "type" left for their setters.
#include "Xsd/ZelXmppMucHistoryXsd.h"

extern "C" ZelXmppMucHistoryItemType *ZelXmppMucHistoryItemTypeConstruct(ZelXmppMucHistoryItemType *x, ZelInt64 messageid,
                                                                          const char *timestamp, const char *from,
                                                                          const char *body, ZelAllocator *allocator)
{
    return ZelXmppMucHistoryItemTypeConstructWithValues(x, messageid, timestamp, from, body, allocator);
}
