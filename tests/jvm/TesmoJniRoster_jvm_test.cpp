// The roster, presence and search natives from Java: two users of one VM signed in to a Prosody
// of the test's own add, admit and remove each other and read their roster; the search answers
// reach the user's Java peer as lists of new records (empty for none, the total unsigned); a
// user that is not signed in sends nothing.
#include <gtest/gtest.h>
#include <jni.h>

#include <memory>
#include <string>

#include "Os/ZelMemory.h"
#include "Client/ZelClient.h"
#include "TesmoClient/Internal/TesmoContact.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniSearch.h"
#include "TesmoClient/TesmoUserSearch.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelWaitUntil.h"
#include "jvm/TesmoJniEndpointJvm.h"
#include "jvm/TesmoJniJvm.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "common/ZelLogCapture.h"
#include "xmpp/ZelProsody.h"
#include "xmpp/ZelRemoteDetached.h"
#include "xmpp/ZelXmppUserProbe.h"

namespace {

using namespace zeltest;

constexpr char kPresence[] = "Lcom/tesmo/TesmoClient/Endpoint/TesmoContact$TesmoContactPresenceState;";

class TesmoJniRosterJvm : public TesmoJniEndpointJvm {
protected:
    bool Boolean(jobject o, const char *method, const char *signature, ...)
    {
        jclass cls = env_->GetObjectClass(o);
        jmethodID id = env_->GetMethodID(cls, method, signature);
        env_->DeleteLocalRef(cls);
        va_list args;
        va_start(args, signature);
        const jboolean r = env_->CallBooleanMethodV(o, id, args);
        va_end(args);
        const bool thrown = env_->ExceptionCheck();
        if (thrown) {
            env_->ExceptionDescribe();
            env_->ExceptionClear();
        }
        EXPECT_FALSE(thrown) << method;
        return r == JNI_TRUE;
    }
    jobject NewList()
    {
        jclass cls = env_->FindClass("java/util/ArrayList");
        jobject list = env_->NewObject(cls, env_->GetMethodID(cls, "<init>", "()V"));
        env_->DeleteLocalRef(cls);
        return list;
    }
    jint Size(jobject list)
    {
        jclass cls = env_->GetObjectClass(list);
        const jint n = env_->CallIntMethod(list, env_->GetMethodID(cls, "size", "()I"));
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(cls);
        return n;
    }
    jobject At(jobject list, jint i)
    {
        jclass cls = env_->GetObjectClass(list);
        jobject o = env_->CallObjectMethod(list, env_->GetMethodID(cls, "get", "(I)Ljava/lang/Object;"), i);
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(cls);
        return o;
    }
    void Add(jobject list, jobject o)
    {
        jclass cls = env_->GetObjectClass(list);
        env_->CallBooleanMethod(list, env_->GetMethodID(cls, "add", "(Ljava/lang/Object;)Z"), o);
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(cls);
    }
    std::string Describe(jobject contact)
    {
        auto s = static_cast<jstring>(env_->CallStaticObjectMethod(
            users_, env_->GetStaticMethodID(users_, "Describe", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoContact;)Ljava/lang/String;"), contact));
        EXPECT_FALSE(env_->ExceptionCheck());
        std::string out = Utf8(env_, s);
        TesmoJniDelete(env_, s);
        return out;
    }
    jobject LastResults()
    {
        return env_->GetStaticObjectField(users_, env_->GetStaticFieldID(users_, "lastResults", "Ljava/util/ArrayList;"));
    }
    jobject Field(jobject o, const char *name, const char *signature)
    {
        jclass cls = env_->GetObjectClass(o);
        jobject v = env_->GetObjectField(o, env_->GetFieldID(cls, name, signature));
        EXPECT_FALSE(env_->ExceptionCheck()) << name;
        env_->DeleteLocalRef(cls);
        return v;
    }
    std::string Str(jobject o, const char *name)
    {
        auto s = static_cast<jstring>(Field(o, name, "Ljava/lang/String;"));
        std::string out = Utf8(env_, s);
        TesmoJniDelete(env_, s);
        return out;
    }
};

// ZelString of a text, for records built by hand.
struct ZText {
    explicit ZText(const char *text) { ZelStringConstructCStr(&s, text, ZelAllocatorGetDefault()); }
    ~ZText() { ZelStringDestruct(&s); }
    ZText(const ZText &) = delete;
    ZText &operator=(const ZText &) = delete;
    ZelString s;
};

// The answers of the searches as the service gives them to the user: every record a new Java
// object (texts without buffer as "", the flags and numbers as they are, each entry enclosed by
// its record), an answer without records an empty list, and the total of matches unsigned (the
// largest 32-bit count as 4294967295, not -1). Favourite and recent rooms come without text
// and total.
TEST_F(TesmoJniRosterJvm, SearchAnswersReachTheUsersPeerAsListsOfNewRecords)
{
    jobject endpoint = NewEndpoint();
    jobject user = NewUser(endpoint);
    ZelSharedPtr *native = TesmoJniHandle(Pointer(user));
    ZelAllocator *a = ZelAllocatorGetDefault();

    ZelVector_TesmoRoomInfo rooms;
    ZelVector_TesmoRoomInfoConstruct(&rooms, a);
    ZText id("standup@conference.localhost"), owner("alice@localhost");
    ZelVector_ZelString owners;
    ZelVector_ZelStringConstruct(&owners, a);
    ZelVector_ZelStringPushBack(&owners, &owner.s);
    ZelString bare;
    ZelStringConstructDefault(&bare, a);
    ZelVector_ZelStringPushBack(&owners, &bare);
    TesmoRoomInfo room;
    ASSERT_NE(TesmoRoomInfoConstruct(&room, &id.s, nullptr, nullptr, nullptr, TESMO_ROOMTYPE_Topic, true, false, -3, &owners, nullptr, nullptr,
                                     -1, a),
              nullptr);
    ZelVector_TesmoRoomInfoPushBack(&rooms, &room);
    TesmoRoomInfoDestruct(&room);
    ZelVector_ZelStringDestruct(&owners);
    ZelStringDestruct(&bare);
    ZText text("stand");
    TesmoUserJniOnRoomSearchResults_(native, &text.s, TESMO_USERSEARCHRESULT_OK, &rooms, 4294967295u);
    EXPECT_EQ(UserEvents(), "OnRoomSearchResults [stand] TESMO_USERSEARCHRESULT_OK [standup@conference.localhost] 4294967295");
    jobject results = LastResults();
    ASSERT_EQ(Size(results), 1);
    jobject info = At(results, 0);
    ASSERT_TRUE(env_->IsInstanceOf(info, TesmoJniGetClassTesmoRoomInfo()));
    for (const char *empty : {"name", "description", "language"}) EXPECT_EQ(Str(info, empty), "") << empty;
    jclass infoClass = TesmoJniGetClassTesmoRoomInfo();
    EXPECT_TRUE(env_->GetBooleanField(info, env_->GetFieldID(infoClass, "IsPublic", "Z")));
    EXPECT_FALSE(env_->GetBooleanField(info, env_->GetFieldID(infoClass, "IsFavorite", "Z")));
    EXPECT_EQ(env_->GetIntField(info, env_->GetFieldID(infoClass, "numUsers", "I")), -3);
    EXPECT_EQ(env_->GetLongField(info, env_->GetFieldID(infoClass, "creationTime", "J")), -1);
    EXPECT_EQ(Text(env_, Field(info, "type", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomType;")), "TESMO_ROOMTYPE_Topic");
    jobject ownerList = Field(info, "ownerList", "Ljava/util/ArrayList;");
    EXPECT_EQ(Text(env_, ownerList), "[alice@localhost, ]");
    jobject messages = Field(info, "messageList", "Ljava/util/ArrayList;");
    EXPECT_EQ(Size(messages), 0);
    for (jobject o : {messages, ownerList, info, results}) env_->DeleteLocalRef(o);
    ZelVector_TesmoRoomInfoDestruct(&rooms);

    // A user with two e-mail entries: each entry's enclosing object is its record.
    ZelVector_TesmoContactInfo contacts;
    ZelVector_TesmoContactInfoConstruct(&contacts, a);
    TesmoContactInfo contact;
    ASSERT_NE(TesmoContactInfoConstruct(&contact, "bob@localhost", a), nullptr);
    for (const char *address : {"bob@example.test", "b@example.test"}) {
        TesmoContactInfoProperty p;
        ZelStringConstructCStr(&p.value, address, a);
        ZelVector_ZelStringConstruct(&p.types, a);
        ZText work("work");
        ZelVector_ZelStringPushBack(&p.types, &work.s);
        ZelVector_TesmoContactInfoPropertyPushBack(&contact.emails, &p);
        ZelVector_ZelStringDestruct(&p.types);
        ZelStringDestruct(&p.value);
    }
    contact.timestamp = INT64_MAX;
    ZelVector_TesmoContactInfoPushBack(&contacts, &contact);
    TesmoContactInfoDestruct(&contact);
    ZText who("bob");
    TesmoUserJniOnUserSearchResults_(native, &who.s, TESMO_USERSEARCHRESULT_OK, &contacts, 7);
    ZelVector_TesmoContactInfoDestruct(&contacts);
    results = LastResults();
    jobject found = At(results, 0);
    ASSERT_TRUE(env_->IsInstanceOf(found, TesmoJniGetClassTesmoContactInfo()));
    EXPECT_EQ(env_->GetLongField(found, env_->GetFieldID(TesmoJniGetClassTesmoContactInfo(), "timestamp", "J")), INT64_MAX);
    jobject emails = Field(found, "emails", "Ljava/util/ArrayList;");
    ASSERT_EQ(Size(emails), 2);
    for (jint i = 0; i < 2; ++i) {
        jobject e = At(emails, i);
        EXPECT_EQ(Str(e, "value"), i == 0 ? "bob@example.test" : "b@example.test");
        jobject owner = CallObject(e, "GetContactInfo", "()Lcom/tesmo/TesmoClient/Endpoint/TesmoContactInfo;");
        EXPECT_TRUE(env_->IsSameObject(owner, found));
        EXPECT_EQ(Text(env_, Field(e, "types", "Ljava/util/ArrayList;")), "[work]");
        for (jobject o : {owner, e}) env_->DeleteLocalRef(o);
    }
    for (jobject o : {emails, found, results}) env_->DeleteLocalRef(o);

    // No records: an empty list, whatever the result; the favourites and the recent rooms.
    TesmoUserJniOnUserSearchResults_(native, &who.s, TESMO_USERSEARCHRESULT_NoRecords, nullptr, 0);
    TesmoUserJniOnFavoriteRoomResults_(native, TESMO_USERSEARCHRESULT_NoResponse, nullptr);
    TesmoUserJniOnRecentRoomResults_(native, TESMO_USERSEARCHRESULT_OK, nullptr);
    EXPECT_EQ(UserEvents(), "OnRoomSearchResults [stand] TESMO_USERSEARCHRESULT_OK [standup@conference.localhost] 4294967295|"
                            "OnUserSearchResults [bob] TESMO_USERSEARCHRESULT_OK [bob@localhost] 7|"
                            "OnUserSearchResults [bob] TESMO_USERSEARCHRESULT_NoRecords [] 0|"
                            "OnFavoriteRoomResults TESMO_USERSEARCHRESULT_NoResponse []|OnRecentRoomResults TESMO_USERSEARCHRESULT_OK []");
    Destroy(user);
    Destroy(endpoint);
    for (jobject o : {user, endpoint}) env_->DeleteLocalRef(o);
}

// Before a login nothing reaches the service: every request native answers false and no answer
// comes; the roster is empty and still true, a presence is not published.
TEST_F(TesmoJniRosterJvm, AUserNotSignedInSendsNothing)
{
    jobject endpoint = NewEndpoint();
    jobject user = NewUser(endpoint);
    jstring text = TesmoJniString(env_, "bob@localhost");
    constexpr char kSearch[] = "(Ljava/lang/String;IILcom/tesmo/TesmoClient/Endpoint/TesmoUser$IRoomSearch;)Z";
    for (const char *search : {"SearchRooms", "SearchRoomsWithName", "SearchRoomsWithOwner", "SearchRoomsWithSubject", "SearchConversationRooms",
                               "SearchTopicRooms"})
        EXPECT_FALSE(Boolean(user, search, kSearch, text, 0, 10, nullptr)) << search;
    EXPECT_FALSE(Boolean(user, "SearchUsers", "(Ljava/lang/String;IILcom/tesmo/TesmoClient/Endpoint/TesmoUser$IUserSearch;)Z", text, 0, 10,
                         nullptr));
    EXPECT_FALSE(Boolean(user, "GetFavoriteRooms", "(IILcom/tesmo/TesmoClient/Endpoint/TesmoUser$IRoomList;)Z", 0, 10, nullptr));
    EXPECT_FALSE(Boolean(user, "GetRecentRooms", "(IILcom/tesmo/TesmoClient/Endpoint/TesmoUser$IRoomList;)Z", 0, 10, nullptr));
    jobject fields = NewList(), relations = NewList(), values = NewList();
    Add(values, text);
    EXPECT_FALSE(Boolean(user, "AdvancedSearchRooms",
                         "(Ljava/util/ArrayList;Ljava/util/ArrayList;Ljava/util/ArrayList;Ljava/lang/String;II"
                         "Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$IRoomSearch;)Z",
                         fields, relations, values, text, 0, 10, nullptr));
    EXPECT_FALSE(Boolean(user, "AdvancedSearchUsers",
                         "(Ljava/util/ArrayList;Ljava/util/ArrayList;Ljava/lang/String;IILcom/tesmo/TesmoClient/Endpoint/TesmoUser$IUserSearch;)Z",
                         fields, values, text, 0, 10, nullptr));
    for (const char *op : {"AddRosterContact", "RemoveRosterContact", "AllowSubscriber", "BlockSubscriber"})
        EXPECT_FALSE(Boolean(user, op, "(Ljava/lang/String;)Z", text)) << op;
    EXPECT_FALSE(Boolean(user, "GetContact", "(Ljava/lang/String;Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$IGetContact;)Z", text, nullptr));
    jobject available = StaticField(env_->FindClass("com/tesmo/TesmoClient/Endpoint/TesmoContact$TesmoContactPresenceState"),
                                    "TESMO_CONTACTPRESENCESTATE_Available", kPresence);
    EXPECT_FALSE(Boolean(user, "UpdatePresence", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoContact$TesmoContactPresenceState;Ljava/lang/String;)Z",
                         available, text));
    jobject roster = NewList();
    EXPECT_TRUE(Boolean(user, "GetCurrentRoster", "(Ljava/util/ArrayList;)Z", roster));
    EXPECT_EQ(Size(roster), 0);
    EXPECT_EQ(UserEventCount(), 0) << UserEvents();
    for (jobject o : {roster, available, values, relations, fields, static_cast<jobject>(text)}) env_->DeleteLocalRef(o);
    Destroy(user);
    Destroy(endpoint);
    for (jobject o : {user, endpoint}) env_->DeleteLocalRef(o);
}

// Two users of one VM, each of its own endpoint, signed in to a Prosody of the test's own with
// their contact listeners registered from Java.
class TesmoJniRosterProsody : public TesmoJniRosterJvm {
protected:
    void SetUp() override
    {
        TesmoJniRosterJvm::SetUp();
        if (HasFatalFailure()) return;
        ZEL_REQUIRE_PEER(ProgramExists("prosody") && ProgramExists("openssl"), "prosody and openssl (tools/install-deps.sh)");
        server_ = std::make_unique<Prosody>();
        ASSERT_TRUE(server_->ready()) << server_->log();
        const char *names[2] = {"alice@localhost", "bob@localhost"}, *passwords[2] = {"wonderland", "builder"};
        for (int i = 0; i < 2; ++i) {
            endpoint_[i] = NewEndpoint();
            user_[i] = NewUser(endpoint_[i]);
            ASSERT_NE(Pointer(user_[i]), 0);
            WatchUserRecord(&userWeak_[i], TesmoJniHandle(Pointer(user_[i])));
            jstring list = env_->NewStringUTF(server_->certPath().c_str());
            env_->CallVoidMethod(user_[i], env_->GetMethodID(users_, "SetCA", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"),
                                 nullptr, list, nullptr);
            ASSERT_FALSE(env_->ExceptionCheck());
            env_->DeleteLocalRef(list);
            ASSERT_TRUE(Boolean(user_[i], "RegisterContactEventListener",
                                "(Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$IContactEventListener;)Z", nullptr));
            ASSERT_TRUE(Login(user_[i], names[i], passwords[i], "localhost", server_->c2sPort(), "xmpp"));
            ASSERT_TRUE(WaitFor("OnLoginComplete TESMO_USERLOGINRESULT_OK", i + 1)) << UserEvents() << server_->log();
        }
    }
    // No contact event runs past the unregistration; each user goes once its server sessions
    // have ended, then the endpoints.
    void TearDown() override
    {
        // Each signed-in user's service is destroyed once it lets go of its last holder, which
        // may be after the user and the endpoint are gone here: the test ends when both are.
        ZelLogCapture log;
        int services = 0;
        for (int i = 0; i < 2; ++i) {
            if (user_[i] == nullptr) continue;
            EXPECT_TRUE(Boolean(user_[i], "UnregisterContactEventListener", "()Z"));
            auto *u = static_cast<TesmoUserImpl *>(ZelSharedPtrGet(TesmoJniHandle(Pointer(user_[i]))));
            services += u->service != nullptr && u->xmppServiceHeld;
            if (Boolean(user_[i], "Logout", "()Z")) {
                EXPECT_TRUE(WaitFor("OnLoggedOut", 1 + i)) << UserEvents();
                // The stack goes only once the server's close has reached the transport.
                ZelSignalingService *s = u->service;
                if (s != nullptr && u->xmppServiceHeld) {
                    auto *x = reinterpret_cast<ZelXmppService *>(reinterpret_cast<char *>(s) - offsetof(ZelXmppService, iface));
                    if (ZelRemoteEntity *r = x->connection.remote) EXPECT_TRUE(WaitUntilRemoteDetached(r));
                }
            }
            EXPECT_TRUE(WaitUntil([&] { return !HoldsSessions(i); }));
            Destroy(user_[i]);
            EXPECT_TRUE(WaitUntil([&] {
                System("gc");
                return ZelSharedPtrRefCountGetUseCount(userWeak_[i].ref) == 0 && ZelSharedPtrRefCountGetWeakCount(userWeak_[i].ref) == 1;
            }));
            ZelWeakPtrRelease(&userWeak_[i], "TesmoJniRosterProsody");
        }
        for (jobject e : endpoint_)
            if (e != nullptr) Destroy(e);
        ZelClientWaitForDeferredDestructions_();
        EXPECT_TRUE(WaitUntil([&] { return log.Count("Destructing ZelXmppService") == static_cast<size_t>(services); }));
        server_.reset();
        TesmoJniRosterJvm::TearDown();
    }
    // Whether the user's record, while it lives (a Java user let go of leaves it to its calls),
    // still holds call sessions.
    bool HoldsSessions(int i)
    {
        TesmoUser own;
        if (ZelWeakPtrLock(&userWeak_[i], &own) == nullptr) return false;
        const bool any = UserHoldsSessions(&own);
        ZelSharedPtrDestruct(&own);
        return any;
    }
    // The events so far that start with the text.
    int Count(const std::string &prefix)
    {
        const std::string all = "|" + UserEvents();
        int n = 0;
        for (size_t at = all.find("|" + prefix); at != std::string::npos; at = all.find("|" + prefix, at + 1)) ++n;
        return n;
    }
    // Waits for `count` events that start with the text.
    bool WaitFor(const std::string &prefix, int count = 1)
    {
        return WaitUntil([&] { return Count(prefix) >= count; });
    }
    jobject Presence(const char *name)
    {
        jclass cls = env_->FindClass("com/tesmo/TesmoClient/Endpoint/TesmoContact$TesmoContactPresenceState");
        jobject o = StaticField(cls, name, kPresence);
        env_->DeleteLocalRef(cls);
        return o;
    }
    bool Presence(int i, const char *state, const char *status)
    {
        jobject p = Presence(state);
        jstring s = TesmoJniString(env_, status);
        const bool r =
            Boolean(user_[i], "UpdatePresence", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoContact$TesmoContactPresenceState;Ljava/lang/String;)Z",
                    p, s);
        for (jobject o : {p, static_cast<jobject>(s)}) env_->DeleteLocalRef(o);
        return r;
    }
    bool WithId(int i, const char *method, const char *id)
    {
        jstring s = TesmoJniString(env_, id);
        const bool r = Boolean(user_[i], method, "(Ljava/lang/String;)Z", s);
        env_->DeleteLocalRef(s);
        return r;
    }
    bool GetContact(int i, const char *id)
    {
        jstring s = TesmoJniString(env_, id);
        const bool r = Boolean(user_[i], "GetContact", "(Ljava/lang/String;Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$IGetContact;)Z", s, nullptr);
        env_->DeleteLocalRef(s);
        return r;
    }

    std::unique_ptr<Prosody> server_;
    jobject endpoint_[2] = {};
    jobject user_[2] = {};
    TesmoUser userWeak_[2] = {};
};

// Alice adds Bob, who admits her: his presence and status reach her Java peer, her roster read
// from Java then holds him alone (never herself), her own list's contacts are kept ahead of it,
// a look-up of his contact answers, and his removal is told by id. A presence published as
// Unavailable reaches the other side as that state; a directory search without matches answers
// with an empty list.
TEST_F(TesmoJniRosterProsody, ARosterContactIsAddedAdmittedReadLookedUpAndRemovedFromJava)
{
    ASSERT_TRUE(Presence(0, "TESMO_CONTACTPRESENCESTATE_Available", ""));
    ASSERT_TRUE(Presence(1, "TESMO_CONTACTPRESENCESTATE_Away", "at lunch"));
    ASSERT_TRUE(WithId(0, "AddRosterContact", "bob@localhost"));
    ASSERT_TRUE(WaitFor("OnUpdateRosterContact alice@localhost Unavailable [] Unavailable AwaitingApproval")) << UserEvents();
    ASSERT_TRUE(WithId(1, "AllowSubscriber", "alice@localhost"));
    ASSERT_TRUE(WaitFor("OnUpdateRosterContact bob@localhost Away [at lunch]")) << UserEvents();

    jobject roster = NewList();
    ASSERT_TRUE(Boolean(user_[0], "GetCurrentRoster", "(Ljava/util/ArrayList;)Z", roster));
    ASSERT_EQ(Size(roster), 1) << Text(env_, roster);
    jobject bob = At(roster, 0);
    EXPECT_TRUE(env_->IsInstanceOf(bob, TesmoJniGetClassTesmoContact()));
    // The roster keeps the first record it heard of each contact (his presence reached Alice
    // through the event alone).
    EXPECT_EQ(Str(bob, "id"), "bob@localhost");

    // The native's own list is in and out: a contact of the caller's, a copy of it, the roster;
    // a null element is left out.
    jobject own = NewList();
    jclass contactClass = TesmoJniGetClassTesmoContact();
    jobject carol = env_->NewObject(contactClass, env_->GetMethodID(contactClass, "<init>", "()V"));
    jstring carolId = TesmoJniString(env_, "carol@localhost");
    env_->SetObjectField(carol, env_->GetFieldID(contactClass, "id", "Ljava/lang/String;"), carolId);
    Add(own, carol);
    Add(own, nullptr);
    EXPECT_TRUE(env_->CallBooleanMethod(user_[0], env_->GetMethodID(TesmoJniGetClassTesmoUser(), "GetCurrentRosterNative", "(JLjava/util/ArrayList;)Z"),
                                        Pointer(user_[0]), own));
    ASSERT_FALSE(env_->ExceptionCheck());
    ASSERT_EQ(Size(own), 4);
    jobject copy = At(own, 2), last = At(own, 3);
    EXPECT_FALSE(env_->IsSameObject(copy, carol));
    EXPECT_EQ(Str(copy, "id"), "carol@localhost");
    EXPECT_EQ(Str(last, "id"), "bob@localhost");
    for (jobject o : {last, copy, static_cast<jobject>(carolId), carol, own, bob, roster}) env_->DeleteLocalRef(o);

    ASSERT_TRUE(GetContact(0, "bob@localhost"));
    ASSERT_TRUE(WaitFor("OnGetContactResult bob@localhost ")) << UserEvents();

    const int unavailable = Count("OnUpdateRosterContact bob@localhost Unavailable");
    // The state's name in any letter case (here a text in its place, as the native reads the
    // name alone) publishes its value: Unavailable, 0.
    jstring lower = TesmoJniString(env_, "tesmo_contactpresencestate_UNAVAILABLE"), gone = TesmoJniString(env_, "gone");
    EXPECT_TRUE(Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_UpdatePresenceNative(env_, user_[1], Pointer(user_[1]), lower, gone));
    ASSERT_FALSE(env_->ExceptionCheck());
    for (jobject o : {lower, gone}) env_->DeleteLocalRef(o);
    ASSERT_TRUE(WaitFor("OnUpdateRosterContact bob@localhost Unavailable", unavailable + 1)) << UserEvents();

    ASSERT_TRUE(WithId(0, "RemoveRosterContact", "bob@localhost"));
    ASSERT_TRUE(WaitFor("OnRemoveRosterContact [bob@localhost]")) << UserEvents();
    roster = NewList();
    ASSERT_TRUE(Boolean(user_[0], "GetCurrentRoster", "(Ljava/util/ArrayList;)Z", roster));
    EXPECT_EQ(Size(roster), 0);
    env_->DeleteLocalRef(roster);
    // The server's user directory finds only users with a card, and neither has one: the answer
    // comes with an empty list, never null.
    jstring who = TesmoJniString(env_, "bob");
    ASSERT_TRUE(Boolean(user_[0], "SearchUsers", "(Ljava/lang/String;IILcom/tesmo/TesmoClient/Endpoint/TesmoUser$IUserSearch;)Z", who, 0, 10,
                        nullptr));
    env_->DeleteLocalRef(who);
    ASSERT_TRUE(WaitFor("OnUserSearchResults [bob] TESMO_USERSEARCHRESULT_NoRecords [] 0")) << UserEvents();
    // The server answers a session's requests in order: once a later look-up is answered, so is
    // the removal, and nothing is left in flight for the logout.
    ASSERT_TRUE(GetContact(0, "bob@localhost"));
    ASSERT_TRUE(WaitFor("OnGetContactResult bob@localhost ", 2)) << UserEvents();
}

} // namespace

namespace {

using namespace zeltest;

// The statistics from Java of a room Alice has entered: the room's own object keeps its
// elements first and gains the room's figures; the user's and the endpoint's statistics name the
// room too.
TEST_F(TesmoJniRosterProsody, AnEnteredRoomsStatisticsReachJavaThroughTheRoomTheUserAndTheEndpoint)
{
    jclass calls = env_->FindClass("tesmo/jvmtest/RecordingCalls");
    env_->CallStaticVoidMethod(calls, env_->GetStaticMethodID(calls, "Clear", "()V"));
    ASSERT_FALSE(env_->ExceptionCheck());
    jstring side = env_->NewStringUTF("A");
    jobject listener = env_->NewObject(calls, env_->GetMethodID(calls, "<init>", "(Ljava/lang/String;)V"), side);
    ASSERT_FALSE(env_->ExceptionCheck());
    auto callEvents = [&] {
        auto s = static_cast<jstring>(env_->CallStaticObjectMethod(calls, env_->GetStaticMethodID(calls, "Events", "()Ljava/lang/String;")));
        EXPECT_FALSE(env_->ExceptionCheck());
        std::string out = Utf8(env_, s);
        TesmoJniDelete(env_, s);
        return out;
    };
    auto waitFor = [&](const std::string &event) { return WaitUntil([&] { return callEvents().find(event) != std::string::npos; }); };
    jstring id = env_->NewStringUTF("standup"), request = env_->NewStringUTF("r9");
    ASSERT_TRUE(Boolean(user_[0], "CreateRoomWithId", "(Ljava/lang/String;Ljava/lang/String;Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$IRoomCreated;)Z",
                        id, request, listener));
    ASSERT_TRUE(waitFor("A OnRoomCreated true TESMO_USERROOMCREATERESULT_OK r9")) << callEvents() << server_->log();
    jobject room = env_->GetObjectField(listener, env_->GetFieldID(calls, "room", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom;"));
    ASSERT_NE(room, nullptr);
    ASSERT_TRUE(Boolean(room, "Enter", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$IRoom;)Z", listener));
    ASSERT_TRUE(waitFor("A OnEntered TESMO_ROOMENTERRESULT_OK")) << callEvents() << server_->log();
    const std::string roomId = ZelStringCStr(TesmoRoomGetId(TesmoJniHandle(Pointer(room))));

    // The room's own statistics into an object that already holds a participant.
    jclass roomStatsClass = TesmoJniGetClassTesmoRoomStats(), participantClass = TesmoJniGetClassTesmoParticipantStats();
    jobject stats = env_->NewObject(roomStatsClass, env_->GetMethodID(roomStatsClass, "<init>", "()V"));
    jobject kept = env_->NewObject(participantClass, env_->GetMethodID(participantClass, "<init>", "()V"));
    jstring keptName = TesmoJniString(env_, "kept");
    env_->SetObjectField(kept, env_->GetFieldID(participantClass, "name", "Ljava/lang/String;"), keptName);
    jobject participants = Field(stats, "participantStats", "Ljava/util/ArrayList;");
    Add(participants, kept);
    ASSERT_TRUE(Boolean(room, "GetStats", "(Lcom/tesmo/TesmoClient/Stats/TesmoRoomStats;)Z", stats));
    EXPECT_EQ(Str(stats, "id"), roomId);
    jobject after = Field(stats, "participantStats", "Ljava/util/ArrayList;");
    ASSERT_GE(Size(after), 1);
    jobject first = At(after, 0);
    EXPECT_EQ(Str(first, "name"), "kept");
    for (const char *block : {"rateShaperApp", "rateShaperAudio", "rateShaperVideo"})
        EXPECT_NE(Field(stats, block, "Lcom/tesmo/TesmoClient/Stats/TesmoRateShaperStats;"), nullptr) << block;

    // The user's statistics hold the room; the endpoint's tree holds the user with it.
    jclass userStatsClass = TesmoJniGetClassTesmoUserStats();
    jobject userStats = env_->NewObject(userStatsClass, env_->GetMethodID(userStatsClass, "<init>", "()V"));
    ASSERT_TRUE(Boolean(user_[0], "GetStats", "(Lcom/tesmo/TesmoClient/Stats/TesmoUserStats;)Z", userStats));
    auto userId = static_cast<jstring>(CallObject(user_[0], "GetId", "()Ljava/lang/String;"));
    EXPECT_EQ(Str(userStats, "id"), Utf8(env_, userId));
    env_->DeleteLocalRef(userId);
    jobject userRooms = Field(userStats, "roomStats", "Ljava/util/ArrayList;");
    ASSERT_EQ(Size(userRooms), 1);
    jobject userRoom = At(userRooms, 0);
    EXPECT_EQ(Str(userRoom, "id"), roomId);
    jobject tree = CallObject(endpoint_[0], "GetStats", "()Lcom/tesmo/TesmoClient/Stats/TesmoEndpointStats;");
    ASSERT_NE(tree, nullptr);
    jobject endpointUsers = Field(tree, "userStats", "Ljava/util/ArrayList;");
    ASSERT_EQ(Size(endpointUsers), 1);
    jobject endpointUser = At(endpointUsers, 0);
    jobject endpointRooms = Field(endpointUser, "roomStats", "Ljava/util/ArrayList;");
    ASSERT_EQ(Size(endpointRooms), 1);
    jobject endpointRoom = At(endpointRooms, 0);
    EXPECT_EQ(Str(endpointRoom, "id"), roomId);

    ASSERT_TRUE(Boolean(room, "Leave", "()Z"));
    ASSERT_TRUE(waitFor("A OnExited TESMO_ROOMEXITREASON_Left")) << callEvents();
    Destroy(room);
    for (jobject o : {endpointRoom, endpointRooms, endpointUser, endpointUsers, tree, userRoom, userRooms, userStats, first, after, participants,
                      static_cast<jobject>(keptName), kept, stats, room, static_cast<jobject>(request), static_cast<jobject>(id), listener,
                      static_cast<jobject>(side)})
        TesmoJniDelete(env_, o);
    env_->DeleteLocalRef(calls);
}

} // namespace
