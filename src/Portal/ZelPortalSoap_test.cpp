// SOAP envelopes as the portal session writes and reads them: the exact text of a request (no
// prefixes, the namespace declared where each service's content begins, a Fault without one),
// the Body's alternatives numbered in schema order with the names that both services share told
// apart by namespace, and received envelopes of any prefix read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelPortalSoapXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "common/ZelTestText.h"
#include "common/ZelXsdCensus.h"

namespace portal_soap_test {
namespace {

const std::string kSoap = "http://schemas.xmlsoap.org/soap/envelope/";
const std::string kGuest = ZELPORTALGUESTPROTOCOL_NAMESPACE;
const std::string kUser = ZELPORTALUSERPROTOCOL_NAMESPACE;

ZelAllocator *Heap() { return ZelAllocatorGetDefault(); }

class PortalSoap : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

// The envelope around `choice`, written by the root writer after `before`; "!" on failure.
std::string Written(const ZelPortalSoapBodyTypeC0 *choice, const std::string &before = "")
{
    ZelPortalSoapBodyType body;
    ZelPortalSoapBodyTypeConstructDefault(&body, Heap());
    if (choice != nullptr) ZelPortalSoapBodyTypeSetC0(&body, choice);
    ZelPortalSoapEnvelopeType envelope;
    ZelPortalSoapEnvelopeTypeConstructDefault(&envelope, Heap());
    ZelPortalSoapEnvelopeTypeSetBody(&envelope, &body);
    ZelString out;
    ZelStringConstructCStr(&out, before.c_str(), Heap());
    const bool ok = ZelPortalSoapEnvelopeElementEncode(&envelope, 0, &out);
    std::string text = ok ? zeltest::Str(&out) : "!";
    ZelStringDestruct(&out);
    ZelPortalSoapEnvelopeTypeDestruct(&envelope);
    ZelPortalSoapBodyTypeDestruct(&body);
    return text;
}

// The envelope whose Body holds `value` as the alternative that `set` stores; "!" when it fails.
template <class T>
std::string WrittenWith(T *(*set)(ZelPortalSoapBodyTypeC0 *, const T *), const T *value)
{
    ZelPortalSoapBodyTypeC0 choice;
    if (ZelPortalSoapBodyTypeC0ConstructDefault(&choice, Heap()) == nullptr) return "!";
    const std::string text = set(&choice, value) != nullptr ? Written(&choice) : "!";
    ZelPortalSoapBodyTypeC0Destruct(&choice);
    return text;
}

TEST_F(PortalSoap, DefaultEnvelopeIsAnEmptyBodyAppendedToTheOutput)
{
    // The Body that holds no message writes nothing inside and says so in the log.
    ZelLogCapture log;
    EXPECT_EQ(Written(nullptr, "<?xml version=\"1.0\"?>"),
              "<?xml version=\"1.0\"?><Envelope xmlns=\"" + kSoap + "\"><Body></Body></Envelope>");
    EXPECT_EQ(log.Count("ZelPortalSoapBodyTypeC0 holds no alternative (0): nothing written"), 1u);
}

TEST_F(PortalSoap, GuestLoginRequestEnvelopeDeclaresEachNamespaceOnceWhereItBegins)
{
    ZelPortalGuestProtocolLogInAsGuestRequest r;
    ASSERT_NE(ZelPortalGuestProtocolLogInAsGuestRequestConstruct(&r, "r1", "Ann", Heap()), nullptr);
    ZelPortalSoapBodyTypeC0 choice;
    ASSERT_NE(ZelPortalSoapBodyTypeC0ConstructDefault(&choice, Heap()), nullptr);
    ASSERT_NE(ZelPortalSoapBodyTypeC0SetLogInAsGuestRequest(&choice, &r), nullptr);
    EXPECT_EQ(ZelPortalSoapBodyTypeC0GetChoice(&choice), 6u);
    EXPECT_EQ(Written(&choice), "<Envelope xmlns=\"" + kSoap + "\"><Body><LogInAsGuestRequest xmlns=\"" + kGuest +
                                    "\"><roomKey>r1</roomKey><guestName>Ann</guestName></LogInAsGuestRequest></Body></Envelope>");
    ZelPortalSoapBodyTypeC0Destruct(&choice);
    ZelPortalGuestProtocolLogInAsGuestRequestDestruct(&r);
}

TEST_F(PortalSoap, FaultInsideABodyCarriesNoNamespaceDeclaration)
{
    ZelPortalSoapFaultType fault;
    ASSERT_NE(ZelPortalSoapFaultTypeConstructDefault(&fault, Heap()), nullptr);
    ASSERT_NE(ZelPortalSoapFaultTypeSetFaultcode(&fault, "soap:Server"), nullptr);
    ZelPortalSoapBodyTypeC0 choice;
    ASSERT_NE(ZelPortalSoapBodyTypeC0ConstructDefault(&choice, Heap()), nullptr);
    ASSERT_NE(ZelPortalSoapBodyTypeC0SetFault(&choice, &fault), nullptr);
    EXPECT_EQ(ZelPortalSoapBodyTypeC0GetChoice(&choice), 195u);
    EXPECT_EQ(Written(&choice), "<Envelope xmlns=\"" + kSoap +
                                    "\"><Body><Fault><faultcode>soap:Server</faultcode><faultstring></faultstring></Fault>"
                                    "</Body></Envelope>");
    ZelPortalSoapBodyTypeC0Destruct(&choice);
    ZelPortalSoapFaultTypeDestruct(&fault);
}

// The number of the alternative a received Body holds; 0 when the envelope is refused.
// Parsed as the portal session parses a response: through ZelPortalSoapEnvelopeCreateFromXml.
ZelPortalSoapEnvelopeType *Parse(const std::string &text, ZelAllocator *allocator = Heap(), ZelUint32 flags = 1)
{
    ZelString xml;
    ZelStringConstructDefault(&xml, Heap());
    ZelStringAppendCStrLen(&xml, text.data(), static_cast<ZelUint>(text.size()));
    ZelPortalSoapEnvelopeType *envelope = ZelPortalSoapEnvelopeCreateFromXml(&xml, flags, allocator);
    ZelStringDestruct(&xml);
    return envelope;
}

ZelUint32 Received(const std::string &text)
{
    ZelPortalSoapEnvelopeType *envelope = Parse(text);
    if (envelope == nullptr) return 0;
    const auto *s0 = ZelPortalSoapEnvelopeTypeS0GetImpl_(&ZelPortalSoapEnvelopeTypeGetImpl_(envelope)->content);
    const ZelUint32 n = ZelPortalSoapBodyTypeC0GetChoice(&ZelPortalSoapBodyTypeGetImpl_(&s0->Body)->content);
    ZelPortalSoapEnvelopeDestroy(envelope);
    return n;
}

std::string Envelope(const std::string &child, const std::string &prefix = "")
{
    const std::string p = prefix.empty() ? "" : prefix + ":";
    const std::string decl = prefix.empty() ? " xmlns=\"" + kSoap + "\"" : " xmlns:" + prefix + "=\"" + kSoap + "\"";
    return "<" + p + "Envelope" + decl + "><" + p + "Body>" + child + "</" + p + "Body></" + p + "Envelope>";
}

TEST_F(PortalSoap, AlternativesAreNumberedInSchemaOrderAndToldApartByNamespace)
{
    const struct {
        std::string child;
        ZelUint32 number;
    } cases[] = {
        {"<LogInResponse xmlns=\"" + kUser + "\"><pak></pak><pak2></pak2></LogInResponse>", 150},
        {"<GetPortalVersionResponse xmlns=\"" + kGuest + "\"><portalVersion>1</portalVersion></GetPortalVersionResponse>", 100},
        {"<GetPortalVersionResponse xmlns=\"" + kUser + "\"><portalVersion>1</portalVersion></GetPortalVersionResponse>", 136},
        {"<LogInAsGuestRequest xmlns=\"" + kGuest + "\"><roomKey>k</roomKey><guestName>g</guestName></LogInAsGuestRequest>", 6},
        {"<Fault><faultcode>c</faultcode><faultstring>s</faultstring></Fault>", 195},
        // Refused: an unknown child, a known name in a foreign namespace.
        {"<NoSuchRequest xmlns=\"" + kUser + "\"/>", 0},
        {"<LogInAsGuestRequest xmlns=\"urn:elsewhere\"><roomKey>k</roomKey><guestName>g</guestName></LogInAsGuestRequest>", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(Received(Envelope(c.child)), c.number) << c.child;
    // Any prefix on the SOAP elements.
    EXPECT_EQ(Received(Envelope("<s:Fault><faultcode>c</faultcode><faultstring>s</faultstring></s:Fault>", "s")), 195u);
    EXPECT_EQ(Received("<Other xmlns=\"" + kSoap + "\"><Body/></Other>"), 0u);
}

// What the Body's closed choice and the envelope refuse: the parse gives no envelope at all (not
// one whose Body holds nothing), whatever the family's readers would make of it.
TEST_F(PortalSoap, UndeclaredForeignAndIncompleteContentRefusesTheEnvelope)
{
    const struct {
        const char *what;
        std::string text;
    } refused[] = {
        {"an unknown child of the Body", Envelope("<NoSuchRequest xmlns=\"" + kUser + "\"/>")},
        {"a known message in a foreign namespace",
         Envelope("<LogInAsGuestRequest xmlns=\"urn:elsewhere\"><roomKey>k</roomKey><guestName>g</guestName></LogInAsGuestRequest>")},
        {"a known message whose prefix is bound nowhere",
         Envelope("<g:LogInAsGuestRequest><g:roomKey>k</g:roomKey><g:guestName>g</g:guestName></g:LogInAsGuestRequest>")},
        {"a message without a required child",
         Envelope("<LogInAsGuestRequest xmlns=\"" + kGuest + "\"><guestName>g</guestName></LogInAsGuestRequest>")},
        {"an envelope without its Body", "<Envelope xmlns=\"" + kSoap + "\"></Envelope>"},
        {"a Body without a message", Envelope("")},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        ZelPortalSoapEnvelopeType *envelope = Parse(c.text);
        EXPECT_EQ(envelope, nullptr) << c.text;
        if (envelope != nullptr) ZelPortalSoapEnvelopeDestroy(envelope);
    }
}

// A received envelope written again by the root writer; "!" when the parse or the write fails.
std::string ReadAndWrite(const std::string &text)
{
    ZelPortalSoapEnvelopeType *envelope = Parse(text);
    if (envelope == nullptr) return "!";
    ZelString out;
    ZelStringConstructDefault(&out, Heap());
    const bool ok = ZelPortalSoapEnvelopeElementEncode(envelope, 0, &out);
    const std::string written = ok ? zeltest::Str(&out) : "!";
    ZelStringDestruct(&out);
    ZelPortalSoapEnvelopeDestroy(envelope);
    return written;
}

TEST_F(PortalSoap, HeaderTextAndTrailingElementsAreKeptAndAHeaderWithAChildIsRefused)
{
    const std::string fault = "<Fault><faultcode>c</faultcode><faultstring>s</faultstring></Fault>";
    const std::string open = "<Envelope xmlns=\"" + kSoap + "\">";
    // The Header's text is escaped when written; two trailing elements come back raw after </Body>.
    EXPECT_EQ(ReadAndWrite(open + "<Header>a&amp;b</Header><Body>" + fault + "</Body><x xmlns=\"urn:x\">1</x><y xmlns=\"urn:x\"></y></Envelope>"),
              open + "<Header>a&amp;b</Header><Body>" + fault + "</Body><x xmlns=\"urn:x\">1</x><y xmlns=\"urn:x\"></y></Envelope>");
    // An attribute the Envelope does not declare is accepted and not kept.
    EXPECT_EQ(ReadAndWrite("<Envelope xmlns=\"" + kSoap + "\" xmlns:o=\"urn:o\" o:extra=\"1\"><Body>" + fault + "</Body></Envelope>"),
              open + "<Body>" + fault + "</Body></Envelope>");
    EXPECT_EQ(ReadAndWrite(open + "<Header><h/></Header><Body>" + fault + "</Body></Envelope>"), "!");
    EXPECT_EQ(ReadAndWrite(""), "!");
}

// The open attribute text is written unescaped as the attribute "unparsed" after the declaration.
TEST_F(PortalSoap, TheUnparsedAttributeTextIsWrittenRaw)
{
    ZelPortalSoapEnvelopeType envelope;
    ASSERT_NE(ZelPortalSoapEnvelopeTypeConstructDefault(&envelope, Heap()), nullptr);
    ZelPortalSoapEnvelopeTypeAttrs attrs;
    ASSERT_NE(ZelPortalSoapEnvelopeTypeAttrsConstructDefault(&attrs, Heap()), nullptr);
    ASSERT_NE(ZelPortalSoapEnvelopeTypeAttrsSetUnparsed(&attrs, "a&b'c>"), nullptr);
    ASSERT_NE(ZelPortalSoapEnvelopeTypeSetAttributes(&envelope, &attrs), nullptr);
    ZelString out;
    ZelStringConstructDefault(&out, Heap());
    ASSERT_TRUE(ZelPortalSoapEnvelopeElementEncode(&envelope, 0, &out));
    EXPECT_EQ(zeltest::Str(&out), "<Envelope xmlns=\"" + kSoap + "\" unparsed=\"a&b'c>\"><Body></Body></Envelope>");
    ZelStringDestruct(&out);
    ZelPortalSoapEnvelopeTypeAttrsDestruct(&attrs);
    ZelPortalSoapEnvelopeTypeDestruct(&envelope);
}

// A full envelope parsed under allocators that refuse each request in turn: no envelope or the
// same text back, and nothing left behind.
TEST_F(PortalSoap, RefusedAllocationsInAParseLeaveNothingBehind)
{
    const std::string text = "<Envelope xmlns=\"" + kSoap + "\"><Header>h</Header><Body><LogInAsGuestResponse xmlns=\"" + kGuest +
                             "\"><guestID>1</guestID><isLocked>false</isLocked><hasPin>true</hasPin><un>u</un><pak>p</pak>"
                             "<portal>x</portal><portalVersion>v</portalVersion><z xmlns=\"urn:z\"></z></LogInAsGuestResponse>"
                             "</Body><t xmlns=\"urn:t\"></t></Envelope>";
    ASSERT_EQ(ReadAndWrite(text), text);
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelPortalSoapEnvelopeType *envelope = Parse(text, ledger.get());
        if (envelope != nullptr) ZelPortalSoapEnvelopeDestroy(envelope);
    });
    EXPECT_GT(rounds, 20u);
}

// The envelope built around a Body shares it (no copy), and under a refusing allocator the
// construction gives back everything or builds the whole envelope.
TEST_F(PortalSoap, EnvelopeConstructSharesTheBodyAndGivesBackEverythingOnFailure)
{
    ZelPortalGuestProtocolLogInAsGuestRequest r;
    ASSERT_NE(ZelPortalGuestProtocolLogInAsGuestRequestConstruct(&r, "r1", "Ann", Heap()), nullptr);
    // The choice is built holding its alternative (the constructor the portal session calls).
    ZelPortalSoapBodyTypeC0 choice;
    ASSERT_NE(ZelPortalSoapBodyTypeC0ConstructLogInAsGuestRequest(&choice, &r, Heap()), nullptr);
    EXPECT_EQ(ZelPortalSoapBodyTypeC0GetChoice(&choice), 6u);
    ZelPortalSoapBodyType body;
    ASSERT_NE(ZelPortalSoapBodyTypeConstructDefault(&body, Heap()), nullptr);
    ASSERT_NE(ZelPortalSoapBodyTypeSetC0(&body, &choice), nullptr);
    ZelPortalSoapEnvelopeType envelope;
    ASSERT_NE(ZelPortalSoapEnvelopeTypeConstruct(&envelope, &body, Heap()), nullptr);
    const auto *s0 = ZelPortalSoapEnvelopeTypeS0GetImpl_(&ZelPortalSoapEnvelopeTypeGetImpl_(&envelope)->content);
    EXPECT_EQ(s0->Body.sp.object, body.sp.object);
    ZelString out;
    ZelStringConstructDefault(&out, Heap());
    ASSERT_TRUE(ZelPortalSoapEnvelopeElementEncode(&envelope, 0, &out));
    EXPECT_EQ(zeltest::Str(&out), Written(&choice));
    ZelStringDestruct(&out);
    ZelPortalSoapEnvelopeTypeDestruct(&envelope);
    EXPECT_EQ(ZelPortalSoapEnvelopeTypeConstruct(&envelope, nullptr, Heap()), nullptr);
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelPortalSoapEnvelopeType e;
        if (ZelPortalSoapEnvelopeTypeConstruct(&e, &body, ledger.get()) != nullptr) ZelPortalSoapEnvelopeTypeDestruct(&e);
    });
    EXPECT_GE(rounds, 3u);
    ZelPortalSoapBodyTypeDestruct(&body);
    ZelPortalSoapBodyTypeC0Destruct(&choice);
    ZelPortalGuestProtocolLogInAsGuestRequestDestruct(&r);
}

