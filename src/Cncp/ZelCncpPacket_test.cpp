// Packets, requests, command lists and commands: the exact XML of the envelope as the plug-in
// cuts it into a head and a tail, the namespace each element declares, the list's attributes in
// their order; the one-call parse of a whole message (roots, escaped text, prefixes, dropped
// attributes, document order, both names, case); the result texts and versions; the module
// pair's nesting; and nothing left behind when an allocation is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Cncp/ZelCncp.h"
#include "Os/ZelMemory.h"
#include "Xsd/ZelCncpXsd.h"
#include "cncp/ZelCncpTestKit.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestText.h"

namespace cncp_packet_test {
namespace {

using zeltest::cncp::kCncpNs;
using zeltest::cncp::XmllintAccepts;

const std::string kDecl = std::string(" xmlns=\"") + ZELCNCP_NAMESPACE + "\"";
const std::string kDialog =
    std::string("<dialogId xmlns=\"") + ZELPROTOCOL_NAMESPACE + "\"><local>3</local></dialogId>";

// The module pair held for the length of a test: the parser logs through it.
class CncpModule {
public:
    CncpModule() { ok_ = ZelCncpInitialize(); }
    ~CncpModule()
    {
        if (ok_) ZelCncpUninitialize();
    }
    CncpModule(const CncpModule &) = delete;
    CncpModule &operator=(const CncpModule &) = delete;

private:
    bool ok_ = false;
};

// A command of dialog 3 holding a conference join of `conference`, built as the plug-in's dialog
// builds one; every temporary released. False (nothing held) when an allocation fails.
bool JoinCommand(ZelCncpCommand *c, const char *conference, ZelAllocator *a)
{
    bool ok = false;
    ZelProtocolDialogId id;
    if (ZelProtocolDialogIdConstruct(&id, 3, a) == nullptr) return false;
    ZelProtocolHeaderInfo h;
    if (ZelProtocolHeaderInfoConstruct(&h, &id, a) != nullptr) {
        ZelCncpConferenceJoin j;
        if (ZelCncpConferenceJoinConstruct(&j, conference, a) != nullptr) {
            ZelCncpCommandBody b;
            if (ZelCncpCommandBodyConstructWithConferenceJoin(&b, &j, a) != nullptr) {
                ok = ZelCncpCommandConstruct(c, &h, &b, a) != nullptr;
                ZelCncpCommandBodyDestruct(&b);
            }
            ZelCncpConferenceJoinDestruct(&j);
        }
        ZelProtocolHeaderInfoDestruct(&h);
    }
    ZelProtocolDialogIdDestruct(&id);
    return ok;
}

// A list from `from` holding `n` references to one join command, version 5.
bool JoinList(ZelCncpCommands *list, const char *from, ZelSizeT n, ZelAllocator *a)
{
    ZelCncpCommand c;
    if (!JoinCommand(&c, "room", a)) return false;
    bool ok = false;
    ZelVector_ZelCncpCommand v;
    if (ZelVector_ZelCncpCommandConstructN(&v, n, &c, a) != nullptr) {
        ok = ZelCncpCommandsConstruct(list, from, &v, ZelCncpGetVersion(), a) != nullptr;
        ZelVector_ZelCncpCommandDestruct(&v);
    }
    ZelCncpCommandDestruct(&c);
    return ok;
}

// A request as the signalling stack makes one: placeholder number 1, then the transaction's.
bool JoinRequest(ZelCncpRequest *r, ZelUint transaction, ZelAllocator *a)
{
    ZelCncpCommands list;
    if (!JoinList(&list, "me@example.invalid", 1, a)) return false;
    bool ok = ZelCncpRequestConstruct(r, &list, 1, a) != nullptr;
    if (ok && ZelCncpRequestSetTransactionId(r, transaction) == nullptr) {
        ZelCncpRequestDestruct(r);
        ok = false;
    }
    ZelCncpCommandsDestruct(&list);
    return ok;
}

template <class T>
std::string Elem(ZelBool (*encode)(const T *, const char *, const char *, const char *, ZelUint32, ZelString *),
                 const T *x, const char *name, const char *ns, bool compact)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    const bool ok = encode(x, name, "", ns, compact ? 1u : 0u, &out);
    std::string text = ok ? zeltest::Str(&out) : std::string("!");
    ZelStringDestruct(&out);
    return text;
}

std::string RootText(const ZelCncpPacket *p, bool compact, ZelAllocator *a = ZelAllocatorGetDefault())
{
    ZelString out;
    ZelStringConstructDefault(&out, a);
    const bool ok = ZelCncpPacketEncodeRoot(p, compact ? 1u : 0u, &out);
    std::string text = ok ? zeltest::Str(&out) : std::string("!");
    ZelStringDestruct(&out);
    return text;
}

bool Bit(const ZelUint32 *presence, unsigned bit) { return ((presence[bit / 32] >> (bit % 32)) & 1u) != 0; }

const ZelCncpPacketImpl *Impl(const ZelCncpPacket *p) { return ZelCncpPacketGetImpl_(p); }
const ZelCncpPacketAttrsImpl *Attrs(const ZelCncpPacket *p)
{
    return ZelCncpPacketAttrsGetImpl_(&Impl(p)->attributes);
}
ZelSizeT Items(const ZelCncpPacket *p)
{
    return Bit(Impl(p)->presence, 0) ? ZelVector_ZelCncpContentSize(&Impl(p)->content) : 0;
}
const ZelCncpContentImpl *Item(const ZelCncpPacket *p, ZelSizeT i)
{
    return ZelCncpContentGetImpl_(ZelVector_ZelCncpContentAt(&Impl(p)->content, i));
}

bool Ack(ZelCncpContent *c, ZelUint n) { return ZelCncpContentSetAck(c, n) != nullptr; }

// Appends one content item made by `set` to the packet's content.
void AddItem(ZelCncpPacket *p, const std::function<bool(ZelCncpContent *)> &set)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelVector_ZelCncpContent items;
    if (Bit(Impl(p)->presence, 0)) {
        ASSERT_NE(ZelVector_ZelCncpContentConstructCopy(&items, &Impl(p)->content), nullptr);
    } else {
        ZelVector_ZelCncpContentConstruct(&items, a);
    }
    ZelCncpContent c;
    ASSERT_NE(ZelCncpContentConstructDefault(&c, a), nullptr);
    ASSERT_TRUE(set(&c));
    ASSERT_TRUE(ZelVector_ZelCncpContentPushBack(&items, &c));
    ASSERT_NE(ZelCncpPacketSetContent(p, &items), nullptr);
    ZelCncpContentDestruct(&c);
    ZelVector_ZelCncpContentDestruct(&items);
}

