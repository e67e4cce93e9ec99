// Responses, replies and acknowledgements: the exact XML of an answer (long and compact names,
// the namespaces each element declares, the header information's children without its
// attributes), validated by xmllint; the two choices' kinds and texts; choice setters releasing
// what they replace, copy-on-write through a second handle; writers that stop at the first
// failed append; constructors and setters under refused allocations.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "Os/ZelMemory.h"
#include "Xsd/ZelCncpRootsXsd.h"
#include "Xsd/ZelCncpXsd.h"
#include "cncp/ZelCncpTestKit.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestText.h"

namespace cncp_replies_test {
namespace {

using zeltest::cncp::kCncpNs;
using zeltest::cncp::Write;
using zeltest::cncp::XmllintAccepts;

// Starts with a space so that it can be put straight behind an element name or an attribute, as in
// "<replies" + kCncpDecl + " version=...".
const std::string kCncpDecl = std::string(" xmlns=\"") + ZELCNCP_NAMESPACE + "\"";
// Matches what Header() builds: local number 3 and no remote number. The element declares its own
// namespace even where the conference control one is in scope, so one text serves the expected
// replies of whole answers and of fragments.
const std::string kDialog =
    std::string("<dialogId xmlns=\"") + ZELPROTOCOL_NAMESPACE + "\"><local>3</local></dialogId>";

// The header information of dialog 3 (with "isFocus" set when asked).
bool Header(ZelProtocolHeaderInfo *h, bool focus, ZelAllocator *a)
{
    // The id is a temporary: it is released as soon as the header information has been constructed
    // or refused, so no later path has to think of it.
    ZelProtocolDialogId id;
    if (ZelProtocolDialogIdConstruct(&id, 3, a) == nullptr) return false;
    const bool ok = ZelProtocolHeaderInfoConstruct(h, &id, a) != nullptr;
    ZelProtocolDialogIdDestruct(&id);
    // By now the header information is constructed, so a refused setter has to destruct it here;
    // callers release nothing when this function returns false.
    if (ok && focus && ZelProtocolHeaderInfoSetIsFocus(h, 1) == nullptr) {
        ZelProtocolHeaderInfoDestruct(h);
        return false;
    }
    return ok;
}

// The answer to a request holding one successful conference creation, built as the plug-in
// builds it: a reply per command pushed onto a vector, the vector wrapped in the content, the
// replies and the response with the placeholder transaction number, which is then set. Every
// temporary is released; false (and nothing held) when an allocation fails.
bool CreateAnswer(ZelCncpResponse *response, const char *conference, ZelAllocator *a)
{
    // Set to true at the innermost step alone. Each nested block is entered after its object was
    // constructed and destructs that object on leaving, so a refusal at any depth unwinds exactly
    // what exists.
    bool ok = false;
    ZelProtocolHeaderInfo header;
    if (!Header(&header, false, a)) return false;
    ZelCncpReply reply;
    if (ZelCncpReplyConstruct(&reply, &header, 200, a) != nullptr) {
        ZelCncpConferenceCreateAck ack;
        if (ZelCncpConferenceCreateAckConstruct(&ack, conference, a) != nullptr) {
            ZelCncpReplyBody body;
            if (ZelCncpReplyBodyConstructWithConferenceCreateAck(&body, &ack, a) != nullptr) {
                ZelVector_ZelCncpReply replies;
                ZelVector_ZelCncpReplyConstruct(&replies, a);
                ZelCncpRepliesContent content;
                // The body has to be in the reply before the push. The vector takes its own handle
                // to the reply's record, and a setter called on the shared reply afterwards would
                // move the local handle to a fresh record and leave the vector's element without a
                // body. The content comes last in the chain, so the block below runs, and
                // destructs it, just when its construction succeeded.
                if (ZelCncpReplySetReplyBody(&reply, &body) != nullptr &&
                    ZelVector_ZelCncpReplyPushBack(&replies, &reply) &&
                    ZelCncpRepliesContentConstructWithReply(&content, &replies, a) != nullptr) {
                    ZelCncpReplies r;
                    if (ZelCncpRepliesConstruct(&r, "focus@example.invalid", &content, 5, a) != nullptr) {
                        if (ZelCncpResponseConstruct(response, &r, 1, a) != nullptr) {
                            // The response was built with number 1; the 7 in the expected text
                            // therefore shows that the setter's value is the one written.
                            ok = ZelCncpResponseSetTransactionId(response, 7) != nullptr;
                            // The response already exists here, so it is destructed on failure to
                            // keep the promise that false leaves the caller with nothing to
                            // release.
                            if (!ok) ZelCncpResponseDestruct(response);
                        }
                        ZelCncpRepliesDestruct(&r);
                    }
                    ZelCncpRepliesContentDestruct(&content);
                }
                // Reached whether or not the chain above succeeded: the vector was constructed
                // before it and may hold a reference to the reply.
                ZelVector_ZelCncpReplyDestruct(&replies);
                ZelCncpReplyBodyDestruct(&body);
            }
            ZelCncpConferenceCreateAckDestruct(&ack);
        }
        ZelCncpReplyDestruct(&reply);
    }
    ZelProtocolHeaderInfoDestruct(&header);
    return ok;
}

// Gives the written text, or "!" when the writer fails, which no expected text can equal since
// they start with "<". The output string uses the default allocator unless told otherwise, so a
// test that refuses allocations of its ledger can still write its values for comparison.
std::string Response(const ZelCncpResponse *r, bool compact, ZelAllocator *a = ZelAllocatorGetDefault())
{
    ZelString out;
    ZelStringConstructDefault(&out, a);
    const bool ok = ZelCncpResponseEncodeElement(r, "response", "", "", compact ? 1u : 0u, &out);
    std::string text = ok ? zeltest::Str(&out) : std::string("!");
    ZelStringDestruct(&out);
    return text;
}

// The compact form shortens just the acknowledgement and its child (confCreateAck and c); replies,
// from and reply keep their names in both forms. The namespace declaration stands before the
// version attribute, and the comparison is by exact text, so that order counts.
std::string ExpectedAnswer(bool compact)
{
    return "<response transactionId=\"7\"><replies" + kCncpDecl +
           " version=\"5\"><from>focus@example.invalid</from><reply result=\"200\">" + kDialog +
           (compact ? "<confCreateAck><c>room</c></confCreateAck>"
                    : "<conferenceCreateAck><conference>room</conference></conferenceCreateAck>") +
           "</reply></replies></response>";
}

TEST(CncpRepliesWriters, TheAnswerToAConferenceCreationInBothForms)
{
    for (bool compact : {true, false}) {
        ZelCncpResponse r;
        ASSERT_TRUE(CreateAnswer(&r, "room", ZelAllocatorGetDefault()));
        const std::string text = Response(&r, compact);
        // The response declares nothing: its replies declare the conference control namespace,
        // the dialog id the signalling one.
        EXPECT_EQ(text, ExpectedAnswer(compact));
        EXPECT_TRUE(XmllintAccepts(text, compact, false));
        ZelCncpResponseDestruct(&r);
    }
    // A default response already holds default replies: version 0, an empty sender, no content.
    ZelCncpResponse d;
    ASSERT_NE(ZelCncpResponseConstructDefault(&d, ZelAllocatorGetDefault()), nullptr);
    // The empty sender still gives a <from> element with separate start and end tags, while the
    // missing content leaves no trace at all.
    const std::string text = Response(&d, true);
    EXPECT_EQ(text, "<response transactionId=\"0\"><replies" + kCncpDecl +
                        " version=\"0\"><from></from></replies></response>");
    ZelCncpResponseDestruct(&d);
}

// One reply, filled in turn, written where the namespace is in scope: compact names change only
// the acknowledgements' names; the header's "isFocus" is never written.
TEST(CncpRepliesWriters, RepliesWithTheirOptionalMembers)
{
    // One row per optional member. A fill function uses ASSERT macros, which need a function
    // returning void and leave just the lambda when they fail, so the loop would go on with a
    // half-filled reply and then report the text as well.
    struct Case {
        const char *what;
        bool focus;
        std::function<void(ZelCncpReply *)> fill;
        const char *longContent;
        const char *compactContent;
        bool valid; // whether the text is a document the schema takes
    } cases[] = {
        {"code only", false, [](ZelCncpReply *) {}, "", "", true},
        {"focus left out", true, [](ZelCncpReply *) {}, "", "", true},
        {"error text and duration", false,
         [](ZelCncpReply *r) {
             // Shows which characters are escaped in element text: "<", "&" and the double quote
             // are replaced, while ">" is written as it stands.
             ASSERT_NE(ZelCncpReplySetErrorInfo(r, "no <room> & \"hall\""), nullptr);
             // The largest 32-bit unsigned value; treated as signed anywhere on the way it would
             // come out as -1.
             ASSERT_NE(ZelCncpReplySetDuration(r, 4294967295u), nullptr);
         },
         "<errorInfo>no &lt;room> &amp; &quot;hall&quot;</errorInfo><duration>4294967295</duration>",
         "<errorInfo>no &lt;room> &amp; &quot;hall&quot;</errorInfo><duration>4294967295</duration>", true},
        {"subscription acknowledged", false,
         [](ZelCncpReply *r) {
             ZelCncpSubscribeAck ack;
             ASSERT_NE(ZelCncpSubscribeAckConstructDefault(&ack, ZelAllocatorGetDefault()), nullptr);
             // In the compact form this duration becomes <dur>, whereas the duration of the reply
             // itself, in the row above, keeps its long name.
             ASSERT_NE(ZelCncpSubscribeAckSetDuration(&ack, 60), nullptr);
             ZelCncpReplyBody body;
             ASSERT_NE(ZelCncpReplyBodyConstructWithSubscribeAck(&body, &ack, ZelAllocatorGetDefault()), nullptr);
             // The reply holds its own reference to the body afterwards, so the local body and
             // acknowledgement can go before the reply is written.
             ASSERT_NE(ZelCncpReplySetReplyBody(r, &body), nullptr);
             ZelCncpReplyBodyDestruct(&body);
             ZelCncpSubscribeAckDestruct(&ack);
         },
         "<subscribeAck><duration>60</duration></subscribeAck>", "<subAck><dur>60</dur></subAck>", true},
        {"foreign body as it was read", false,
         [](ZelCncpReply *r) {
             ZelCncpReplyBody body;
             ASSERT_NE(ZelCncpReplyBodyConstructDefault(&body, ZelAllocatorGetDefault()), nullptr);
             // Unparsed text is passed through in both forms: the &amp; inside it must not be
             // escaped a second time into &amp;amp;, and its prefix and declaration stay as given.
             ASSERT_NE(
                 ZelCncpReplyBodySetUnparsedCStr(&body, "<x:note xmlns:x=\"urn:tesmo:test\" a=\"1\">&amp;</x:note>"),
                 nullptr);
             ASSERT_NE(ZelCncpReplySetReplyBody(r, &body), nullptr);
             ZelCncpReplyBodyDestruct(&body);
         },
         "<x:note xmlns:x=\"urn:tesmo:test\" a=\"1\">&amp;</x:note>",
         "<x:note xmlns:x=\"urn:tesmo:test\" a=\"1\">&amp;</x:note>", true},
        {"body of kind 0 writes nothing", false,
         [](ZelCncpReply *r) {
             ZelCncpReplyBody body;
             ASSERT_NE(ZelCncpReplyBodyConstructDefault(&body, ZelAllocatorGetDefault()), nullptr);
             // Here the reply does hold a body, but one without a chosen alternative. The output
             // has to equal that of the first row, where no body was set.
             ASSERT_NE(ZelCncpReplySetReplyBody(r, &body), nullptr);
             ZelCncpReplyBodyDestruct(&body);
         },
         "", "", true},
    };
    for (const Case &c : cases) {
        ZelProtocolHeaderInfo header;
        // With c.focus set the header information carries "isFocus", yet the expected text below
        // is built from the same kDialog, which is how leaving it out is checked.
        ASSERT_TRUE(Header(&header, c.focus, ZelAllocatorGetDefault()));
        ZelCncpReply reply;
        ASSERT_NE(ZelCncpReplyConstruct(&reply, &header, 404, ZelAllocatorGetDefault()), nullptr);
        c.fill(&reply);
        for (bool compact : {false, true}) {
            // kCncpNs is passed as the namespace already in scope, so <reply> declares nothing.
            // The same reply is written twice, which also shows that writing does not change it.
            const std::string text = Write(ZelCncpReplyEncode, &reply, "reply", kCncpNs, compact);
            EXPECT_EQ(text,
                      "<reply result=\"404\">" + kDialog + (compact ? c.compactContent : c.longContent) + "</reply>")
                << c.what;
            EXPECT_EQ(static_cast<bool>(XmllintAccepts(text, compact, true)), c.valid) << c.what;
        }
        ZelCncpReplyDestruct(&reply);
        ZelProtocolHeaderInfoDestruct(&header);
    }
}

TEST(CncpRepliesWriters, AVersionMismatchAndEmptyContents)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelProtocolVersionMismatch mismatch;
    ASSERT_NE(ZelProtocolVersionMismatchConstruct(&mismatch, "CNCP", 5, a), nullptr);
    ZelCncpRepliesContent content;
    ASSERT_NE(ZelCncpRepliesContentConstructWithVersionMismatch(&content, &mismatch, a), nullptr);
    ZelCncpReplies replies;
    // The sender holds an ampersand so that the escaping of <from> is covered too: a&b is written
    // as a&amp;b.
    ASSERT_NE(ZelCncpRepliesConstruct(&replies, "a&b", &content, 5, a), nullptr);
    // The element's name changes with the form, versionMismatch or verMis, but its attributes id
    // and currentVersion do not. An element without children is written with a separate end tag.
    const struct {
        bool compact;
        const char *expected;
    } forms[] = {
        {true,
         "<replies version=\"5\"><from>a&amp;b</from><verMis id=\"CNCP\" currentVersion=\"5\"></verMis></replies>"},
        {false, "<replies version=\"5\"><from>a&amp;b</from><versionMismatch id=\"CNCP\" "
                "currentVersion=\"5\"></versionMismatch>"
                "</replies>"},
    };
    for (const auto &f : forms) {
        const std::string text = Write(ZelCncpRepliesEncode, &replies, "replies", kCncpNs, f.compact);
        EXPECT_EQ(text, f.expected);
        EXPECT_TRUE(XmllintAccepts(text, f.compact, true));
    }
    // A reply list without items writes no reply (the writer does not ask for one).
    ZelVector_ZelCncpReply none;
    ZelVector_ZelCncpReplyConstruct(&none, a);
    // Replaces the mismatch in the local content by an empty list. The content is then handed to
    // the replies once more instead of expecting the change to reach them through the earlier
    // call.
    ASSERT_NE(ZelCncpRepliesContentSetReply(&content, &none), nullptr);
    ASSERT_NE(ZelCncpRepliesSetRepliesContent(&replies, &content), nullptr);
    // The version and the sender are the earlier ones; the replaced choice is the sole difference
    // from the forms above.
    EXPECT_EQ(Write(ZelCncpRepliesEncode, &replies, "replies", kCncpNs, true),
              "<replies version=\"5\"><from>a&amp;b</from></replies>");
    ZelCncpReplies empty;
    ASSERT_NE(ZelCncpRepliesConstructDefault(&empty, a), nullptr);
    // With no namespace in scope the declaration lands on <from>, the first child, and not on
    // <replies>. Inside a response, as in the first test, the same default replies carry it on
    // their own element.
    EXPECT_EQ(Write(ZelCncpRepliesEncode, &empty, "replies", "", false),
              "<replies version=\"0\"><from" + kCncpDecl + "></from></replies>");
    ZelCncpRepliesDestruct(&empty);
    ZelVector_ZelCncpReplyDestruct(&none);
    ZelCncpRepliesDestruct(&replies);
    ZelCncpRepliesContentDestruct(&content);
    ZelProtocolVersionMismatchDestruct(&mismatch);
}

TEST(CncpRepliesWriters, KindsAndTheirTexts)
{
    // One number is put to both name functions, though the two choices count separately. The kind
    // of a subscription acknowledgement is also that of a reply list, hence "subscribeAck" beside
    // "reply"; the unparsed kind exists for the body alone. Zero and numbers past the last kind
    // must give the fallback text.
    const struct {
        ZelUint32 kind;
        const char *body;
        const char *content;
    } cases[] = {
        {0, "Unknown enum", "Unknown enum"},
        {ZelCncpReplyBodyKindSubscribeAck, "subscribeAck", "reply"},
        {ZelCncpReplyBodyKindConferenceCreateAck, "conferenceCreateAck", "versionMismatch"},
        {ZelCncpReplyBodyKindUnparsed, "unparsed", "Unknown enum"},
        {4, "Unknown enum", "Unknown enum"},
        {0xFFFFFFFFu, "Unknown enum", "Unknown enum"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(ZelCncpReplyBodyGetChoiceName(c.kind), c.body) << c.kind;
        EXPECT_STREQ(ZelCncpRepliesContentGetChoiceName(c.kind), c.content) << c.kind;
    }
    // Pins the numbers themselves, since the table above shows just that constants and names agree
    // with each other.
    EXPECT_EQ(ZelCncpReplyBodyKindNone, 0);
    EXPECT_EQ(ZelCncpRepliesContentKindReply, 1);
    EXPECT_EQ(ZelCncpRepliesContentKindVersionMismatch, 2);
}

// A writer that cannot append stops there and says so: whatever it wrote is the beginning of
// the full text, and no end tag follows a reply or a choice that failed.
TEST(CncpRepliesWriters, AFailedAppendFailsTheWholeAnswer)
{
    // Built with the default allocator, outside the loop of refusals, so that the refused
    // allocations are those of the output string.
    ZelCncpResponse r;
    ASSERT_TRUE(CreateAnswer(&r, "room", ZelAllocatorGetDefault()));
    const std::string expected = ExpectedAnswer(true);
    std::size_t failures = 0;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelString out;
        ZelStringConstructDefault(&out, ledger);
        // A success has to mean the whole text: a writer that lost one append but still returned
        // true would be caught by this comparison.
        if (ZelCncpResponseEncodeElement(&r, "response", "", "", 1, &out)) {
            EXPECT_EQ(zeltest::Str(&out), expected);
        } else {
            ++failures;
            const std::string partial = zeltest::Str(&out);
            // A prefix test: it compares as many characters of the full text as were written. A
            // partial text of "<resp" passes, and so does an empty one when the very first append
            // is refused.
            EXPECT_EQ(expected.compare(0, partial.size(), partial), 0) << partial;
            EXPECT_EQ(partial.find("</response>"), std::string::npos);
        }
        ZelStringDestruct(&out);
    });
    // Without at least one refused append the failure branch would never have run and the test
    // would prove nothing.
    EXPECT_GT(failures, 0u);
    ZelCncpResponseDestruct(&r);

