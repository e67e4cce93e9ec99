/*
 * Checks that properties and vectors of them come through allocations that succeed or are refused
 * without losing or half-building anything. The refusal tests run their bodies through
 * ZelForEachRefusal, which hands in a ledger that may turn a request down, so each construction's
 * result is tested before the object is used or destructed. The last two groups cover the
 * assertion on null arguments and the vector generated for the property type.
 */
#include "Utils/ZelPropertyInline.h"

#include <gtest/gtest.h>

#include "common/ZelLedgerAllocator.h"

namespace {

TEST(ZelProperty, ConstructCopyAssignDestruct)
{
    ZelLedgerAllocator ledger;
    ZelProperty p, q, r;
    ASSERT_EQ(ZelPropertyConstructCStr(&p, "Content-Type", "text/plain", ledger), &p);
    EXPECT_STREQ(ZelStringCStr(&p.name), "Content-Type");
    EXPECT_STREQ(ZelStringCStr(&p.value), "text/plain");
    ASSERT_EQ(ZelPropertyConstruct(&q, &p.name, &p.value), &q);
    // ZelPropertyConstruct takes no allocator argument, so the one found here must have come from
    // the name string it was given.
    EXPECT_EQ(q.name.allocator, ledger.get());
    ASSERT_EQ(ZelPropertyConstructCopy(&r, &q), &r);
    EXPECT_STREQ(ZelStringCStr(&r.value), "text/plain");
    ZelProperty s;
    // The one-letter strings are replaced by longer ones, so the assignment has to renew both
    // fields and not just fit into what s already holds.
    ASSERT_NE(ZelPropertyConstructCStr(&s, "a", "b", ledger), nullptr);
    EXPECT_EQ(ZelPropertyAssign(&s, &r), &s);
    EXPECT_STREQ(ZelStringCStr(&s.name), "Content-Type");
    EXPECT_STREQ(ZelStringCStr(&s.value), "text/plain");
    for (ZelProperty *x : {&p, &q, &r, &s}) ZelPropertyDestruct(x);
}

TEST(ZelProperty, FailedConstructionLeavesNothing)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelProperty p;
        // A null result leaves p unconstructed, so the body returns without destructing it.
        if (ZelPropertyConstructCStr(&p, "a name", "a value", ledger) == nullptr) return;
        ZelProperty q;
        if (ZelPropertyConstructCopy(&q, &p) != nullptr) {
            ZelProperty r;
            // Each stage is nested in the success of the one before, so a refusal at any depth
            // still destructs exactly the properties that were built.
            if (ZelPropertyConstruct(&r, &q.name, &q.value) != nullptr) ZelPropertyDestruct(&r);
            ZelPropertyDestruct(&q);
        }
        ZelPropertyDestruct(&p);
    });
}

TEST(ZelProperty, FailedAssignmentLeavesADestructibleProperty)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        // The source lives on a second ledger, so a refusal in the ledger under test can only hit
        // p's construction or its assignment.
        ZelLedgerAllocator other;
        ZelProperty src;
        ASSERT_NE(ZelPropertyConstructCStr(&src, "a much longer name than before", "a much longer value", other), nullptr);
        ZelProperty p;
        if (ZelPropertyConstructCStr(&p, "n", "v", ledger) == nullptr) {
            // Only p failed here; src was built on the other ledger and still has to be given up.
            ZelPropertyDestruct(&src);
            return;
        }
        // The value is compared only after success. After a failure the contents are left open,
        // and the destruct below shows that p can still be taken down.
        if (ZelPropertyAssign(&p, &src) != nullptr) {
            EXPECT_STREQ(ZelStringCStr(&p.value), "a much longer value");
        }
        ZelPropertyDestruct(&p);
        ZelPropertyDestruct(&src);
    });
}

TEST(ZelPropertyDeathTest, NullArgumentsStop)
{
    ZelLedgerAllocator ledger;
    ZelProperty p;
    // EXPECT_DEATH runs the statement in a child process, so p stays unconstructed here and needs
    // no destruct. The pattern leaves the line number open.
    EXPECT_DEATH(ZelPropertyConstructCStr(&p, nullptr, "v", ledger),
                 "Assertion failed: \\(p && name && value\\), function ZelPropertyConstructCStr, file Utils/ZelPropertyInline, line [0-9]+");
    EXPECT_DEATH(ZelPropertyConstruct(&p, nullptr, nullptr),
                 "Assertion failed: \\(p && name && value\\), function ZelPropertyConstruct, file Utils/ZelPropertyInline, line [0-9]+");
}

} // namespace

namespace {

TEST(ZelPropertyVector, HeadersAreCopiedWholeOrNotAtAll)
{
    ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelVector_ZelProperty headers;
        ZelVector_ZelPropertyConstruct(&headers, ledger);
        const char *names[] = {"Host", "Accept", "Content-Length"};
        for (const char *name : names) {
            ZelProperty p;
            // A refused name is skipped, so the vector may end with fewer than three headers.
            if (ZelPropertyConstructCStr(&p, name, "x", ledger) == nullptr) continue;
            const ZelSizeT before = ZelVector_ZelPropertySize(&headers);
            if (!ZelVector_ZelPropertyPushBack(&headers, &p)) {
                EXPECT_EQ(ZelVector_ZelPropertySize(&headers), before);
            }
            // p goes away in each round whether or not the push worked, so the elements compared
            // further down must hold strings that outlive it.
            ZelPropertyDestruct(&p);
        }
        ZelVector_ZelProperty copy;
        if (ZelVector_ZelPropertyConstructCopy(&copy, &headers) != nullptr) {
            ASSERT_EQ(ZelVector_ZelPropertySize(&copy), ZelVector_ZelPropertySize(&headers));
            // Properties have no generated equality, so the names are compared string by string.
            for (ZelSizeT i = 0; i < ZelVector_ZelPropertySize(&copy); ++i)
                EXPECT_TRUE(ZelStringEqual(&ZelVector_ZelPropertyAt(&copy, i)->name, &ZelVector_ZelPropertyAt(&headers, i)->name));
            ZelVector_ZelPropertyDestruct(&copy);
        }
        ZelVector_ZelPropertyDestruct(&headers);
    });
}

} // namespace
