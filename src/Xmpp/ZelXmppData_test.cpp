// The data forms schema: forms built as the plug-in builds them (the search request, a result
// table) and written byte for byte, attributes of a field in the order label, type, var, children
// of a form in schema order whatever order they came in or were set in, the text-single default
// of a received field, enumerations outside their tables, copy-on-write, and refused allocations
// leaving nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xsd/ZelXmppDataXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelXsdTestDoc.h"
#include "xmpp/ZelXmppSchemaTest.h"

namespace {

using zeltest::Str;
using zeltest::XsdDoc;
using zeltest::XsdWritten;

// As a stream reads stanzas, with what the schema asks checked as errors.
constexpr ZelUint32 kDataStrictFlags = ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError;

class XmppData : public zeltest::XmppSchemaTest {};

// As a search query holds it: "x" declaring its namespace inside "jabber:iq:search".
std::string FormWritten(ZelAllocator *a, const ZelXmppDataElement *form, bool *ok = nullptr)
{
    return XsdWritten(a, ZelXmppDataElementEncode, form, "x", ZELXMPPDATA_NAMESPACE, "jabber:iq:search", ok);
}

std::string FieldWritten(ZelAllocator *a, const ZelXmppDataField *field)
{
    return XsdWritten(a, ZelXmppDataFieldEncode, field, "field", "", ZELXMPPDATA_NAMESPACE);
}

const ZelXmppDataElementS0Impl *FormContent(const ZelXmppDataElement *x)
{
    return ZelXmppDataElementS0GetImpl_(&ZelXmppDataElementGetImpl_(x)->S0);
}

const ZelXmppDataFieldAttrsImpl *FieldAttrs(const ZelXmppDataField *f)
{
    return ZelXmppDataFieldAttrsGetImpl_(&ZelXmppDataFieldGetImpl_(f)->attrs);
}

// A field with a var, a type when given (-1: none) and its values; false when a step fails.
bool MakeField(ZelXmppDataField *f, ZelAllocator *a, const char *var, int type, std::vector<const char *> values)
{
    if (ZelXmppDataFieldConstruct(f, a) == nullptr) return false;
    bool ok = var == nullptr || ZelXmppDataFieldSetVarCStr(f, var) != nullptr;
    if (ok && type >= 0) ok = ZelXmppDataFieldSetType(f, static_cast<ZelXmppDataFieldAttrsType>(type)) != nullptr;
    if (ok && !values.empty()) {
        ZelVector_ZelString v;
        ZelVector_ZelStringConstruct(&v, a);
        for (const char *text : values) {
            ZelString s;
            if (ZelStringConstructCStr(&s, text, a) == nullptr) {
                ok = false;
                break;
            }
            ok = ZelVector_ZelStringPushBack(&v, &s);
            ZelStringDestruct(&s);
            if (!ok) break;
        }
        ok = ok && ZelXmppDataFieldSetValue(f, &v) != nullptr;
        ZelVector_ZelStringDestruct(&v);
    }
    if (!ok) ZelXmppDataFieldDestruct(f);
    return ok;
}

// The search request the plug-in submits: the hidden FORM_TYPE first, then a field per search
// term; null when an allocation fails, with nothing left behind.
ZelXmppDataElement *MakeSearchSubmit(ZelXmppDataElement *form, ZelAllocator *a)
{
    if (ZelXmppDataElementConstructWithValues(form, ZEL_XMPPDATAELEMENTATTRSTYPE_Submit, a) == nullptr) return nullptr;
    ZelVector_ZelXmppDataField fields;
    ZelVector_ZelXmppDataFieldConstruct(&fields, a);
    bool ok = true;
    const struct {
        const char *var;
        int type;
        const char *value;
    } rows[] = {{"FORM_TYPE", ZEL_XMPPDATAFIELDATTRSTYPE_Hidden, "jabber:iq:search"}, {"first", -1, "Jo"}, {"nick", -1, "j&o"}};
    for (const auto &r : rows) {
        ZelXmppDataField f;
        if (!MakeField(&f, a, r.var, r.type, {r.value})) {
            ok = false;
            break;
        }
        ok = ZelVector_ZelXmppDataFieldPushBack(&fields, &f);
        ZelXmppDataFieldDestruct(&f);
        if (!ok) break;
    }
    ok = ok && ZelXmppDataElementSetField(form, &fields) != nullptr;
    ZelVector_ZelXmppDataFieldDestruct(&fields);
    if (!ok) {
        ZelXmppDataElementDestruct(form);
        return nullptr;
    }
    return form;
}

const char kSearchSubmit[] = "<x xmlns=\"jabber:x:data\" type=\"submit\"><field type=\"hidden\" var=\"FORM_TYPE\"><value>jabber:iq:search</value>"
                             "</field><field var=\"first\"><value>Jo</value></field><field var=\"nick\"><value>j&amp;o</value></field></x>";

// The search request is one run of tags, only "x" declaring the namespace; built under every
// refused allocation it is either whole or leaves nothing.
TEST_F(XmppData, SearchSubmitIsWrittenAsOneRunOfTags)
{
    ZelXmppDataElement form;
    ASSERT_NE(MakeSearchSubmit(&form, ledger), nullptr);
    EXPECT_EQ(FormWritten(ledger, &form), kSearchSubmit);
    ZelXmppDataElementDestruct(&form);

    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelXmppDataElement f;
        if (MakeSearchSubmit(&f, l) == nullptr) return;
        ZelString out;
        ZelStringConstructDefault(&out, l);
        if (ZelXmppDataElementEncode(&f, "x", "", ZELXMPPDATA_NAMESPACE, "jabber:iq:search", 0, &out)) {
            EXPECT_EQ(Str(&out), kSearchSubmit);
        }
        ZelStringDestruct(&out);
        ZelXmppDataElementDestruct(&f);
    });
}