    // An unparsed text that would break its element fails the reply, and with it the replies,
    // which write no end tag.
    ZelProtocolHeaderInfo header;
    ASSERT_TRUE(Header(&header, false, ZelAllocatorGetDefault()));
    ZelCncpReply reply;
    ASSERT_NE(ZelCncpReplyConstruct(&reply, &header, 500, ZelAllocatorGetDefault()), nullptr);
    // The next statement writes into the record directly and so goes round the copy-on-write of
    // the public setters; the record has to belong to this handle alone first.
    ASSERT_TRUE(ZelCncpReplyUnshare_(&reply));
    // Appended straight behind result="500", this text would lack the white space that XML
    // requires between two attributes.
    ASSERT_NE(
        ZelCncpReplyAttrsSetUnparsedCStr(&static_cast<ZelCncpReplyImpl *>(reply.sp.object)->attributes, "a=\"b\""),
        nullptr);
    ZelVector_ZelCncpReply list;
    ZelVector_ZelCncpReplyConstruct(&list, ZelAllocatorGetDefault());
    // Pushed after the attribute text was set, so the list's handle shares the record that holds
    // it.
    ASSERT_TRUE(ZelVector_ZelCncpReplyPushBack(&list, &reply));
    ZelCncpRepliesContent content;
    ASSERT_NE(ZelCncpRepliesContentConstructWithReply(&content, &list, ZelAllocatorGetDefault()), nullptr);
    ZelCncpReplies replies;
    ASSERT_NE(ZelCncpRepliesConstruct(&replies, "f", &content, 5, ZelAllocatorGetDefault()), nullptr);
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    EXPECT_FALSE(ZelCncpRepliesEncode(&replies, "replies", "", "", kCncpNs, 1, &out));
    const std::string partial = zeltest::Str(&out);
    // rfind with position 0 is a starts-with test. The expected beginning ends after the result
    // attribute, without a ">", because the failure comes while the start tag is still open.
    EXPECT_EQ(partial.rfind("<replies version=\"5\"><from>f</from><reply result=\"500\"", 0), 0u) << partial;
    EXPECT_EQ(partial.find("</reply"), std::string::npos) << partial;
    ZelStringDestruct(&out);
    ZelCncpRepliesDestruct(&replies);
    ZelCncpRepliesContentDestruct(&content);
    ZelVector_ZelCncpReplyDestruct(&list);
    ZelCncpReplyDestruct(&reply);
    ZelProtocolHeaderInfoDestruct(&header);
}

