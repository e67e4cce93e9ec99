// Portal user-service values written as XML: the exact text of messages and fault details, the
// namespace declared only where user-service content begins, members in schema order with the
// absent optional ones left out, escaping, and a failed append reported as a failure with the
// text written so far left in place.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Os/ZelMemory.h"
#include "Xsd/ZelPortalUserProtocolXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelPortalUserText.h"

namespace portal_user_writing_test {
namespace {

// Built from the macro as a std::string so that the expected texts can be joined with +, and so
// that tests can hand its c_str() over as the namespace in scope.
const std::string kNs = ZELPORTALUSERPROTOCOL_NAMESPACE;
// The leading blank is part of the constant, so an expected start tag is spelled "<Name" + kDecl +
// ">". It has to stay below kNs: both are initialised at run time, in the order they are defined
// in this file, and the other order would read kNs before it exists.
const std::string kDecl = " xmlns=\"" + kNs + "\"";
// A scope that differs from kNs. Passing it to PortalWrite puts the user-service content under a
// foreign namespace, so the writer has to declare its own.
const char *const kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";

// The values in these tests draw on this allocator, even in the refusal test. There only the
// output string gets the ledger, so a refused allocation hits the writing and not the value being
// written.
ZelAllocator *Heap() { return ZelAllocatorGetDefault(); }

TEST(PortalUserWriting, TheWorkedExampleOfAnUnmuteRequest)
{
    ZelPortalUserProtocolUnmuteAudioRequest u;
    // "a<b" holds one character that must be escaped, so the same expected text covers member
    // order and escaping. The result is asserted because encoding a value whose construction
    // failed would say nothing about the writer.
    ASSERT_NE(ZelPortalUserProtocolUnmuteAudioRequestConstruct(&u, "1234", "a<b", Heap()), nullptr);
    EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolUnmuteAudioRequestEncode, &u, "UnmuteAudioRequest"),
              "<UnmuteAudioRequest" + kDecl +
                  "><conferenceID>1234</conferenceID><participantID>a&lt;b</participantID></UnmuteAudioRequest>");
    // The global element's own writer writes the same.
    ZelString out;
    // The output starts out non-empty to show that the writer appends: "<Body>" must still stand
    // in front of the message afterwards.
    ZelStringConstructCStr(&out, "<Body>", Heap());
    // This writer is given neither an element name nor a namespace, yet the expected text holds
    // both, so they come from the writer itself.
    ASSERT_TRUE(ZelPortalUserProtocolUnmuteAudioRequestEncodeRoot(&u, 0, &out));
    EXPECT_EQ(zeltest::Str(&out), "<Body><UnmuteAudioRequest" + kDecl +
                                      "><conferenceID>1234</conferenceID><participantID>a&lt;b</participantID>"
                                      "</UnmuteAudioRequest>");
    ZelStringDestruct(&out);
    ZelPortalUserProtocolUnmuteAudioRequestDestruct(&u);
}

