#include "Utils/ZelSet.h"

#include <algorithm>

#include "Os/ZelAssert.h"

namespace {

using Node = ZelSetNode_ZelUint;
constexpr const char *kFile = "Utils/ZelSet";

int H(const Node *n) { return n != nullptr ? n->height : 0; }
void Update(Node *n) { n->height = 1 + std::max(H(n->left), H(n->right)); }

void SetChild(Node *parent, Node **field, Node *child)
{
    *field = child;
    if (child != nullptr) {
        child->parent = parent;
        child->link = field;
    }
}

// x's right child takes x's place; returns it.
Node *RotateLeft(Node *x)
{
    Node *y = x->right;
    Node *parent = x->parent;
    Node **link = x->link;
    SetChild(x, &x->right, y->left);
    SetChild(parent, link, y);
    SetChild(y, &y->left, x);
    Update(x);
    Update(y);
    return y;
}

Node *RotateRight(Node *x)
{
    Node *y = x->left;
    Node *parent = x->parent;
    Node **link = x->link;
    SetChild(x, &x->left, y->right);
    SetChild(parent, link, y);
    SetChild(y, &y->right, x);
    Update(x);
    Update(y);
    return y;
}

// From n up to the root: heights, and a single or double rotation wherever two sibling
// subtrees differ by two.
void Rebalance(Node *n)
{
    while (n != nullptr) {
        Update(n);
        const int balance = H(n->left) - H(n->right);
        if (balance > 1) {
            if (H(n->left->left) < H(n->left->right)) RotateLeft(n->left);
            n = RotateRight(n);
        } else if (balance < -1) {
            if (H(n->right->right) < H(n->right->left)) RotateRight(n->right);
            n = RotateLeft(n);
        }
        n = n->parent;
    }
}

Node *Leftmost(Node *n)
{
    while (n->left != nullptr) n = n->left;
    return n;
}

void FreeTree(ZelAllocator *a, Node *n)
{
    while (n != nullptr) {
        FreeTree(a, n->right);
        Node *left = n->left;
        ZelAllocatorDeallocate(a, n, sizeof(Node));
        n = left;
    }
}

Node *CopyTree(ZelAllocator *a, const Node *src, Node *parent, Node **link, bool *ok)
{
    if (src == nullptr) return nullptr;
    auto *n = static_cast<Node *>(ZelAllocatorAllocate(a, sizeof(Node)));
    if (n == nullptr) {
        *ok = false;
        return nullptr;
    }
    n->value = src->value;
    n->height = src->height;
    n->parent = parent;
    n->link = link;
    n->left = n->right = nullptr;
    n->left = CopyTree(a, src->left, n, &n->left, ok);
    if (*ok) n->right = CopyTree(a, src->right, n, &n->right, ok);
    return n;
}

void InitHeader(ZelSet_ZelUint *x)
{
    x->header.value = 0;
    x->header.left = x->header.right = x->header.parent = nullptr;
    x->header.link = nullptr;
    x->header.height = 0;
}

} // namespace

extern "C" {

ZelSet_ZelUint *ZelSet_ZelUintConstruct(ZelSet_ZelUint *x, ZelAllocator *allocator)
{
    InitHeader(x);
    x->size = 0;
    x->allocator = allocator;
    return x;
}

ZelSet_ZelUint *ZelSet_ZelUintConstructCopy(ZelSet_ZelUint *x, const ZelSet_ZelUint *other)
{
    ZelSet_ZelUintConstruct(x, other->allocator);
    bool ok = true;
    Node *root = CopyTree(x->allocator, other->header.left, nullptr, &x->header.left, &ok);
    if (!ok) {
        FreeTree(x->allocator, root); // the partial copy
        return nullptr;
    }
    x->header.left = root;
    x->size = other->size;
    return x;
}

void ZelSet_ZelUintDestruct(ZelSet_ZelUint *x)
{
    FreeTree(x->allocator, x->header.left);
    InitHeader(x);
    x->size = 0;
}

ZelSetNode_ZelUint *ZelSet_ZelUintEnd(ZelSet_ZelUint *x) { return &x->header; }

ZelSetNode_ZelUint *ZelSet_ZelUintBegin(ZelSet_ZelUint *x)
{
    return x->header.left != nullptr ? Leftmost(x->header.left) : &x->header;
}

ZelSetNode_ZelUint *ZelSet_ZelUintNext(ZelSet_ZelUint *x, ZelSetNode_ZelUint *node)
{
    if (node->right != nullptr) return Leftmost(node->right);
    while (node->parent != nullptr && node->link == &node->parent->right) node = node->parent;
    return node->parent != nullptr ? node->parent : &x->header;
}

ZelSetNode_ZelUint *ZelSet_ZelUintFind(ZelSet_ZelUint *x, ZelUint value)
{
    Node *n = x->header.left;
    while (n != nullptr) {
        if (value == n->value) return n;
        n = value < n->value ? n->left : n->right;
    }
    return &x->header;
}

ZelSetNode_ZelUint *ZelSet_ZelUintInsert(ZelSet_ZelUint *x, ZelUint value, ZelBool *inserted)
{
    Node *parent = nullptr;
    Node **link = &x->header.left;
    while (*link != nullptr) {
        parent = *link;
        if (value == parent->value) {
            if (inserted != nullptr) *inserted = false;
            return parent;
        }
        link = value < parent->value ? &parent->left : &parent->right;
    }
    auto *n = static_cast<Node *>(ZelAllocatorAllocate(x->allocator, sizeof(Node)));
    if (n == nullptr) return nullptr;
    n->value = value;
    n->left = n->right = nullptr;
    n->height = 1;
    SetChild(parent, link, n);
    ++x->size;
    Rebalance(parent);
    if (inserted != nullptr) *inserted = true;
    return n;
}

void ZelSet_ZelUintErase(ZelSet_ZelUint *x, ZelSetNode_ZelUint *node)
{
    ZEL_ASSERT_TEXT(node != &x->header, "node != ZelSet_ZelUintEnd(x)", "ZelSet_ZelUintErase", kFile);
    Node *start;
    if (node->left != nullptr && node->right != nullptr) {
        // The in-order neighbour s takes the node's place; s's right child takes s's place.
        Node *s = Leftmost(node->right);
        start = s->parent == node ? s : s->parent;
        SetChild(s->parent, s->link, s->right);
        SetChild(node->parent, node->link, s);
        SetChild(s, &s->left, node->left);
        SetChild(s, &s->right, node->right);
        s->height = node->height;
    } else {
        Node *child = node->left != nullptr ? node->left : node->right;
        start = node->parent;
        SetChild(node->parent, node->link, child);
    }
    ZelAllocatorDeallocate(x->allocator, node, sizeof(Node));
    --x->size;
    Rebalance(start);
}

ZelSizeT ZelSet_ZelUintSize(const ZelSet_ZelUint *x) { return x->size; }

} // extern "C"