// The text ends at its first zero byte; without an allocator there is no parse at all.
TEST_F(PortalSoap, CreateFromXmlReadsUpToTheFirstZeroByteAndNeedsAnAllocator)
{
    const std::string fault = "<Fault><faultcode>c</faultcode><faultstring>s</faultstring></Fault>";
    const std::string whole = Envelope(fault);
    EXPECT_EQ(Received(whole + std::string(1, '\0') + "<garbage"), 195u);
    // Cut inside the Body: what is before the zero byte is not an envelope.
    EXPECT_EQ(Received(whole.substr(0, 40) + std::string(1, '\0') + whole.substr(40)), 0u);
    EXPECT_EQ(Parse(whole, nullptr), nullptr);
    EXPECT_EQ(ZelPortalSoapEnvelopeCreateFromXml(nullptr, 1, Heap()), nullptr);
    // The portal session's flags word (1) and the any-order option read a well-ordered fault alike.
    for (ZelUint32 flags : {0u, 1u, 1u | ZEL_XSDPARSERFLAG_TreatSeqAsAll}) {
        ZelPortalSoapEnvelopeType *envelope = Parse(whole, Heap(), flags);
        EXPECT_NE(envelope, nullptr) << flags;
        if (envelope != nullptr) ZelPortalSoapEnvelopeDestroy(envelope);
    }
}