// The count includes the handle asked: 1 means sole owner, 2 means one more holder, such as a
// choice that stored the value.
ZelInt32 Uses(const ZelSharedPtr &sp)
{
    return ZelSharedPtrGetUseCount(&sp);
}

// Choice setters release what the choice held, by its kind, and share what they store; a
// second handle of the same choice keeps its alternative.
TEST(CncpRepliesSharing, ChoiceSettersReleaseTheHeldAlternative)
{
    ZelLedgerAllocator ledger;
    {
        ZelCncpConferenceCreateAck ack;
        ASSERT_NE(ZelCncpConferenceCreateAckConstruct(&ack, "room", ledger), nullptr);
        ZelCncpReplyBody body, second;
        ASSERT_NE(ZelCncpReplyBodyConstructDefault(&body, ledger), nullptr);
        ASSERT_NE(ZelCncpReplyBodySetUnparsedCStr(&body, "<x xmlns=\"urn:tesmo:test\"></x>"), nullptr);
        // Taken while the body holds the text, so the count covers the acknowledgement's blocks,
        // the body's record and the text's buffer.
        const std::size_t withText = ledger.outstanding();
        // The acknowledgement over the text: the text's buffer goes, the acknowledgement is shared.
        ASSERT_NE(ZelCncpReplyBodySetConferenceCreateAck(&body, &ack), nullptr);
        EXPECT_EQ(ZelCncpReplyBodyGetChoice(&body), static_cast<ZelUint32>(ZelCncpReplyBodyKindConferenceCreateAck));
        EXPECT_EQ(Uses(ack.sp), 2);
        // One block fewer: the text's buffer is freed, the body's record is reused because its use
        // count is 1, and sharing the acknowledgement allocates nothing.
        EXPECT_EQ(ledger.outstanding(), withText - 1);
        // Copy-on-write: the text set through one handle leaves the other's acknowledgement.
        ASSERT_NE(ZelCncpReplyBodyConstructCopy(&second, &body), nullptr);
        // The two handles share one record here, so the body gets a record of its own for the text
        // and leaves the old one, with the acknowledgement, to the second handle.
        ASSERT_NE(ZelCncpReplyBodySetUnparsedCStr(&body, "<y xmlns=\"urn:tesmo:test\"></y>"), nullptr);
        EXPECT_EQ(ZelCncpReplyBodyGetChoice(&body), static_cast<ZelUint32>(ZelCncpReplyBodyKindUnparsed));
        EXPECT_EQ(ZelCncpReplyBodyGetChoice(&second), static_cast<ZelUint32>(ZelCncpReplyBodyKindConferenceCreateAck));
        // Still 2: the local handle and the record that the second body now owns alone. Releasing
        // that body below brings the count down to 1.
        EXPECT_EQ(Uses(ack.sp), 2);
        EXPECT_EQ(Write(ZelCncpReplyBodyEncode, &second, "", kCncpNs, true),
                  "<confCreateAck><c>room</c></confCreateAck>");
        EXPECT_EQ(Write(ZelCncpReplyBodyEncode, &body, "", kCncpNs, true), "<y xmlns=\"urn:tesmo:test\"></y>");
        ZelCncpReplyBodyDestruct(&second);
        EXPECT_EQ(Uses(ack.sp), 1);
        ZelCncpReplyBodyDestruct(&body);
        ZelCncpConferenceCreateAckDestruct(&ack);
    }
    {
        ZelProtocolVersionMismatch mismatch;
        ASSERT_NE(ZelProtocolVersionMismatchConstruct(&mismatch, "CNCP", 5, ledger), nullptr);
        ZelProtocolHeaderInfo header;
        ASSERT_TRUE(Header(&header, false, ledger));
        ZelCncpReply reply;
        ASSERT_NE(ZelCncpReplyConstruct(&reply, &header, 200, ledger), nullptr);
        // One reference is the local handle's, the other the reply's.
        EXPECT_EQ(Uses(header.sp), 2);
        ZelVector_ZelCncpReply list;
        ZelVector_ZelCncpReplyConstruct(&list, ledger);
        ASSERT_TRUE(ZelVector_ZelCncpReplyPushBack(&list, &reply));
        ZelCncpRepliesContent content;
        ASSERT_NE(ZelCncpRepliesContentConstructWithVersionMismatch(&content, &mismatch, ledger), nullptr);
        EXPECT_EQ(Uses(mismatch.sp), 2);
        // The reply list over the mismatch: the mismatch is released, the list copied with its
        // replies shared.
        ASSERT_NE(ZelCncpRepliesContentSetReply(&content, &list), nullptr);
        EXPECT_EQ(ZelCncpRepliesContentGetChoice(&content), static_cast<ZelUint32>(ZelCncpRepliesContentKindReply));
        EXPECT_EQ(Uses(mismatch.sp), 1);
        // Three holders: the local handle, the element of the local list and the element of the
        // content's copy of that list. Destructing the local list takes one away, which shows that
        // the content does not depend on it.
        EXPECT_EQ(Uses(reply.sp), 3);
        ZelVector_ZelCncpReplyDestruct(&list);
        EXPECT_EQ(Uses(reply.sp), 2);
        // And back: the copied list goes with its references.
        ASSERT_NE(ZelCncpRepliesContentSetVersionMismatch(&content, &mismatch), nullptr);
        // The content's copied list is gone with its element, so the local handle is again the
        // sole owner, while the mismatch is back at 2.
        EXPECT_EQ(Uses(reply.sp), 1);
        EXPECT_EQ(Uses(mismatch.sp), 2);
        ZelCncpRepliesContentDestruct(&content);
        ZelCncpReplyDestruct(&reply);
        ZelProtocolHeaderInfoDestruct(&header);
        ZelProtocolVersionMismatchDestruct(&mismatch);
    }
    // Checked outside both blocks, after their last destructor calls, so that a reference leaked
    // by either of them shows as a remaining block.
    EXPECT_EQ(ledger.outstanding(), 0u);
}

