// Participants, profiles and users: their exact XML (restrictions in declaration order and only
// when set, the user's attributes always), validated by xmllint; restriction sets shared between
// participants and copied only when written; constructors and setters under refused allocations.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xsd/ZelCncpXsd.h"
#include "cncp/ZelCncpTestKit.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestText.h"

namespace cncp_profile_test {
namespace {

using zeltest::cncp::kCncpNs;
using zeltest::cncp::Write;
using zeltest::cncp::XmllintAccepts;

// A profile as the plug-in builds it: default restrictions, then one participant per entry.
struct ProfileEntry {
    const char *id;
    // Called with a newly constructed set in which nothing is set yet. It has to hold a callable,
    // since calling an empty std::function throws; kNone is there for entries without
    // restrictions.
    std::function<void(ZelCncpSourceRestrictions *)> restrict;
};

// Returns true with a profile that the caller must destruct. On false the profile was either never
// constructed or has already been destructed here, so the caller must leave it alone. Each step
// may be refused, and ok carries the first failure to the end.
bool BuildProfile(ZelCncpProfile *profile, const std::function<void(ZelCncpSourceRestrictions *)> &defaults,
                  std::initializer_list<ProfileEntry> entries, ZelAllocator *a)
{
    if (ZelCncpProfileConstructDefault(profile, a) == nullptr) return false;
    bool ok = false;
    ZelCncpSourceRestrictions d;
    if (ZelCncpSourceRestrictionsConstruct(&d, a) != nullptr) {
        // The callback returns nothing, so a setter refused inside it goes unnoticed here. The
        // build can then succeed with a restriction missing, which is why the refusal test
        // compares with the text it reads back and not with a fixed one.
        defaults(&d);
        ok = ZelCncpProfileSetParticipantDefault(profile, &d) != nullptr;
        ZelCncpSourceRestrictionsDestruct(&d);
    }
    ZelVector_ZelCncpParticipant list;
    ZelVector_ZelCncpParticipantConstruct(&list, a);
    for (const ProfileEntry &e : entries) {
        ZelCncpSourceRestrictions r;
        // The order of the two tests matters. After an earlier failure the set must not be
        // constructed at all, because the break skips the destruct at the end of the loop body.
        if (!ok || ZelCncpSourceRestrictionsConstruct(&r, a) == nullptr) {
            ok = false;
            break;
        }
        e.restrict(&r);
        ZelCncpParticipant p;
        // The participant keeps its own hold on the restrictions and the list its own hold on the
        // participant, so the local handles are released in each pass. The participant is
        // destructed only if it was constructed, the set in either case.
        ok = ZelCncpParticipantConstruct(&p, e.id, &r, a) != nullptr;
        if (ok) {
            ok = ZelVector_ZelCncpParticipantPushBack(&list, &p);
            ZelCncpParticipantDestruct(&p);
        }
        ZelCncpSourceRestrictionsDestruct(&r);
    }
    // Without entries the list is left unset, which is not the same as setting an empty one: the
    // profile records whether a list is present.
    if (ok && entries.size() > 0) ok = ZelCncpProfileSetParticipant(profile, &list) != nullptr;
    ZelVector_ZelCncpParticipantDestruct(&list);
    if (!ok) ZelCncpProfileDestruct(profile);
    return ok;
}

const auto kNone = [](ZelCncpSourceRestrictions *) {};

TEST(CncpProfileWriters, AProfileWithDefaultsAndOneParticipant)
{
    ZelCncpProfile profile;
    ASSERT_TRUE(BuildProfile(
        &profile,
        [](ZelCncpSourceRestrictions *r) { ASSERT_NE(ZelCncpSourceRestrictionsSetInteractiveAudio(r, 1), nullptr); },
        {{"p1", kNone}}, ZelAllocatorGetDefault()));
    // The default restrictions are not merged into the participant. Its own set is empty and is
    // still written, as an element without attributes, though the default above it has
    // interactiveAudio.
    const char *expected =
        "<profile><ParticipantDefault interactiveAudio=\"true\"></ParticipantDefault><Participant><id>p1</id>"
        "<sourceRestrictions></sourceRestrictions></Participant></profile>";
    // No compact names here: the flag changes nothing.
    for (bool compact : {false, true}) {
        const std::string text = Write(ZelCncpProfileEncode, &profile, "profile", kCncpNs, compact);
        EXPECT_EQ(text, expected);
        EXPECT_TRUE(XmllintAccepts(text, compact, true));
    }
    ZelCncpProfileDestruct(&profile);
}

TEST(CncpProfileWriters, RestrictionsInTheirOrderAndOnlyWhenSet)
{
    using Set = ZelBool *(*)(ZelCncpSourceRestrictions *, ZelBool);
    struct Case {
        const char *what;
        // The setters are called in this order, and a setter may come twice. In the last case
        // interactiveVideo is set to 1 and then to 0, and a single attribute with "false" is
        // expected.
        std::vector<std::pair<Set, ZelBool>> set;
        // Starts with a space when there are attributes, because it is joined directly to the
        // element name in the expected text.
        const char *attributes;
    } cases[] = {
        {"none", {}, ""},
        {"false is written", {{ZelCncpSourceRestrictionsSetInteractiveAudio, 0}}, " interactiveAudio=\"false\""},
        {"declaration order whatever the setting order",
         {{ZelCncpSourceRestrictionsSetNoninteractiveOther, 9},
          {ZelCncpSourceRestrictionsSetInteractiveOther, 0},
          {ZelCncpSourceRestrictionsSetNoninteractiveVideo, 1},
          {ZelCncpSourceRestrictionsSetInteractiveVideo, 0},
          {ZelCncpSourceRestrictionsSetNoninteractiveAudio, 0x80},
          {ZelCncpSourceRestrictionsSetInteractiveAudio, 0}},
         " interactiveAudio=\"false\" noninteractiveAudio=\"true\" interactiveVideo=\"false\" "
         "noninteractiveVideo=\"true\""
         " interactiveOther=\"false\" noninteractiveOther=\"true\""},
        {"set again",
         {{ZelCncpSourceRestrictionsSetInteractiveVideo, 1}, {ZelCncpSourceRestrictionsSetInteractiveVideo, 0}},
         " interactiveVideo=\"false\""},
    };
    for (const Case &c : cases) {
        ZelCncpSourceRestrictions r;
        ASSERT_NE(ZelCncpSourceRestrictionsConstruct(&r, ZelAllocatorGetDefault()), nullptr);
        for (const auto &[set, value] : c.set) {
            const ZelBool *stored = set(&r, value);
            ASSERT_NE(stored, nullptr) << c.what;
            // The setter returns the address of the stored value, which keeps the number it was
            // given: 9 and 0x80 come back unchanged, though both are written as "true". A test of
            // the lowest bit alone would miss 0x80.
            EXPECT_EQ(*stored, value) << c.what;
        }
        ZelCncpProfile profile;
        ASSERT_NE(ZelCncpProfileConstructDefault(&profile, ZelAllocatorGetDefault()), nullptr);
        // The set is written as the default of an otherwise empty profile, which gives xmllint a
        // complete element to validate.
        ASSERT_NE(ZelCncpProfileSetParticipantDefault(&profile, &r), nullptr);
        const std::string text = Write(ZelCncpProfileEncode, &profile, "profile", kCncpNs, false);
        EXPECT_EQ(text, std::string("<profile><ParticipantDefault") + c.attributes + "></ParticipantDefault></profile>")
            << c.what;
        EXPECT_TRUE(XmllintAccepts(text, false, true)) << c.what;
        ZelCncpProfileDestruct(&profile);
        ZelCncpSourceRestrictionsDestruct(&r);
    }
}

TEST(CncpProfileWriters, UsersWriteTheirThreeAttributesAlways)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelString conf, none, id;
    ASSERT_NE(ZelStringConstructCStr(&conf, "c\"1 & <2>", a), nullptr);
    ZelStringConstructDefault(&none, a);
    ASSERT_NE(ZelStringConstructCStr(&id, "u7", a), nullptr);
    ZelCncpUser fromStrings, fromTexts, empty;
    // The same user is built once from string objects and once from C texts, and both have to give
    // one and the same text, whichever form is asked for.
    ASSERT_NE(ZelCncpUserConstruct(&fromStrings, &conf, &none, &id, a), nullptr);
    ASSERT_NE(ZelCncpUserConstructCStr(&fromTexts, "c\"1 & <2>", "", "u7", a), nullptr);
    ASSERT_NE(ZelCncpUserConstructDefault(&empty, a), nullptr);
    const std::string expected = "<user conf=\"c&quot;1 &amp; &lt;2>\" resource=\"\" id=\"u7\"></user>";
    EXPECT_EQ(Write(ZelCncpUserEncode, &fromStrings, "user", kCncpNs, true), expected);
    EXPECT_EQ(Write(ZelCncpUserEncode, &fromTexts, "user", kCncpNs, false), expected);
    EXPECT_TRUE(XmllintAccepts(expected, false, true));
    EXPECT_EQ(Write(ZelCncpUserEncode, &empty, "user", "", false), "<user conf=\"\" resource=\"\" id=\"\"></user>");
    // The setters replace the required texts in place.
    ZelString *stored = ZelCncpUserSetResourceCStr(&empty, "r");
    ASSERT_NE(stored, nullptr);
    // The second call returns the address the first one gave, so the text is replaced where it
    // stands and a pointer to it stays valid. It takes the text of the id string, "u7", but the
    // user's own id is not touched.
    EXPECT_EQ(ZelCncpUserSetResource(&empty, &id), stored);
    EXPECT_EQ(Write(ZelCncpUserEncode, &empty, "user", "", false), "<user conf=\"\" resource=\"u7\" id=\"\"></user>");
    ZelCncpUserDestruct(&empty);
    ZelCncpUserDestruct(&fromTexts);
    ZelCncpUserDestruct(&fromStrings);
    ZelStringDestruct(&id);
    ZelStringDestruct(&none);
    ZelStringDestruct(&conf);
}

// A restriction set given to two participants stays theirs as it was when its owner changes it,
// and the profile's participant list, even when empty, is present and copied with the profile.
TEST(CncpProfileSharing, RestrictionsSharedUntilWritten)
{
    // All objects of this test allocate from one ledger, so the count at the end covers each
    // handle, list and shared block made here.
    ZelLedgerAllocator ledger;
    ZelCncpSourceRestrictions r;
    ASSERT_NE(ZelCncpSourceRestrictionsConstruct(&r, ledger), nullptr);
    ASSERT_NE(ZelCncpSourceRestrictionsSetInteractiveVideo(&r, 1), nullptr);
    ZelCncpParticipant p1, p2;
    ASSERT_NE(ZelCncpParticipantConstruct(&p1, "p1", &r, ledger), nullptr);
    ASSERT_NE(ZelCncpParticipantConstruct(&p2, "p2", &r, ledger), nullptr);
    // Three holders of one block: the handle r and the two participants constructed from it.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&r.sp), 3);
    // Three holders share the block, so the setter first gives r a block of its own and changes
    // that one. The count of r drops from 3 to 1, and the participants go on reading
    // interactiveVideo as true.
    ASSERT_NE(ZelCncpSourceRestrictionsSetInteractiveVideo(&r, 0), nullptr);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&r.sp), 1);
    EXPECT_EQ(Write(ZelCncpSourceRestrictionsEncode, &r, "sourceRestrictions", kCncpNs, false),
              "<sourceRestrictions interactiveVideo=\"false\"></sourceRestrictions>");
    for (ZelCncpParticipant *p : {&p1, &p2}) {
        const std::string text = Write(ZelCncpParticipantEncode, p, "Participant", kCncpNs, false);
        EXPECT_NE(text.find("<sourceRestrictions interactiveVideo=\"true\"></sourceRestrictions>"), std::string::npos)
            << text;
    }

    ZelCncpProfile profile, copy;
    ASSERT_NE(ZelCncpProfileConstructDefault(&profile, ledger), nullptr);
    ZelVector_ZelCncpParticipant none;
    ZelVector_ZelCncpParticipantConstruct(&none, ledger);
    ASSERT_NE(ZelCncpProfileSetParticipant(&profile, &none), nullptr);
    // Looks into the shared content directly, because the XML can't tell the two apart: a profile
    // with an empty list is written just like one with no list.
    EXPECT_TRUE(ZelCncpProfileS0HasParticipant(&static_cast<const ZelCncpProfileImpl *>(profile.sp.object)->content));
    EXPECT_EQ(Write(ZelCncpProfileEncode, &profile, "profile", kCncpNs, false),
              "<profile><ParticipantDefault></ParticipantDefault></profile>");
    ASSERT_NE(ZelCncpProfileConstructCopy(&copy, &profile), nullptr);
    ZelVector_ZelCncpParticipant two;
    ZelVector_ZelCncpParticipantConstruct(&two, ledger);
    ASSERT_TRUE(ZelVector_ZelCncpParticipantPushBack(&two, &p1));
    ASSERT_TRUE(ZelVector_ZelCncpParticipantPushBack(&two, &p2));
    // The copy shares its content with the profile until this call. The setter has to separate the
    // two first, or the participants would appear in the profile as well, which the next write of
    // it checks.
    ASSERT_NE(ZelCncpProfileSetParticipant(&copy, &two), nullptr);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&p1.sp), 3); // the caller, its list and the copy's list
    EXPECT_EQ(Write(ZelCncpProfileEncode, &profile, "profile", kCncpNs, false),
              "<profile><ParticipantDefault></ParticipantDefault></profile>");
    const std::string both = Write(ZelCncpProfileEncode, &copy, "profile", kCncpNs, false);
    EXPECT_EQ(
        both,
        "<profile><ParticipantDefault></ParticipantDefault><Participant><id>p1</id><sourceRestrictions "
        "interactiveVideo=\"true\"></sourceRestrictions></Participant><Participant><id>p2</id><sourceRestrictions "
        "interactiveVideo=\"true\"></sourceRestrictions></Participant></profile>");
    EXPECT_TRUE(XmllintAccepts(both, false, true));
    ZelVector_ZelCncpParticipantDestruct(&two);
    ZelVector_ZelCncpParticipantDestruct(&none);
    ZelCncpProfileDestruct(&copy);
    ZelCncpProfileDestruct(&profile);
    ZelCncpParticipantDestruct(&p2);
    ZelCncpParticipantDestruct(&p1);
    ZelCncpSourceRestrictionsDestruct(&r);
    // Read after the last destruct, when no block may be left. A handle that is added above needs
    // its own destruct before this line.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(CncpProfileRefusal, ConstructorsAndSettersLeaveNothingBehind)
{
    // Runs the body again and again with allocations being refused, so a constructor or setter in
    // it may return null in one round and succeed in another. An object is destructed only on the
    // paths where it was constructed.
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelCncpProfile profile;
        const auto audio = [](ZelCncpSourceRestrictions *r) { ZelCncpSourceRestrictionsSetInteractiveAudio(r, 1); };
        if (BuildProfile(&profile, audio, {{"p1", kNone}, {"p2", audio}}, ledger)) {
            ZelCncpProfile copy;
            ZelCncpProfileConstructCopy(&copy, &profile);
            // Taken from the profile as it was really built, since a refused setter inside the
            // callbacks may have left out a restriction.
            const std::string before = Write(ZelCncpProfileEncode, &profile, "profile", kCncpNs, false);
            ZelCncpSourceRestrictions r;
            if (ZelCncpSourceRestrictionsConstructDefault(&r, ledger) != nullptr) {
                // The copy still shares its content with the profile, so this setter needs memory
                // for a separate one. When it is refused, the copy must read exactly as before,
                // with no half-made change.
                if (ZelCncpProfileSetParticipantDefault(&copy, &r) == nullptr) {
                    EXPECT_EQ(Write(ZelCncpProfileEncode, &copy, "profile", kCncpNs, false), before);
                }
                ZelCncpSourceRestrictionsDestruct(&r);
            }
            // Holds whether the setter succeeded or was refused: a change to the copy must not
            // reach the profile.
            EXPECT_EQ(Write(ZelCncpProfileEncode, &profile, "profile", kCncpNs, false), before);
            ZelCncpProfileDestruct(&copy);
            ZelCncpProfileDestruct(&profile);
        }
        ZelCncpUser user;
        if (ZelCncpUserConstructCStr(&user, "c", "r", "i", ledger) != nullptr) {
            ZelCncpUser other;
            ZelCncpUserConstructCopy(&other, &user);
            // The same rule for users: other shares the content of user, and a refused change of
            // the id must leave "i" in place.
            if (ZelCncpUserSetIdCStr(&other, "j") == nullptr) {
                EXPECT_EQ(Write(ZelCncpUserEncode, &other, "user", kCncpNs, false),
                          "<user conf=\"c\" resource=\"r\" id=\"i\"></user>");
            }
            ZelCncpUserDestruct(&other);
            ZelCncpUserDestruct(&user);
        } else {
            // A refused constructor leaves the handle without a reference, so there is nothing to
            // destruct on this path.
            EXPECT_EQ(user.sp.ref, nullptr);
        }
    });
    // Guards the test itself: with few rounds the body would have ended early, and the later steps
    // would not have met a refusal.
    EXPECT_GT(rounds, 20u);
}

} // namespace
} // namespace cncp_profile_test