TEST(CncpPacketWriters, TheEnvelopeCutIntoHeadAndTail)
{
    ZelCncpPacket p;
    ASSERT_NE(ZelCncpPacketConstruct(&p, "a", "b", 2, ZelAllocatorGetDefault()), nullptr);
    const std::string text = RootText(&p, true);
    EXPECT_EQ(text, "<packet" + kDecl + " srcUri=\"a\" dstUri=\"b\" version=\"2\"></packet>");
    const std::string::size_type cut = text.rfind('<');
    EXPECT_EQ(text.substr(0, cut), "<packet" + kDecl + " srcUri=\"a\" dstUri=\"b\" version=\"2\">");
    EXPECT_EQ(text.substr(cut), "</packet>");
    EXPECT_EQ(RootText(&p, false), text);
    EXPECT_FALSE(ZelCncpPacketHasContent(&p));
    EXPECT_EQ(ZelCncpPacketGetAllocator(&p), ZelAllocatorGetDefault());
    EXPECT_TRUE(XmllintAccepts(text, false, true));
    ZelCncpPacketDestruct(&p);

    // A default packet writes both required texts empty and version 0; optional attributes only
    // once set (an empty one as an empty value); texts escaped but for unparsed, written as held.
    ZelCncpPacket d;
    ASSERT_NE(ZelCncpPacketConstructDefault(&d, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(RootText(&d, true), "<packet" + kDecl + " srcUri=\"\" dstUri=\"\" version=\"0\"></packet>");
    ASSERT_NE(ZelCncpPacketSetSrcUriCStr(&d, "\"&<>'"), nullptr);
    ASSERT_NE(ZelCncpPacketSetViaCStr(&d, ""), nullptr);
    ZelCncpPacketAttrs attrs;
    ASSERT_NE(ZelCncpPacketAttrsConstructCopy(&attrs, &Impl(&d)->attributes), nullptr);
    ASSERT_NE(ZelCncpPacketAttrsSetUnparsedCStr(&attrs, "x1"), nullptr);
    ASSERT_NE(ZelCncpPacketSetAttrs(&d, &attrs), nullptr);
    EXPECT_EQ(RootText(&d, true), "<packet" + kDecl +
                                      " srcUri=\"&quot;&amp;&lt;>'\" dstUri=\"\" via=\"\" version=\"0\" unparsed=\"x1\"></packet>");
    ZelCncpPacketAttrsDestruct(&attrs);
    ZelCncpPacketDestruct(&d);
}

TEST(CncpPacketWriters, ItemsInOrderUnderTheNamespaceRule)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelCncpPacket p;
    ASSERT_NE(ZelCncpPacketConstruct(&p, "a", "b", 2, a), nullptr);
    ZelCncpRequest request;
    ASSERT_TRUE(JoinRequest(&request, 7, a));
    AddItem(&p, [&](ZelCncpContent *c) { return ZelCncpContentSetRequest(c, &request) != nullptr; });
    AddItem(&p, [](ZelCncpContent *c) { return Ack(c, 7); });
    AddItem(&p, [](ZelCncpContent *) { return true; }); // kind 0 writes nothing
    AddItem(&p, [](ZelCncpContent *c) {
        return ZelCncpContentSetUnparsedCStr(c, "<x:n xmlns:x=\"urn:tesmo:test\">1</x:n>") != nullptr;
    });
    const std::string request7 = "<request transactionId=\"7\"><commands version=\"5\"><from>me@example.invalid</from>"
                                 "<command>" + kDialog;
    for (bool compact : {false, true}) {
        const std::string join = compact ? "<cJoin><c>room</c></cJoin>" : "<conferenceJoin><conference>room</conference></conferenceJoin>";
        const std::string text = RootText(&p, compact);
        EXPECT_EQ(text, "<packet" + kDecl + " srcUri=\"a\" dstUri=\"b\" version=\"2\">" + request7 + join +
                            "</command></commands></request><ack>7</ack><x:n xmlns:x=\"urn:tesmo:test\">1</x:n></packet>");
        EXPECT_TRUE(XmllintAccepts(text, compact, true)) << compact;
    }
    // Under a context namespace other than the schema's, each item declares it.
    ZelCncpContent ack;
    ASSERT_NE(ZelCncpContentConstructDefault(&ack, a), nullptr);
    ASSERT_NE(Ack(&ack, 7) ? &ack : nullptr, nullptr);
    ZelString out;
    ZelStringConstructDefault(&out, a);
    ASSERT_TRUE(ZelCncpContentEncode(&ack, "ignored", "", "", "", 1, &out));
    EXPECT_EQ(zeltest::Str(&out), "<ack" + kDecl + ">7</ack>");
    // An empty name writes the items alone.
    ZelStringResize(&out, 0, nullptr);
    ASSERT_TRUE(ZelCncpPacketEncode(&p, "", "", "", kCncpNs, 0, &out));
    EXPECT_EQ(zeltest::Str(&out).substr(0, 9), "<request ");
    ZelStringDestruct(&out);

    // Setting another alternative releases the held one: the request's use count drops back.
    const ZelInt32 uses = ZelSharedPtrGetUseCount(&request.sp);
    ASSERT_NE(ZelCncpContentSetRequest(&ack, &request), nullptr);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&request.sp), uses + 1);
    ASSERT_NE(Ack(&ack, 8) ? &ack : nullptr, nullptr);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&request.sp), uses);
    EXPECT_EQ(ZelCncpContentGetChoice(&ack), ZelUint32(ZelCncpContentKindAck));
    ZelCncpContentDestruct(&ack);

    // A second handle unshared and changed leaves the first as it was.
    ZelCncpPacket q;
    ASSERT_NE(ZelCncpPacketConstructCopy(&q, &p), nullptr);
    ASSERT_NE(ZelCncpPacketSetViaCStr(&q, "relay"), nullptr);
    ZelVector_ZelCncpContent none;
    ZelVector_ZelCncpContentConstruct(&none, a);
    ASSERT_NE(ZelCncpPacketSetContent(&q, &none), nullptr);
    ZelVector_ZelCncpContentDestruct(&none);
    EXPECT_EQ(RootText(&q, true), "<packet" + kDecl + " srcUri=\"a\" dstUri=\"b\" via=\"relay\" version=\"2\"></packet>");
    EXPECT_EQ(Items(&p), 4u);
    EXPECT_FALSE(ZelCncpPacketAttrsHasVia(&Impl(&p)->attributes));
    ZelCncpPacketDestruct(&q);
    ZelCncpRequestDestruct(&request);
    ZelCncpPacketDestruct(&p);
}

