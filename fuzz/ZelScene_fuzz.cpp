// link: zel_ui zel_base
// Random item trees (groups, video and text items), random transforms (singular ones too) and
// random rays through the hit test and the event path. A hit leaves a ray parameter in [0, 1]
// and a path in which every identifier is a child of the group before it, ending at a leaf;
// the event sent down that path is taken. No tree, transform or ray may crash or read out of
// bounds, and trees deeper than the path are cut at its depth.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "Os/ZelMemory.h"
#include "Ui/ZelScene.h"
#include "Ui/ZelSceneTextItem.h"
#include "Ui/ZelSceneVideoItem.h"
#include "Ui/ZelUi.h"
#include "ZelFuzz.h"

namespace {

struct Reader {
    const std::uint8_t *p;
    std::size_t n;
    std::uint8_t Byte()
    {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    // -8 .. 8 in steps of 1/16.
    float Coord() { return (static_cast<int>(Byte()) - 128) / 16.0f; }
};

enum Kind { kGroup, kVideo, kText };

struct Node {
    Kind kind;
    ZelSceneGroup group;
    ZelSceneVideoItem video;
    ZelSceneTextItem text;
    ZelSceneTransform transform;
    bool hasTransform = false;
    Node *parent = nullptr;
    ZelSceneItem *Item() { return kind == kGroup ? &group.header : kind == kVideo ? &video.header : &text.header; }
};

int gEvents = 0;
void Handler(ZelSceneItem *, const float *, void *, void *) { ++gEvents; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool ready = ZelUiInitialize();
    CHECK(ready);
    ZelAllocator *a = ZelAllocatorGetDefault();
    Reader r{data, size};
    std::vector<std::unique_ptr<Node>> nodes;
    auto root = std::make_unique<Node>();
    root->kind = kGroup;
    CHECK(ZelSceneGroupConstruct(&root->group, a) != nullptr);
    nodes.push_back(std::move(root));
    const int count = 1 + r.Byte() % 96;
    for (int i = 0; i < count && r.n > 0; ++i) {
        auto n = std::make_unique<Node>();
        const std::uint8_t b = r.Byte();
        // Mostly groups, so that deep chains occur.
        n->kind = b % 4 == 0 ? kVideo : b % 4 == 1 ? kText : kGroup;
        // The parent: one of the groups made so far, often the newest.
        std::vector<Node *> groups;
        for (auto &m : nodes)
            if (m->kind == kGroup) groups.push_back(m.get());
        const std::uint8_t pick = r.Byte();
        Node *parent = pick < 128 ? groups.back() : groups[pick % groups.size()];
        const float x0 = r.Coord(), y0 = r.Coord(), w = std::fabs(r.Coord()), h = std::fabs(r.Coord()), z = r.Coord() / 4;
        if (n->kind == kGroup) {
            CHECK(ZelSceneGroupConstruct(&n->group, a) != nullptr);
        } else if (n->kind == kVideo) {
            CHECK(ZelSceneVideoItemConstruct(&n->video, a) != nullptr);
            ZelSceneVideoItemSetRect(&n->video, x0, y0, x0 + w, y0 + h, z);
        } else {
            CHECK(ZelSceneTextItemConstruct(&n->text, a) != nullptr);
            ZelSceneTextItemSetRect(&n->text, x0, y0, x0 + w, y0 + h, z);
            if (r.Byte() % 2 == 0) {
                const ZelUint8 white[3] = {255, 255, 255};
                ZelText t;
                CHECK(ZelTextConstruct(&t, "fuzz\nline", nullptr, white, a) != nullptr);
                CHECK(ZelSceneTextItemAddText(&n->text, &t));
                ZelTextDestruct(&t);
                n->text.multiLine = r.Byte() % 2;
                n->text.rectBackground = r.Byte() % 2;
            }
        }
        ZelSceneItem *item = n->Item();
        item->handler = Handler;
        const std::uint8_t flags = r.Byte();
        item->visible = (flags & 1) == 0;
        item->hitTestable = (flags & 2) == 0;
        if ((flags & 4) != 0) {
            float v[12];
            for (float &f : v) f = r.Coord();
            CHECK(ZelSceneTransformConstruct(&n->transform, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11],
                                             a) != nullptr);
            n->hasTransform = true;
            item->transform = &n->transform;
        }
        n->parent = parent;
        CHECK(ZelSceneGroupAddItem(&parent->group, item));
        CHECK(!ZelSceneGroupAddItem(&parent->group, item));
        nodes.push_back(std::move(n));
    }
    ZelSceneGroup *top = &nodes[0]->group;
    for (int ray = 0; ray < 8 && r.n > 0; ++ray) {
        const float p0[3] = {r.Coord(), r.Coord(), r.Coord()}, p1[3] = {r.Coord(), r.Coord(), r.Coord()};
        float t = 1.0f, c[2] = {0, 0};
        ZelSceneItemId path[ZEL_SCENE_HIT_PATH] = {};
        if (!top->header.operations->hitTest(&top->header, p0, p1, &t, path, path + ZEL_SCENE_HIT_PATH, c)) continue;
        CHECK(t >= 0.0f && t <= 1.0f);
        // Walk the path: each identifier a child of the group before it, ending at a leaf.
        ZelSceneGroup *g = top;
        std::size_t depth = 0;
        Node *last = nullptr;
        while (depth < ZEL_SCENE_HIT_PATH && path[depth] != 0) {
            Node *found = nullptr;
            for (auto &m : nodes)
                if (m->Item()->id == path[depth] && m->parent != nullptr && &m->parent->group == g) found = m.get();
            CHECK(found != nullptr);
            last = found;
            ++depth;
            if (found->kind != kGroup) break;
            g = &found->group;
        }
        CHECK(last != nullptr && last->kind != kGroup);
        const int before = gEvents;
        CHECK(top->header.operations->event(&top->header, path, path + depth, c, nullptr, nullptr));
        CHECK(gEvents == before + 1);
    }
    // Tear down from the newest: each item leaves its parent first.
    for (std::size_t i = nodes.size(); i-- > 1;) {
        Node *n = nodes[i].get();
        ZelSceneGroupRemoveItem(&n->parent->group, n->Item());
    }
    for (std::size_t i = nodes.size(); i-- > 0;) {
        Node *n = nodes[i].get();
        if (n->kind == kGroup) ZelSceneGroupDestruct(&n->group);
        else if (n->kind == kVideo) ZelSceneVideoItemDestruct(&n->video);
        else ZelSceneTextItemDestruct(&n->text);
        if (n->hasTransform) ZelSceneTransformDestruct(&n->transform);
    }
    return 0;
}
