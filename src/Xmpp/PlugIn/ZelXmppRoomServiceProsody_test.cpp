// The room service against a real Prosody: the service runs as the server's component
// (component.localhost, its secret) in the room-component role, and a small room of the test's
// own stands behind its room listener. slixmpp's multi-user chat joins, chats and leaves; a raw
// client checks the presences of an entry in their order and the room's administration,
// configuration and unique-name answers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "ConferenceServer/Tls/ZelCsTlsTestBed.h"
#include "Os/ZelTimerLoop.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xmpp/PlugIn/ZelXmppSearchRecords.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "common/ZelLogCapture.h"
#include "common/ZelWaitUntil.h"
#include "xmpp/ZelProsodyTest.h"
#include "xmpp/ZelRemoteDetached.h"
#include "xmpp/ZelSearchDescribe.h"

namespace xmpproomservice {

using namespace std::chrono_literals;

// Null is spelled out instead of crashing the caller, so a missing value can be told from an empty
// one in the recorded calls: a media start without a location is recorded with "(null)", an
// invitation without a password with ''.
std::string Str(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : "(null)"; }

// One room: its occupants in order of entry; every message goes to all of them.
struct Room {
    // Must stay the first member: the service hands back a pointer to this table, and Of casts
    // that pointer straight to the Room around it.
    ZelRoomServiceListener base{&kOps};
    // Filled in by Join. Leave and Message use it without a null check, which holds because they
    // reach it just after finding an occupant, and an occupant exists only once Join has run.
    ZelRoomService *service = nullptr;
    // Guards calls, which the service's callbacks append to while the test thread searches it in
    // WaitFor.
    std::mutex m;
    std::condition_variable cv;
    // Owns one reference per entry. Join moves its newcomer in, Leave takes it out and releases
    // it, and the destructor releases whoever is still inside.
    std::vector<ZelDweller> occupants;
    // Grows for the whole test and is not cleared, so WaitFor also matches a call that came long
    // before the wait. Two identical calls cannot be told apart through it.
    std::vector<std::string> calls;
    // No test here changes it, which is why EntryPresencesInOrder may expect the real JID in the
    // other occupant's presence.
    ZelBool anonymous = false;
    // Live messages count up from 1, while the history message has the fixed id 41, so a test that
    // waits for id='41' does not pick up a live one by mistake.
    ZelInt64 nextId = 1;
    bool history = false; // a newcomer gets one history message after its entry

