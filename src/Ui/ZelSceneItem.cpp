/*
 * Builds the tree of items that a scene draws, hit-tests and sends events to, with the transforms
 * that place an item and the default rectangle shape. A group forwards each operation to its
 * children: it draws them in list order, carries a ray down through their inverse transforms, and
 * records the identifiers of the nearest hit in a path that the event operation can follow back to
 * the leaf. The index by identifier and the ordered list hold the same children and change
 * together under the group's mutex. Scene counts kept per group let an item added or removed later
 * receive the same counts.
 */
#include <GLES2/gl2.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "Os/ZelMemory.h"
#include "Ui/ZelMatrix4.h"
#include "Ui/ZelScene.h"
#include "Utils/ZelListImpl.h"
#include "Utils/ZelUnorderedImpl.h"

ZEL_UNORDERED_DEFINE(ZelSceneItemId, ZelSceneItemIndex, ::zel::PlainTraits<ZelSceneItemId>, ::zel::PlainTraits<ZelSceneItemIndex>,
                     "Ui/ZelScene")

namespace {

// Several threads build items: the counter is atomic so that no two items share an identifier.
std::atomic<ZelUint> gNextId{1};

ZelUint HashId(const ZelSceneItemId *id) { return *id; }

using It = ZelUnorderedIterator_ZelSceneItemId__ZelSceneItemIndex;

ZelSceneItemIndex *IndexOf(It it) { return &ZelUnorderedMapIteratorContentOf(ZelSceneItemId, ZelSceneItemIndex)(&it)->second; }

ZelSceneItem *ChildOf(ZelListLink *link) { return static_cast<ZelSceneItem *>(reinterpret_cast<ZelListNode_ZelVoidPtr *>(link)->element); }

// f must leave its child linked, since l->next is read only after f returns. The callers hold the
// group's mutex for the whole walk.
template <class F>
void ForEachChild(ZelSceneGroup *g, F f)
{
    for (ZelListLink *l = g->childList.sentinel.next; l != &g->childList.sentinel; l = l->next) f(ChildOf(l));
}

template <class F>
void ForEachScene(ZelMap_ZelVoidPtr__ZelUint *m, F f)
{
    for (ZelMapNode_ZelVoidPtr__ZelUint *n = ZelMap_ZelVoidPtr__ZelUintBegin(m); n != ZelMap_ZelVoidPtr__ZelUintEnd(m);
         n = ZelMap_ZelVoidPtr__ZelUintNext(m, n))
        f(n->key, n->value);
}

// Children get the same count, so a group that enters a scene twice puts its subtree there twice.
// As the mutex covers both map and walk, a child added by another thread is either reached here or
// attached by ZelSceneGroupAddItem, not both.
void GroupAttach(ZelSceneItem *item, void *scene, ZelUint count)
{
    auto *g = reinterpret_cast<ZelSceneGroup *>(item);
    ZelMutexLock(&item->mutex);
    ZelSceneMapAttach_(&g->scenes, scene, count);
    ForEachChild(g, [&](ZelSceneItem *c) {
        if (c->operations->attach != nullptr) c->operations->attach(c, scene, count);
    });
    ZelMutexUnlock(&item->mutex);
}

void GroupDetach(ZelSceneItem *item, void *scene, ZelUint count)
{
    auto *g = reinterpret_cast<ZelSceneGroup *>(item);
    ZelMutexLock(&item->mutex);
    // A scene that this group is not in is not passed down, so the children's counts do not drop
    // for it.
    if (ZelMap_ZelVoidPtr__ZelUintFind(&g->scenes, scene) != ZelMap_ZelVoidPtr__ZelUintEnd(&g->scenes)) {
        ZelSceneMapDetach_(&g->scenes, scene, count);
        ForEachChild(g, [&](ZelSceneItem *c) {
            if (c->operations->detach != nullptr) c->operations->detach(c, scene, count);
        });
    }
    ZelMutexUnlock(&item->mutex);
}

void GroupDraw(ZelSceneItem *item, ZelSceneImpl *scene)
{
    auto *g = reinterpret_cast<ZelSceneGroup *>(item);
    ZelMutexLock(&item->mutex);
    ForEachChild(g, [&](ZelSceneItem *c) {
        // The parent reads the flag, so hiding a group leaves out its whole subtree.
        if (c->visible != 0) ZelSceneItemDrawPlaced_(c, scene);
    });
    ZelMutexUnlock(&item->mutex);
}

// Finds the nearest hit among the children. t is both limit and result: a leaf that is hit lowers
// it, so with ZelSceneRayMeetsPlane_ a later child must be strictly nearer, and at equal depth the
// earlier one keeps the hit.
ZelBool GroupHitTest(ZelSceneItem *item, const float *p0, const float *p1, float *t, ZelSceneItemId *path, ZelSceneItemId *pathEnd,
                     float *coordinates)
{
    auto *g = reinterpret_cast<ZelSceneGroup *>(item);
    // The path has room for a bounded depth: a deeper tree is not descended further.
    if (path >= pathEnd) return 0;
    ZelBool hit = 0;
    ZelMutexLock(&item->mutex);
    ForEachChild(g, [&](ZelSceneItem *c) {
        if (c->visible == 0 || c->hitTestable == 0 || c->operations->hitTest == nullptr) return;
        float q0[3] = {p0[0], p0[1], p0[2]}, q1[3] = {p1[0], p1[1], p1[2]};
        // Both ends of the ray move into the child's coordinates. An affine transform keeps the
        // parameter along the ray, so t stays comparable between children placed differently.
        if (c->transform != nullptr) {
            c->transform->operations->unproject(c->transform, p0, q0);
            c->transform->operations->unproject(c->transform, p1, q1);
        }
        // A nested group fills its part of the path from path + 1 first, then this level writes
        // its own slot: a hit on text 9 inside group 5 gives 5, 9, 0.
        if (c->operations->hitTest(c, q0, q1, t, path + 1, pathEnd, coordinates)) {
            *path = c->id;
            // The path ends after a leaf (a nearer leaf may replace a deeper earlier hit).
            if (c->operations->hitTest != GroupHitTest && path + 1 < pathEnd) path[1] = 0;
            hit = 1;
        }
    });
    ZelMutexUnlock(&item->mutex);
    return hit;
}

// Goes to the child named by the first identifier and hands it the rest. The closing 0 matches no
// child, because ZelSceneItemNextId_ does not give it out, so a path that stops at a group, or
// names a child removed since the hit test, is answered with 0.
ZelBool GroupEvent(ZelSceneItem *item, const ZelSceneItemId *path, const ZelSceneItemId *pathEnd, const float *coordinates,
                   void *argument, void *viewData)
{
    auto *g = reinterpret_cast<ZelSceneGroup *>(item);
    if (path >= pathEnd) return 0;
    ZelMutexLock(&item->mutex);
    ZelBool handled = 0;
    const It it = ZelUnordered_ZelSceneItemId__ZelSceneItemIndexFind(&g->children, path);
    const It end = ZelUnordered_ZelSceneItemId__ZelSceneItemIndexEnd(&g->children);
    if (!ZelUnorderedMapIteratorEqual(ZelSceneItemId, ZelSceneItemIndex)(&it, &end)) {
        ZelSceneItem *c = IndexOf(it)->item;
        // The group stays locked during the call, so another thread cannot remove the child
        // meanwhile. The mutex is recursive, so a handler on this thread can still lock the group.
        if (c->operations->event != nullptr) handled = c->operations->event(c, path + 1, pathEnd, coordinates, argument, viewData);
    }
    ZelMutexUnlock(&item->mutex);
    return handled;
}

const ZelSceneItemOperations kGroupOperations = {GroupAttach, GroupDetach, GroupDraw, GroupHitTest, GroupEvent};

// Matrix transforms.
void MatrixPush(const void *t, ZelSceneImpl *scene)
{
    ZelOpenGlSceneV2PushMultMatrix(scene, static_cast<const ZelSceneTransformBase *>(t)->parameters);
}
void MatrixPop(const void *, ZelSceneImpl *scene) { ZelOpenGlSceneV2PopMatrix(scene); }
// Uses the second block, the inverse: with unit axes and origin (3, 0, 0), the point (5, 0, 0)
// becomes (2, 0, 0).
void MatrixUnproject(const void *t, const float *in, float *out)
{
    ZelMatrix4TransformPoint(static_cast<const ZelSceneTransformBase *>(t)->parameters + 16, in, out);
}
const ZelSceneTransformOperations kTransformOperations = {MatrixPush, MatrixPop, MatrixUnproject};

// Look-at: Push multiplies in the view matrix (first block); Unproject maps through the camera.
void LookAtPush(const void *t, ZelSceneImpl *scene)
{
    ZelOpenGlSceneV2PushMultMatrix(scene, static_cast<const ZelSceneTransformBase *>(t)->parameters);
}
void LookAtUnproject(const void *t, const float *in, float *out)
{
    ZelMatrix4TransformPoint(static_cast<const ZelSceneTransformBase *>(t)->parameters + 16, in, out);
}
const ZelSceneTransformOperations kLookAtOperations = {LookAtPush, MatrixPop, LookAtUnproject};

// The default rectangle shape.
void RectBind(ZelSceneShape *s, ZelSceneImpl *scene)
{
    // The 64 bytes are 16 floats, eight (x, y) pairs. Fill and outline draw from the bound
    // vertices, so this has to run first.
    ZelOpenGlSceneV2BindVertices(scene, reinterpret_cast<ZelSceneRectShape *>(s)->vertices, 64);
}
void RectUnbind(ZelSceneShape *, ZelSceneImpl *scene) { ZelOpenGlSceneV2UnbindVertices(scene); }
void RectFill(ZelSceneShape *, ZelSceneImpl *) { glDrawArrays(GL_TRIANGLE_FAN, 0, 4); }
void RectOutline(ZelSceneShape *, ZelSceneImpl *)
{
    // Alternates inner corners 4 to 7 with outer corners 0 to 3 and repeats 4, 0 to close the
    // ring: ten indices make eight triangles, two per side. The indices are read from client
    // memory, which OpenGL ES 2.0 does only while no element array buffer is bound.
    static const GLubyte kFrame[10] = {4, 0, 5, 1, 6, 2, 7, 3, 4, 0};
    glDrawElements(GL_TRIANGLE_STRIP, 10, GL_UNSIGNED_BYTE, kFrame);
}
const ZelSceneShapeOperations kRectShapeOperations = {RectBind, RectUnbind, RectFill, RectOutline, nullptr};

} // namespace

