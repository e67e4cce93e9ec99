// The descriptor records of the user-service schema, walked from the messages that the test
// document element holds: how many of each kind there are and how many distinct callbacks they
// carry, the declarations' names and hashes, and the callbacks that the parser reaches through
// them (set-child by particle identity, the appends of repeated members, the small-letter
// elements calling their capitalised type's functions).
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

#include "Os/ZelMemory.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdBuiltinTypes.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelPortalUserProtocolXsd.h"
#include "Xsd/ZelPortalUserRootXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPortalUserFixtures.h"
#include "common/ZelXsdCensus.h"

namespace portal_user_records_test {
namespace {


using Census = zeltest::XsdCensus;

Census TakeCensus()
{
    Census c(ZELPORTALUSERPROTOCOL_NAMESPACE);
    const ZelXsdCompositor *body = zeltest::PortalBodyChoice();
    for (ZelUint32 i = 0; i < body->count; ++i) {
        const ZelXsdParticle *alt = body->particles[i];
        if (alt->kind == ZEL_XSDPARTICLEKIND_ElementRef) c.Global(alt->referenceCell->particle);
        else c.Type(alt->element->type); // the fault detail, the one type the messages do not reach
    }
    return c;
}

TEST(PortalUserRecords, TheSchemaHasItsRecordsAndCallbacksOnceEach)
{
    const Census c = TakeCensus();
    EXPECT_EQ(c.complexTypes.size(), 185u);
    EXPECT_EQ(c.enumTypes.size(), 9u);
    EXPECT_EQ(c.valueTypes.size(), 9u);
    EXPECT_EQ(c.typeRefs.size(), 194u);
    EXPECT_EQ(c.globalElements.size(), 188u);
    EXPECT_EQ(c.globalParticles.size(), 188u);
    EXPECT_EQ(c.groups.size(), 188u);
    EXPECT_EQ(c.groupParticles.size(), 185u);
    EXPECT_EQ(c.nestedGroupParticles.size(), 3u);
    EXPECT_EQ(c.localElements.size(), 264u);
    EXPECT_EQ(c.localParticles.size(), 264u);
    EXPECT_EQ(c.refParticles.size(), 86u);
    EXPECT_EQ(c.wildcardParticles.size(), 10u);
    EXPECT_EQ(c.groupCells.size(), 188u);
    // A global element's particle has one cell that every reference to it shares, and the
    // wildcards share the any-type's: 16 referenced elements, one cell for the ten wildcards.
    EXPECT_EQ(c.refCells.size(), 16u);
    EXPECT_EQ(c.wildcardCells.size(), 1u);
    // 573 of the types, 564 of the global elements, 564 of the groups, 1,644 of the particles.
    EXPECT_EQ(c.callbacks.size(), 3345u);
    EXPECT_EQ(c.badDeclarations, 0);
    EXPECT_EQ(c.sequences, 184);
    EXPECT_EQ(c.choices, 4);
}

// The members as the catalogue gives them: how often each global element is referred to, the
// occurrences of local elements and references, and the kinds of value the members build.
TEST(PortalUserRecords, TheMembersAreTheCatalogues)
{
    const Census c = TakeCensus();
    const std::map<std::string, int> references = {
        {"Entity", 10},      {"Filter", 6},       {"RoomMode", 1},       {"WelcomeBannerContent", 1},
        {"EndpointFeature", 1}, {"PortalFeature", 1}, {"RoomAccessOption", 1}, {"LoginAttempt", 1},
        {"LectureModeParticipant", 1}, {"OK", 52}, {"EntityType", 3}, {"Language", 2},
        {"MemberMode", 2},   {"MemberStatus", 2}, {"ClientType", 1},     {"RoomStatus", 1}};
    EXPECT_EQ(c.references, references);
    EXPECT_EQ(c.localOccurs, (std::map<std::string, int>{{"1/1", 135}, {"0/1", 126}, {"0/n", 2}, {"1/200", 1}}));
    EXPECT_EQ(c.refOccurs, (std::map<std::string, int>{{"1/1", 62}, {"0/1", 13}, {"0/n", 8}, {"1/n", 3}}));
    EXPECT_EQ(c.valueKinds, (std::map<std::string, int>{
                                {"string", 195}, {"int", 19}, {"boolean", 29}, {"enumeration", 65}, {"complex", 28}, {"repeated", 14}}));
}

TEST(PortalUserRecords, DeclarationsCarryTheirNamesHashes)
{
    struct Row {
        const char *name;
        ZelUint32 hash;
    } const rows[] = {{"OK", 0x00000A7Au}, {"conferenceID", 0x586EB0C5u}};
    for (const Row &r : rows) EXPECT_EQ(ZelXsdHash(r.name), r.hash) << r.name;
    EXPECT_EQ(ZelPortalUserProtocolOKElementParticle.element->hash, 0x00000A7Au);
    // A small first letter is part of the name and of its hash.
    const ZelXsdElement *mute = ZelPortalUserProtocolMuteAudioClientAllRequestElementParticle.element;
    EXPECT_STREQ(mute->name, "muteAudioClientAllRequest");
    EXPECT_EQ(mute->hash, ZelXsdHash("muteAudioClientAllRequest"));
    EXPECT_NE(mute->hash, ZelXsdHash("MuteAudioClientAllRequest"));
}

ZelAllocator *Heap() { return ZelAllocatorGetDefault(); }
const std::string kNs = ZELPORTALUSERPROTOCOL_NAMESPACE;

// The content group of a global element's type, and its members.
const ZelXsdCompositor *GroupOf(const ZelXsdParticle *global)
{
    return global->element->type->complex->content->groupCell->compositor;
}
const ZelXsdParticle *MemberOf(const ZelXsdParticle *global, ZelUint32 i) { return GroupOf(global)->particles[i]; }

// A document parsed through the test document element, released at the end of the scope.
class Parsed {
public:
    explicit Parsed(const std::string &text, ZelAllocator *a = Heap())
        : a_(a), v_(ZelXsdParseBuffer(text.data(), text.size(), &ZelPortalUserRootBodySchema, a))
    {
    }
    ~Parsed()
    {
        if (v_ != nullptr) ZelPortalUserRootBodySchema.elements[0]->destroy(v_, a_);
    }
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
    bool ok() const { return v_ != nullptr; }
    const ZelPortalUserRootBodyC0Impl *held() const
    {
        return ZelPortalUserRootBodyC0GetImpl_(&ZelPortalUserRootBodyGetImpl_(static_cast<const ZelPortalUserRootBody *>(v_))->content);
    }
    std::string written() const
    {
        return zeltest::PortalWrite(ZelPortalUserRootBodyEncode, static_cast<const ZelPortalUserRootBody *>(v_), "body", "", "");
    }

private:
    ZelAllocator *a_;
    void *v_;
};

class PortalUserParse : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

// The fourteen elements whose names begin with a small letter are read and written under that
// name only, and their records call the functions of the type whose name begins with a capital.
TEST_F(PortalUserParse, SmallLetterElementsStandOnlyInTheirOwnCase)
{
    struct Row {
        const ZelXsdParticle *particle;
        const void *create;
        const void *destroy;
        const char *name;
    };
#define ZEL_SMALL(T, name)                                                                                           \
    Row{&ZelPortalUserProtocol##T##ElementParticle, reinterpret_cast<const void *>(ZelPortalUserProtocol##T##ElementCreate_), \
        reinterpret_cast<const void *>(ZelPortalUserProtocol##T##ElementDestroy_), name}
    const Row rows[] = {
        ZEL_SMALL(DisconnectConferenceAllRequest, "disconnectConferenceAllRequest"),
        ZEL_SMALL(DisconnectConferenceAllResponse, "disconnectConferenceAllResponse"),
        ZEL_SMALL(GetLoginAndWelcomeBannerRequest, "getLoginAndWelcomeBannerRequest"),
        ZEL_SMALL(GetLoginAndWelcomeBannerResponse, "getLoginAndWelcomeBannerResponse"),
        ZEL_SMALL(GetUserAccountTypeRequest, "getUserAccountTypeRequest"),
        ZEL_SMALL(GetUserAccountTypeResponse, "getUserAccountTypeResponse"),
        ZEL_SMALL(MuteAudioClientAllRequest, "muteAudioClientAllRequest"),
        ZEL_SMALL(MuteAudioClientAllResponse, "muteAudioClientAllResponse"),
        ZEL_SMALL(MuteAudioServerAllRequest, "muteAudioServerAllRequest"),
        ZEL_SMALL(MuteAudioServerAllResponse, "muteAudioServerAllResponse"),
        ZEL_SMALL(MuteVideoClientAllRequest, "muteVideoClientAllRequest"),
        ZEL_SMALL(MuteVideoClientAllResponse, "muteVideoClientAllResponse"),
        ZEL_SMALL(MuteVideoServerAllRequest, "muteVideoServerAllRequest"),
        ZEL_SMALL(MuteVideoServerAllResponse, "muteVideoServerAllResponse"),
    };
#undef ZEL_SMALL
    // They are all the global elements with a small first letter.
    std::set<std::string> small;
    const ZelXsdCompositor *body = zeltest::PortalBodyChoice();
    for (ZelUint32 i = 0; i < body->count; ++i) {
        const ZelXsdParticle *alt = body->particles[i];
        if (alt->kind == ZEL_XSDPARTICLEKIND_ElementRef && std::islower(static_cast<unsigned char>(alt->referenceCell->particle->element->name[0])))
            small.insert(alt->referenceCell->particle->element->name);
    }
    EXPECT_EQ(small.size(), 14u);

    for (const Row &r : rows) {
        EXPECT_EQ(small.count(r.name), 1u) << r.name;
        EXPECT_STREQ(r.particle->element->name, r.name);
        EXPECT_EQ(reinterpret_cast<const void *>(r.particle->create), r.create) << r.name;
        EXPECT_EQ(reinterpret_cast<const void *>(r.particle->destroy), r.destroy) << r.name;
        for (ZelUint32 i = 0; i < body->count; ++i) {
            if (body->particles[i]->kind != ZEL_XSDPARTICLEKIND_ElementRef || body->particles[i]->referenceCell->particle != r.particle)
                continue;
            const std::string text = zeltest::PortalUserFixture(body->particles[i], false).text;
            Parsed own(text);
            ASSERT_TRUE(own.ok()) << text;
            EXPECT_EQ(own.held()->choice, i + 1) << r.name;
            EXPECT_EQ(own.written(), text);
            std::string capital = text, name = r.name, raised = r.name;
            raised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(raised[0])));
            for (std::size_t at; (at = capital.find("<" + name)) != std::string::npos;) capital.replace(at + 1, 1, raised.substr(0, 1));
            for (std::size_t at; (at = capital.find("</" + name)) != std::string::npos;) capital.replace(at + 2, 1, raised.substr(0, 1));
            Parsed other(capital); // not a message of the schema: the closed body refuses it
            EXPECT_FALSE(other.ok()) << capital;
        }
    }
}

std::string EntityIDs(int n)
{
    std::string text = "<body><GetEntityByEntityIDRequest xmlns=\"" + kNs + "\">";
    for (int i = 0; i < n; ++i) text += "<entityID>e" + std::to_string(i) + "</entityID>";
    return text + "</GetEntityByEntityIDRequest></body>";
}

// "entityID" of GetEntityByEntityIDRequest takes 1 to 200 strings in a document; the bound is
// the parser's to check: the particle's append alone takes a 201st, growing 2, 4, 8 ...
TEST_F(PortalUserParse, TwoHundredEntityIDsAtMostInADocumentButTheAppendTakesMore)
{
    for (int n : {1, 2, 200}) {
        Parsed p(EntityIDs(n));
        ASSERT_TRUE(p.ok()) << n;
        const auto *s0 = ZelPortalUserProtocolGetEntityByEntityIDRequestS0GetImpl_(
            &ZelPortalUserProtocolGetEntityByEntityIDRequestGetImpl_(&p.held()->value.GetEntityByEntityIDRequest)->content);
        EXPECT_EQ(ZelVector_ZelStringSize(&s0->entityID), static_cast<ZelSizeT>(n));
        EXPECT_EQ(zeltest::Str(ZelVector_ZelStringAt(&s0->entityID, static_cast<ZelSizeT>(n - 1))), "e" + std::to_string(n - 1));
        EXPECT_EQ(p.written(), EntityIDs(n));
    }
    {
        ZelLogCapture log("Error");
        EXPECT_FALSE(Parsed(EntityIDs(201)).ok());
        EXPECT_EQ(log.Count("Element <entityID> beyond the 200 occurrences that its particle takes"), 1u);
    }

    const ZelXsdParticle *ids = MemberOf(&ZelPortalUserProtocolGetEntityByEntityIDRequestElementParticle, 0);
    ASSERT_EQ(ids->minOccurs, 1u);
    ASSERT_EQ(ids->maxOccurs, 200u);
    ZelLedgerAllocator ledger;
    auto *list = static_cast<ZelVector_ZelString *>(ids->create(ledger.get()));
    ASSERT_NE(list, nullptr);
    ZelString id;
    ZelStringConstructCStr(&id, "e", Heap());
    const std::map<ZelSizeT, ZelSizeT> growth = {{1, 2}, {3, 4}, {5, 8}, {9, 16}, {201, 256}};
    for (ZelSizeT n = 1; n <= 201; ++n) {
        ASSERT_TRUE(ids->assign(list, &id)) << n;
        if (growth.count(n)) {
            EXPECT_EQ(ZelVector_ZelStringCapacity(list), growth.at(n)) << n;
        }
    }
    EXPECT_EQ(ZelVector_ZelStringSize(list), 201u);
    ZelStringDestruct(&id);
    ids->destroy(list, ledger.get());
}

// Each fault of the detail tells which it is; a detail without one tells none.
TEST_F(PortalUserParse, EachFaultOfTheDetailGivesItsOwnChoice)
{
    const ZelXsdCompositor *faults = ZelPortalUserProtocolErrorMessageDetailComplexType.content->groupCell->compositor;
    ASSERT_EQ(faults->count, 15u);
    const auto choiceOf = [](const Parsed &p) {
        return ZelPortalUserProtocolErrorMessageDetailC0GetChoice(
            &ZelPortalUserProtocolErrorMessageDetailGetImpl_(&p.held()->value.detail)->content);
    };
    for (ZelUint32 i = 0; i < faults->count; ++i) {
        const std::string name = faults->particles[i]->element->name;
        for (const std::string &inner : {std::string(), std::string("<ErrorMessage>m</ErrorMessage>")}) {
            const std::string text = "<body><detail><" + name + " xmlns=\"" + kNs + "\">" + inner + "</" + name + "></detail></body>";
            Parsed p(text);
            ASSERT_TRUE(p.ok()) << text;
            EXPECT_EQ(choiceOf(p), i + 1) << name;
            EXPECT_EQ(p.written(), text);
        }
    }
    Parsed none("<body><detail></detail></body>");
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(choiceOf(none), static_cast<ZelUint32>(ZEL_PORTALUSERPROTOCOL_ERRORMESSAGEDETAILC0CHOICE_None));
}

// Set-child finds its member by the particle's identity: a particle of another type or group is
// refused, even one of the same element name, and the value is left as it was.
TEST_F(PortalUserParse, SetChildTakesOnlyItsOwnParticles)
{
    const ZelXsdParticle *roomA = &ZelPortalUserProtocolDeleteRoomRequestElementParticle;
    const ZelXsdParticle *roomB = &ZelPortalUserProtocolCreateRoomURLRequestElementParticle;
    const ZelXsdParticle *dummyA = &ZelPortalUserProtocolLogOutRequestElementParticle;
    const ZelXsdParticle *dummyB = &ZelPortalUserProtocolRaiseHandRequestElementParticle;
    const ZelXsdParticle *callA = MemberOf(&ZelPortalUserProtocolDirectCallRequestElementParticle, 0);
    const ZelXsdParticle *callB = MemberOf(&ZelPortalUserProtocolInviteToConferenceRequestElementParticle, 1);
    struct Row {
        const char *what;
        const ZelXsdCompositor *group;
        const ZelXsdParticle *own, *foreign;
    } const rows[] = {
        {"roomID", GroupOf(roomA), MemberOf(roomA, 0), MemberOf(roomB, 0)},
        {"dummy", GroupOf(dummyA), MemberOf(dummyA, 0), MemberOf(dummyB, 0)},
        {"entityID of two nested choices", callA->groupCell->compositor, callA->groupCell->compositor->particles[0],
         callB->groupCell->compositor->particles[0]},
        {"a content group particle", GroupOf(roomA), MemberOf(roomA, 0), roomA->element->type->complex->content},
    };
    ZelString child;
    ZelStringConstructCStr(&child, "r1", Heap());
    for (const Row &r : rows) {
        void *value = r.group->create(Heap());
        ASSERT_NE(value, nullptr) << r.what;
        EXPECT_FALSE(r.group->setChild(value, &child, r.foreign)) << r.what;
        EXPECT_TRUE(r.group->setChild(value, &child, r.own)) << r.what;
        r.group->destroy(value, Heap());
    }
    ZelStringDestruct(&child);

    // The type's set-child takes its own content group particle only.
    const ZelXsdComplexType *t = roomA->element->type->complex;
    void *value = t->create(Heap());
    void *group = t->content->create(Heap());
    void *other = roomB->element->type->complex->content->create(Heap());
    EXPECT_FALSE(t->setChild(value, other, roomB->element->type->complex->content));
    EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolDeleteRoomRequestEncode, static_cast<ZelPortalUserProtocolDeleteRoomRequest *>(value),
                                     "DeleteRoomRequest"),
              "<DeleteRoomRequest xmlns=\"" + kNs + "\"><roomID></roomID></DeleteRoomRequest>");
    EXPECT_TRUE(t->setChild(value, group, t->content));
    roomB->element->type->complex->content->destroy(other, Heap());
    t->content->destroy(group, Heap());
    t->destroy(value, Heap());
}