    // Releases those who entered and did not leave. The fixture's TearDown has stopped the service
    // and waited for its references by then, so no callback is still walking through occupants.
    ~Room()
    {
        for (ZelDweller &d : occupants) ZelSharedPtrDestruct(&d);
    }
    // The reverse of handing out &room.base; it relies on base lying at the very start of Room.
    static Room *Of(ZelRoomServiceListener *l) { return reinterpret_cast<Room *>(l); }
    // Runs on whatever thread the service calls the listener from. The text is the whole record of
    // a call, so its exact wording, spaces included, is what the tests compare with.
    void Record(std::string text)
    {
        std::lock_guard<std::mutex> lock(m);
        calls.push_back(std::move(text));
        cv.notify_all();
    }
    // Compares whole strings, not parts. The condition is checked before sleeping, so a call
    // already recorded returns at once; if nothing matches within 20 seconds the answer is false
    // and the test reports it.
    bool WaitFor(const std::string &text)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, 20s, [&] { return std::find(calls.begin(), calls.end(), text) != calls.end(); });
    }
    static const ZelDenizen *Denizen(const ZelDweller *d) { return ZelDwellerGetDenizen(d); }

    // Takes a newcomer in: decides its clearance, accepts it, tells those already inside, and then
    // adds it to the room. With history switched on it finally sends the same old message twice,
    // once with its sender and once without.
    static void Join(ZelRoomServiceListener *l, ZelRoomService *service, const ZelDenizen *denizen, const ZelRoomServiceJoinHistory *asked)
    {
        Room *r = Of(l);
        r->service = service;
        // Bit 8 of given says that the join named a start time. A join with both maxstanzas and
        // since is expected as "given 10", that is 8 for since plus 2 for the other attribute.
        // Joins without a start time leave no such record.
        if ((asked->given & 8u) != 0) r->Record("since " + std::to_string(asked->since) + " given " + std::to_string(asked->given));
        ZelDweller newcomer;
        // The first to enter owns the room.
        const ZelRoomClearance clearance = r->occupants.empty() ? ZEL_ROOMCLEARANCE_OWNER : ZEL_ROOMCLEARANCE_NONMEMBER;
        // The clearance depends on the room being empty at this moment: the first to enter becomes
        // owner, the second a nonmember (seen by clients as affiliation 'none'), and after
        // everyone has left the next one is owner again. If construction fails nothing has been
        // recorded or accepted yet.
        if (ZelDwellerConstruct(&newcomer, denizen, clearance, 0, "", ZelAllocatorGetDefault()) == nullptr) return;
        r->Record("join " + Str(ZelDenizenGetNickname(denizen)));
        // The newcomer is not in occupants yet. So the loop below does not announce it to itself,
        // and a List call made while it is being accepted would name just those who were there
        // before.
        service->ops->Accept(service, r, &newcomer, nullptr);
        for (const ZelDweller &o : r->occupants) service->ops->NotifyJoined(service, Denizen(&o), &newcomer, r->anonymous);
        // Hands the reference made above over to the room, which is why newcomer is not released
        // in this function.
        r->occupants.push_back(newcomer);
        if (r->history) {
            // 2026-12-24T18:30:05Z, from carol, once as the room shows it and once hiding carol.
            ZelRoomServiceMessage old;
            // Carol is no occupant; she exists just as the sender of this message. The time is in
            // nanoseconds: 1798137005 seconds times 1000000000, which comes back on the wire as
            // the stamp 2026-12-24T18:30:05Z.
            if (ZelRoomServiceMessageConstruct(&old, 41, "ca", "carol@localhost", "earlier", ZEL_ROOMSERVICEMESSAGE_Chat, 1798137005LL * 1000000000LL,
                                               false, ZelAllocatorGetDefault()) == nullptr)
                return;
            // The first flag says whether the message is live, the second whether its sender is to
            // be hidden. Both copies are not live and so carry a delay. HistoryMessages depends on
            // this order: the copy naming carol first, the hiding one second.
            service->ops->SendMessage(service, denizen, &old, false, false);
            service->ops->SendMessage(service, denizen, &old, false, true);
            ZelSharedPtrDestruct(&old);
        }
    }
    // Looks the occupant up by full JID, since one user may be present from several clients. It
    // returns 0 when somebody was taken out and 1 when nobody with that JID is in the room, in
    // which case nobody is notified and nothing is recorded.
    static ZelInt Leave(ZelRoomServiceListener *l, const ZelString *, const ZelString *fullJid)
    {
        Room *r = Of(l);
        for (auto it = r->occupants.begin(); it != r->occupants.end(); ++it) {
            if (!ZelStringEqual(ZelDwellerGetFullJid(&*it), fullJid)) continue;
            // Keeps the handle, and with it the room's reference, because erase below removes the
            // slot the iterator points to. From here on this function owns the reference and must
            // release it.
            ZelDweller gone = *it;
            r->occupants.erase(it);
            // The leaver is already out of the list, so just those who stay are told. In the
            // slixmpp test this is what makes bob see al as gone.
            for (const ZelDweller &o : r->occupants) r->service->ops->NotifyLeft(r->service, Denizen(&o), &gone, r->anonymous);
            // Has to come before the release below, because the nickname is read from gone. Being
            // last, it also tells a waiting test that the others have been notified.
            r->Record("leave " + Str(ZelDwellerGetNickname(&gone)));
            ZelSharedPtrDestruct(&gone);
            return 0;
        }
        return 1;
    }
    // Lists the occupants in order of entry and says whether their JIDs are to be hidden. It does
    // not record the call.
    static void List(ZelRoomServiceListener *l, void *, const ZelString *, ZelVector_ZelDweller *out, ZelBool *anonymous)
    {
        Room *r = Of(l);
        for (const ZelDweller &o : r->occupants) (void)ZelVector_ZelDwellerPushBack(out, &o);
        *anonymous = r->anonymous;
    }
    // Recorded with the full JID, resource included; EntryPresencesInOrder waits for exactly that
    // text once both presences have been seen.
    static void Admitted(ZelRoomServiceListener *l, void *, const ZelString *jid, void *) { Of(l)->Record("admitted " + Str(jid)); }
    // Turns what one occupant says into a room message and hands it to everybody inside, the
    // speaker too. The sender arrives as a full JID and goes out as a nickname, so the room has to
    // find its occupant first.
    static void Message(ZelRoomServiceListener *l, const ZelString *, const ZelString *fullJid, const ZelString *body, const void *, ZelBool)
    {
        Room *r = Of(l);
        // Points into the occupant's own data rather than holding a copy. That works because
        // occupants does not change before the message has been built from it.
        const ZelString *nick = nullptr;
        for (const ZelDweller &o : r->occupants)
            if (ZelStringEqual(ZelDwellerGetFullJid(&o), fullJid)) nick = ZelDwellerGetNickname(&o);
        // Someone who is not in the room cannot speak in it: the message is dropped without a
        // record and without using up an id.
        if (nick == nullptr) return;
        ZelRoomServiceMessage message;
        // A live message has no time (0) and no originating JID, in contrast to the history
        // message in Join. The second half of HistoryMessages checks that neither a delay nor an
        // ofrom address appears for it.
        if (ZelRoomServiceMessageConstruct(&message, r->nextId++, ZelStringCStr(nick), "", ZelStringCStr(body), ZEL_ROOMSERVICEMESSAGE_Chat, 0,
                                           false, ZelAllocatorGetDefault()) == nullptr)
            return;
        // Live, and with nothing to hide. The speaker is not skipped: SlixmppJoinsAndChats waits
        // for alice's own words to come back to her as well as to bob.
        for (const ZelDweller &o : r->occupants) r->service->ops->SendMessage(r->service, Denizen(&o), &message, true, false);
        ZelSharedPtrDestruct(&message);
        r->Record("message " + Str(body));
    }
    static ZelInt ListByClearance(ZelRoomServiceListener *l, const ZelString *room, const ZelString *requester, ZelUint32 mask,
                                  ZelVector_ZelPair_ZelString__ZelRoomClearance *out)
    {
        Of(l)->Record("list " + Str(room) + " " + Str(requester) + " " + std::to_string(mask));
        ZelPair_ZelString__ZelRoomClearance entry;
        // The answer is the same single member whatever the mask says, so what the client gets
        // back shows that the list came from here. The string belongs to this function and is
        // released after the push.
        ZelStringConstructCStr(&entry.first, "member@localhost", ZelAllocatorGetDefault());
        entry.second = ZEL_ROOMCLEARANCE_MEMBER;
        (void)ZelVector_ZelPair_ZelString__ZelRoomClearancePushBack(out, &entry);
        ZelStringDestruct(&entry.first);
        return 0;
    }
    // Only the lobby exists.
    static ZelInt GetProperties(ZelRoomServiceListener *l, const ZelString *room, const ZelString *, ZelRoomProperties *out)
    {
        Of(l)->Record("properties");
        // 2 is the answer for a room that does not exist, which the client is expected to see as
        // service-unavailable. 1 below means that the name could not be stored. The two should
        // stay distinct.
        if (Str(room) != kRoomJid) return 2;
        return ZelStringAssignCStr(&out->name, "The lobby") != nullptr ? 0 : 1;
    }
    // Same address as kRoom further down, which is declared after this struct and so cannot be
    // used here.
    static constexpr const char *kRoomJid = "lobby@component.localhost";
    static ZelInt Unique(ZelRoomServiceListener *, const ZelString *, ZelString *out)
    {
        return ZelStringAssignCStr(out, "unique123@component.localhost") != nullptr ? 0 : 1;
    }
    // Offers one field, whose label "Room name" is what RoomDirectorySearch looks for in the form.
    // A failed construction returns before there is a field to release.
    static ZelInt SearchFields(ZelRoomServiceListener *, const ZelString *, ZelVector_ZelSearchField *out)
    {
        ZelSearchField f;
        if (ZelSearchFieldConstruct(&f, "name", "Room name", ZelAllocatorGetDefault()) == nullptr) return 1;
        const bool ok = ZelVector_ZelSearchFieldPushBack(out, &f);
        ZelSearchFieldDestruct(&f);
        return ok ? 0 : 1;
    }
    // Records the submitted pairs and the page, then answers with one description and one record,
    // the room "lobby". The index is written before the maximum, so max 10 and index 2 are heard
    // as "search alice@localhost name=lob 2/10".
    static ZelInt Search(ZelRoomServiceListener *l, const ZelString *requester, const ZelVector_ZelPair_ZelString__ZelString *pairs, ZelUint32 index,
                         ZelUint32 max, ZelSearchResult *out)
    {
        std::string text = "search " + Str(requester);
        // The submitted form also holds a hidden FORM_TYPE field. The expected text names just
        // name=lob, so this loop also shows that FORM_TYPE does not get through to the listener as
        // a search pair.
        for (ZelSizeT n = 0; n < ZelVector_ZelPair_ZelString__ZelStringSize(pairs); ++n) {
            const ZelPair_ZelString__ZelString *p = ZelVector_ZelPair_ZelString__ZelStringAt(pairs, n);
            text += " " + Str(&p->first) + "=" + Str(&p->second);
        }
        Of(l)->Record(text + " " + std::to_string(index) + "/" + std::to_string(max));
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelSearchFieldDescription d;
        ZelSearchRecordField field;
        ZelSearchRecordFieldValue value;
        ZelVector_ZelString values;
        ZelVector_ZelStringConstruct(&values, a);
        ZelVector_ZelSearchRecordField fields;
        ZelVector_ZelSearchRecordFieldConstruct(&fields, a);
        ZelSearchRecord record;
        ZelString lobby;
        ZelStringConstructCStr(&lobby, "lobby", a);
        bool ok = ZelSearchFieldDescriptionConstructCStr(&d, "name", "Room name", 0, a) != nullptr;
        // Builds the record from the inside out: the text goes into a list of values, the list
        // into a value, the value into a field, the field into a list and that list into the
        // record. The && chain ends at the first step that fails, and ok then turns the answer
        // into 1.
        ok = ok && ZelVector_ZelSearchFieldDescriptionPushBack(&out->descriptions, &d) && ZelVector_ZelStringPushBack(&values, &lobby) &&
             ZelSearchRecordFieldConstructCStr(&field, "name", a) != nullptr && ZelSearchRecordFieldValueConstructWithValue(&value, &values, a) != nullptr &&
             ZelSearchRecordFieldSetValue(&field, &value) && ZelVector_ZelSearchRecordFieldPushBack(&fields, &field) &&
             ZelSearchRecordConstruct(&record, &fields, a) != nullptr && ZelVector_ZelSearchRecordPushBack(&out->records, &record);
        out->count = 1;
        ZelSharedPtrDestruct(&record.sp);
        ZelVector_ZelSearchRecordFieldDestruct(&fields);
        ZelSearchRecordFieldS0C0Destruct(&value);
        ZelSearchRecordFieldDestruct(&field);
        ZelSearchFieldDescriptionDestruct(&d);
        ZelVector_ZelStringDestruct(&values);
        ZelStringDestruct(&lobby);
        return ok ? 0 : 1;
    }
    // Records what the query was resolved to. In the expected texts the kind is 0 for a message id
    // and 1 for a time in nanoseconds, and a bound the client left out is heard as 0: "1
    // 1798137005000000000 5 0" is a time with before=5 and no after.
    static ZelInt History(ZelRoomServiceListener *l, const ZelString *room, const ZelString *requester, const ZelRoomServiceHistoryRequest *ask,
                          ZelRoomServiceHistory *out)
    {
        Of(l)->Record("history " + Str(room) + " " + Str(requester) + " " + std::to_string(ask->apexKind) + " " + std::to_string(ask->apexValue) +
                      " " + std::to_string(ask->before) + " " + std::to_string(ask->after));
        ZelRoomServiceHistoryEntry e;
        // One event with a nickname, an originating JID, a type and a body, so that the test can
        // find each attribute of the answer separately. The type given here is expected on the
        // wire as 'mediastart'.
        if (ZelRoomServiceHistoryEntryConstruct(&e, 41, 1798137005LL * 1000000000LL, "ca", "carol@localhost", ZEL_ROOMSERVICEMESSAGE_MediaStart, "camera on",
                                                ZelAllocatorGetDefault()) == nullptr)
            return 1;
        const bool ok = ZelVector_ZelRoomServiceHistoryEntryPushBack(&out->entries, &e);
        ZelRoomServiceHistoryEntryDestruct(&e);
        // On purpose not the number of entries, which is 1: a count of 9 in the answer can come
        // from this field but not from counting the list.
        out->count = 9;
        return ok ? 0 : 1;
    }
    // Answers with one fixed position, 17 for bob, whoever was asked about. Which participants the
    // query named shows in the recorded text.
    static ZelInt Cursor(ZelRoomServiceListener *l, const ZelString *room, const ZelString *requester, const ZelVector_ZelString *participants,
                         ZelVector_ZelRoomServiceCursor *out)
    {
        std::string text = "cursor " + Str(room) + " " + Str(requester);
        // A missing list of participants is accepted and adds nothing to the text; the null test
        // has to stand before the size is asked for.
        for (ZelSizeT n = 0; participants != nullptr && n < ZelVector_ZelStringSize(participants); ++n)
            text += " " + Str(ZelVector_ZelStringAt(participants, n));
        Of(l)->Record(text);
        ZelRoomServiceCursor c;
        if (ZelRoomServiceCursorConstruct(&c, "bob@localhost", 17, ZelAllocatorGetDefault()) == nullptr) return 1;
        const bool ok = ZelVector_ZelRoomServiceCursorPushBack(out, &c);
        ZelRoomServiceCursorDestruct(&c);
        return ok ? 0 : 1;
    }
    // The lobby starts media; any other room refuses it.
    static ZelInt MediaStart(ZelRoomServiceListener *l, const ZelString *room, const ZelString *from, const ZelString *location)
    {
        // Here the sender is a full JID. The location is the one text "48.5000000,-2.2500000" made
        // from lat='48.5' and lon='-2.25', or "(null)" when the request has none. The ip of the
        // request does not reach the listener through these arguments.
        Of(l)->Record("start " + Str(room) + " " + Str(from) + " " + Str(location));
        // 0 lets the client's request succeed; 4 is the refusal that the client is expected to see
        // as forbidden.
        return Str(room) == "lobby@component.localhost" ? 0 : 4;
    }
    // The first invitation is refused, the later ones go through.
    static ZelInt Invitation(ZelRoomServiceListener *l, const ZelString *room, const ZelString *inviter, const ZelString *invitee,
                             const ZelString *password)
    {
        Room *r = Of(l);
        // Recorded before the answer is returned, so a test can wait for the first invitation to
        // be heard and then send the next. The quotes make an empty password visible as ''.
        r->Record("invite " + Str(room) + " " + Str(inviter) + " " + Str(invitee) + " '" + Str(password) + "'");
        // The old value decides: at 0 the invitation is refused with 1, and from then on the
        // answer is 0. The counter moves on in both cases.
        return r->invitations++ == 0 ? 1 : 0;
    }
    // Counts the invitations to whatever room, from whomever. GoogleTest makes a new fixture for
    // each test, so it starts from 0 again every time.
    int invitations = 0;
    // The component's advanced room search: fields "id", "open"; rooms returned with their
    // members (records in a record) and their topics (several values).
    static ZelInt AdvancedFields(ZelRoomServiceListener *l, const ZelString *requester, ZelSearchFields *out)
    {
        // The service's walk as alice triggers this call; the test looks for the record to see
        // that the advanced form was really fetched from the room's side.
        Of(l)->Record("advanced fields " + Str(requester));
        ZelAllocator *a = ZelAllocatorGetDefault();
        bool ok = true;
        // Two search fields with different types. The constructor takes just name and label, so
        // the type is set on the finished field before it is pushed.
        for (const auto &[name, label, type] : {std::tuple{"id", "Room id", 0u}, std::tuple{"open", "Open", 3u}}) {
            ZelSearchField f;
            ok = ok && ZelSearchFieldConstruct(&f, name, label, a) != nullptr;
            // Leaves before the release at the end of the loop body, because after a failed
            // construction there is no field to release.
            if (!ok) break;
            f.type = type;
            ok = ZelVector_ZelSearchFieldPushBack(&out->searchFields, &f);
            ZelSearchFieldDestruct(&f);
        }
        // The return field is first described in the form used on the wire and then converted by
        // ZelXmppSearchRecordsTakeDescription, so a description with nested descriptions is taken
        // over the same way as one that came from a client.
        ZelVector_ZelXmppAdvancedSearchFieldDescriptionType wire;
        ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeConstruct(&wire, a);
        ok = ok && MembersDescription(&wire) &&
             ZelXmppSearchRecordsTakeDescription(ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeAt(&wire, 0), &out->returnFields, a);
        ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeDestruct(&wire);
        ZelSearchFieldDescription id;
        // The one field to sort by. It leaves here as "id" and is expected to arrive at our client
        // as "jid:Room id:0", so the renaming happens on the way and must not be done here.
        ok = ok && ZelSearchFieldDescriptionConstructCStr(&id, "id", "Room id", 0, a) != nullptr;
        if (ok) {
            ok = ZelVector_ZelSearchFieldDescriptionPushBack(&out->orderByFields, &id);
            ZelSearchFieldDescriptionDestruct(&id);
        }
        return ok ? 0 : 1;
    }
    // "members": multivalue, describing its records' "nick".
    static bool MembersDescription(ZelVector_ZelXmppAdvancedSearchFieldDescriptionType *out)
    {
        // Appends one description to out. AdvancedFields and AdvancedSearch both use it, so the
        // form and the results describe members alike, and the test expects the same text for
        // both: "members:Members:1:multi{nick:Nick:0}".
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelXmppAdvancedSearchFieldDescriptionType members, nick;
        if (ZelXmppAdvancedSearchFieldDescriptionTypeConstructWithValuesCStr(&members, "members", "Members", 1, a) == nullptr) return false;
        ZelVector_ZelXmppAdvancedSearchFieldDescriptionType inner;
        ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeConstruct(&inner, a);
        bool ok = ZelXmppAdvancedSearchFieldDescriptionTypeConstructWithValuesCStr(&nick, "nick", "Nick", 0, a) != nullptr;
        if (ok) {
            ok = ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypePushBack(&inner, &nick);
            ZelXmppAdvancedSearchFieldDescriptionTypeDestruct(&nick);
        }
        // The nested list must hold nick before it is set on members. Then members goes into out,
        // and the local objects are released whether or not the chain went through.
        ok = ok && ZelXmppAdvancedSearchFieldDescriptionTypeSetMultivalue(&members, true) != nullptr &&
             ZelXmppAdvancedSearchFieldDescriptionTypeSetFielddescription(&members, &inner) != nullptr &&
             ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypePushBack(out, &members);
        ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeDestruct(&inner);
        ZelXmppAdvancedSearchFieldDescriptionTypeDestruct(&members);
        return ok;
    }
    // A record field of values, or of records.
    static bool WireField(ZelVector_ZelXmppAdvancedSearchRecordFieldType *fields, const char *name, std::vector<const char *> values,
                          const ZelVector_ZelXmppAdvancedSearchRecordType *records = nullptr)
    {
        // Appends a field called name to fields. With records it becomes a field of nested records
        // and the values are ignored; without them it holds the texts, one or several. False means
        // that a step failed.
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelXmppAdvancedSearchRecordFieldType f;
        if (ZelXmppAdvancedSearchRecordFieldTypeConstructWithValues(&f, name, a) == nullptr) return false;
        ZelVector_ZelString texts;
        ZelVector_ZelStringConstruct(&texts, a);
        bool ok = true;
        for (const char *v : values) {
            ZelString t;
            ok = ok && ZelStringConstructCStr(&t, v, a) != nullptr;
            // Leaves the loop before the release below, which may run for a constructed string
            // only. What was already pushed is released together with texts.
            if (!ok) break;
            ok = ZelVector_ZelStringPushBack(&texts, &t);
            ZelStringDestruct(&t);
        }
        ZelXmppAdvancedSearchRecordFieldChoice c;
        // Exactly one of the two forms is built. The caller for "members" passes an empty list of
        // values together with its records, and the one for "topics" two values and no records.
        ok = ok && (records != nullptr ? ZelXmppAdvancedSearchRecordFieldChoiceConstructRecord(&c, records, a)
                                       : ZelXmppAdvancedSearchRecordFieldChoiceConstructValue(&c, &texts, a)) != nullptr;
        if (ok) {
            // A count is set for nested records alone, and it is the fixed 2 that fits the two
            // members al and bo. Text fields keep what they were constructed with, which is why
            // the test reads "members(2)=" but "topics(1)=tea,cake", in spite of its two values.
            ok = ZelXmppAdvancedSearchRecordFieldTypeSetRecordFieldChoice(&f, &c) != nullptr &&
                 (records == nullptr || ZelXmppAdvancedSearchRecordFieldTypeSetCount(&f, 2) != nullptr) &&
                 ZelVector_ZelXmppAdvancedSearchRecordFieldTypePushBack(fields, &f);
            ZelXmppAdvancedSearchRecordFieldChoiceDestruct(&c);
        }
        ZelVector_ZelStringDestruct(&texts);
        ZelXmppAdvancedSearchRecordFieldTypeDestruct(&f);
        return ok;
    }
    // Wraps the finished fields in a record and appends it to records. The fields have to be
    // complete before the call, as nothing is added to the record later.
    static bool WireRecord(ZelVector_ZelXmppAdvancedSearchRecordType *records, const ZelVector_ZelXmppAdvancedSearchRecordFieldType *fields)
    {
        ZelXmppAdvancedSearchRecordType r;
        if (ZelXmppAdvancedSearchRecordTypeConstructWithValues(&r, fields, ZelAllocatorGetDefault()) == nullptr) return false;
        const bool ok = ZelVector_ZelXmppAdvancedSearchRecordTypePushBack(records, &r);
        ZelXmppAdvancedSearchRecordTypeDestruct(&r);
        return ok;
    }
    // Records the search and answers with one room that has nested members and several topics. The
    // answer is put together in the wire's types and then converted into the listener's result, as
    // in AdvancedFields.
    static ZelInt AdvancedSearch(ZelRoomServiceListener *l, const ZelString *requester, const ZelAdvancedSearchFind *find,
                                 const ZelVector_ZelAdvancedSearchReturnField *returnFields, const ZelVector_ZelAdvancedSearchOrderby *,
                                 ZelUint32 offset, ZelUint32 max, ZelSearchResult *out)
    {
        // The condition is opened up through its implementation to see which kind it is. A single
        // field is written as "name=value", for example "name=lob"; another kind of condition is
        // recorded as "?".
        const ZelXmppAdvancedSearchFindChoiceImpl *f = ZelXmppAdvancedSearchFindChoiceGetImpl_(find);
        std::string clause = "?";
        if (f->choice == ZEL_ADVANCEDSEARCH_KIND_Field) {
            const ZelXmppAdvancedSearchFieldTypeAttrsImpl *fa =
                ZelXmppAdvancedSearchFieldTypeAttrsGetImpl_(&ZelXmppAdvancedSearchFieldTypeGetImpl_(&f->value.field)->attrs);
            clause = Str(&fa->name) + "=" + Str(&fa->value);
        }
        // Offset before maximum, then how many return fields were asked for: offset 3, maximum 20
        // and one field make "3/20 returns 1".
        Of(l)->Record("advanced search " + Str(requester) + " " + clause + " " + std::to_string(offset) + "/" + std::to_string(max) + " returns " +
                      std::to_string(ZelVector_ZelXmppAdvancedSearchReturnFieldTypeSize(returnFields)));
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelVector_ZelXmppAdvancedSearchFieldDescriptionType descriptions;
        ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeConstruct(&descriptions, a);
        ZelVector_ZelXmppAdvancedSearchRecordFieldType al, bo, room;
        // The vectors are constructed before the first step that can fail. So the releases at the
        // end need no conditions.
        for (auto *v : {&al, &bo, &room}) ZelVector_ZelXmppAdvancedSearchRecordFieldTypeConstruct(v, a);
        ZelVector_ZelXmppAdvancedSearchRecordType members, rooms;
        for (auto *v : {&members, &rooms}) ZelVector_ZelXmppAdvancedSearchRecordTypeConstruct(v, a);
        // The order follows the nesting: the two nicks become two records in members, members
        // becomes a field of the room next to its id and topics, and the room becomes the one
        // record in rooms. The first failure skips the remaining steps.
        bool ok = MembersDescription(&descriptions) && WireField(&al, "nick", {"al"}) && WireField(&bo, "nick", {"bo"}) && WireRecord(&members, &al) &&
                  WireRecord(&members, &bo) && WireField(&room, "id", {"lobby"}) && WireField(&room, "members", {}, &members) &&
                  WireField(&room, "topics", {"tea", "cake"}) && WireRecord(&rooms, &room);
        for (ZelSizeT n = 0; ok && n < ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeSize(&descriptions); ++n)
            ok = ZelXmppSearchRecordsTakeDescription(ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeAt(&descriptions, n), &out->descriptions, a);
        // Conversion starts after the room is complete. A failed one ends the loop, and 1 is
        // returned after the cleanup.
        for (ZelSizeT n = 0; ok && n < ZelVector_ZelXmppAdvancedSearchRecordTypeSize(&rooms); ++n)
            ok = ZelXmppSearchRecordsTakeRecord(ZelVector_ZelXmppAdvancedSearchRecordTypeAt(&rooms, n), &out->records, a);
        // Differs from the one record returned, like the 9 in History: the client must report 7 as
        // the total and not the number of records it received.
        out->count = 7;
        for (auto *v : {&members, &rooms}) ZelVector_ZelXmppAdvancedSearchRecordTypeDestruct(v);
        for (auto *v : {&al, &bo, &room}) ZelVector_ZelXmppAdvancedSearchRecordFieldTypeDestruct(v);
        ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeDestruct(&descriptions);
        return ok ? 0 : 1;
    }
    static ZelInt MessageFields(ZelRoomServiceListener *l, const ZelString *room, const ZelString *requester, ZelSearchFields *out)
    {
        // Asked for one room rather than for the component, so the room's address is part of the
        // record. The single field "body" is what the client is expected to be told.
        Of(l)->Record("message fields " + Str(room) + " " + Str(requester));
        ZelSearchField f;
        if (ZelSearchFieldConstruct(&f, "body", "Text", ZelAllocatorGetDefault()) == nullptr) return 1;
        const bool ok = ZelVector_ZelSearchFieldPushBack(&out->searchFields, &f);
        ZelSearchFieldDestruct(&f);
        return ok ? 0 : 1;
    }
    // Filled in by name, so the order of the table's entries does not matter here. Starting from
    // ops{} leaves the entries that are not named below null.
    static inline const ZelRoomServiceListenerOps kOps = [] {
        ZelRoomServiceListenerOps ops{};
        ops.JoinRequest = Join;
        ops.Leave = Leave;
        ops.ListOccupants = List;
        ops.Admitted = Admitted;
        ops.Message = Message;
        ops.ListByClearance = ListByClearance;
        ops.GetRoomProperties = GetProperties;
        ops.UniqueName = Unique;
        ops.GetSearchFields = SearchFields;
        ops.Search = Search;
        ops.History = History;
        ops.MessageCursor = Cursor;
        ops.MediaStart = MediaStart;
        ops.Invitation = Invitation;
        ops.GetAdvancedSearchFields = AdvancedFields;
        ops.SearchAdvanced = AdvancedSearch;
        ops.GetMessageSearchFields = MessageFields;
        return ops;
    }();
};