// The request and the command list as the stack and the dialogs write them.
TEST(CncpRequestWriters, DeclarationsAndAttributeOrder)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelCncpRequest r;
    ASSERT_TRUE(JoinRequest(&r, 7, a));
    const std::string list = "<from>me@example.invalid</from><command>" + kDialog +
                             "<cJoin><c>room</c></cJoin></command></commands>";
    // No namespace given: the request declares none, its list declares the schema's first.
    EXPECT_EQ(Elem(ZelCncpRequestEncodeElement, &r, "request", "", true),
              "<request transactionId=\"7\"><commands" + kDecl + " version=\"5\">" + list + "</request>");
    // The schema's namespace given: the request declares it, the list does not.
    EXPECT_EQ(Elem(ZelCncpRequestEncodeElement, &r, "request", kCncpNs, true),
              "<request" + kDecl + " transactionId=\"7\"><commands version=\"5\">" + list + "</request>");
    ZelCncpRequestDestruct(&r);

    struct Case {
        const char *what;
        std::function<void(ZelCncpCommands *)> change;
        std::string start;
        std::string from;
    } cases[] = {
        {"as constructed", [](ZelCncpCommands *) {}, "<commands version=\"5\">", "a"},
        {"attribute from after version",
         [](ZelCncpCommands *l) {
             ZelString s;
             ZelStringConstructCStr(&s, "a&b", ZelAllocatorGetDefault());
             ASSERT_NE(ZelCncpCommandsSetFrom(l, &s), nullptr);
             ZelStringDestruct(&s);
         },
         "<commands version=\"5\" from=\"a&amp;b\">", "a"},
        {"atomic first, unparsed last, unescaped",
         [](ZelCncpCommands *l) {
             ASSERT_NE(ZelCncpCommandsSetAtomic(l, ZelCncpCommandsAttrsAtomic2), nullptr);
             ZelCncpCommandsAttrs attrs;
             ASSERT_NE(ZelCncpCommandsAttrsConstructCopy(&attrs, &ZelCncpCommandsGetImpl_(l)->attributes), nullptr);
             ASSERT_NE(ZelCncpCommandsAttrsSetUnparsedCStr(&attrs, "u'>"), nullptr);
             ASSERT_NE(ZelCncpCommandsSetAttrs(l, &attrs), nullptr);
             ZelCncpCommandsAttrsDestruct(&attrs);
         },
         "<commands atomic=\"2\" version=\"5\" unparsed=\"u'>\">", "a"},
        {"element from escaped",
         [](ZelCncpCommands *l) { ASSERT_NE(ZelCncpCommandsSetFromElementCStr(l, "x&<y"), nullptr); },
         "<commands version=\"5\">", "x&amp;&lt;y"},
    };
    for (const Case &c : cases) {
        ZelCncpCommands l;
        ASSERT_TRUE(JoinList(&l, "a", 1, a));
        c.change(&l);
        ZelString out;
        ZelStringConstructDefault(&out, a);
        ASSERT_TRUE(ZelCncpCommandsEncode(&l, "commands", "", "", kCncpNs, 0, &out)) << c.what;
        EXPECT_EQ(zeltest::Str(&out), c.start + "<from>" + c.from + "</from><command>" + kDialog +
                                          "<conferenceJoin><conference>room</conference></conferenceJoin></command></commands>")
            << c.what;
        ZelStringDestruct(&out);
        ZelCncpCommandsDestruct(&l);
    }

    // The attribute from set on a copy leaves the original without it.
    ZelCncpCommands l;
    ASSERT_TRUE(JoinList(&l, "a", 3, a));
    ZelCncpCommands copy;
    ASSERT_NE(ZelCncpCommandsConstructCopy(&copy, &l), nullptr);
    ASSERT_NE(ZelCncpCommandsSetFromCStr(&copy, "b"), nullptr);
    EXPECT_FALSE(ZelCncpCommandsAttrsHasFrom(&ZelCncpCommandsGetImpl_(&l)->attributes));
    EXPECT_TRUE(ZelCncpCommandsAttrsHasFrom(&ZelCncpCommandsGetImpl_(&copy)->attributes));
    // A request shares its list: one use more while it lives.
    const ZelInt32 uses = ZelSharedPtrGetUseCount(&l.sp);
    ZelCncpRequest req;
    ASSERT_NE(ZelCncpRequestConstruct(&req, &l, 1, a), nullptr);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&l.sp), uses + 1);
    ZelCncpRequestDestruct(&req);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&l.sp), uses);
    ZelCncpCommandsDestruct(&copy);
    ZelCncpCommandsDestruct(&l);

    // A command whose body holds nothing writes its header alone; the enumeration's writer
    // without a name writes its text, nothing above 3.
    ZelCncpCommand c;
    ASSERT_NE(ZelCncpCommandConstructDefault(&c, a), nullptr);
    EXPECT_EQ(Elem(ZelCncpCommandEncodeElement, &c, "command", kCncpNs, true),
              "<command" + kDecl + "><dialogId xmlns=\"" + ZELPROTOCOL_NAMESPACE + "\"><local>0</local></dialogId></command>");
    ZelCncpCommandDestruct(&c);
    for (ZelCncpCommandsAttrsAtomic v : {0u, 3u, 4u}) {
        ZelString out;
        ZelStringConstructDefault(&out, a);
        ASSERT_TRUE(ZelCncpCommandsAttrsAtomicEncode(&v, "", "", "", "", 0, &out));
        EXPECT_EQ(zeltest::Str(&out), v <= 3 ? std::to_string(v) : "");
        ZelStringDestruct(&out);
    }
}

