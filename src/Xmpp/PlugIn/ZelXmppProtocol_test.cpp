// The IQ adapters to the stack's transactions: the number a request carries and the number a
// response is matched by.
#include <gtest/gtest.h>

#include <string>

#include "Os/ZelMemory.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"

namespace {

struct Iq {
    ZelXmppIq iq;
    Iq() { ZelXmppIqConstruct(&iq, ZelAllocatorGetDefault()); }
    ~Iq() { ZelXmppIqDestruct(&iq); }
};

std::string Encode(ZelProtocolMessage *m)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    EXPECT_TRUE(m->ops->Encode(m, &out));
    std::string s(ZelStringCStr(&out), ZelStringLength(&out));
    ZelStringDestruct(&out);
    return s;
}

TEST(XmppProtocolMessages, RequestCarriesItsTransactionNumberAsTheIqId)
{
    Iq q;
    ZelXmppIqSetType(&q.iq, ZEL_XMPPIQATTRSTYPE_Get);
    ZelXmppIqSetIdCStr(&q.iq, "1"); // the placeholder that the transaction replaces
    ZelXmppRequestOps ops;
    ZelProtocolMessage *m = &ZelXmppRequestOpsConstruct(&ops, &q.iq)->base;
    m->ops->SetId(m, 4294967295u);
    EXPECT_EQ(m->ops->GetId(m), 4294967295u);
    const std::string xml = Encode(m);
    EXPECT_NE(xml.find("id=\"4294967295\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("xmlns=\"jabber:client\""), std::string::npos) << xml;
    EXPECT_EQ(xml.rfind("<iq", 0), 0u) << xml;
}

// On a component stream requests and responses are written in the component namespace.
TEST(XmppProtocolMessages, ComponentStreamsWriteTheComponentNamespace)
{
    Iq q;
    ZelXmppIqSetType(&q.iq, ZEL_XMPPIQATTRSTYPE_Result);
    ZelXmppIqSetIdCStr(&q.iq, "7");
    ZelXmppIqSetToCStr(&q.iq, "alice@localhost/r");
    ZelXmppRequestOps request;
    ZelXmppResponseOps response;
    ZelXmppRequestOpsConstruct(&request, &q.iq)->component = true;
    ZelXmppResponseOpsConstruct(&response, &q.iq)->component = true;
    for (ZelProtocolMessage *m : {&request.base, &response.base})
        EXPECT_EQ(Encode(m).rfind("<iq xmlns=\"jabber:component:accept\"", 0), 0u) << Encode(m);
    response.component = false;
    EXPECT_EQ(Encode(&response.base).rfind("<iq xmlns=\"jabber:client\"", 0), 0u) << Encode(&response.base);
}

TEST(XmppProtocolMessages, ResponseIsMatchedByTheNumberInItsId)
{
    struct Case {
        const char *id; // nullptr: no id at all
        ZelTransactionId transaction;
    } cases[] = {
        {"42", 42}, {"0042", 42}, {"12ab", 12}, {"abc", 0}, {"", 0}, {nullptr, 0},
        {"4294967295", 4294967295u},
        {"4294967296", 0}, // would wrap onto transaction 0 of a 32-bit count, and beyond onto others
        {"4294967338", 0}, // 2^32 + 42 must not answer transaction 42
        {"-1", 0},
    };
    for (const Case &c : cases) {
        Iq q;
        ZelXmppIqSetType(&q.iq, ZEL_XMPPIQATTRSTYPE_Result);
        if (c.id != nullptr) ZelXmppIqSetIdCStr(&q.iq, c.id);
        ZelXmppResponseOps ops;
        ZelProtocolMessage *m = &ZelXmppResponseOpsConstruct(&ops, &q.iq)->base;
        EXPECT_EQ(m->ops->GetId(m), c.transaction) << (c.id ? c.id : "(none)");
        // A response keeps the id of the request it answers.
        m->ops->SetId(m, 7);
        EXPECT_EQ(m->ops->GetId(m), c.transaction) << (c.id ? c.id : "(none)");
    }
}

} // namespace

namespace {

// With a key, a request's id is its number and a tag keyed on the number and the addressee: only
// that id, for that addressee, matches; a guessed number or another sender's answer does not.
TEST(XmppProtocolMessages, KeyedIdsMatchOnlyTheirNumberAndAddressee)
{
    const ZelUint8 key[ZEL_XMPPPROTOCOL_ID_KEY_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    const ZelUint8 other[ZEL_XMPPPROTOCOL_ID_KEY_SIZE] = {20, 19, 18};
    Iq q;
    ZelXmppIqSetType(&q.iq, ZEL_XMPPIQATTRSTYPE_Get);
    ZelXmppIqSetToCStr(&q.iq, "localhost");
    ZelXmppRequestOps ops;
    ZelProtocolMessage *m = &ZelXmppRequestOpsConstruct(&ops, &q.iq)->base;
    ops.idKey = key;
    m->ops->SetId(m, 42);
    const ZelString *id = &ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(&q.iq)->attrs)->id;
    const std::string text = ZelStringCStr(id);
    ASSERT_EQ(text.size(), 2u + 1u + 16u) << text;
    EXPECT_EQ(text.rfind("42-", 0), 0u) << text;
    EXPECT_EQ(ZelXmppIqIdToTransaction(id), 42u); // the response still finds transaction 42

    struct Case {
        std::string id;
        const ZelUint8 *key;
        const char *to;
        bool matches;
    } cases[] = {
        {text, key, "localhost", true},
        {text, key, "mallory@localhost", false}, // answered by someone the request did not go to
        {text, key, "", false},
        {text, other, "localhost", false},
        {"42", key, "localhost", false},                      // a guessed number
        {"43" + text.substr(2), key, "localhost", false},     // the tag of another number
        {text.substr(0, text.size() - 1), key, "localhost", false},
        {"0-" + text.substr(3), key, "localhost", false},
    };
    for (const Case &c : cases) {
        ZelString s;
        ZelStringConstructCStr(&s, c.id.c_str(), ZelAllocatorGetDefault());
        EXPECT_EQ(static_cast<bool>(ZelXmppIqIdMatches(&s, c.key, c.to)), c.matches) << c.id << " " << c.to;
        ZelStringDestruct(&s);
    }
}

} // namespace