// Destroying the envelope leaves a Body that the caller still holds alive, and gives the handle
// back to the allocator of the parse.
TEST_F(PortalSoap, DestroyGivesTheHandleBackAndLeavesSharedMembersAlive)
{
    ZelLedgerAllocator ledger;
    ZelPortalSoapEnvelopeType *envelope =
        Parse(Envelope("<Fault><faultcode>c</faultcode><faultstring>s</faultstring></Fault>"), ledger.get());
    ASSERT_NE(envelope, nullptr);
    const auto *s0 = ZelPortalSoapEnvelopeTypeS0GetImpl_(&ZelPortalSoapEnvelopeTypeGetImpl_(envelope)->content);
    ZelPortalSoapBodyType body;
    ASSERT_NE(ZelPortalSoapBodyTypeConstructCopy(&body, &s0->Body), nullptr);
    ZelPortalSoapEnvelopeDestroy(envelope);
    EXPECT_EQ(ZelPortalSoapBodyTypeC0GetChoice(&ZelPortalSoapBodyTypeGetImpl_(&body)->content), 195u);
    EXPECT_GT(ledger.outstanding(), 0u);
    ZelPortalSoapBodyTypeDestruct(&body);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// The envelope schema's records: three types, the global Envelope and seven local declarations,
// all matched by local name, two sequences and the Body's choice, whose 194 references reach the
// global elements of the two message schemas in the alternatives' order and whose last
// alternative is the local Fault.
TEST(PortalSoapRecords, TheSchemaHasItsRecordsAndCallbacksOnceEach)
{
    zeltest::XsdCensus c(kSoap, 0);
    c.Global(&ZelPortalSoapEnvelopeElementParticle);
    EXPECT_EQ(c.complexTypes.size(), 3u);
    EXPECT_EQ(c.globalElements.size(), 1u);
    EXPECT_EQ(c.localElements.size(), 7u);
    EXPECT_EQ(c.names, (std::set<std::string>{"Envelope", "Header", "Body", "Fault", "faultcode", "faultstring",
                                              "faultactor", "detail"}));
    EXPECT_EQ(c.groups.size(), 3u);
    EXPECT_EQ(c.sequences, 2);
    EXPECT_EQ(c.choices, 1);
    EXPECT_EQ(c.groupParticles.size(), 3u);
    EXPECT_EQ(c.wildcardParticles.size(), 1u);
    EXPECT_EQ(c.refParticles.size(), 194u);
    EXPECT_EQ(c.foreignGlobals.size(), 194u);
    EXPECT_EQ(c.foreignTypes, (std::set<const void *>{ZelPortalUserProtocolErrorMessageDetailTypeRef.complex}));
    EXPECT_EQ(c.localOccurs, (std::map<std::string, int>{{"1/1", 4}, {"0/1", 3}}));
    EXPECT_EQ(c.refOccurs, (std::map<std::string, int>{{"1/1", 194}}));
    // Three callbacks for each type, declaration particle, group, group particle and reference.
    EXPECT_EQ(c.callbacks.size(), 3u * (3 + 1 + 3 + 3 + 7 + 1 + 194)) << c.callbacks.size();
    EXPECT_EQ(c.badDeclarations, 0);
    EXPECT_EQ(ZelPortalSoapEnvelopeElementParticle.element->hash, 3689283742u);
    const ZelXsdParticle *body = ZelPortalSoapEnvelopeTypeTypeRef.complex->content->groupCell->compositor->particles[1];
    EXPECT_EQ(std::string(body->element->name), "Body");
    EXPECT_EQ(body->element->hash, 2496142u);

    const ZelXsdCompositor *choice = body->element->type->complex->content->groupCell->compositor;
    ASSERT_EQ(choice->count, 195u);
    const auto referenced = [&](ZelUint32 number) { return choice->particles[number - 1]->referenceCell->particle; };
    EXPECT_EQ(referenced(7), &ZelPortalGuestProtocolRaiseHandRequestElementParticle);
    EXPECT_EQ(referenced(100), &ZelPortalGuestProtocolGetPortalVersionResponseElementParticle);
    EXPECT_EQ(referenced(136), &ZelPortalUserProtocolGetPortalVersionResponseElementParticle);
    EXPECT_EQ(referenced(150), &ZelPortalUserProtocolLogInResponseElementParticle);
    EXPECT_EQ(std::string(choice->particles[194]->element->name), "Fault");
    // The Envelope accepts any attribute and declares none.
    const ZelXsdParticle *attributes = ZelPortalSoapEnvelopeTypeTypeRef.complex->attributes;
    ASSERT_NE(attributes, nullptr);
    const ZelXsdAttributeSet *set = attributes->attributesCell->attributes;
    EXPECT_EQ(set->count, 0u);
    EXPECT_EQ(set->anyAttribute, 1u);
    EXPECT_EQ(std::string(set->anyAttributeUse.declaration->name), "unparsed");
    EXPECT_EQ(set->anyAttributeUse.declaration->hash, ZelXsdHash("unparsed"));
    EXPECT_EQ(set->anyAttributeUse.declaration->type, &ZelXsdTypeRef_AnyType);
}

// The elements after the Body gather in a list that grows to room for 2, 4, 8 and 16 texts, each
// a copy of the element's text; a refused growth leaves the list as it was.
TEST(PortalSoapRecords, TrailingElementsGrowTheirListTwoFourEight)
{
    const ZelXsdParticle *any = ZelPortalSoapEnvelopeTypeTypeRef.complex->content->groupCell->compositor->particles[2];
    ASSERT_EQ(any->kind, ZEL_XSDPARTICLEKIND_Any);
    ASSERT_EQ(any->maxOccurs, ZEL_XSD_UNBOUNDED);
    ZelLedgerAllocator ledger;
    auto *list = static_cast<ZelVector_ZelString *>(any->create(ledger.get()));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ZelVector_ZelStringCapacity(list), 0u);
    ZelString text;
    ZelStringConstructCStr(&text, "<t xmlns=\"urn:t\">1</t>", Heap());
    const std::map<ZelSizeT, ZelSizeT> growth = {{1, 2}, {2, 2}, {3, 4}, {5, 8}, {9, 16}};
    for (ZelSizeT n = 1; n <= 9; ++n) {
        ASSERT_TRUE(any->assign(list, &text)) << n;
        if (growth.count(n)) EXPECT_EQ(ZelVector_ZelStringCapacity(list), growth.at(n)) << n;
    }
    EXPECT_EQ(ZelVector_ZelStringSize(list), 9u);
    EXPECT_EQ(zeltest::Str(&list->begin[8]), "<t xmlns=\"urn:t\">1</t>");
    // Full at 16: the seventeenth text needs room for 32, which is refused.
    for (ZelSizeT n = 10; n <= 16; ++n) ASSERT_TRUE(any->assign(list, &text)) << n;
    ledger.refuseAll();
    EXPECT_FALSE(any->assign(list, &text));
    EXPECT_EQ(ZelVector_ZelStringSize(list), 16u);
    EXPECT_EQ(ZelVector_ZelStringCapacity(list), 16u);
    ledger.refuseNone();
    any->destroy(list, ledger.get());
    ZelStringDestruct(&text);
}