// Attributes of a field are written present ones only, always label, type, var; a type outside
// the table, and a form type outside its table, write an empty attribute.
TEST_F(XmppData, FieldAttributesInTheirOrderAndOutOfRangeTypes)
{
    ZelXmppDataField f;
    ASSERT_TRUE(MakeField(&f, ledger, "v", -1, {}));
    EXPECT_EQ(FieldWritten(ledger, &f), "<field var=\"v\"></field>");
    ASSERT_NE(ZelXmppDataFieldSetLabelCStr(&f, "a<b&c>d'e"), nullptr);
    EXPECT_EQ(FieldWritten(ledger, &f), "<field label=\"a&lt;b&amp;c>d'e\" var=\"v\"></field>");
    ASSERT_NE(ZelXmppDataFieldSetType(&f, ZEL_XMPPDATAFIELDATTRSTYPE_ListMulti), nullptr);
    EXPECT_EQ(FieldWritten(ledger, &f), "<field label=\"a&lt;b&amp;c>d'e\" type=\"list-multi\" var=\"v\"></field>");
    ASSERT_NE(ZelXmppDataFieldSetType(&f, static_cast<ZelXmppDataFieldAttrsType>(10)), nullptr);
    EXPECT_EQ(FieldWritten(ledger, &f), "<field label=\"a&lt;b&amp;c>d'e\" type=\"\" var=\"v\"></field>");
    ZelXmppDataFieldDestruct(&f);

    ZelXmppDataElement form;
    ASSERT_NE(ZelXmppDataElementConstructWithValues(&form, static_cast<ZelXmppDataElementAttrsType>(4), ledger), nullptr);
    EXPECT_EQ(FormWritten(ledger, &form), "<x xmlns=\"jabber:x:data\" type=\"\"></x>");
    ZelXmppDataElementDestruct(&form);
}

