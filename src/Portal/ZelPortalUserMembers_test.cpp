// The members of the portal user-service types that need more than a field: enumerations read
// from and written as their exact texts, lists that share their items and grow, copy and assign
// by the rules of the list family, open content kept and written back unchanged, and the choice
// groups of the fault detail and of the requests that name their target one of two ways.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xsd/ZelPortalUserProtocolXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelSharingRefusal.h"
#include "common/ZelPortalUserText.h"

namespace portal_user_members_test {
namespace {

using Access = ZelPortalUserProtocolRoomAccessOption;
using Accesses = ZelVector_ZelPortalUserProtocolRoomAccessOption;
using Detail = ZelPortalUserProtocolErrorMessageDetail;
using DetailC0 = ZelPortalUserProtocolErrorMessageDetailC0;
using Fault = ZelPortalUserProtocolErrorMessageParam;

// The expected texts take the namespace from the same constant as the types under test, so a
// changed namespace does not need new literals here.
const std::string kNs = ZELPORTALUSERPROTOCOL_NAMESPACE;
// It begins with a space so that it can follow an element name directly: "<detail" plus kDecl plus
// ">" is a complete start tag. It is built from kNs, which has to stay above it, because objects
// of one source file are initialized in the order of their definitions.
const std::string kDecl = " xmlns=\"" + kNs + "\"";

using Convert = ZelBool (*)(void *, const ZelString *);
using Validate = ZelBool (*)(const void *, const ZelString *);

// The table pairs accepted texts with near misses: another case ("pin"), a blank before or after
// ("PIN "), a prefix ("PI"), the empty text, and a different separator ("zh-CN" beside "zh_CN").
// Trimming, case folding or prefix matching in a conversion would make one of these rows fail.
TEST(PortalUserEnumerations, TextsAreComparedExactlyInCodeOrder)
{
    // One row runs a conversion and a validation over the same text. The type name serves only the
    // failure messages, where it tells rows of different enumerations apart.
    struct Case {
        const char *type;
        // The conversion takes its target as an untyped pointer, which is what lets functions of
        // different enumerations share this table. The loop passes the address of a ZelUint32, so
        // a type listed here must have a value of that size.
        Convert convert;
        Validate validate;
        const char *text;
        bool known;
        // Read only in rows whose text is known. The 0 in the other rows is a filler, since the
        // loop then expects the starting value 77 instead.
        ZelUint32 code;
    } cases[] = {
        {"AccessOptionName", ZelPortalUserProtocolAccessOptionNameConvXml2C, ZelPortalUserProtocolAccessOptionNameValidateXml, "PIN", true, 2},
        {"AccessOptionName", ZelPortalUserProtocolAccessOptionNameConvXml2C, ZelPortalUserProtocolAccessOptionNameValidateXml, "dial-in-Number", true, 3},
        {"AccessOptionName", ZelPortalUserProtocolAccessOptionNameConvXml2C, ZelPortalUserProtocolAccessOptionNameValidateXml, "roomURL", true, 0},
        {"AccessOptionName", ZelPortalUserProtocolAccessOptionNameConvXml2C, ZelPortalUserProtocolAccessOptionNameValidateXml, "pin", false, 0},
        {"AccessOptionName", ZelPortalUserProtocolAccessOptionNameConvXml2C, ZelPortalUserProtocolAccessOptionNameValidateXml, " PIN", false, 0},
        {"AccessOptionName", ZelPortalUserProtocolAccessOptionNameConvXml2C, ZelPortalUserProtocolAccessOptionNameValidateXml, "PIN ", false, 0},
        {"AccessOptionName", ZelPortalUserProtocolAccessOptionNameConvXml2C, ZelPortalUserProtocolAccessOptionNameValidateXml, "", false, 0},
        {"AccessOptionName", ZelPortalUserProtocolAccessOptionNameConvXml2C, ZelPortalUserProtocolAccessOptionNameValidateXml, "PI", false, 0},
        {"Language", ZelPortalUserProtocolLanguageConvXml2C, ZelPortalUserProtocolLanguageValidateXml, "pt", true, 7},
        {"Language", ZelPortalUserProtocolLanguageConvXml2C, ZelPortalUserProtocolLanguageValidateXml, "zh_CN", true, 8},
        {"Language", ZelPortalUserProtocolLanguageConvXml2C, ZelPortalUserProtocolLanguageValidateXml, "fi", true, 9},
        {"Language", ZelPortalUserProtocolLanguageConvXml2C, ZelPortalUserProtocolLanguageValidateXml, "zh_TW", true, 11},
        {"Language", ZelPortalUserProtocolLanguageConvXml2C, ZelPortalUserProtocolLanguageValidateXml, "zh-CN", false, 0},
        {"ClientType", ZelPortalUserProtocolClientTypeConvXml2C, ZelPortalUserProtocolClientTypeValidateXml, "W", true, 0},
        {"ClientType", ZelPortalUserProtocolClientTypeConvXml2C, ZelPortalUserProtocolClientTypeValidateXml, "D", true, 19},
        {"ClientType", ZelPortalUserProtocolClientTypeConvXml2C, ZelPortalUserProtocolClientTypeValidateXml, "d", false, 0},
        {"OK", ZelPortalUserProtocolOKConvXml2C, ZelPortalUserProtocolOKValidateXml, "OK", true, 0},
        {"OK", ZelPortalUserProtocolOKConvXml2C, ZelPortalUserProtocolOKValidateXml, "ok", false, 0},
        {"SortDir", ZelPortalUserProtocolSortDirConvXml2C, ZelPortalUserProtocolSortDirValidateXml, "DESC", true, 1},
        {"SortDir", ZelPortalUserProtocolSortDirConvXml2C, ZelPortalUserProtocolSortDirValidateXml, "asc", false, 0},
        {"MemberStatus", ZelPortalUserProtocolMemberStatusConvXml2C, ZelPortalUserProtocolMemberStatusValidateXml, "AlertCancelled", true, 9},
        {"RoomStatus", ZelPortalUserProtocolRoomStatusConvXml2C, ZelPortalUserProtocolRoomStatusValidateXml, "Occupied", true, 2},
        {"MemberMode", ZelPortalUserProtocolMemberModeConvXml2C, ZelPortalUserProtocolMemberModeValidateXml, "DoNotDisturb", true, 2},
        {"EntityType", ZelPortalUserProtocolEntityTypeConvXml2C, ZelPortalUserProtocolEntityTypeValidateXml, "Legacy", true, 2},
    };
    for (const Case &c : cases) {
        ZelString text;
        // A fatal check, because the steps below would otherwise work on a string that was never
        // built.
        ASSERT_NE(ZelStringConstructCStr(&text, c.text, ZelAllocatorGetDefault()), nullptr);
        // The start value must differ from the codes in the table, the largest of which is 19.
        // Starting at 0 would hide a conversion that wrongly stores the first value for an unknown
        // text.
        ZelUint32 value = 77; // a text that is none of the values leaves the value as it was
        EXPECT_EQ(c.convert(&value, &text) != 0, c.known) << c.type << " " << c.text;
        EXPECT_EQ(value, c.known ? c.code : 77u) << c.type << " " << c.text;
        // Validation and conversion answer different questions: "pin" passes here although the
        // conversion above refuses it. A caller that must detect unknown texts has to look at the
        // conversion's result.
        EXPECT_TRUE(c.validate(nullptr, &text)) << c.type << " " << c.text; // every text is valid
        ZelStringDestruct(&text);
    }
    // This differs from the row with the empty text, whose string is constructed from "". The
    // conversion has to cope with a string that has no characters to compare at all, and again
    // leaves the value alone.
    ZelString none;
    ZelStringConstructDefault(&none, ZelAllocatorGetDefault()); // a string without a buffer
    ZelUint32 value = 5;
    EXPECT_FALSE(ZelPortalUserProtocolAccessOptionNameConvXml2C(&value, &none));
    EXPECT_EQ(value, 5u);

    // The constants carry the codes; "-" in a text is written "_".
    EXPECT_EQ(ZEL_PORTALUSERPROTOCOL_ACCESSOPTIONNAME_PIN, 2);
    // The constants keep the upper and lower case of their texts, so dial-in-Number becomes
    // dial_in_Number and not an all-capitals name. The numbers are spelled out here so that a
    // reordering of the values is noticed.
    EXPECT_EQ(ZEL_PORTALUSERPROTOCOL_ACCESSOPTIONNAME_dial_in_Number, 3);
    EXPECT_EQ(ZEL_PORTALUSERPROTOCOL_LANGUAGE_zh_CN, 8);
    EXPECT_EQ(ZEL_PORTALUSERPROTOCOL_CLIENTTYPE_D, 19);
    EXPECT_EQ(ZEL_PORTALUSERPROTOCOL_MEMBERSTATUS_Online, 1);
    EXPECT_EQ(ZEL_PORTALUSERPROTOCOL_OK_OK, 0);
}

// The parser's conversion, reached through the enumeration's type record: a text that is none of
// the values reads as the default (the first value) and is reported.
TEST(PortalUserEnumerations, AnUnknownTextReadByTheParserIsTheDefaultWithAWarning)
{
    // The type record is used between initialization and the matching uninitialize call. The inner
    // block makes the log capture and the string end before the library is shut down.
    ASSERT_TRUE(ZelXmlInitialize());
    {
        ZelLogCapture log("warning@ZelXsdParser");
        // This goes through the base type's convXml2C member instead of the enumeration's own
        // function. The two treat an unknown text differently: the direct function returns false
        // and keeps the value, this one returns true and stores the default.
        const ZelXsdBaseType *base = ZelPortalUserProtocolLanguageTypeRef.simple->baseType;
        ZelString text;
        ASSERT_NE(ZelStringConstructCStr(&text, "zh-CN", ZelAllocatorGetDefault()), nullptr);
        // Starting from a value other than the expected one shows that the default is really
        // stored, and not merely left in place.
        ZelUint32 value = ZEL_PORTALUSERPROTOCOL_LANGUAGE_tr;
        EXPECT_TRUE(base->convXml2C(&value, &text));
        EXPECT_EQ(value, static_cast<ZelUint32>(ZEL_PORTALUSERPROTOCOL_LANGUAGE_en));
        // The whole message is matched, with the refused text, the type and the substitute, and it
        // must appear exactly once for the one conversion.
        EXPECT_EQ(log.Count("Unknown value \"zh-CN\" of enumeration ZelPortalUserProtocolLanguage taken as \"en\""), 1u);
        ZelStringDestruct(&text);
    }
    ZelXmlUninitialize();
}

// A code without a text still gets its element, but an empty one, so 7 gives
// "<accessOption></accessOption>". With an empty or null element name, the bare text is written
// without tags.
TEST(PortalUserEnumerations, WrittenAsTheirTextsAndNothingForACodeThatIsNoValue)
{
    struct Case {
        // The codes 7 and 0xFFFFFFFF lie above the four access option names, which end at 3. The
        // largest unsigned number is included because it would turn into -1 in a signed comparison
        // and slip past a test of the upper bound alone.
        ZelUint32 code;
        const char *name;
        std::string expected;
    } cases[] = {
        {1, "accessOption", "<accessOption>extension</accessOption>"},
        {3, "accessOption", "<accessOption>dial-in-Number</accessOption>"},
        {7, "accessOption", "<accessOption></accessOption>"},
        {0xFFFFFFFFu, "accessOption", "<accessOption></accessOption>"},
        {1, "", "extension"},
        {1, nullptr, "extension"},
    };
    for (const Case &c : cases) {
        // The encoder takes the address of the value, so the code is first stored in an object of
        // the enumeration's own type.
        const ZelPortalUserProtocolAccessOptionName v = c.code;
        EXPECT_EQ(zeltest::PortalWrite(ZelPortalUserProtocolAccessOptionNameEncode, &v, c.name, "", ""), c.expected) << c.code;
    }
    // Default construction gives the first value, code 0, which for this type is the text "OK". A
    // response can thus be written without setting anything.
    ZelPortalUserProtocolOK ok;
    ZelPortalUserProtocolOKConstructDefault(&ok);
    EXPECT_EQ(zeltest::PortalWrite(ZelPortalUserProtocolOKEncode, &ok, "OK", "", ""), "<OK>OK</OK>");
    // The 9 is no value of this enumeration, so the comparison after the copy can succeed only if
    // the copy has overwritten it.
    ZelPortalUserProtocolOK copy = 9;
    ZelPortalUserProtocolOKConstructCopy(&copy, &ok);
    EXPECT_EQ(copy, ok);
}

// A list of n access options, each a value that the list alone holds.
void Fill(Accesses *list, int n, ZelAllocator *a)
{
    // The list is constructed here, so callers pass raw storage. Passing a list that already holds
    // items would lose them without releasing their references.
    ZelVector_ZelPortalUserProtocolRoomAccessOptionConstruct(list, a);
    for (int i = 0; i < n; ++i) {
        Access x;
        // The name code runs through 0 to 3 and starts again, while the value text keeps counting.
        // Item 1 is "extension" with "1", and item 5 would be "extension" with "5". The exact
        // output expected by the assignment test below relies on this.
        ASSERT_NE(ZelPortalUserProtocolRoomAccessOptionConstruct(&x, static_cast<ZelUint32>(i % 4), std::to_string(i).c_str(), a),
                  nullptr);
        ASSERT_TRUE(ZelVector_ZelPortalUserProtocolRoomAccessOptionPushBack(list, &x));
        // The list took its own reference when the item was pushed. Dropping the local one leaves
        // a use count of 1 per item, and the tests count from that base.
        ZelPortalUserProtocolRoomAccessOptionDestruct(&x);
    }
}

// The difference is taken between item pointers, so it counts items and not bytes. For a list
// without storage both pointers are null and the result is 0.
std::size_t Capacity(const Accesses *l) { return static_cast<std::size_t>(l->capEnd - l->begin); }
std::size_t Size(const Accesses *l) { return static_cast<std::size_t>(l->end - l->begin); }

// Lists hold handles to counted records. Copying a list therefore allocates storage for the
// handles and raises the use counts, while the records themselves are not duplicated.
TEST(PortalUserLists, GrowByDoublingAndCopiesShareTheItems)
{
    ZelLedgerAllocator ledger;
    Accesses list;
    ZelVector_ZelPortalUserProtocolRoomAccessOptionConstruct(&list, ledger);
    Access x;
    ASSERT_NE(ZelPortalUserProtocolRoomAccessOptionConstruct(&x, ZEL_PORTALUSERPROTOCOL_ACCESSOPTIONNAME_PIN, "1", ledger), nullptr);
    // The entry at index i is the capacity after push i + 1. The first push makes room for two,
    // and the third, fifth and ninth pushes find the storage full and double it to 4, 8 and 16.
    const std::size_t capacities[] = {2, 2, 4, 4, 8, 8, 8, 8, 16};
    for (std::size_t expected : capacities) {
        ASSERT_TRUE(ZelVector_ZelPortalUserProtocolRoomAccessOptionPushBack(&list, &x));
        EXPECT_EQ(Capacity(&list), expected);
    }
    // The same handle was pushed nine times, so there are nine references from the list and one
    // from x. The moves to larger storage at 4, 8 and 16 must not add or lose any.
    EXPECT_EQ(zeltest::PortalUses(&x), 10);
    // The ledger's request count is compared around the call, because an unchanged capacity alone
    // would not show whether storage was needlessly allocated again.
    const std::size_t before = ledger.requests();
    EXPECT_TRUE(ZelVector_ZelPortalUserProtocolRoomAccessOptionReserve(&list, 3)); // below the capacity
    EXPECT_EQ(ledger.requests(), before);
    EXPECT_EQ(Capacity(&list), 16u);
    ZelVector_ZelPortalUserProtocolRoomAccessOptionDestruct(&list);
    EXPECT_EQ(zeltest::PortalUses(&x), 1);
    ZelPortalUserProtocolRoomAccessOptionDestruct(&x);

    Accesses two, copy;
    Fill(&two, 2, ledger);
    ASSERT_NE(ZelVector_ZelPortalUserProtocolRoomAccessOptionConstructCopy(&copy, &two), nullptr);
    EXPECT_EQ(Capacity(&copy), 2u);
    EXPECT_EQ(zeltest::PortalUses(&two.begin[0]), 2);
    EXPECT_EQ(zeltest::PortalUses(&two.begin[1]), 2);
    // Equal record pointers prove the sharing directly, while the use counts above show that it is
    // also accounted for.
    EXPECT_EQ(copy.begin[1].sp.object, two.begin[1].sp.object);
    ZelVector_ZelPortalUserProtocolRoomAccessOptionDestruct(&copy);
    EXPECT_EQ(zeltest::PortalUses(&two.begin[0]), 1);
    EXPECT_EQ(zeltest::PortalUses(&two.begin[1]), 1);

    // A list whose items were all removed keeps its storage; a copy of it has none.
    ZelVector_ZelPortalUserProtocolRoomAccessOptionClear(&two);
    EXPECT_EQ(Capacity(&two), 2u);
    // The variable copy was destructed above, so it is raw storage again and may be constructed a
    // second time. Assigning to it instead would be wrong at this point.
    ASSERT_NE(ZelVector_ZelPortalUserProtocolRoomAccessOptionConstructCopy(&copy, &two), nullptr);
    EXPECT_EQ(copy.begin, nullptr);
    EXPECT_EQ(copy.capEnd, nullptr);
    ZelVector_ZelPortalUserProtocolRoomAccessOptionDestruct(&copy);
    ZelVector_ZelPortalUserProtocolRoomAccessOptionDestruct(&two);
    // All lists and handles built from the ledger must be gone before this line. A missing
    // destruct call or a lost reference shows up here as a nonzero count.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Assignment has two paths. If the items fit the present capacity, the storage stays and the
// handles are replaced in place; otherwise new storage is allocated for exactly the number of
// items. Both paths must release the references that the target held before.
TEST(PortalUserLists, AssignReusesTheStorageWhenItFitsAndReleasesTheSurplusLastFirst)
{
    ZelLedgerAllocator ledger;
    Accesses three, one, five;
    Fill(&three, 3, ledger);
    // Growth by doubling already gives 4 for three items. Asking for it explicitly fixes the
    // capacity that the checks below count on, even if the growth rule should change.
    ASSERT_TRUE(ZelVector_ZelPortalUserProtocolRoomAccessOptionReserve(&three, 4));
    Fill(&one, 1, ledger);
    Fill(&five, 5, ledger);
    // The bare addresses are noted before the assignment, since the list no longer leads to these
    // records afterwards. They are used only to ask the ledger about them and are not dereferenced
    // here.
    const std::vector<const void *> held = {three.begin[0].sp.object, three.begin[1].sp.object, three.begin[2].sp.object};
    const Access *storage = three.begin;

    ASSERT_EQ(ZelVector_ZelPortalUserProtocolRoomAccessOptionAssign(&three, &one), &three);
    EXPECT_EQ(three.begin, storage);
    EXPECT_EQ(Capacity(&three), 4u);
    ASSERT_EQ(Size(&three), 1u);
    EXPECT_EQ(three.begin[0].sp.object, one.begin[0].sp.object);
    EXPECT_EQ(zeltest::PortalUses(&one.begin[0]), 2);
    for (const void *record : held) EXPECT_FALSE(ledger.owns(record)); // released, each the last holder

    // Five items do not fit the capacity of 4. The new capacity is 5, the number of items copied,
    // and not the 8 that the source list reached by doubling.
    ASSERT_EQ(ZelVector_ZelPortalUserProtocolRoomAccessOptionAssign(&three, &five), &three);
    EXPECT_EQ(Capacity(&three), 5u);
    ASSERT_EQ(Size(&three), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(three.begin[i].sp.object, five.begin[i].sp.object);
    // Only the list named one still holds its item, so the path that changes the storage has also
    // released the old contents.
    EXPECT_EQ(zeltest::PortalUses(&one.begin[0]), 1);
    // Assigning a list to itself must not release the items before they are taken over again. The
    // count of 2 below, one use from five and one from three, shows that nothing was gained or
    // lost.
    EXPECT_EQ(ZelVector_ZelPortalUserProtocolRoomAccessOptionAssign(&three, &three), &three);
    EXPECT_EQ(zeltest::PortalUses(&five.begin[4]), 2);

    // A setter replaces a member's list whole: two items over three leaves two.
    ZelPortalUserProtocolRoomAccessOptionsResponse r;
    ASSERT_NE(ZelPortalUserProtocolRoomAccessOptionsResponseConstruct(&r, &five, ledger), nullptr);
    Accesses two;
    Fill(&two, 2, ledger);
    // The returned pointer leads to the list inside the response, not to the caller's list. It is
    // usable only until the response is destructed below.
    const Accesses *member = ZelPortalUserProtocolRoomAccessOptionsResponseSetRoomAccessOption(&r, &two);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(Size(member), 2u);
    // The member was built from five items and so has room for five. Setting two items reuses that
    // storage, by the same rule as the assignment above.
    EXPECT_EQ(Capacity(member), 5u);
    EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolRoomAccessOptionsResponseEncode, &r, "RoomAccessOptionsResponse"),
              "<RoomAccessOptionsResponse" + kDecl +
                  "><RoomAccessOption><accessOption>roomURL</accessOption><value>0</value></RoomAccessOption>"
                  "<RoomAccessOption><accessOption>extension</accessOption><value>1</value></RoomAccessOption>"
                  "</RoomAccessOptionsResponse>");
    ZelPortalUserProtocolRoomAccessOptionsResponseDestruct(&r);
    for (Accesses *l : {&two, &three, &one, &five}) ZelVector_ZelPortalUserProtocolRoomAccessOptionDestruct(l);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// A list or open content whose copy is refused: the member that was absent stays absent, one
// that was present keeps its items, and nothing is left outstanding.
TEST(PortalUserLists, RefusedCopiesLeaveTheMemberAsItWas)
{
    // The entity comes from the default allocator, so building it is not among the refused
    // allocations. It outlives all rounds, and its use count can be checked once at the end.
    ZelPortalUserProtocolEntity e;
    ASSERT_NE(ZelPortalUserProtocolEntityConstruct(&e, "e", ZEL_PORTALUSERPROTOCOL_ENTITYTYPE_Member, "n", "1",
                                                   ZelAllocatorGetDefault()),
              nullptr);
    // The body runs once per round with a ledger of its own. Failures are expected here, so they
    // are handled with plain conditions instead of fatal checks, and each path has to destruct
    // exactly what it managed to construct.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelPortalUserProtocolGetParticipantsResponseS0 g;
        // Nothing else has been built at this point, so a refused construction can simply end the
        // round.
        if (ZelPortalUserProtocolGetParticipantsResponseS0ConstructDefault(&g, ledger) == nullptr) return;
        ZelVector_ZelPortalUserProtocolEntity list;
        ZelVector_ZelPortalUserProtocolEntityConstruct(&list, ledger);
        if (ZelVector_ZelPortalUserProtocolEntityPushBack(&list, &e) && ZelVector_ZelPortalUserProtocolEntityPushBack(&list, &e)) {
            if (ZelPortalUserProtocolGetParticipantsResponseS0SetEntity(&g, &list) == nullptr) {
                EXPECT_FALSE(ZelPortalUserProtocolGetParticipantsResponseS0HasEntity(&g));
            } else {
                // Present now: a longer list (when it could grow) that needs new storage either
                // replaces the member's list or leaves it as it was.
                (void)ZelVector_ZelPortalUserProtocolEntityPushBack(&list, &e);
                // The pointer is read again after the second setter call. That relies on g being
                // the only handle to its record, so that no copy-on-write moves the member to
                // another one.
                const auto *member = &ZelPortalUserProtocolGetParticipantsResponseS0GetImpl_(&g)->Entity;
                const std::size_t before = static_cast<std::size_t>(member->end - member->begin);
                if (ZelPortalUserProtocolGetParticipantsResponseS0SetEntity(&g, &list) == nullptr) {
                    EXPECT_EQ(static_cast<std::size_t>(member->end - member->begin), before);
                }
                EXPECT_TRUE(ZelPortalUserProtocolGetParticipantsResponseS0HasEntity(&g));
            }
        }
        // This is reached whether the pushes and setters went through or not, because the list was
        // constructed in any case and may hold one, two or three references to e.
        ZelVector_ZelPortalUserProtocolEntityDestruct(&list);
        ZelPortalUserProtocolGetParticipantsResponseS0Destruct(&g);

        ZelPortalUserProtocolRoomAccessOptionS0 o;
        // The second half repeats the check for open content. Returning here leaves nothing
        // behind, since the list and g of the first half are already destructed.
        if (ZelPortalUserProtocolRoomAccessOptionS0ConstructDefault(&o, ledger) == nullptr) return;
        ZelVector_ZelString any;
        ZelVector_ZelStringConstruct(&any, ledger);
        ZelString s;
        if (ZelStringConstructCStr(&s, "<extra>1</extra>", ledger) != nullptr) {
            if (ZelVector_ZelStringPushBack(&any, &s) && ZelPortalUserProtocolRoomAccessOptionS0SetAny(&o, &any) == nullptr) {
                EXPECT_FALSE(ZelPortalUserProtocolRoomAccessOptionS0HasAny(&o));
            }
            // The string is destructed only inside the branch in which its construction succeeded.
            ZelStringDestruct(&s);
        }
        ZelVector_ZelStringDestruct(&any);
        ZelPortalUserProtocolRoomAccessOptionS0Destruct(&o);
    });
    // A minimum number of rounds guards against a test that passes because hardly any allocation
    // was refused.
    EXPECT_GT(rounds, 5u);
    // After all rounds only the local handle is left, so the lists of the failed rounds gave their
    // references back too.
    EXPECT_EQ(zeltest::PortalUses(&e), 1);
    ZelPortalUserProtocolEntityDestruct(&e);
}

// The list is not destructed here. Its storage passes to the caller with the returned struct, and
// the caller has to destruct it.
ZelVector_ZelString Strings(std::initializer_list<const char *> texts)
{
    ZelVector_ZelString v;
    ZelVector_ZelStringConstruct(&v, ZelAllocatorGetDefault());
    for (const char *t : texts) {
        ZelString s;
        ZelStringConstructCStr(&s, t, ZelAllocatorGetDefault());
        ZelVector_ZelStringPushBack(&v, &s);
        ZelStringDestruct(&s);
    }
    return v;
}

TEST(PortalUserOpenContent, KeptInOrderAndWrittenUnchangedAfterTheTypedMembers)
{
    Access a;
    ASSERT_NE(ZelPortalUserProtocolRoomAccessOptionConstruct(&a, ZEL_PORTALUSERPROTOCOL_ACCESSOPTIONNAME_dial_in_Number, "+1 555",
                                                              ZelAllocatorGetDefault()),
              nullptr);
    // With the namespace given in both arguments, the outer element declares it once and the
    // children inherit it without a declaration of their own.
    const auto write = [](const Access *x) {
        return zeltest::PortalWrite(ZelPortalUserProtocolRoomAccessOptionEncode, x, "RoomAccessOption", kNs.c_str(), kNs.c_str());
    };
    const std::string typed = "<accessOption>dial-in-Number</accessOption><value>+1 555</value>";
    EXPECT_EQ(write(&a), "<RoomAccessOption" + kDecl + ">" + typed + "</RoomAccessOption>");

    // Setting an empty list makes the open content present, yet the output stays the same as
    // without it. Presence therefore cannot be read off the written text.
    ZelVector_ZelString none = Strings({});
    ASSERT_NE(ZelPortalUserProtocolRoomAccessOptionSetAny(&a, &none), nullptr);
    EXPECT_TRUE(ZelPortalUserProtocolRoomAccessOptionS0HasAny(&ZelPortalUserProtocolRoomAccessOptionGetImpl_(&a)->content));
    EXPECT_EQ(write(&a), "<RoomAccessOption" + kDecl + ">" + typed + "</RoomAccessOption>");

    // From here on two handles share one record. The next setter on a has to copy the record
    // first, or the new content would also appear in what shared writes.
    Access shared;
    ZelPortalUserProtocolRoomAccessOptionConstructCopy(&shared, &a);
    // The first string holds a bare "<" in its text, which is not well-formed XML. It shows that
    // open content is passed through without parsing or escaping, so whoever supplies it must
    // supply finished markup. Typed text, in contrast, is escaped.
    ZelVector_ZelString two = Strings({"<note>a<b</note>", "<x:y xmlns:x=\"urn:x\"/>"});
    const ZelVector_ZelString *stored = ZelPortalUserProtocolRoomAccessOptionSetAny(&a, &two);
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored->begin[0].buf, two.begin[0].buf); // the strings are copied
    EXPECT_EQ(write(&a), "<RoomAccessOption" + kDecl + ">" + typed +
                             "<note>a<b</note><x:y xmlns:x=\"urn:x\"/></RoomAccessOption>");
    EXPECT_EQ(write(&shared), "<RoomAccessOption" + kDecl + ">" + typed + "</RoomAccessOption>");
    for (ZelVector_ZelString *v : {&none, &two}) ZelVector_ZelStringDestruct(v);
    ZelPortalUserProtocolRoomAccessOptionDestruct(&shared);
    ZelPortalUserProtocolRoomAccessOptionDestruct(&a);
}

