// The client member of a conference behind the room's conference-member table: what the room
// asks goes to the member's commands, and the member's events reach the room's listener in the
// shapes that table names (the ids of those who left, the selection as first id and count).
#ifndef ZEL_CNCP_PLUGIN_CNCP_CONF_MEMBERSHIP_H
#define ZEL_CNCP_PLUGIN_CNCP_CONF_MEMBERSHIP_H

#include "Cncp/PlugIn/ZelCncpClientMember.h"
#include "Cncp/PlugIn/ZelConfMembership.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The table over member, holding a reference of its own on it (the caller keeps its own): one
   reference for the caller, NULL (nothing held) on failure. Release (slot 2) ends the member at
   once without a word to the server; the last reference does the same. */
ZelConfMembership *ZelCncpConfMembershipConstruct(ZelCncpClientMember *member, ZelAllocator *allocator);
/* The member behind a table this module made (no reference added). */
ZelCncpClientMember *ZelCncpConfMembershipGetMember(ZelConfMembership *membership);

#ifdef __cplusplus
}
#endif

#endif
