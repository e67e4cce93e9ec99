// Description defaults: the five header extensions with their fixed ids, the feedback profile's
// own kinds on the connection and "nack" and "ccm fir" on the video formats that use them (other
// media untouched, the other profile untouched), which bandwidth feedback a remote list asks for,
// and refused allocations leaving the description as it was.
#include "MediaPayload/ZelMediaConnectionDefaults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MediaPayload/ZelRtpExtensionHeader.h"
#include "common/ZelLedgerAllocator.h"

namespace connectiondefaults_test {

using Types = std::vector<std::string>;

// Keeps list order and duplicates, so comparing the result checks the sequence as well as the
// content.
Types TypesOf(const ZelVector_ZelFeedbackMessage &list)
{
    Types out;
    for (const ZelFeedbackMessage *m = list.begin; m != list.end; ++m) out.emplace_back(ZelStringCStr(&m->type));
    return out;
}

bool AddFeedback(ZelVector_ZelFeedbackMessage *list, const char *type, ZelAllocator *a)
{
    ZelFeedbackMessage m;
    if (ZelFeedbackMessageConstruct(&m, type, a) == nullptr) return false;
    const bool ok = ZelVector_ZelFeedbackMessagePushBack(list, &m);
    ZelFeedbackMessageDestruct(&m);
    return ok;
}

// A description with the named media, each carrying a "goog-remb" feedback of its own.
struct Description {
    // The connection is only valid once its constructor has succeeded, which the private flag
    // below records for the destructor.
    ZelConnection c;
    std::vector<ZelMedia> media;
    // True only when every step of the constructor succeeded; tests check it before using the
    // description.
    bool ok = false;

    // A constructor has no result to return, so failure shows in ok, and whatever was built up to
    // then is still released by the destructor.
    Description(ZelUint32 profile, const std::vector<const char *> &names, ZelAllocator *a)
    {
        // Returning here leaves the constructed flag false, so the destructor does not touch the
        // connection.
        if (ZelConnectionConstruct(&c, 1, ZEL_MEDIATYPE_Video, profile, a) == nullptr) return;
        ZelVector_ZelMedia list;
        ZelVector_ZelMediaConstruct(&list, a);
        bool built = true;
        for (const char *name : names) {
            ZelMedia m;
            if (ZelMediaConstruct(&m, ZEL_MEDIATYPE_Video, name, a) == nullptr) {
                built = false;
                break;
            }
            // Recorded before the steps that can still fail. The vector takes over the handle,
            // which is why m is not destructed in this loop and is released by the destructor
            // instead.
            media.push_back(m);
            // The feedback goes into the implementation that the handles share, so it is seen
            // through the test's handle and through the connection's payloads alike.
            built = AddFeedback(&ZelMediaGetImpl(&m)->feedbackMessages, "goog-remb", a) && ZelVector_ZelMediaPushBack(&list, &m);
            if (!built) break;
        }
        // "trr-int" marks the connection's original list, as "goog-remb" marks each media's, so a
        // test can tell a kept list from a replaced one. The hasFeedbackMessages flag is not
        // touched here.
        ok = built && ZelConnectionSetMedia(&c, &list) && AddFeedback(&c.feedbackMessages, "trr-int", a);
        ZelVector_ZelMediaDestruct(&list);
        // Set even when ok is false, because the connection exists by now and must be destructed.
        constructed = true;
    }
    ~Description()
    {
        for (ZelMedia &m : media) ZelMediaDestruct(&m);
        if (constructed) ZelConnectionDestruct(&c);
    }
    // Reads through the test's own handle, with i being the position in the list of names given to
    // the constructor.
    Types FeedbackOf(std::size_t i) const { return TypesOf(ZelMediaGetImpl(&media[i])->feedbackMessages); }

private:
    bool constructed = false;
};

TEST(ZelMediaConnectionDefaults, FeedbackProfileGetsTheSystemsKindsAndVideoFormatsTheirs)
{
    ZelLedgerAllocator ledger;
    {
        // "h264" would qualify by name, so its unchanged list shows that the profile alone stops
        // the update.
        Description d(ZEL_CONNECTION_PROFILE_AVP, {"h264", "OPUS"}, ledger);
        ASSERT_TRUE(d.ok);
        ASSERT_TRUE(ZelMediaConnectionSetDefaultFeedback(&d.c, ledger));
        EXPECT_EQ(TypesOf(d.c.feedbackMessages), Types{"trr-int"}) << "the other profile keeps its list";
        EXPECT_FALSE(d.c.hasFeedbackMessages);
        EXPECT_EQ(d.FeedbackOf(0), Types{"goog-remb"});
    }
    // Mixed upper and lower case checks that the name match ignores case, while "VP9" and "H2640"
    // are near misses that must not match "preVP9" and "H264".
    Description d(ZEL_CONNECTION_PROFILE_AVPF, {"h264", "OPUS", "h264-svc", "PREh265", "vp8", "prevp9", "VP9", "H2640"},
                  ledger);
    ASSERT_TRUE(d.ok);
    ASSERT_TRUE(ZelMediaConnectionSetDefaultFeedback(&d.c, ledger));
    EXPECT_TRUE(d.c.hasFeedbackMessages);
    EXPECT_EQ(TypesOf(d.c.feedbackMessages), (Types{"abafb", "albr"}));
    for (const ZelFeedbackMessage *m = d.c.feedbackMessages.begin; m != d.c.feedbackMessages.end; ++m) {
        // Asserted rather than expected, because the next two checks dereference the first
        // parameter.
        ASSERT_EQ(m->params.end - m->params.begin, 1);
        EXPECT_STREQ(ZelStringCStr(&m->params.begin->name), "app");
        EXPECT_STREQ(ZelStringCStr(&m->params.begin->value), ZEL_MEDIA_CONNECTION_DefaultFeedbackDomain);
    }
    const Types video{"nack", "ccm fir"}, own{"goog-remb"};
    // Entry i belongs to name i above: positions 1 (OPUS), 6 (VP9) and 7 (H2640) keep their own
    // list, the other five get the video one.
    const std::vector<Types> expected{video, own, video, video, video, video, own, own};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(d.FeedbackOf(i), expected[i]) << i;
    }
    // The payloads share the descriptions: the connection's own view shows the change.
    EXPECT_EQ(TypesOf(ZelMediaGetImpl(&d.c.payloads.begin[0].media)->feedbackMessages), video);
}

