// link: zel_xmpp_plugin zel_xmpp zel_jingle zel_signaling zel_cncp zel_protocolstack zel_cstls zel_web zel_transport zel_xml zel_base
// What a room component's service does with any stanza sent to its rooms. The first byte picks
// what the rest is: an iq request (the room's administration, configuration, unique-name, history,
// message-cursor, media-start and search queries among them: its answer is a result or carries
// an error, and a payload nothing serves always an error), a message (with invitations and
// declines to relay) or a presence. The byte's next bits choose the room listener's
// result code, so that refusals are answered too; a listener that admits every join stands
// behind the rooms, and every occupant it is handed is let go of again.
#include <cstdint>
#include <cstring>
#include <string>

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "ConferenceServer/ZelCsUtils.h"
#include "Os/ZelMemory.h"
#include "Os/ZelTimerLoop.h"
#include "Transport/ZelTcpTransport.h"
#include "Xml/ZelXsdParser.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "ZelFuzz.h"

namespace {

// The result the listener's callbacks give for the current input, from 0 to 6, where 0 accepts and
// the rest refuse. It is a global because the callbacks are plain static functions and Request
// also reads it to know which answers must be errors. It has to be set before a stanza is handed
// over.
ZelInt code = 0;

// Stands behind the rooms as a table of static functions, with no state of its own beyond the
// pointer in base. The callbacks check what the service promises about their arguments, and those
// with an output fill it even when code refuses, so the service also meets a filled output beside
// a failure.
struct Listener {
    ZelRoomServiceListener base{&kOps};
    // Accepts the join and then refuses and boots the same denizen, so Reject meets someone
    // already let in. Only Accept has to succeed; the other two results are dropped. Boot comes
    // last because the service is kept for later inputs and the occupant should not stay with it.
    static void Join(ZelRoomServiceListener *, ZelRoomService *service, const ZelDenizen *denizen, const ZelRoomServiceJoinHistory *)
    {
        // A join without a nickname has to be turned away before the listener is asked.
        CHECK(ZelStringLength(ZelDenizenGetNickname(denizen)) != 0);
        ZelDweller d;
        CHECK(ZelDwellerConstruct(&d, denizen, ZEL_ROOMCLEARANCE_MEMBER, 0, "", ZelAllocatorGetDefault()) != nullptr);
        CHECK(service->ops->Accept(service, nullptr, &d, nullptr));
        (void)service->ops->Reject(service, denizen, static_cast<ZelUint32>(code));
        (void)service->ops->Boot(service, denizen, denizen, "fuzz");
        ZelSharedPtrDestruct(&d);
    }
    // An empty room name is refused with 1 even when code is 0.
    static ZelInt Leave(ZelRoomServiceListener *, const ZelString *room, const ZelString *) { return ZelStringLength(room) != 0 ? code : 1; }
    // Leaves the occupant list empty, so the service has to answer from no entries; only code 1
    // marks the room anonymous.
    static void List(ZelRoomServiceListener *, void *, const ZelString *, ZelVector_ZelDweller *, ZelBool *anonymous) { *anonymous = code == 1; }
    static void Admitted(ZelRoomServiceListener *, void *, const ZelString *, void *) {}
    // A presence that carries no status text must still bring a string here, as null fails the
    // check.
    static void Presence(ZelRoomServiceListener *, const ZelString *, const ZelString *, ZelUint32, const ZelString *status) { CHECK(status != nullptr); }
    static void Subject(ZelRoomServiceListener *, const ZelString *, const ZelString *, const ZelString *subject) { CHECK(subject != nullptr); }
    static void Message(ZelRoomServiceListener *, const ZelString *, const ZelString *from, const ZelString *body, const void *, ZelBool)
    {
        CHECK(from != nullptr && body != nullptr);
    }
    static void Receipt(ZelRoomServiceListener *, const ZelString *, const ZelString *, ZelInt64) {}
    static void State(ZelRoomServiceListener *, const ZelString *, const ZelString *, ZelUint32 state) { CHECK(state <= 4); }
    static ZelInt Store(ZelRoomServiceListener *, const ZelString *, const ZelString *, const ZelRoomProperties *) { return code; }
    static ZelInt Get(ZelRoomServiceListener *, const ZelString *, const ZelString *, ZelRoomProperties *) { return code; }
    // A request that changes nothing must not get this far, because an empty list fails the check.
    static ZelInt Change(ZelRoomServiceListener *, const ZelString *, const ZelString *, const ZelVector_ZelPair_ZelString__ZelRoomClearance *changes)
    {
        CHECK(!ZelVector_ZelPair_ZelString__ZelRoomClearanceEmpty(changes));
        return code;
    }
    // Gives back one entry whatever the mask asks for. The remainder keeps the stored clearance
    // between 0 and 5: a mask of 32 gives 2, and the highest one allowed, 63, gives 3.
    static ZelInt List2(ZelRoomServiceListener *, const ZelString *, const ZelString *, ZelUint32 mask, ZelVector_ZelPair_ZelString__ZelRoomClearance *out)
    {
        CHECK(mask < 64);
        ZelPair_ZelString__ZelRoomClearance e;
        CHECK(ZelStringConstructCStr(&e.first, "a@b", ZelAllocatorGetDefault()) != nullptr);
        e.second = static_cast<ZelRoomClearance>(mask % 6);
        CHECK(ZelVector_ZelPair_ZelString__ZelRoomClearancePushBack(out, &e));
        ZelStringDestruct(&e.first);
        return code;
    }
    static ZelInt Role(ZelRoomServiceListener *, const ZelString *, const ZelString *, const ZelString *occupant, ZelBool)
    {
        CHECK(ZelStringLength(occupant) != 0);
        return code;
    }
    static ZelInt Kick(ZelRoomServiceListener *, const ZelString *, const ZelString *, const ZelString *, const ZelString *) { return code; }
    // Code 1 is turned into a success with an empty name, a case the service has to catch by
    // itself. Code 0 gives a usable name, and 2 to 6 give the same name together with a refusal.
    static ZelInt Unique(ZelRoomServiceListener *, const ZelString *, ZelString *out)
    {
        CHECK(ZelStringAssignCStr(out, code == 1 ? "" : "room7@rooms.localhost") != nullptr);
        return code == 1 ? 0 : code;
    }
    static ZelInt Fields(ZelRoomServiceListener *, const ZelString *, ZelVector_ZelSearchField *out)
    {
        ZelSearchField f;
        CHECK(ZelSearchFieldConstruct(&f, "name", "Name", ZelAllocatorGetDefault()) != nullptr);
        CHECK(ZelVector_ZelSearchFieldPushBack(out, &f));
        ZelSearchFieldDestruct(&f);
        return code;
    }
    // Reports three matches while adding only a field description, so the service cannot take the
    // count as the number of entries it holds. The search terms and the paging values are ignored,
    // which is why SearchAdvanced can pass null for the terms.
    static ZelInt Search(ZelRoomServiceListener *, const ZelString *, const ZelVector_ZelPair_ZelString__ZelString *, ZelUint32, ZelUint32,
                         ZelSearchResult *out)
    {
        ZelSearchFieldDescription d;
        CHECK(ZelSearchFieldDescriptionConstructCStr(&d, "name", "Name", 0, ZelAllocatorGetDefault()) != nullptr);
        CHECK(ZelVector_ZelSearchFieldDescriptionPushBack(&out->descriptions, &d));
        ZelSearchFieldDescriptionDestruct(&d);
        out->count = 3;
        return code;
    }
    // Echoes the asked apex value into the entry, so a value taken from the stanza travels back
    // out through the answer. The remainder keeps the entry's type argument between 0 and 2; code
    // 5, for example, gives 2.
    static ZelInt History(ZelRoomServiceListener *, const ZelString *, const ZelString *, const ZelRoomServiceHistoryRequest *ask,
                          ZelRoomServiceHistory *out)
    {
        CHECK(ask->apexKind <= ZEL_ROOMSERVICEHISTORYAPEX_Timestamp);
        ZelRoomServiceHistoryEntry e;
        CHECK(ZelRoomServiceHistoryEntryConstruct(&e, ask->apexValue, 0, "n", "o@x", code % 3, "b", ZelAllocatorGetDefault()) != nullptr);
        CHECK(ZelVector_ZelRoomServiceHistoryEntryPushBack(&out->entries, &e));
        ZelRoomServiceHistoryEntryDestruct(&e);
        out->count = 1;
        return code;
    }
    static ZelInt Cursor(ZelRoomServiceListener *, const ZelString *, const ZelString *, const ZelVector_ZelString *participants,
                         ZelVector_ZelRoomServiceCursor *out)
    {
        // A query that names no participants must arrive as null, not as an empty list.
        CHECK(participants == nullptr || !ZelVector_ZelStringEmpty(participants));
        ZelRoomServiceCursor c;
        CHECK(ZelRoomServiceCursorConstruct(&c, "p@x", -1, ZelAllocatorGetDefault()) != nullptr);
        CHECK(ZelVector_ZelRoomServiceCursorPushBack(out, &c));
        ZelRoomServiceCursorDestruct(&c);
        return code;
    }
    static ZelInt Start(ZelRoomServiceListener *, const ZelString *room, const ZelString *, const ZelString *) { return ZelStringLength(room) != 0 ? code : 1; }
    // The password must arrive as an empty string: null fails the check, and so does any text.
    static ZelInt Invite(ZelRoomServiceListener *, const ZelString *, const ZelString *, const ZelString *, const ZelString *password)
    {
        CHECK(password != nullptr && ZelStringLength(password) == 0);
        return code;
    }
    // Takes its search fields from Fields and adds one return field. The result of Fields can be
    // dropped because both functions return the same code.
    static ZelInt AdvancedFields(ZelRoomServiceListener *l, const ZelString *requester, ZelSearchFields *out)
    {
        ZelVector_ZelSearchField *fields = &out->searchFields;
        (void)Fields(l, requester, fields);
        ZelSearchFieldDescription d;
        CHECK(ZelSearchFieldDescriptionConstructCStr(&d, "id", "Id", 1, ZelAllocatorGetDefault()) != nullptr);
        CHECK(ZelVector_ZelSearchFieldDescriptionPushBack(&out->returnFields, &d));
        ZelSearchFieldDescriptionDestruct(&d);
        return code;
    }
    static ZelInt MessageFields(ZelRoomServiceListener *l, const ZelString *, const ZelString *requester, ZelSearchFields *out)
    {
        return AdvancedFields(l, requester, out);
    }
    static ZelInt SearchAdvanced(ZelRoomServiceListener *l, const ZelString *requester, const ZelAdvancedSearchFind *find,
                                 const ZelVector_ZelAdvancedSearchReturnField *returns, const ZelVector_ZelAdvancedSearchOrderby *orderBy, ZelUint32 offset,
                                 ZelUint32 max, ZelSearchResult *out)
    {
        CHECK(find != nullptr && returns != nullptr && orderBy != nullptr);
        return Search(l, requester, nullptr, offset, max, out);
    }
    // Goes through SearchAdvanced so that message searches meet the same null checks on find,
    // returns and orderBy.
    static ZelInt SearchMessages(ZelRoomServiceListener *l, const ZelString *, const ZelString *requester, const ZelAdvancedSearchFind *find,
                                 const ZelVector_ZelAdvancedSearchReturnField *returns, const ZelVector_ZelAdvancedSearchOrderby *orderBy, ZelUint32 offset,
                                 ZelUint32 max, ZelSearchResult *out)
    {
        return SearchAdvanced(l, requester, find, returns, orderBy, offset, max, out);
    }
    // The table starts zeroed, so an operation not assigned here stays null; one added to the
    // interface needs its line below. The listener only takes the table's address, so it does not
    // matter which of the two is initialised first.
    static inline const ZelRoomServiceListenerOps kOps = [] {
        ZelRoomServiceListenerOps ops{};
        ops.JoinRequest = Join;
        ops.Leave = Leave;
        ops.ListOccupants = List;
        ops.Admitted = Admitted;
        ops.PresenceChanged = Presence;
        ops.Subject = Subject;
        ops.Message = Message;
        ops.Receipt = Receipt;
        ops.ChatState = State;
        ops.StoreConfiguration = Store;
        ops.GetRoomProperties = Get;
        ops.ChangeAffiliations = Change;
        ops.ListByClearance = List2;
        ops.SetRole = Role;
        ops.Kick = Kick;
        ops.UniqueName = Unique;
        ops.GetSearchFields = Fields;
        ops.Search = Search;
        ops.History = History;
        ops.MessageCursor = Cursor;
        ops.MediaStart = Start;
        ops.Invitation = Invite;
        ops.GetAdvancedSearchFields = AdvancedFields;
        ops.SearchAdvanced = SearchAdvanced;
        ops.GetMessageSearchFields = MessageFields;
        ops.SearchMessages = SearchMessages;
        return ops;
    }();
};

// Lives at namespace scope because the service is given a pointer to its base and goes on using it
// for every later input.
Listener listener;

// The service and the layers under it, built from the bottom up: socket engine, TCP over it, TLS
// over TCP, then the timer loop the service takes its timers from. It is built once and has no
// destructor, so whatever the service keeps from one input is still there for the next. A failure
// in any step stops the run, since no stanza could be tried without it.
struct World {
    ZelCsSocketEngine engine{};
    ZelTcpTransport tcp{};
    ZelCsTlsTransport tls{};
    ZelTimerLoop loop{};
    ZelXmppService *service = nullptr;
    World()
    {
        CHECK(ZelXmppInitialize() && ZelCsTlsInitialize());
        CHECK(ZelCsSocketEngineConstruct(&engine, "FuzzEngine", ZelThreadGetPriorityNormal()));
        ZelSocketEngine *engines[] = {ZelCsSocketEngineGetSocketEngine(&engine)};
        CHECK(ZelTcpTransportConstruct(&tcp, engines, 1, ZelAllocatorGetDefault()) != nullptr);
        CHECK(ZelCsTlsTransportConstruct(&tls, nullptr, ZelTcpTransportGetTransport(&tcp), nullptr, ZelAllocatorGetDefault()) != nullptr);
        // The service is constructed from an address and is handed no transport, so the TLS
        // transport is registered with the default manager beforehand.
        CHECK(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), ZelCsTlsTransportGetTransport(&tls)));
        CHECK(ZelTimerLoopConstruct(&loop, "FuzzTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()) != nullptr);
        ZelUri uri;
        CHECK(ZelUriConstructFromString(&uri, "xmpp://127.0.0.1:5275", ZelAllocatorGetDefault()) != nullptr);
        ZelSignalingCredentials credentials;
        CHECK(ZelSignalingCredentialsConstruct(&credentials, "rooms.localhost", "x", ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr,
                                               ZelAllocatorGetDefault()) != nullptr);
        service = ZelXmppServiceConstruct(&uri, nullptr, &credentials, nullptr, "Rooms", ZEL_XMPPSERVICEROLE_Room, ZelTimerLoopGetTimerManager(&loop),
                                          ZelAllocatorGetDefault());
        CHECK(service != nullptr);
        ZelSignalingCredentialsDestruct(&credentials);
        ZelUriDestruct(&uri);
        // The listener is set before the first stanza can arrive. Nothing here asks the service to
        // connect: stanzas are passed straight to its handler.
        service->iface.ops->SetRoomListener(&service->iface, &listener.base);
    }
};

// Reads one stanza and returns null when it does not parse. The cast is unchecked, so T must be
// the type that the schema's root element builds. The length is passed along because the input has
// no terminating zero. A returned value belongs to the caller, which destroys it through the
// schema's element with this same default allocator, and also destructs the parser.
template <typename T> const T *Parse(ZelXsdParser *p, const ZelXsdSchema *schema, const char *text, std::size_t length)
{
    if (ZelXsdParserConstruct(p, schema, ZEL_XSDPARSERFLAG_TreatSeqAsAll, ZelAllocatorGetDefault()) == nullptr) return nullptr;
    ZelXsdParserSetNonStrict(p, true);
    return static_cast<const T *>(ZelXsdParserSynchronizedParse(p, text, length));
}

// Plays the part of the stream for an iq: it prepares a result, lets the service fill it in, and
// then compares the answer with what was asked and with code. Text that does not parse never
// reaches the service.
void Request(ZelXmppService *s, const char *text, std::size_t length)
{
    ZelXsdParser p;
    const ZelXmppIq *request = Parse<ZelXmppIq>(&p, &ZelXmppClientIqSchema, text, length);
    if (request != nullptr) {
        ZelXmppIq response;
        // The answer starts as a plain result, so any error found in it below was put there by the
        // service.
        CHECK(ZelXmppIqConstructWithValues(&response, "1", ZEL_XMPPIQATTRSTYPE_Result, ZelAllocatorGetDefault()) != nullptr);
        s->stanzaHandler.ops->RequestReceived(&s->stanzaHandler, request, &response);
        // The presence bits tell which optional parts are set. In the request, bit 0 guards the
        // content, so its choice is read only when that bit is set; in the answer, bit 1 marks an
        // error.
        const ZelXmppIqS0Impl *asked = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(request)->S0);
        const ZelXmppIqS0Impl *answer = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(&response)->S0);
        // Content that matched no known query must be answered with an error even when code is 0,
        // as the listener has no say in it.
        if ((asked->presence[0] & 1u) != 0 && ZelXmppIqContentGetChoice(&asked->content) == ZEL_XMPPIQCONTENT_Any)
            CHECK((answer->presence[0] & 2u) != 0);
        // A refusing listener's code is always an error.
        const ZelUint32 choice = (asked->presence[0] & 1u) != 0 ? ZelXmppIqContentGetChoice(&asked->content) : 0;
        // This covers code 1 as well, where the listener reports success with an empty name: the
        // service must not pass that name on as a result.
        if (code != 0 && choice == ZEL_XMPPIQCONTENT_Unique) CHECK((answer->presence[0] & 2u) != 0);
        // A history, cursor or media start the listener refused is an error too.
        if (code != 0 && (choice == ZEL_XMPPIQCONTENT_MucHistoryQuery || choice == ZEL_XMPPIQCONTENT_MessageCursorQuery || choice == ZEL_XMPPIQCONTENT_Start))
            CHECK((answer->presence[0] & 2u) != 0);
        ZelString out;
        ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
        // Whether it is a result or an error, the answer must be one that can be written; the text
        // itself is not compared.
        CHECK(ZelXmppClientIqEncodeRoot(&response, 0, &out));
        ZelStringDestruct(&out);
        ZelXmppIqDestruct(&response);
        // Parse returns a pointer to const, but the value is owned here, so the const is cast away
        // to destroy it.
        ZelXmppClientIqSchema.elements[0]->destroy(const_cast<ZelXmppIq *>(request), ZelAllocatorGetDefault());
    }
    ZelXsdParserDestruct(&p);
}