TEST(PortalUserWriting, TheFaultDetailDeclaresTheNamespaceOnItsFaultElement)
{
    ZelPortalUserProtocolErrorMessageDetail d;
    ASSERT_NE(ZelPortalUserProtocolErrorMessageDetailConstructDefault(&d, Heap()), nullptr);
    // Captures d by reference, so each call writes what d holds at that moment. Only the scope
    // varies between calls, which lets the same value be compared under two namespaces.
    const auto detail = [&](const char *scope) {
        return zeltest::PortalWrite(ZelPortalUserProtocolErrorMessageDetailEncode, &d, "detail", "", scope);
    };
    EXPECT_EQ(detail(kSoapNs), "<detail></detail>"); // empty, never self-closed

    ZelPortalUserProtocolErrorMessageParam fault;
    ASSERT_NE(ZelPortalUserProtocolErrorMessageParamConstructDefault(&fault, Heap()), nullptr);
    // Points at the choice inside d's own record. It is fetched once and used for both settings of
    // the fault below, so d has to outlive its uses.
    auto *group = zeltest::PortalMut(&ZelPortalUserProtocolErrorMessageDetailGetImpl_(&d)->content);
    ASSERT_NE(ZelPortalUserProtocolErrorMessageDetailC0SetGeneralFault(group, &fault), nullptr);
    EXPECT_EQ(detail(kSoapNs), "<detail><GeneralFault" + kDecl + "></GeneralFault></detail>");
    // The variable is constructed again just below, so its first content has to be released here.
    ZelPortalUserProtocolErrorMessageParamDestruct(&fault);

    ASSERT_NE(ZelPortalUserProtocolErrorMessageParamConstructDefault(&fault, Heap()), nullptr);
    ASSERT_NE(ZelPortalUserProtocolErrorMessageParamSetErrorMessage(&fault, "x"), nullptr);
    // Setting the fault a second time replaces the first one: the text below has a single
    // GeneralFault, now with its message, and not two in a row.
    ASSERT_NE(ZelPortalUserProtocolErrorMessageDetailC0SetGeneralFault(group, &fault), nullptr);
    EXPECT_EQ(detail(kSoapNs), "<detail><GeneralFault" + kDecl + "><ErrorMessage>x</ErrorMessage></GeneralFault></detail>");
    // The same value as in the line above, but with the user-service namespace already in scope:
    // GeneralFault then carries no declaration.
    EXPECT_EQ(detail(kNs.c_str()), "<detail><GeneralFault><ErrorMessage>x</ErrorMessage></GeneralFault></detail>");
    ZelPortalUserProtocolErrorMessageParamDestruct(&fault);
    ZelPortalUserProtocolErrorMessageDetailDestruct(&d);
}

