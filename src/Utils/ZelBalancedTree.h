// The balanced-tree family's working code (C++ only): a height-balanced (AVL) binary search
// tree over any node record that has the fields
//
//   Node *left, *right;
//   Node *parent;   // null for the root
//   Node **link;    // the field that points at this node (the parent's child field or the root)
//   ZelInt height;  // 1 for a leaf
//
// besides its payload. The tree is reached through its root field; whatever holds that field
// (a header node, a map record) is the caller's. Nodes never move: linking, unlinking and
// rebalancing only rewrite links, so a node's address stays valid until it is unlinked. The
// ordered sets and maps of the system build on this (Utils/ZelSet, the properties' map): they
// own node storage and the order of keys, this owns the shape.
#ifndef ZEL_UTILS_BALANCED_TREE_H
#define ZEL_UTILS_BALANCED_TREE_H

#include <algorithm>

namespace zel::tree {

template <class Node>
int Height(const Node *n)
{
    return n != nullptr ? n->height : 0;
}

template <class Node>
void UpdateHeight(Node *n)
{
    n->height = 1 + std::max(Height(n->left), Height(n->right));
}

// Makes `child` (may be null) the node that `field` points at, `field` lying in `parent` (or
// being the root field, with a null parent).
template <class Node>
void SetChild(Node *parent, Node **field, Node *child)
{
    *field = child;
    if (child != nullptr) {
        child->parent = parent;
        child->link = field;
    }
}

// x's child on the side `up` takes x's place, x becoming its child on the other side `down`;
// returns it. Left rotation: up = right, down = left; right rotation: the mirror.
template <class Node>
Node *Rotate(Node *x, Node *Node::*up, Node *Node::*down)
{
    Node *y = x->*up;
    Node *parent = x->parent;
    Node **link = x->link;
    SetChild(x, &(x->*up), y->*down);
    SetChild(parent, link, y);
    SetChild(y, &(y->*down), x);
    UpdateHeight(x);
    UpdateHeight(y);
    return y;
}

template <class Node>
Node *RotateLeft(Node *x)
{
    return Rotate(x, &Node::right, &Node::left);
}

template <class Node>
Node *RotateRight(Node *x)
{
    return Rotate(x, &Node::left, &Node::right);
}

// From n (may be null) up to the root: heights, and a single or double rotation wherever two
// sibling subtrees differ by two.
template <class Node>
void Rebalance(Node *n)
{
    while (n != nullptr) {
        UpdateHeight(n);
        const int balance = Height(n->left) - Height(n->right);
        if (balance > 1) {
            if (Height(n->left->left) < Height(n->left->right)) RotateLeft(n->left);
            n = RotateRight(n);
        } else if (balance < -1) {
            if (Height(n->right->right) < Height(n->right->left)) RotateRight(n->right);
            n = RotateLeft(n);
        }
        n = n->parent;
    }
}

template <class Node>
Node *Leftmost(Node *n)
{
    while (n->left != nullptr) n = n->left;
    return n;
}

// The smallest node, or null for an empty tree.
template <class Node>
Node *First(Node *root)
{
    return root != nullptr ? Leftmost(root) : nullptr;
}

// The in-order successor, or null after the last node.
template <class Node>
Node *Next(Node *n)
{
    if (n->right != nullptr) return Leftmost(n->right);
    while (n->parent != nullptr && n->link == &n->parent->right) n = n->parent;
    return n->parent;
}

// Where a key stands: its node, or (node null) the empty field it would be linked into and
// that field's owner. `compare(node)` is negative when the key orders before the node's,
// zero when they are equal and positive after.
template <class Node>
struct Place {
    Node *node;
    Node *parent;
    Node **link;
};

template <class Node, class Compare>
Place<Node> Locate(Node **root, Compare &&compare)
{
    Node *parent = nullptr;
    Node **link = root;
    while (*link != nullptr) {
        parent = *link;
        const int c = compare(static_cast<const Node *>(parent));
        if (c == 0) return {parent, parent->parent, parent->link};
        link = c < 0 ? &parent->left : &parent->right;
    }
    return {nullptr, parent, link};
}

template <class Node, class Compare>
Node *Find(Node *root, Compare &&compare)
{
    return Locate(&root, compare).node;
}

// Links the new node `n` into the empty place found by Locate and rebalances.
template <class Node>
void Link(const Place<Node> &place, Node *n)
{
    n->left = n->right = nullptr;
    n->height = 1;
    SetChild(place.parent, place.link, n);
    Rebalance(place.parent);
}

// Takes `n` out of its tree and rebalances; every other node keeps its address. The caller
// frees `n`.
template <class Node>
void Unlink(Node *n)
{
    Node *start;
    if (n->left != nullptr && n->right != nullptr) {
        // The in-order successor s takes the node's place; s's right child takes s's place.
        Node *s = Leftmost(n->right);
        start = s->parent == n ? s : s->parent;
        SetChild(s->parent, s->link, s->right);
        SetChild(n->parent, n->link, s);
        SetChild(s, &s->left, n->left);
        SetChild(s, &s->right, n->right);
        s->height = n->height;
    } else {
        start = n->parent;
        SetChild(n->parent, n->link, n->left != nullptr ? n->left : n->right);
    }
    Rebalance(start);
}

// Calls `release(node)` on every node of the subtree; a node's links are read before it goes,
// never after.
template <class Node, class Release>
void Destroy(Node *n, Release &&release)
{
    while (n != nullptr) {
        Destroy(n->right, release);
        Node *left = n->left;
        release(n);
        n = left;
    }
}

namespace detail {

template <class Node, class Clone>
bool CopyNodes(const Node *src, Node *parent, Node **link, Clone &clone)
{
    *link = nullptr;
    if (src == nullptr) return true;
    Node *n = clone(src);
    if (n == nullptr) return false;
    n->left = n->right = nullptr;
    n->height = src->height;
    SetChild(parent, link, n);
    return CopyNodes(src->left, n, &n->left, clone) && CopyNodes(src->right, n, &n->right, clone);
}

} // namespace detail

// Builds into the empty root field `root` a copy of the tree under `src`, of the same shape:
// `clone(srcNode)` gives a new node holding a copy of the payload, or null when it cannot.
// False, with `release` called on every node made and *root null, when one cannot be made.
template <class Node, class Clone, class Release>
bool Copy(Node **root, const Node *src, Clone &&clone, Release &&release)
{
    if (detail::CopyNodes(src, static_cast<Node *>(nullptr), root, clone)) return true;
    Destroy(*root, release);
    *root = nullptr;
    return false;
}

} // namespace zel::tree

#endif
