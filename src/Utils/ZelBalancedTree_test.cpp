#include "Utils/ZelBalancedTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "Utils/ZelTypes.h"

namespace {

struct TestNode {
    int key;
    TestNode *left;
    TestNode *right;
    TestNode *parent;
    TestNode **link;
    ZelInt height;
};

auto Before(int key)
{
    return [key](const TestNode *n) { return key < n->key ? -1 : key > n->key ? 1 : 0; };
}

// A tree whose nodes live in a pool of the test, so that erased nodes keep their memory and
// the survivors' addresses can be compared.
class Tree {
public:
    TestNode *root = nullptr;

    TestNode *Insert(int key)
    {
        const zel::tree::Place<TestNode> place = zel::tree::Locate(&root, Before(key));
        if (place.node != nullptr) return nullptr;
        pool_.push_back(std::make_unique<TestNode>());
        TestNode *n = pool_.back().get();
        n->key = key;
        zel::tree::Link(place, n);
        return n;
    }

    bool Erase(int key)
    {
        TestNode *n = zel::tree::Find(root, Before(key));
        if (n == nullptr) return false;
        zel::tree::Unlink(n);
        return true;
    }

    // A tree of the given shape (see ShapeOf) with the keys 2, 4, 6, ... in order.
    void Build(const std::string &shape)
    {
        std::size_t pos = 0;
        int next = 2;
        root = BuildAt(shape, pos, nullptr, &root, next);
    }

private:
    TestNode *BuildAt(const std::string &shape, std::size_t &pos, TestNode *parent, TestNode **link, int &next)
    {
        if (shape[pos++] == '-') return nullptr;
        pool_.push_back(std::make_unique<TestNode>());
        TestNode *n = pool_.back().get();
        n->parent = parent;
        n->link = link;
        n->left = BuildAt(shape, pos, n, &n->left, next);
        n->key = next;
        next += 2;
        n->right = BuildAt(shape, pos, n, &n->right, next);
        ++pos; // ')'
        zel::tree::UpdateHeight(n);
        return n;
    }