// Messages as the SOAP body writes them: which members are written, in which order, and how.
TEST(PortalUserWriting, MembersInSchemaOrderOptionalOnesOnlyWhenPresent)
{
    // Each write function builds, encodes and destructs its own value, so the cases share nothing
    // and can be reordered. Constructor results go unchecked inside them because gtest's ASSERT
    // macros need a function returning void, and these return the text.
    struct Case {
        const char *what;
        std::function<std::string()> write;
        std::string expected;
    } cases[] = {
        {"absent optional member: start tag at once followed by the end tag",
         [] {
             ZelPortalUserProtocolGetConferenceIDRequest r;
             ZelPortalUserProtocolGetConferenceIDRequestConstruct(&r, Heap());
             std::string t = zeltest::PortalMessage(ZelPortalUserProtocolGetConferenceIDRequestEncode, &r, "GetConferenceIDRequest");
             ZelPortalUserProtocolGetConferenceIDRequestDestruct(&r);
             return t;
         },
         "<GetConferenceIDRequest" + kDecl + "></GetConferenceIDRequest>"},
        {"required text never set: an empty element",
         [] {
             ZelPortalUserProtocolDeleteRoomRequest r;
             // Leaves roomID unset. Being required it still appears, as an empty element, whereas
             // an unset optional member is dropped altogether.
             ZelPortalUserProtocolDeleteRoomRequestConstructDefault(&r, Heap());
             std::string t = zeltest::PortalMessage(ZelPortalUserProtocolDeleteRoomRequestEncode, &r, "DeleteRoomRequest");
             ZelPortalUserProtocolDeleteRoomRequestDestruct(&r);
             return t;
         },
         "<DeleteRoomRequest" + kDecl + "><roomID></roomID></DeleteRoomRequest>"},
        {"fresh participant list: total alone",
         [] {
             ZelPortalUserProtocolGetParticipantsResponse r;
             // The total is a required number and starts at 0, so it is written even though nobody
             // set it. The members with no value leave no trace.
             ZelPortalUserProtocolGetParticipantsResponseConstructDefault(&r, Heap());
             std::string t = zeltest::PortalMessage(ZelPortalUserProtocolGetParticipantsResponseEncode, &r, "GetParticipantsResponse");
             ZelPortalUserProtocolGetParticipantsResponseDestruct(&r);
             return t;
         },
         "<GetParticipantsResponse" + kDecl + "><total>0</total></GetParticipantsResponse>"},
        {"numbers signed, any non-zero byte true, an empty present list writes nothing",
         [] {
             ZelPortalUserProtocolGetParticipantsResponse r;
             ZelPortalUserProtocolGetParticipantsResponseConstruct(&r, -5, Heap());
             ZelVector_ZelPortalUserProtocolEntity none;
             ZelVector_ZelPortalUserProtocolEntityConstruct(&none, Heap());
             // Makes the list present but empty. A list is written as one element per entry with
             // no wrapper around it, so zero entries give no text.
             ZelPortalUserProtocolGetParticipantsResponseSetEntity(&r, &none);
             // The value 2 must come out as "true", which a comparison with 1 would miss. The
             // setters run in the order paused, webcast, recorderID while the text has recorderID
             // first: the schema decides the order, not the calls.
             ZelPortalUserProtocolGetParticipantsResponseSetPaused(&r, 2);
             ZelPortalUserProtocolGetParticipantsResponseSetWebcast(&r, 0);
             // The lowest 32-bit value is spelled as a subtraction because 2147483648 does not fit
             // an int, so a plain minus in front of that literal would not be an int expression.
             ZelPortalUserProtocolGetParticipantsResponseSetRecorderID(&r, -2147483647 - 1);
             // The caller's list is gone before the encoding, so the response must not depend on
             // it.
             ZelVector_ZelPortalUserProtocolEntityDestruct(&none);
             std::string t = zeltest::PortalMessage(ZelPortalUserProtocolGetParticipantsResponseEncode, &r, "GetParticipantsResponse");
             ZelPortalUserProtocolGetParticipantsResponseDestruct(&r);
             return t;
         },
         "<GetParticipantsResponse" + kDecl +
             "><total>-5</total><recorderID>-2147483648</recorderID><paused>true</paused><webcast>false</webcast>"
             "</GetParticipantsResponse>"},
        {"text escaped: quote, ampersand and less-than; greater-than, apostrophe and bytes above 127 kept",
         [] {
             ZelPortalUserProtocolUpdatePasswordRequest r;
             ZelPortalUserProtocolUpdatePasswordRequestConstruct(&r, "\"&<>'\xc3\xa9", Heap());
             std::string t = zeltest::PortalMessage(ZelPortalUserProtocolUpdatePasswordRequestEncode, &r, "UpdatePasswordRequest");
             ZelPortalUserProtocolUpdatePasswordRequestDestruct(&r);
             return t;
         },
         "<UpdatePasswordRequest" + kDecl + "><password>&quot;&amp;&lt;>'\xc3\xa9</password></UpdatePasswordRequest>"},
        {"a join request whose choice holds nothing",
         [] {
             ZelPortalUserProtocolJoinConferenceRequest r;
             ZelPortalUserProtocolJoinConferenceRequestConstructDefault(&r, Heap());
             // Only the PIN is set. The choice has no member selected, and it is skipped without
             // an empty element in its place.
             ZelPortalUserProtocolJoinConferenceRequestSetPIN(&r, "42");
             std::string t = zeltest::PortalMessage(ZelPortalUserProtocolJoinConferenceRequestEncode, &r, "JoinConferenceRequest");
             ZelPortalUserProtocolJoinConferenceRequestDestruct(&r);
             return t;
         },
         "<JoinConferenceRequest" + kDecl + "><PIN>42</PIN></JoinConferenceRequest>"},
        {"a join request whose choice went from extension to conferenceID",
         [] {
             ZelPortalUserProtocolJoinConferenceRequestS0C0 c;
             ZelPortalUserProtocolJoinConferenceRequestS0C0ConstructDefault(&c, Heap());
             ZelPortalUserProtocolJoinConferenceRequestS0C0SetExtension(&c, "100");
             ZelPortalUserProtocolJoinConferenceRequest r;
             ZelPortalUserProtocolJoinConferenceRequestConstruct(&r, "c1", Heap());
             ZelPortalUserProtocolJoinConferenceRequestSetReferenceNumber(&r, "ref");
             // Replaces the whole choice: the "c1" given to the constructor disappears and
             // extension 100 takes its place, as a choice holds one member at a time.
             ZelPortalUserProtocolJoinConferenceRequestSetC0(&r, &c);
             std::string t = zeltest::PortalMessage(ZelPortalUserProtocolJoinConferenceRequestEncode, &r, "JoinConferenceRequest");
             // Until this call r and c share one record. The change must reach c alone, so the
             // second text still shows extension 100, and "c2" appears only in the third, after c
             // is set on r again.
             ZelPortalUserProtocolJoinConferenceRequestS0C0SetConferenceID(&c, "c2"); // c's own record now
             t += zeltest::PortalMessage(ZelPortalUserProtocolJoinConferenceRequestEncode, &r, "JoinConferenceRequest");
             ZelPortalUserProtocolJoinConferenceRequestSetC0(&r, &c);
             t += zeltest::PortalMessage(ZelPortalUserProtocolJoinConferenceRequestEncode, &r, "JoinConferenceRequest");
             ZelPortalUserProtocolJoinConferenceRequestS0C0Destruct(&c);
             ZelPortalUserProtocolJoinConferenceRequestDestruct(&r);
             return t;
         },
         "<JoinConferenceRequest" + kDecl + "><extension>100</extension><referenceNumber>ref</referenceNumber></JoinConferenceRequest>" +
             "<JoinConferenceRequest" + kDecl + "><extension>100</extension><referenceNumber>ref</referenceNumber></JoinConferenceRequest>" +
             "<JoinConferenceRequest" + kDecl + "><conferenceID>c2</conferenceID><referenceNumber>ref</referenceNumber></JoinConferenceRequest>"},
        {"an OK response",
         [] {
             ZelPortalUserProtocolStopLectureModeResponse r;
             // No setter is called: the OK text is already there after default construction.
             ZelPortalUserProtocolStopLectureModeResponseConstructDefault(&r, Heap());
             std::string t = zeltest::PortalMessage(ZelPortalUserProtocolStopLectureModeResponseEncode, &r, "StopLectureModeResponse");
             ZelPortalUserProtocolStopLectureModeResponseDestruct(&r);
             return t;
         },
         "<StopLectureModeResponse" + kDecl + "><OK>OK</OK></StopLectureModeResponse>"},
        {"access options without items: the start tag and the end tag",
         [] {
             ZelPortalUserProtocolRoomAccessOptionsResponse r;
             ZelPortalUserProtocolRoomAccessOptionsResponseConstructDefault(&r, Heap());
             std::string t = zeltest::PortalMessage(ZelPortalUserProtocolRoomAccessOptionsResponseEncode, &r, "RoomAccessOptionsResponse");
             ZelPortalUserProtocolRoomAccessOptionsResponseDestruct(&r);
             return t;
         },
         "<RoomAccessOptionsResponse" + kDecl + "></RoomAccessOptionsResponse>"},
        {"a filter inside a request declares nothing more; an entity type is its text",
         [] {
             ZelPortalUserProtocolFilter f;
             // The members are set as query, entity type, dir, start, but are expected as start,
             // dir, EntityType, query, which is again the schema's order.
             ZelPortalUserProtocolFilterConstruct(&f, Heap());
             ZelPortalUserProtocolFilterSetQuery(&f, "an");
             ZelPortalUserProtocolFilterSetEntityType(&f, ZEL_PORTALUSERPROTOCOL_ENTITYTYPE_Legacy);
             ZelPortalUserProtocolFilterSetDir(&f, ZEL_PORTALUSERPROTOCOL_SORTDIR_DESC);
             ZelPortalUserProtocolFilterSetStart(&f, 10);
             ZelPortalUserProtocolSearchMyContactsRequest r;
             ZelPortalUserProtocolSearchMyContactsRequestConstruct(&r, Heap());
             ZelPortalUserProtocolSearchMyContactsRequestSetFilter(&r, &f);
             // The filter is destructed before the request is encoded, which shows that the
             // request keeps what it needs by itself.
             ZelPortalUserProtocolFilterDestruct(&f);
             std::string t = zeltest::PortalMessage(ZelPortalUserProtocolSearchMyContactsRequestEncode, &r, "SearchMyContactsRequest");
             ZelPortalUserProtocolSearchMyContactsRequestDestruct(&r);
             return t;
         },
         "<SearchMyContactsRequest" + kDecl +
             "><Filter><start>10</start><dir>DESC</dir><EntityType>Legacy</EntityType><query>an</query></Filter>"
             "</SearchMyContactsRequest>"},
    };
    // The case's description goes into the failure message, since the texts alone do not tell
    // which rule was broken.
    for (const Case &c : cases) EXPECT_EQ(c.write(), c.expected) << c.what;
}

