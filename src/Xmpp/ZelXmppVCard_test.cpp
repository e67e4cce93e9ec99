// vCards: the schema's records, the writers byte for byte, decoding documents (the order of the
// parse callbacks, fields in document order, children in any order, lists and their runs), the
// user's own vCard as it is published, the version text of stream headers, and every refused
// allocation leaving nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xmpp/ZelXmppVCardDocument.h"
#include "Xsd/ZelXmppVCardXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTempDir.h"
#include "common/ZelTestText.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelXsdRecordOutline.h"
#include "xmpp/ZelXmppSchemaTest.h"

namespace {

constexpr const char *kVCardNs = ZELXMPPVCARD_NAMESPACE;

class XmppVCard : public zeltest::XmppSchemaTest {};

// Fields owned by a test, released at its end.
struct VCardFields {
    // Each item added must be constructed by the caller, because the destructor destructs every
    // one of them.
    std::vector<ZelXmppVCardField> items;
    ~VCardFields()
    {
        for (ZelXmppVCardField &f : items) ZelXmppVCardFieldDestruct(&f);
    }
    // The new item starts value-initialised and is then filled in place by a Construct call. The
    // pointer holds only until the next Add, since a growing vector moves its items.
    ZelXmppVCardField *Add()
    {
        items.emplace_back();
        return &items.back();
    }
};

// A vCard of those fields written as the IQ content writer writes it ("vCard", "vcard-temp"
// declared and in force); ok receives the writer's result.
std::string VCardText(const std::vector<ZelXmppVCardField> &fields, ZelAllocator *a, bool *ok = nullptr,
                      const char *name = "vCard")
{
    ZelXmppVCard card;
    EXPECT_NE(ZelXmppVCardConstructWithValues(&card, a), nullptr);
    // Without fields the setter is not called at all, so the vCard's field list stays absent
    // instead of being present and empty.
    if (!fields.empty()) {
        ZelVector_ZelXmppVCardField v;
        ZelVector_ZelXmppVCardFieldConstruct(&v, a);
        // The caller keeps its fields and the vector stays ours: v is destructed as soon as the
        // vCard has taken it, and the fields are destructed later by their owner.
        for (const ZelXmppVCardField &f : fields) EXPECT_TRUE(ZelVector_ZelXmppVCardFieldPushBack(&v, &f));
        EXPECT_NE(ZelXmppVCardSetVCardField(&card, &v), nullptr);
        ZelVector_ZelXmppVCardFieldDestruct(&v);
    }
    // With an empty name the writer leaves out the vCard element and writes the fields alone.
    std::string s = zeltest::XsdWritten(a, ZelXmppVCardEncode, &card, name, kVCardNs, kVCardNs, ok);
    ZelXmppVCardDestruct(&card);
    return s;
}

// The marker setters of a type, called by name.
#define ZEL_VCARD_MARK(Type, owner, Marker)                                 \
    do {                                                                    \
        ZelXmpp##Marker m;                                                  \
        ASSERT_NE(ZelXmpp##Marker##Construct(&m, a), nullptr);              \
        EXPECT_NE(ZelXmpp##Type##Set##Marker(owner, &m), nullptr);          \
        ZelXmpp##Marker##Destruct(&m);                                      \
    } while (0)

TEST_F(XmppVCard, RecordsAreTheSchemasCounts)
{
    // Every record reached from the schema's 78 global elements, once each.
    zeltest::RecordOutline outline;
    std::string all;
    std::size_t globals = 0;
    // The list of elements ends with a null pointer. The text is assigned and not appended, so
    // what counts is the result of the last call, which has to hold the records of all the calls
    // before it.
    for (const ZelXsdParticle *const *p = ZelXmppVCardSchema.elements; *p != nullptr; ++p, ++globals) all = outline.Of(*p);
    EXPECT_EQ(globals, 78u);
    auto count = [&](const std::string &start) {
        std::size_t n = 0, pos = 0;
        while ((pos = all.find(start, pos)) != std::string::npos) {
            // A match counts only at the start of a word: at the very beginning, or after a blank
            // or a line feed. This keeps a longer word that merely ends in "ref " or "group " out
            // of the numbers.
            if (pos == 0 || all[pos - 1] == ' ' || all[pos - 1] == '\n') ++n;
            pos += start.size();
        }
        return n;
    };
    EXPECT_EQ(count("complex "), 37u);
    EXPECT_EQ(count("group "), 19u);
    EXPECT_EQ(count("ref "), 97u);
    EXPECT_EQ(all.find("WRONG"), std::string::npos);
    EXPECT_EQ(all.find("NO-CALLBACKS"), std::string::npos);
    // A few rows of the groups' table: kinds, bounds and members.
    EXPECT_NE(all.find("complex ZelXmppVCard ns=vcard-temp\n    group choice n=30 0..n"), std::string::npos) << all;
    EXPECT_NE(all.find("complex ZelXmppTEL ns=vcard-temp\n    group all n=14 1..1 ns=-\n      ref HOME ns=vcard-temp 0..1"), std::string::npos);
    EXPECT_NE(all.find("complex ZelXmppKEY ns=vcard-temp\n    group sequence n=2 1..1 ns=-\n      ref TYPE ns=vcard-temp 0..1\n"
                       "      ref CRED ns=vcard-temp 1..1"),
              std::string::npos);
    // Inside ADR the choice of DOM or INTL is a nested group that may be missing as a whole
    // (0..1), while each of its two members is 1..1 once the choice is made.
    EXPECT_NE(all.find("ref PARCEL ns=vcard-temp 0..1\n      group choice n=2 0..1 ns=-\n        ref DOM ns=vcard-temp 1..1\n        ref INTL"), std::string::npos);
    EXPECT_NE(all.find("ref SORT-STRING ns=vcard-temp 1..1"), std::string::npos);
    EXPECT_NE(all.find("ref ORGUNIT ns=vcard-temp 0..n"), std::string::npos);
    // ADR and TEL keep their thirteen presence bits in one 32-bit word.
    static_assert(sizeof(ZelXmppTELS0Impl::presence) == 4 && sizeof(ZelXmppADRS0Impl::presence) == 4);
}

TEST_F(XmppVCard, WritersByteForByte)
{
    // ZEL_VCARD_MARK takes its allocator from a variable named a, so a test that uses the macro
    // has to declare one under this name.
    ZelAllocator *a = ledger;
    // An empty vCard is written with a start and an end tag, not in the self-closed form. The
    // other expected texts rely on the same form for empty elements.
    EXPECT_EQ(VCardText({}, a), "<vCard xmlns=\"vcard-temp\"></vCard>");
    EXPECT_EQ(VCardText({}, a, nullptr, ""), "");
    {
        VCardFields f;
        ASSERT_NE(ZelXmppVCardFieldConstructFNCStr(f.Add(), "Help Desk", a), nullptr);
        EXPECT_EQ(VCardText(f.items, a), "<vCard xmlns=\"vcard-temp\"><FN>Help Desk</FN></vCard>");
        // Without an element name only the fields, in the caller's namespace.
        EXPECT_EQ(VCardText(f.items, a, nullptr, ""), "<FN>Help Desk</FN>");
    }
    {
        // Vector order; a field with nothing chosen writes nothing; SORT-STRING keeps its hyphen.
        VCardFields f;
        ZelXmppN n;
        // GIVEN is set before FAMILY, yet the expected text has FAMILY first: the children are
        // written in the schema's order, not in the order of the setter calls.
        ASSERT_NE(ZelXmppNConstruct(&n, a), nullptr);
        ASSERT_NE(ZelXmppNSetGIVENCStr(&n, "G"), nullptr);
        ASSERT_NE(ZelXmppNSetFAMILYCStr(&n, "F"), nullptr);
        ASSERT_NE(ZelXmppVCardFieldConstructN(f.Add(), &n, a), nullptr);
        // The field keeps its own hold on the value, so the local one can go before the vCard is
        // written.
        ZelXmppNDestruct(&n);
        // This field has no choice made and leaves no trace in the text. The last field of the
        // block differs from it: its choice is FN with an empty text, which is written as
        // <FN></FN>.
        ASSERT_NE(ZelXmppVCardFieldConstruct(f.Add(), a), nullptr);
        ASSERT_NE(ZelXmppVCardFieldConstructFNCStr(f.Add(), "a&b", a), nullptr);
        ASSERT_NE(ZelXmppVCardFieldConstructSORTSTRINGCStr(f.Add(), "s", a), nullptr);
        ASSERT_NE(ZelXmppVCardFieldConstructFNCStr(f.Add(), "", a), nullptr);
        EXPECT_EQ(VCardText(f.items, a), "<vCard xmlns=\"vcard-temp\"><N><FAMILY>F</FAMILY><GIVEN>G</GIVEN></N><FN>a&amp;b</FN>"
                                         "<SORT-STRING>s</SORT-STRING><FN></FN></vCard>");
    }
    {
        // TEL markers in schema order whatever order they were set in; new TEL and EMAIL write
        // only their required element; all thirteen markers.
        VCardFields f;
        ZelXmppTEL tel;
        ASSERT_NE(ZelXmppTELConstruct(&tel, a), nullptr);
        // The field keeps the TEL as it is at this moment. The markers and the number set on tel
        // further down must not show up in it, which is why the expected text begins with a TEL
        // that has only an empty NUMBER.
        ASSERT_NE(ZelXmppVCardFieldConstructTEL(f.Add(), &tel, a), nullptr);
        ZelXmppEMAIL email;
        ASSERT_NE(ZelXmppEMAILConstruct(&email, a), nullptr);
        ASSERT_NE(ZelXmppVCardFieldConstructEMAIL(f.Add(), &email, a), nullptr);
        ZelXmppTEL *t = &tel;
        // Set as PREF, CELL, HOME and expected as HOME, CELL, PREF.
        ZEL_VCARD_MARK(TEL, t, PREF);
        ZEL_VCARD_MARK(TEL, t, CELL);
        ZEL_VCARD_MARK(TEL, t, HOME);
        ASSERT_NE(ZelXmppTELSetNUMBERCStr(t, "100"), nullptr);
        ASSERT_NE(ZelXmppVCardFieldConstructTEL(f.Add(), &tel, a), nullptr);
        // The same tel is used again, so the ten markers from here on join the three set before
        // and make up all thirteen. The field added in between still shows three.
        ZEL_VCARD_MARK(TEL, t, WORK);
        ZEL_VCARD_MARK(TEL, t, VOICE);
        ZEL_VCARD_MARK(TEL, t, FAX);
        ZEL_VCARD_MARK(TEL, t, PAGER);
        ZEL_VCARD_MARK(TEL, t, MSG);
        ZEL_VCARD_MARK(TEL, t, VIDEO);
        ZEL_VCARD_MARK(TEL, t, BBS);
        ZEL_VCARD_MARK(TEL, t, MODEM);
        ZEL_VCARD_MARK(TEL, t, ISDN);
        ZEL_VCARD_MARK(TEL, t, PCS);
        ASSERT_NE(ZelXmppVCardFieldConstructTEL(f.Add(), &tel, a), nullptr);
        ZelXmppEMAIL *e = &email;
        // X400 is set first and INTERNET second; the text has them the other way round, in the
        // schema's order.
        ZEL_VCARD_MARK(EMAIL, e, X400);
        ZEL_VCARD_MARK(EMAIL, e, INTERNET);
        ASSERT_NE(ZelXmppEMAILSetUSERIDCStr(e, "u@h"), nullptr);
        ASSERT_NE(ZelXmppVCardFieldConstructEMAIL(f.Add(), &email, a), nullptr);
        ZelXmppTELDestruct(&tel);
        ZelXmppEMAILDestruct(&email);
        EXPECT_EQ(VCardText(f.items, a),
                  "<vCard xmlns=\"vcard-temp\"><TEL><NUMBER></NUMBER></TEL><EMAIL><USERID></USERID></EMAIL>"
                  "<TEL><HOME></HOME><CELL></CELL><PREF></PREF><NUMBER>100</NUMBER></TEL>"
                  "<TEL><HOME></HOME><WORK></WORK><VOICE></VOICE><FAX></FAX><PAGER></PAGER><MSG></MSG><CELL></CELL>"
                  "<VIDEO></VIDEO><BBS></BBS><MODEM></MODEM><ISDN></ISDN><PCS></PCS><PREF></PREF><NUMBER>100</NUMBER></TEL>"
                  "<EMAIL><INTERNET></INTERNET><X400></X400><USERID>u@h</USERID></EMAIL></vCard>");
    }
    {
        // An empty PHOTO choice; INTL replacing DOM; an ADR with only CTRY; a LABEL without LINE.
        VCardFields f;
        ZelXmppPHOTO photo;
        ASSERT_NE(ZelXmppPHOTOConstruct(&photo, a), nullptr);
        // A photo in which neither form was chosen is still a chosen field, so it is written as an
        // empty PHOTO element and not skipped.
        ASSERT_NE(ZelXmppVCardFieldConstructPHOTO(f.Add(), &photo, a), nullptr);
        ZelXmppPHOTODestruct(&photo);
        ZelXmppADR adr;
        ASSERT_NE(ZelXmppADRConstruct(&adr, a), nullptr);
        // Added before adr gets its INTL and CTRY, so this field is written as an empty ADR while
        // the second one has both.
        ASSERT_NE(ZelXmppVCardFieldConstructADR(f.Add(), &adr, a), nullptr);
        ZelXmppADRS0C0 c0;
        ASSERT_NE(ZelXmppADRS0C0Construct(&c0, a), nullptr);
        ZelXmppDOM dom;
        ASSERT_NE(ZelXmppDOMConstruct(&dom, a), nullptr);
        ASSERT_NE(ZelXmppADRS0C0SetDOM(&c0, &dom), nullptr);
        // The local dom and the choice share one counted body: one use each makes 2. When INTL is
        // selected the choice gives up its use and the count falls back to 1.
        EXPECT_EQ(dom.sp.ref->useCount, 2);
        ZelXmppINTL intl;
        ASSERT_NE(ZelXmppINTLConstruct(&intl, a), nullptr);
        ASSERT_NE(ZelXmppADRS0C0SetINTL(&c0, &intl), nullptr);
        EXPECT_EQ(dom.sp.ref->useCount, 1) << "selecting INTL releases DOM";
        ASSERT_NE(ZelXmppADRSetC0(&adr, &c0), nullptr);
        // The three locals are released before the ADR is written, so the address must have its
        // own hold on the choice and on the INTL in it.
        ZelXmppADRS0C0Destruct(&c0);
        ZelXmppDOMDestruct(&dom);
        ZelXmppINTLDestruct(&intl);
        ASSERT_NE(ZelXmppADRSetCTRYCStr(&adr, "NO"), nullptr);
        ASSERT_NE(ZelXmppVCardFieldConstructADR(f.Add(), &adr, a), nullptr);
        ZelXmppADRDestruct(&adr);
        ZelXmppLABEL label;
        ASSERT_NE(ZelXmppLABELConstruct(&label, a), nullptr);
        ZelXmppLABEL *l = &label;
        ZEL_VCARD_MARK(LABEL, l, POSTAL);
        ASSERT_NE(ZelXmppVCardFieldConstructLABEL(f.Add(), &label, a), nullptr);
        ZelXmppLABELDestruct(&label);
        EXPECT_EQ(VCardText(f.items, a), "<vCard xmlns=\"vcard-temp\"><PHOTO></PHOTO><ADR></ADR>"
                                         "<ADR><INTL></INTL><CTRY>NO</CTRY></ADR><LABEL><POSTAL></POSTAL></LABEL></vCard>");
    }
    {
        // A group writer with another namespace in force declares it on every child.
        ZelXmppTEL tel;
        // NUMBER is the required element of a TEL and is given at construction; the markers are
        // optional and are set afterwards.
        ASSERT_NE(ZelXmppTELConstructWithValues(&tel, "1", a), nullptr);
        ZelXmppTEL *t = &tel;
        ZEL_VCARD_MARK(TEL, t, WORK);
        ZelString out;
        ZelStringConstructDefault(&out, a);
        // The namespace in force is "jabber:client" and the children belong to "vcard-temp". No
        // vCard element stands around them here to declare it, so WORK and NUMBER each carry their
        // own xmlns.
        EXPECT_TRUE(ZelXmppTELS0Encode(&ZelXmppTELGetImpl_(&tel)->S0, "", "", "", "jabber:client", 0, &out));
        EXPECT_EQ(zeltest::Str(&out), "<WORK xmlns=\"vcard-temp\"></WORK><NUMBER xmlns=\"vcard-temp\">1</NUMBER>");
        ZelStringDestruct(&out);
        ZelXmppTELDestruct(&tel);
    }
    {
        // A text that XML cannot carry fails the write, and the vCard writer reports it.
        VCardFields f;
        ASSERT_NE(ZelXmppVCardFieldConstructFNCStr(f.Add(), "ok", a), nullptr);
        ASSERT_NE(ZelXmppVCardFieldConstructNOTECStr(f.Add(), "bell\x07", a), nullptr);
        // Starts as true, so that the false expected below can only come from the writer.
        bool ok = true;
        // The control character 7 is not allowed in XML 1.0. Calling rfind with position 0 tests
        // for a prefix: what was written before the bad text is compared, and what follows <NOTE>
        // is left open.
        EXPECT_EQ(VCardText(f.items, a, &ok).rfind("<vCard xmlns=\"vcard-temp\"><FN>ok</FN><NOTE>", 0), 0u);
        EXPECT_FALSE(ok);
    }
}

TEST_F(XmppVCard, LabelWithoutLineIsWrittenAsTheFixtureTheSchemaRefuses)
{
    // tests/fixtures/xmpp/check_schemas.py proves xmllint refuses this text: the LINE list is
    // empty, and the writer writes no LINE rather than one the caller never gave.
    ZelAllocator *a = ledger;
    ZelXmppLABEL label;
    ASSERT_NE(ZelXmppLABELConstruct(&label, a), nullptr);
    ZelXmppLABEL *l = &label;
    ZEL_VCARD_MARK(LABEL, l, POSTAL);
    ZEL_VCARD_MARK(LABEL, l, HOME);
    ZelString out;
    ZelStringConstructDefault(&out, a);
    // The writer reports success although the LINE list is empty, so a caller cannot rely on its
    // result to learn that the text satisfies the schema.
    EXPECT_TRUE(ZelXmppVCardLABELEncodeRoot(&label, 0, &out));
    // Opened as binary so that the comparison is byte for byte, line ends included. If the fixture
    // is missing the string is empty and the comparison fails.
    std::ifstream in(std::string(ZEL_XMPP_FIXTURES) + "/invalid/label-without-line.xml", std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of reading the file.
    const std::string fixture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(zeltest::Str(&out), fixture);
    ZelStringDestruct(&out);
    ZelXmppLABELDestruct(&label);
}

TEST_F(XmppVCard, FieldChoiceReleasesWhatItHeld)
{
    ZelXmppVCardField field;
    ASSERT_NE(ZelXmppVCardFieldConstruct(&field, ledger), nullptr);
    // Choice 0 means that nothing has been selected yet.
    EXPECT_EQ(ZelXmppVCardFieldGetChoice(&field), 0u);
    ZelXmppN n;
    ASSERT_NE(ZelXmppNConstruct(&n, ledger), nullptr);
    ASSERT_NE(ZelXmppVCardFieldSetN(&field, &n), nullptr);
    // The field shares the body of n and does not duplicate it, so the count goes from 1 to 2.
    EXPECT_EQ(n.sp.ref->useCount, 2);
    ASSERT_NE(ZelXmppVCardFieldSetFNCStr(&field, "x"), nullptr);
    // Selecting another member first lets go of the old one. If it did not, the count would stay
    // at 2 and the body of n would outlive both holders.
    EXPECT_EQ(n.sp.ref->useCount, 1);
    EXPECT_EQ(ZelXmppVCardFieldGetChoice(&field), ZEL_XMPPVCARDFIELD_FN);
    const std::size_t withText = ledger.outstanding();
    ASSERT_NE(ZelXmppVCardFieldSetN(&field, &n), nullptr);
    // Going back to n frees the FN text and allocates nothing, since only a use is added to an
    // existing body. That makes the number of blocks fall by exactly one.
    EXPECT_EQ(ledger.outstanding(), withText - 1) << "the FN text is freed";
    EXPECT_EQ(ZelXmppVCardFieldGetChoice(&field), ZEL_XMPPVCARDFIELD_N);
    ZelXmppNDestruct(&n);
    ZelXmppVCardFieldDestruct(&field);
}

// A decoded vCard, released at the end of the scope.
struct Decoded {
    // Null when decoding failed. A test that goes on to use Count or Field has to check it first,
    // as both read through it.
    ZelXmppVCard *card;
    Decoded(const std::string &text, ZelAllocator *a, ZelUint32 flags = ZEL_XSDPARSERFLAG_TreatSeqAsAll)
    {
        // The source text lives only during the call; the decoded vCard is used after it is gone
        // and so must not point into it.
        ZelString s;
        ZelStringConstructCStrLen(&s, text.data(), static_cast<ZelUint>(text.size()), a);
        card = ZelXmppVCardCreateFromXml(&s, flags, a);
        ZelStringDestruct(&s);
    }
    // Runs for refused documents too, so ZelXmppVCardDestroy is also called with the null card of
    // those cases.
    ~Decoded() { ZelXmppVCardDestroy(card); }
    std::size_t Count() const
    {
        const ZelXmppVCardImpl *i = ZelXmppVCardGetImpl_(card);
        // The presence of the list is asked before its pointers are used; an absent list counts as
        // 0.
        return ZelXmppVCardHasVCardField(card) ? static_cast<std::size_t>(i->vCardField.end - i->vCardField.begin) : 0;
    }
    // The index is not checked: k must be below Count().
    const ZelXmppVCardFieldImpl *Field(std::size_t k) const
    {
        return ZelXmppVCardFieldGetImpl_(&ZelXmppVCardGetImpl_(card)->vCardField.begin[k]);
    }
};

// Copies the half-open range from begin to end; when both are equal the result is empty.
std::vector<std::string> Strings(const ZelVector_ZelString &v)
{
    std::vector<std::string> out;
    for (const ZelString *s = v.begin; s != v.end; ++s) out.push_back(zeltest::Str(s));
    return out;
}

// To be called only for a field whose choice is TEL, because the function does not check it.
const ZelXmppTELS0 *TelGroup(const ZelXmppVCardFieldImpl *f) { return &ZelXmppTELGetImpl_(&f->value.TEL)->S0; }

TEST_F(XmppVCard, OneTelephoneNumberPassesTheCallbacksInOrder)
{
    // The trace has to exist before the document is decoded, as the parse happens inside the
    // constructor of d.
    zeltest::CallbackTrace trace;
    Decoded d("<vCard xmlns='vcard-temp'><TEL><WORK/><NUMBER>100</NUMBER></TEL></vCard>", ledger);
    ASSERT_NE(d.card, nullptr);
    std::vector<std::string> ours;
    // Only callbacks whose names start with "ZelXmpp" are compared; others in the trace are
    // ignored.
    for (const std::string &n : trace.names)
        if (n.rfind("ZelXmpp", 0) == 0) ours.push_back(n);
    // Every particle makes its value as its element is matched, before the element's type
    // makes its own, and receives the type's value through its assign; each value is destroyed
    // through its own callbacks once its parent has it. The vCard and one field; TEL, its
    // element and its group; WORK, its element and its type; NUMBER and its element; then, as
    // each completes: WORK into its element and particle and the group; NUMBER the same; the
    // group into its particle and TEL's type, the type into its element and the field's
    // particle, the field into the list, the list into the vCard and the vCard into the
    // document's element.
    const std::vector<std::string> expected = {
        "ZelXmppVCardVCardElementCreate_", "ZelXmppVCardTypeCreate_",
        "ZelXmppVCardFieldParticleCreate_", "ZelXmppVCardFieldGroupCreate_",
        "ZelXmppVCardFieldTELParticleCreate_", "ZelXmppVCardTELElementCreate_", "ZelXmppTELTypeCreate_",
        "ZelXmppTELS0ParticleCreate_", "ZelXmppTELS0GroupCreate_",
        "ZelXmppTELS0WORKParticleCreate_", "ZelXmppVCardWORKElementCreate_", "ZelXmppWORKTypeCreate_",
        "ZelXmppVCardWORKElementAssign_", "ZelXmppWORKTypeDestroy_",
        "ZelXmppTELS0WORKParticleAssign_", "ZelXmppVCardWORKElementDestroy_",
        "ZelXmppTELS0GroupSetChild_", "ZelXmppTELS0WORKParticleDestroy_",
        "ZelXmppTELS0NUMBERParticleCreate_", "ZelXmppVCardNUMBERElementCreate_",
        "ZelXmppVCardNUMBERElementAssign_",
        "ZelXmppTELS0NUMBERParticleAssign_", "ZelXmppVCardNUMBERElementDestroy_",
        "ZelXmppTELS0GroupSetChild_", "ZelXmppTELS0NUMBERParticleDestroy_",
        "ZelXmppTELS0ParticleAssign_", "ZelXmppTELS0GroupDestroy_",
        "ZelXmppTELTypeSetChild_", "ZelXmppTELS0ParticleDestroy_",
        "ZelXmppVCardTELElementAssign_", "ZelXmppTELTypeDestroy_",
        "ZelXmppVCardFieldTELParticleAssign_", "ZelXmppVCardTELElementDestroy_",
        "ZelXmppVCardFieldGroupSetChild_", "ZelXmppVCardFieldTELParticleDestroy_",
        "ZelXmppVCardFieldParticleAssign_", "ZelXmppVCardFieldGroupDestroy_",
        "ZelXmppVCardTypeSetChild_", "ZelXmppVCardFieldParticleDestroy_",
        "ZelXmppVCardVCardElementAssign_", "ZelXmppVCardTypeDestroy_",
    };
    // The document element is the only value in the list with a Create and no Destroy: it is what
    // the caller receives and d releases later. NUMBER has no type callbacks, unlike WORK. The
    // text after << is built only when the comparison fails and prints the actual order, one name
    // a line.
    EXPECT_EQ(ours, expected) << [&] {
        std::string all;
        for (const std::string &n : ours) all += n + "\n";
        return all;
    }();
    ASSERT_EQ(d.Count(), 1u);
    EXPECT_EQ(d.Field(0)->choice, ZEL_XMPPVCARDFIELD_TEL);
    EXPECT_TRUE(ZelXmppTELS0HasWORK(TelGroup(d.Field(0))));
    EXPECT_EQ(zeltest::Str(&ZelXmppTELS0GetImpl_(TelGroup(d.Field(0)))->NUMBER), "100");
}

TEST_F(XmppVCard, DocumentsDecodeInDocumentOrder)
{
    ZelAllocator *a = ledger;
    {
        // A self-closed root is a valid vCard without fields: the card is not null, and its list
        // is absent.
        Decoded d("<vCard xmlns='vcard-temp'/>", a);
        ASSERT_NE(d.card, nullptr);
        EXPECT_FALSE(ZelXmppVCardHasVCardField(d.card));
    }
    {
        Decoded d("<vCard xmlns='vcard-temp'><FN>a</FN><TEL><NUMBER>1</NUMBER></TEL><FN/>"
                  "<PHOTO><EXTVAL>u</EXTVAL></PHOTO><SORT-STRING>s</SORT-STRING></vCard>",
                  a);
        ASSERT_NE(d.card, nullptr);
        ASSERT_EQ(d.Count(), 5u);
        // Both FN fields stay in the list at their own places, the TEL between them; repeated
        // fields are neither merged nor moved together.
        const ZelUint32 choices[] = {ZEL_XMPPVCARDFIELD_FN, ZEL_XMPPVCARDFIELD_TEL, ZEL_XMPPVCARDFIELD_FN,
                                     ZEL_XMPPVCARDFIELD_PHOTO, ZEL_XMPPVCARDFIELD_SORTSTRING};
        for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(d.Field(k)->choice, choices[k]) << k;
        EXPECT_EQ(zeltest::Str(&d.Field(0)->value.FN), "a");
        // An element without content still counts as a field. Its choice is FN and its text is
        // empty.
        EXPECT_EQ(zeltest::Str(&d.Field(2)->value.FN), "");
        const ZelXmppPHOTOC0 *c0 = &ZelXmppPHOTOGetImpl_(&d.Field(3)->value.PHOTO)->C0;
        EXPECT_EQ(ZelXmppPHOTOC0GetChoice(c0), ZEL_XMPPPHOTOC0_EXTVAL);
        EXPECT_EQ(zeltest::Str(&ZelXmppPHOTOC0GetImpl_(c0)->value.EXTVAL), "u");
        EXPECT_EQ(zeltest::Str(&d.Field(4)->value.SORTSTRING), "s");
    }
    {
        // Children out of schema order; LINE items around a marker are all kept, in order (the
        // parser keeps every item of a repeated member of an any-order group); the last of a
        // member that occurs once wins; ORGUNIT in order or absent.
        Decoded d("<vCard xmlns='vcard-temp'><TEL><NUMBER>100</NUMBER><WORK/><VOICE/></TEL>"
                  "<KEY><CRED>c</CRED><TYPE>t</TYPE></KEY>"
                  "<LABEL><LINE>a</LINE><LINE>b</LINE></LABEL>"
                  "<LABEL><LINE>a</LINE><HOME/><LINE>b</LINE></LABEL>"
                  "<ORG><ORGNAME>o</ORGNAME></ORG>"
                  "<ORG><ORGUNIT>1</ORGUNIT><ORGNAME>o</ORGNAME><ORGUNIT>2</ORGUNIT><ORGUNIT>3</ORGUNIT></ORG>"
                  "<ADR><DOM/><INTL/><CTRY>x</CTRY><CTRY>y</CTRY></ADR></vCard>",
                  a);
        ASSERT_NE(d.card, nullptr);
        ASSERT_EQ(d.Count(), 7u);
        const ZelXmppTELS0 *tel = TelGroup(d.Field(0));
        EXPECT_TRUE(ZelXmppTELS0HasWORK(tel));
        EXPECT_TRUE(ZelXmppTELS0HasVOICE(tel));
        EXPECT_FALSE(ZelXmppTELS0HasHOME(tel));
        EXPECT_EQ(zeltest::Str(&ZelXmppTELS0GetImpl_(tel)->NUMBER), "100");
        const ZelXmppKEYS0Impl *key = ZelXmppKEYS0GetImpl_(&ZelXmppKEYGetImpl_(&d.Field(1)->value.KEY)->S0);
        // Only TYPE has a presence bit here, which gives 1. CRED is required and has no bit, so
        // the word is the same whether the document gave it or not; its text is checked on its
        // own.
        EXPECT_EQ(key->presence[0], 1u);
        EXPECT_EQ(zeltest::Str(&key->TYPE), "t");
        EXPECT_EQ(zeltest::Str(&key->CRED), "c");
        const ZelXmppLABELS0 *l1 = &ZelXmppLABELGetImpl_(&d.Field(2)->value.LABEL)->S0;
        const ZelXmppLABELS0 *l2 = &ZelXmppLABELGetImpl_(&d.Field(3)->value.LABEL)->S0;
        // Both labels give the same list: the HOME between the two LINE elements of the second
        // neither ends the list nor starts a new one.
        EXPECT_EQ(Strings(ZelXmppLABELS0GetImpl_(l1)->LINE), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(Strings(ZelXmppLABELS0GetImpl_(l2)->LINE), (std::vector<std::string>{"a", "b"}));
        EXPECT_TRUE(ZelXmppLABELS0HasHOME(l2));
        const ZelXmppORGS0Impl *o1 = ZelXmppORGS0GetImpl_(&ZelXmppORGGetImpl_(&d.Field(4)->value.ORG)->S0);
        const ZelXmppORGS0Impl *o2 = ZelXmppORGS0GetImpl_(&ZelXmppORGGetImpl_(&d.Field(5)->value.ORG)->S0);
        EXPECT_EQ(o1->presence[0], 1u) << "ORGUNIT absent";
        // ORGNAME has bit 0 and ORGUNIT bit 1. With both present the word is 1 + 2 = 3, however
        // many ORGUNIT items there are; the first ORG has no ORGUNIT and gives 1.
        EXPECT_EQ(o2->presence[0], 3u);
        EXPECT_EQ(Strings(o2->ORGUNIT), (std::vector<std::string>{"1", "2", "3"}));
        const ZelXmppADRS0 *adr = &ZelXmppADRGetImpl_(&d.Field(6)->value.ADR)->S0;
        // DOM was read first and INTL after it. A choice holds one member, so the later one
        // replaces the earlier, just as the second CTRY replaces the first.
        EXPECT_EQ(ZelXmppADRS0C0GetChoice(&ZelXmppADRS0GetImpl_(adr)->C0), ZEL_XMPPADRS0C0_INTL);
        EXPECT_EQ(zeltest::Str(&ZelXmppADRS0GetImpl_(adr)->CTRY), "y");
    }
}

TEST_F(XmppVCard, DecoderEdges)
{
    const std::string plain = "<vCard xmlns=\"vcard-temp\"><FN>a&amp;b</FN><TEL><WORK></WORK><NUMBER>1</NUMBER></TEL></vCard>";
    ZelString text;
    ZelStringConstructCStr(&text, plain.c_str(), ledger);
    {
        // Scoped to this block so that the trace covers only the call without an allocator.
        zeltest::CallbackTrace trace;
        EXPECT_EQ(ZelXmppVCardCreateFromXml(&text, ZEL_XSDPARSERFLAG_TreatSeqAsAll, nullptr), nullptr);
        EXPECT_TRUE(trace.names.empty()) << "nothing is parsed without an allocator";
    }
    // A string that has an allocator but no buffer. It is refused in the same way as a null
    // pointer to a string.
    ZelString none = {static_cast<ZelAllocator *>(ledger), nullptr, 0, 0};
    EXPECT_EQ(ZelXmppVCardCreateFromXml(&none, ZEL_XSDPARSERFLAG_TreatSeqAsAll, ledger), nullptr);
    EXPECT_EQ(ZelXmppVCardCreateFromXml(nullptr, ZEL_XSDPARSERFLAG_TreatSeqAsAll, ledger), nullptr);
    ZelStringDestruct(&text);
    // Another root, another namespace, and text after a zero byte.
    EXPECT_EQ(Decoded("<FN xmlns='vcard-temp'>x</FN>", ledger).card, nullptr);
    // The element name alone is not enough: the namespace must match too, and "vcard" is not
    // "vcard-temp".
    EXPECT_EQ(Decoded("<vCard xmlns='vcard'></vCard>", ledger).card, nullptr);
    EXPECT_EQ(Decoded(std::string("<vCard xmlns='vcard-temp'>\0</vCard>", 32), ledger).card, nullptr);
    // The escaped form of a document decodes like the plain one, and both write back the same.
    Decoded d1(plain, ledger);
    // One level of escaping is removed before parsing. The FN text shows it: "a&amp;amp;b" becomes
    // "a&amp;b", the parser reads that as "a&b", and the writer gives "a&amp;b" again.
    Decoded d2("&lt;vCard xmlns=&quot;vcard-temp&quot;>&lt;FN>a&amp;amp;b&lt;/FN>&lt;TEL>&lt;WORK>&lt;/WORK>&lt;NUMBER>1&lt;/NUMBER>"
               "&lt;/TEL>&lt;/vCard>",
               ledger);
    ASSERT_NE(d1.card, nullptr);
    ASSERT_NE(d2.card, nullptr);
    EXPECT_EQ(zeltest::XsdWritten(ledger, ZelXmppVCardEncode, d1.card, "vCard", kVCardNs, kVCardNs), plain);
    EXPECT_EQ(zeltest::XsdWritten(ledger, ZelXmppVCardEncode, d2.card, "vCard", kVCardNs, kVCardNs), plain);
}

TEST_F(XmppVCard, VersionTexts)
{
    struct Case {
        const char *text;
        ZelUint32 major, minor;
        const char *printed;
    };
    // For "" and "abc" there is no digit, so major becomes 9 and minor keeps its 77. For "1.x"
    // minor becomes 0, as a major number was found. "1. 2" gives 2 because white space after the
    // full stop is skipped as well, and 4294967296 is held at the largest 32-bit value.
    const Case cases[] = {
        {"1.0", 1, 0, "1.0"}, {"2", 2, 0, "2.0"},     {"1.x", 1, 0, "1.0"}, {" 3.4", 3, 4, "3.4"},
        {"", 9, 77, "9.77"},  {"abc", 9, 77, "9.77"}, {"1.5a", 1, 5, "1.5"}, {"4294967296.1", 4294967295u, 1, "4294967295.1"},
        {"1. 2", 1, 2, "1.2"}, {"+2.3", 2, 3, "2.3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The minor number starts at 77 so that a value left alone can be told from one set to 0.
        ZelXmppVersion v = {5, 77};
        EXPECT_EQ(ZelXmppVersionConstructFromString(&v, c.text), &v);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        char buf[64];
        // The result is the length of the text without the terminating zero, 3 for "1.0".
        EXPECT_EQ(ZelXmppVersionPrint(&v, buf, sizeof buf), static_cast<ZelInt>(std::string(c.printed).size()));
        EXPECT_STREQ(buf, c.printed);
    }
    // The answer to a peer: the lower of its version and 1.0, printed "%u.%u".
    auto answer = [](const char *peer) {
        ZelXmppVersion own = {1, 0}, theirs = {0, 0};
        ZelXmppVersionConstructFromString(&theirs, peer);
        // True when the peer's version is above 1.0. For "1.1" the own 1.0 is printed, for "0.9"
        // the peer's. "abc" is read with major 9 and so is answered with 1.0 as well. When both
        // are 1.0 either gives the same text.
        const bool ownIsLower = theirs.major >= 2 || (theirs.major == 1 && theirs.minor != 0);
        char buf[64];
        ZelXmppVersionPrint(ownIsLower ? &own : &theirs, buf, sizeof buf);
        return std::string(buf);
    };
    EXPECT_EQ(answer("0.9"), "0.9");
    EXPECT_EQ(answer("1.0"), "1.0");
    EXPECT_EQ(answer("1.1"), "1.0");
    EXPECT_EQ(answer("abc"), "1.0");
    // "10.20" needs 5 characters and a zero but only 3 bytes are there. The result is the full
    // length 5, and the buffer holds "10" with its terminating zero. A result not below the size
    // therefore means that the text was cut.
    char small[3];
    ZelXmppVersion v = {10, 20};
    EXPECT_EQ(ZelXmppVersionPrint(&v, small, sizeof small), 5);
    EXPECT_STREQ(small, "10");
}

// The environment variable naming the own vCard, set for one test and restored.
class OwnVCardVariable {
public:
    // A null path stands for an unset variable, so that this case can be tested even where the
    // environment has one.
    explicit OwnVCardVariable(const char *path)
    {
        // The old value is copied into a string before the variable is changed, because the
        // pointer from getenv need not stay valid after setenv or unsetenv.
        if (const char *old = std::getenv(ZEL_XMPP_MYVCARD_VARIABLE)) saved_ = old, had_ = true;
        if (path != nullptr) {
            setenv(ZEL_XMPP_MYVCARD_VARIABLE, path, 1);
        } else {
            unsetenv(ZEL_XMPP_MYVCARD_VARIABLE);
        }
    }
    ~OwnVCardVariable()
    {
        // The flag and not the text decides, so a variable that was set to an empty value comes
        // back as empty and not as unset.
        if (had_) {
            setenv(ZEL_XMPP_MYVCARD_VARIABLE, saved_.c_str(), 1);
        } else {
            unsetenv(ZEL_XMPP_MYVCARD_VARIABLE);
        }
    }

private:
    std::string saved_;
    bool had_ = false;
};

// The own vCard of the tests: TEL, EMAIL, ADR, LABEL, a PHOTO whose BINVAL runs over several
// lines and one given by EXTVAL, with spaces that must stay.
constexpr const char *kOwnVCard =
    "<?xml version='1.0'?>\n<vCard xmlns='vcard-temp'>\n  <FN>Me Myself</FN>\n"
    "  <TEL><NUMBER>+47 100</NUMBER><CELL/></TEL>\n  <EMAIL><USERID>me@h</USERID><INTERNET/></EMAIL>\n"
    "  <ADR><STREET>Main 1</STREET><WORK/></ADR>\n  <LABEL><LINE>Main 1</LINE><LINE>Town</LINE></LABEL>\n"
    "  <PHOTO>\n    <TYPE>image/png</TYPE>\n    <BINVAL>\n iVBORw0KGgo\r\n\tAAAA NSUhE\nUgAA\n    </BINVAL>\n  </PHOTO>\n"
    "  <PHOTO><EXTVAL> http://h/p q </EXTVAL></PHOTO>\n</vCard>\n";

// What kOwnVCard becomes: the declaration and the white space between elements are gone, CELL,
// INTERNET and WORK stand before the values they followed, and the five runs of white space in and
// around the BINVAL are removed. The EXTVAL keeps its blanks, since only BINVAL is compacted. The
// id is the 7 given as the transaction number.
constexpr const char *kOwnSet =
    "<iq xmlns=\"jabber:client\" id=\"7\" type=\"set\"><vCard xmlns=\"vcard-temp\"><FN>Me Myself</FN>"
    "<TEL><CELL></CELL><NUMBER>+47 100</NUMBER></TEL><EMAIL><INTERNET></INTERNET><USERID>me@h</USERID></EMAIL>"
    "<ADR><WORK></WORK><STREET>Main 1</STREET></ADR><LABEL><LINE>Main 1</LINE><LINE>Town</LINE></LABEL>"
    "<PHOTO><TYPE>image/png</TYPE><BINVAL>iVBORw0KGgoAAAANSUhEUgAA</BINVAL></PHOTO>"
    "<PHOTO><EXTVAL> http://h/p q </EXTVAL></PHOTO></vCard></iq>";

TEST_F(XmppVCard, OwnVCardIsReadFromTheNamedFileAndCompacted)
{
    ZelTempDir dir("vcard");
    const std::string path = dir.path() + "/me.xml";
    std::ofstream(path, std::ios::binary) << kOwnVCard;
    {
        // Alive until the end of the block, which spans the read; after that the earlier value is
        // back.
        OwnVCardVariable var(path.c_str());
        ZelXmppVCard *card = ZelXmppVCardReadOwn(ledger);
        ASSERT_NE(card, nullptr);
        ZelString out;
        ZelStringConstructDefault(&out, ledger);
        EXPECT_TRUE(ZelXmppVCardWriteOwnSet(card, 7, &out));
        EXPECT_EQ(zeltest::Str(&out), kOwnSet);
        ZelStringDestruct(&out);
        ZelXmppVCardDestroy(card);
    }
    {
        // A request for a contact's vCard and for the own one carry the transaction number too.
        ZelString out;
        ZelStringConstructDefault(&out, ledger);
        // The largest 32-bit number shows that the id is printed as unsigned.
        EXPECT_TRUE(ZelXmppVCardWriteRequest("c@h", 4294967295u, ledger, &out));
        // Written into the same string, so the writer has to append to what is there: the expected
        // text holds both requests one after the other. With a null contact the "to" attribute is
        // left out.
        EXPECT_TRUE(ZelXmppVCardWriteRequest(nullptr, 12, ledger, &out));
        EXPECT_EQ(zeltest::Str(&out), "<iq xmlns=\"jabber:client\" id=\"4294967295\" to=\"c@h\" type=\"get\">"
                                      "<vCard xmlns=\"vcard-temp\"></vCard></iq>"
                                      "<iq xmlns=\"jabber:client\" id=\"12\" type=\"get\"><vCard xmlns=\"vcard-temp\"></vCard></iq>");
        ZelStringDestruct(&out);
    }
    {
        // An unreadable file is logged; an unset variable reads nothing; a file that is not a
        // vCard publishes nothing, silently.
        ZelLogCapture log;
        const std::string missing = dir.path() + "/none.xml";
        {
            OwnVCardVariable var(missing.c_str());
            EXPECT_EQ(ZelXmppVCardReadOwn(ledger), nullptr);
        }
        ASSERT_EQ(log.Count("Could not open file"), 1u);
        for (const ZelCapturedRecord &r : log.records) {
            // The capture may hold other records as well; only the one about the file is looked
            // at.
            if (r.message.find("Could not open file") == std::string::npos) continue;
            EXPECT_EQ(r.message, "Could not open file: " + missing + "\n");
            EXPECT_EQ(r.function, "ReadFileToString");
            EXPECT_EQ(r.level, static_cast<ZelUint>(ZEL_LOGLEVEL_ERROR));
        }
        {
            OwnVCardVariable var(nullptr);
            // With the variable unset no file is looked for, so nothing is added to the log count
            // checked below.
            EXPECT_EQ(ZelXmppVCardReadOwn(ledger), nullptr);
        }
        const std::string other = dir.path() + "/other.xml";
        std::ofstream(other, std::ios::binary) << "<x/>";
        {
            OwnVCardVariable var(other.c_str());
            EXPECT_EQ(ZelXmppVCardReadOwn(ledger), nullptr);
        }
        {
            OwnVCardVariable var(dir.path().c_str()); // a folder opens but cannot be read whole
            EXPECT_EQ(ZelXmppVCardReadOwn(ledger), nullptr);
        }
        // Still the one record from the missing file: neither the unset variable, nor the document
        // with another root, nor the folder added one.
        EXPECT_EQ(log.Count("Could not open file"), 1u);
        // A file past the bound is refused before anything is reserved, and said so.
        const std::string huge = dir.path() + "/huge.xml";
        std::ofstream(huge, std::ios::binary) << kOwnVCard;
        // 8 * 1024 * 1024 + 1 = 8388609 bytes, one more than the bound, which makes this the
        // smallest size that is refused.
        std::filesystem::resize_file(huge, 8u * 1024u * 1024u + 1u);
        {
            OwnVCardVariable var(huge.c_str());
            // Taken before the call and compared after it, so blocks that already exist do not
            // matter; a refused file must leave none of its own.
            const std::size_t before = ledger.outstanding();
            EXPECT_EQ(ZelXmppVCardReadOwn(ledger), nullptr);
            EXPECT_EQ(ledger.outstanding(), before);
        }
        EXPECT_EQ(log.Count("File " + huge + " holds 8388609 bytes, more than the 8388608 read\n"), 1u);
    }
}

TEST_F(XmppVCard, CompactingPhotosLeavesSharedCopiesAlone)
{
    Decoded d("<vCard xmlns='vcard-temp'><PHOTO><BINVAL>a b\nc</BINVAL><TYPE>t</TYPE></PHOTO></vCard>", ledger);
    ASSERT_NE(d.card, nullptr);
    ZelXmppVCard copy;
    // The copy shares its content with d.card until one of the two is changed.
    ZelXmppVCardConstructCopy(&copy, d.card);
    // Each level down to the photo has to be unshared before its text is changed. If one were
    // missed, the blanks would vanish from the decoded original too, and the second comparison
    // would fail.
    ASSERT_TRUE(ZelXmppVCardCompactPhotos(&copy));
    // The empty name gives the fields alone. "a b\nc" has lost its blank and its line feed, and
    // TYPE comes first although the document had BINVAL first.
    EXPECT_EQ(zeltest::XsdWritten(ledger, ZelXmppVCardEncode, &copy, "", kVCardNs, kVCardNs),
              "<PHOTO><TYPE>t</TYPE><BINVAL>abc</BINVAL></PHOTO>");
    EXPECT_EQ(zeltest::XsdWritten(ledger, ZelXmppVCardEncode, d.card, "", kVCardNs, kVCardNs),
              "<PHOTO><TYPE>t</TYPE><BINVAL>a b\nc</BINVAL></PHOTO>");
    ZelXmppVCardDestruct(&copy);
}

TEST_F(XmppVCard, RefusedAllocationsLeaveNothingBehind)
{
    // The file and the variable are set up once, outside the repeated part, and stay the same for
    // every round.
    ZelTempDir dir("vcard");
    const std::string path = dir.path() + "/me.xml";
    std::ofstream(path, std::ios::binary) << kOwnVCard;
    OwnVCardVariable var(path.c_str());
    // Ten fields picked for their different shapes: lists with several items, nested choices,
    // markers, and sequences with an optional member left out. This makes refusals fall at many
    // different places of the decoder.
    const std::string rich = "<vCard xmlns='vcard-temp'><N><GIVEN>g</GIVEN></N><ORG><ORGUNIT>1</ORGUNIT><ORGUNIT>2</ORGUNIT>"
                             "<ORGUNIT>3</ORGUNIT></ORG><CLASS><PRIVATE/></CLASS><LOGO><TYPE>t</TYPE><BINVAL>b</BINVAL></LOGO>"
                             "<SOUND><PHONETIC>p</PHONETIC></SOUND><AGENT><EXTVAL>e</EXTVAL></AGENT><GEO><LAT>1</LAT><LON>2</LON></GEO>"
                             "<CATEGORIES><KEYWORD>k</KEYWORD><KEYWORD>l</KEYWORD></CATEGORIES><ADR><DOM/><CTRY>c</CTRY></ADR>"
                             "<KEY><CRED>c</CRED></KEY></vCard>";
    std::size_t published = 0;
    ZelForEachRefusal([&](ZelLedgerAllocator &a) {
        ZelLogCapture quiet("none");
        {
            Decoded d(rich, a);
            // A refused allocation may make decoding fail, but a card that does come back has to
            // be complete with its ten fields; a partly filled one is an error.
            if (d.card != nullptr) {
                EXPECT_EQ(d.Count(), 10u);
            }
        }
        if (ZelXmppVCard *card = ZelXmppVCardReadOwn(a)) {
            ZelString out;
            ZelStringConstructDefault(&out, a);
            // Writing may fail in some rounds. When it reports success the text must be the whole
            // one, so a refusal that was swallowed on the way shows up here.
            if (ZelXmppVCardWriteOwnSet(card, 7, &out)) {
                EXPECT_EQ(zeltest::Str(&out), kOwnSet);
                ++published;
            }
            // Reached whether the write succeeded or not, because a failed write can leave a
            // buffer in the string that still has to be released.
            ZelStringDestruct(&out);
            ZelXmppVCardDestroy(card);
        }
        // Here no outcome is checked. The request may or may not be written; only the release of
        // everything it allocated matters.
        ZelString req;
        ZelStringConstructDefault(&req, a);
        (void)ZelXmppVCardWriteRequest("c@h", 1, a, &req);
        ZelStringDestruct(&req);
    });
    // Without this the test would also pass if every round failed early. At least one round has to
    // get through reading, compacting and writing.
    EXPECT_GE(published, 1u);
}

} // namespace