TEST(CncpResults, TextsAndVersions)
{
    const struct {
        ZelUint code;
        const char *text;
    } cases[] = {
        {200, "OK"},
        {400, "Misc. Client Error"},
        {401, "Version not supported"},
        {402, "Protocol violation"},
        {403, "Permission denied"},
        {404, "Unknown dialog"},
        {405, "Dialog terminating"},
        {406, "Unknown error"},
        {407, "Invalid state"},
        {408, "Interval too brief"},
        {458, "No session"},
        {459, "Unknown session"},
        {460, "Unknown conference"},
        {461, "Already in conference"},
        {462, "Unknown participant"},
        {463, "Unknown source"},
        {464, "Wrong source type"},
        {465, "Unknown error"},
        {469, "Unknown error"},
        {470, "Unknown package"},
        {471, "Package syntax error"},
        {472, "Unknown resource"},
        {500, "Misc. server error"},
        {501, "Not implemented"},
        {502, "Shutting down"},
        {503, "Out of resources"},
        {504, "No cryptographic support"},
        {560, "Conference full"},
        {561, "Conference locked"},
        {0, "Unknown error"},
        {600, "Unknown error"},
        {4294967295u, "Unknown error"},
    };
    for (const auto &c : cases) EXPECT_STREQ(ZelCncpResultGetString(c.code), c.text) << c.code;
    EXPECT_EQ(ZelCncpGetVersion(), 5u);
    EXPECT_EQ(ZelCncpGetRepliesVersion(), 5u);
    const ZelXsdParticle *const *roots = ZelCncpGetRootElements();
    EXPECT_EQ(roots[0], &ZelCncpPacketElementParticle);
    EXPECT_EQ(roots[1], nullptr);
}