// Text that XML would not carry as it is: a carriage return goes as a reference (a reader would
// turn it into a line feed), the ">" of "]]>" as "&gt;", and a control character XML does not
// allow fails the write instead of producing a broken message.
TEST(PortalUserWriting, TextsStayWellFormedWhateverTheyHold)
{
    const struct {
        const char *password;
        // "!" is what PortalMessage gives back when the encoder reports failure, so it stands for
        // a refused text and not for written output.
        std::string expected;
    } cases[] = {
        {"a\rb\nc\td", "<UpdatePasswordRequest" + kDecl + "><password>a&#13;b\nc\td</password></UpdatePasswordRequest>"},
        {"x]]>y>", "<UpdatePasswordRequest" + kDecl + "><password>x]]&gt;y></password></UpdatePasswordRequest>"},
        {"a\x01b", "!"},
        {"\x1f", "!"},
    };
    for (const auto &c : cases) {
        ZelPortalUserProtocolUpdatePasswordRequest r;
        // Construction must succeed for the forbidden characters as well: the text is checked when
        // it is written, not when it is stored.
        ASSERT_NE(ZelPortalUserProtocolUpdatePasswordRequestConstruct(&r, c.password, Heap()), nullptr);
        EXPECT_EQ(zeltest::PortalMessage(ZelPortalUserProtocolUpdatePasswordRequestEncode, &r, "UpdatePasswordRequest"), c.expected)
            << c.password;
        ZelPortalUserProtocolUpdatePasswordRequestDestruct(&r);
    }
}