// A text that matches no value of its enumeration, if only by letter case or a hyphen, reads as
// the enumeration's first value with a warning, and the parse goes on.
TEST_F(PortalUserParse, NearMissEnumerationTextsReadAsTheDefaultAndTheParseGoesOn)
{
    struct Row {
        std::string message, near, exact;
    } const rows[] = {
        {"JoinConferenceResponse", "<OK>ok</OK>", "<OK>OK</OK>"},
        {"SearchRequest", "<Filter><dir>asc</dir></Filter>", "<Filter><dir>ASC</dir></Filter>"},
        {"SearchRequest", "<Filter><dir>DESC </dir></Filter>", "<Filter><dir>ASC</dir></Filter>"},
        {"UpdateLanguageRequest", "<Language>zh-CN</Language>", "<Language>en</Language>"},
        {"LogInRequest", "<ClientType>w</ClientType>", "<ClientType>W</ClientType>"},
        {"SetMemberModeRequest", "<MemberMode>away</MemberMode>", "<MemberMode>Available</MemberMode>"},
        {"RoomAccessOptionsResponse", "<RoomAccessOption><accessOption>dial-in-number</accessOption><value>v</value></RoomAccessOption>",
         "<RoomAccessOption><accessOption>roomURL</accessOption><value>v</value></RoomAccessOption>"},
    };
    for (const Row &r : rows) {
        const auto doc = [&](const std::string &content) {
            return "<body><" + r.message + " xmlns=\"" + kNs + "\">" + content + "</" + r.message + "></body>";
        };
        ZelLogCapture log("Warning");
        Parsed p(doc(r.near));
        ASSERT_TRUE(p.ok()) << r.near;
        EXPECT_EQ(p.written(), doc(r.exact)) << r.near;
        EXPECT_EQ(log.Count("Unknown value"), 1u) << r.near;
    }
}