TEST(CncpRepliesSharing, SettersOnASharedReplyAndReservesThatFit)
{
    ZelLedgerAllocator ledger;
    ZelProtocolHeaderInfo header;
    ASSERT_TRUE(Header(&header, false, ledger));
    ZelCncpReply reply, copy;
    ASSERT_NE(ZelCncpReplyConstruct(&reply, &header, 200, ledger), nullptr);
    EXPECT_EQ(ZelCncpReplyGetAllocator(&reply), static_cast<ZelAllocator *>(ledger));
    // The address of the shared record, kept as a plain pointer to tell a change in place from a
    // change that made a new record.
    const void *record = reply.sp.object;
    ASSERT_NE(ZelCncpReplySetResult(&reply, 201), nullptr);
    EXPECT_EQ(reply.sp.object, record); // use count 1: in place
    ASSERT_NE(ZelCncpReplyConstructCopy(&copy, &reply), nullptr);
    // The copy shares the record, so this setter has to detach it first. The pointer it returns
    // must lead to the value in the new record, 404, not to the 201 in the old one.
    const ZelUint *code = ZelCncpReplySetResult(&copy, 404);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(*code, 404u);
    EXPECT_NE(copy.sp.object, record);
    EXPECT_EQ(Uses(reply.sp), 1);
    EXPECT_EQ(Write(ZelCncpReplyEncode, &reply, "reply", kCncpNs, true),
              "<reply result=\"201\">" + kDialog + "</reply>");
    EXPECT_EQ(Write(ZelCncpReplyEncode, &copy, "reply", kCncpNs, true),
              "<reply result=\"404\">" + kDialog + "</reply>");
    // Both share the header information until one of them is given another.
    EXPECT_EQ(Uses(header.sp), 3);

    ZelVector_ZelCncpReply list;
    ZelVector_ZelCncpReplyConstruct(&list, ledger);
    // Room for four is made before the two pushes, so the later request for three already fits.
    ASSERT_TRUE(ZelVector_ZelCncpReplyReserve(&list, 4));
    ASSERT_TRUE(ZelVector_ZelCncpReplyPushBack(&list, &reply));
    ASSERT_TRUE(ZelVector_ZelCncpReplyPushBack(&list, &copy));
    const ZelCncpReply *storage = list.begin;
    const std::size_t blocks = ledger.outstanding();
    // Must change nothing: the same storage address, the same number of blocks, and a use count of
    // 2 (local handle and list element), which shows that the elements were not copied again.
    ASSERT_TRUE(ZelVector_ZelCncpReplyReserve(&list, 3));
    EXPECT_EQ(list.begin, storage);
    EXPECT_EQ(ledger.outstanding(), blocks);
    EXPECT_EQ(Uses(reply.sp), 2);
    ZelVector_ZelCncpReplyDestruct(&list);
    ZelCncpReplyDestruct(&copy);
    ZelCncpReplyDestruct(&reply);
    ZelProtocolHeaderInfoDestruct(&header);
    EXPECT_EQ(ledger.outstanding(), 0u);
}