// This reaches the group inside the detail's record and does not copy the record. If the detail is
// shared, a caller must unshare it first, or a change to the group would reach the other holders
// as well. The pointer is fetched anew for each use because unsharing moves the group to another
// record.
DetailC0 *Group(Detail *d) { return zeltest::PortalMut(&ZelPortalUserProtocolErrorMessageDetailGetImpl_(d)->content); }

TEST(PortalUserChoices, EachFaultHasItsAlternativeAndIsWrittenUnderItsName)
{
    using Setter = Fault *(*)(DetailC0 *, const Fault *);
    // A row ties together three things that must agree: the setter, the alternative it selects and
    // the element name that is written. A setter wired to a neighbouring alternative fails on the
    // choice or on the name.
    const struct {
        Setter set;
        ZelPortalUserProtocolErrorMessageDetailC0Choice choice;
        const char *element;
    } faults[] = {
        {ZelPortalUserProtocolErrorMessageDetailC0SetGeneralFault, ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_GeneralFault, "GeneralFault"},
        {ZelPortalUserProtocolErrorMessageDetailC0SetInvalidArgumentFault, ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_InvalidArgumentFault, "InvalidArgumentFault"},
        {ZelPortalUserProtocolErrorMessageDetailC0SetWrongPINFault, ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_WrongPINFault, "WrongPINFault"},
        {ZelPortalUserProtocolErrorMessageDetailC0SetConferenceLockedFault, ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_ConferenceLockedFault, "ConferenceLockedFault"},
        {ZelPortalUserProtocolErrorMessageDetailC0SetResourceNotAvailableFault, ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_ResourceNotAvailableFault, "ResourceNotAvailableFault"},
        {ZelPortalUserProtocolErrorMessageDetailC0SetAccessRestrictedFault, ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_AccessRestrictedFault, "AccessRestrictedFault"},
        {ZelPortalUserProtocolErrorMessageDetailC0SetInvalidModeratorPINFormatFault, ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_InvalidModeratorPINFormatFault, "InvalidModeratorPINFormatFault"},
        {ZelPortalUserProtocolErrorMessageDetailC0SetControlMeetingFault, ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_ControlMeetingFault, "ControlMeetingFault"},
        {ZelPortalUserProtocolErrorMessageDetailC0SetScheduledRoomCreationFault, ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_ScheduledRoomCreationFault, "ScheduledRoomCreationFault"},
        {ZelPortalUserProtocolErrorMessageDetailC0SetEndpointNotBoundFault, ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_EndpointNotBoundFault, "EndpointNotBoundFault"},
        {ZelPortalUserProtocolErrorMessageDetailC0SetInPointToPointCallFault, ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_InPointToPointCallFault, "InPointToPointCallFault"},
        {ZelPortalUserProtocolErrorMessageDetailC0SetPrefixNotConfiguredException, ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_PrefixNotConfiguredException, "PrefixNotConfiguredException"},
        {ZelPortalUserProtocolErrorMessageDetailC0SetFeatureNotAvailableFault, ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_FeatureNotAvailableFault, "FeatureNotAvailableFault"},
        {ZelPortalUserProtocolErrorMessageDetailC0SetTesmoReplayNotAvailableFault, ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_TesmoReplayNotAvailableFault, "TesmoReplayNotAvailableFault"},
        {ZelPortalUserProtocolErrorMessageDetailC0SetPrefixNotConfiguredFault, ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_PrefixNotConfiguredFault, "PrefixNotConfiguredFault"},
    };
    std::vector<ZelUint32> seen;
    Detail d;
    ASSERT_NE(ZelPortalUserProtocolErrorMessageDetailConstructDefault(&d, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelPortalUserProtocolErrorMessageDetailC0GetChoice(Group(&d)),
              static_cast<ZelUint32>(ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_None));
    // One detail goes through the whole table, so each fault after the first also replaces the one
    // before it.
    for (const auto &f : faults) {
        Fault value;
        ASSERT_NE(ZelPortalUserProtocolErrorMessageParamConstructDefault(&value, ZelAllocatorGetDefault()), nullptr);
        // The element name doubles as the message. The output then shows that the written value
        // belongs to this fault and is not left from the previous row.
        ASSERT_NE(ZelPortalUserProtocolErrorMessageParamSetErrorMessage(&value, f.element), nullptr);
        const Fault *held = f.set(Group(&d), &value);
        ASSERT_NE(held, nullptr) << f.element;
        EXPECT_EQ(held->sp.object, value.sp.object); // the group shares the caller's value
        EXPECT_EQ(zeltest::PortalUses(&value), 2);
        EXPECT_EQ(ZelPortalUserProtocolErrorMessageDetailC0GetChoice(Group(&d)), f.choice);
        seen.push_back(f.choice);
        EXPECT_EQ(zeltest::PortalWrite(ZelPortalUserProtocolErrorMessageDetailEncode, &d, "detail", "", ""),
                  std::string("<detail><") + f.element + kDecl + "><ErrorMessage>" + f.element + "</ErrorMessage></" +
                      f.element + "></detail>");
        // The group keeps the last reference to the value, which ends when the next setter
        // replaces it or when the detail is destructed.
        ZelPortalUserProtocolErrorMessageParamDestruct(&value);
    }
    // GeneralFault must be 1 and PrefixNotConfiguredFault 15. The rows have to stay in the order
    // of the alternatives, so a new one goes to its own place in the table.
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i + 1); // the alternatives from 1 in order
    ZelPortalUserProtocolErrorMessageDetailDestruct(&d);
}