// Every create of the envelope schema's records (types, groups, the attribute set and every
// particle, the 194 references included) under allocators that refuse each request in turn: a
// value or null, and nothing left behind either way.
TEST(PortalSoapRecords, EveryCreateGivesBackWhatItTookWhenAnAllocationIsRefused)
{
    zeltest::XsdCensus c(kSoap, 0);
    c.Global(&ZelPortalSoapEnvelopeElementParticle);
    std::vector<std::pair<ZelXsdCreateFn, ZelXsdDestroyFn>> creates;
    for (const auto *set : {&c.globalParticles, &c.groupParticles, &c.localParticles, &c.refParticles, &c.wildcardParticles})
        for (const void *p : *set) {
            const auto *particle = static_cast<const ZelXsdParticle *>(p);
            creates.emplace_back(particle->create, particle->destroy);
        }
    for (const void *t : c.complexTypes) {
        const auto *type = static_cast<const ZelXsdComplexType *>(t);
        creates.emplace_back(type->create, type->destroy);
    }
    for (const void *g : c.groups) {
        const auto *group = static_cast<const ZelXsdCompositor *>(g);
        creates.emplace_back(group->create, group->destroy);
    }
    const ZelXsdAttributeSet *attrs = ZelPortalSoapEnvelopeTypeTypeRef.complex->attributes->attributesCell->attributes;
    creates.emplace_back(attrs->create, attrs->destroy);
    creates.emplace_back(attrs->anyAttributeUse.create, attrs->anyAttributeUse.destroy);
    ASSERT_EQ(creates.size(), 3u + 1 + 3 + 7 + 194 + 1 + 3 + 2);
    for (const auto &fns : creates) {
        ASSERT_NE(fns.first, nullptr);
        ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
            void *value = fns.first(ledger.get());
            if (value != nullptr) fns.second(value, ledger.get());
        });
    }
}

