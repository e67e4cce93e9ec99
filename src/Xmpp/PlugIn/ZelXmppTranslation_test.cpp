// The XMPP translations: presence states and "show" both ways, clearances and multi-user-chat
// affiliations and roles both ways (an unknown affiliation never grants standing), and room
// properties to the room configuration form and back: the complete form's 64 fields with their
// types, labels and default values, partial forms by change bits and requested fields, what a
// submitted form sets, and refused allocations leaving nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Xmpp/PlugIn/ZelXmppTranslation.h"
#include "Xmpp/ZelXmppDateTime.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelXmppSchemaTest.h"

namespace {

using Field = std::pair<std::string, std::vector<std::string>>;

// Fixture for the tests that allocate: they take its `ledger` as the allocator for the properties,
// forms and bit sets they build. The two table tests use plain TEST because they pass only numbers
// and need no allocator.
class XmppTranslation : public zeltest::XmppSchemaTest {};

// Goes through the generated Impl_ accessors so that a test can see the presence bits as well as
// the values. In presence[0] the bits 1 and 2 stand for label and type, 4 for var. The pointer
// looks into the field, so it is good only while the field's vector is neither changed nor
// destroyed.
const ZelXmppDataFieldAttrsImpl *Attrs(const ZelXmppDataField *f)
{
    return ZelXmppDataFieldAttrsGetImpl_(&ZelXmppDataFieldGetImpl_(f)->attrs);
}

// Copies the texts out, so the result stays usable after the form has been destroyed.
std::vector<std::string> Values(const ZelXmppDataField *f)
{
    const ZelXmppDataFieldS0Impl *s = ZelXmppDataFieldS0GetImpl_(&ZelXmppDataFieldGetImpl_(f)->S0);
    std::vector<std::string> out;
    // Bit 4 of this sequence's presence marks the value list; the list is read only when it is
    // set. A field with no value element therefore gives an empty vector, which the expectations
    // write as {}.
    if ((s->presence[0] & 4u) != 0)
        for (ZelSizeT i = 0; i < ZelVector_ZelStringSize(&s->value); ++i) out.push_back(ZelStringCStr(ZelVector_ZelStringAt(&s->value, i)));
    return out;
}

// The fields as (var, values) pairs.
std::vector<Field> Read(const ZelVector_ZelXmppDataField *fields)
{
    std::vector<Field> out;
    // Keeps the order of the form, so comparing the result with an expected list checks order,
    // count and contents at once.
    for (ZelSizeT i = 0; i < ZelVector_ZelXmppDataFieldSize(fields); ++i) {
        const ZelXmppDataField *f = ZelVector_ZelXmppDataFieldAt(fields, i);
        out.emplace_back(ZelStringCStr(&Attrs(f)->var), Values(f));
    }
    return out;
}

// Ends the life of the vector itself: it must be constructed again before it takes another form,
// as the round-trip test does with `answer`.
void DestroyFields(ZelVector_ZelXmppDataField *fields)
{
    ZelVector_ZelXmppDataFieldDestruct(fields);
}

// A submitted form; false when an allocation fails (nothing left behind).
bool MakeForm(ZelVector_ZelXmppDataField *fields, const std::vector<Field> &rows, ZelAllocator *a)
{
    // The vector is constructed here, so callers pass raw storage. After true they must destroy
    // it; after false it has been destroyed already and must not be touched.
    ZelVector_ZelXmppDataFieldConstruct(fields, a);
    for (const auto &row : rows) {
        ZelXmppDataField f;
        // Leaving the loop here does not report the failure by itself; the size check after the
        // loop does. With three rows and a refusal at the second, one field was pushed, 1 differs
        // from 3, and the form is given up.
        if (ZelXmppDataFieldConstruct(&f, a) == nullptr) break;
        // A row with an empty name gets no var attribute at all, which is how the "skipped" case
        // submits a field without a var.
        bool ok = row.first.empty() || ZelXmppDataFieldSetVarCStr(&f, row.first.c_str()) != nullptr;
        ZelVector_ZelString v;
        ZelVector_ZelStringConstruct(&v, a);
        for (const auto &text : row.second) {
            ZelString s;
            // `ok &&` comes first so that after an earlier failure, such as in setting the var, no
            // string is constructed.
            ok = ok && ZelStringConstructCStr(&s, text.c_str(), a) != nullptr;
            // Must leave before the destruct below: at this point `s` was either never constructed
            // or its construction failed.
            if (!ok) break;
            ok = ZelVector_ZelStringPushBack(&v, &s);
            // Runs whether or not the push succeeded, so `s` is released on both paths; a failed
            // push then ends the loop at the next text, or fails the row after the last one.
            ZelStringDestruct(&s);
        }
        // A row without texts gets no value element, rather than an empty list. Requests ask for a
        // field this way, and a submitted field of this kind has to be skipped.
        if (ok && !row.second.empty()) ok = ZelXmppDataFieldSetValue(&f, &v) != nullptr;
        ZelVector_ZelStringDestruct(&v);
        ok = ok && ZelVector_ZelXmppDataFieldPushBack(fields, &f);
        // `v` and `f` are released before `ok` is looked at, so the failure path has only the
        // vector left to clean up.
        ZelXmppDataFieldDestruct(&f);
        if (!ok) {
            DestroyFields(fields);
            return false;
        }
    }
    if (ZelVector_ZelXmppDataFieldSize(fields) != rows.size()) {
        DestroyFields(fields);
        return false;
    }
    return true;
}

// The returned string belongs to the caller, who has to destruct it, as Populate does for its
// three names.
ZelString S(const char *text, ZelAllocator *a)
{
    ZelString s;
    ZelStringConstructCStr(&s, text, a);
    return s;
}

// A room whose every group of the form has something to say.
bool Populate(ZelRoomProperties *p, ZelAllocator *a)
{
    // `ok` gathers every step, and the && chains stop allocating after the first failure. The
    // caller keeps ownership of `p` whatever the result and destructs it either way.
    bool ok = ZelStringAssignCStr(&p->name, "Lobby") && ZelStringAssignCStr(&p->password, "s3cret") &&
              ZelStringAssignCStr(&p->schedule.byDay, "MO") && ZelStringAssignCStr(&p->version, "7");
    ZelString owner = S("olive@localhost", a), banned = S("mallory@localhost", a), eve = S("eve@localhost", a);
    // The two clearances surface as the owners list and the banned list. The two settings for eve
    // end up in different fields, "disableinteractivevideo" and "enablechat", so one participant
    // covers both a disable and an enable list.
    ok = ok && ZelRoomPropertiesSetClearance(p, &owner, ZEL_ROOMCLEARANCE_OWNER) &&
         ZelRoomPropertiesSetClearance(p, &banned, ZEL_ROOMCLEARANCE_OUTCAST) &&
         ZelRoomPropertiesSetProfileParticipantMode(p, &eve, ZEL_SOURCETYPE_InteractiveVideo, ZEL_PROFILECONTROLMODE_AlwaysOff) &&
         ZelRoomPropertiesSetProfileParticipantChatMode(p, &eve, ZEL_PROFILECONTROLMODE_AlwaysOn);
    ZelStringDestruct(&owner);
    ZelStringDestruct(&banned);
    ZelStringDestruct(&eve);
    p->membersOnly = true;
    p->semiAnonymous = true;
    // Above 2147483647 but below 4294967295: it fits an unsigned 32-bit number and would turn
    // negative in a signed one, so a signed step on the way to text or back would show.
    p->maxUsers = 4000000000u;
    p->memberListClearance = ZEL_ROOMCLEARANCE_OWNER;
    p->defaultProfile.sourceRestrictions.modes[ZEL_SOURCETYPE_InteractiveAudio] = ZEL_PROFILECONTROLMODE_AlwaysOff;
    // Creation times count nanoseconds since the Unix epoch. 1700000000 seconds is
    // 2023-11-14T22:13:20Z, the text the round-trip test expects.
    p->creationTime = 1700000000LL * 1000000000LL;
    p->type = ZEL_ROOMTYPE_Scheduled;
    // These are numbers of members, not indexes of form fields: a partial form leaves out a
    // changed value whose bit is missing. One member can feed several fields, so these 11 bits,
    // with the version that needs none, give the 21 fields of the round-trip test.
    for (int bit : {0, 3, 4, 9, 15, 16, 19, 21, 22, 23, 24}) ok = ok && ZelBitSetSet(&p->present, bit);
    return ok;
}

TEST(XmppTranslationTables, PresenceStatesAndShow)
{
    // `show` counts only where `hasShow` is true. States 6 and -1 lie just outside the range on
    // either side and must behave like available, with no show.
    struct Row {
        int state;
        bool hasShow;
        ZelXmppShow show;
    } rows[] = {{0, false, 0}, {1, true, ZEL_XMPPSHOW_Dnd}, {2, true, ZEL_XMPPSHOW_Xa}, {3, true, ZEL_XMPPSHOW_Away},
                {4, false, 0}, {5, true, ZEL_XMPPSHOW_Chat}, {6, false, 0},  {-1, false, 0}};
    for (const Row &r : rows) {
        // Starts at a value no row expects, so a function that returns true without writing its
        // output fails the comparison.
        ZelXmppShow show = 99;
        EXPECT_EQ(ZelXmppShowFromPresenceState(r.state, &show), r.hasShow) << r.state;
        // Unavailable and available both have no show, so there is nothing to convert back; only
        // the four states with a show are checked in both directions.
        if (!r.hasShow) continue;
        EXPECT_EQ(show, r.show) << r.state;
        EXPECT_EQ(ZelXmppPresenceStateFromShow(show), r.state) << r.state;
    }
    // 17 is outside the show table and must land on a defined state, not be passed through.
    EXPECT_EQ(ZelXmppPresenceStateFromShow(17), ZEL_XMPPPRESENCESTATE_Away);
}

// Affiliation and role to clearance and back; values outside the schema's tables (as the
// parser never gives, but a caller might) grant the least standing.
TEST(XmppTranslationTables, ClearancesAffiliationsAndRoles)
{
    using A = ZelXmppMucUserItemAttrsAffiliation;
    using R = ZelXmppMucUserItemAttrsRole;
    // One row for each clearance from 0 to 5, and each pair is the one the reverse function gives,
    // so the same table serves both directions. Member appears twice: with that affiliation the
    // role alone decides between clearance 2 and 3.
    struct Row {
        A affiliation;
        R role;
        ZelRoomClearance clearance;
    } rows[] = {
        {ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Outcast, ZEL_XMPPMUCUSERITEMATTRSROLE_None, ZEL_ROOMCLEARANCE_OUTCAST},
        {ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_None, ZEL_XMPPMUCUSERITEMATTRSROLE_Participant, ZEL_ROOMCLEARANCE_NONMEMBER},
        {ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Member, ZEL_XMPPMUCUSERITEMATTRSROLE_Participant, ZEL_ROOMCLEARANCE_MEMBER},
        {ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Member, ZEL_XMPPMUCUSERITEMATTRSROLE_Moderator, ZEL_ROOMCLEARANCE_MODERATOR},
        {ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Admin, ZEL_XMPPMUCUSERITEMATTRSROLE_Moderator, ZEL_ROOMCLEARANCE_ADMIN},
        {ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Owner, ZEL_XMPPMUCUSERITEMATTRSROLE_Moderator, ZEL_ROOMCLEARANCE_OWNER},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(ZelXmppClearanceFromMucItem(r.affiliation, r.role), r.clearance);
        // Both outputs start at 99 so that a conversion that fills in only one of them is caught.
        A a = 99;
        R role = 99;
        ZelXmppMucItemFromClearance(r.clearance, &a, &role);
        EXPECT_EQ(a, r.affiliation) << r.clearance;
        EXPECT_EQ(role, r.role) << r.clearance;
    }
    // A moderator role never lifts an unknown or absent affiliation.
    EXPECT_EQ(ZelXmppClearanceFromMucItem(ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_None, ZEL_XMPPMUCUSERITEMATTRSROLE_Moderator),
              ZEL_ROOMCLEARANCE_NONMEMBER);
    // The affiliation is looked at before the role: 77 gives clearance 1 even with the moderator
    // role, the same as "none" does.
    EXPECT_EQ(ZelXmppClearanceFromMucItem(77, ZEL_XMPPMUCUSERITEMATTRSROLE_Moderator), ZEL_ROOMCLEARANCE_NONMEMBER);
    A a;
    R role;
    // 42 is no clearance, so it is treated as 1, which gives affiliation none and role
    // participant.
    ZelXmppMucItemFromClearance(42, &a, &role);
    EXPECT_EQ(a, ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_None);
    EXPECT_EQ(role, ZEL_XMPPMUCUSERITEMATTRSROLE_Participant);
}

// Empty properties: 64 fields, each typed and labelled, the media fields grouped per type; only
// the members that always have a text carry a value.
TEST_F(XmppTranslation, CompleteFormOfEmptyProperties)
{
    ZelRoomProperties p;
    ASSERT_NE(ZelRoomPropertiesConstruct(&p, ledger), nullptr);
    ZelVector_ZelXmppDataField fields;
    ZelVector_ZelXmppDataFieldConstruct(&fields, ledger);
    // In a complete form neither change bits nor a request filter anything, so these untouched
    // properties still give every field.
    ASSERT_TRUE(ZelXmppRoomFormFromProperties(&p, &fields, true, nullptr, ledger));
    ASSERT_EQ(ZelVector_ZelXmppDataFieldSize(&fields), 64u);
    const auto read = Read(&fields);
    for (ZelSizeT i = 0; i < 64; ++i) {
        const ZelXmppDataFieldAttrsImpl *a = Attrs(ZelVector_ZelXmppDataFieldAt(&fields, i));
        EXPECT_EQ(a->presence[0] & 7u, 7u) << read[i].first; // label, type and var
        EXPECT_NE(ZelStringLength(&a->label), 0u) << read[i].first;
    }
    // The media fields start at index 40 in groups of three per source type: default, enable,
    // disable. Type t begins at 40 + 3 * t, so the second type starts at 43 and the sixth ends at
    // 40 + 15 + 2 = 57, directly before the chat fields.
    EXPECT_EQ(read[40].first, "muc#roomconfig_defaultinteractiveaudio");
    EXPECT_EQ(read[41].first, "muc#roomconfig_enableinteractiveaudio");
    EXPECT_EQ(read[42].first, "muc#roomconfig_disableinteractiveaudio");
    EXPECT_EQ(read[43].first, "muc#roomconfig_defaultnoninteractiveaudio");
    EXPECT_EQ(read[57].first, "muc#roomconfig_disablenoninteractiveother");
    EXPECT_EQ(read[58].first, "muc#roomconfig_defaultenablechat");
    EXPECT_EQ(read[63].first, "muc#roomconfig_type");
    // A sample by field index. {} means the field is there without a value, as with the empty name
    // or password; numbers, booleans and enumerations do have a text at their defaults. A default
    // restriction mode reads as "1", that is, allowed.
    const std::vector<std::pair<int, std::vector<std::string>>> expected = {
        {0, {}},           {3, {}},        {8, {"0"}},  {18, {}},    {19, {"participant"}}, {21, {"anyone"}},
        {23, {"0"}},       {24, {"0"}},    {25, {}},    {40, {"1"}}, {41, {}},              {58, {"1"}},
        {61, {}},          {62, {}},       {63, {"DEFAULT"}}};
    for (const auto &[i, values] : expected) EXPECT_EQ(read[i].second, values) << read[i].first;
    EXPECT_EQ(std::string(ZelStringCStr(&Attrs(ZelVector_ZelXmppDataFieldAt(&fields, 18))->label)), "The room password");
    // The private text type tells a client's form to hide what is typed, so the password field
    // must not become plain text.
    EXPECT_EQ(Attrs(ZelVector_ZelXmppDataFieldAt(&fields, 18))->type, ZEL_XMPPDATAFIELDATTRSTYPE_TextPrivate);
    DestroyFields(&fields);
    ZelRoomPropertiesDestruct(&p);
}

// A partial form carries the changed members with values, var and values only; the same form
// submitted to empty properties gives the members back.
TEST_F(XmppTranslation, PartialFormRoundTrips)
{
    ZelRoomProperties p;
    ASSERT_NE(ZelRoomPropertiesConstruct(&p, ledger), nullptr);
    ASSERT_TRUE(Populate(&p, ledger));
    ZelVector_ZelXmppDataField fields;
    ZelVector_ZelXmppDataFieldConstruct(&fields, ledger);
    ASSERT_TRUE(ZelXmppRoomFormFromProperties(&p, &fields, false, nullptr, ledger));
    // In form order. The changed restrictions count as one member, so all six media defaults and
    // the chat default appear although only interactive audio was altered; enable and disable
    // lists without a participant have no value and are left out.
    const std::vector<Field> expected = {
        {"muc#roomconfig_roomname", {"Lobby"}},
        {"muc#roomconfig_roomowners", {"olive@localhost"}},
        {"muc#roomconfig_bannedlist", {"mallory@localhost"}},
        {"muc#roomconfig_membersonly", {"1"}},
        {"muc#roomconfig_roomsecret", {"s3cret"}},
        {"muc#roomconfig_getmemberlist", {"moderator", "participant"}},
        {"muc#roomconfig_whois", {"moderators"}},
        {"muc#roomconfig_maxusers", {"4000000000"}},
        {"muc#roomconfig_byday", {"MO"}},
        {"muc#roomconfig_defaultinteractiveaudio", {"0"}},
        {"muc#roomconfig_defaultnoninteractiveaudio", {"1"}},
        {"muc#roomconfig_defaultinteractivevideo", {"1"}},
        {"muc#roomconfig_disableinteractivevideo", {"eve@localhost"}},
        {"muc#roomconfig_defaultnoninteractivevideo", {"1"}},
        {"muc#roomconfig_defaultinteractiveother", {"1"}},
        {"muc#roomconfig_defaultnoninteractiveother", {"1"}},
        {"muc#roomconfig_defaultenablechat", {"1"}},
        {"muc#roomconfig_enablechat", {"eve@localhost"}},
        {"muc#roomconfig_creationtime", {"2023-11-14T22:13:20Z"}},
        {"muc#roomconfig_version", {"7"}},
        {"muc#roomconfig_type", {"SCHEDULED"}},
    };
    EXPECT_EQ(Read(&fields), expected);
    for (ZelSizeT i = 0; i < ZelVector_ZelXmppDataFieldSize(&fields); ++i)
        EXPECT_EQ(Attrs(ZelVector_ZelXmppDataFieldAt(&fields, i))->presence[0] & 3u, 0u); // no label, no type

    // Starts empty, with no change bits of its own, so each bit the second partial form relies on
    // must have been set by applying the first. Equal forms thus prove both the values and the
    // bits.
    ZelRoomProperties back;
    ASSERT_NE(ZelRoomPropertiesConstruct(&back, ledger), nullptr);
    ASSERT_TRUE(ZelXmppRoomPropertiesFromForm(ledger, &back, &fields, ledger));
    ZelVector_ZelXmppDataField again;
    ZelVector_ZelXmppDataFieldConstruct(&again, ledger);
    ASSERT_TRUE(ZelXmppRoomFormFromProperties(&back, &again, false, nullptr, ledger));
    EXPECT_EQ(Read(&again), expected);
    // Compared as numbers too, since equal texts alone would not show a loss below the precision
    // of the text.
    EXPECT_EQ(back.creationTime, p.creationTime);
    EXPECT_EQ(back.maxUsers, 4000000000u);

    // Only the requested field, and only while it has a value and its change bit.
    ZelBitSet requested;
    // The bit set is a vector of 64-bit words underneath, hence the vector's construct and
    // destruct functions.
    ZelVector_ZelUint64Construct(&requested, ledger);
    ZelVector_ZelXmppDataField ask, answer;
    // A request needs only the var, so the room name is asked for without a value. The unknown var
    // has no index, sets no bit and is no error.
    ASSERT_TRUE(MakeForm(&ask, {{"muc#roomconfig_roomname", {}}, {"x-unknown", {}}}, ledger));
    ASSERT_TRUE(ZelXmppRoomFormRequestedFields(&ask, &requested, ledger));
    ZelVector_ZelXmppDataFieldConstruct(&answer, ledger);
    ASSERT_TRUE(ZelXmppRoomFormFromProperties(&p, &answer, false, &requested, ledger));
    // The version counts as changed at all times and has a value here, yet it is absent: the
    // request filter applies to it as well.
    EXPECT_EQ(Read(&answer), (std::vector<Field>{{"muc#roomconfig_roomname", {"Lobby"}}}));
    DestroyFields(&answer);
    ZelVector_ZelXmppDataFieldConstruct(&answer, ledger);
    // The name still holds "Lobby" and is still requested; without its change bit it must be left
    // out, so the answer is empty.
    ASSERT_TRUE(ZelBitSetReset(&p.present, ZEL_ROOMPROPERTY_Name));
    ASSERT_TRUE(ZelXmppRoomFormFromProperties(&p, &answer, false, &requested, ledger));
    EXPECT_TRUE(Read(&answer).empty());

    DestroyFields(&answer);
    DestroyFields(&ask);
    ZelVector_ZelUint64Destruct(&requested);
    DestroyFields(&again);
    ZelRoomPropertiesDestruct(&back);
    DestroyFields(&fields);
    ZelRoomPropertiesDestruct(&p);
}

// What single submitted forms do to empty properties: the form's booleans in both spellings,
// other texts ignored, role lists, the restrictions replaced whole, the first creation time that
// parses, and unknown vars and valueless fields skipped.
TEST_F(XmppTranslation, SubmittedFormsSetTheirMembers)
{
    // Each case applies one form to fresh properties and compares the partial form of the result.
    // As that form shows only changed members, an empty `partial` also proves that an ignored
    // value set no change bit. The version never shows up because it has no value here.
    struct Case {
        const char *what;
        std::vector<Field> form;
        std::vector<Field> partial; // the partial form of the result
    } cases[] = {
        {"true sets", {{"muc#roomconfig_membersonly", {"true"}}}, {{"muc#roomconfig_membersonly", {"1"}}}},
        {"false clears", {{"muc#roomconfig_persistentroom", {"false"}}}, {{"muc#roomconfig_persistentroom", {"0"}}}},
        {"other texts are no boolean", {{"muc#roomconfig_moderatedroom", {"yes"}}}, {}},
        {"roles", {{"muc#roomconfig_getmemberlist", {"participant", "visitor"}}}, {{"muc#roomconfig_getmemberlist", {"participant"}}}},
        {"whois", {{"muc#roomconfig_whois", {"anyone"}}}, {{"muc#roomconfig_whois", {"anyone"}}}},
        {"digits up to the first other", {{"muc#maxhistoryfetch", {"25abc"}}}, {{"muc#maxhistoryfetch", {"25"}}}},
        {"one default replaces the restrictions",
         {{"muc#roomconfig_defaultinteractivevideo", {"1"}}},
         {{"muc#roomconfig_defaultinteractiveaudio", {"1"}},
          {"muc#roomconfig_defaultnoninteractiveaudio", {"1"}},
          {"muc#roomconfig_defaultinteractivevideo", {"1"}},
          {"muc#roomconfig_defaultnoninteractivevideo", {"1"}},
          {"muc#roomconfig_defaultinteractiveother", {"1"}},
          {"muc#roomconfig_defaultnoninteractiveother", {"1"}},
          {"muc#roomconfig_defaultenablechat", {"1"}}}},
        {"first creation time that parses",
         {{"muc#roomconfig_creationtime", {"yesterday"}},
          {"muc#roomconfig_creationtime", {"2024-02-29T12:00:00Z"}},
          {"muc#roomconfig_creationtime", {"2025-01-01T00:00:00Z"}}},
         {{"muc#roomconfig_creationtime", {"2024-02-29T12:00:00Z"}}}},
        {"room type in any case", {{"muc#roomconfig_type", {"topic"}}}, {{"muc#roomconfig_type", {"TOPIC"}}}},
        {"unknown type", {{"muc#roomconfig_type", {"LOUNGE"}}}, {}},
        {"schedule whole", {{"muc#roomconfig_until", {"2030"}}}, {{"muc#roomconfig_until", {"2030"}}}},
        {"skipped", {{"x-unknown", {"1"}}, {"muc#roomconfig_roomname", {}}, {"", {"1"}}}, {}},
    };
    for (const Case &c : cases) {
        // Constructed anew for each case, so no change bit or value carries over from the one
        // before.
        ZelRoomProperties p;
        ASSERT_NE(ZelRoomPropertiesConstruct(&p, ledger), nullptr);
        ZelVector_ZelXmppDataField form, out;
        ASSERT_TRUE(MakeForm(&form, c.form, ledger));
        // True for the ignored and skipped inputs as well: an unreadable text or an unknown var is
        // not a failure, only running out of memory is.
        EXPECT_TRUE(ZelXmppRoomPropertiesFromForm(ledger, &p, &form, ledger)) << c.what;
        ZelVector_ZelXmppDataFieldConstruct(&out, ledger);
        ASSERT_TRUE(ZelXmppRoomFormFromProperties(&p, &out, false, nullptr, ledger));
        EXPECT_EQ(Read(&out), c.partial) << c.what;
        // Always-on and default modes both read "1" in the form, so the partial form cannot tell
        // them apart. The modes are checked directly: the submitted type is always on, the other
        // types and the chat are back at default.
        if (std::string(c.what) == "one default replaces the restrictions") {
            for (int t = 0; t < ZEL_SOURCETYPE_MAX; ++t)
                EXPECT_EQ(p.defaultProfile.sourceRestrictions.modes[t],
                          t == ZEL_SOURCETYPE_InteractiveVideo ? ZEL_PROFILECONTROLMODE_AlwaysOn : ZEL_PROFILECONTROLMODE_Default);
            EXPECT_EQ(p.defaultProfile.chatMode, ZEL_PROFILECONTROLMODE_Default);
        }
        DestroyFields(&out);
        DestroyFields(&form);
        ZelRoomPropertiesDestruct(&p);
    }
}

// Submitting restrictions to a room that had others drops the old participants.
TEST_F(XmppTranslation, RestrictionsReplaceTheOldOnes)
{
    ZelRoomProperties p;
    ASSERT_NE(ZelRoomPropertiesConstruct(&p, ledger), nullptr);
    // Leaves eve with a video and a chat setting and interactive audio off by default, three
    // things the submitted form does not mention.
    ASSERT_TRUE(Populate(&p, ledger));
    ZelVector_ZelXmppDataField form;
    // A single restriction field is enough to replace the whole group, not just the list it names.
    ASSERT_TRUE(MakeForm(&form, {{"muc#roomconfig_enablenoninteractiveother", {"bob@localhost"}}}, ledger));
    ASSERT_TRUE(ZelXmppRoomPropertiesFromForm(ledger, &p, &form, ledger));
    ZelVector_ZelRoomProfileParticipant all;
    ZelVector_ZelRoomProfileParticipantConstruct(&all, ledger);
    ASSERT_TRUE(ZelRoomPropertiesGetProfileParticipants(&p, &all));
    // Only bob remains. A count of two would mean that eve's entry had been merged with the new
    // ones.
    ASSERT_EQ(ZelVector_ZelRoomProfileParticipantSize(&all), 1u);
    const ZelRoomProfileParticipant *bob = ZelVector_ZelRoomProfileParticipantAt(&all, 0);
    EXPECT_STREQ(ZelStringCStr(&bob->name), "bob@localhost");
    EXPECT_EQ(bob->profile.sourceRestrictions.modes[ZEL_SOURCETYPE_NoninteractiveOther], ZEL_PROFILECONTROLMODE_AlwaysOn);
    // Populate had set this to always off. The form has no default for interactive audio, so it
    // falls back to the default mode and does not keep the old one.
    EXPECT_EQ(p.defaultProfile.sourceRestrictions.modes[ZEL_SOURCETYPE_InteractiveAudio], ZEL_PROFILECONTROLMODE_Default);
    ZelVector_ZelRoomProfileParticipantDestruct(&all);
    DestroyFields(&form);
    ZelRoomPropertiesDestruct(&p);
}

// Each conversion under every refused allocation fails cleanly: false, the output vector as it
// was, nothing held.
TEST(XmppTranslationRefusals, EveryConversion)
{
    // The body has to cope with a refusal at any allocation, so each object is used and destructed
    // only after its own construction succeeded.
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelRoomProperties p;
        // Nothing has been built yet, so there is nothing to release on this return.
        if (ZelRoomPropertiesConstruct(&p, l) == nullptr) return;
        if (Populate(&p, l)) {
            // Both shapes take part because they allocate differently: the complete form adds
            // types and labels and includes fields without a value.
            for (bool full : {true, false}) {
                ZelVector_ZelXmppDataField fields;
                ZelVector_ZelXmppDataFieldConstruct(&fields, l);
                // The finished form is then the input of both readers, so refusals reach them too.
                // Their results are ignored, since either outcome is right as long as everything
                // can be released afterwards.
                if (ZelXmppRoomFormFromProperties(&p, &fields, full, nullptr, l)) {
                    ZelRoomProperties back;
                    if (ZelRoomPropertiesConstruct(&back, l) != nullptr) {
                        (void)ZelXmppRoomPropertiesFromForm(l, &back, &fields, l);
                        ZelRoomPropertiesDestruct(&back);
                    }
                    ZelBitSet requested;
                    ZelVector_ZelUint64Construct(&requested, l);
                    (void)ZelXmppRoomFormRequestedFields(&fields, &requested, l);
                    ZelVector_ZelUint64Destruct(&requested);
                } else {
                    // The vector was empty before the call, so size 0 is what "as it was" means
                    // here; fields already appended must have been taken out again.
                    EXPECT_EQ(ZelVector_ZelXmppDataFieldSize(&fields), 0u);
                }
                // Needed on both paths: a failed conversion empties the vector but leaves it
                // constructed.
                DestroyFields(&fields);
            }
        }
        // Also reached when Populate stopped half way, so partly filled properties must be
        // destructible as well.
        ZelRoomPropertiesDestruct(&p);
    });
}

} // namespace