    std::vector<std::unique_ptr<TestNode>> pool_;
};

// "-" for no node, "(" left right ")" for a node.
std::string ShapeOf(const TestNode *n)
{
    return n == nullptr ? "-" : "(" + ShapeOf(n->left) + ShapeOf(n->right) + ")";
}

// Checks links, parents, heights and balance; appends the keys in order. Returns a
// description of the first fault, or "" when there is none.
std::string Fault(const TestNode *n, const TestNode *parent, TestNode *const *link, std::vector<int> &keys)
{
    if (n == nullptr) return "";
    if (n->parent != parent || n->link != link || *n->link != n) return "links of " + std::to_string(n->key);
    std::string inner = Fault(n->left, n, &n->left, keys);
    keys.push_back(n->key);
    if (inner.empty()) inner = Fault(n->right, n, &n->right, keys);
    if (!inner.empty()) return inner;
    const int l = zel::tree::Height(n->left), r = zel::tree::Height(n->right);
    if (std::abs(l - r) > 1) return "balance at " + std::to_string(n->key);
    if (n->height != 1 + std::max(l, r)) return "height at " + std::to_string(n->key);
    return "";
}

// The tree holds exactly `expected` (ascending), as a valid AVL tree whose iteration agrees.
std::string Fault(const Tree &t, const std::vector<int> &expected)
{
    std::vector<int> keys;
    std::string fault = Fault(t.root, nullptr, &t.root, keys);
    if (!fault.empty()) return fault;
    if (keys != expected) return "keys out of order or wrong";
    std::vector<int> iterated;
    for (TestNode *n = zel::tree::First(t.root); n != nullptr; n = zel::tree::Next(n)) iterated.push_back(n->key);
    if (iterated != keys) return "iteration disagrees";
    return "";
}

std::string Join(const std::vector<int> &v)
{
    std::string s;
    for (int x : v) s += std::to_string(x) + " ";
    return s;
}

// Every AVL shape of `size` nodes and height `height`.
const std::vector<std::string> &AvlShapes(int size, int height)
{
    static std::map<std::pair<int, int>, std::vector<std::string>> memo;
    const auto key = std::make_pair(size, height);
    if (auto it = memo.find(key); it != memo.end()) return it->second;
    std::vector<std::string> shapes;
    if (size == 0 && height == 0) shapes.push_back("-");
    if (size > 0 && height > 0) {
        for (int l = 0; l < size; ++l) {
            for (auto [hl, hr] : {std::pair{height - 1, height - 1}, {height - 1, height - 2}, {height - 2, height - 1}}) {
                if (hl < 0 || hr < 0) continue;
                for (const std::string &a : AvlShapes(l, hl))
                    for (const std::string &b : AvlShapes(size - 1 - l, hr)) shapes.push_back("(" + a + b + ")");
            }
        }
    }
    return memo[key] = shapes;
}

std::vector<std::string> AllAvlShapes(int size)
{
    std::vector<std::string> all;
    for (int h = 0; h <= size; ++h) {
        const auto &some = AvlShapes(size, h);
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}

// One insertion into each gap and one erasure of each node of every AVL tree of up to twelve
// nodes: every case of single and double rotation, on insertion and on erasure, at the root
// and further down, and rotations cascading over several levels on erasure.
TEST(ZelBalancedTree, EveryShapeTakesEveryInsertionAndErasure)
{
    // How many AVL trees there are of 0 to 12 nodes: the enumeration misses none.
    const std::size_t kAvlTrees[] = {1, 1, 2, 1, 4, 6, 4, 17, 32, 44, 60, 70, 184};
    for (int n = 0; n <= 12; ++n) {
        ASSERT_EQ(AllAvlShapes(n).size(), kAvlTrees[n]) << n << " nodes";
        for (const std::string &shape : AllAvlShapes(n)) {
            std::vector<int> keys(n);
            for (int i = 0; i < n; ++i) keys[i] = 2 * (i + 1);
            {
                Tree t;
                t.Build(shape);
                ASSERT_EQ(ShapeOf(t.root), shape);
                ASSERT_EQ(Fault(t, keys), "") << shape;
            }
            for (int gap = 0; gap <= n; ++gap) {
                Tree t;
                t.Build(shape);
                std::vector<TestNode *> before;
                for (TestNode *p = zel::tree::First(t.root); p != nullptr; p = zel::tree::Next(p)) before.push_back(p);
                const int key = 2 * gap + 1;
                TestNode *added = t.Insert(key);
                ASSERT_NE(added, nullptr);
                EXPECT_EQ(added->key, key);
                EXPECT_EQ(t.Insert(key), nullptr) << "present already";
                std::vector<int> after = keys;
                after.insert(after.begin() + gap, key);
                ASSERT_EQ(Fault(t, after), "") << shape << " + " << key;
                for (TestNode *p : before) EXPECT_EQ(zel::tree::Find(t.root, Before(p->key)), p);
            }
            for (int i = 0; i < n; ++i) {
                Tree t;
                t.Build(shape);
                std::vector<TestNode *> before;
                for (TestNode *p = zel::tree::First(t.root); p != nullptr; p = zel::tree::Next(p)) before.push_back(p);
                ASSERT_TRUE(t.Erase(keys[i]));
                EXPECT_FALSE(t.Erase(keys[i]));
                std::vector<int> after = keys;
                after.erase(after.begin() + i);
                ASSERT_EQ(Fault(t, after), "") << shape << " - " << keys[i];
                for (int j = 0; j < n; ++j) {
                    if (j != i) {
                        EXPECT_EQ(zel::tree::Find(t.root, Before(keys[j])), before[j]) << "nodes stay in place";
                    }
                }
            }
        }
    }
}

// Every order of inserting up to seven keys, and every order of erasing up to six again from
// each tree those insertions build, checked after every step. (Single erasures from larger
// trees are covered shape by shape above.)
TEST(ZelBalancedTree, EveryInsertionAndErasureOrderOfSmallTrees)
{
    for (int n = 1; n <= 7; ++n) {
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::set<std::string> built;
        do {
            Tree t;
            std::vector<int> present;
            for (int key : order) {
                ASSERT_NE(t.Insert(key), nullptr);
                present.insert(std::lower_bound(present.begin(), present.end(), key), key);
                ASSERT_EQ(Fault(t, present), "") << "inserting " << Join(order);
            }
            built.insert(ShapeOf(t.root));
        } while (std::next_permutation(order.begin(), order.end()));

        // The tree an erasure meets depends only on its shape (the keys are 0..n-1 in order).
        if (n > 6) continue;
        for (const std::string &shape : built) {
            std::vector<int> erase(n);
            std::iota(erase.begin(), erase.end(), 0);
            do {
                Tree t;
                t.Build(shape);
                std::vector<int> present;
                for (int i = 0; i < n; ++i) present.push_back(2 * (i + 1));
                for (int index : erase) {
                    const int key = 2 * (index + 1);
                    ASSERT_TRUE(t.Erase(key));
                    present.erase(std::find(present.begin(), present.end(), key));
                    ASSERT_EQ(Fault(t, present), "") << shape << " erasing " << Join(erase);
                }
                EXPECT_EQ(t.root, nullptr);
            } while (std::next_permutation(erase.begin(), erase.end()));
        }
    }
}

// A copy has the source's shape, keys and heights; a clone that fails at any node leaves
// nothing: every node made is released and the root is empty.
TEST(ZelBalancedTree, CopyKeepsTheShapeAndAFailedCopyReleasesWhatItMade)
{
    for (int n : {0, 1, 5, 12}) {
        for (const std::string &shape : AllAvlShapes(n)) {
            Tree source;
            source.Build(shape);
            for (int failAt = 1; failAt <= n + 1; ++failAt) {
                std::set<TestNode *> live;
                int made = 0;
                auto clone = [&](const TestNode *from) -> TestNode * {
                    if (++made == failAt) return nullptr;
                    auto *c = new TestNode;
                    c->key = from->key;
                    live.insert(c);
                    return c;
                };
                auto release = [&](TestNode *c) {
                    EXPECT_EQ(live.erase(c), 1u) << "released once";
                    delete c;
                };
                TestNode stale{};
                TestNode *root = &stale; // the copy overwrites it either way
                const bool ok = zel::tree::Copy(&root, static_cast<const TestNode *>(source.root), clone, release);
                EXPECT_EQ(ok, failAt == n + 1) << shape << " failing at " << failAt;
                if (ok) {
                    EXPECT_EQ(ShapeOf(root), shape);
                    std::vector<int> keys;
                    EXPECT_EQ(Fault(root, nullptr, &root, keys), "");
                    std::vector<int> expected;
                    for (int i = 0; i < n; ++i) expected.push_back(2 * (i + 1));
                    EXPECT_EQ(keys, expected);
                    zel::tree::Destroy(root, release);
                } else {
                    EXPECT_EQ(root, nullptr);
                }
                EXPECT_TRUE(live.empty()) << shape << " failing at " << failAt;
            }
        }
    }
}

} // namespace