// A field with everything: desc, required, values, options (labels escaped), in schema order.
TEST_F(XmppData, FieldContentInSchemaOrder)
{
    ZelXmppDataField f;
    ASSERT_TRUE(MakeField(&f, ledger, "muc#roomconfig_whois", ZEL_XMPPDATAFIELDATTRSTYPE_ListSingle, {"moderators"}));
    ZelVector_ZelXmppDataOption options;
    ZelVector_ZelXmppDataOptionConstruct(&options, ledger);
    for (auto [label, value] : {std::pair{"Moderators <only>", "moderators"}, std::pair{"Anyone & all", "anyone"}}) {
        ZelXmppDataOption o;
        ASSERT_NE(ZelXmppDataOptionConstructWithValues(&o, value, ledger), nullptr);
        ZelXmppDataOptionAttrs attrs;
        ASSERT_NE(ZelXmppDataOptionAttrsConstruct(&attrs, ledger), nullptr);
        ASSERT_NE(ZelXmppDataOptionAttrsSetLabelCStr(&attrs, label), nullptr);
        ASSERT_NE(ZelXmppDataOptionSetAttrs(&o, &attrs), nullptr);
        ZelXmppDataOptionAttrsDestruct(&attrs);
        ASSERT_TRUE(ZelVector_ZelXmppDataOptionPushBack(&options, &o));
        ZelXmppDataOptionDestruct(&o);
    }
    // Set in reverse order of the schema: written in its order all the same.
    ASSERT_NE(ZelXmppDataFieldSetOption(&f, &options), nullptr);
    ASSERT_NE(ZelXmppDataFieldSetRequired(&f, 0), nullptr);
    ASSERT_NE(ZelXmppDataFieldSetDescCStr(&f, "Who may see"), nullptr);
    ZelVector_ZelXmppDataOptionDestruct(&options);
    EXPECT_EQ(FieldWritten(ledger, &f),
              "<field type=\"list-single\" var=\"muc#roomconfig_whois\"><desc>Who may see</desc><required></required>"
              "<value>moderators</value><option label=\"Moderators &lt;only>\"><value>moderators</value></option>"
              "<option label=\"Anyone &amp; all\"><value>anyone</value></option></field>");
    ZelXmppDataFieldDestruct(&f);
}

// A result table: reported, then the items, whatever order they were set in; an empty field
// vector is present and writes no field.
TEST_F(XmppData, ResultTableAndEmptyFieldList)
{
    ZelXmppDataElement form;
    ASSERT_NE(ZelXmppDataElementConstructWithValues(&form, ZEL_XMPPDATAELEMENTATTRSTYPE_Result, ledger), nullptr);
    ZelVector_ZelXmppDataItem items;
    ZelVector_ZelXmppDataItemConstruct(&items, ledger);
    for (const char *jid : {"a@x", "b@x"}) {
        ZelXmppDataField f;
        ASSERT_TRUE(MakeField(&f, ledger, "jid", -1, {jid}));
        ZelVector_ZelXmppDataField row;
        ZelVector_ZelXmppDataFieldConstruct(&row, ledger);
        ASSERT_TRUE(ZelVector_ZelXmppDataFieldPushBack(&row, &f));
        ZelXmppDataItem item;
        ASSERT_NE(ZelXmppDataItemConstructWithValues(&item, &row, ledger), nullptr);
        ASSERT_TRUE(ZelVector_ZelXmppDataItemPushBack(&items, &item));
        ZelXmppDataItemDestruct(&item);
        ZelVector_ZelXmppDataFieldDestruct(&row);
        ZelXmppDataFieldDestruct(&f);
    }
    ASSERT_NE(ZelXmppDataElementSetItem(&form, &items), nullptr);
    ZelVector_ZelXmppDataItemDestruct(&items);

    ZelXmppDataField header;
    ASSERT_TRUE(MakeField(&header, ledger, "jid", ZEL_XMPPDATAFIELDATTRSTYPE_JidSingle, {}));
    ASSERT_NE(ZelXmppDataFieldSetLabelCStr(&header, "JID"), nullptr);
    ZelVector_ZelXmppDataField headers;
    ZelVector_ZelXmppDataFieldConstruct(&headers, ledger);
    ASSERT_TRUE(ZelVector_ZelXmppDataFieldPushBack(&headers, &header));
    ZelXmppDataReported reported;
    ASSERT_NE(ZelXmppDataReportedConstructWithValues(&reported, &headers, ledger), nullptr);
    ASSERT_NE(ZelXmppDataElementSetReported(&form, &reported), nullptr);
    ZelXmppDataReportedDestruct(&reported);
    ZelVector_ZelXmppDataFieldDestruct(&headers);
    ZelXmppDataFieldDestruct(&header);

    ZelVector_ZelXmppDataField none;
    ZelVector_ZelXmppDataFieldConstruct(&none, ledger);
    ASSERT_NE(ZelXmppDataElementSetField(&form, &none), nullptr);
    ZelVector_ZelXmppDataFieldDestruct(&none);
    EXPECT_EQ(FormContent(&form)->presence[0], 0x1cu); // field, reported, item
    ASSERT_NE(ZelXmppDataElementSetTitleCStr(&form, "Found"), nullptr);

    EXPECT_EQ(FormWritten(ledger, &form),
              "<x xmlns=\"jabber:x:data\" type=\"result\"><title>Found</title><reported><field label=\"JID\" "
              "type=\"jid-single\" var=\"jid\"></field></reported><item><field var=\"jid\"><value>a@x</value></field></item>"
              "<item><field var=\"jid\"><value>b@x</value></field></item></x>");
    ZelXmppDataElementDestruct(&form);
}