// Collects the outcomes of login and logout of one connection in one list. They are told apart by
// value, and the waits count them: the first outcome belongs to the login, the second to the
// logout.
struct Logins {
    // First member for the same reason as Room::base: the callbacks cast the pointer to it back to
    // Logins.
    ZelSignalingConnectionListener table = &kOps;
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> results;
    static void Login(ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt r) { reinterpret_cast<Logins *>(l)->Add(r); }
    // The offset of 100 keeps a logout apart from a login: a logout with result 0 is stored as
    // 100, a login with result 0 as 0.
    static void Logout(ZelSignalingConnectionListener *l, ZelSignalingConnection *, ZelInt r) { reinterpret_cast<Logins *>(l)->Add(100 + r); }
    void Add(int r)
    {
        std::lock_guard<std::mutex> lock(m);
        results.push_back(r);
        cv.notify_all();
    }
    // Waits until there are at least n outcomes, good or bad, for up to 20 seconds. A true answer
    // therefore does not mean success; the caller has to look at results as well.
    bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, 20s, [&] { return results.size() >= n; });
    }
    // The table is filled by position: login first, logout second, and the other three callbacks
    // stay unset.
    static constexpr ZelSignalingConnectionListenerOps kOps = {Login, Logout, nullptr, nullptr, nullptr};
};

