// The status and mode of a member entity. Both are member properties: asking a room for its
// status, or anything but a member for its mode, is a broken invariant of the caller.
#ifndef ZEL_PORTAL_ZELPORTALENTITYINLINE_H
#define ZEL_PORTAL_ZELPORTALENTITYINLINE_H

#include "Os/ZelAssert.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A member's status; a legacy endpoint is always Online (1). */
static inline ZelInt ZelPortalEntityGetMemberStatus(const ZelPortalEntity *entity)
{
    ZEL_ASSERT_TEXT(entity->peType != ZEL_PORTALENTITY_TYPE_Room, "entity->peType != ZEL_PORTALENTITY_TYPE_Room",
                    "ZelPortalEntityGetMemberStatus", "Portal/ZelPortalEntityInline");
    return entity->peType == ZEL_PORTALENTITY_TYPE_Legacy ? 1 : entity->memberStatus;
}

static inline ZelInt ZelPortalEntityGetMemberMode(const ZelPortalEntity *entity)
{
    ZEL_ASSERT_TEXT(entity->peType == ZEL_PORTALENTITY_TYPE_Member, "entity->peType == ZEL_PORTALENTITY_TYPE_Member",
                    "ZelPortalEntityGetMemberMode", "Portal/ZelPortalEntityInline");
    return entity->memberMode;
}

#ifdef __cplusplus
}
#endif

#endif