// Every envelope the writers make here is valid for xmllint against the copies of the schemas
// that declare the SOAP elements qualified, as they are written. (The default envelope's empty
// Body is left out: the schema's Body holds exactly one alternative.)
TEST_F(PortalSoap, WrittenEnvelopesAreValidForXmllint)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("/usr/bin/xmllint"), "xmllint (Debian package libxml2-utils)");
    ZelTempDir dir("soap");
    const std::string make = "python3 " ZEL_PORTAL_GENERATOR " --validation-copies " ZEL_PORTAL_SOAP_SCHEMA " " + dir.Path("xsd");
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::vector<std::string> docs;
    ZelPortalGuestProtocolLogInAsGuestRequest r;
    ASSERT_NE(ZelPortalGuestProtocolLogInAsGuestRequestConstruct(&r, "r<1", "Ann", Heap()), nullptr);
    docs.push_back(WrittenWith(ZelPortalSoapBodyTypeC0SetLogInAsGuestRequest, &r));
    ZelPortalGuestProtocolLogInAsGuestRequestDestruct(&r);
    ZelPortalUserProtocolUnmuteAudioRequest u;
    ASSERT_NE(ZelPortalUserProtocolUnmuteAudioRequestConstruct(&u, "1234", "p", Heap()), nullptr);
    docs.push_back(WrittenWith(ZelPortalSoapBodyTypeC0SetUnmuteAudioRequest, &u));
    ZelPortalUserProtocolUnmuteAudioRequestDestruct(&u);
    ZelPortalSoapFaultType fault;
    ASSERT_NE(ZelPortalSoapFaultTypeConstructDefault(&fault, Heap()), nullptr);
    docs.push_back(WrittenWith(ZelPortalSoapBodyTypeC0SetFault, &fault));
    ZelPortalSoapFaultTypeDestruct(&fault);
    std::vector<std::string> argv = {"/usr/bin/xmllint", "--noout", "--nonet", "--schema", dir.Path("xsd/portalsoap.xsd")};
    for (std::size_t i = 0; i < docs.size(); ++i) {
        ASSERT_NE(docs[i], "!");
        const std::string path = dir.Path("e" + std::to_string(i) + ".xml");
        std::ofstream(path, std::ios::binary) << docs[i];
        argv.push_back(path);
    }
    const zeltest::ProgramResult lint = zeltest::RunProgram(argv, {}, std::chrono::seconds(60));
    EXPECT_EQ(lint.exitCode, 0) << lint.out;
}

} // namespace
} // namespace portal_soap_test
