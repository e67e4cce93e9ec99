// vCards against a real server (prosody's vcard module keeps each user's vCard as it came): the
// own vCard read from its file and published with its transaction number, fetched back and
// compared field by field; a vCard that slixmpp published, fetched and read.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xmpp/ZelXmppVCardDocument.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelProsody.h"
#include "xmpp/ZelProsodyTest.h"

using zeltest::Prosody;
using zeltest::XmppClient;

namespace {

// Each test allocates through the ledger member, which is passed to the vCard calls as their
// allocator, so a vCard, string or writer buffer that is not released fails the test in TearDown.
class XmppVCardProsody : public zeltest::ProsodyTest {
protected:
    void TearDown() override
    {
        // The base class is torn down first and the ledger is counted after it, so blocks still
        // held at the end of the test body but released by the base are not reported.
        ProsodyTest::TearDown();
        EXPECT_EQ(ledger.outstanding(), 0u);
    }

    // The vCard element of an answer, decoded; null when the answer holds none.
    ZelXmppVCard *VCardOf(const std::string &answer)
    {
        // The element is cut out of the surrounding iq by text search: from the first "<vCard" to
        // the last "</vCard>", whose 8 characters are added to the end position. An answer with a
        // self-closed vCard has no end tag and therefore also gives null.
        const std::size_t begin = answer.find("<vCard");
        const std::size_t end = answer.rfind("</vCard>");
        if (begin == std::string::npos || end == std::string::npos) return nullptr;
        const std::string element = answer.substr(begin, end + 8 - begin);
        ZelString text;
        ZelStringConstructCStrLen(&text, element.data(), static_cast<ZelUint>(element.size()), ledger);
        // The flag lets the children of a sequence come in any order, since the order depends on
        // the publisher. The text is released before the card is used, and the caller releases the
        // card with ZelXmppVCardDestroy.
        ZelXmppVCard *card = ZelXmppVCardCreateFromXml(&text, ZEL_XSDPARSERFLAG_TreatSeqAsAll, ledger);
        ZelStringDestruct(&text);
        return card;
    }

    // Gives the whole element as text, so that two vCards can be compared by comparing strings.
    std::string Written(const ZelXmppVCard *card)
    {
        return zeltest::XsdWritten(ledger, ZelXmppVCardEncode, card, "vCard", ZELXMPPVCARD_NAMESPACE, ZELXMPPVCARD_NAMESPACE);
    }

    // Our request for a vCard (a contact's, or the own one with to empty), and its answer.
    std::optional<std::string> Fetch(XmppClient &client, const char *to, ZelUint32 transaction)
    {
        ZelString request;
        ZelStringConstructDefault(&request, ledger);
        // This is EXPECT and not ASSERT because gtest allows ASSERT only in functions that return
        // void. A failed write is recorded and the helper goes on to release the request.
        EXPECT_TRUE(ZelXmppVCardWriteRequest(to, transaction, ledger, &request));
        const bool sent = client.Send(zeltest::Str(&request));
        ZelStringDestruct(&request);
        if (!sent) return std::nullopt;
        // The answer is picked out by its id, written with single quotes as it arrives from the
        // server; our own writer uses double quotes. Each request on a connection needs its own
        // number, or an earlier answer could be taken for this one.
        return client.Receive("id='" + std::to_string(transaction) + "'");
    }

    ZelLedgerAllocator ledger;
};

// The own vCard's file: TEL, EMAIL, ADR, LABEL and a PHOTO whose BINVAL runs over lines.
constexpr const char *kMyVCard =
    "<vCard xmlns='vcard-temp'>\n <FN>Alice &amp; Co</FN>\n <TEL><WORK/><VOICE/><NUMBER>+47 100</NUMBER></TEL>\n"
    " <EMAIL><INTERNET/><USERID>alice@localhost</USERID></EMAIL>\n"
    " <ADR><HOME/><STREET>Main 1</STREET><CTRY>NO</CTRY></ADR>\n <LABEL><LINE>Main 1</LINE><LINE>Oslo</LINE></LABEL>\n"
    " <PHOTO><TYPE>image/png</TYPE><BINVAL>\n  iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk\r\n"
    "  +M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\n </BINVAL></PHOTO>\n</vCard>\n";

// The two base64 lines of kMyVCard joined: the line break, the indentation and the blanks around
// them are gone, so "...42mNk" is followed directly by "+M9Q...".
constexpr const char *kCompactBinval =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

} // namespace