TEST(ZelMediaConnectionDefaults, BandwidthFeedbackIsTheFirstOfTheTwoKinds)
{
    // Each case is a remote list, its presence flag and the expected kind. "ALBR" falls back to
    // ABA because the comparison is case-sensitive, and "albr" with the flag off does so because
    // the list is then not consulted.
    const struct {
        std::vector<const char *> list;
        bool present;
        ZelUint kind;
    } cases[] = {
        {{"nack", "albr", "abafb"}, true, ZEL_BANDWIDTH_FEEDBACK_ALBR},
        {{"abafb", "albr"}, true, ZEL_BANDWIDTH_FEEDBACK_ABA},
        {{"ALBR"}, true, ZEL_BANDWIDTH_FEEDBACK_ABA},
        {{}, true, ZEL_BANDWIDTH_FEEDBACK_ABA},
        {{"albr"}, false, ZEL_BANDWIDTH_FEEDBACK_ABA},
        {{"ccm fir", "albr"}, true, ZEL_BANDWIDTH_FEEDBACK_ALBR},
    };
    ZelLedgerAllocator ledger;
    for (const auto &t : cases) {
        ZelConnection c;
        ASSERT_NE(ZelConnectionConstruct(&c, 2, ZEL_MEDIATYPE_Audio, ZEL_CONNECTION_PROFILE_AVPF, ledger), nullptr);
        for (const char *type : t.list) ASSERT_TRUE(AddFeedback(&c.feedbackMessages, type, ledger));
        // Pushing onto the list does not set the flag, so each case sets it by hand; this allows a
        // filled list that is marked absent.
        c.hasFeedbackMessages = t.present;
        EXPECT_EQ(ZelMediaConnectionGetBandwidthFeedbackType(&c), t.kind) << t.list.size() << " " << t.present;
        ZelConnectionDestruct(&c);
    }
}