// Open content keeps each element whole: attributes with their values escaped, an empty child,
// text, the namespaces it needs; it is written back unchanged after the typed members.
TEST_F(PortalUserParse, OpenContentIsKeptWholeAndWrittenBackBeforeTheEndTag)
{
    const std::string head = "<body><PortalFeature xmlns=\"" + kNs + "\"><feature>f</feature><enable>true</enable>";
    const std::string text = head + "<x:note xmlns:x=\"urn:x\" a=\"1 &amp; &lt;2&gt;\"><x:empty></x:empty>t &amp; u</x:note></PortalFeature></body>";
    Parsed p(text);
    ASSERT_TRUE(p.ok());
    const auto *s0 = ZelPortalUserProtocolPortalFeatureS0GetImpl_(
        &ZelPortalUserProtocolPortalFeatureGetImpl_(&p.held()->value.PortalFeature)->content);
    ASSERT_EQ(ZelVector_ZelStringSize(&s0->any), 1u);
    const std::string kept = "<x:note a=\"1 &amp; &lt;2>\" xmlns:x=\"urn:x\"><x:empty></x:empty>t &amp; u</x:note>";
    EXPECT_EQ(zeltest::Str(ZelVector_ZelStringAt(&s0->any, 0)), kept);
    EXPECT_EQ(p.written(), head + kept + "</PortalFeature></body>");
}

