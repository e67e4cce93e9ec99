#include "Signaling/ZelMeshInfo.h"

#include "Signaling/ZelSignalingInternal.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelVectorImpl.h"

namespace {

using zel::signaling::RecordTraits;

using FocusTraits = RecordTraits<ZelMeshFocusInfo, ZelMeshFocusInfoConstructCopy, ZelMeshFocusInfoAssign, ZelMeshFocusInfoDestruct>;
using MeshTraits = RecordTraits<ZelMeshInfo, ZelMeshInfoConstructCopy, ZelMeshInfoAssign, ZelMeshInfoDestruct>;

} // namespace

ZEL_VECTOR_DEFINE(ZelMeshFocusInfo, FocusTraits, "Signaling/ZelMeshInfo")
ZEL_VECTOR_DEFINE(ZelMeshInfo, MeshTraits, "Signaling/ZelMeshInfo")

extern "C" {

ZelMeshFocusInfo *ZelMeshFocusInfoConstruct(ZelMeshFocusInfo *f, const char *id, const char *displayText, const char *conferenceId,
                                            ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&f->id, id != nullptr ? id : "", allocator) == nullptr) return nullptr;
    if (ZelStringConstructCStr(&f->displayText, displayText != nullptr ? displayText : "", allocator) == nullptr) goto id;
    if (ZelStringConstructCStr(&f->conferenceId, conferenceId != nullptr ? conferenceId : "", allocator) == nullptr) goto text;
    if (ZelUriConstructDefault(&f->contactUri, allocator) == nullptr) goto conference;
    return f;
conference:
    ZelStringDestruct(&f->conferenceId);
text:
    ZelStringDestruct(&f->displayText);
id:
    ZelStringDestruct(&f->id);
    return nullptr;
}

ZelMeshFocusInfo *ZelMeshFocusInfoConstructCopy(ZelMeshFocusInfo *f, const ZelMeshFocusInfo *o)
{
    if (ZelStringConstructCopy(&f->id, &o->id) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&f->displayText, &o->displayText) == nullptr) goto id;
    if (ZelStringConstructCopy(&f->conferenceId, &o->conferenceId) == nullptr) goto text;
    if (ZelUriConstructCopy(&f->contactUri, &o->contactUri) == nullptr) goto conference;
    return f;
conference:
    ZelStringDestruct(&f->conferenceId);
text:
    ZelStringDestruct(&f->displayText);
id:
    ZelStringDestruct(&f->id);
    return nullptr;
}

ZelMeshFocusInfo *ZelMeshFocusInfoAssign(ZelMeshFocusInfo *f, const ZelMeshFocusInfo *o)
{
    if (f == o) return f;
    if (ZelStringAssign(&f->id, &o->id) == nullptr || ZelStringAssign(&f->displayText, &o->displayText) == nullptr ||
        ZelStringAssign(&f->conferenceId, &o->conferenceId) == nullptr || ZelUriAssign(&f->contactUri, &o->contactUri) == nullptr)
        return nullptr;
    return f;
}

void ZelMeshFocusInfoDestruct(ZelMeshFocusInfo *f)
{
    ZelUriDestruct(&f->contactUri);
    ZelStringDestruct(&f->conferenceId);
    ZelStringDestruct(&f->displayText);
    ZelStringDestruct(&f->id);
}

ZelMeshInfo *ZelMeshInfoConstruct(ZelMeshInfo *m, const char *id, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&m->id, id != nullptr ? id : "", allocator) == nullptr) return nullptr;
    ZelStringConstructDefault(&m->gateway, allocator);
    ZelVector_ZelMeshFocusInfoConstruct(&m->joined, allocator);
    ZelStringVectorConstruct(&m->left, allocator);
    m->hasGateway = m->hasJoined = m->hasLeft = false;
    return m;
}

ZelMeshInfo *ZelMeshInfoConstructCopy(ZelMeshInfo *m, const ZelMeshInfo *o)
{
    if (ZelStringConstructCopy(&m->id, &o->id) == nullptr) return nullptr;
    if (ZelStringConstructCopy(&m->gateway, &o->gateway) == nullptr) goto id;
    if (ZelVector_ZelMeshFocusInfoConstructCopy(&m->joined, &o->joined) == nullptr) goto gateway;
    if (ZelVector_ZelStringConstructCopy(&m->left, &o->left) == nullptr) goto joined;
    m->hasGateway = o->hasGateway;
    m->hasJoined = o->hasJoined;
    m->hasLeft = o->hasLeft;
    return m;
joined:
    ZelVector_ZelMeshFocusInfoDestruct(&m->joined);
gateway:
    ZelStringDestruct(&m->gateway);
id:
    ZelStringDestruct(&m->id);
    return nullptr;
}

ZelMeshInfo *ZelMeshInfoAssign(ZelMeshInfo *m, const ZelMeshInfo *o)
{
    if (m == o) return m;
    if (ZelStringAssign(&m->id, &o->id) == nullptr || ZelStringAssign(&m->gateway, &o->gateway) == nullptr ||
        ZelVector_ZelMeshFocusInfoAssign(&m->joined, &o->joined) == nullptr || ZelVector_ZelStringAssign(&m->left, &o->left) == nullptr)
        return nullptr;
    m->hasGateway = o->hasGateway;
    m->hasJoined = o->hasJoined;
    m->hasLeft = o->hasLeft;
    return m;
}

void ZelMeshInfoDestruct(ZelMeshInfo *m)
{
    ZelStringVectorDestruct(&m->left);
    ZelVector_ZelMeshFocusInfoDestruct(&m->joined);
    ZelStringDestruct(&m->gateway);
    ZelStringDestruct(&m->id);
}

} // extern "C"