// Brings up one service as the server's component with room_ behind it, and on request a second
// one as alice. The steps depend on each other: transport and timer loop before a service,
// listeners before a login, and in TearDown the reverse. A test may start one client, since
// client_ and clientLogins_ have room for one.
class XmppRoomServiceProsody : public zeltest::ProsodyTest {
protected:
    void SetUp() override
    {
        // Comes before the base class sets itself up and is undone after the base class has torn
        // itself down.
        ASSERT_TRUE(ZelXmppInitialize());
        zeltest::ProsodyTest::SetUp();
        // A skip or a fatal failure in the base SetUp ends just that function, so it has to be
        // looked for here before the server is used.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(bed_.up());
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), bed_.T()));
        // GoogleTest runs TearDown even when SetUp stopped at a failed assertion. This flag and
        // loopUp_ tell it which of the steps have been taken and have to be undone.
        registered_ = true;
        ASSERT_NE(ZelTimerLoopConstruct(&loop_, "XmppRoomTimers", ZelThreadGetPriorityNormal(), 1, ZelAllocatorGetDefault()), nullptr);
        loopUp_ = true;
        ZelTransportAddress local;
        // Port 0 lets the system choose a free local port, so nothing has to be reserved for the
        // connection.
        ASSERT_TRUE(bed_.Address(&local, "127.0.0.1:0"));
        // The server's own certificate serves as the authority, so the test server can be verified
        // without being known to the system.
        zeltest::TlsText none(""), authorities(server->certPath());
        EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&local, nullptr, none.get(), none.get(), authorities.get(), none.get(), false, true));
        ZelVector_ZelTransportAddress sockets;
        ZelVector_ZelTransportAddressConstruct(&sockets, ZelAllocatorGetDefault());
        // The list is what the service is given; the separate address is released right after it
        // has been pushed.
        ASSERT_TRUE(ZelVector_ZelTransportAddressPushBack(&sockets, &local));
        ZelTransportAddressDestruct(&local);
        ZelUri uri;
        const std::string text = "xmpp://127.0.0.1:" + std::to_string(server->componentPort());
        ASSERT_NE(ZelUriConstructFromString(&uri, text.c_str(), ZelAllocatorGetDefault()), nullptr);
        ZelSignalingCredentials credentials;
        ASSERT_NE(ZelSignalingCredentialsConstruct(&credentials, zeltest::Prosody::kComponent, zeltest::Prosody::kComponentSecret,
                                                   ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        // The role is read at this point. A derived fixture that wants another one must have set
        // componentRole_ by now, which XmppServicesComponentProsody does in its constructor.
        service_ = ZelXmppServiceConstructWithSockets(&uri, nullptr, &credentials, nullptr, &sockets, "Rooms", componentRole_,
                                                      ZelTimerLoopGetTimerManager(&loop_), ZelAllocatorGetDefault());
        ZelSignalingCredentialsDestruct(&credentials);
        ZelUriDestruct(&uri);
        ZelVector_ZelTransportAddressDestruct(&sockets);
        ASSERT_NE(service_, nullptr);
        // The component port has no TLS: the secret's digest may cross loopback in the clear.
        service_->connection.allowPlainOnLoopback = true;
        i_ = ZelXmppServiceGetInterface(service_);
        // Set before Start and Login, so that the room is in place when the first stanza arrives.
        i_->ops->SetRoomListener(i_, &room_.base);
        ASSERT_TRUE(i_->ops->Start(i_));
        log_ = std::make_unique<ZelLogCapture>("all");
        ZelSignalingConnection *c = i_->ops->GetConnection(i_);
        // The listener has to be there before Login, because the outcome is reported through it;
        // the 0 returned by Login below says no more than that the attempt was begun.
        c->ops->SetListener(c, &logins_.table);
        ASSERT_EQ(c->ops->Login(c), 0);
        ASSERT_TRUE(logins_.WaitFor(1)) << server->log();
        // The wait above also ends on a failed login, so the result itself is checked. The
        // server's log is printed with a failure, since the reason is often found there.
        ASSERT_EQ(logins_.results[0], 0) << server->log();
    }
    void TearDown() override
    {
        // The client goes first: it uses the same timer loop and transport as the component and
        // talks to it through the server, so these must still be running.
        StopClient();
        if (service_ != nullptr) {
            ZelSignalingConnection *c = i_->ops->GetConnection(i_);
            // Just a logout that was begun reports an outcome. Where it returns something else,
            // for instance because the login failed, waiting for a second result would use up the
            // whole time limit.
            if (c->ops->Logout(c) == 0) {
                EXPECT_TRUE(logins_.WaitFor(2));
                EXPECT_TRUE(zeltest::WaitUntilRemoteDetached(service_->connection.remote));
            }
            i_->ops->Stop(i_);
            // A count of 1 means that the fixture's own reference is the last one. Waiting for it
            // makes sure that no other thread is still using the service or the room when both go
            // away; the count is read atomically because others may be lowering it.
            EXPECT_TRUE(zeltest::WaitUntil([&] { return __atomic_load_n(&service_->header.refCount, __ATOMIC_ACQUIRE) == 1; }));
            ZelXmppServiceRemoveReference(service_);
        }
        log_.reset();
        // After the services, whose timers run on this loop. The flag covers a SetUp that ended
        // before the loop was constructed.
        if (loopUp_) ZelTimerLoopDestruct(&loop_);
        if (registered_) ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), bed_.T());
        zeltest::ProsodyTest::TearDown();
        ZelXmppUninitialize();
    }

    // A second service of this test, logged in as alice over the client port in the role given.
    ZelXmppService *Client(ZelInt role, ZelXmppHelloListener *hello = nullptr)
    {
        // Returns null when a step fails, so callers assert on the result. The pointer remains the
        // fixture's: StopClient releases it, and a test must not.
        ZelTransportAddress local;
        if (!bed_.Address(&local, "127.0.0.1:0")) return nullptr;
        zeltest::TlsText none(""), authorities(server->certPath());
        EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&local, nullptr, none.get(), none.get(), authorities.get(), none.get(), false, true));
        ZelVector_ZelTransportAddress sockets;
        ZelVector_ZelTransportAddressConstruct(&sockets, ZelAllocatorGetDefault());
        const bool pushed = ZelVector_ZelTransportAddressPushBack(&sockets, &local);
        ZelTransportAddressDestruct(&local);
        ZelUri uri;
        const std::string text = "xmpp://127.0.0.1:" + std::to_string(server->c2sPort());
        ZelSignalingCredentials credentials;
        ZelXmppService *client = nullptr;
        // The nesting mirrors the ownership: uri and credentials are released just where their
        // construction succeeded, and client stays null if one of them failed.
        if (pushed && ZelUriConstructFromString(&uri, text.c_str(), ZelAllocatorGetDefault()) != nullptr) {
            if (ZelSignalingCredentialsConstruct(&credentials, "alice@localhost", "wonderland", ZEL_SIGNALINGCREDENTIALSTYPE_Password, nullptr,
                                                 ZelAllocatorGetDefault()) != nullptr) {
                client = ZelXmppServiceConstructWithSockets(&uri, nullptr, &credentials, nullptr, &sockets, "Alice", role,
                                                            ZelTimerLoopGetTimerManager(&loop_), ZelAllocatorGetDefault());
                ZelSignalingCredentialsDestruct(&credentials);
            }
            ZelUriDestruct(&uri);
        }
        ZelVector_ZelTransportAddressDestruct(&sockets);
        if (client == nullptr) return nullptr;
        // Stored before the steps that may still fail, so that TearDown stops and releases the
        // client even when this function returns null further down.
        client_ = client;
        ZelSignalingService *i = ZelXmppServiceGetInterface(client);
        if (hello != nullptr) i->ops->SetHelloListener(i, hello);
        // Gives alice the resource "a", so her full JID is alice@localhost/a, which
        // ServicesRoleGreetsTheRoomComponent expects as the sender of her hello. The hello
        // listener is already set when the service starts.
        if (!ZelXmppServiceSetResource(client, "a") || !i->ops->Start(i)) return nullptr;
        ZelSignalingConnection *c = i->ops->GetConnection(i);
        c->ops->SetListener(c, &clientLogins_.table);
        // Looks at the first outcome, which is the login's only as long as clientLogins_ is still
        // empty. This is another reason for one client per test.
        if (c->ops->Login(c) != 0 || !clientLogins_.WaitFor(1) || clientLogins_.results[0] != 0) return nullptr;
        // The walk is over before the test goes on.
        if (!zeltest::WaitUntil([&] {
                // The walk finishes on another thread, so its flag is read under the mutex that
                // guards the services found. The lock is released between two looks, so the walk
                // can go on.
                ZelMutexLock(&client->servicesMutex);
                const bool done = client->discoveryComplete;
                ZelMutexUnlock(&client->servicesMutex);
                return done;
            }))
            return nullptr;
        return client;
    }
    // The same steps as for the component in TearDown: log out, wait for the connection to detach,
    // stop, wait for the last foreign reference, release.
    void StopClient()
    {
        if (client_ == nullptr) return;
        ZelSignalingService *i = ZelXmppServiceGetInterface(client_);
        ZelSignalingConnection *c = i->ops->GetConnection(i);
        if (c->ops->Logout(c) == 0) {
            EXPECT_TRUE(clientLogins_.WaitFor(2));
            EXPECT_TRUE(zeltest::WaitUntilRemoteDetached(client_->connection.remote));
        }
        i->ops->Stop(i);
        EXPECT_TRUE(zeltest::WaitUntil([&] { return __atomic_load_n(&client_->header.refCount, __ATOMIC_ACQUIRE) == 1; }));
        ZelXmppServiceRemoveReference(client_);
        // Makes a further call do nothing, so TearDown may call this whether or not a client was
        // started.
        client_ = nullptr;
    }

    zeltest::TlsBed bed_;
    bool registered_ = false, loopUp_ = false;
    std::unique_ptr<ZelLogCapture> log_;
    ZelTimerLoop loop_{};
    ZelXmppService *service_ = nullptr;
    ZelSignalingService *i_ = nullptr;
    // Read once, in SetUp, when the component's service is constructed. Changing it in a test body
    // has no effect.
    ZelInt componentRole_ = ZEL_XMPPSERVICEROLE_Room;
    ZelXmppService *client_ = nullptr;
    // Kept apart from logins_, because the waits count outcomes: in one common list the
    // component's login would pass for the client's.
    Logins clientLogins_;
    Room room_;
    Logins logins_;
};