TEST(PortalUserChoices, ASecondFaultDropsTheFirstAndSharedGroupsKeepTheirOwn)
{
    ZelLedgerAllocator ledger;
    Detail d, other;
    Fault general, pin;
    ASSERT_NE(ZelPortalUserProtocolErrorMessageDetailConstructDefault(&d, ledger), nullptr);
    ASSERT_NE(ZelPortalUserProtocolErrorMessageParamConstructDefault(&general, ledger), nullptr);
    ASSERT_NE(ZelPortalUserProtocolErrorMessageParamConstructDefault(&pin, ledger), nullptr);
    ASSERT_NE(ZelPortalUserProtocolErrorMessageDetailC0SetGeneralFault(Group(&d), &general), nullptr);
    EXPECT_EQ(zeltest::PortalUses(&general), 2);
    // Only the outer record is shared by this copy. The group is not duplicated, so the use count
    // of general stays at 2.
    ZelPortalUserProtocolErrorMessageDetailConstructCopy(&other, &d);

    // Through the shared detail: the detail and then its group are copied first.
    ASSERT_TRUE(ZelPortalUserProtocolErrorMessageDetailUnshare_(&d));
    ASSERT_NE(ZelPortalUserProtocolErrorMessageDetailC0SetWrongPINFault(Group(&d), &pin), nullptr);
    EXPECT_EQ(ZelPortalUserProtocolErrorMessageDetailC0GetChoice(Group(&d)),
              static_cast<ZelUint32>(ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_WrongPINFault));
    EXPECT_EQ(ZelPortalUserProtocolErrorMessageDetailC0GetChoice(Group(&other)),
              static_cast<ZelUint32>(ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_GeneralFault));
    // With the portal namespace as the last argument the fault element is written without a
    // declaration, whereas the previous test passes an empty text there and gets one. The fault
    // has no message set, so its element is empty.
    EXPECT_EQ(zeltest::PortalWrite(ZelPortalUserProtocolErrorMessageDetailEncode, &d, "detail", "", kNs.c_str()),
              "<detail><WrongPINFault></WrongPINFault></detail>");
    EXPECT_EQ(zeltest::PortalUses(&general), 2); // still held by the other detail's group
    ZelPortalUserProtocolErrorMessageDetailDestruct(&other);
    EXPECT_EQ(zeltest::PortalUses(&general), 1); // the first value lost the group's reference

    // The held value set again through the pointer the setter gave: kept alive and held.
    const Fault *held = &ZelPortalUserProtocolErrorMessageDetailC0GetImpl_(Group(&d))->value.WrongPINFault;
    ASSERT_NE(ZelPortalUserProtocolErrorMessageDetailC0SetWrongPINFault(Group(&d), held), nullptr);
    EXPECT_EQ(zeltest::PortalUses(&pin), 2);
    // A change through the caller's handle copies first: the group does not see it.
    ASSERT_NE(ZelPortalUserProtocolErrorMessageParamSetErrorMessage(&pin, "late"), nullptr);
    EXPECT_EQ(zeltest::PortalWrite(ZelPortalUserProtocolErrorMessageDetailEncode, &d, "detail", "", kNs.c_str()),
              "<detail><WrongPINFault></WrongPINFault></detail>");
    ZelPortalUserProtocolErrorMessageParamDestruct(&pin);
    ZelPortalUserProtocolErrorMessageParamDestruct(&general);
    ZelPortalUserProtocolErrorMessageDetailDestruct(&d);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// The choice sits between conferenceID and moderatorPIN. Its alternative must be written at that
// place, although the PIN is set before the choice is changed.
TEST(PortalUserChoices, NestedChoicesWriteTheirAlternativeInPlaceOrNothing)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelPortalUserProtocolInviteToConferenceRequest r;
    // The second text goes into the nested choice as entityID, so this constructor already selects
    // an alternative.
    ASSERT_NE(ZelPortalUserProtocolInviteToConferenceRequestConstruct(&r, "c1", "e1", a), nullptr);
    ZelPortalUserProtocolInviteToConferenceRequestSetModeratorPIN(&r, "9");
    // The lambda refers to r itself, so each call writes the request as it stands at that moment.
    const auto write = [&] {
        return zeltest::PortalMessage(ZelPortalUserProtocolInviteToConferenceRequestEncode, &r, "InviteToConferenceRequest");
    };
    EXPECT_EQ(write(), "<InviteToConferenceRequest" + kDecl +
                           "><conferenceID>c1</conferenceID><entityID>e1</entityID><moderatorPIN>9</moderatorPIN>"
                           "</InviteToConferenceRequest>");
    ZelPortalUserProtocolInviteToConferenceRequestS0C0 empty;
    ASSERT_NE(ZelPortalUserProtocolInviteToConferenceRequestS0C0ConstructDefault(&empty, a), nullptr);
    EXPECT_EQ(ZelPortalUserProtocolInviteToConferenceRequestS0C0GetChoice(&empty),
              static_cast<ZelUint32>(ZEL_PORTALUSERPROTOCOL_INVITETOCONFERENCEREQUESTS0C0CHOICE_None));
    // Setting a group without an alternative replaces the earlier entityID. The whole element
    // disappears from the output, and its neighbours close up.
    ASSERT_NE(ZelPortalUserProtocolInviteToConferenceRequestSetC0(&r, &empty), nullptr);
    EXPECT_EQ(write(), "<InviteToConferenceRequest" + kDecl +
                           "><conferenceID>c1</conferenceID><moderatorPIN>9</moderatorPIN></InviteToConferenceRequest>");
    // The group is changed through the caller's handle and then set again, which puts the invite
    // in place of the empty group. The "&" comes out as "&amp;" because this is typed text.
    ZelPortalUserProtocolInviteToConferenceRequestS0C0SetInvite(&empty, "a&b");
    ASSERT_NE(ZelPortalUserProtocolInviteToConferenceRequestSetC0(&r, &empty), nullptr);
    EXPECT_EQ(write(), "<InviteToConferenceRequest" + kDecl +
                           "><conferenceID>c1</conferenceID><invite>a&amp;b</invite><moderatorPIN>9</moderatorPIN>"
                           "</InviteToConferenceRequest>");
    ZelPortalUserProtocolInviteToConferenceRequestS0C0Destruct(&empty);
    ZelPortalUserProtocolInviteToConferenceRequestDestruct(&r);

    ZelPortalUserProtocolDirectCallRequest call;
    ASSERT_NE(ZelPortalUserProtocolDirectCallRequestConstruct(&call, "e9", a), nullptr);
    EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolDirectCallRequestEncode, &call, "DirectCallRequest"),
              "<DirectCallRequest" + kDecl + "><entityID>e9</entityID></DirectCallRequest>");
    ZelPortalUserProtocolDirectCallRequestDestruct(&call);
}