// The parser's records of element text tell its length, never the text: a session key, token or
// PIN read from a response does not reach the log.
TEST_F(PortalUserParse, SecretsReadFromAResponseStayOutOfTheLog)
{
    ZelLogCapture log("all");
    Parsed p("<body><LogInResponse xmlns=\"" + kNs + "\"><pak>pak-4711-secret</pak><pak2>pak2-0815-secret</pak2></LogInResponse></body>");
    ASSERT_TRUE(p.ok());
    EXPECT_GE(log.Count("Appended 15 characters"), 1u); // the record is there, without the text
    EXPECT_EQ(log.Count("secret"), 0u);
}

// A document parsed on an allocator that refuses one request after another fails cleanly at
// each: nothing is left allocated.
TEST_F(PortalUserParse, RefusedAllocationsLeaveNothingBehind)
{
    const ZelXsdCompositor *body = zeltest::PortalBodyChoice();
    for (ZelUint32 i = 0; i < body->count; ++i) {
        const ZelXsdElement *e = zeltest::PortalBodyAlternative(body->particles[i]);
        if (std::string(e->name) != "GetParticipantsResponse" && std::string(e->name) != "detail") continue;
        const std::string text = zeltest::PortalUserFixture(body->particles[i], true).text;
        ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            Parsed p(text, ledger.get());
            if (p.ok()) {
                EXPECT_EQ(p.written(), text);
            }
        });
    }
}

} // namespace
} // namespace portal_user_records_test