constexpr const char *kRoom = "lobby@component.localhost";

// slixmpp's multi-user chat, twice: both enter (their own presences come back with status 110),
// a message reaches both occupants as the room's, and the one who leaves is gone for the other.
TEST_F(XmppRoomServiceProsody, SlixmppJoinsAndChats)
{
    zeltest::SlixmppOccupant alice(*server, "alice@localhost", "wonderland", kRoom, "al");
    ASSERT_TRUE(alice.ready()) << alice.failure();
    // Bob is started after alice has entered, so al is the first occupant and bo the second.
    ASSERT_TRUE(alice.Joined()) << alice.failure() << server->log();
    zeltest::SlixmppOccupant bob(*server, "bob@localhost", "builder", kRoom, "bo");
    ASSERT_TRUE(bob.ready()) << bob.failure();
    ASSERT_TRUE(bob.Joined()) << bob.failure();
    ASSERT_TRUE(alice.Do("say 7 hello room"));
    // Both are awaited before anything is compared, as the room sends the message to the speaker
    // too. The nickname in it is one the room looked up from alice's full JID.
    const auto toAlice = alice.ReadUntil("MESSAGE");
    const auto toBob = bob.ReadUntil("MESSAGE");
    ASSERT_TRUE(toAlice.has_value()) << alice.failure();
    ASSERT_TRUE(toBob.has_value()) << bob.failure();
    EXPECT_EQ(*toAlice, "MESSAGE \"al\" \"hello room\" \"\"");
    EXPECT_EQ(*toBob, "MESSAGE \"al\" \"hello room\" \"\"");
    ASSERT_TRUE(alice.Do("quit"));
    const auto gone = bob.ReadUntil("GONE");
    ASSERT_TRUE(gone.has_value()) << bob.failure();
    EXPECT_EQ(*gone, "GONE \"al\" []");
    // Bob's client has already seen al go; this checks that the room itself was told to take her
    // out, and not just that a presence was passed on.
    EXPECT_TRUE(room_.WaitFor("leave al"));
}

// A raw client enters after another: it gets the other's presence first (with its real JID, the
// room not being anonymous), then its own with statuses 100, 110 and 210, and the listener hears
// of the admission last.
TEST_F(XmppRoomServiceProsody, EntryPresencesInOrder)
{
    zeltest::XmppClient bob(*server, "bob", "builder", "b");
    zeltest::XmppClient alice(*server, "alice", "wonderland", "a");
    ASSERT_TRUE(bob.ready() && alice.ready()) << bob.failure() << alice.failure();
    ASSERT_TRUE(bob.Send(std::string("<presence to='") + kRoom + "/bo'><x xmlns='http://jabber.org/protocol/muc'/></presence>"));
    // Waiting for bob's own presence settles who is first. Without it alice could enter before
    // him, and the affiliations expected below would be swapped.
    ASSERT_TRUE(bob.Receive("status code='110'").has_value()) << bob.failure();
    ASSERT_TRUE(alice.Send(std::string("<presence to='") + kRoom + "/al'><x xmlns='http://jabber.org/protocol/muc'/></presence>"));
    // The two presences are taken in the order of their arrival, and the checks that follow depend
    // on it: first the one who was there, then alice's own.
    const auto first = alice.Receive("<presence");
    const auto second = alice.Receive("<presence");
    ASSERT_TRUE(first.has_value() && second.has_value()) << alice.failure();
    EXPECT_NE(first->find(std::string("from='") + kRoom + "/bo'"), std::string::npos) << *first;
    EXPECT_NE(first->find("jid='" + bob.jid() + "'"), std::string::npos) << *first;
    EXPECT_NE(first->find("affiliation='owner'"), std::string::npos) << *first;
    EXPECT_NE(second->find(std::string("from='") + kRoom + "/al'"), std::string::npos) << *second;
    // The positions are kept because the order of the three codes within the presence is checked
    // as well as that they are there.
    const std::size_t s100 = second->find("code='100'"), s110 = second->find("code='110'"), s210 = second->find("code='210'");
    ASSERT_NE(s100, std::string::npos) << *second;
    ASSERT_NE(s110, std::string::npos) << *second;
    ASSERT_NE(s210, std::string::npos) << *second;
    EXPECT_TRUE(s100 < s110 && s110 < s210) << *second;
    EXPECT_NE(second->find("affiliation='none'"), std::string::npos) << *second;
    EXPECT_NE(second->find("role='participant'"), std::string::npos) << *second;
    // bob hears of alice.
    const auto joined = bob.Receive(std::string("from='") + kRoom + "/al'");
    // This presence comes from the NotifyJoined loop in Join, while the two that alice received
    // belong to her own entry.
    ASSERT_TRUE(joined.has_value()) << bob.failure();
    EXPECT_TRUE(room_.WaitFor("admitted " + alice.jid()));
}

// The room's administration: a muc#admin get for members that are participants asks the
// listener for clearance mask 4 and answers with its list; a muc#owner destroy is not
// implemented; the configuration form comes with its title; a unique name is the local part of
// what the listener made.
TEST_F(XmppRoomServiceProsody, AdministrationAnswers)
{
    zeltest::XmppClient alice(*server, "alice", "wonderland", "a");
    ASSERT_TRUE(alice.ready()) << alice.failure();
    ASSERT_TRUE(alice.Send(std::string("<iq type='get' id='a1' to='") + kRoom +
                           "'><query xmlns='http://jabber.org/protocol/muc#admin'><item affiliation='member' role='participant'/></query></iq>"));
    auto answer = alice.Receive("id='a1'");
    ASSERT_TRUE(answer.has_value()) << alice.failure();
    EXPECT_NE(answer->find("type='result'"), std::string::npos) << *answer;
    EXPECT_NE(answer->find("jid='member@localhost'"), std::string::npos) << *answer;
    EXPECT_NE(answer->find("affiliation='member'"), std::string::npos) << *answer;
    // The answer alone would not show what was asked, since the room returns the same member for
    // whatever mask. This record shows that the query was turned into the mask 4.
    EXPECT_TRUE(room_.WaitFor(std::string("list ") + kRoom + " alice@localhost 4"));

    ASSERT_TRUE(alice.Send(std::string("<iq type='set' id='o1' to='") + kRoom +
                           "'><query xmlns='http://jabber.org/protocol/muc#owner'><destroy/></query></iq>"));
    // The queries of this test have different ids, and the answers are picked by them, so one that
    // arrives late is not mistaken for the next.
    answer = alice.Receive("id='o1'");
    ASSERT_TRUE(answer.has_value()) << alice.failure();
    EXPECT_NE(answer->find("<feature-not-implemented"), std::string::npos) << *answer;
    EXPECT_NE(answer->find("type='cancel'"), std::string::npos) << *answer;

    // The same namespace as the destroy above, but a get with nothing in it: this is answered with
    // the configuration form, while the destroy is refused.
    ASSERT_TRUE(alice.Send(std::string("<iq type='get' id='o2' to='") + kRoom + "'><query xmlns='http://jabber.org/protocol/muc#owner'/></iq>"));
    answer = alice.Receive("id='o2'");
    ASSERT_TRUE(answer.has_value()) << alice.failure();
    EXPECT_NE(answer->find("<title>Room Configuration</title>"), std::string::npos) << *answer;
    EXPECT_NE(answer->find("<instructions>Hit me with your best shot.</instructions>"), std::string::npos) << *answer;

    // Sent to the component itself and not to a room, since the name is for a room that does not
    // exist yet.
    ASSERT_TRUE(alice.Send("<iq type='get' id='u1' to='component.localhost'><unique xmlns='http://jabber.org/protocol/muc#unique'/></iq>"));
    answer = alice.Receive("id='u1'");
    ASSERT_TRUE(answer.has_value()) << alice.failure();
    EXPECT_NE(answer->find(">unique123</unique>"), std::string::npos) << *answer;
}