// Escapes every '<' and '"' of a text as the escaped transport does; '>' too when asked.
std::string Escaped(const std::string &text, bool greater)
{
    std::string out;
    for (char ch : text) {
        if (ch == '<') out += "&lt;";
        else if (ch == '"') out += "&quot;";
        else if (ch == '&') out += "&amp;";
        else if (ch == '>' && greater) out += "&gt;";
        else out += ch;
    }
    return out;
}

// What a parsed packet holds, as text: its attributes and the kinds of its items in order.
std::string Summary(const ZelCncpPacket *p)
{
    const ZelCncpPacketAttrsImpl *at = Attrs(p);
    std::string s = zeltest::Str(&at->srcUri) + "|" + zeltest::Str(&at->dstUri) + "|" + std::to_string(at->version);
    if (Bit(at->presence, 0)) s += "|via=" + zeltest::Str(&at->via);
    if (Bit(at->presence, 1)) s += "|unparsed";
    if (!Bit(Impl(p)->presence, 0)) return s + "|no content";
    for (ZelSizeT i = 0; i < Items(p); ++i) {
        const ZelCncpContentImpl *c = Item(p, i);
        s += std::string("|") + ZelCncpContentGetChoiceName(c->choice);
        if (c->choice == ZelCncpContentKindAck) s += "=" + std::to_string(c->value.ack);
        if (c->choice == ZelCncpContentKindUnparsed) s += "=" + zeltest::Str(&c->value.unparsed);
    }
    return s;
}