// The namespace rule: only the element where user-service content begins declares it, whatever
// string holds the namespace in scope; an empty name writes the content alone; the writing flag
// changes nothing; writing twice appends twice.
TEST(PortalUserWriting, NamespaceDeclaredWhereUserContentBeginsAndNowhereElse)
{
    ZelPortalUserProtocolCancelOutboundCallRequest r;
    ASSERT_NE(ZelPortalUserProtocolCancelOutboundCallRequestConstruct(&r, "c", "e", Heap()), nullptr);
    const std::string content = "<conferenceID>c</conferenceID><entityID>e</entityID>";
    // Has its own buffer, so a writer that compared namespace pointers instead of their text would
    // declare the namespace here and fail.
    const std::string sameText = kNs; // another string with the same text
    EXPECT_EQ(zeltest::PortalWrite(ZelPortalUserProtocolCancelOutboundCallRequestEncode, &r, "", "", sameText.c_str()), content);
    EXPECT_EQ(zeltest::PortalWrite(ZelPortalUserProtocolCancelOutboundCallRequestEncode, &r, nullptr, "", kNs.c_str()), content);
    // Content whose scope is another namespace: each member declares the user-service one.
    const std::string declared = "<conferenceID" + kDecl + ">c</conferenceID><entityID" + kDecl + ">e</entityID>";
    // With no element of its own around them, both members are places where user-service content
    // begins. The first one's declaration ends with its end tag and cannot serve the second.
    EXPECT_EQ(zeltest::PortalWrite(ZelPortalUserProtocolCancelOutboundCallRequestEncode, &r, "", "", kSoapNs), declared);

    ZelString out, flagged;
    ZelStringConstructDefault(&out, Heap());
    ZelStringConstructDefault(&flagged, Heap());
    const char *ns = kNs.c_str();
    // The encoder is called directly here so that two calls can share one output string and the
    // flag, the argument before the output, can be varied.
    ASSERT_TRUE(ZelPortalUserProtocolCancelOutboundCallRequestEncode(&r, "CancelOutboundCallRequest", "", ns, ns, 0, &out));
    ASSERT_TRUE(ZelPortalUserProtocolCancelOutboundCallRequestEncode(&r, "CancelOutboundCallRequest", "", ns, ns, 0, &out));
    ASSERT_TRUE(ZelPortalUserProtocolCancelOutboundCallRequestEncode(&r, "CancelOutboundCallRequest", "", ns, ns, 1, &flagged));
    const std::string once = "<CancelOutboundCallRequest" + kDecl + ">" + content + "</CancelOutboundCallRequest>";
    EXPECT_EQ(zeltest::Str(&out), once + once);
    EXPECT_EQ(zeltest::Str(&flagged), once);
    ZelStringDestruct(&out);
    ZelStringDestruct(&flagged);
    ZelPortalUserProtocolCancelOutboundCallRequestDestruct(&r);
}

