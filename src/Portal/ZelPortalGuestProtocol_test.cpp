// Guest-service messages written and read: the exact text the SOAP body carries (the namespace
// declared only where guest content begins, members in schema order, absent optional ones left
// out), the enumerations' letters and their unknown values, escaping, open content kept raw, and
// every written message valid for xmllint against the schema.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdBuiltinTypes.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelPortalGuestProtocolXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelPortalUserText.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "common/ZelXsdCensus.h"

namespace portal_guest_protocol_test {
namespace {

const std::string kNs = ZELPORTALGUESTPROTOCOL_NAMESPACE;
// Built from kNs, so it has to stay below it: constants in one source file are initialized from
// top to bottom.
const std::string kDecl = " xmlns=\"" + kNs + "\"";
// Serves as the namespace already in scope when a member group is written without its enclosing
// element.
const char *const kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";

ZelAllocator *Heap() { return ZelAllocatorGetDefault(); }

// A message as the SOAP body writes it under the envelope's namespace: it declares the guest one.
template <class T>
std::string Message(zeltest::PortalEncodeFn<T> encode, const T *value, const char *name)
{
    // The first namespace argument asks for the declaration; the same call with an empty text
    // there writes the element without one.
    return zeltest::PortalWrite(encode, value, name, kNs.c_str(), kNs.c_str());
}

// Initialization and its release are paired around each test, so no test relies on the XML state
// left by an earlier one.
class PortalGuestProtocol : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

TEST_F(PortalGuestProtocol, LogInAsGuestRequestDeclaresTheGuestNamespaceOnlyWhereItIsNotInScope)
{
    ZelPortalGuestProtocolLogInAsGuestRequest r;
    ASSERT_NE(ZelPortalGuestProtocolLogInAsGuestRequestConstruct(&r, "r1", "Ann", Heap()), nullptr);
    const std::string members = "<roomKey>r1</roomKey><guestName>Ann</guestName>";
    // Spelled out instead of going through Message, so that it differs from the next call in just
    // one argument, the namespace to declare.
    EXPECT_EQ(zeltest::PortalWrite(ZelPortalGuestProtocolLogInAsGuestRequestEncode, &r, "LogInAsGuestRequest",
                                   kNs.c_str(), kNs.c_str()),
              "<LogInAsGuestRequest" + kDecl + ">" + members + "</LogInAsGuestRequest>");
    // Under the guest namespace already in scope no element declares it.
    EXPECT_EQ(zeltest::PortalWrite(ZelPortalGuestProtocolLogInAsGuestRequestEncode, &r, "LogInAsGuestRequest", "",
                                   kNs.c_str()),
              "<LogInAsGuestRequest>" + members + "</LogInAsGuestRequest>");
    // A member group written under the envelope's namespace declares the guest one on each member.
    ZelString out;
    ZelStringConstructDefault(&out, Heap());
    // Encodes the content group alone, with no LogInAsGuestRequest element around it to carry the
    // declaration. As the envelope's namespace is in scope, roomKey and guestName each have to
    // declare the guest one themselves.
    ASSERT_TRUE(ZelPortalGuestProtocolLogInAsGuestRequestS0Encode(&ZelPortalGuestProtocolLogInAsGuestRequestGetImpl_(&r)->content,
                                                                  "", "", "", kSoapNs, 0, &out));
    EXPECT_EQ(zeltest::Str(&out), "<roomKey" + kDecl + ">r1</roomKey><guestName" + kDecl + ">Ann</guestName>");
    ZelStringDestruct(&out);

    // The client type is not a constructor argument. It is absent from the texts above and appears
    // after guestName once it is set.
    ASSERT_NE(ZelPortalGuestProtocolLogInAsGuestRequestSetClientType(&r, "W"), nullptr);
    EXPECT_EQ(Message(ZelPortalGuestProtocolLogInAsGuestRequestEncode, &r, "LogInAsGuestRequest"),
              "<LogInAsGuestRequest" + kDecl + ">" + members + "<clientType>W</clientType></LogInAsGuestRequest>");
    ZelPortalGuestProtocolLogInAsGuestRequestDestruct(&r);
}

TEST_F(PortalGuestProtocol, DefaultLogInAsGuestResponseWritesItsRequiredMembersOnly)
{
    ZelPortalGuestProtocolLogInAsGuestResponse r;
    ASSERT_NE(ZelPortalGuestProtocolLogInAsGuestResponseConstructDefault(&r, Heap()), nullptr);
    // Required members are written even when they hold nothing: the number as 0, the flags as
    // false and the texts as an empty pair of tags. The optional tmaddress and pak2, which a
    // received response may carry, are left out.
    EXPECT_EQ(Message(ZelPortalGuestProtocolLogInAsGuestResponseEncode, &r, "LogInAsGuestResponse"),
              "<LogInAsGuestResponse" + kDecl +
                  "><guestID>0</guestID><isLocked>false</isLocked><hasPin>false</hasPin><un></un><pak></pak>"
                  "<portal></portal><portalVersion></portalVersion></LogInAsGuestResponse>");
    // The id is signed and keeps its minus sign in the text.
    ASSERT_NE(ZelPortalGuestProtocolLogInAsGuestResponseSetGuestID(&r, -1), nullptr);
    EXPECT_NE(Message(ZelPortalGuestProtocolLogInAsGuestResponseEncode, &r, "LogInAsGuestResponse")
                  .find("<guestID>-1</guestID>"),
              std::string::npos);
    ZelPortalGuestProtocolLogInAsGuestResponseDestruct(&r);
}

TEST_F(PortalGuestProtocol, OkIsWrittenAsOkWhateverNumberIsStored)
{
    // The element has a single literal, so the number has no influence on the text. This differs
    // from the client type, where a number outside the table writes an empty text.
    for (int stored : {0, 1, -1, 99}) {
        ZelPortalGuestProtocolGuestJoinConferenceResponse r;
        ASSERT_NE(ZelPortalGuestProtocolGuestJoinConferenceResponseConstruct(
                      &r, static_cast<ZelPortalGuestProtocolOK>(stored), Heap()),
                  nullptr);
        EXPECT_EQ(Message(ZelPortalGuestProtocolGuestJoinConferenceResponseEncode, &r, "GuestJoinConferenceResponse"),
                  "<GuestJoinConferenceResponse" + kDecl + "><OK>OK</OK></GuestJoinConferenceResponse>")
            << stored;
        ZelPortalGuestProtocolGuestJoinConferenceResponseDestruct(&r);
    }
}

TEST_F(PortalGuestProtocol, ClientTypeLettersAndNumbersOutsideTheTable)
{
    // The letters belong to the numbers 0 to 17. The last two rows lie just outside on either
    // side, 18 and -1: the element is still written, but with empty text, and encoding does not
    // fail.
    const struct {
        int stored;
        const char *text;
    } cases[] = {{0, "W"}, {9, "P"}, {16, "C"}, {17, "D"}, {18, ""}, {-1, ""}};
    for (const auto &c : cases) {
        ZelPortalGuestProtocolClientVersionRequest r;
        ASSERT_NE(ZelPortalGuestProtocolClientVersionRequestConstruct(
                      &r, static_cast<ZelPortalGuestProtocolClientType>(c.stored), Heap()),
                  nullptr);
        EXPECT_EQ(Message(ZelPortalGuestProtocolClientVersionRequestEncode, &r, "ClientVersionRequest"),
                  "<ClientVersionRequest" + kDecl + "><ClientType>" + c.text + "</ClientType></ClientVersionRequest>")
            << c.stored;
        ZelPortalGuestProtocolClientVersionRequestDestruct(&r);
    }
}

TEST_F(PortalGuestProtocol, EnumerationConvertersStoreOnlyExactTexts)
{
    // The number 42 lies outside 0 to 17, so finding it afterwards proves that the converter
    // stored nothing. The rows cover a wrong case, a trailing blank, an empty text and a letter
    // that is not in the table.
    const struct {
        const char *text;
        int expected; // the number stored, or 42 (left as it was)
    } clientTypes[] = {{"D", 17}, {"W", 0}, {"d", 42}, {"W ", 42}, {"", 42}, {"I", 42}};
    for (const auto &c : clientTypes) {
        ZelString t;
        ZelStringConstructCStr(&t, c.text, Heap());
        ZelPortalGuestProtocolClientType v = static_cast<ZelPortalGuestProtocolClientType>(42);
        // The converter reports nothing about an unknown text, so a caller must give the variable
        // a defined value beforehand, as is done above.
        ZelPortalGuestProtocolClientTypeConvXml2C(&v, &t);
        EXPECT_EQ(static_cast<int>(v), c.expected) << c.text;
        // Validation accepts every one of these texts, including those the converter ignores. A
        // true result therefore does not mean that a number was stored.
        EXPECT_TRUE(ZelPortalGuestProtocolClientTypeValidateXml(nullptr, &t)) << c.text;
        ZelStringDestruct(&t);
    }
    // The same rule for the single literal: neither a trailing blank nor lower case is accepted,
    // and the value stays 42.
    for (const char *text : {"OK ", "ok", ""}) {
        ZelString t;
        ZelStringConstructCStr(&t, text, Heap());
        ZelPortalGuestProtocolOK v = static_cast<ZelPortalGuestProtocolOK>(42);
        ZelPortalGuestProtocolOKConvXml2C(&v, &t);
        EXPECT_EQ(static_cast<int>(v), 42) << text;
        ZelStringDestruct(&t);
    }
}

TEST_F(PortalGuestProtocol, EscapesQuoteAmpersandAndLessThanOnly)
{
    ZelPortalGuestProtocolLogInAsGuestRequest r;
    // The two texts divide the characters: the first holds the three that must be replaced, the
    // second holds > and ', which must come through unchanged.
    ASSERT_NE(ZelPortalGuestProtocolLogInAsGuestRequestConstruct(&r, "a<b&c\"d", "e>f'g", Heap()), nullptr);
    EXPECT_EQ(Message(ZelPortalGuestProtocolLogInAsGuestRequestEncode, &r, "LogInAsGuestRequest"),
              "<LogInAsGuestRequest" + kDecl +
                  "><roomKey>a&lt;b&amp;c&quot;d</roomKey><guestName>e>f'g</guestName></LogInAsGuestRequest>");
    ZelPortalGuestProtocolLogInAsGuestRequestDestruct(&r);
}

TEST_F(PortalGuestProtocol, AbsentOrEmptyFeatureListsWriteNoElement)
{
    ZelPortalGuestProtocolSetEndpointDetailsRequest r;
    // Construction takes only the guest id and the EID. The feature list is never set, which is
    // the absent case; the response below covers a list that is present but empty.
    ASSERT_NE(ZelPortalGuestProtocolSetEndpointDetailsRequestConstruct(&r, 5, "e1", Heap()), nullptr);
    const std::string head = "<SetEndpointDetailsRequest" + kDecl + "><guestID>5</guestID><EID>e1</EID>";
    EXPECT_EQ(Message(ZelPortalGuestProtocolSetEndpointDetailsRequestEncode, &r, "SetEndpointDetailsRequest"),
              head + "</SetEndpointDetailsRequest>");
    ZelPortalGuestProtocolGetPortalFeaturesResponse empty;
    ZelVector_ZelPortalGuestProtocolPortalFeature none;
    ZelVector_ZelPortalGuestProtocolPortalFeatureConstruct(&none, Heap());
    // The empty list is accepted and encoding succeeds with no child element, even though the
    // schema's particle for this member has a minimum of one. The encoder does not count
    // occurrences.
    ASSERT_NE(ZelPortalGuestProtocolGetPortalFeaturesResponseConstruct(&empty, &none, Heap()), nullptr);
    EXPECT_EQ(Message(ZelPortalGuestProtocolGetPortalFeaturesResponseEncode, &empty, "GetPortalFeaturesResponse"),
              "<GetPortalFeaturesResponse" + kDecl + "></GetPortalFeaturesResponse>");
    ZelVector_ZelPortalGuestProtocolPortalFeatureDestruct(&none);
    ZelPortalGuestProtocolGetPortalFeaturesResponseDestruct(&empty);
    ZelPortalGuestProtocolSetEndpointDetailsRequestDestruct(&r);
}

// A received document read through the generated descriptors and written again.
std::string ReadAndWrite(const ZelXsdSchema *schema, const std::string &text,
                         ZelBool (*encode)(const void *, ZelString *))
{
    // Parsing and destruction go through the same schema and the same allocator. The result is
    // untyped, so the encode function passed in must belong to the schema's element type.
    void *value = ZelXsdParseBuffer(text.data(), text.size(), schema, Heap());
    // The mark "!" cannot be mistaken for a written document, so a failed read or write shows up
    // as a plain text difference.
    if (value == nullptr) return "!";
    ZelString out;
    ZelStringConstructDefault(&out, Heap());
    // When encoding fails, whatever is already in the output is dropped in favour of the mark, so
    // a partial text never reaches a comparison.
    const std::string written = encode(value, &out) ? zeltest::Str(&out) : "!";
    ZelStringDestruct(&out);
    schema->elements[0]->destroy(value, Heap());
    return written;
}

// Gives the typed encoder the untyped signature that ReadAndWrite takes. The cast is unchecked, so
// use it only with the schema of LogInAsGuestResponse.
ZelBool WriteLogInAsGuestResponse(const void *v, ZelString *out)
{
    return ZelPortalGuestProtocolLogInAsGuestResponseEncode(static_cast<const ZelPortalGuestProtocolLogInAsGuestResponse *>(v),
                                                            "LogInAsGuestResponse", "", kNs.c_str(), "", 0, out);
}

TEST_F(PortalGuestProtocol, ReceivedResponseKeepsItsMembersAndItsOpenContentRaw)
{
    // Optional tmaddress and pak2 are present and stand at their places in schema order, because
    // the encoder writes in that order and the result is compared with this very text. The two
    // trailing elements of another namespace are the open content; the empty one keeps its
    // separate closing tag.
    const std::string doc = "<LogInAsGuestResponse" + kDecl +
                            "><guestID>-1</guestID><isLocked>true</isLocked><hasPin>false</hasPin>"
                            "<tmaddress>tm:1</tmaddress><un>u</un><pak>p</pak><portal>x</portal>"
                            "<portalVersion>3</portalVersion><pak2>z</pak2>"
                            "<a xmlns=\"urn:x\">1</a><b xmlns=\"urn:x\"></b></LogInAsGuestResponse>";
    EXPECT_EQ(ReadAndWrite(&ZelPortalGuestProtocolLogInAsGuestResponseSchema, doc, WriteLogInAsGuestResponse), doc);
    // A prefixed document reads to the same values.
    const std::string prefixed = "<g:LogInAsGuestResponse xmlns:g=\"" + kNs +
                                 "\"><g:guestID>-1</g:guestID><g:isLocked>true</g:isLocked><g:hasPin>false</g:hasPin>"
                                 "<g:tmaddress>tm:1</g:tmaddress><g:un>u</g:un><g:pak>p</g:pak><g:portal>x</g:portal>"
                                 "<g:portalVersion>3</g:portalVersion><g:pak2>z</g:pak2>"
                                 "<a xmlns=\"urn:x\">1</a><b xmlns=\"urn:x\"></b></g:LogInAsGuestResponse>";
    EXPECT_EQ(ReadAndWrite(&ZelPortalGuestProtocolLogInAsGuestResponseSchema, prefixed, WriteLogInAsGuestResponse), doc);
    // The user service's element of the same name is not a guest message.
    EXPECT_EQ(ReadAndWrite(&ZelPortalGuestProtocolLogInAsGuestResponseSchema,
                           "<LogInAsGuestResponse xmlns=\"http://portal.tesmo.invalid/user/v1_1\"/>",
                           WriteLogInAsGuestResponse),
              "!");
}

TEST_F(PortalGuestProtocol, WrittenMessagesAreValidForXmllint)
{
    ZEL_REQUIRE_PEER(zeltest::ProgramExists("/usr/bin/xmllint"), "xmllint (Debian package libxml2-utils)");
    // The messages are gathered first and checked by one xmllint run. Each block has its own
    // record and destroys it before the next block begins.
    std::vector<std::string> docs;
    {
        ZelPortalGuestProtocolLogInAsGuestRequest r;
        // The room key contains characters that need escaping, so xmllint also confirms that the
        // escaped form is well-formed.
        ASSERT_NE(ZelPortalGuestProtocolLogInAsGuestRequestConstruct(&r, "a<b&\"", "Ann", Heap()), nullptr);
        ASSERT_NE(ZelPortalGuestProtocolLogInAsGuestRequestSetClientType(&r, "W"), nullptr);
        docs.push_back(Message(ZelPortalGuestProtocolLogInAsGuestRequestEncode, &r, "LogInAsGuestRequest"));
        ZelPortalGuestProtocolLogInAsGuestRequestDestruct(&r);
    }
    {
        ZelPortalGuestProtocolLogInAsGuestResponse r;
        // A default response has nothing but zeros, false flags and empty texts, and it must still
        // satisfy the schema.
        ASSERT_NE(ZelPortalGuestProtocolLogInAsGuestResponseConstructDefault(&r, Heap()), nullptr);
        docs.push_back(Message(ZelPortalGuestProtocolLogInAsGuestResponseEncode, &r, "LogInAsGuestResponse"));
        ZelPortalGuestProtocolLogInAsGuestResponseDestruct(&r);
    }
    {
        ZelPortalGuestProtocolClientVersionRequest r;
        // The number 17 is the last one in the table and writes the letter D. One more would write
        // an empty text, which is not one of the table's letters.
        ASSERT_NE(ZelPortalGuestProtocolClientVersionRequestConstruct(&r, static_cast<ZelPortalGuestProtocolClientType>(17), Heap()),
                  nullptr);
        docs.push_back(Message(ZelPortalGuestProtocolClientVersionRequestEncode, &r, "ClientVersionRequest"));
        ZelPortalGuestProtocolClientVersionRequestDestruct(&r);
    }
    {
        ZelPortalGuestProtocolSetEndpointDetailsRequest r;
        // Left without any feature, so the schema must accept the request when that element is
        // missing.
        ASSERT_NE(ZelPortalGuestProtocolSetEndpointDetailsRequestConstruct(&r, 5, "e1", Heap()), nullptr);
        docs.push_back(Message(ZelPortalGuestProtocolSetEndpointDetailsRequestEncode, &r, "SetEndpointDetailsRequest"));
        ZelPortalGuestProtocolSetEndpointDetailsRequestDestruct(&r);
    }
    // The directory has to outlive the xmllint run below, since the program reads the files by
    // path.
    ZelTempDir dir("guest");
    // With --nonet the check cannot fetch anything from the network, so its result depends on the
    // local schema alone; --noout keeps the documents out of the output.
    std::vector<std::string> argv = {"/usr/bin/xmllint", "--noout", "--nonet", "--schema", ZEL_PORTAL_GUEST_SCHEMA};
    for (std::size_t i = 0; i < docs.size(); ++i) {
        // Stops at a message that could not be written, so the failure is reported here and not as
        // an xmllint parse error.
        ASSERT_NE(docs[i], "!");
        const std::string path = dir.Path("m" + std::to_string(i) + ".xml");
        // The stream is a temporary, so it is closed at the end of this statement and the file is
        // complete before xmllint opens it. Binary mode keeps the bytes as they were encoded.
        std::ofstream(path, std::ios::binary) << docs[i];
        argv.push_back(path);
    }
    // The time limit keeps a hanging program from blocking the test run. One invalid document
    // among the arguments is enough to make the exit code nonzero.
    const zeltest::ProgramResult r = zeltest::RunProgram(argv, {}, std::chrono::seconds(60));
    EXPECT_EQ(r.exitCode, 0);
}

} // namespace
} // namespace portal_guest_protocol_test