TEST(CncpPacketParse, WholeMessages)
{
    CncpModule module;
    const std::string ns = ZELCNCP_NAMESPACE;
    const std::string req = "<request transactionId=\"9\"><commands version=\"5\"><from>f</from><command>" + kDialog +
                            "<cJoin><c>r</c></cJoin></command></commands></request>";
    const std::string plain = "<packet xmlns=\"" + ns + "\" srcUri=\"a\" dstUri=\"b\" version=\"2\">" + req +
                              "<ack>4</ack><response transactionId=\"4\"><replies version=\"5\"><from>f</from>"
                              "<reply result=\"200\">" + kDialog + "</reply></replies></response></packet>";
    const std::string items = "a|b|2|request|ack=4|response";
    struct Case {
        const char *what;
        std::string text;
        std::string summary; // "" when the parse fails
        const char *failure;  // part of the logged failure, or nullptr
    } cases[] = {
        {"empty packet", "<packet srcUri=\"a\" dstUri=\"b\" version=\"2\"/>", "a|b|2|no content", nullptr},
        {"items in document order", plain, items, nullptr},
        {"escaped", Escaped(plain, false), items, nullptr},
        {"escaped with '>' too", Escaped(plain, true), "", nullptr},
        {"another prefix", "<p:packet xmlns:p=\"urn:tesmo:other\" srcUri=\"a\" dstUri=\"b\" version=\"2\"/>", "a|b|2|no content",
         nullptr},
        {"no namespace, via", "<packet srcUri=\"a\" dstUri=\"b\" via=\"v\" version=\"2\"/>", "a|b|2|via=v|no content", nullptr},
        {"undeclared attributes dropped", "<packet srcUri=\"a\" unparsed=\"u\" z=\"1\" dstUri=\"b\" version=\"2\"/>",
         "a|b|2|no content", nullptr},
        {"a foreign item kept as text",
         "<packet srcUri=\"a\" dstUri=\"b\" version=\"2\"><ack>1</ack><x:n xmlns:x=\"urn:tesmo:test\"/></packet>",
         "a|b|2|ack=1|unparsed=<x:n xmlns:x=\"urn:tesmo:test\"></x:n>", nullptr},
        {"replies as root", "<replies xmlns=\"" + ns + "\" version=\"5\"><from>f</from></replies>", "",
         "Parsing failed on <replies> at line 1 column"},
        {"commands as root", "<commands version=\"5\"><from>f</from></commands>", "", "Parsing failed on <commands>"},
        {"names compared byte for byte", "<Packet srcUri=\"a\" dstUri=\"b\" version=\"2\"/>", "", "Parsing failed on <Packet>"},
        {"not XML", "<packet srcUri=\"a\"", "", nullptr},
    };
    for (const Case &c : cases) {
        ZelLogCapture log("error");
        ZelCncpPacket *p = ZelCncpPacketCreateFromXml(c.text.c_str(), 0, ZelAllocatorGetDefault());
        if (c.summary.empty()) {
            EXPECT_EQ(p, nullptr) << c.what;
            if (c.failure != nullptr) {
                EXPECT_EQ(log.Count(c.failure), 1u) << c.what;
            }
        } else {
            ASSERT_NE(p, nullptr) << c.what;
            EXPECT_EQ(Summary(p), c.summary) << c.what;
        }
        ZelCncpPacketDestroy(p);
    }
    EXPECT_EQ(ZelCncpPacketCreateFromXml(nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelCncpPacketCreateFromXml(plain.c_str(), 0, nullptr), nullptr);

    // Both names of a command's body, and the list read back in full: the list gets atomic 0
    // from the schema's default, written before version.
    for (const char *body : {"<cJoin><c>r</c></cJoin>", "<conferenceJoin><conference>r</conference></conferenceJoin>"}) {
        const std::string text = "<packet srcUri=\"a\" dstUri=\"b\" version=\"2\"><request transactionId=\"9\">"
                                 "<commands version=\"6\" from=\"x\"><from>f</from><command>" + kDialog + body +
                                 "</command><command>" + kDialog + body + "</command><command>" + kDialog + body +
                                 "</command></commands><y:z xmlns:y=\"urn:tesmo:test\">t</y:z></request></packet>";
        ZelCncpPacket *p = ZelCncpPacketCreateFromXml(text.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(p, nullptr) << body;
        ASSERT_EQ(Items(p), 1u);
        const ZelCncpRequestImpl *r = ZelCncpRequestGetImpl_(&Item(p, 0)->value.request);
        const ZelCncpRequestS0Impl *s0 = ZelCncpRequestS0GetImpl_(&r->content);
        const ZelCncpCommandsImpl *l = ZelCncpCommandsGetImpl_(&s0->commands);
        const ZelCncpCommandsS0Impl *ls0 = ZelCncpCommandsS0GetImpl_(&l->content);
        ASSERT_EQ(ZelVector_ZelCncpCommandSize(&ls0->command), 3u);
        for (ZelSizeT i = 0; i < 3; ++i) {
            const ZelCncpCommandImpl *c = ZelCncpCommandGetImpl_(ZelVector_ZelCncpCommandAt(&ls0->command, i));
            EXPECT_EQ(ZelCncpCommandBodyGetChoice(&c->content), ZelUint32(ZelCncpCommandBodyKindConferenceJoin));
        }
        const ZelCncpCommandsAttrsImpl *la = ZelCncpCommandsAttrsGetImpl_(&l->attributes);
        EXPECT_TRUE(Bit(la->presence, 0));
        EXPECT_EQ(la->atomic, 0u);
        ASSERT_TRUE(Bit(s0->presence, 0));
        ASSERT_EQ(ZelVector_ZelStringSize(&s0->any), 1u);
        EXPECT_EQ(zeltest::Str(s0->any.begin), "<y:z xmlns:y=\"urn:tesmo:test\">t</y:z>");
        const std::string again = RootText(p, true);
        EXPECT_NE(again.find("<commands atomic=\"0\" version=\"6\" from=\"x\">"), std::string::npos) << again;
        ZelCncpPacketDestroy(p);
    }
}

// A foreign item is kept as text that declares the prefixes its subtree takes from around it,
// and the default namespace when that is not the packet's own, so that it stays in them when
// the packet is written back.
TEST(CncpPacketParse, ForeignItemsKeepTheirNamespaces)
{
    CncpModule module;
    const struct {
        const char *what;
        const char *root;  // the packet's start tag up to its attributes
        const char *item;  // as received
        const char *kept;  // as held and written back
    } cases[] = {
        {"prefix bound at the root", "<packet xmlns:y=\"urn:y\"", "<y:n a=\"1\"><y:m y:b=\"2\"/></y:n>",
         "<y:n a=\"1\" xmlns:y=\"urn:y\"><y:m y:b=\"2\"></y:m></y:n>"},
        {"default namespace of the root", "<p:packet xmlns:p=\"" ZELCNCP_NAMESPACE "\" xmlns=\"urn:d\"", "<n><m/></n>",
         "<n xmlns=\"urn:d\"><m></m></n>"},
        // A prefix an ancestor bound is declared where the kept text first uses it.
        {"a prefix used only below", "<packet xmlns:z=\"urn:z\"", "<x:n xmlns:x=\"urn:x\"><z:m/></x:n>",
         "<x:n xmlns:x=\"urn:x\"><z:m xmlns:z=\"urn:z\"></z:m></x:n>"},
        {"bound inside, the outer binding hidden", "<packet xmlns:y=\"urn:outer\"",
         "<x:n xmlns:x=\"urn:x\" xmlns:y=\"urn:inner\"><y:m/></x:n>",
         "<x:n xmlns:x=\"urn:x\" xmlns:y=\"urn:inner\"><y:m></y:m></x:n>"},
        // No namespace around: the element without a prefix declares the empty namespace, so that
        // written back under the packet it stays in no namespace.
        {"no namespace around", "<packet", "<x:n xmlns:x=\"urn:x\"><m>t &amp; &lt;</m></x:n>",
         "<x:n xmlns:x=\"urn:x\"><m xmlns=\"\">t &amp; &lt;</m></x:n>"},
    };
    for (const auto &c : cases) {
        const std::string end = c.root[1] == 'p' && c.root[2] == ':' ? "</p:packet>" : "</packet>";
        const std::string text = std::string(c.root) + " srcUri=\"a\" dstUri=\"b\" version=\"2\">" + c.item + end;
        ZelCncpPacket *p = ZelCncpPacketCreateFromXml(text.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(p, nullptr) << c.what;
        EXPECT_EQ(Summary(p), std::string("a|b|2|unparsed=") + c.kept) << c.what;
        // Written back under the schema's namespace and read again: the same text, a fixpoint.
        const std::string written = RootText(p, false);
        EXPECT_TRUE(XmllintAccepts(written, false, true)) << c.what;
        ZelCncpPacket *again = ZelCncpPacketCreateFromXml(written.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(again, nullptr) << c.what;
        EXPECT_EQ(RootText(again, false), written) << c.what;
        ZelCncpPacketDestroy(again);
        ZelCncpPacketDestroy(p);
    }
}

// Foreign content is kept as text and written back as it came: a character that XML does not
// allow, or bytes that are not UTF-8, would reach the written packet and break it, so the packet
// that carries them is refused where it arrives; the same packet with allowed text reads.
TEST(CncpPacketParse, ForeignContentWithCharactersThatXmlRefusesIsRefused)
{
    CncpModule module;
    const struct {
        const char *what;
        std::string text; // inside the foreign item
        bool reads;
    } cases[] = {
        {"allowed text", "t \xC3\xA9 &amp; &#x9;", true},
        {"a control character", "t\x01", false},
        {"escape", "\x1B[0m", false},
        {"a reference to a control character", "&#x7;", false},
        {"a byte that starts no UTF-8 sequence", "\xFF", false},
        {"a sequence cut short", "\xE2\x82", false},
        {"an overlong form", "\xC0\xBC", false},
    };
    for (const auto &c : cases) {
        for (const std::string &item : {"<x:n xmlns:x=\"urn:x\">" + c.text + "</x:n>", "<x:n xmlns:x=\"urn:x\" v=\"" + c.text + "\"/>"}) {
            const std::string text = "<packet srcUri=\"a\" dstUri=\"b\" version=\"2\">" + item + "</packet>";
            ZelCncpPacket *p = ZelCncpPacketCreateFromXml(text.c_str(), 0, ZelAllocatorGetDefault());
            EXPECT_EQ(p != nullptr, c.reads) << c.what << ": " << item;
            if (p != nullptr) EXPECT_TRUE(XmllintAccepts(RootText(p, false), false, true)) << c.what;
            ZelCncpPacketDestroy(p);
        }
    }
}

// An unknown mode reads as the value past the four (never as 0): the receiver refuses the set.
TEST(CncpPacketParse, AnUnknownProcessingModeReadsAsTheValuePastTheFour)
{
    CncpModule module;
    const std::string text = "<packet srcUri=\"a\" dstUri=\"b\" version=\"2\"><request transactionId=\"1\">"
                             "<commands atomic=\"7\" version=\"5\"><from>f</from><command>" + kDialog +
                             "</command></commands></request></packet>";
    for (ZelUint32 flags : {0u, 2u | 4u | 8u}) {
        ZelCncpPacket *p = ZelCncpPacketCreateFromXml(text.c_str(), flags, ZelAllocatorGetDefault());
        ASSERT_NE(p, nullptr) << flags;
        const ZelCncpRequestImpl *r = ZelCncpRequestGetImpl_(&Item(p, 0)->value.request);
        const ZelCncpCommandsImpl *l = ZelCncpCommandsGetImpl_(&ZelCncpRequestS0GetImpl_(&r->content)->commands);
        EXPECT_EQ(ZelCncpCommandsAttrsGetImpl_(&l->attributes)->atomic, ZelUint(ZelCncpCommandsAttrsAtomicUnknown));
        ZelCncpPacketDestroy(p);
    }
}

TEST(CncpModulePair, NestsAndCounts)
{
    ASSERT_TRUE(ZelCncpInitialize());
    ASSERT_TRUE(ZelCncpInitialize());
    ZelCncpUninitialize();
    // Still up after the inner pair: the parser logs through its category.
    {
        ZelLogCapture log("error");
        EXPECT_EQ(ZelCncpPacketCreateFromXml("<replies/>", 0, ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(log.Count("Parsing failed on <replies>"), 1u);
    }
    ZelCncpUninitialize();
}

// A packet with every kind of item, built on one allocator.
bool FullPacket(ZelCncpPacket *p, ZelAllocator *a)
{
    if (ZelCncpPacketConstruct(p, "a", "b", 2, a) == nullptr) return false;
    bool ok = false;
    ZelVector_ZelCncpContent items;
    ZelVector_ZelCncpContentConstruct(&items, a);
    ZelCncpRequest r;
    if (JoinRequest(&r, 7, a)) {
        ZelCncpContent c;
        if (ZelCncpContentConstructWithRequest(&c, &r, a) != nullptr) {
            ok = ZelVector_ZelCncpContentPushBack(&items, &c) && Ack(&c, 3) &&
                 ZelVector_ZelCncpContentPushBack(&items, &c) &&
                 ZelCncpContentSetUnparsedCStr(&c, "<x:n xmlns:x=\"urn:tesmo:test\"></x:n>") != nullptr &&
                 ZelVector_ZelCncpContentPushBack(&items, &c) && ZelCncpPacketSetContent(p, &items) != nullptr &&
                 ZelCncpPacketSetViaCStr(p, "v") != nullptr;
            ZelCncpContentDestruct(&c);
        }
        ZelCncpRequestDestruct(&r);
    }
    ZelVector_ZelCncpContentDestruct(&items);
    if (!ok) ZelCncpPacketDestruct(p);
    return ok;
}

// Every constructor, setter, writer and the parse under each refused allocation in turn: a
// refusal fails the step and leaves nothing allocated.
TEST(CncpPacketRefusals, NothingLeftBehind)
{
    CncpModule module;
    ZelCncpPacket full;
    ASSERT_TRUE(FullPacket(&full, ZelAllocatorGetDefault()));
    const std::string expected = RootText(&full, true);
    ZelCncpPacketDestruct(&full);
    // Read back, the list holds the processing mode that the schema gives by default.
    std::string reread = expected;
    reread.replace(reread.find("<commands "), 10, "<commands atomic=\"0\" ");
    std::size_t failures = 0;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelCncpPacket p;
        if (!FullPacket(&p, ledger)) {
            ++failures;
            return;
        }
        ZelCncpPacket q;
        ZelCncpPacketConstructCopy(&q, &p);
        if (ZelCncpPacketUnshare_(&q) && ZelCncpPacketSetVersion(&q, 3) != nullptr) {
            EXPECT_EQ(Attrs(&p)->version, 2u);
        }
        ZelCncpPacketDestruct(&q);
        const std::string text = RootText(&p, true, ledger);
        if (text != "!") {
            EXPECT_EQ(text, expected);
            ZelCncpPacket *parsed = ZelCncpPacketCreateFromXml(text.c_str(), 0, ledger);
            if (parsed != nullptr) {
                EXPECT_EQ(RootText(parsed, true), reread);
                ZelCncpPacketDestroy(parsed);
            }
        }
        ZelCncpPacketDestruct(&p);
    });
    EXPECT_GT(rounds, 20u);
    EXPECT_GT(failures, 0u);
}

} // namespace
} // namespace cncp_packet_test