// History after the entry: a message that is not live carries a delay from the room with its
// time stamp and, unless the room hides it, the originating sender as an "ofrom" address; the
// live ones carry neither.
TEST_F(XmppRoomServiceProsody, HistoryMessages)
{
    // Before the presence is sent, because Join reads it while alice enters.
    room_.history = true;
    zeltest::XmppClient alice(*server, "alice", "wonderland", "a");
    ASSERT_TRUE(alice.ready()) << alice.failure();
    ASSERT_TRUE(alice.Send(std::string("<presence to='") + kRoom + "/al'><x xmlns='http://jabber.org/protocol/muc'/></presence>"));
    // Both copies have the id 41, so they can be told apart by order alone: Join sends the one
    // that names carol first.
    const auto shown = alice.Receive("id='41'");
    const auto hidden = alice.Receive("id='41'");
    ASSERT_TRUE(shown.has_value() && hidden.has_value()) << alice.failure();
    for (const std::string *m : {&*shown, &*hidden}) {
        EXPECT_NE(m->find(std::string("from='") + kRoom + "/ca'"), std::string::npos) << *m;
        EXPECT_NE(m->find("<body>earlier</body>"), std::string::npos) << *m;
        EXPECT_NE(m->find("stamp='2026-12-24T18:30:05Z'"), std::string::npos) << *m;
        // The quote directly after the room address matters: the message's own sender is the room
        // with "/ca" behind it and does not match this text.
        EXPECT_NE(m->find(std::string("from='") + kRoom + "'"), std::string::npos) << *m; // the delay's
    }
    EXPECT_NE(shown->find("type='ofrom'"), std::string::npos) << *shown;
    EXPECT_NE(shown->find("jid='carol@localhost'"), std::string::npos) << *shown;
    EXPECT_EQ(hidden->find("ofrom"), std::string::npos) << *hidden;
    // A live message carries neither.
    ASSERT_TRUE(alice.Send(std::string("<message type='groupchat' to='") + kRoom + "'><body>now</body></message>"));
    // This message is built in Room::Message, with a time of 0 and no originating sender. It is
    // found by its body, since its id comes from the room's own counter.
    const auto live = alice.Receive("<body>now</body>");
    ASSERT_TRUE(live.has_value()) << alice.failure();
    EXPECT_EQ(live->find("urn:xmpp:delay"), std::string::npos) << *live;
    EXPECT_EQ(live->find("ofrom"), std::string::npos) << *live;
}

// The room directory: its form from the listener, a submitted search with its page, answered as
// results with the count; a negative index is a bad request.
TEST_F(XmppRoomServiceProsody, RoomDirectorySearch)
{
    zeltest::XmppClient alice(*server, "alice", "wonderland", "a");
    ASSERT_TRUE(alice.ready()) << alice.failure();
    ASSERT_TRUE(alice.Send("<iq type='get' id='s1' to='component.localhost'><query xmlns='jabber:iq:search'/></iq>"));
    auto answer = alice.Receive("id='s1'");
    ASSERT_TRUE(answer.has_value()) << alice.failure();
    EXPECT_NE(answer->find("var='FORM_TYPE'"), std::string::npos) << *answer;
    EXPECT_NE(answer->find("label='Room name'"), std::string::npos) << *answer;
    // The search and its page travel in one query, the form with the field name=lob and the set
    // with a maximum of 10 and an index of 2.
    ASSERT_TRUE(alice.Send("<iq type='set' id='s2' to='component.localhost'><query xmlns='jabber:iq:search'><x xmlns='jabber:x:data' type='submit'>"
                           "<field var='FORM_TYPE' type='hidden'><value>jabber:iq:search</value></field><field var='name'><value>lob</value></field>"
                           "</x><set xmlns='http://jabber.org/protocol/rsm'><max>10</max><index>2</index></set></query></iq>"));
    answer = alice.Receive("id='s2'");
    ASSERT_TRUE(answer.has_value()) << alice.failure();
    EXPECT_NE(answer->find("type='result'"), std::string::npos) << *answer;
    EXPECT_NE(answer->find("<value>lobby</value>"), std::string::npos) << *answer;
    // The count is the one the listener gave, which here equals the number of records.
    EXPECT_NE(answer->find("<count>1</count>"), std::string::npos) << *answer;
    EXPECT_TRUE(room_.WaitFor("search alice@localhost name=lob 2/10"));
    // Each page has just one value, and that one is negative, so each is refused for itself. The
    // listener takes both as unsigned numbers and could not tell a negative one from a very large
    // one.
    for (const char *page : {"<index>-1</index>", "<max>-5</max>"}) {
        ASSERT_TRUE(alice.Send(std::string("<iq type='set' id='s3' to='component.localhost'><query xmlns='jabber:iq:search'>"
                                           "<x xmlns='jabber:x:data' type='submit'><field var='name'><value>x</value></field></x>"
                                           "<set xmlns='http://jabber.org/protocol/rsm'>") +
                               page + "</set></query></iq>"));
        answer = alice.Receive("id='s3'");
        ASSERT_TRUE(answer.has_value()) << alice.failure();
        EXPECT_NE(answer->find("<bad-request"), std::string::npos) << page << *answer;
        EXPECT_NE(answer->find("type='modify'"), std::string::npos) << *answer;
    }
}

// What a join says besides the nick: the time its history starts from reaches the listener, and
// of the component properties it carries the others see the name alone.
TEST_F(XmppRoomServiceProsody, JoinHistorySinceAndComponentName)
{
    zeltest::XmppClient alice(*server, "alice", "wonderland", "a");
    zeltest::XmppClient bob(*server, "bob", "builder", "b");
    ASSERT_TRUE(alice.ready() && bob.ready()) << alice.failure() << bob.failure();
    ASSERT_TRUE(alice.Send(std::string("<presence to='") + kRoom +
                           "/al'><x xmlns='http://jabber.org/protocol/muc'><history maxstanzas='3' since='2026-12-24T18:30:05Z'/></x>"
                           "<props xmlns='http://tesmo.invalid/ns/ZelProps.xsd'><name>alice-box</name><pool>eu</pool></props></presence>"));
    // Alice has to be inside before bob enters, because he learns her component name from the
    // presence he gets for her on his own entry.
    ASSERT_TRUE(alice.Receive("status code='110'").has_value()) << alice.failure();
    // Combines the time in nanoseconds with the mark for what was given: since counts 8 and
    // maxstanzas 2, together 10.
    EXPECT_TRUE(room_.WaitFor("since " + std::to_string(1798137005LL * 1000000000LL) + " given 10"));
    ASSERT_TRUE(bob.Send(std::string("<presence to='") + kRoom + "/bo'><x xmlns='http://jabber.org/protocol/muc'/></presence>"));
    const auto seen = bob.Receive(std::string("from='") + kRoom + "/al'");
    ASSERT_TRUE(seen.has_value()) << bob.failure();
    EXPECT_NE(seen->find("alice-box</name>"), std::string::npos) << *seen;
    // Searches the entire presence, so neither the element nor its name may be left over from what
    // alice sent.
    EXPECT_EQ(seen->find("pool"), std::string::npos) << *seen;
    // bob's own presence carries no properties: he sent none.
    const auto own = bob.Receive("status code='110'");
    ASSERT_TRUE(own.has_value()) << bob.failure();
    EXPECT_EQ(own->find("ZelProps"), std::string::npos) << *own;
}