// Copy-on-write: a title set on a copy leaves the first form without one.
TEST_F(XmppData, TitleOnACopyLeavesTheOriginal)
{
    ZelXmppDataElement form, copy;
    ASSERT_NE(ZelXmppDataElementConstructWithValues(&form, ZEL_XMPPDATAELEMENTATTRSTYPE_Form, ledger), nullptr);
    ZelXmppDataElementConstructCopy(&copy, &form);
    ASSERT_NE(ZelXmppDataElementSetTitleCStr(&copy, "t"), nullptr);
    EXPECT_EQ(FormWritten(ledger, &form), "<x xmlns=\"jabber:x:data\" type=\"form\"></x>");
    EXPECT_EQ(FormWritten(ledger, &copy), "<x xmlns=\"jabber:x:data\" type=\"form\"><title>t</title></x>");
    ZelXmppDataElementDestruct(&copy);
    ZelXmppDataElementDestruct(&form);
}

// Received forms: children in any order, written back in schema order; a field without a type
// reads as text-single and is written with it; a type in no row reads as text-single too; a
// required marker with text is present; the same under strict parsing.
TEST_F(XmppData, ReceivedFormsAreReadInAnyOrderAndWrittenInSchemaOrder)
{
    const struct {
        const char *what;
        const char *in;
        const char *out;
    } cases[] = {
        {"item, field, title: title, field, item",
         "<x xmlns='jabber:x:data' type='result'><item><field var='a'><value>1</value></field></item><field var='f'/>"
         "<title>T</title></x>",
         "<x xmlns=\"jabber:x:data\" type=\"result\"><title>T</title><field type=\"text-single\" var=\"f\"></field><item>"
         "<field type=\"text-single\" var=\"a\"><value>1</value></field></item></x>"},
        {"list-multi kept, options and values",
         "<x xmlns='jabber:x:data' type='form'><field type='list-multi' var='l' label='L'><desc>d</desc><required>yes</required>"
         "<value>1</value><value>2</value><option label='o'><value>1</value></option></field><instructions>i1</instructions>"
         "<instructions>i2</instructions></x>",
         "<x xmlns=\"jabber:x:data\" type=\"form\"><instructions>i1</instructions><instructions>i2</instructions><field "
         "label=\"L\" type=\"list-multi\" var=\"l\"><desc>d</desc><required></required><value>1</value><value>2</value>"
         "<option label=\"o\"><value>1</value></option></field></x>"},
        {"an unknown field type reads as text-single",
         "<x xmlns='jabber:x:data' type='submit'><field type='jid-several' var='j'/></x>",
         "<x xmlns=\"jabber:x:data\" type=\"submit\"><field type=\"text-single\" var=\"j\"></field></x>"},
        {"reported after items",
         "<x xmlns='jabber:x:data' type='result'><item><field var='n'/></item><reported><field var='n' label='Name'/>"
         "</reported></x>",
         "<x xmlns=\"jabber:x:data\" type=\"result\"><reported><field label=\"Name\" type=\"text-single\" var=\"n\"></field>"
         "</reported><item><field type=\"text-single\" var=\"n\"></field></item></x>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XsdDoc doc(&ZelXmppDataXSchema, c.in, ledger);
        ASSERT_NE(doc.root, nullptr);
        EXPECT_EQ(FormWritten(ledger, doc.as<ZelXmppDataElement>()), c.out);
        XsdDoc again(&ZelXmppDataXSchema, c.out, ledger);
        ASSERT_NE(again.root, nullptr);
        EXPECT_EQ(FormWritten(ledger, again.as<ZelXmppDataElement>()), c.out);
    }

    XsdDoc f(&ZelXmppDataFieldSchema, "<field xmlns='jabber:x:data' var='v'/>", ledger);
    ASSERT_NE(f.root, nullptr);
    const ZelXmppDataFieldAttrsImpl *a = FieldAttrs(f.as<ZelXmppDataField>());
    EXPECT_EQ(a->presence[0], 0x6u); // type, var
    EXPECT_EQ(a->type, ZEL_XMPPDATAFIELDATTRSTYPE_TextSingle);
    XsdDoc g(&ZelXmppDataFieldSchema, "<field xmlns='jabber:x:data' type='list-multi'/>", ledger);
    ASSERT_NE(g.root, nullptr);
    EXPECT_EQ(FieldAttrs(g.as<ZelXmppDataField>())->type, 5u);
}

// What the schema asks but the reader does not enforce (peers send forms loosely): a form
// without a type reads the first form type and a second title replaces the first (an option
// without its value and an item without fields are refused); each is written back
// whole, so the result is still a well-formed form.
TEST_F(XmppData, LooseFormsReadWithDefinedValues)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"<x xmlns='jabber:x:data'><title>t</title></x>", "<x xmlns=\"jabber:x:data\" type=\"cancel\"><title>t</title></x>"},
        {"<x xmlns='jabber:x:data' type='form'><title>a</title><title>b</title></x>",
         "<x xmlns=\"jabber:x:data\" type=\"form\"><title>b</title></x>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        XsdDoc doc(&ZelXmppDataXSchema, c.in, ledger, true, kDataStrictFlags);
        ASSERT_NE(doc.root, nullptr);
        EXPECT_EQ(FormWritten(ledger, doc.as<ZelXmppDataElement>()), c.out);
    }
    XsdDoc notXml(&ZelXmppDataXSchema, "<x xmlns='jabber:x:data' type='form'><field var='a'></x>", ledger, true, kDataStrictFlags);
    EXPECT_EQ(notXml.root, nullptr);
    // An option without its required value, and an item without its required field, are refused.
    for (const char *in : {"<x xmlns='jabber:x:data' type='form'><field var='a'><option label='o'/></field></x>",
                           "<x xmlns='jabber:x:data' type='result'><item></item></x>"}) {
        XsdDoc refused(&ZelXmppDataXSchema, in, ledger, true, kDataStrictFlags);
        EXPECT_EQ(refused.root, nullptr) << in;
    }
}

