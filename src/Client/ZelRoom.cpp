#include "Client/ZelRoom.h"

#include "Os/ZelAssert.h"
#include "Utils/ZelBalancedTree.h"

namespace {

using MemberNode = ZelSetNode_ZelMemberInfo;
constexpr const char *kFile = "Client/ZelRoom";

auto ById(const ZelString *id)
{
    return [id](const MemberNode *n) { return static_cast<int>(ZelStringCompare(id, &n->value.id)); };
}

auto ReleaseMember(ZelAllocator *a)
{
    return [a](MemberNode *n) {
        ZelMemberInfoDestruct(&n->value);
        ZelAllocatorDeallocate(a, n, sizeof(MemberNode));
    };
}

} // namespace

extern "C" {

ZelSet_ZelMemberInfo *ZelSet_ZelMemberInfoConstruct(ZelSet_ZelMemberInfo *x, ZelAllocator *allocator)
{
    x->root = nullptr;
    x->size = 0;
    x->allocator = allocator;
    return x;
}

void ZelSet_ZelMemberInfoDestruct(ZelSet_ZelMemberInfo *x)
{
    zel::tree::Destroy(x->root, ReleaseMember(x->allocator));
    x->root = nullptr;
    x->size = 0;
}

ZelSetNode_ZelMemberInfo *ZelSet_ZelMemberInfoBegin(ZelSet_ZelMemberInfo *x) { return zel::tree::First(x->root); }

ZelSetNode_ZelMemberInfo *ZelSet_ZelMemberInfoNext(ZelSet_ZelMemberInfo *, ZelSetNode_ZelMemberInfo *node)
{
    return zel::tree::Next(node);
}

ZelSetNode_ZelMemberInfo *ZelSet_ZelMemberInfoFind(ZelSet_ZelMemberInfo *x, const ZelString *id)
{
    return zel::tree::Find(x->root, ById(id));
}

ZelSetNode_ZelMemberInfo *ZelSet_ZelMemberInfoInsert(ZelSet_ZelMemberInfo *x, const ZelMemberInfo *member,
                                                     ZelBool *inserted)
{
    if (inserted != nullptr) *inserted = false;
    const auto place = zel::tree::Locate(&x->root, ById(&member->id));
    if (place.node != nullptr) return place.node;
    auto *n = static_cast<MemberNode *>(ZelAllocatorAllocate(x->allocator, sizeof(MemberNode)));
    if (n == nullptr) return nullptr;
    if (ZelMemberInfoConstructCopy(&n->value, member) == nullptr) {
        ZelAllocatorDeallocate(x->allocator, n, sizeof(MemberNode));
        return nullptr;
    }
    zel::tree::Link(place, n);
    ++x->size;
    if (inserted != nullptr) *inserted = true;
    return n;
}

ZelSetNode_ZelMemberInfo *ZelSet_ZelMemberInfoErase(ZelSet_ZelMemberInfo *x, ZelSetNode_ZelMemberInfo *node)
{
    ZEL_ASSERT_TEXT(node != nullptr, "node != NULL", "ZelSet_ZelMemberInfoErase", kFile);
    MemberNode *next = zel::tree::Next(node);
    zel::tree::Unlink(node);
    ReleaseMember(x->allocator)(node);
    --x->size;
    return next;
}

ZelSizeT ZelSet_ZelMemberInfoEraseKey(ZelSet_ZelMemberInfo *x, const ZelString *id)
{
    MemberNode *n = ZelSet_ZelMemberInfoFind(x, id);
    if (n == nullptr) return 0;
    ZelSet_ZelMemberInfoErase(x, n);
    return 1;
}

ZelSizeT ZelSet_ZelMemberInfoSize(const ZelSet_ZelMemberInfo *x) { return x->size; }

} // extern "C"