TEST_F(XmppVCardProsody, OwnVCardIsPublishedAndFetchedBack)
{
    ZelTempDir dir("myvcard");
    const std::string path = dir.path() + "/me.xml";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before ZelXmppVCardReadOwn opens it.
    std::ofstream(path, std::ios::binary) << kMyVCard;
    setenv(ZEL_XMPP_MYVCARD_VARIABLE, path.c_str(), 1);
    ZelXmppVCard *mine = ZelXmppVCardReadOwn(ledger);
    // The variable is removed before the first ASSERT, because a failing ASSERT leaves the test at
    // once and would otherwise leave the variable set for the tests after it.
    unsetenv(ZEL_XMPP_MYVCARD_VARIABLE);
    ASSERT_NE(mine, nullptr);
    const std::string published = Written(mine);
    EXPECT_NE(published.find(std::string("<BINVAL>") + kCompactBinval + "</BINVAL>"), std::string::npos) << published;

    XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();
    // A request pending under one number is not answered by the set's result under another.
    ZelString set;
    ZelStringConstructDefault(&set, ledger);
    ASSERT_TRUE(ZelXmppVCardWriteOwnSet(mine, 4711, &set));
    ASSERT_TRUE(alice.Send(zeltest::Str(&set)));
    ZelStringDestruct(&set);
    // The set is confirmed before the vCard is asked for, so the fetch below cannot overtake the
    // storing of it.
    const auto stored = alice.Receive("id='4711'");
    ASSERT_TRUE(stored.has_value()) << alice.failure() << server->log();
    EXPECT_NE(stored->find("type='result'"), std::string::npos) << *stored;
    // The confirmation carries no vCard, so the one compared below can only come from the answer
    // to 4712.
    EXPECT_EQ(stored->find("<vCard"), std::string::npos) << *stored;

    const auto answer = Fetch(alice, nullptr, 4712);
    ASSERT_TRUE(answer.has_value()) << alice.failure() << server->log();
    ZelXmppVCard *back = VCardOf(*answer);
    ASSERT_NE(back, nullptr) << *answer;
    // Field by field: the same fields in the same order, each written the same.
    const ZelXmppVCardImpl *a = ZelXmppVCardGetImpl_(mine);
    const ZelXmppVCardImpl *b = ZelXmppVCardGetImpl_(back);
    // The counts must agree before the loop starts, since it indexes both lists with the length of
    // the first.
    ASSERT_EQ(b->vCardField.end - b->vCardField.begin, a->vCardField.end - a->vCardField.begin);
    for (std::ptrdiff_t k = 0; k < a->vCardField.end - a->vCardField.begin; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(ZelXmppVCardFieldGetChoice(&b->vCardField.begin[k]), ZelXmppVCardFieldGetChoice(&a->vCardField.begin[k]));
        EXPECT_EQ(zeltest::XsdWritten(ledger, ZelXmppVCardFieldEncode, &b->vCardField.begin[k], "", "", ZELXMPPVCARD_NAMESPACE),
                  zeltest::XsdWritten(ledger, ZelXmppVCardFieldEncode, &a->vCardField.begin[k], "", "", ZELXMPPVCARD_NAMESPACE));
    }
    // The text taken before publishing equals the text of the fetched vCard, which also covers the
    // element around the fields.
    EXPECT_EQ(Written(back), published);
    ZelXmppVCardDestroy(back);
    ZelXmppVCardDestroy(mine);
}