namespace portal_guest_protocol_test {
namespace {

// Walks from a global element through its complex type to the sequence in its content and takes
// the particle at that position, counted from zero. Nothing is checked on the way: the element
// must have a complex type, so the enumeration elements do not qualify, and the index must lie
// within the sequence.
const ZelXsdParticle *MemberOf(const ZelXsdParticle *global, ZelUint32 i)
{
    return global->element->type->complex->content->groupCell->compositor->particles[i];
}

TEST(PortalGuestRecords, GlobalElementsAndDeclarationsCarryTheirNamesHashes)
{
    ZelUint32 globals = 0;
    // The element list ends with a null pointer and has no stored length, so the loop counts as it
    // goes.
    for (const ZelXsdParticle *const *p = ZelPortalGuestProtocolSchema.elements; *p != nullptr; ++p, ++globals) {
        const ZelXsdElement *e = (*p)->element;
        // Compares the stored hash with one computed from the name, which catches a record whose
        // name and hash have drifted apart.
        EXPECT_EQ(e->hash, ZelXsdHash(e->name)) << e->name;
        EXPECT_EQ(std::string(e->ns), kNs) << e->name;
        EXPECT_EQ(e->nsCheck, 1u) << e->name;
    }
    EXPECT_EQ(globals, 26u);
    // Fixed numbers pin the hash function itself, because the loop above would still pass if the
    // function and the records changed together. For "OK" the value is 79 * 33 + 75 = 2682, which
    // is 0x0A7A.
    EXPECT_EQ(ZelPortalGuestProtocolOKElementParticle.element->hash, 0x00000A7Au);
    EXPECT_EQ(ZelPortalGuestProtocolLogInAsGuestRequestElementParticle.element->hash, 0x45B55E7Eu);
    // Position 1 is the second member of the sequence, a local declaration rather than a global
    // element. Its hash continues the same pattern: (69 * 33 + 73) * 33 + 68 = 77618, which is
    // 0x12F32.
    const ZelXsdElement *eid = MemberOf(&ZelPortalGuestProtocolLinkEndpointToGuestRequestElementParticle, 1)->element;
    EXPECT_EQ(std::string(eid->name), "EID");
    EXPECT_EQ(eid->hash, 0x00012F32u);
}

// The schema's records as its catalogue counts them: 24 complex types and 2 enumerations, 26
// global elements, 24 sequences with their 24 group particles, 67 member particles, each record
// with its own callbacks (three for each, two for an enumeration).
TEST(PortalGuestRecords, TheSchemaHasItsRecordsAndCallbacksOnceEach)
{
    zeltest::XsdCensus c(kNs);
    // The census starts from the global elements, so its counts cover what can be reached from
    // them.
    for (const ZelXsdParticle *const *p = ZelPortalGuestProtocolSchema.elements; *p != nullptr; ++p) c.Global(*p);
    EXPECT_EQ(c.complexTypes.size(), 24u);
    EXPECT_EQ(c.enumTypes.size(), 2u);
    EXPECT_EQ(c.globalElements.size(), 26u);
    EXPECT_EQ(c.groups.size(), 24u);
    EXPECT_EQ(c.sequences, 24);
    EXPECT_EQ(c.choices, 0);
    EXPECT_EQ(c.groupParticles.size(), 24u);
    EXPECT_EQ(c.nestedGroupParticles.size(), 0u);
    // The total joins members declared in place, references and wildcards. The three parts are
    // printed on failure to show which kind is off.
    EXPECT_EQ(c.localParticles.size() + c.refParticles.size() + c.wildcardParticles.size(), 67u)
        << c.localParticles.size() << " " << c.refParticles.size() << " " << c.wildcardParticles.size();
    // The records with three callbacks number 24 + 26 + 24 + 24 + 67 = 165, which gives 495; the
    // two enumerations add 2 each, for 499 in all.
    EXPECT_EQ(c.callbacks.size(), 3u * (24 + 26 + 24 + 24 + 67) + 2u * 2) << c.callbacks.size();
    // No type or global element from another namespace may be drawn in by the guest schema.
    EXPECT_TRUE(c.foreignTypes.empty());
    EXPECT_TRUE(c.foreignGlobals.empty());
    EXPECT_EQ(c.badDeclarations, 0);
}

TEST(PortalGuestRecords, RepeatedFeaturesGrowTheirListTwoFourEight)
{
    // As this member may repeat without limit, its value is a whole list: create makes an empty
    // one, assign appends to it and destroy releases it with its elements.
    const ZelXsdParticle *features = MemberOf(&ZelPortalGuestProtocolGetPortalFeaturesResponseElementParticle, 0);
    ASSERT_EQ(features->minOccurs, 1u);
    ASSERT_EQ(features->maxOccurs, ZEL_XSD_UNBOUNDED);
    ZelLedgerAllocator ledger;
    auto *list = static_cast<ZelVector_ZelPortalGuestProtocolPortalFeature *>(features->create(ledger.get()));
    ASSERT_NE(list, nullptr);
    // The feature is on the default allocator and the list on the ledger, so each has to be
    // released on its own side.
    ZelPortalGuestProtocolPortalFeature feature;
    ASSERT_NE(ZelPortalGuestProtocolPortalFeatureConstructDefault(&feature, Heap()), nullptr);
    // Maps the number of elements to the capacity expected right after that append. Room doubles
    // only when the list is full: the third element turns 2 into 4, the fifth 4 into 8 and the
    // ninth 8 into 16.
    const std::map<ZelSizeT, ZelSizeT> growth = {{1, 2}, {3, 4}, {5, 8}, {9, 16}};
    for (ZelSizeT n = 1; n <= 9; ++n) {
        // The same feature is appended nine times, and the list takes it by address without
        // consuming it, so the local one stays valid.
        ASSERT_TRUE(features->assign(list, &feature)) << n;
        if (growth.count(n)) EXPECT_EQ(ZelVector_ZelPortalGuestProtocolPortalFeatureCapacity(list), growth.at(n)) << n;
    }
    // Every element shares the one record.
    EXPECT_EQ(zeltest::PortalUses(&feature), 10);
    // Destroying the list gives up its nine uses. The local feature keeps the last one, so it is
    // still valid and needs its own destruct.
    features->destroy(list, ledger.get());
    EXPECT_EQ(zeltest::PortalUses(&feature), 1);
    ZelPortalGuestProtocolPortalFeatureDestruct(&feature);
}

} // namespace
} // namespace portal_guest_protocol_test

