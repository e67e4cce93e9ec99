// The room service's conference properties as props: a nested set flattened under its name and a
// dot, each kind with its text and type, in name order, and other kinds left out; written as the
// conference element carries them.
#include <gtest/gtest.h>

#include <string>

#include "Os/ZelMemory.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xmpp/PlugIn/ZelXmppRoomService.h"
#include "Xmpp/PlugIn/ZelXmppSearchRecords.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelXsdTestDoc.h"

namespace xmpproomserviceunit {

// The properties go in as outer, count, size, ratio, text and pointer, but the expected text lists
// count, outer.inner, ratio, size and text, so the test would fail if flattening kept the order of
// insertion. The set "inner" has no line of its own: its one member shows up under the joined name
// "outer.inner".
TEST(XmppRoomService, FlattensNestedProperties)
{
    ASSERT_TRUE(ZelXmppInitialize());
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelProperties inner, outer;
    ASSERT_NE(ZelPropertiesConstruct(&inner, a), nullptr);
    ASSERT_NE(ZelPropertiesConstruct(&outer, a), nullptr);
    ZelPropertyValue v;
    // The one variable v is constructed and destructed again for each value. The sets are read
    // long after v is gone, so the test depends on a set keeping its own copy of what it is given.
    ASSERT_NE(ZelPropertyValueConstructBool(&v, true, true), nullptr);
    ASSERT_TRUE(ZelPropertiesSetPropertyCStr(&inner, "inner", &v));
    ZelPropertyValueDestruct(&v);
    // The whole set becomes a value here, which is what makes "outer" a nested entry. It must be
    // filled before this line for its member to be part of the value.
    ASSERT_NE(ZelPropertyValueConstructProperties(&v, &inner, true), nullptr);
    ASSERT_TRUE(ZelPropertiesSetPropertyCStr(&outer, "outer", &v));
    ZelPropertyValueDestruct(&v);
    // A signed and an unsigned number go in through different setters because the written type
    // must tell them apart: -3 comes out as "int" and 7 as "uint".
    ASSERT_TRUE(ZelPropertiesSetIntCStr(&outer, "count", -3, true));
    ASSERT_TRUE(ZelPropertiesSetUintCStr(&outer, "size", 7, true));
    // 0.25 has an exact binary form, so the ten decimals expected below, 0.2500000000, do not
    // depend on rounding.
    ASSERT_NE(ZelPropertyValueConstructFloat64(&v, 0.25, true), nullptr);
    ASSERT_TRUE(ZelPropertiesSetPropertyCStr(&outer, "ratio", &v));
    ZelPropertyValueDestruct(&v);
    // The "<" checks escaping on the way out: the attribute must carry a&lt;b.
    ASSERT_NE(ZelPropertyValueConstructCStr(&v, "a<b", true, a), nullptr);
    ASSERT_TRUE(ZelPropertiesSetPropertyCStr(&outer, "text", &v));
    ZelPropertyValueDestruct(&v);
    // Storing the pointer has to succeed, so its absence from the output is the work of the
    // flattening and not of a refused insert.
    ASSERT_TRUE(ZelPropertiesSetVoidPtrCStr(&outer, "pointer", &outer, true)); // left out

    ZelVector_ZelXmppMucMediaProperty props;
    ZelVector_ZelXmppMucMediaPropertyConstruct(&props, a);
    // The call must return true although one property is skipped: a kind that cannot be written is
    // not an error.
    ASSERT_TRUE(ZelXmppRoomServiceFlattenProperties("", &outer, &props, a));
    std::string written;
    // All properties are joined into one text with a line each, so a single comparison checks
    // their number, order, names, values and types. A surplus or missing property fails it as
    // well.
    for (ZelSizeT n = 0; n < ZelVector_ZelXmppMucMediaPropertySize(&props); ++n) {
        ZelString out;
        ZelStringConstructDefault(&out, a);
        ASSERT_TRUE(ZelXmppMucMediaPropertyEncode(ZelVector_ZelXmppMucMediaPropertyAt(&props, n), "prop", "", ZELXMPPMUCMEDIA_NAMESPACE, "", 0, &out));
        written += std::string(ZelStringCStr(&out)) + "\n";
        ZelStringDestruct(&out);
    }
    // The namespace is taken from the same constant that is passed to the encoder, so the expected
    // text follows it if it changes.
    const std::string ns = std::string(" xmlns=\"") + ZELXMPPMUCMEDIA_NAMESPACE + "\"";
    EXPECT_EQ(written, "<prop" + ns + " name=\"count\" value=\"-3\" type=\"int\"></prop>\n"
                       "<prop" + ns + " name=\"outer.inner\" value=\"true\" type=\"bool\"></prop>\n"
                       "<prop" + ns + " name=\"ratio\" value=\"0.2500000000\" type=\"double\"></prop>\n"
                       "<prop" + ns + " name=\"size\" value=\"7\" type=\"uint\"></prop>\n"
                       "<prop" + ns + " name=\"text\" value=\"a&lt;b\" type=\"string\"></prop>\n");
    ZelVector_ZelXmppMucMediaPropertyDestruct(&props);
    ZelPropertiesDestruct(&outer);
    ZelPropertiesDestruct(&inner);
    ZelXmppUninitialize();
}

// A room listener for the room search: what it was asked ("fields <requester>", "search
// <requester> <pairs> <index>/<max>"), the fields it offers and the result it gives.
struct SearchRoom {
    // Has to stay the first member: the callbacks receive a pointer to it and Of casts that
    // pointer straight back to the SearchRoom, which works only while both share one address.
    ZelRoomServiceListener base{&kOps};
    // Compared as a whole with the expected list, so a second, unexpected call to the listener
    // fails a case just as a wrong text does.
    std::vector<std::string> asked;
    // What Fields returns once its fields are in place. It is set apart from offerFields so that a
    // case can combine a form with a failure code, or no fields with success.
    ZelInt fieldsCode = 0;
    bool offerFields = true;
    static SearchRoom *Of(ZelRoomServiceListener *l) { return reinterpret_cast<SearchRoom *>(l); }
    // A string without text may give a null pointer, from which a std::string must not be built,
    // so it is turned into an empty text.
    static std::string Str(const ZelString *s) { return ZelStringCStr(s) != nullptr ? ZelStringCStr(s) : ""; }
    // Builds one field, with its optional choices, and appends it to the list. The local field is
    // destructed whether or not the append worked, so the list must hold its own copy.
    static bool Field(ZelVector_ZelSearchField *out, const char *name, const char *label, ZelUint32 type, std::initializer_list<const char *> values)
    {
        ZelSearchField f;
        if (ZelSearchFieldConstruct(&f, name, label, ZelAllocatorGetDefault()) == nullptr) return false;
        f.type = type;
        bool ok = true;
        for (const char *v : values) {
            ZelString s;
            // Once a step has failed, ok keeps the remaining rounds from constructing anything,
            // and the destructor below runs only for a string that was really constructed.
            ok = ok && ZelStringConstructCStr(&s, v, ZelAllocatorGetDefault()) != nullptr;
            if (ok) {
                ok = ZelVector_ZelStringPushBack(&f.values, &s);
                ZelStringDestruct(&s);
            }
        }
        ok = ok && ZelVector_ZelSearchFieldPushBack(out, &f);
        ZelSearchFieldDestruct(&f);
        return ok;
    }
    // Notes the requester before anything can fail, then offers three fields that cover the three
    // shapes of the form: type 0 without values becomes text-single, type 3 becomes boolean, and
    // type 0 with values becomes list-single.
    static ZelInt Fields(ZelRoomServiceListener *l, const ZelString *requester, ZelVector_ZelSearchField *out)
    {
        SearchRoom *r = Of(l);
        r->asked.push_back("fields " + Str(requester));
        // The chain stops at the first field that cannot be built and reports 1. With offerFields
        // off, the list is left as it came and only the code is returned.
        if (r->offerFields &&
            !(Field(out, "id", "Room address", 0, {}) && Field(out, "open", "Open rooms only", 3, {}) && Field(out, "topic", "Topic", 0, {"work", "play"})))
            return 1;
        return r->fieldsCode;
    }
    // Wraps a text in the layers a record cell needs: string, list of values, field value, field.
    // Each layer is released only inside the branch where its construction succeeded, and the
    // string and list, which are made unconditionally, are released at the end.
    static bool Cell(ZelVector_ZelSearchRecordField *fields, const char *name, const char *text)
    {
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelVector_ZelString values;
        ZelVector_ZelStringConstruct(&values, a);
        ZelString s;
        ZelStringConstructCStr(&s, text, a);
        ZelSearchRecordField field;
        ZelSearchRecordFieldValue value;
        bool ok = ZelVector_ZelStringPushBack(&values, &s) && ZelSearchRecordFieldConstructCStr(&field, name, a) != nullptr;
        if (ok) {
            ok = ZelSearchRecordFieldValueConstructWithValue(&value, &values, a) != nullptr;
            if (ok) {
                ok = ZelSearchRecordFieldSetValue(&field, &value) && ZelVector_ZelSearchRecordFieldPushBack(fields, &field);
                ZelSearchRecordFieldS0C0Destruct(&value);
            }
            ZelSearchRecordFieldDestruct(&field);
        }
        ZelStringDestruct(&s);
        ZelVector_ZelStringDestruct(&values);
        return ok;
    }
    // Appends a column description to the result. The columns become the "reported" part of the
    // answer, apart from the cells, which become its items.
    static bool Column(ZelSearchResult *out, const char *name, const char *label, bool boolean)
    {
        ZelSearchFieldDescription d;
        if (ZelSearchFieldDescriptionConstructCStr(&d, name, label, 0, ZelAllocatorGetDefault()) == nullptr) return false;
        // A text column skips the setter and counts as a success. Only a boolean column can fail
        // here.
        bool ok = !boolean || ZelSearchFieldDescriptionSetIsBool(&d, true) != nullptr;
        ok = ok && ZelVector_ZelSearchFieldDescriptionPushBack(&out->descriptions, &d);
        ZelSearchFieldDescriptionDestruct(&d);
        return ok;
    }
    // Writes down the whole request as one line and then gives a fixed result of two columns and
    // one record. A search for topic "work" with the default page is noted as "search
    // alice@localhost topic=work 0/100".
    static ZelInt Search(ZelRoomServiceListener *l, const ZelString *requester, const ZelVector_ZelPair_ZelString__ZelString *pairs, ZelUint32 index,
                         ZelUint32 max, ZelSearchResult *out)
    {
        std::string text = "search " + Str(requester);
        // Every pair received is noted, so a form field that should have been dropped would show
        // up in the line and fail the case.
        for (ZelSizeT n = 0; n < ZelVector_ZelPair_ZelString__ZelStringSize(pairs); ++n) {
            const ZelPair_ZelString__ZelString *p = ZelVector_ZelPair_ZelString__ZelStringAt(pairs, n);
            text += " " + Str(&p->first) + "=" + Str(&p->second);
        }
        Of(l)->asked.push_back(text + " " + std::to_string(index) + "/" + std::to_string(max));
        ZelVector_ZelSearchRecordField cells;
        ZelVector_ZelSearchRecordFieldConstruct(&cells, ZelAllocatorGetDefault());
        ZelSearchRecord record;
        // Constructing the record is the last link of the chain, so record exists exactly when ok
        // is true. That is why it is released only inside the branch below.
        bool ok = Column(out, "id", "Room address", false) && Column(out, "open", "Open", true) && Cell(&cells, "id", "lobby@rooms.localhost") &&
                  Cell(&cells, "open", "1") && ZelSearchRecordConstruct(&record, &cells, ZelAllocatorGetDefault()) != nullptr;
        if (ok) {
            ok = ZelVector_ZelSearchRecordPushBack(&out->records, &record);
            // Gives up this function's share of the record. The result is read after the return,
            // so the list must hold a share of its own.
            ZelSharedPtrDestruct(&record.sp);
        }
        ZelVector_ZelSearchRecordFieldDestruct(&cells);
        // Differs from the single record on purpose of the check: the expected <count>7</count>
        // can come only from this member and not from counting the records.
        out->count = 7;
        return ok ? 0 : 1;
    }
    // The table starts zeroed and gets only the two search callbacks, so the other entries stay
    // null. These tests must therefore not lead the service to any other listener call.
    static inline const ZelRoomServiceListenerOps kOps = [] {
        ZelRoomServiceListenerOps ops{};
        ops.GetSearchFields = Fields;
        ops.Search = Search;
        return ops;
    }();
};

// The room search ("jabber:iq:search") of the room component, request by request: the form a
// "get" is answered with (its texts, FORM_TYPE first, "id" offered as "jid", a boolean field, a
// field with values as a list), nothing when the listener has no field (whatever its code), the
// listener asked for nobody's fields without a sender; a "set" searches with the form's fields
// only, 100 rooms at most without a result-set element, and is answered with boolean and text
// columns and cells whose "id" is "jid"; a "set" without a form is a bad request not to retry.
TEST(XmppRoomService, RoomSearchAnswers)
{
    ASSERT_TRUE(ZelXmppInitialize());
    // The opening tag is left unfinished, so each case can add or omit the sender and then close
    // it with its own type.
    const std::string to = "<iq xmlns='jabber:client' id='s' to='rooms.localhost' ";
    const std::string from = "from='alice@localhost/a' ";
    // Only topic=work may reach the listener from this form. FORM_TYPE is dropped, "play" is
    // dropped because the first value of a field is used, and the field "empty" is dropped because
    // it has no value.
    const std::string form = "<x xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE' type='hidden'><value>jabber:iq:search</value></field>"
                             "<field var='topic'><value>work</value><value>play</value></field><field var='empty'/></x>";
    // Left open as well: the cases append max, index or both, and then the closing tag.
    const std::string rsm = "<set xmlns='http://jabber.org/protocol/rsm'>";
    // The fields follow the order in which the listener offers them, after FORM_TYPE. The
    // listener's name "id" must not appear, as it is renamed to "jid".
    const char *kForm =
        "<query xmlns=\"jabber:iq:search\"><instructions>Use the enclosed form to search for rooms.</instructions>"
        "<x xmlns=\"jabber:x:data\" type=\"form\"><title>Room Search</title><instructions>Fill in one or more fields to search for any "
        "matching rooms.</instructions><field type=\"hidden\" var=\"FORM_TYPE\"><value>jabber:iq:search</value></field>"
        "<field label=\"Room address\" type=\"text-single\" var=\"jid\"></field><field label=\"Open rooms only\" type=\"boolean\" var=\"open\"></field>"
        "<field label=\"Topic\" type=\"list-single\" var=\"topic\"><option><value>work</value></option><option><value>play</value></option>"
        "</field></x></query>";
    // The column "open" is reported as boolean while its cell is still written as text-single with
    // the value 1: the type of a column does not carry over to the cells.
    const char *kResult =
        "<query xmlns=\"jabber:iq:search\"><x xmlns=\"jabber:x:data\" type=\"result\"><reported><field label=\"Room address\" "
        "type=\"text-single\" var=\"jid\"></field><field label=\"Open\" type=\"boolean\" var=\"open\"></field></reported><item><field type=\"text-single\" "
        "var=\"jid\"><value>lobby@rooms.localhost</value></field><field type=\"text-single\" var=\"open\"><value>1</value></field></item></x>"
        "<set xmlns=\"http://jabber.org/protocol/rsm\"><count>7</count></set></query>";
    // One row for each request. An answer of just "result" means a response without any query in
    // it, and an error is written as its condition followed by its type.
    const struct {
        const char *name;
        std::string request;
        bool offerFields;
        ZelInt fieldsCode;
        const char *asked;  // what the listener was asked
        std::string answer; // the response's type and content (or error)
    } cases[] = {
        {"get", to + from + "type='get'><query xmlns='jabber:iq:search'/></iq>", true, 0, "fields alice@localhost", std::string("result ") + kForm},
        {"get, code not used", to + from + "type='get'><query xmlns='jabber:iq:search'/></iq>", true, 2, "fields alice@localhost",
         std::string("result ") + kForm},
        {"get without a sender", to + "type='get'><query xmlns='jabber:iq:search'/></iq>", true, 0, "fields ", std::string("result ") + kForm},
        {"get, no fields", to + from + "type='get'><query xmlns='jabber:iq:search'/></iq>", false, 0, "fields alice@localhost", "result"},
        {"get, no fields and a failure", to + from + "type='get'><query xmlns='jabber:iq:search'/></iq>", false, 1, "fields alice@localhost",
         "result"},
        {"set, default page", to + from + "type='set'><query xmlns='jabber:iq:search'>" + form + "</query></iq>", true, 0,
         "search alice@localhost topic=work 0/100", std::string("result ") + kResult},
        {"set, page asked", to + from + "type='set'><query xmlns='jabber:iq:search'><nick>n</nick>" + form + rsm +
                                "<max>10</max><index>2</index></set></query></iq>",
         true, 0, "search alice@localhost topic=work 2/10", std::string("result ") + kResult},
        {"set, index only", to + from + "type='set'><query xmlns='jabber:iq:search'>" + form + rsm + "<index>3</index></set></query></iq>", true, 0,
         "search alice@localhost topic=work 3/100", std::string("result ") + kResult},
        {"set without a form", to + from + "type='set'><query xmlns='jabber:iq:search'><nick>n</nick></query></iq>", true, 0, "",
         "error badRequest cancel"},
        {"set, negative max", to + from + "type='set'><query xmlns='jabber:iq:search'>" + form + rsm + "<max>-5</max></set></query></iq>", true, 0, "",
         "error badRequest modify"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the inner block so that it outlives the service, the parsed request and
        // the response, and can be asked for leftovers after all of them are gone.
        ZelLedgerAllocator ledger;
        {
            SearchRoom room;
            room.offerFields = c.offerFields;
            room.fieldsCode = c.fieldsCode;
            ZelXmppRoomService rs;
            ASSERT_NE(ZelXmppRoomServiceConstruct(&rs, nullptr, ledger), nullptr);
            // The service is handed the address of the listener inside room, so room is declared
            // before the service and outlives it.
            ZelXmppRoomServiceSetListener(&rs, &room.base);
            zeltest::XsdDoc doc(&ZelXmppClientIqSchema, c.request, ledger, true, ZEL_XSDPARSERFLAG_TreatSeqAsAll);
            // Stops at a request that does not parse, so that a mistake in the table is not taken
            // for a wrong answer of the service.
            ASSERT_NE(doc.root, nullptr) << c.request;
            ZelXmppIq response;
            // The response starts out as a plain result. The service only has to add a query or an
            // error to it, and a case without fields leaves it as it is.
            ASSERT_NE(ZelXmppIqConstructWithValues(&response, "s", ZEL_XMPPIQATTRSTYPE_Result, ledger), nullptr);
            ZelXmppRoomServiceProcessSearchQuery(&rs, doc.as<ZelXmppIq>(), &response);
            const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(&response)->S0);
            std::string answer = "result";
            // Bit 1 of the presence mask marks an error and bit 0 marks content. The error is
            // looked at first, so a response that carried both would be reported as an error.
            if ((s0->presence[0] & 2u) != 0) {
                const ZelXmppStanzaErrorImpl *e = ZelXmppStanzaErrorGetImpl_(&s0->error);
                answer = std::string("error ") +
                         ZelXmppStanzaErrorCodeGetChoiceString(ZelXmppStanzaErrorCodeGetChoice(&ZelXmppStanzaErrorS0GetImpl_(&e->S0)->condition)) + " " +
                         ZelXmppStanzaErrorAttrsTypeGetString(ZelXmppStanzaErrorAttrsGetImpl_(&e->attrs)->type);
            } else if ((s0->presence[0] & 1u) != 0) {
                ZelString text;
                ZelStringConstructDefault(&text, ledger);
                // The query is turned back into text, so one comparison covers the complete form
                // or result, including the order of its elements.
                ASSERT_TRUE(ZelXmppSearchQueryEncode(&ZelXmppIqContentGetImpl_(&s0->content)->value.searchQuery, "query", "", ZELXMPPSEARCH_NAMESPACE,
                                                     "", 0, &text));
                answer += std::string(" ") + ZelStringCStr(&text);
                ZelStringDestruct(&text);
            }
            EXPECT_EQ(answer, c.answer);
            // An empty expected text stands for no call at all. The case without a sender expects
            // "fields " with its trailing space, which is one call with an empty requester.
            EXPECT_EQ(room.asked, *c.asked != 0 ? std::vector<std::string>{c.asked} : std::vector<std::string>{});
            ZelXmppIqDestruct(&response);
            ZelXmppRoomServiceDestruct(&rs);
        }
        // By now the block has ended and the parsed request is destroyed too, so anything still
        // counted was leaked by this case. The listener's own objects use the default allocator
        // and are not counted.
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
    ZelXmppUninitialize();
}

} // namespace xmpproomserviceunit