TEST_F(XmppVCardProsody, VCardPublishedBySlixmppIsRead)
{
    // The other client has to report PUBLISHED before alice connects; without that the fetch could
    // come before there is a vCard to find.
    const zeltest::ProgramResult published = zeltest::RunSlixmpp(*server, {"bob@localhost", "builder", "publish-vcard"});
    ASSERT_NE(published.out.find("PUBLISHED"), std::string::npos) << published.out << server->log();
    XmppClient alice(*server, "alice", "wonderland");
    ASSERT_TRUE(alice.ready()) << alice.failure() << server->log();
    const auto answer = Fetch(alice, "bob@localhost", 99);
    ASSERT_TRUE(answer.has_value()) << alice.failure() << server->log();
    EXPECT_NE(answer->find("from='bob@localhost'"), std::string::npos) << *answer;
    ZelXmppVCard *card = VCardOf(*answer);
    ASSERT_NE(card, nullptr) << *answer;
    // What contact management reads: FN, NICKNAME, the TEL and EMAIL markers and values, PHOTO.
    const ZelXmppVCardImpl *impl = ZelXmppVCardGetImpl_(card);
    ASSERT_TRUE(ZelXmppVCardHasVCardField(card));
    std::string fn, nick, number, user, type, binval;
    bool work = false, voice = false, internet = false;
    // The fields are visited in document order and each case overwrites its variable, so with a
    // repeated field the last one is compared.
    for (const ZelXmppVCardField *f = impl->vCardField.begin; f != impl->vCardField.end; ++f) {
        const ZelXmppVCardFieldImpl *fi = ZelXmppVCardFieldGetImpl_(f);
        switch (ZelXmppVCardFieldGetChoice(f)) {
        case ZEL_XMPPVCARDFIELD_FN: fn = zeltest::Str(&fi->value.FN); break;
        case ZEL_XMPPVCARDFIELD_NICKNAME: nick = zeltest::Str(&fi->value.NICKNAME); break;
        case ZEL_XMPPVCARDFIELD_TEL: {
            const ZelXmppTELS0 *t = &ZelXmppTELGetImpl_(&fi->value.TEL)->S0;
            work = ZelXmppTELS0HasWORK(t);
            voice = ZelXmppTELS0HasVOICE(t);
            number = zeltest::Str(&ZelXmppTELS0GetImpl_(t)->NUMBER);
            break;
        }
        case ZEL_XMPPVCARDFIELD_EMAIL: {
            const ZelXmppEMAILS0 *e = &ZelXmppEMAILGetImpl_(&fi->value.EMAIL)->S0;
            internet = ZelXmppEMAILS0HasINTERNET(e);
            user = zeltest::Str(&ZelXmppEMAILS0GetImpl_(e)->USERID);
            break;
        }
        case ZEL_XMPPVCARDFIELD_PHOTO: {
            const ZelXmppPHOTOC0 *c = &ZelXmppPHOTOGetImpl_(&fi->value.PHOTO)->C0;
            // A photo can also be given by EXTVAL, so the choice is checked before the TYPE and
            // BINVAL pair is read. This break leaves the switch only; type and binval then stay
            // empty and the checks after the loop fail.
            if (ZelXmppPHOTOC0GetChoice(c) != ZEL_XMPPPHOTOC0_S0) break;
            const ZelXmppPHOTOC0S0Impl *s = ZelXmppPHOTOC0S0GetImpl_(&ZelXmppPHOTOC0GetImpl_(c)->value.S0);
            type = zeltest::Str(&s->TYPE);
            binval = zeltest::Str(&s->BINVAL);
            break;
        }
        default: break;
        }
    }
    EXPECT_EQ(fn, "Sli & Xmpp");
    EXPECT_EQ(nick, "sli");
    EXPECT_TRUE(work);
    EXPECT_TRUE(voice);
    EXPECT_EQ(number, "+47 22 00 00 00");
    EXPECT_TRUE(internet);
    EXPECT_EQ(user, "sli@localhost");
    EXPECT_EQ(type, "image/png");
    // bytes 0..39 in base64, whatever line breaks the publisher put in.
    std::string compact;
    // VCardOf only decodes; white space is removed from photos by ZelXmppVCardReadOwn, not here.
    // The 40 bytes make 13 full groups of three and one byte over, so the compacted text has 14 *
    // 4 = 56 characters and ends in "==".
    for (char c : binval)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') compact += c;
    EXPECT_EQ(compact, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJw==");
    ZelXmppVCardDestroy(card);
}