// A received form under every refused allocation: parsed whole or refused, nothing left behind.
TEST_F(XmppData, ParsingUnderRefusedAllocationsLeavesNothing)
{
    const std::string in = "<x xmlns='jabber:x:data' type='form'><title>Configuration</title><instructions>i</instructions>"
                           "<field var='FORM_TYPE' type='hidden'><value>http://jabber.org/protocol/muc#roomconfig</value></field>"
                           "<field var='l' type='list-single' label='L'><value>a</value><option label='A'><value>a</value>"
                           "</option><option><value>b</value></option></field><reported><field var='r'/></reported>"
                           "<item><field var='r'><value>1</value></field></item></x>";
    std::string expected;
    {
        XsdDoc doc(&ZelXmppDataXSchema, in, ledger);
        ASSERT_NE(doc.root, nullptr);
        expected = FormWritten(ledger, doc.as<ZelXmppDataElement>());
    }
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        XsdDoc doc(&ZelXmppDataXSchema, in, l);
        if (doc.root == nullptr) return;
        ZelString out;
        ZelStringConstructDefault(&out, l);
        if (ZelXmppDataElementEncode(doc.as<ZelXmppDataElement>(), "x", "", ZELXMPPDATA_NAMESPACE, "jabber:iq:search", 0, &out)) {
            EXPECT_EQ(Str(&out), expected);
        }
        ZelStringDestruct(&out);
    });
}

} // namespace