// Every constructor and setter, each allocation refused in turn: null results, the values as
// they were (a failed choice setter keeps its alternative) and nothing outstanding.
TEST(CncpRepliesRefusal, ConstructorsAndSettersLeaveNothingBehind)
{
    // The body runs once per refusal, with a later allocation refused each time. An early return
    // is therefore no loss: the steps behind it are reached in a later round, once the earlier
    // allocations succeed. What was built before a return has to be released by then.
    const std::size_t rounds = ZelForEachRefusal([](ZelLedgerAllocator &ledger) {
        ZelCncpResponse r;
        if (!CreateAnswer(&r, "room", ledger)) return;
        ZelCncpResponse copy;
        // The result is not looked at: copying a handle adds a reference to the shared record and
        // needs no memory.
        ZelCncpResponseConstructCopy(&copy, &r);
        // Written through the default allocator, so this text is complete even in a round that
        // refuses one of the ledger's allocations.
        const std::string before = Response(&r, true);
        // The record is shared, so changing the copy needs a new one. When that is refused, the
        // copy must still write the old number 7; the original must do so in either case.
        if (ZelCncpResponseSetTransactionId(&copy, 9) == nullptr) {
            EXPECT_EQ(Response(&copy, true), before);
        }
        EXPECT_EQ(Response(&r, true), before);
        ZelCncpResponseDestruct(&copy);
        ZelCncpResponseDestruct(&r);

        ZelCncpReplyBody body;
        if (ZelCncpReplyBodyConstructDefault(&body, ledger) == nullptr) return;
        ZelCncpSubscribeAck ack;
        if (ZelCncpSubscribeAckConstructDefault(&ack, ledger) != nullptr) {
            // The duration is set before the body takes the acknowledgement, so that the body's
            // handle shares the record that already holds the 30.
            if (ZelCncpSubscribeAckSetDuration(&ack, 30) != nullptr &&
                ZelCncpReplyBodySetSubscribeAck(&body, &ack) != nullptr) {
                ZelCncpReplyBody shared;
                ZelCncpReplyBodyConstructCopy(&shared, &body);
                // Failed, the setter leaves the acknowledgement held (and the other handle's too).
                if (ZelCncpReplyBodySetUnparsedCStr(&shared, "<z xmlns=\"urn:tesmo:test\"></z>") == nullptr) {
                    EXPECT_EQ(ZelCncpReplyBodyGetChoice(&shared),
                              static_cast<ZelUint32>(ZelCncpReplyBodyKindSubscribeAck));
                    EXPECT_EQ(Write(ZelCncpReplyBodyEncode, &shared, "", kCncpNs, true),
                              "<subAck><dur>30</dur></subAck>");
                }
                // Checked whether the setter on the other handle failed or not: this handle's
                // acknowledgement must be untouched both times.
                EXPECT_EQ(Write(ZelCncpReplyBodyEncode, &body, "", kCncpNs, true), "<subAck><dur>30</dur></subAck>");
                ZelCncpReplyBodyDestruct(&shared);
            }
            ZelCncpSubscribeAckDestruct(&ack);
        }
        ZelCncpReplyBodyDestruct(&body);

        ZelProtocolHeaderInfo header;
        if (!Header(&header, false, ledger)) return;
        ZelCncpReply reply;
        if (ZelCncpReplyConstruct(&reply, &header, 200, ledger) != nullptr) {
            ZelCncpReply other;
            ZelCncpReplyConstructCopy(&other, &reply);
            // The reference text of the handle that no setter is called on; after each setter it
            // has to be the same.
            const std::string mine = Write(ZelCncpReplyEncode, &reply, "reply", kCncpNs, true);
            const std::function<bool(ZelCncpReply *)> setters[] = {
                [](ZelCncpReply *x) { return ZelCncpReplySetErrorInfo(x, "gone") != nullptr; },
                [](ZelCncpReply *x) { return ZelCncpReplySetResult(x, 404) != nullptr; },
                [](ZelCncpReply *x) { return ZelCncpReplySetDuration(x, 5) != nullptr; },
            };
            for (const auto &set : setters) {
                // Taken anew before each setter, because those that succeeded have changed the
                // copy. If the error text "gone" was stored and the result is then refused, the
                // error text must still be there.
                const std::string was = Write(ZelCncpReplyEncode, &other, "reply", kCncpNs, true);
                if (!set(&other)) {
                    EXPECT_EQ(Write(ZelCncpReplyEncode, &other, "reply", kCncpNs, true), was);
                }
                EXPECT_EQ(Write(ZelCncpReplyEncode, &reply, "reply", kCncpNs, true), mine);
            }
            ZelCncpReplyDestruct(&other);
            ZelCncpReplyDestruct(&reply);
        } else {
            // A refused constructor leaves an empty handle, which is why the reply is destructed
            // in the other branch alone.
            EXPECT_EQ(reply.sp.ref, nullptr);
        }
        ZelProtocolHeaderInfoDestruct(&header);
    });
    // Guards the loop itself: a small number of rounds would mean that the refusals ended before
    // reaching the later setters.
    EXPECT_GT(rounds, 20u);
}

} // namespace
} // namespace cncp_replies_test
