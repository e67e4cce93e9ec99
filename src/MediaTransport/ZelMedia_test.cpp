// Media descriptions: shared without copy-on-write, equal and hashed by type, name (case
// ignored), clock rate, channels and associated media; the finders and duplicate removal of
// media vectors; feedback messages as plain values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MediaTransport/ZelMedia.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestText.h"

namespace {

using zeltest::Str;

// A description with its numbers; the associated media, when given, is shared into it.
ZelMedia NewMedia(ZelAllocator *a, ZelMediaType type, const char *name, ZelUint32 clock = 0, ZelUint32 channels = 1,
                  const ZelMedia *associated = nullptr)
{
    // Returned as a plain struct copy, which adds no holder: the caller ends up with the one count
    // and must destruct the result once.
    ZelMedia m;
    EXPECT_NE(ZelMediaConstruct(&m, type, name, a), nullptr);
    // The constructor takes no numbers, so they are set in the record before anyone else shares
    // it.
    ZelMediaGetImpl(&m)->clockRate = clock;
    ZelMediaGetImpl(&m)->channels = channels;
    if (associated != nullptr) {
        // The vector becomes one more holder of the associated description. The caller still
        // destructs its own handle, and may do so before or after this media.
        EXPECT_TRUE(ZelVector_ZelMediaPushBack(&ZelMediaGetImpl(&m)->associatedMedia, associated));
    }
    return m;
}

// Gives the names in their stored spelling. Since "H264" and "h264" are equal media, the spelling
// is what tells which of two duplicates survived.
std::vector<std::string> Names(const ZelVector_ZelMedia *v)
{
    std::vector<std::string> out;
    for (const ZelMedia *m = v->begin; m != v->end; ++m) out.push_back(Str(&ZelMediaGetImpl(m)->name));
    return out;
}

TEST(ZelMedia, NewDescriptionsAndTheirNames)
{
    ZelLedgerAllocator ledger;
    ZelMedia opus, fec;
    ASSERT_NE(ZelMediaConstruct(&opus, ZEL_MEDIATYPE_Audio, "OPUS", ledger), nullptr);
    const ZelMediaImpl *impl = ZelMediaGetImpl(&opus);
    EXPECT_EQ(impl->mediaType, ZEL_MEDIATYPE_Audio);
    EXPECT_EQ(Str(&impl->name), "OPUS");
    EXPECT_EQ(impl->clockRate, 0u);
    EXPECT_EQ(impl->channels, 1u);
    EXPECT_TRUE(ZelVector_ZelFeedbackMessageEmpty(&impl->feedbackMessages));
    EXPECT_TRUE(ZelVector_ZelPropertyEmpty(&impl->parameters));
    EXPECT_TRUE(ZelVector_ZelMediaEmpty(&impl->associatedMedia));
    EXPECT_EQ(impl->allocator, ledger.get());
    ASSERT_NE(ZelMediaConstructUlpFec(&fec, ZEL_MEDIATYPE_Video, 90000, ledger), nullptr);
    EXPECT_EQ(Str(&ZelMediaGetImpl(&fec)->name), "ulpfec");
    EXPECT_EQ(ZelMediaGetImpl(&fec)->clockRate, 90000u);
    EXPECT_STREQ(ZelMediaGetTypeName(&fec), "video");

    const char *const names[] = {"audio", "video", "application"};
    // The cast relies on the enumerators for audio, video and application having the values 0, 1
    // and 2 in that order.
    for (int t = 0; t < 3; ++t) {
        EXPECT_STREQ(ZelMediaTypeGetString(static_cast<ZelMediaType>(t)), names[t]);
    }
    // A message type is a real media type but not one of the three accepted, so the call stops the
    // process. The death test runs it in a child process, and the handles here stay usable
    // afterwards.
    EXPECT_DEATH(ZelMediaTypeGetString(ZEL_MEDIATYPE_Message),
                 ZelAssertionRegex("type <= ZEL_MEDIATYPE_Application", "ZelMediaTypeGetString", "MediaTransport/ZelMedia"));
    ZelMediaDestruct(&fec);
    ZelMediaDestruct(&opus);
}

TEST(ZelMedia, HoldersShareOneDescription)
{
    ZelLedgerAllocator ledger;
    ZelMedia vp8 = NewMedia(ledger, ZEL_MEDIATYPE_Video, "VP8", 90000);
    ZelMedia other, third = NewMedia(ledger, ZEL_MEDIATYPE_Audio, "PCMU", 8000);
    ZelMediaConstructCopy(&other, &vp8);
    ZelFeedbackMessage nack;
    ASSERT_NE(ZelFeedbackMessageConstruct(&nack, "nack", ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelFeedbackMessagePushBack(&ZelMediaGetImpl(&other)->feedbackMessages, &nack));
    // The vector stored its own copy of the message, so the local one can go before the list is
    // read.
    ZelFeedbackMessageDestruct(&nack);
    // The message was added through other and is read through vp8: there is no copy-on-write, so
    // both see one list.
    EXPECT_EQ(ZelVector_ZelFeedbackMessageSize(&ZelMediaGetImpl(&vp8)->feedbackMessages), 1u);

    // Assignment drops the old description with its last holder.
    ZelMediaAssign(&third, &vp8);
    // The three holders are vp8, other and third. The PCMU description lost its only holder in the
    // assignment; if it had not been freed, the final ledger check would fail.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&vp8.sp), 3);
    // Assigning a handle to itself must leave the count at 3, neither releasing the description
    // nor adding a holder.
    ZelMediaAssign(&third, &third);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&vp8.sp), 3);
    ZelMediaDestruct(&vp8);
    ZelMediaDestruct(&other);
    // Two of the three holders are gone, so the description must still be allocated; only the
    // destruct of third brings the ledger to zero.
    EXPECT_NE(ledger.outstanding(), 0u);
    ZelMediaDestruct(&third);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(ZelMedia, EqualityAndHash)
{
    ZelLedgerAllocator ledger;
    ZelMedia h264 = NewMedia(ledger, ZEL_MEDIATYPE_Video, "H264", 90000);
    ZelMedia lower = NewMedia(ledger, ZEL_MEDIATYPE_Video, "h264", 90000);
    ZelMedia vp8 = NewMedia(ledger, ZEL_MEDIATYPE_Video, "VP8", 90000);
    // Built like h264, then given a format parameter and a feedback message, neither of which may
    // affect equality or the hash.
    ZelMedia withExtras = NewMedia(ledger, ZEL_MEDIATYPE_Video, "H264", 90000);
    ZelProperty mode;
    ZelPropertyConstructCStr(&mode, "packetization-mode", "1", ledger);
    ASSERT_TRUE(ZelVector_ZelPropertyPushBack(&ZelMediaGetImpl(&withExtras)->parameters, &mode));
    ZelPropertyDestruct(&mode);
    ZelFeedbackMessage fir;
    ZelFeedbackMessageConstruct(&fir, "ccm fir", ledger);
    ASSERT_TRUE(ZelVector_ZelFeedbackMessagePushBack(&ZelMediaGetImpl(&withExtras)->feedbackMessages, &fir));
    ZelFeedbackMessageDestruct(&fir);

    // This and the next two each differ from h264 in exactly one field: clock rate, channels,
    // media type.
    ZelMedia clock = NewMedia(ledger, ZEL_MEDIATYPE_Video, "H264", 48000);
    ZelMedia channels = NewMedia(ledger, ZEL_MEDIATYPE_Video, "H264", 90000, 2);
    ZelMedia type = NewMedia(ledger, ZEL_MEDIATYPE_Audio, "H264", 90000);
    ZelMedia rtxH264 = NewMedia(ledger, ZEL_MEDIATYPE_Video, "rtx", 90000, 1, &h264);
    // Differs from rtxH264 only in letter case, both in its own name and in that of its associated
    // media, so equality has to hold at both levels.
    ZelMedia rtxLower = NewMedia(ledger, ZEL_MEDIATYPE_Video, "RTX", 90000, 1, &lower);
    ZelMedia rtxVp8 = NewMedia(ledger, ZEL_MEDIATYPE_Video, "rtx", 90000, 1, &vp8);
    ZelMedia rtxNone = NewMedia(ledger, ZEL_MEDIATYPE_Video, "rtx", 90000);

    // Holds pointers to the handles above, so the table adds no holders and needs no cleanup.
    struct Case {
        const char *name;
        const ZelMedia *a, *b;
        bool equal;
    };
    const Case cases[] = {
        {"one description", &h264, &h264, true},
        {"names differing in case", &h264, &lower, true},
        {"parameters and feedback messages do not count", &h264, &withExtras, true},
        {"associated media equal by value", &rtxH264, &rtxLower, true},
        {"another name", &h264, &vp8, false},
        {"another clock rate", &h264, &clock, false},
        {"another channel count", &h264, &channels, false},
        {"another media type", &h264, &type, false},
        {"other associated media", &rtxH264, &rtxVp8, false},
        {"associated media against none", &rtxH264, &rtxNone, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZelMediaEqual(c.a, c.b), c.equal);
        // Asked in both directions, since equality must not depend on which side comes first.
        EXPECT_EQ(ZelMediaEqual(c.b, c.a), c.equal);
        if (c.equal) {
            // Checked for equal pairs only. Unequal media may collide: rtxH264 and rtxVp8 have the
            // same name, clock rate and channels, and so the same hash.
            EXPECT_EQ(ZelMediaHash(c.a), ZelMediaHash(c.b));
        }
    }

    // h = h * 33 + c over the lowered name, bytes taken as signed, then clock rate and channels.
    ZelMedia ab = NewMedia(ledger, ZEL_MEDIATYPE_Audio, "Ab", 90000);
    ZelMedia high = NewMedia(ledger, ZEL_MEDIATYPE_Audio, "\xE9", 0);
    // 'A' is lowered to 97, so the name gives 97 * 33 + 98 = 3299, and with the clock rate and the
    // channel the hash is 93300.
    EXPECT_EQ(ZelMediaHash(&ab), (97u * 33u + 98u) + 90000u + 1u);
    // Byte 0xE9 is 233 unsigned and 233 - 256 = -23 signed. The sum wraps to 4294967274; with
    // unsigned bytes it would be 234.
    EXPECT_EQ(ZelMediaHash(&high), static_cast<ZelUint32>(-23) + 1u);

    // h264, lower and vp8 are destructed while the "rtx" media still hold them, so their
    // descriptions live on until those go. The order of the list does not matter.
    for (ZelMedia *m : {&h264, &lower, &vp8, &withExtras, &clock, &channels, &type, &rtxH264, &rtxLower, &rtxVp8,
                        &rtxNone, &ab, &high})
        ZelMediaDestruct(m);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(ZelMedia, FindersAndDuplicateRemoval)
{
    ZelLedgerAllocator ledger;
    ZelMedia a = NewMedia(ledger, ZEL_MEDIATYPE_Video, "H264", 90000);
    ZelMedia b = NewMedia(ledger, ZEL_MEDIATYPE_Video, "VP8", 90000);
    // Equal to a but a separate description, so matches against it come from comparing values and
    // not from the shared count block. The same goes for bEqual and b.
    ZelMedia aEqual = NewMedia(ledger, ZEL_MEDIATYPE_Video, "h264", 90000);
    ZelMedia bEqual = NewMedia(ledger, ZEL_MEDIATYPE_Video, "vp8", 90000);
    ZelMedia fec = NewMedia(ledger, ZEL_MEDIATYPE_Video, "ULPFEC", 90000);
    ZelMedia rtxEmpty = NewMedia(ledger, ZEL_MEDIATYPE_Video, "rtx", 90000);
    // Associated with aEqual, not a, so finding it by a later shows that the finder compares the
    // associated media by value.
    ZelMedia rtxA = NewMedia(ledger, ZEL_MEDIATYPE_Video, "Rtx", 90000, 1, &aEqual);

    ZelVector_ZelMedia v;
    ZelVector_ZelMediaConstruct(&v, ledger);
    for (const ZelMedia *m : {&a, &rtxEmpty, &b}) {
        ASSERT_TRUE(ZelVector_ZelMediaPushBack(&v, m));
    }
    // The vector has no "ulpfec" element yet, and NULL for out asks only whether there is one.
    EXPECT_FALSE(ZelVector_ZelMediaFindUlpFec(&v, nullptr));
    // An "rtx" without associated media is never found.
    EXPECT_FALSE(ZelVector_ZelMediaFindRtx(&v, &a, nullptr));
    for (const ZelMedia *m : {&fec, &rtxA}) {
        ASSERT_TRUE(ZelVector_ZelMediaPushBack(&v, m));
    }

    ZelMedia found;
    // The finders assign into out, which releases what it held, so it must be a constructed
    // handle; an empty one will do.
    ZelSharedPtrConstructEmpty(&found.sp);
    EXPECT_TRUE(ZelVector_ZelMediaFindUlpFec(&v, nullptr));
    EXPECT_TRUE(ZelVector_ZelMediaFindUlpFec(&v, &found));
    // Comparing implementation pointers shows that found shares the element's description and did
    // not receive a copy of it. The element is named "ULPFEC", so the search also ignores case.
    EXPECT_EQ(ZelMediaGetImpl(&found), ZelMediaGetImpl(&fec));
    // found still holds fec here; the assignment releases that share and takes one on rtxA. The
    // search passes over rtxEmpty, which comes earlier but has no associated media.
    EXPECT_TRUE(ZelVector_ZelMediaFindRtx(&v, &a, &found));
    EXPECT_EQ(ZelMediaGetImpl(&found), ZelMediaGetImpl(&rtxA));
    EXPECT_FALSE(ZelVector_ZelMediaFindRtx(&v, &b, &found));
    EXPECT_EQ(ZelMediaGetImpl(&found), ZelMediaGetImpl(&rtxA)); // untouched when nothing is found
    // found is a holder of its own, so without this the description of rtxA would outlive the
    // test's other handles and show up in the ledger.
    ZelMediaDestruct(&found);

    struct Case {
        const char *name;
        std::vector<const ZelMedia *> in;
        std::vector<std::string> out;
    };
    // In the run of equal ones, three erases happen at index 1 before "VP8" arrives there and is
    // kept. In the last case rtxEmpty and rtxA have equal names and numbers and differ only in
    // their associated media. That case also leaves four elements in the vector, which the death
    // tests below depend on.
    const Case cases[] = {
        {"empty", {}, {}},
        {"[A, B, a, B'] keeps the first of each", {&a, &b, &aEqual, &bEqual}, {"H264", "VP8"}},
        {"a run of equal ones", {&aEqual, &a, &a, &aEqual, &b}, {"h264", "VP8"}},
        {"nothing equal", {&a, &fec, &rtxEmpty, &rtxA}, {"H264", "ULPFEC", "rtx", "Rtx"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One vector serves all cases, so each starts by dropping the elements of the one before.
        ZelVector_ZelMediaClear(&v);
        for (const ZelMedia *m : c.in) {
            ASSERT_TRUE(ZelVector_ZelMediaPushBack(&v, m));
        }
        ZelVector_ZelMediaRemoveDuplicates(&v);
        EXPECT_EQ(Names(&v), c.out);
    }
    // Positions outside the vector stop the process with the instance's names.
    EXPECT_DEATH(ZelVector_ZelMediaErase(&v, v.end),
                 ZelAssertionRegex("(pos >= x->begin) && (pos < x->end)", "ZelVector_ZelMediaErase", "MediaTransport/ZelMedia"));
    // Inserting at the end is allowed, unlike erasing there, so the position has to be one beyond
    // it to be refused.
    EXPECT_DEATH(ZelVector_ZelMediaInsertRange(&v, v.end + 1, v.begin, v.end),
                 ZelAssertionRegex("(pos >= x->begin) && (pos <= x->end)", "ZelVector_ZelMediaInsertRange",
                                   "MediaTransport/ZelMedia"));
    // The position is valid here, so the reversed range is what stops the process. The vector must
    // not be empty, or first and last would be the same position and the range would be in order.
    EXPECT_DEATH(ZelVector_ZelMediaInsertRange(&v, v.begin, v.end, v.begin),
                 ZelAssertionRegex("first <= last", "ZelVector_ZelMediaInsertRange", "MediaTransport/ZelMedia"));
    ZelVector_ZelMediaDestruct(&v);
    for (ZelMedia *m : {&a, &b, &aEqual, &bEqual, &fec, &rtxEmpty, &rtxA}) ZelMediaDestruct(m);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(ZelFeedbackMessage, AValueWithItsParameters)
{
    ZelLedgerAllocator ledger;
    ZelFeedbackMessage abafb, copy;
    ASSERT_NE(ZelFeedbackMessageConstruct(&abafb, "abafb", ledger), nullptr);
    EXPECT_EQ(Str(&abafb.type), "abafb");
    EXPECT_TRUE(ZelVector_ZelPropertyEmpty(&abafb.params));
    ZelVector_ZelProperty params;
    ZelVector_ZelPropertyConstruct(&params, ledger);
    ZelProperty app;
    ZelPropertyConstructCStr(&app, "app", "media.example", ledger);
    ASSERT_TRUE(ZelVector_ZelPropertyPushBack(&params, &app));
    // Pushing stored a copy of the property, so the local one is released at once.
    ZelPropertyDestruct(&app);
    ASSERT_TRUE(ZelFeedbackMessageSetParams(&abafb, &params));
    // The message must own its copy of the parameters by now: the source vector is destroyed
    // before they are read.
    ZelVector_ZelPropertyDestruct(&params);
    ASSERT_NE(ZelFeedbackMessageConstructCopy(&copy, &abafb), nullptr);
    // The original goes before the copy is inspected, so the checks below read only memory that
    // the copy owns.
    ZelFeedbackMessageDestruct(&abafb);
    ASSERT_EQ(ZelVector_ZelPropertySize(&copy.params), 1u);
    EXPECT_EQ(Str(&copy.params.begin->name), "app");
    EXPECT_EQ(Str(&copy.params.begin->value), "media.example");
    EXPECT_DEATH(ZelFeedbackMessageSetParams(nullptr, &copy.params),
                 ZelAssertionRegex("f", "ZelFeedbackMessageSetParams", "MediaTransport/ZelMedia"));
    ZelFeedbackMessageDestruct(&copy);
}

TEST(ZelMedia, RefusedAllocationsLeaveNothingBehind)
{
    // Any allocation in the body may be refused, so every step checks its result, and a destruct
    // is reached only for what was constructed.
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelMedia h264, rtx;
        // A failed construct holds nothing, so the body may leave without a destruct.
        if (ZelMediaConstruct(&h264, ZEL_MEDIATYPE_Video, "H264", l) == nullptr) return;
        if (ZelMediaConstruct(&rtx, ZEL_MEDIATYPE_Video, "rtx", l) != nullptr) {
            if (ZelVector_ZelMediaPushBack(&ZelMediaGetImpl(&rtx)->associatedMedia, &h264)) {
                ZelVector_ZelMedia v;
                ZelVector_ZelMediaConstruct(&v, l);
                // The pushes stop at the first refusal. The vector then holds fewer elements but
                // is still valid, and is destructed either way.
                if (ZelVector_ZelMediaPushBack(&v, &rtx) && ZelVector_ZelMediaPushBack(&v, &h264) &&
                    ZelVector_ZelMediaPushBack(&v, &rtx)) {
                    ZelVector_ZelMediaRemoveDuplicates(&v);
                    // [rtx, h264, rtx] loses its third element, which shares the description of
                    // the first, and the remaining two still pair up for the finder.
                    EXPECT_EQ(ZelVector_ZelMediaSize(&v), 2u);
                    EXPECT_TRUE(ZelVector_ZelMediaFindRtx(&v, &h264, nullptr));
                }
                ZelVector_ZelMediaDestruct(&v);
            }
            ZelMediaDestruct(&rtx);
        }
        ZelMediaDestruct(&h264);
    });
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelFeedbackMessage m, copy, other;
        if (ZelFeedbackMessageConstruct(&m, "nack", l) == nullptr) return;
        ZelVector_ZelProperty params;
        ZelVector_ZelPropertyConstruct(&params, l);
        ZelProperty p;
        if (ZelPropertyConstructCStr(&p, "app", "x", l) != nullptr) {
            // The result is dropped on purpose: set or refused, the parameters leave m valid, and
            // the steps below work with either.
            if (ZelVector_ZelPropertyPushBack(&params, &p)) (void)ZelFeedbackMessageSetParams(&m, &params);
            ZelPropertyDestruct(&p);
        }
        ZelVector_ZelPropertyDestruct(&params);
        if (ZelFeedbackMessageConstructCopy(&copy, &m) != nullptr) {
            if (ZelFeedbackMessageConstruct(&other, "ccm fir", l) != nullptr) {
                if (ZelFeedbackMessageAssign(&other, &copy) != nullptr) {
                    // Checked only after a successful assignment, when "ccm fir" must have been
                    // replaced by the type of the copy.
                    EXPECT_EQ(Str(&other.type), "nack");
                }
                // Runs after a failed assignment as well, since other stays a valid message that
                // still has to be released.
                ZelFeedbackMessageDestruct(&other);
            }
            ZelFeedbackMessageDestruct(&copy);
        }
        ZelFeedbackMessageDestruct(&m);
    });
}

} // namespace