namespace portal_guest_protocol_test {
namespace {

// Every global element's value created through its descriptor, and a document with every kind of
// member parsed, under allocators that refuse each request in turn: null, nothing left behind.
TEST(PortalGuestRecords, RefusedAllocationsInCreationAndParsingLeaveNothingBehind)
{
    // These tests have no fixture, so this one initializes the XML layer itself and releases it at
    // the end.
    ASSERT_TRUE(ZelXmlInitialize());
    // One round goes through all global elements. A refused creation gives null and the loop
    // simply moves on, so the elements after it are still created and destroyed in the same round.
    std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        for (const ZelXsdParticle *const *p = ZelPortalGuestProtocolSchema.elements; *p != nullptr; ++p) {
            void *value = (*p)->create(ledger.get());
            if (value != nullptr) (*p)->destroy(value, ledger.get());
        }
    });
    // There are 26 global elements, so a count above 26 shows that the refusals reached beyond one
    // request for each of them.
    EXPECT_GT(rounds, 26u);
    // Combines a number, texts, a repeated element with a text and a flag inside, and further
    // texts after the repetition. The members stand in schema order without extra blanks, because
    // the output is compared with this text.
    const std::string doc = "<SetEndpointDetailsRequest" + kDecl +
                            "><guestID>3</guestID><EID>e</EID><EndpointFeature><feature>f1</feature><enable>true</enable>"
                            "</EndpointFeature><EndpointFeature><feature>f2</feature><enable>false</enable></EndpointFeature>"
                            "<applicationName>n</applicationName><deviceModel>m</deviceModel></SetEndpointDetailsRequest>";
    rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        void *value = ZelXsdParseBuffer(doc.data(), doc.size(), &ZelPortalGuestProtocolSetEndpointDetailsRequestSchema, ledger.get());
        // A refused parse returns null and leaves the caller nothing to destroy; the ledger shows
        // whether the parser cleaned up its partial value.
        if (value == nullptr) return;
        const std::string written =
            Message(ZelPortalGuestProtocolSetEndpointDetailsRequestEncode,
                    static_cast<const ZelPortalGuestProtocolSetEndpointDetailsRequest *>(value), "SetEndpointDetailsRequest");
        // Whenever the parse does return a value, it must be complete. A refusal that was
        // swallowed and cost a member would show as a difference here.
        EXPECT_EQ(written, doc);
        ZelPortalGuestProtocolSetEndpointDetailsRequestSchema.elements[0]->destroy(value, ledger.get());
    });
    // More than ten rounds confirms that the refusals went deep into the parse and did not stop at
    // its first few requests.
    EXPECT_GT(rounds, 10u);
    ZelXmlUninitialize();
}

} // namespace
} // namespace portal_guest_protocol_test
