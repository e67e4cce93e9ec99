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