extern "C" {

// Relaxed order is enough: the addition itself is atomic, and no other data is published through
// the counter.
ZelSceneItemId ZelSceneItemNextId_(void)
{
    // 0 ends a hit path: the counter skips it when it wraps.
    ZelSceneItemId id = gNextId.fetch_add(1, std::memory_order_relaxed);
    while (id == 0) id = gNextId.fetch_add(1, std::memory_order_relaxed);
    return id;
}

ZelSceneItem *ZelSceneItemConstruct_(ZelSceneItem *x, const ZelSceneItemOperations *operations)
{
    // Comes first as the one step that can fail, so a NULL result leaves nothing to undo.
    if (ZelMutexConstruct(&x->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    x->id = ZelSceneItemNextId_();
    x->operations = operations;
    x->transform = nullptr;
    x->handler = nullptr;
    x->visible = 1;
    x->hitTestable = 1;
    return x;
}

void ZelSceneItemDestruct_(ZelSceneItem *x) { ZelMutexDestruct(&x->mutex); }

// Copies the handler under the mutex and calls it after the release, so this function does not
// hold the item during the call. Groups that passed the event down are still locked then.
ZelBool ZelSceneItemLeafEvent_(ZelSceneItem *item, const ZelSceneItemId *, const ZelSceneItemId *, const float *coordinates,
                               void *argument, void *viewData)
{
    ZelMutexLock(&item->mutex);
    const ZelSceneItemEventHandler handler = item->handler;
    ZelMutexUnlock(&item->mutex);
    if (handler != nullptr) handler(item, coordinates, argument, viewData);
    return 1;
}

ZelBool ZelSceneMapAttach_(ZelMap_ZelVoidPtr__ZelUint *map, void *scene, ZelUint count)
{
    // A new scene starts at 0, so the addition below serves a first attach and a repeated one
    // alike.
    const ZelMapPair_ZelVoidPtr__ZelUint pair = {scene, 0};
    const ZelMapInsertResult_ZelVoidPtr__ZelUint r = ZelMap_ZelVoidPtr__ZelUintInsert(map, &pair);
    if (r.node == ZelMap_ZelVoidPtr__ZelUintEnd(map)) return 0;
    r.node->value += count;
    return 1;
}

ZelBool ZelSceneMapDetach_(ZelMap_ZelVoidPtr__ZelUint *map, void *scene, ZelUint count)
{
    ZelMapNode_ZelVoidPtr__ZelUint *n = ZelMap_ZelVoidPtr__ZelUintFind(map, scene);
    if (n == ZelMap_ZelVoidPtr__ZelUintEnd(map)) return 0;
    // Erasing when count reaches or passes the stored value keeps the unsigned count from
    // wrapping: 3 less 2 leaves 1, 3 less 5 erases the entry.
    if (count >= n->value) ZelMap_ZelVoidPtr__ZelUintErase(map, n);
    else n->value -= count;
    return map->count == 0;
}

ZelBool ZelSceneRayMeetsPlane_(const float *p0, const float *p1, double z, double t, double *f, double *hx, double *hy)
{
    const double dz = static_cast<double>(p1[2]) - p0[2], rel = z - p0[2];
    // Comparing rel with t * dz settles the range before dividing. From z 10 to -10 with the plane
    // at 0, dz is -20 and rel is -10: a limit of 1 lets it through with f = 0.5, a limit of 0.5
    // refuses it. For a finite t, a ray parallel to the plane fails here.
    if (dz >= 0) {
        if (rel < 0 || rel >= t * dz) return 0;
    } else if (rel > 0 || rel <= t * dz) {
        return 0;
    }
    *f = dz == 0 ? 0 : rel / dz;
    *hx = p0[0] + *f * (static_cast<double>(p1[0]) - p0[0]);
    *hy = p0[1] + *f * (static_cast<double>(p1[1]) - p0[1]);
    // Comparisons with NaN are false, so a NaN gets past the range checks above and is stopped
    // only here.
    return std::isfinite(*f) && std::isfinite(*hx) && std::isfinite(*hy);
}

void ZelSceneItemDrawPlaced_(ZelSceneItem *item, ZelSceneImpl *scene)
{
    // Returns before the push, so that pushes and pops stay paired.
    if (item->operations->draw == nullptr) return;
    ZelSceneTransformBase *t = item->transform;
    if (t != nullptr) t->operations->push(t, scene);
    item->operations->draw(item, scene);
    if (t != nullptr) t->operations->pop(t, scene);
}

ZelSceneGroup *ZelSceneGroupConstruct(ZelSceneGroup *x, ZelAllocator *allocator)
{
    if (ZelSceneItemConstruct_(&x->header, &kGroupOperations) == nullptr) return nullptr;
    if (ZelUnordered_ZelSceneItemId__ZelSceneItemIndexConstruct(&x->children, HashId, 17, allocator, allocator) == nullptr) {
        ZelSceneItemDestruct_(&x->header);
        return nullptr;
    }
    ZelList_ZelVoidPtrConstruct(&x->childList, allocator);
    x->allocator = allocator;
    ZelMap_ZelVoidPtr__ZelUintConstruct(&x->scenes, allocator);
    x->scenesAllocator = allocator;
    return x;
}

// Frees only the group's own containers and mutex. The children are neither destroyed nor
// detached; the group holds plain pointers to them.
void ZelSceneGroupDestruct(ZelSceneGroup *x)
{
    ZelMap_ZelVoidPtr__ZelUintDestruct(&x->scenes);
    ZelList_ZelVoidPtrDestruct(&x->childList);
    ZelUnordered_ZelSceneItemId__ZelSceneItemIndexDestruct(&x->children);
    ZelSceneItemDestruct_(&x->header);
}

// The index entry goes in first, with empty pointers, so that a duplicate is refused before the
// list is touched. If the list cannot grow, the entry is taken out again and both still agree.
ZelBool ZelSceneGroupAddItem(ZelSceneGroup *x, ZelSceneItem *item)
{
    ZelMutexLock(&x->header.mutex);
    const ZelPair_ZelSceneItemId__ZelSceneItemIndex pair = {item->id, {nullptr, nullptr}};
    const ZelUnorderedInsertResult_ZelSceneItemId__ZelSceneItemIndex r = ZelUnordered_ZelSceneItemId__ZelSceneItemIndexInsert(&x->children, &pair);
    if (r.iterator.node == nullptr || !r.inserted) {
        ZelMutexUnlock(&x->header.mutex);
        return 0;
    }
    void *value = item;
    if (!ZelList_ZelVoidPtrPushBack(&x->childList, &value)) {
        ZelUnordered_ZelSceneItemId__ZelSceneItemIndexErase(&x->children, r.iterator);
        ZelMutexUnlock(&x->header.mutex);
        return 0;
    }
    ZelSceneItemIndex *index = IndexOf(r.iterator);
    index->item = item;
    index->node = reinterpret_cast<ZelListNode_ZelVoidPtr *>(x->childList.sentinel.prev);
    // The item catches up with the scenes the group is already in: a group that is in one scene
    // twice passes a count of 2.
    if (item->operations->attach != nullptr) ForEachScene(&x->scenes, [&](void *scene, ZelUint n) { item->operations->attach(item, scene, n); });
    ZelMutexUnlock(&x->header.mutex);
    return 1;
}

void ZelSceneGroupRemoveItem(ZelSceneGroup *x, ZelSceneItem *item)
{
    ZelMutexLock(&x->header.mutex);
    const It it = ZelUnordered_ZelSceneItemId__ZelSceneItemIndexFind(&x->children, &item->id);
    const It end = ZelUnordered_ZelSceneItemId__ZelSceneItemIndexEnd(&x->children);
    if (!ZelUnorderedMapIteratorEqual(ZelSceneItemId, ZelSceneItemIndex)(&it, &end) && IndexOf(it)->item == item) {
        // The list node is found through the index entry, so it must be erased before that entry
        // is.
        const ZelListIterator_ZelVoidPtr node = {&IndexOf(it)->node->link};
        ZelList_ZelVoidPtrErase(&x->childList, node);
        ZelUnordered_ZelSceneItemId__ZelSceneItemIndexErase(&x->children, it);
        if (item->operations->detach != nullptr)
            ForEachScene(&x->scenes, [&](void *scene, ZelUint n) { item->operations->detach(item, scene, n); });
    }
    ZelMutexUnlock(&x->header.mutex);
}

// Push uses the first 16 floats and Unproject the 16 after them. The origin sits at 12 to 14,
// which ZelSceneTransformSetOrigin relies on.
ZelSceneTransform *ZelSceneTransformConstruct(ZelSceneTransform *x, float ox, float oy, float oz, float xx, float xy, float xz,
                                              float yx, float yy, float yz, float zx, float zy, float zz, ZelAllocator *allocator)
{
    x->parameters = static_cast<float *>(ZelAllocatorAllocate(allocator, 32 * sizeof(float)));
    if (x->parameters == nullptr) return nullptr;
    x->operations = &kTransformOperations;
    x->allocator = allocator;
    const float m[16] = {xx, xy, xz, 0, yx, yy, yz, 0, zx, zy, zz, 0, ox, oy, oz, 1};
    std::memcpy(x->parameters, m, sizeof m);
    std::memcpy(x->parameters + 16, m, sizeof m);
    ZelMatrix4Invert(x->parameters + 16);
    return x;
}

// The inverse is worked out again from the whole matrix, or hit tests would still use the old
// place. No lock is taken here: the caller must keep draws and hit tests off the block meanwhile.
void ZelSceneTransformSetOrigin(ZelSceneTransform *x, float ox, float oy, float oz)
{
    x->parameters[12] = ox;
    x->parameters[13] = oy;
    x->parameters[14] = oz;
    std::memcpy(x->parameters + 16, x->parameters, 16 * sizeof(float));
    ZelMatrix4Invert(x->parameters + 16);
}

void ZelSceneTransformDestruct(ZelSceneTransform *x)
{
    ZelAllocatorDeallocate(x->allocator, x->parameters, 32 * sizeof(float));
    x->parameters = nullptr;
}

ZelSceneLookAt *ZelSceneLookAtConstruct(ZelSceneLookAt *x, float eyeX, float eyeY, float eyeZ, float targetX, float targetY,
                                        float targetZ, float upX, float upY, float upZ, ZelAllocator *allocator)
{
    x->parameters = static_cast<float *>(ZelAllocatorAllocate(allocator, 44 * sizeof(float)));
    if (x->parameters == nullptr) return nullptr;
    x->operations = &kLookAtOperations;
    x->allocator = allocator;
    ZelCamera c;
    ZelCameraLookAt(&c, eyeX, eyeY, eyeZ, targetX, targetY, targetZ, upX, upY, upZ);
    // View at 0, camera at 16, then four vectors of three floats at 32, 35, 38 and 41 fill the 44
    // floats; the destructor passes the same size.
    float *p = x->parameters;
    std::memcpy(p, c.view, sizeof c.view);
    std::memcpy(p + 16, c.toWorld, sizeof c.toWorld);
    std::memcpy(p + 32, c.eye, sizeof c.eye);
    std::memcpy(p + 35, c.target, sizeof c.target);
    std::memcpy(p + 38, c.up, sizeof c.up);
    std::memcpy(p + 41, c.direction, sizeof c.direction);
    return x;
}

void ZelSceneLookAtDestruct(ZelSceneLookAt *x)
{
    ZelAllocatorDeallocate(x->allocator, x->parameters, 44 * sizeof(float));
    x->parameters = nullptr;
}

// For width 4, height 3 and border 0.5 the inner corners are (0.5, 0.5), (3.5, 0.5), (3.5, 2.5)
// and (0.5, 2.5).
ZelSceneRectShape *ZelSceneRectShapeInit(ZelSceneRectShape *x, double width, double height, double border)
{
    x->base.operations = &kRectShapeOperations;
    const auto w = static_cast<float>(width), h = static_cast<float>(height), b = static_cast<float>(border);
    const float v[16] = {0, 0, w, 0, w, h, 0, h, b, b, w - b, b, w - b, h - b, b, h - b};
    std::memcpy(x->vertices, v, sizeof v);
    return x;
}

} // extern "C"