// The room's own queries: history around a message id or a time (neither is a bad request),
// where participants have read up to, the start of the room's media (refused for another room).
TEST_F(XmppRoomServiceProsody, HistoryCursorAndMediaStartQueries)
{
    zeltest::XmppClient alice(*server, "alice", "wonderland", "a");
    ASSERT_TRUE(alice.ready()) << alice.failure();
    const std::string history = "http://tesmo.invalid/ns/ZelXmppMucHistory.xsd";
    // One query and what the listener should hear of it. The texts start with a space because they
    // are appended directly to the requester's JID.
    struct HistoryCase {
        const char *get;
        const char *heard; // the listener's record, or "" when the query is refused first
    } historyCases[] = {
        {"<gethistory before='2' after='1'><apexmessageid>41</apexmessageid></gethistory>", " 0 41 2 1"},
        {"<gethistory before='5'><apextimestamp>2026-12-24T18:30:05Z</apextimestamp></gethistory>", " 1 1798137005000000000 5 0"},
        // (A gethistory without its required apex does not parse at all: the client's stream
        // refuses it before the room service sees it.)
        {"<gethistory><apextimestamp>yesterday</apextimestamp></gethistory>", ""},
    };
    // Runs on through both tables, so the queries become h1 to h3 and the media starts m4 to m6,
    // and no id is used twice on alice's stream.
    int id = 0;
    for (const HistoryCase &c : historyCases) {
        const std::string iq = "h" + std::to_string(++id);
        ASSERT_TRUE(alice.Send("<iq type='get' id='" + iq + "' to='" + kRoom + "'><query xmlns='" + history + "'>" + c.get + "</query></iq>"));
        const auto answer = alice.Receive("id='" + iq + "'");
        ASSERT_TRUE(answer.has_value()) << alice.failure();
        // An empty expectation means that the query is to be refused. There is no listener call to
        // wait for, so the loop goes on with the next case.
        if (*c.heard == 0) {
            EXPECT_NE(answer->find("<bad-request"), std::string::npos) << c.get << *answer;
            continue;
        }
        EXPECT_TRUE(room_.WaitFor(std::string("history ") + kRoom + " alice@localhost" + c.heard)) << c.get;
        EXPECT_NE(answer->find("type='result'"), std::string::npos) << *answer;
        // 9 is the listener's own total, although one entry is returned.
        EXPECT_NE(answer->find("count='9'"), std::string::npos) << *answer;
        for (const char *part : {"messageid='41'", "timestamp='2026-12-24T18:30:05Z'", "from='lobby@component.localhost/ca'", "ofrom='carol@localhost'",
                                 "type='mediastart'", "body='camera on'"})
            EXPECT_NE(answer->find(part), std::string::npos) << part << " in " << *answer;
    }

    ASSERT_TRUE(alice.Send(std::string("<iq type='get' id='c1' to='") + kRoom +
                           "'><query xmlns='http://tesmo.invalid/ns/ZelXmppMessageCursor.xsd'><getcursor><participant>bob@localhost</participant>"
                           "</getcursor></query></iq>"));
    auto answer = alice.Receive("id='c1'");
    ASSERT_TRUE(answer.has_value()) << alice.failure();
    EXPECT_TRUE(room_.WaitFor(std::string("cursor ") + kRoom + " alice@localhost bob@localhost"));
    EXPECT_NE(answer->find("participant='bob@localhost'"), std::string::npos) << *answer;
    EXPECT_NE(answer->find("pos='17'"), std::string::npos) << *answer;

    // One request to start media. A null error stands for an expected success, otherwise it is the
    // start of the error element that the answer must contain.
    struct StartCase {
        const char *room, *start, *heard, *error;
    } startCases[] = {
        {kRoom, "<start xmlns='http://tesmo.invalid/ns/ZelXmppMucMedia.xsd'><ip>10.0.0.1</ip><loc lat='48.5' lon='-2.25'/></start>", "48.5000000,-2.2500000",
         nullptr},
        {kRoom, "<start xmlns='http://tesmo.invalid/ns/ZelXmppMucMedia.xsd'/>", "(null)", nullptr},
        {"closed@component.localhost", "<start xmlns='http://tesmo.invalid/ns/ZelXmppMucMedia.xsd'/>", "(null)", "<forbidden"},
    };
    for (const StartCase &c : startCases) {
        const std::string iq = "m" + std::to_string(++id);
        ASSERT_TRUE(alice.Send("<iq type='set' id='" + iq + "' to='" + c.room + "'>" + c.start + "</iq>"));
        answer = alice.Receive("id='" + iq + "'");
        ASSERT_TRUE(answer.has_value()) << alice.failure();
        // Checked for the refused room too: the refusal comes from the listener, so it must have
        // been asked. Unlike the history and cursor queries, this one is heard with alice's full
        // JID.
        EXPECT_TRUE(room_.WaitFor(std::string("start ") + c.room + " " + alice.jid() + " " + c.heard)) << c.start;
        if (c.error == nullptr) EXPECT_NE(answer->find("type='result'"), std::string::npos) << *answer;
        else EXPECT_NE(answer->find(c.error), std::string::npos) << *answer;
    }
}

// Invitations through the room reach the invitee only when the room lets them through, from the
// room and naming the inviter; a decline goes back to the inviter as the room's.
TEST_F(XmppRoomServiceProsody, InvitationsAndDeclinesAreRelayed)
{
    zeltest::XmppClient alice(*server, "alice", "wonderland", "a");
    zeltest::XmppClient bob(*server, "bob", "builder", "b");
    ASSERT_TRUE(alice.ready() && bob.ready()) << alice.failure() << bob.failure();
    // The two invitations differ in their reason alone, which is how the one that arrives can be
    // recognised.
    const auto invite = [&](const char *reason) {
        return alice.Send(std::string("<message to='") + kRoom + "'><x xmlns='http://jabber.org/protocol/muc#user'><invite to='" + bob.jid() +
                          "'><reason>" + reason + "</reason></invite></x></message>");
    };
    ASSERT_TRUE(invite("first"));
    // The first must have been heard, and with that refused, before the second is sent. The
    // listener hears both people by their bare JIDs, though the invitation was addressed to bob's
    // full one.
    ASSERT_TRUE(room_.WaitFor(std::string("invite ") + kRoom + " alice@localhost bob@localhost ''"));
    ASSERT_TRUE(invite("second"));
    // This is the first invitation that bob sees at all. If the refused one had been relayed, it
    // would stand here and the check of the reason below would fail.
    const auto relayed = bob.Receive("<invite");
    ASSERT_TRUE(relayed.has_value()) << bob.failure();
    EXPECT_NE(relayed->find(std::string("from='") + kRoom + "'"), std::string::npos) << *relayed;
    // Inside the invitation the inviter appears with her full JID, while the message around it
    // comes from the room.
    EXPECT_NE(relayed->find("from='" + alice.jid() + "'"), std::string::npos) << *relayed;
    EXPECT_NE(relayed->find("<reason>second</reason>"), std::string::npos) << *relayed; // the refused first never came
    ASSERT_TRUE(bob.Send(std::string("<message to='") + kRoom + "'><x xmlns='http://jabber.org/protocol/muc#user'><decline to='" + alice.jid() +
                         "'><reason>busy</reason></decline></x></message>"));
    // The decline takes the opposite way: bob sends it to the room, and alice gets it from the
    // room with bob named inside. The listener has no part in it here.
    const auto declined = alice.Receive("<decline");
    ASSERT_TRUE(declined.has_value()) << alice.failure();
    EXPECT_NE(declined->find(std::string("from='") + kRoom + "'"), std::string::npos) << *declined;
    EXPECT_NE(declined->find("from='" + bob.jid() + "'"), std::string::npos) << *declined;
    EXPECT_NE(declined->find("<reason>busy</reason>"), std::string::npos) << *declined;
}

// The disco#info of a hosted room comes from the room listener: the room's identity named by it,
// its features and its configuration as an information form; a room the listener does not know,
// and an occupant of a room, are not served.
TEST_F(XmppRoomServiceProsody, RoomsDescribedByTheirListener)
{
    zeltest::XmppClient alice(*server, "alice", "wonderland", "a");
    ASSERT_TRUE(alice.ready()) << alice.failure();
    ASSERT_TRUE(alice.Send(std::string("<iq type='get' id='d1' to='") + kRoom + "'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>"));
    const auto lobby = alice.Receive("id='d1'");
    ASSERT_TRUE(lobby.has_value()) << alice.failure();
    for (const char *part : {"type='result'", "category='conference'", "type='text'", "name='The lobby'", "var='http://jabber.org/protocol/muc'",
                             "xmlns='jabber:x:data'", "var='muc#roomconfig_roomname'", "<value>The lobby</value>"})
        EXPECT_NE(lobby->find(part), std::string::npos) << part << " in " << *lobby;
    EXPECT_EQ(lobby->find("tesmo"), std::string::npos) << *lobby; // the component's own identities are not the room's
    // Both rounds use the id d2, which works because the answer to the first is read before the
    // second is sent.
    for (const std::string &to : {std::string("closed@component.localhost"), std::string(kRoom) + "/al"}) {
        ASSERT_TRUE(alice.Send("<iq type='get' id='d2' to='" + to + "'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>"));
        const auto refused = alice.Receive("id='d2'");
        ASSERT_TRUE(refused.has_value()) << alice.failure();
        EXPECT_NE(refused->find("<service-unavailable"), std::string::npos) << to << *refused;
    }
}

// ---- searches of the hosted rooms ----

std::string Describe(const ZelSearchFieldDescription *d) { return zeltest::DescribeSearchField(d); }
// The two overloads let Answers::Result write descriptions and records with the same call; the
// texts themselves come from the shared test helpers.
std::string Describe(const ZelSearchRecord *r) { return zeltest::DescribeSearchRecord(r); }

// Turns the answers to searches into text and lets the test wait for them. Fields and Result share
// one list, so the position in got follows the order in which the answers came in.
struct Answers {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> got;
    void Add(std::string text)
    {
        std::lock_guard<std::mutex> lock(m);
        got.push_back(std::move(text));
        cv.notify_all();
    }
    // Counts the answers since the test began and not new ones: after a first answer, waiting for
    // the next means passing 2.
    bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, 20s, [&] { return got.size() >= n; });
    }
    static void Fields(const ZelString *service, const ZelSearchFields *fields, void *data)
    {
        std::string text = Str(service) + " " + std::to_string(fields->result);
        for (ZelSizeT n = 0; n < ZelVector_ZelSearchFieldSize(&fields->searchFields); ++n)
            text += " " + Str(&ZelVector_ZelSearchFieldAt(&fields->searchFields, n)->name);
        // data is the Answers object that the test passed along with its request, so that object
        // has to live until the answer has come.
        static_cast<Answers *>(data)->Add(text);
    }
    // Writes service, result and count, then the descriptions and the records, with a bar before
    // each of the two groups. An empty group still leaves its bar, so the parts stay recognisable.
    static void Result(const ZelAdvancedSearchQuery *query, const ZelSearchResult *result, void *data)
    {
        std::string text = Str(&query->service) + " " + std::to_string(result->result) + " " + std::to_string(result->count) + " |";
        for (ZelSizeT n = 0; n < ZelVector_ZelSearchFieldDescriptionSize(&result->descriptions); ++n)
            text += " " + Describe(ZelVector_ZelSearchFieldDescriptionAt(&result->descriptions, n));
        text += " |";
        for (ZelSizeT n = 0; n < ZelVector_ZelSearchRecordSize(&result->records); ++n) text += " " + Describe(ZelVector_ZelSearchRecordAt(&result->records, n));
        static_cast<Answers *>(data)->Add(text);
    }
};