// A choice's text alternative whose string cannot be built leaves the group empty; a fault
// setter whose copy-on-write fails leaves it as it was. Nothing is left outstanding either way.
TEST(PortalUserChoices, RefusedAllocationsLeaveTheGroupEmptyOrAsItWas)
{
    // The number of successful steps differs from round to round, so the checks compare with the
    // state reached in that round and not with one fixed result.
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelPortalUserProtocolJoinConferenceRequestS0C0 c;
        if (ZelPortalUserProtocolJoinConferenceRequestS0C0ConstructDefault(&c, ledger) == nullptr) {
            // A refused construction leaves no record in the handle, so there is nothing to
            // destruct before returning.
            EXPECT_EQ(c.sp.ref, nullptr);
            return;
        }
        // The second setter runs only if the extension was stored. Only then is there a held text
        // that a refusal could damage.
        if (ZelPortalUserProtocolJoinConferenceRequestS0C0SetExtension(&c, "100") != nullptr &&
            ZelPortalUserProtocolJoinConferenceRequestS0C0SetConferenceID(&c, "a conference id") == nullptr) {
            // The held text stays until the new one is built.
            EXPECT_EQ(ZelPortalUserProtocolJoinConferenceRequestS0C0GetChoice(&c),
                      static_cast<ZelUint32>(ZEL_PORTALUSERPROTOCOL_JOINCONFERENCEREQUESTS0C0CHOICE_extension));
        }
        ZelPortalUserProtocolJoinConferenceRequestS0C0 shared;
        ZelPortalUserProtocolJoinConferenceRequestS0C0ConstructCopy(&shared, &c);
        // Depending on the refused step, this is no alternative, the extension or the conference
        // ID. It is therefore read from the group and not written down as a constant.
        const ZelUint32 before = ZelPortalUserProtocolJoinConferenceRequestS0C0GetChoice(&c);
        if (ZelPortalUserProtocolJoinConferenceRequestS0C0SetConferenceID(&shared, "x") == nullptr) {
            EXPECT_EQ(ZelPortalUserProtocolJoinConferenceRequestS0C0GetChoice(&shared), before);
        }
        // This holds whether or not the setter above went through: a success changes only the copy
        // made for shared, and a refusal changes neither handle.
        EXPECT_EQ(ZelPortalUserProtocolJoinConferenceRequestS0C0GetChoice(&c), before);
        ZelPortalUserProtocolJoinConferenceRequestS0C0Destruct(&shared);
        ZelPortalUserProtocolJoinConferenceRequestS0C0Destruct(&c);
    });
    EXPECT_GT(rounds, 4u);
}

} // namespace
// A type's setter on a handle that shares its record, each allocation refused in turn: a refused
// one leaves the handle sharing what it shared.
TEST(PortalUserMembersRefusal, ARefusedSetterKeepsTheSharing)
{
    // The setters cover two texts and one plain code. The entity type needs no string of its own,
    // so its row isolates the copy of the shared record. Room differs from the Member that the
    // entity is built with, so the setter has a real change to make.
    const std::function<bool(ZelPortalUserProtocolEntity *)> setters[] = {
        [](ZelPortalUserProtocolEntity *x) { return ZelPortalUserProtocolEntitySetOwnerID(x, "owner") != nullptr; },
        [](ZelPortalUserProtocolEntity *x) { return ZelPortalUserProtocolEntitySetDisplayName(x, "a name") != nullptr; },
        [](ZelPortalUserProtocolEntity *x) {
            return ZelPortalUserProtocolEntitySetEntityType(x, ZEL_PORTALUSERPROTOCOL_ENTITYTYPE_Room) != nullptr;
        },
    };
    for (const auto &set : setters) {
        // The helper gets a builder, the setter and the matching destruct function. Its result
        // must be at least 1, because a run in which no setter was refused would prove nothing
        // about the sharing.
        EXPECT_GE(zeltest::RefusedSettersKeepTheSharing<ZelPortalUserProtocolEntity>(
                      [](ZelPortalUserProtocolEntity *x, ZelAllocator *a) {
                          return ZelPortalUserProtocolEntityConstruct(x, "id", ZEL_PORTALUSERPROTOCOL_ENTITYTYPE_Member, "n", "1", a) !=
                                 nullptr;
                      },
                      set, ZelPortalUserProtocolEntityDestruct),
                  1u);
    }
}

} // namespace portal_user_members_test
