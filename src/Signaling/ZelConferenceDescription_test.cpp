// Conference descriptions: a new one allows the default of every kind of media, participants are
// one per name, and copies carry the whole profile.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Signaling/ZelConferenceDescription.h"
#include "common/ZelLedgerAllocator.h"

namespace conference_description_test {
namespace {

std::map<std::string, int> Participants(const ZelConferenceDescription &d, ZelAllocator *a)
{
    ZelVector_ZelConferenceProfileParticipant v;
    ZelVector_ZelConferenceProfileParticipantConstruct(&v, a);
    EXPECT_EQ(ZelConferenceDescriptionGetProfileParticipants(&d.profile, &v), &v);
    std::map<std::string, int> out; // name -> mode of interactive video
    for (const ZelConferenceProfileParticipant *p = v.begin; p != v.end; ++p)
        out[ZelStringCStr(&p->name)] = p->sourceRestrictions.modes[ZEL_SOURCETYPE_InteractiveVideo];
    ZelVector_ZelConferenceProfileParticipantDestruct(&v);
    return out;
}

TEST(ConferenceDescription, ANewDescriptionAllowsTheDefaultsAndCarriesNoNameOrProfile)
{
    ZelLedgerAllocator ledger;
    ZelConferenceDescription d;
    ASSERT_EQ(ZelConferenceDescriptionConstruct(&d, "conf-17", ledger), &d);
    EXPECT_STREQ(ZelStringCStr(&d.id), "conf-17");
    EXPECT_FALSE(d.hasName || d.hasProfile);
    for (ZelProfileControlMode m : d.profile.sourceRestrictions.modes) EXPECT_EQ(m, ZEL_PROFILECONTROLMODE_Default);
    EXPECT_TRUE(Participants(d, ledger).empty());
    EXPECT_EQ(ZelUnordered_ZelString__ZelConferenceProfileParticipantBucketCount(&d.profile.participants), 2u);
    ZelConferenceDescriptionDestruct(&d);
}

TEST(ConferenceDescription, OneParticipantPerNameAndCopiesCarryTheProfile)
{
    ZelLedgerAllocator ledger;
    ZelConferenceDescription d;
    ASSERT_NE(ZelConferenceDescriptionConstruct(&d, "conf-17", ledger), nullptr);
    ZelStringAssignCStr(&d.name, "Weekly");
    d.hasName = d.hasProfile = true;
    ZelProfileSourceRestrictions on, off;
    ZelProfileSourceRestrictionsConstructDefault(&on);
    ZelProfileSourceRestrictionsSetMode(&on, ZEL_SOURCETYPE_InteractiveVideo, ZEL_PROFILECONTROLMODE_AlwaysOn);
    ZelProfileSourceRestrictionsConstructDefault(&off);
    ZelProfileSourceRestrictionsSetMode(&off, ZEL_SOURCETYPE_InteractiveVideo, ZEL_PROFILECONTROLMODE_AlwaysOff);
    for (const char *n : {"ann", "bob", "cy", "dee", "eve"}) {
        ZelString s;
        ZelStringConstructCStr(&s, n, ledger);
        ASSERT_TRUE(ZelConferenceDescriptionSetProfileParticipant(&d.profile, &s, &on));
        ZelStringDestruct(&s);
    }
    ZelString bob;
    ZelStringConstructCStr(&bob, "bob", ledger);
    ASSERT_TRUE(ZelConferenceDescriptionSetProfileParticipant(&d.profile, &bob, &off));
    const std::map<std::string, int> expected{{"ann", 0}, {"bob", 1}, {"cy", 0}, {"dee", 0}, {"eve", 0}};
    EXPECT_EQ(Participants(d, ledger), expected);

    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelConferenceDescription copy;
        if (ZelConferenceDescriptionConstructCopy(&copy, &d) != nullptr) {
            EXPECT_TRUE(copy.hasName && copy.hasProfile);
            EXPECT_STREQ(ZelStringCStr(&copy.name), "Weekly");
            ZelConferenceDescriptionDestruct(&copy);
        }
        ZelConferenceDescription fresh;
        if (ZelConferenceDescriptionConstruct(&fresh, "conference-with-a-long-identifier", l) == nullptr) return;
        const bool added = ZelConferenceDescriptionSetProfileParticipant(&fresh.profile, &bob, &off);
        EXPECT_EQ(ZelUnordered_ZelString__ZelConferenceProfileParticipantSize(&fresh.profile.participants), added ? 1u : 0u);
        ZelVector_ZelConferenceProfileParticipant v;
        ZelVector_ZelConferenceProfileParticipantConstruct(&v, l);
        ZelConferenceDescriptionGetProfileParticipants(&d.profile, &v); // skips what it cannot append
        ZelVector_ZelConferenceProfileParticipantDestruct(&v);
        ZelConferenceDescriptionDestruct(&fresh);
    });
    ZelStringDestruct(&bob);
    ZelConferenceDescriptionDestruct(&d);
}

} // namespace
} // namespace conference_description_test