// Our own client against the rooms we host: its walk learns the component's directory and
// advanced forms (room and message kinds), an advanced search without a service goes to the
// component and comes back with nested records, several values and nested descriptions as the
// room gave them ("id" named "jid"), and a request to one room asks about its messages.
TEST_F(XmppRoomServiceProsody, AdvancedSearchOfTheHostedRooms)
{
    // Client returns after the walk is over, so the forms are already known and the lists below
    // can be read without a further wait.
    ZelXmppService *c = Client(ZEL_XMPPSERVICEROLE_Client);
    ASSERT_NE(c, nullptr) << server->log();
    EXPECT_TRUE(room_.WaitFor("advanced fields alice@localhost"));
    ZelSignalingService *ci = ZelXmppServiceGetInterface(c);
    // The component offers both kinds, and the same advanced form is expected for both; just the
    // simple form differs, as noted below.
    for (ZelUint kind : {ZEL_SEARCHTYPE_Room, ZEL_SEARCHTYPE_Message}) {
        ZelVector_ZelSearchServiceInfo list;
        ZelVector_ZelSearchServiceInfoConstruct(&list, ZelAllocatorGetDefault());
        ASSERT_TRUE(ci->ops->GetSearchServicesByType(ci, kind, &list));
        ASSERT_EQ(ZelVector_ZelSearchServiceInfoSize(&list), 1u) << kind;
        const ZelSearchServiceInfo *info = ZelVector_ZelSearchServiceInfoAt(&list, 0);
        EXPECT_EQ(Str(&info->name), zeltest::Prosody::kComponent);
        // The directory form is asked once, for the first kind the component serves.
        EXPECT_EQ(ZelBitSetTest(&info->supported, ZEL_SEARCHSERVICE_Simple), kind == ZEL_SEARCHTYPE_Room) << kind;
        EXPECT_TRUE(ZelBitSetTest(&info->supported, ZEL_SEARCHSERVICE_Advanced)) << kind;
        std::string names;
        for (ZelSizeT n = 0; n < ZelVector_ZelSearchFieldSize(&info->advancedFields); ++n)
            names += Str(&ZelVector_ZelSearchFieldAt(&info->advancedFields, n)->name) + " ";
        // The room calls its first field "id". Our client reports it as "jid", here as well as in
        // the field to sort by and in the records.
        EXPECT_EQ(names, "jid open ");
        ASSERT_EQ(ZelVector_ZelSearchFieldDescriptionSize(&info->returnFields), 1u);
        // Read as name, label and type with a colon between them, then "multi" for several values
        // and the nested descriptions in braces.
        EXPECT_EQ(Describe(ZelVector_ZelSearchFieldDescriptionAt(&info->returnFields, 0)), "members:Members:1:multi{nick:Nick:0}");
        ASSERT_EQ(ZelVector_ZelSearchFieldDescriptionSize(&info->orderByFields), 1u);
        EXPECT_EQ(Describe(ZelVector_ZelSearchFieldDescriptionAt(&info->orderByFields, 0)), "jid:Room id:0");
        ZelVector_ZelSearchServiceInfoDestruct(&list);
    }

    ZelSearchManagement *search = ci->ops->GetSearchManagement(ci);
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelXmppAdvancedSearchFieldType field;
    ASSERT_NE(ZelXmppAdvancedSearchFieldTypeConstructWithValues(&field, "name", "lob", a), nullptr);
    ZelAdvancedSearchFind find;
    ASSERT_NE(ZelXmppAdvancedSearchFindChoiceConstructField(&find, &field, a), nullptr);
    ZelVector_ZelAdvancedSearchReturnField returns;
    ZelVector_ZelAdvancedSearchReturnFieldConstruct(&returns, a);
    ZelXmppAdvancedSearchReturnFieldType members;
    ASSERT_NE(ZelXmppAdvancedSearchReturnFieldTypeConstructWithValues(&members, "members", a), nullptr);
    ASSERT_TRUE(ZelVector_ZelAdvancedSearchReturnFieldPushBack(&returns, &members));
    Answers answers;
    ZelAdvancedSearchQuery query;
    // The null in second place leaves the service open, and the request then goes to the component
    // found by the walk. The callback and the object it writes to are part of the query.
    ASSERT_NE(ZelAdvancedSearchQueryConstruct(&query, nullptr, &find, &returns, nullptr, ZEL_SEARCHTYPE_Room, Answers::Result, &answers, a), nullptr);
    ASSERT_TRUE(search->ops->SendRequestAdvanced(search, &query, 3, 20));
    ASSERT_TRUE(answers.WaitFor(1)) << server->log();
    EXPECT_TRUE(room_.WaitFor("advanced search alice@localhost name=lob 3/20 returns 1"));
    // Result 0 and the listener's total of 7, followed by the descriptions and one record. The
    // number in brackets is a field's count; nested records stand in square brackets, parted by
    // semicolons, and several values are parted by commas.
    EXPECT_EQ(answers.got[0], std::string(zeltest::Prosody::kComponent) +
                                  " 0 7 | members:Members:1:multi{nick:Nick:0} | jid(1)=lobby members(2)=[nick(1)=al; nick(1)=bo] topics(1)=tea,cake");

    ZelString room;
    ZelStringConstructCStr(&room, kRoom, a);
    // With a room given, the question goes to that room and not to the component, and the listener
    // hears it as a request for message fields.
    ASSERT_TRUE(search->ops->GetFieldsAdvanced(search, &room, ZEL_SEARCHTYPE_Message, Answers::Fields, &answers));
    // The answer to the search is already in the list, so this one is the second.
    ASSERT_TRUE(answers.WaitFor(2));
    EXPECT_EQ(answers.got[1], std::string(kRoom) + " 0 body");
    EXPECT_TRUE(room_.WaitFor(std::string("message fields ") + kRoom + " alice@localhost"));
    ZelStringDestruct(&room);
    // Released after both answers have been seen, the query before the parts it was made from.
    ZelAdvancedSearchQueryDestruct(&query);
    ZelXmppAdvancedSearchReturnFieldTypeDestruct(&members);
    ZelVector_ZelAdvancedSearchReturnFieldDestruct(&returns);
    ZelXmppAdvancedSearchFindChoiceDestruct(&find);
    ZelXmppAdvancedSearchFieldTypeDestruct(&field);
}

// ---- hellos ----

// What a hello listener heard: "<sender> <type> <component name>".
struct Hellos {
    // First member, so that Hello can cast the listener pointer back to Hellos.
    ZelXmppHelloListener base{&kOps};
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> heard;
    // Takes the hello apart through the implementation types and stores one line of text. The
    // unpacking is done before the lock is taken, so the lock covers just the list and the
    // notification.
    static void Hello(ZelXmppHelloListener *l, const ZelString *sender, const ZelXmppHelloHello *hello)
    {
        auto *h = reinterpret_cast<Hellos *>(l);
        const ZelXmppHelloHelloImpl *impl = ZelXmppHelloHelloGetImpl_(hello);
        const ZelXmppHelloHelloS0Impl *s0 = ZelXmppHelloHelloS0GetImpl_(&impl->S0);
        const ZelComponentPropertiesImpl *p = ZelComponentPropertiesGetImpl_(&s0->props);
        // A hello may come without component properties. The null is carried on instead of being
        // followed, and the name is then written as "-".
        const ZelComponentPropertiesS0Impl *ps0 = p != nullptr ? ZelComponentPropertiesS0GetImpl_(&p->content) : nullptr;
        std::lock_guard<std::mutex> lock(h->m);
        // The lowest presence bit tells whether a name was set at all, so properties without a
        // name also give "-" and not an empty text.
        h->heard.push_back(Str(sender) + " " + Str(&ZelXmppHelloHelloAttrsGetImpl_(&impl->attrs)->type) + " " +
                           (ps0 != nullptr && (ps0->presence[0] & 1u) != 0 ? Str(&ps0->name) : "-"));
        h->cv.notify_all();
    }
    bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, 20s, [&] { return heard.size() >= n; });
    }
    static constexpr ZelXmppHelloListenerOps kOps = {Hello};
};

// The assertions end just this function and not the test that calls it, which is possible because
// it returns nothing. The properties are a local object, released once they have been handed to
// the service.
void SetComponentName(ZelSignalingService *i, const char *name)
{
    ZelComponentProperties p;
    ASSERT_NE(ZelComponentPropertiesConstructDefault(&p, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelComponentPropertiesSetNameCStr(&p, name), nullptr);
    i->ops->SetComponentProperties(i, &p);
    ZelComponentPropertiesDestruct(&p);
}

// The same setup with the component in another role; the tests of this fixture see a services
// component where the others see the room service.
class XmppServicesComponentProsody : public XmppRoomServiceProsody {
protected:
    // The constructor runs before SetUp, which reads the role when it constructs the service.
    XmppServicesComponentProsody() { componentRole_ = ZEL_XMPPSERVICEROLE_Services; }
};

// A room-role walk that finds a services component asks it who it is; the services component
// answers with its hello: its role "svcs" and its component properties.
TEST_F(XmppServicesComponentProsody, RoomRoleIdentifiesAServicesComponent)
{
    // Set before the client logs in, because the hello that answers its walk has to carry this
    // name already.
    SetComponentName(i_, "services-box");
    Hellos hellos;
    // The listener goes in with the call, since the walk runs inside Client and the answer may
    // arrive before it returns.
    ASSERT_NE(Client(ZEL_XMPPSERVICEROLE_Room, &hellos.base), nullptr) << server->log();
    ASSERT_TRUE(hellos.WaitFor(1)) << server->log();
    EXPECT_EQ(hellos.heard[0], std::string(zeltest::Prosody::kComponent) + " svcs services-box");
}

// A services-role walk greets the room component it finds with its own hello.
TEST_F(XmppRoomServiceProsody, ServicesRoleGreetsTheRoomComponent)
{
    Hellos hellos;
    // The component is already logged in at this point, but the greeting is caused by alice's
    // walk, which starts below, so the listener is early enough.
    i_->ops->SetHelloListener(i_, &hellos.base);
    ASSERT_NE(Client(ZEL_XMPPSERVICEROLE_Services), nullptr) << server->log();
    ASSERT_TRUE(hellos.WaitFor(1)) << server->log();
    // The sender is alice with the resource that Client sets, the type is that of her services
    // role, and the "-" is there because no component name was set for her.
    EXPECT_EQ(hellos.heard[0], "alice@localhost/a svcs -");
}

} // namespace xmpproomservice