TEST(ZelMediaConnectionDefaults, ExtensionHeadersTakeTheirFixedIds)
{
    ZelLedgerAllocator ledger;
    ZelConnection c;
    ASSERT_NE(ZelConnectionConstruct(&c, 3, ZEL_MEDIATYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, ledger), nullptr);
    // An entry with a foreign URI and an ID outside 6 to 10, so that keeping the list and
    // replacing it give different results.
    ZelExtensionHeader own;
    ASSERT_NE(ZelExtensionHeaderConstruct(&own, "urn:example:own", 3, ZEL_MEDIADIRECTION_SendOnly, ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelExtensionHeaderPushBack(&c.extensionHeaders, &own));
    ZelExtensionHeaderDestruct(&own);

    c.useExtensionHeaders = false;
    ASSERT_TRUE(ZelMediaConnectionSetDefaultExtensionHeaders(&c, ledger));
    ASSERT_EQ(c.extensionHeaders.end - c.extensionHeaders.begin, 1) << "left untouched";
    EXPECT_FALSE(c.hasExtensionHeaders);

    c.useExtensionHeaders = true;
    // The same connection still holds its own entry, so the count of 5 below, not 6, shows that
    // the defaults replace the list and are not appended.
    ASSERT_TRUE(ZelMediaConnectionSetDefaultExtensionHeaders(&c, ledger));
    EXPECT_TRUE(c.hasExtensionHeaders);
    // The URI is held as std::string so that EXPECT_EQ compares the text and not two pointers.
    const struct {
        std::string uri;
        ZelUint32 id;
    } expected[] = {
        {ZelTfrcExtensionHeaderGetUri(), 6},
        {ZelSessionSequenceExtensionHeaderGetUri(), 7},
        {ZelEnergyExtensionHeaderGetUri(), 8},
        {ZelSelSourceIdentifierExtensionHeaderGetUri(), 9},
        {ZelSelSourceGenerationExtensionHeaderGetUri(), 10},
    };
    // Must stop the test on a mismatch, since the loop indexes five entries without a further
    // bound check.
    ASSERT_EQ(c.extensionHeaders.end - c.extensionHeaders.begin, 5);
    for (std::size_t i = 0; i < 5; ++i) {
        const ZelExtensionHeader &h = c.extensionHeaders.begin[i];
        EXPECT_EQ(ZelStringCStr(&h.uri), expected[i].uri);
        EXPECT_EQ(h.id, expected[i].id);
        EXPECT_EQ(ZelExtensionHeaderGetDirection(&h), ZEL_MEDIADIRECTION_SendRecv);
    }
    ZelConnectionDestruct(&c);
}

// Under every refused allocation: a failure leaves the connection's lists as they were, and what
// succeeds is complete.
TEST(ZelMediaConnectionDefaults, RefusedAllocationsLeaveTheListsAsTheyWere)
{
    // Each round builds its own description from the ledger it is given, so nothing carries over
    // from one refusal to the next.
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        Description d(ZEL_CONNECTION_PROFILE_AVPF, {"VP8", "OPUS"}, ledger);
        // The refusal hit the set-up, so there is nothing to check in this round.
        if (!d.ok) return;
        if (ZelMediaConnectionSetDefaultFeedback(&d.c, ledger)) {
            EXPECT_EQ(TypesOf(d.c.feedbackMessages), (Types{"abafb", "albr"}));
            EXPECT_EQ(d.FeedbackOf(0), (Types{"nack", "ccm fir"}));
        } else {
            // A refusal can fall before or after a swap, so each list may be the old or the new
            // one, but never a mixture or a part of one.
            EXPECT_TRUE(TypesOf(d.c.feedbackMessages) == Types{"trr-int"} ||
                        TypesOf(d.c.feedbackMessages) == (Types{"abafb", "albr"}));
            EXPECT_TRUE(d.FeedbackOf(0) == Types{"goog-remb"} || d.FeedbackOf(0) == (Types{"nack", "ccm fir"}));
        }
        // OPUS is not among the video formats, so its list must stay the same whether the call
        // succeeded or failed.
        EXPECT_EQ(d.FeedbackOf(1), Types{"goog-remb"});
        // Runs on the same description even when the feedback step failed, as the two calls work
        // on separate lists.
        if (ZelMediaConnectionSetDefaultExtensionHeaders(&d.c, ledger)) {
            EXPECT_EQ(d.c.extensionHeaders.end - d.c.extensionHeaders.begin, 5);
        } else {
            // The description starts without extensions, so an unchanged list is an empty one; a
            // partly filled list would show here.
            EXPECT_EQ(d.c.extensionHeaders.end - d.c.extensionHeaders.begin, 0);
            EXPECT_FALSE(d.c.hasExtensionHeaders);
        }
    });
    // Keeps the test from passing on too few rounds, for instance if each one had ended in the
    // set-up.
    EXPECT_GT(rounds, 10u);
}

} // namespace connectiondefaults_test
