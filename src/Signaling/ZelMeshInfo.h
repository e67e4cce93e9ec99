// The meshes a conference is linked into, as the conference control reports them to its
// member: one record per mesh with the foci that joined it and the ids of those that left.
#ifndef ZEL_SIGNALING_MESH_INFO_H
#define ZEL_SIGNALING_MESH_INFO_H

#include "Os/ZelAllocator.h"
#include "Utils/ZelString.h"
#include "Utils/ZelStringVector.h"
#include "Utils/ZelUri.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One conference focus taking part in a mesh. */
typedef struct ZelMeshFocusInfo {
    ZelString id;
    ZelString displayText;
    ZelString conferenceId;
    ZelUri contactUri; /* empty unless the focus gave a usable contact */
} ZelMeshFocusInfo;

/* displayText may be NULL (empty). NULL, nothing held, on failure. */
ZelMeshFocusInfo *ZelMeshFocusInfoConstruct(ZelMeshFocusInfo *focus, const char *id, const char *displayText,
                                            const char *conferenceId, ZelAllocator *allocator);
ZelMeshFocusInfo *ZelMeshFocusInfoConstructCopy(ZelMeshFocusInfo *focus, const ZelMeshFocusInfo *other);
ZelMeshFocusInfo *ZelMeshFocusInfoAssign(ZelMeshFocusInfo *focus, const ZelMeshFocusInfo *other);
void ZelMeshFocusInfoDestruct(ZelMeshFocusInfo *focus);

ZEL_VECTOR_DECLARE(ZelMeshFocusInfo)

typedef struct ZelMeshInfo {
    ZelString id;
    ZelString gateway; /* meaningful when hasGateway */
    ZelVector_ZelMeshFocusInfo joined;
    ZelVector_ZelString left; /* ids of the foci that left */
    ZelBool hasGateway;
    ZelBool hasJoined;
    ZelBool hasLeft;
} ZelMeshInfo;

/* Nothing present but the id. NULL, nothing held, on failure. */
ZelMeshInfo *ZelMeshInfoConstruct(ZelMeshInfo *mesh, const char *id, ZelAllocator *allocator);
ZelMeshInfo *ZelMeshInfoConstructCopy(ZelMeshInfo *mesh, const ZelMeshInfo *other);
ZelMeshInfo *ZelMeshInfoAssign(ZelMeshInfo *mesh, const ZelMeshInfo *other);
void ZelMeshInfoDestruct(ZelMeshInfo *mesh);

ZEL_VECTOR_DECLARE(ZelMeshInfo)

#ifdef __cplusplus
}
#endif

#endif