// With each allocation of the output refused in turn, the writer says so, and the output holds
// a beginning of the whole text (what was appended stays; nothing is taken back).
TEST(PortalUserWriting, AFailedAppendIsReportedAndLeavesABeginningOfTheText)
{
    ZelPortalUserProtocolEntity e;
    // The name holds an ampersand, so the text that gets cut short includes an escaped character
    // as well as plain runs.
    ASSERT_NE(ZelPortalUserProtocolEntityConstruct(&e, "e1", ZEL_PORTALUSERPROTOCOL_ENTITYTYPE_Member, "Ann & Bea", "100", Heap()),
              nullptr);
    ZelPortalUserProtocolEntitySetMemberStatus(&e, ZEL_PORTALUSERPROTOCOL_MEMBERSTATUS_Online);
    ZelPortalUserProtocolEntitySetCanCallDirect(&e, 1);
    ZelPortalUserProtocolGetParticipantsResponse r;
    ASSERT_NE(ZelPortalUserProtocolGetParticipantsResponseConstruct(&r, 1, Heap()), nullptr);
    ZelVector_ZelPortalUserProtocolEntity list;
    ZelVector_ZelPortalUserProtocolEntityConstruct(&list, Heap());
    ASSERT_TRUE(ZelVector_ZelPortalUserProtocolEntityPushBack(&list, &e));
    ASSERT_NE(ZelPortalUserProtocolGetParticipantsResponseSetEntity(&r, &list), nullptr);
    // The reference text, written without refusals. The check against "!" matters: were this write
    // to fail, the prefix comparisons below would measure against the failure mark.
    const std::string whole = zeltest::PortalMessage(ZelPortalUserProtocolGetParticipantsResponseEncode, &r, "GetParticipantsResponse");
    ASSERT_NE(whole, "!");
    // The body runs once per round with a ledger that refuses a different allocation, and the
    // round without a refusal is the one that must give the whole text. The body has to start from
    // a fresh output each time.
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelString out;
        ZelStringConstructDefault(&out, ledger);
        const char *ns = ZELPORTALUSERPROTOCOL_NAMESPACE;
        const bool ok = ZelPortalUserProtocolGetParticipantsResponseEncode(&r, "GetParticipantsResponse", "", ns, ns, 0, &out);
        const std::string text = zeltest::Str(&out);
        if (ledger.refusals() != 0) {
            EXPECT_FALSE(ok);
            // Compares as many bytes as were written, so an empty output passes too: a refusal at
            // the very first allocation may leave nothing.
            EXPECT_EQ(whole.compare(0, text.size(), text), 0) << text;
            // Strictly shorter, because a writer that got the whole text out has no reason to
            // report failure.
            EXPECT_LT(text.size(), whole.size());
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(text, whole);
        }
        ZelStringDestruct(&out);
    });
    // Guards against a test that proves little: if the output needed hardly any allocations, the
    // failures in the middle of the text would never have been tried.
    EXPECT_GT(rounds, 2u);
    ZelVector_ZelPortalUserProtocolEntityDestruct(&list);
    ZelPortalUserProtocolGetParticipantsResponseDestruct(&r);
    ZelPortalUserProtocolEntityDestruct(&e);
}

} // namespace
} // namespace portal_user_writing_test