// A message has no answer to inspect, so what is checked is what the listener's callbacks assert
// about their arguments.
void Message(ZelXmppService *s, const char *text, std::size_t length)
{
    ZelXsdParser p;
    if (const ZelXmppMessage *m = Parse<ZelXmppMessage>(&p, &ZelXmppClientMessageSchema, text, length)) {
        s->stanzaHandler.ops->MessageReceived(&s->stanzaHandler, m);
        ZelXmppClientMessageSchema.elements[0]->destroy(const_cast<ZelXmppMessage *>(m), ZelAllocatorGetDefault());
    }
    ZelXsdParserDestruct(&p);
}

// As with messages, there is no answer to inspect; the listener's own checks judge what the
// service makes of the presence.
void Presence(ZelXmppService *s, const char *text, std::size_t length)
{
    ZelXsdParser p;
    if (const ZelXmppPresence *m = Parse<ZelXmppPresence>(&p, &ZelXmppClientPresenceSchema, text, length)) {
        s->stanzaHandler.ops->PresenceReceived(&s->stanzaHandler, m);
        ZelXmppClientPresenceSchema.elements[0]->destroy(const_cast<ZelXmppPresence *>(m), ZelAllocatorGetDefault());
    }
    ZelXsdParserDestruct(&p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Built on the first call and shared by all later ones, because setting up the transports and
    // the service for each input would be slow.
    static World world;
    if (size == 0) return 0;
    const char *text = reinterpret_cast<const char *>(data + 1);
    // Set before the dispatch, since both the listener and Request read it. Kind and code come
    // from the same byte, but the two low bits, which the shift drops, let each code meet each
    // kind: bytes 8, 9 and 10 all give code 2, with a presence, a request and a message in turn.
    code = (data[0] >> 2) % 7;
    switch (data[0] % 3) {
    case 0: Request(world.service, text, size - 1); break;
    case 1: Message(world.service, text, size - 1); break;
    default: Presence(world.service, text, size - 1); break;
    }
    return 0;
}
