// The endpoint package's bindings in the real Java VM under -Xcheck:jni: the 37 enumerations
// both ways, the Endpoint class's natives, the endpoint's and the user's handles and peers, the
// login callbacks on native and Java threads, and a Java login to a Prosody of the test's own.
#include <gtest/gtest.h>
#include <jni.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Os/ZelMemory.h"
#include "android/log.h"
#include "common/ZelTestSync.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniChatMessage.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniContact.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniRoom.h"
#include "TesmoClient/Jni/Endpoint/TesmoJniUser.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/TesmoCall.h"
#include "TesmoClient/TesmoMediaFormat.h"
#include "TesmoClient/TesmoParticipant.h"
#include "TesmoClient/Internal/TesmoLocalCameraInternal.h"
#include "TesmoClient/TesmoRoom.h"
#include "TesmoClient/TesmoVirtualShareManager.h"
#include "Web/ZelJson.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "common/ZelFreePort.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelVideoCapturerTestPlatform.h"
#include "common/ZelWaitUntil.h"
#include "TesmoClient/Internal/TesmoSurfacelessWindow_test.h"
#include "jvm/TesmoJniEndpointJvm.h"
#include "jvm/TesmoJniJvm.h"
#include "jvm/ZelJvmReferences.h"
#include "mainroad/ZelMainRoadMedia.h"
#include "xmpp/ZelProsody.h"
#include "xmpp/ZelXmppUserProbe.h"
#include "xmpp/ZelRemoteDetached.h"

namespace {

using namespace zeltest;


// The table of every enumeration agrees with its Java class value by value, both ways: the
// constant of value v is the v-th, named as the table says, and converts back to v by either
// form; a value outside the table has no constant.
TEST_F(TesmoJniEndpointJvm, EveryEnumerationCrossesBothWaysByName)
{
    size_t count = 0;
    const TesmoJniEnumTable *const *tables = TesmoJniEndpointEnumTables(&count);
    ASSERT_EQ(count, 37u);
    for (size_t t = 0; t < count; ++t) {
        const TesmoJniEnumTable &table = *tables[t];
        const std::string path(table.signature + 1, strlen(table.signature) - 2);
        jclass cls = env_->FindClass(path.c_str());
        ASSERT_NE(cls, nullptr) << path;
        if (table.javaClass != nullptr) EXPECT_TRUE(env_->IsSameObject(cls, table.javaClass())) << path;
        auto values = static_cast<jobjectArray>(
            env_->CallStaticObjectMethod(cls, env_->GetStaticMethodID(cls, "values", ("()[" + std::string(table.signature)).c_str())));
        ASSERT_FALSE(env_->ExceptionCheck()) << path;
        ASSERT_EQ(static_cast<size_t>(env_->GetArrayLength(values)), table.count) << path;
        for (size_t v = 0; v < table.count; ++v) {
            jobject constant = env_->GetObjectArrayElement(values, static_cast<jsize>(v));
            EXPECT_EQ(Text(env_, constant), table.names[v]) << path;
            EXPECT_EQ(TesmoJniEnumChainFromJava(env_, constant, table), static_cast<int>(v)) << table.names[v];
            int field = -1;
            EXPECT_TRUE(TesmoJniEnumFieldFromJava(env_, constant, table, &field));
            EXPECT_EQ(field, static_cast<int>(v)) << table.names[v];
            if (table.javaClass != nullptr) {
                jobject out = TesmoJniEnumToJava(env_, table, static_cast<int>(v));
                EXPECT_TRUE(env_->IsSameObject(out, constant)) << table.names[v];
                TesmoJniDelete(env_, out);
            }
            env_->DeleteLocalRef(constant);
        }
        if (table.javaClass != nullptr) {
            EXPECT_EQ(TesmoJniEnumToJava(env_, table, static_cast<int>(table.count)), nullptr) << path;
            EXPECT_EQ(TesmoJniEnumToJava(env_, table, -1), nullptr) << path;
        }
        // Anything else: the chain's default; the record form stores nothing.
        jstring unknown = env_->NewStringUTF("TESMO_NOSUCHVALUE");
        EXPECT_EQ(TesmoJniEnumChainFromJava(env_, unknown, table), table.chainDefault) << path;
        EXPECT_EQ(TesmoJniEnumChainFromJava(env_, nullptr, table), table.chainDefault) << path;
        int untouched = 77;
        EXPECT_FALSE(TesmoJniEnumFieldFromJava(env_, unknown, table, &untouched));
        EXPECT_EQ(untouched, 77);
        env_->DeleteLocalRef(unknown);
        env_->DeleteLocalRef(values);
        env_->DeleteLocalRef(cls);
    }
}

// The conversions by their own names, on texts as Java hands them (any object's toString).
TEST_F(TesmoJniEndpointJvm, NamedConversionsIgnoreCaseAndFallBackToTheirDefault)
{
    const struct {
        int (*fromJava)(JNIEnv *, jobject);
        const char *text;
        int value;
    } in[] = {
        {TesmoEndpointModeFromJava_, "tesmo_endpointmode_BACKGROUND", 2},
        {TesmoEndpointModeFromJava_, "TESMO_ENDPOINTMODE_Foreground", 1},
        {TesmoEndpointModeFromJava_, "TESMO_ENDPOINTMODE_Default", 0},
        {TesmoEndpointModeFromJava_, "TESMO_ENDPOINTMODE_Sideways", 0},
        {TesmoLocalRendererViewStyleFromJava_, "Tesmo_LocalRendererViewStyle_Tiles", 1},
        {TesmoLocalRendererViewStyleFromJava_, "TESMO_LOCALRENDERERVIEWSTYLE_Default", 0},
        {TesmoRoomSearchFieldRelationFromJava_, "TESMO_ROOMSEARCHFIELDRELATION_OR", 0},
        {TesmoRoomSearchFieldRelationFromJava_, "TESMO_ROOMSEARCHFIELDRELATION_AND", 1},
        {TesmoRoomSearchFieldRelationFromJava_, "XOR", 1},
        {TesmoChatMessageTypingIndicationFromJava_, "TESMO_CHATMESSAGETYPINGINDICATION_Active", 0},
        {TesmoChatMessageTypingIndicationFromJava_, "TESMO_CHATMESSAGETYPINGINDICATION_None", 5},
        {TesmoContactPresenceStateFromJava_, "TESMO_CONTACTPRESENCESTATE_InterestedInChat", 5},
        {TesmoRoomSearchFieldFromJava_, "TESMO_ROOMSEARCHFIELD_NonMembers", 9},
        {TesmoUserSearchFieldFromJava_, "tesmo_usersearchfield_telno", 3},
        {TesmoUserSearchFieldFromJava_, "", 0},
    };
    for (const auto &c : in) {
        jstring s = env_->NewStringUTF(c.text);
        EXPECT_EQ(c.fromJava(env_, s), c.value) << c.text;
        env_->DeleteLocalRef(s);
    }
    const struct {
        bool (*fromJava)(JNIEnv *, jobject, int *);
        const char *text;
        int value; // -1: nothing stored
    } fields[] = {
        {TesmoMediaFormatFromJava_, "TESMO_MEDIAFORMAT_YUVS", 8},
        {TesmoMediaFormatFromJava_, "TESMO_MEDIAFORMAT_yuvs", 8},
        {TesmoMediaFormatFromJava_, "TESMO_MEDIAFORMAT_Y8", 36},
        {TesmoMediaFormatFromJava_, "TESMO_MEDIAFORMAT_Y9", -1},
        {TesmoContactPresenceStateFieldFromJava_, "TESMO_CONTACTPRESENCESTATE_Unavailable", 0},
        {TesmoContactSubscriptionStateFromJava_, "TESMO_CONTACTSUBSCRIPTIONSTATE_Subscribed", 4},
        {TesmoRoomProfileControlModeFromJava_, "TESMO_ROOMPROFILECONTROLMODE_default", 2},
        {TesmoRoomProfileControlModeFromJava_, "AlwaysOn", -1},
    };
    for (const auto &c : fields) {
        jstring s = env_->NewStringUTF(c.text);
        int value = -1;
        EXPECT_EQ(c.fromJava(env_, s, &value), c.value >= 0) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        env_->DeleteLocalRef(s);
    }
    const struct {
        jobject (*toJava)(JNIEnv *, int);
        int value;
        const char *name;
    } out[] = {
        {TesmoMediaFormatToJava_, TESMO_MEDIAFORMAT_raw, "TESMO_MEDIAFORMAT_raw"},
        {TesmoMediaFormatToJava_, 17, "TESMO_MEDIAFORMAT_raw"},
        {TesmoRoomEnterResultToJava_, 9, "TESMO_ROOMENTERRESULT_MiscRemoteError"},
        {TesmoUserLoginResultToJava_, 11, "TESMO_USERLOGINRESULT_WebProxyAuthenticationRequired"},
        {TesmoUserLoginResultToJava_, TESMO_USERLOGINRESULT_OK, "TESMO_USERLOGINRESULT_OK"},
        {TesmoUserTokenTypeToJava_, TESMO_USERTOKENTYPE_RefreshToken, "TESMO_USERTOKENTYPE_RefreshToken"},
        {TesmoUserTokenTypeToJava_, TESMO_USERTOKENTYPE_AccessToken, "TESMO_USERTOKENTYPE_AccessToken"},
        {TesmoUserLogoutReasonToJava_, TESMO_USERLOGOUTREASON_MiscError, "TESMO_USERLOGOUTREASON_MiscError"},
        {TesmoDeviceStateToJava_, 15, "TESMO_DEVICESTATE_Error"},
        {TesmoUserLoginResultToJava_, 12, "<null>"},
    };
    for (const auto &c : out) {
        jobject o = c.toJava(env_, c.value);
        EXPECT_EQ(Text(env_, o), c.name) << c.value;
        TesmoJniDelete(env_, o);
    }
}

TEST_F(TesmoJniEndpointJvm, TheEndpointClassCountsInitialisationsAndChecksOptions)
{
    jclass cls = env_->FindClass("com/tesmo/TesmoClient/Endpoint/Endpoint");
    auto version = [&] { return Utf8(env_, Java_com_tesmo_TesmoClient_Endpoint_Endpoint_GetVersionNative(env_, cls)); };
    // The program holds one initialisation: two more and one less leave the library up.
    ASSERT_TRUE(Java_com_tesmo_TesmoClient_Endpoint_Endpoint_InitializeNative(env_, cls));
    ASSERT_TRUE(Java_com_tesmo_TesmoClient_Endpoint_Endpoint_InitializeNative(env_, cls));
    Java_com_tesmo_TesmoClient_Endpoint_Endpoint_UninitializeNative(env_, cls);
    EXPECT_EQ(version(), "4.1.14.10");
    EXPECT_EQ(Utf8(env_, Java_com_tesmo_TesmoClient_Endpoint_Endpoint_GetBuildTagNative(env_, cls)), "RELEASE_4_1_14_10");
    Java_com_tesmo_TesmoClient_Endpoint_Endpoint_UninitializeNative(env_, cls);
    EXPECT_EQ(version(), "4.1.14.10");

    auto set = [&](const char *options) {
        jstring s = env_->NewStringUTF(options);
        const bool ok = Java_com_tesmo_TesmoClient_Endpoint_Endpoint_SetExperimentalOptionsNative(env_, cls, s);
        env_->DeleteLocalRef(s);
        return ok;
    };
    EXPECT_TRUE(set("%7B%7D"));
    EXPECT_TRUE(set("{}"));
    ASSERT_TRUE(set("{\"kept\":1}"));
    EXPECT_FALSE(set("x"));
    EXPECT_FALSE(set(""));
    ASSERT_NE(TesmoClientGetExperimentalOptions_(), nullptr);
    EXPECT_NE(ZelJsonObjectGetMember(TesmoClientGetExperimentalOptions_(), "kept"), nullptr);
    EXPECT_FALSE(Java_com_tesmo_TesmoClient_Endpoint_Endpoint_SetExperimentalOptionsNative(env_, cls, nullptr));
    EXPECT_TRUE(set("{}"));

    // The endpoint's twin of the context native replaces the context but keeps the marker.
    jobject marker = TesmoJniGetApplicationContext();
    jobject context = TestContext();
    Java_com_tesmo_TesmoClient_Endpoint_Endpoint_SetApplicationUIContextNative(env_, cls, context);
    EXPECT_TRUE(env_->IsSameObject(ZelAndroidGetApplicationContext(), context));
    EXPECT_EQ(TesmoJniGetApplicationContext(), marker);
    Java_com_tesmo_TesmoClient_Endpoint_Endpoint_SetApplicationUIContextNative(env_, cls, nullptr);
    EXPECT_EQ(ZelAndroidGetApplicationContext(), nullptr);
    ASSERT_NE(ZelAndroidSetApplicationContext(env_, TestContext()), nullptr);
}

// Handles and peers of the package: the constructing object is the peer; a further wrapper
// leaves it so, and its release keeps the live peer's registration; a collected peer makes a
// new "(J)V" object.
TEST_F(TesmoJniEndpointJvm, HandlesOwnTheirCopyAndALivePeerKeepsItsRegistration)
{
    Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_DestructNative(env_, TesmoJniGetClassTesmoEndpoint(), 0);
    Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_DestructNative(env_, TesmoJniGetClassTesmoUser(), 0);

    jobject endpoint = NewEndpoint();
    const TesmoEndpoint *native = TesmoJniHandle(Pointer(endpoint));
    jobject peer = PeerOf(native, kTesmoJniEndpoint);
    EXPECT_TRUE(env_->IsSameObject(peer, endpoint));
    TesmoJniDelete(env_, peer);

    jobject user = NewUser(endpoint);
    ASSERT_NE(Pointer(user), 0);
    jobject first = CallObject(user, "GetEndpoint", "()Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint;");
    jobject second = CallObject(user, "GetEndpoint", "()Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint;");
    EXPECT_TRUE(env_->IsSameObject(first, endpoint));
    EXPECT_TRUE(env_->IsSameObject(second, endpoint));
    env_->DeleteLocalRef(first);
    env_->DeleteLocalRef(second);

    // A second wrapper of the user: not the peer, and its release leaves the peer registered.
    jobject copy = env_->NewObject(users_, env_->GetMethodID(users_, "<init>", "(J)V"), Pointer(user));
    ASSERT_FALSE(env_->ExceptionCheck());
    TesmoUser held; // the test's own handle: the wrappers' copies go with them
    ASSERT_NE(ZelSharedPtrConstructCopy(&held, TesmoJniHandle(Pointer(user))), nullptr);
    TesmoUser *nativeUser = &held;
    EXPECT_NE(Pointer(copy), Pointer(user));
    peer = PeerOf(nativeUser, kTesmoJniUser);
    EXPECT_TRUE(env_->IsSameObject(peer, user));
    TesmoJniDelete(env_, peer);
    Destroy(copy);
    EXPECT_EQ(Pointer(copy), 0);
    peer = PeerOf(nativeUser, kTesmoJniUser);
    EXPECT_TRUE(env_->IsSameObject(peer, user));
    TesmoJniDelete(env_, peer);
    // Its events still reach the peer.
    TesmoUserJniOnWebProxyCredentialsRequest_(nativeUser);
    EXPECT_EQ(UserEvents(), "OnWebProxyCredentialsRequest");

    // The endpoint's Java object goes (its handle given back by the collector's cleaning): the
    // user still holds the endpoint, and hands out a new wrapper of it.
    jobject weak = WeakReferenceTo(env_, endpoint);
    env_->DeleteLocalRef(endpoint);
    ASSERT_TRUE(Collected(env_, weak));
    jobject fresh = CallObject(user, "GetEndpoint", "()Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint;");
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(env_->IsInstanceOf(fresh, TesmoJniGetClassTesmoEndpoint()));
    EXPECT_NE(Pointer(fresh), 0);
    Destroy(fresh);

    // The peer's own release clears the word: nobody hears the user's events.
    Destroy(user);
    CallStatic("Clear");
    EXPECT_EQ(TesmoUserGetUserData(nativeUser), nullptr);
    TesmoUserJniOnWebProxyCredentialsRequest_(nativeUser);
    EXPECT_EQ(UserEvents(), "");
    ZelSharedPtrDestruct(&held);
    env_->DeleteLocalRef(weak);
}

// The user's STUN server set from Java: a good text reaches the client user, a malformed one is
// refused and leaves the server as it was, null sets none.
TEST_F(TesmoJniEndpointJvm, TheUsersStunServerIsSetFromJava)
{
    jobject endpoint = NewEndpoint();
    jobject user = NewUser(endpoint);
    ASSERT_NE(Pointer(user), 0);
    const jmethodID set = env_->GetMethodID(users_, "SetStunServer", "(Ljava/lang/String;)Z");
    ASSERT_NE(set, nullptr);
    auto *impl = static_cast<TesmoUserImpl *>(ZelSharedPtrGet(TesmoJniHandle(Pointer(user))));
    const auto server = [&] { return std::string(ZelStringCStr(&impl->clientUser.stunServer)); };
    const struct {
        const char *text; // nullptr: Java's null
        bool accepted;
        const char *after;
    } kCases[] = {
        {"127.0.0.1:3479", true, "127.0.0.1:3479"},
        {"127.0.0.1:70000", false, "127.0.0.1:3479"},
        {"127.0.0.1:3479\r\nx", false, "127.0.0.1:3479"},
        {"[::1]:3480", true, "[::1]:3480"},
        {"stun.invalid", true, "stun.invalid"},
        {"", true, ""},
        {"127.0.0.1", true, "127.0.0.1"},
        {nullptr, true, ""},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "null");
        jstring text = c.text != nullptr ? env_->NewStringUTF(c.text) : nullptr;
        EXPECT_EQ(env_->CallBooleanMethod(user, set, text) == JNI_TRUE, c.accepted);
        ASSERT_FALSE(env_->ExceptionCheck());
        EXPECT_EQ(server(), c.after);
        if (text != nullptr) env_->DeleteLocalRef(text);
    }
    // A released user takes no setting.
    jobject copy = env_->NewObject(users_, env_->GetMethodID(users_, "<init>", "(J)V"), Pointer(user));
    ASSERT_FALSE(env_->ExceptionCheck());
    Destroy(copy);
    jstring text = env_->NewStringUTF("127.0.0.1:3479");
    EXPECT_EQ(env_->CallBooleanMethod(copy, set, text), JNI_FALSE);
    env_->DeleteLocalRef(text);
    env_->DeleteLocalRef(copy);
    Destroy(user);
    Destroy(endpoint);
}

// A construction the library refuses, and every refusal of the binding's own storage, leave
// nothing behind and register no peer.
TEST_F(TesmoJniEndpointJvm, FailedConstructionsGiveTheirStorageBack)
{
    jclass cls = TesmoJniGetClassTesmoEndpoint();
    jobject receiver = env_->AllocObject(cls);
    ASSERT_FALSE(env_->ExceptionCheck());
    jstring bad = env_->NewStringUTF("nonsense@@level");
    {
        ZelLedgerAllocator ledger;
        TesmoJniSetThreadAllocator_(ledger);
        EXPECT_EQ(Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_ConstructNative(env_, receiver, nullptr, nullptr, 0, bad, nullptr, nullptr),
                  0);
        TesmoJniSetThreadAllocator_(nullptr);
    }
    const size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        TesmoJniSetThreadAllocator_(ledger);
        const jlong endpoint =
            Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_ConstructNative(env_, receiver, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
        jobject userReceiver = env_->AllocObject(TesmoJniGetClassTesmoUser());
        if (endpoint != 0) {
            jobject wrapper = env_->NewObject(cls, env_->GetMethodID(cls, "<init>", "(J)V"), endpoint);
            ASSERT_FALSE(env_->ExceptionCheck());
            const jlong user = Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_ConstructNative(env_, userReceiver, wrapper);
            if (user != 0) EXPECT_NE(TesmoUserGetUserData(TesmoJniHandle(user)), nullptr);
            Java_com_tesmo_TesmoClient_Endpoint_TesmoUser_DestructNative(env_, nullptr, user);
            Destroy(wrapper);
            env_->DeleteLocalRef(wrapper);
        }
        Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_DestructNative(env_, cls, endpoint);
        env_->DeleteLocalRef(userReceiver);
        TesmoJniSetThreadAllocator_(nullptr);
    });
    EXPECT_GE(rounds, 3u);
    env_->DeleteLocalRef(bad);
    env_->DeleteLocalRef(receiver);
}

// The login callbacks raised on a thread the VM does not know: attached for the one event,
// Java called once, detached after; a throwing method is reported and cleared there.
TEST_F(TesmoJniEndpointJvm, LoginEventsOnANativeThreadAttachCallOnceAndDetach)
{
    jobject endpoint = NewEndpoint();
    jobject user = NewUser(endpoint);
    auto *native = TesmoJniHandle(Pointer(user));
    ZelString empty, token;
    ZelStringConstructDefault(&empty, ZelMallocAllocatorGetDefault());
    ZelStringConstructCStr(&token, "t\xF0\x9F\x98\x80k", ZelMallocAllocatorGetDefault());
    bool before = false, after = false;
    std::thread raiser([&] {
        before = Detached(vm_);
        TesmoUserJniOnLoginComplete_(native, TESMO_USERLOGINRESULT_OK, true);
        TesmoUserJniOnLoginComplete_(native, TESMO_USERLOGINRESULT_InvalidPassword, false);
        TesmoUserJniOnLoggedOut_(native, TESMO_USERLOGOUTREASON_ConnectionLost);
        TesmoUserJniOnConnectionStatusChanged_(native, TESMO_USERCONNECTIONSTATUSCHANGEDREASON_NetworkInterfaceChanged);
        TesmoUserJniOnTokenReceived_(native, &empty, TESMO_USERTOKENTYPE_AccessToken);
        TesmoUserJniOnTokenReceived_(native, nullptr, TESMO_USERTOKENTYPE_RefreshToken);
        TesmoUserJniOnTokenReceived_(native, &token, TESMO_USERTOKENTYPE_RefreshToken);
        TesmoUserJniOnWebProxyCredentialsRequest_(native);
        after = Detached(vm_);
    });
    raiser.join();
    EXPECT_TRUE(before);
    EXPECT_TRUE(after);
    EXPECT_EQ(UserEvents(), "OnLoginComplete TESMO_USERLOGINRESULT_OK true|"
                            "OnLoginComplete TESMO_USERLOGINRESULT_InvalidPassword false|"
                            "OnLoggedOut TESMO_USERLOGOUTREASON_ConnectionLost|"
                            "OnConnectionStatusChanged TESMO_USERCONNECTIONSTATUSCHANGEDREASON_NetworkInterfaceChanged|"
                            "OnTokenReceived [] TESMO_USERTOKENTYPE_AccessToken|"
                            "OnTokenReceived [] TESMO_USERTOKENTYPE_RefreshToken|"
                            "OnTokenReceived [t\xF0\x9F\x98\x80k] TESMO_USERTOKENTYPE_RefreshToken|"
                            "OnWebProxyCredentialsRequest");
    // The Java thread of the events was attached for them alone.
    jfieldID lastThread = env_->GetStaticFieldID(users_, "lastThread", "Ljava/lang/Thread;");
    jobject thread = env_->GetStaticObjectField(users_, lastThread);
    jclass threadClass = env_->GetObjectClass(thread);
    EXPECT_FALSE(env_->CallBooleanMethod(thread, env_->GetMethodID(threadClass, "isAlive", "()Z")));
    ASSERT_FALSE(env_->ExceptionCheck());

    // A throwing method on a native thread: described and cleared, the next event arrives.
    CallStatic("Clear");
    SetThrowNext();
    std::thread([&] {
        TesmoUserJniOnLoggedOut_(native, TESMO_USERLOGOUTREASON_LoggedOut);
        TesmoUserJniOnLoggedOut_(native, TESMO_USERLOGOUTREASON_Terminated);
        after = Detached(vm_);
    }).join();
    EXPECT_TRUE(after);
    EXPECT_EQ(UserEvents(), "OnLoggedOut TESMO_USERLOGOUTREASON_LoggedOut|OnLoggedOut TESMO_USERLOGOUTREASON_Terminated");
    ZelStringDestruct(&token);
    ZelStringDestruct(&empty);
    Destroy(user);
    Destroy(endpoint);
}

// On a Java thread the thread stays attached, and a thrown exception goes back to the Java
// caller: it is left pending, and events until the caller sees it call nothing.
TEST_F(TesmoJniEndpointJvm, OnAJavaThreadAThrownExceptionIsLeftToTheCaller)
{
    jobject endpoint = NewEndpoint();
    jobject user = NewUser(endpoint);
    auto *native = TesmoJniHandle(Pointer(user));
    TesmoUserJniOnLoginComplete_(native, TESMO_USERLOGINRESULT_OK, false);
    EXPECT_FALSE(Detached(vm_));
    SetThrowNext();
    TesmoUserJniOnLoggedOut_(native, TESMO_USERLOGOUTREASON_LoggedOut);
    ASSERT_TRUE(env_->ExceptionCheck());
    TesmoUserJniOnWebProxyCredentialsRequest_(native); // dropped: the exception is pending
    jthrowable thrown = env_->ExceptionOccurred();
    env_->ExceptionClear();
    EXPECT_EQ(Text(env_, thrown), "java.lang.IllegalStateException: listener failure");
    env_->DeleteLocalRef(thrown);
    EXPECT_EQ(UserEvents(), "OnLoginComplete TESMO_USERLOGINRESULT_OK false|OnLoggedOut TESMO_USERLOGOUTREASON_LoggedOut");
    Destroy(user);
    Destroy(endpoint);
}

// Every local reference an event makes on a Java thread is deleted: 10^5 events in a frame of
// 16 references never exceed it (-Xcheck:jni warns the moment a frame holds more than it
// asked for; the same check is shown to catch a leak of 100).
TEST_F(TesmoJniEndpointJvm, ManyEventsOnAJavaThreadLeaveNoLocalReferences)
{
    jobject endpoint = NewEndpoint();
    jobject user = NewUser(endpoint);
    auto *native = TesmoJniHandle(Pointer(user));
    ZelString token;
    ZelStringConstructCStr(&token, "token", ZelMallocAllocatorGetDefault());
    jclass eventsClass = users_;
    const std::string events = StandardOutputDuring([&] {
        ASSERT_EQ(env_->PushLocalFrame(16), 0);
        for (int i = 0; i < 100000; ++i) {
            TesmoUserJniOnTokenReceived_(native, &token, TESMO_USERTOKENTYPE_AccessToken);
            TesmoUserJniOnLoginComplete_(native, TESMO_USERLOGINRESULT_OK, true);
            if (i % 1000 == 0) {
                env_->CallStaticVoidMethod(eventsClass, env_->GetStaticMethodID(eventsClass, "Clear", "()V"));
                ASSERT_FALSE(env_->ExceptionCheck());
            }
        }
        env_->PopLocalFrame(nullptr);
    });
    EXPECT_EQ(events.find("JNI local refs"), std::string::npos) << events;
    const std::string leak = StandardOutputDuring([&] {
        ASSERT_EQ(env_->PushLocalFrame(16), 0);
        for (int i = 0; i < 100; ++i) env_->NewLocalRef(endpoint);
        env_->GetObjectClass(endpoint);
        env_->PopLocalFrame(nullptr);
    });
    EXPECT_NE(leak.find("JNI local refs"), std::string::npos) << leak;
    ZelStringDestruct(&token);
    Destroy(user);
    Destroy(endpoint);
}

// A chat message record becomes a Java TesmoChatMessage field by field: its enumerations by name,
// its numbers unchanged, its texts as written (a string without storage as "", invalid bytes as
// U+FFFD, characters beyond the 16-bit plane intact), for texts as a server may send them.
TEST_F(TesmoJniEndpointJvm, AChatMessageRecordCrossesFieldByField)
{
    std::mt19937 random(20261229);
    std::string huge(100000, 'x');
    for (char &c : huge) c = static_cast<char>('a' + random() % 26);
    struct Case {
        std::string body, expected;
    } cases[] = {
        {"", ""},
        {"h\xc3\xa9llo \xf0\x9f\x98\x80", "h\xc3\xa9llo \xf0\x9f\x98\x80"},
        {"a\xff" "b\xc3", "a\xef\xbf\xbd" "b\xef\xbf\xbd"},
        {huge, huge},
    };
    jclass cls = TesmoJniGetClassTesmoChatMessage();
    for (const Case &c : cases) {
        ZelString body, user;
        ASSERT_NE(ZelStringConstructCStrLen(&body, c.body.data(), static_cast<ZelUint>(c.body.size()), ZelAllocatorGetDefault()), nullptr);
        ZelStringConstructDefault(&user, ZelAllocatorGetDefault()); // no storage
        TesmoChatMessage message;
        ASSERT_NE(TesmoChatMessageConstruct(&message, &user, static_cast<TesmoChatMessageSenderType>(2), 0xFFFFFFFFFFFFFFF0ull, &body,
                                            TESMO_CHATMESSAGETYPE_MediaStart, -5, ZelAllocatorGetDefault()),
                  nullptr);
        jobject o = TesmoChatMessageToJava_(env_, &message);
        ASSERT_NE(o, nullptr);
        ASSERT_FALSE(env_->ExceptionCheck());
        auto text = [&](const char *field) {
            auto s = static_cast<jstring>(env_->GetObjectField(o, env_->GetFieldID(cls, field, "Ljava/lang/String;")));
            std::string out = Utf8(env_, s);
            env_->DeleteLocalRef(s);
            return out;
        };
        auto constant = [&](const char *field, const char *signature) {
            jobject e = env_->GetObjectField(o, env_->GetFieldID(cls, field, signature));
            std::string out = Text(env_, e);
            env_->DeleteLocalRef(e);
            return out;
        };
        EXPECT_EQ(text("body"), c.expected);
        EXPECT_EQ(text("userId"), "");
        EXPECT_EQ(env_->GetLongField(o, env_->GetFieldID(cls, "id", "J")), static_cast<jlong>(0xFFFFFFFFFFFFFFF0ull));
        EXPECT_EQ(env_->GetLongField(o, env_->GetFieldID(cls, "timestamp", "J")), -5);
        EXPECT_EQ(constant("senderType", "Lcom/tesmo/TesmoClient/Endpoint/TesmoChatMessage$TesmoChatMessageSenderType;"),
                  "TESMO_CHATMESSAGESENDERTYPE_System");
        EXPECT_EQ(constant("type", "Lcom/tesmo/TesmoClient/Endpoint/TesmoChatMessage$TesmoChatMessageType;"), "TESMO_CHATMESSAGETYPE_MediaStart");
        env_->DeleteLocalRef(o);
        TesmoChatMessageDestruct(&message);
        ZelStringDestruct(&user);
        ZelStringDestruct(&body);
    }
}

// A contact crosses to Java and back field by field, for texts as a server may send them (empty,
// huge, invalid bytes, characters beyond the 16-bit plane) from a seeded generator: the Java
// object has every field set, its entries belong to it, and the record read back equals the one
// sent, but for invalid bytes, which arrive as U+FFFD.
TEST_F(TesmoJniEndpointJvm, AContactCrossesToJavaAndBackUnchanged)
{
    std::mt19937 random(1229);
    const auto text = [&](int kind) -> std::pair<std::string, std::string> {
        switch (kind % 5) {
        case 0: return {"", ""};
        case 1: return {"\xf0\x9f\x98\x80 caf\xc3\xa9", "\xf0\x9f\x98\x80 caf\xc3\xa9"};
        case 2: return {"a\xff" "b", "a\xef\xbf\xbd" "b"};
        case 3: {
            std::string h(70000, 'x');
            for (char &c : h) c = static_cast<char>('a' + random() % 26);
            return {h, h};
        }
        default: return {"bob@example.test/" + std::to_string(random()), ""};
        }
    };
    for (int round = 0; round < 12; ++round) {
        ZelAllocator *a = ZelAllocatorGetDefault();
        TesmoContact c;
        ASSERT_NE(TesmoContactConstruct(&c, "bob@example.test", a), nullptr);
        std::vector<std::string> expected;
        ZelString *texts[] = {&c.name, &c.handle, &c.nickname, &c.presenceStatus, &c.photo};
        for (ZelString *t : texts) {
            auto [sent, back] = text(int(random()));
            if (back.empty() && !sent.empty()) back = sent;
            ZelStringAssignCStrLen(t, sent.data(), static_cast<ZelUint>(sent.size()));
            expected.push_back(back);
        }
        for (int k = 0; k < round % 3; ++k) {
            TesmoContactProperty p;
            ZelStringConstructCStr(&p.value, ("mail" + std::to_string(k) + "@example.test").c_str(), a);
            ZelVector_ZelStringConstruct(&p.types, a);
            ZelString type;
            ZelStringConstructCStr(&type, k == 0 ? "work" : "home", a);
            ZelVector_ZelStringPushBack(&p.types, &type);
            ZelStringDestruct(&type);
            ZelVector_TesmoContactPropertyPushBack(k % 2 == 0 ? &c.emails : &c.telephones, &p);
            TesmoContactPropertyDestruct(&p);
        }
        ZelString group;
        ZelStringConstructCStr(&group, "friends", a);
        for (int k = 0; k < round % 2; ++k) ZelVector_ZelStringPushBack(&c.groups, &group);
        ZelStringDestruct(&group);
        c.presenceState = TesmoContactPresenceState(round % 6);
        c.publicationState = TesmoContactSubscriptionState(round % 5);
        c.subscriptionState = TesmoContactSubscriptionState((round + 2) % 5);
        c.timestamp = round % 2 == 0 ? -1 : INT64_MAX;

        jobject o = TesmoContactToJava_(env_, &c);
        ASSERT_NE(o, nullptr);
        ASSERT_FALSE(env_->ExceptionCheck());
        jclass cls = TesmoJniGetClassTesmoContact();
        // No field is null, and each entry's enclosing contact is the new object.
        for (const char *f : {"emails", "groups", "telephones"}) {
            jobject list = env_->GetObjectField(o, env_->GetFieldID(cls, f, "Ljava/util/ArrayList;"));
            ASSERT_NE(list, nullptr) << f;
            jclass lc = env_->GetObjectClass(list);
            const jint n = env_->CallIntMethod(list, env_->GetMethodID(lc, "size", "()I"));
            for (jint i = 0; i < n && std::strcmp(f, "groups") != 0; ++i) {
                jobject e = env_->CallObjectMethod(list, env_->GetMethodID(lc, "get", "(I)Ljava/lang/Object;"), i);
                jobject owner = CallObject(e, "GetContact", "()Lcom/tesmo/TesmoClient/Endpoint/TesmoContact;");
                EXPECT_TRUE(env_->IsSameObject(owner, o));
                env_->DeleteLocalRef(owner);
                env_->DeleteLocalRef(e);
            }
            env_->DeleteLocalRef(lc);
            env_->DeleteLocalRef(list);
        }
        EXPECT_EQ(env_->GetLongField(o, env_->GetFieldID(cls, "timestamp", "J")), c.timestamp);

        TesmoContact back;
        TesmoContactFromJava_(env_, o, &back);
        ASSERT_FALSE(env_->ExceptionCheck());
        EXPECT_STREQ(ZelStringCStr(&back.id), "bob@example.test");
        const ZelString *read[] = {&back.name, &back.handle, &back.nickname, &back.presenceStatus, &back.photo};
        for (size_t i = 0; i < std::size(read); ++i)
            EXPECT_EQ(std::string(ZelStringCStr(read[i]), ZelStringLength(read[i])), expected[i]) << round << " " << i;
        EXPECT_EQ(back.presenceState, c.presenceState);
        EXPECT_EQ(back.publicationState, c.publicationState);
        EXPECT_EQ(back.subscriptionState, c.subscriptionState);
        EXPECT_EQ(back.timestamp, c.timestamp);
        ASSERT_EQ(ZelVector_ZelStringSize(&back.groups), ZelVector_ZelStringSize(&c.groups));
        for (auto [sent, got] : {std::pair{&c.emails, &back.emails}, std::pair{&c.telephones, &back.telephones}}) {
            ASSERT_EQ(ZelVector_TesmoContactPropertySize(got), ZelVector_TesmoContactPropertySize(sent));
            for (ZelSizeT i = 0; i < ZelVector_TesmoContactPropertySize(sent); ++i) {
                EXPECT_STREQ(ZelStringCStr(&got->begin[i].value), ZelStringCStr(&sent->begin[i].value));
                ASSERT_EQ(ZelVector_ZelStringSize(&got->begin[i].types), 1u);
                EXPECT_STREQ(ZelStringCStr(got->begin[i].types.begin), ZelStringCStr(sent->begin[i].types.begin));
            }
        }
        TesmoContactDestruct(&back);
        TesmoContactDestruct(&c);
        env_->DeleteLocalRef(o);
    }
}

TEST_F(TesmoJniEndpointJvm, JavaTestsPass)
{
    jint run = 0;
    EXPECT_EQ(RunJUnit(env_, "tesmo/jvmtest/EndpointJavaTest", &run), "[]");
    EXPECT_GT(run, 0);
}

// The Java login against a Prosody of the test's own, over STARTTLS with its certificate
// trusted through SetCA: the library's own threads report the outcome.
class TesmoJniEndpointProsody : public TesmoJniEndpointJvm {
protected:
    void SetUp() override
    {
        TesmoJniEndpointJvm::SetUp();
        if (HasFatalFailure()) return;
        ZEL_REQUIRE_PEER(ProgramExists("prosody") && ProgramExists("openssl"), "prosody and openssl (tools/install-deps.sh)");
        server_ = std::make_unique<Prosody>();
        ASSERT_TRUE(server_->ready()) << server_->log();
        endpoint_ = NewEndpoint();
        ASSERT_NE(ZelSharedPtrConstructCopy(&heldEndpoint_, TesmoJniHandle(Pointer(endpoint_))), nullptr);
        user_ = NewUser(endpoint_);
        ASSERT_NE(Pointer(user_), 0);
        WatchUserRecord(&userWeak_, TesmoJniHandle(Pointer(user_)));
        jstring list = env_->NewStringUTF(server_->certPath().c_str());
        env_->CallVoidMethod(user_, env_->GetMethodID(users_, "SetCA", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"), nullptr,
                             list, nullptr);
        ASSERT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(list);
    }
    // The endpoint's last reference goes on this thread, after the user is gone. A callback
    // holds its user for the call: released right after the event reached Java, the user may
    // end on the socket thread, and an endpoint ending there waits for its work thread, which
    // waits for the socket thread to stop the user's stream (a deadlock of the library's, seen
    // after a refused password).
    void TearDown() override
    {
        if (user_ != nullptr) Destroy(user_);
        if (userWeak_.ref != nullptr) {
            EXPECT_TRUE(WaitUntil([&] {
                return ZelSharedPtrRefCountGetUseCount(userWeak_.ref) == 0 && ZelSharedPtrRefCountGetWeakCount(userWeak_.ref) == 1;
            }));
            ZelWeakPtrRelease(&userWeak_, "TesmoJniEndpointProsody");
        }
        if (endpoint_ != nullptr) Destroy(endpoint_);
        if (heldEndpoint_.ref != nullptr) ZelSharedPtrDestruct(&heldEndpoint_);
        server_.reset();
        TesmoJniEndpointJvm::TearDown();
    }
    bool WaitForEvents(jint n)
    {
        return WaitUntil([&] { return UserEventCount() >= n; });
    }
    // After a refused login the user still holds its service, and the closing connection holds
    // it too for a while: the user goes only once it is the service's last holder (a stop that
    // finds another holder gives up after three seconds and destroys the service under it).
    void WaitForTheUserToHoldItsServiceAlone()
    {
        auto *u = static_cast<TesmoUserImpl *>(ZelSharedPtrGet(TesmoJniHandle(Pointer(user_))));
        ZelSignalingService *s = u->service;
        if (s == nullptr || !u->xmppServiceHeld) return;
        ZelXmppService *x = reinterpret_cast<ZelXmppService *>(reinterpret_cast<char *>(s) - offsetof(ZelXmppService, iface));
        EXPECT_TRUE(WaitUntil([x] { return __atomic_load_n(&x->header.refCount, __ATOMIC_ACQUIRE) == 1; }));
    }
    // After a logout: the stream's remote has let go of its transport (the server's close
    // reached it), so that the next login does not meet the stack still stopping this one.
    void WaitForTheStreamToClose()
    {
        auto *u = static_cast<TesmoUserImpl *>(ZelSharedPtrGet(TesmoJniHandle(Pointer(user_))));
        ZelSignalingService *s = u->service;
        if (s == nullptr || !u->xmppServiceHeld) return;
        ZelXmppService *x = reinterpret_cast<ZelXmppService *>(reinterpret_cast<char *>(s) - offsetof(ZelXmppService, iface));
        if (ZelRemoteEntity *r = x->connection.remote) EXPECT_TRUE(WaitUntilRemoteDetached(r));
    }

    // "code text" of the user's last error, as Java reads it.
    std::string LastError()
    {
        const jint code = env_->CallIntMethod(user_, env_->GetMethodID(users_, "GetLastErrorCode", "()I"));
        jobject text = CallObject(user_, "GetLastErrorText", "()Ljava/lang/String;");
        EXPECT_FALSE(env_->ExceptionCheck());
        std::string said = std::to_string(code) + " " + Utf8(env_, static_cast<jstring>(text));
        env_->DeleteLocalRef(text);
        return said;
    }

    std::unique_ptr<Prosody> server_;
    TesmoEndpoint heldEndpoint_{};
    TesmoUser userWeak_{};
    jobject endpoint_ = nullptr;
    jobject user_ = nullptr;
};

TEST_F(TesmoJniEndpointProsody, AGoodLoginCompletesOnceAndLogsOut)
{
    ASSERT_TRUE(Login(user_, "alice@localhost", "wonderland", "localhost", server_->c2sPort(), "xmpp"));
    ASSERT_TRUE(WaitForEvents(1)) << server_->log();
    EXPECT_EQ(UserEvents(), "OnLoginComplete TESMO_USERLOGINRESULT_OK true") << server_->log();
    jobject id = CallObject(user_, "GetId", "()Ljava/lang/String;");
    EXPECT_EQ(Utf8(env_, static_cast<jstring>(id)), "alice@localhost");
    env_->DeleteLocalRef(id);
    EXPECT_TRUE(env_->CallBooleanMethod(user_, env_->GetMethodID(users_, "Logout", "()Z")));
    ASSERT_FALSE(env_->ExceptionCheck());
    ASSERT_TRUE(WaitForEvents(2));
    EXPECT_EQ(UserEvents(), "OnLoginComplete TESMO_USERLOGINRESULT_OK true|OnLoggedOut TESMO_USERLOGOUTREASON_LoggedOut");
    WaitForTheStreamToClose();
}

TEST_F(TesmoJniEndpointProsody, AWrongPasswordCompletesOnceWithAFailure)
{
    ASSERT_TRUE(Login(user_, "alice@localhost", "not-her-password", "localhost", server_->c2sPort(), "xmpp"));
    ASSERT_TRUE(WaitForEvents(1)) << server_->log();
    const std::string events = UserEvents();
    EXPECT_EQ(events.rfind("OnLoginComplete TESMO_USERLOGINRESULT_", 0), 0u) << events;
    EXPECT_EQ(events.find("TESMO_USERLOGINRESULT_OK"), std::string::npos) << events;
    EXPECT_EQ(events.find('|'), std::string::npos) << events;
    WaitForTheUserToHoldItsServiceAlone();
}

// A login to a port where nothing listens ends, on the library's thread, with its result and
// without a logout (the user was never logged in); the same user then logs in to the server and
// out again, each step reported to Java once.
TEST_F(TesmoJniEndpointProsody, ALoginToAClosedPortEndsWithItsResultAndTheUserThenLogsInAndOut)
{
    const int closed = FreeLoopbackTcpPort();
    ASSERT_GT(closed, 0);
    ASSERT_TRUE(Login(user_, "alice@localhost", "wonderland", "localhost", closed, "xmpp"));
    ASSERT_TRUE(WaitForEvents(1));
    // Nothing was ever connected: the connection failed (it read ConnectionLost before), and
    // Java reads why.
    EXPECT_EQ(UserEvents(), "OnLoginComplete TESMO_USERLOGINRESULT_ConnectionFailed false");
    EXPECT_EQ(LastError(), "6 TesmoUserLogin failed: localhost: no connection could be made (refused, unreachable, or its certificate "
                           "not accepted)");
    WaitForTheUserToHoldItsServiceAlone();
    ASSERT_TRUE(Login(user_, "alice@localhost", "wonderland", "localhost", server_->c2sPort(), "xmpp"));
    ASSERT_TRUE(WaitForEvents(2)) << server_->log();
    EXPECT_EQ(UserEvents(), "OnLoginComplete TESMO_USERLOGINRESULT_ConnectionFailed false|OnLoginComplete TESMO_USERLOGINRESULT_OK true")
        << server_->log();
    EXPECT_TRUE(env_->CallBooleanMethod(user_, env_->GetMethodID(users_, "Logout", "()Z")));
    ASSERT_FALSE(env_->ExceptionCheck());
    ASSERT_TRUE(WaitForEvents(3));
    EXPECT_EQ(UserEvents(), "OnLoginComplete TESMO_USERLOGINRESULT_ConnectionFailed false|OnLoginComplete TESMO_USERLOGINRESULT_OK true|"
                            "OnLoggedOut TESMO_USERLOGOUTREASON_LoggedOut");
    WaitForTheStreamToClose();
}

TEST_F(TesmoJniEndpointProsody, RefusedLoginsReturnFalseAndCallNothing)
{
    // Each refusal reaches Java with its reason.
    EXPECT_FALSE(Login(user_, "alice@localhost", "", "localhost", server_->c2sPort(), "xmpp"));
    EXPECT_EQ(LastError(), "1 TesmoUserLogin refused: password is NULL or empty");
    EXPECT_FALSE(Login(user_, "alice@localhost", "wonderland", "localhost", server_->c2sPort(), "sip"));
    EXPECT_EQ(LastError(), "2 TesmoUserLogin refused: the scheme \"sip\" is not supported (\"wss\", \"ws\", \"xmpp\" or \"v\")");
    EXPECT_FALSE(Login(user_, "alice@nohost.invalid", "wonderland", "nohost.invalid", 0, "xmpp"));
    EXPECT_EQ(LastError(), "5 Error resolving address nohost.invalid:5222: UnknownHost");
    EXPECT_EQ(UserEvents(), "");
    // An authority list Java cannot have read is refused where it is given.
    jstring missing = env_->NewStringUTF("/nonexistent/ca.pem");
    env_->CallVoidMethod(user_, env_->GetMethodID(users_, "SetCA", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"), nullptr,
                         missing, nullptr);
    ASSERT_FALSE(env_->ExceptionCheck());
    env_->DeleteLocalRef(missing);
    EXPECT_EQ(LastError(), "4 TesmoUserSetCA could not load specified certificate authority list from /nonexistent/ca.pem (No such file "
                           "or directory)");
    // The list given before is the one the login uses.
    ASSERT_TRUE(Login(user_, "alice@localhost", "wonderland", "localhost", server_->c2sPort(), "xmpp"));
    ASSERT_TRUE(WaitForEvents(1)) << server_->log();
    EXPECT_EQ(UserEvents(), "OnLoginComplete TESMO_USERLOGINRESULT_OK true");
    EXPECT_TRUE(env_->CallBooleanMethod(user_, env_->GetMethodID(users_, "Logout", "()Z")));
    ASSERT_TRUE(WaitForEvents(2));
    WaitForTheStreamToClose();
}

// A Java log listener at "debug" and at "all", registered during a Java login: the registration
// returns, the library's threads go on (the login is reported) and bring it their records; a
// change of filter and the removal from Java return. At "all" the listener also changes the
// endpoint from inside its OnLog on a library thread: its filter, then its own removal, each
// returning while the login goes on. A deadlock ends the program (the teardown would hang on it).
// The listener's filter is its own: while the one at "debug" is registered, the console (still at
// its "warning") prints none of the INFO and DEBUG records the listener hears. The change from
// inside sets the console's filter too, so its lines are swallowed here and counted.
std::atomic<int> gConsoleBelowWarning{0};
void SwallowConsole(void *, int, const char *, const char *text)
{
    const std::string line = text != nullptr ? text : "";
    for (const char *level : {"|INFO", "|DEBUG", ": INFO:", ": DEBUG:"})
        if (line.find(level) != std::string::npos) ++gConsoleBelowWarning;
}

TEST_F(TesmoJniEndpointProsody, ALogListenerAtDebugOrAllFromJavaHoldsNothingUpDuringALogin)
{
    AndroidLogSetCapture(SwallowConsole, nullptr);
    jclass listenerClass = env_->FindClass("tesmo/jvmtest/CountingLogListener");
    ASSERT_NE(listenerClass, nullptr);
    jclass endpointClass = TesmoJniGetClassTesmoEndpoint();
    jmethodID registration =
        env_->GetMethodID(endpointClass, "RegisterLogEventListener", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint$ILogEventListener;Ljava/lang/String;)Z");
    const auto count = [&](jobject listener, const char *method) {
        const jint n = env_->CallIntMethod(listener, env_->GetMethodID(listenerClass, method, "()I"));
        EXPECT_FALSE(env_->ExceptionCheck());
        return n;
    };
    struct Case {
        const char *filter;
        bool changeInside;
    };
    const Case cases[] = {{"debug", false}, {"all", true}};
    jint events = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        jobject listener = env_->NewObject(listenerClass, env_->GetMethodID(listenerClass, "<init>", "()V"));
        ASSERT_NE(listener, nullptr);
        if (c.changeInside)
            env_->CallVoidMethod(listener, env_->GetMethodID(listenerClass, "ChangeInside", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint;)V"),
                                 endpoint_);
        ASSERT_TRUE(Login(user_, "alice@localhost", "wonderland", "localhost", server_->c2sPort(), "xmpp"));
        gConsoleBelowWarning = 0;
        jstring filter = env_->NewStringUTF(c.filter);
        zeltest::ReturnsOrEnd("a Java registration during a login", [&] {
            EXPECT_TRUE(env_->CallBooleanMethod(endpoint_, registration, listener, filter));
        });
        ASSERT_FALSE(env_->ExceptionCheck());
        zeltest::HappensOrEnd("the login's report to Java", WaitForEvents(++events));
        const std::string heardEvents = UserEvents(), ok = "OnLoginComplete TESMO_USERLOGINRESULT_OK true";
        EXPECT_TRUE(heardEvents.size() >= ok.size() && heardEvents.compare(heardEvents.size() - ok.size(), ok.size(), ok) == 0) << heardEvents;
        EXPECT_TRUE(WaitUntil([&] { return count(listener, "FromOtherThreads") > 0; })) << "no record from the library's threads";
        if (c.changeInside) {
            zeltest::HappensOrEnd("the changes from inside OnLog", WaitUntil([&] { return count(listener, "ChangesReturned") == 2; }));
            const jint heard = count(listener, "Records");
            EXPECT_FALSE(env_->CallBooleanMethod(endpoint_, env_->GetMethodID(endpointClass, "SetFileLoggerFilter", "(Ljava/lang/String;)Z"), nullptr))
                << "logs an error";
            EXPECT_EQ(count(listener, "Records"), heard) << "removed from inside itself";
        } else {
            EXPECT_GT(count(listener, "Records"), 0);
            EXPECT_EQ(gConsoleBelowWarning.load(), 0) << "the console printed the listener's records";
            jstring warning = env_->NewStringUTF("warning");
            zeltest::ReturnsOrEnd("a Java change of filter", [&] {
                EXPECT_TRUE(env_->CallBooleanMethod(endpoint_, env_->GetMethodID(endpointClass, "SetConsoleLoggerFilter", "(Ljava/lang/String;)Z"),
                                                    warning));
            });
            env_->DeleteLocalRef(warning);
        }
        zeltest::ReturnsOrEnd("a Java removal", [&] {
            EXPECT_TRUE(env_->CallBooleanMethod(endpoint_, env_->GetMethodID(endpointClass, "UnregisterLogEventListener", "()Z")));
        });
        EXPECT_TRUE(env_->CallBooleanMethod(user_, env_->GetMethodID(users_, "Logout", "()Z")));
        ASSERT_FALSE(env_->ExceptionCheck());
        zeltest::HappensOrEnd("the logout's report to Java", WaitForEvents(++events));
        WaitForTheStreamToClose();
        env_->DeleteLocalRef(filter);
        env_->DeleteLocalRef(listener);
    }
    AndroidLogSetCapture(nullptr, nullptr);
}

} // namespace

namespace {

// A whole call from Java between two endpoints of one VM, both users logged in to a Prosody of
// the test's own: A places the call to B's full address, B's invitation becomes a call that B
// accepts, both are told of their peer, and A hangs up. The calls are the library's own Java
// objects, handed to the application's listeners.
class TesmoJniCallProsody : public TesmoJniEndpointJvm {
protected:
    void SetUp() override
    {
        TesmoJniEndpointJvm::SetUp();
        if (HasFatalFailure()) return;
        ZEL_REQUIRE_PEER(ProgramExists("prosody") && ProgramExists("openssl"), "prosody and openssl (tools/install-deps.sh)");
        calls_ = env_->FindClass("tesmo/jvmtest/RecordingCalls");
        ASSERT_NE(calls_, nullptr);
        env_->CallStaticVoidMethod(calls_, env_->GetStaticMethodID(calls_, "Clear", "()V"));
        ASSERT_FALSE(env_->ExceptionCheck());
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
            ASSERT_TRUE(Login(user_[i], names[i], passwords[i], "localhost", server_->c2sPort(), "xmpp"));
            ASSERT_TRUE(WaitUntil([&] { return UserEventCount() == i + 1; })) << server_->log();
        }
        ASSERT_EQ(UserEvents(), "OnLoginComplete TESMO_USERLOGINRESULT_OK true|OnLoginComplete TESMO_USERLOGINRESULT_OK true");
        for (int i = 0; i < 2; ++i) {
            jstring side = env_->NewStringUTF(i == 0 ? "A" : "B");
            listener_[i] = env_->NewObject(calls_, env_->GetMethodID(calls_, "<init>", "(Ljava/lang/String;)V"), side);
            env_->DeleteLocalRef(side);
            ASSERT_NE(listener_[i], nullptr);
        }
    }
    // The calls go first, then each user once its server sessions have ended (a session's client
    // call reads the user's settings until the server's answer to its end), then the endpoints,
    // then the tables their renderers were made with.
    void TearDown() override
    {
        for (jobject &l : listener_) {
            if (l == nullptr) continue;
            if (jobject call = Call(l)) {
                Destroy(call);
                env_->DeleteLocalRef(call);
            }
            env_->DeleteLocalRef(l);
            l = nullptr;
        }
        for (int i = 0; i < 2; ++i) {
            if (user_[i] == nullptr) continue;
            EXPECT_TRUE(WaitUntil([&] { return !HoldsSessions(i); }));
            Destroy(user_[i]);
            EXPECT_TRUE(WaitUntil([&] {
                System("gc");
                return ZelSharedPtrRefCountGetUseCount(userWeak_[i].ref) == 0 && ZelSharedPtrRefCountGetWeakCount(userWeak_[i].ref) == 1;
            }));
            ZelWeakPtrRelease(&userWeak_[i], "TesmoJniCallProsody");
        }
        for (jobject e : endpoint_)
            if (e != nullptr) Destroy(e);
        renderers_.reset();
        pictures_.reset();
        server_.reset();
        TesmoJniEndpointJvm::TearDown();
    }
    // For a test that shows the peer's camera in a view: the pictures its view renderers are
    // handed, over the surfaceless window. An endpoint keeps its view renderers until it goes, so
    // these go after the endpoints.
    void RecordViews()
    {
        pictures_.emplace();
        renderers_.emplace(pictures_->tiles());
    }
    std::string FullAddress(int i) { return UserFullAddress(TesmoJniHandle(Pointer(user_[i]))); }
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
    std::string CallEvents()
    {
        auto s = static_cast<jstring>(env_->CallStaticObjectMethod(calls_, env_->GetStaticMethodID(calls_, "Events", "()Ljava/lang/String;")));
        EXPECT_FALSE(env_->ExceptionCheck());
        std::string out = Utf8(env_, s);
        TesmoJniDelete(env_, s);
        return out;
    }
    int Count(const std::string &event)
    {
        jstring e = env_->NewStringUTF(event.c_str());
        const jint n = env_->CallStaticIntMethod(calls_, env_->GetStaticMethodID(calls_, "Count", "(Ljava/lang/String;)I"), e);
        env_->DeleteLocalRef(e);
        EXPECT_FALSE(env_->ExceptionCheck());
        return n;
    }
    bool WaitFor(const std::string &event) { return WaitUntil([&] { return Count(event) == 1; }); }
    // The listener's call (a new local reference), or null.
    jobject Call(jobject listener)
    {
        return env_->GetObjectField(listener, env_->GetFieldID(calls_, "call", "Lcom/tesmo/TesmoClient/Endpoint/TesmoCall;"));
    }
    bool CallBoolean(jobject o, const char *method, const char *signature, jobject argument = nullptr)
    {
        jclass cls = env_->GetObjectClass(o);
        const jboolean r = env_->CallBooleanMethod(o, env_->GetMethodID(cls, method, signature), argument);
        env_->DeleteLocalRef(cls);
        const bool thrown = env_->ExceptionCheck();
        if (thrown) {
            env_->ExceptionDescribe();
            env_->ExceptionClear();
        }
        EXPECT_FALSE(thrown) << method;
        return r == JNI_TRUE;
    }
    bool CreateCall(const std::string &to, const char *requestId)
    {
        jstring peer = env_->NewStringUTF(to.c_str()), request = env_->NewStringUTF(requestId);
        const jboolean r =
            env_->CallBooleanMethod(user_[0],
                                    env_->GetMethodID(users_, "CreateCall",
                                                      "(Ljava/lang/String;Ljava/lang/String;Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$ICallCreated;)Z"),
                                    peer, request, listener_[0]);
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(peer);
        env_->DeleteLocalRef(request);
        return r == JNI_TRUE;
    }
    // A's call placed to B (B listening for invitations), and B's invitation arrived.
    void PlaceTheCall(jobject *callA, jobject *callB)
    {
        ASSERT_TRUE(CallBoolean(user_[1], "RegisterCallEventListener", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$ICallEventListener;)Z",
                                listener_[1]));
        const std::string b = FullAddress(1);
        ASSERT_FALSE(b.empty());
        ASSERT_TRUE(CreateCall(b, "r1"));
        // The creation is reported inside CreateCall, on this thread. The signalling may already
        // have invited B by then, so B's side can be heard first.
        EXPECT_EQ(Count("A OnCallCreated TESMO_USERCALLCREATERESULT_OK r1"), 1) << CallEvents();
        *callA = Call(listener_[0]);
        ASSERT_NE(*callA, nullptr);
        ASSERT_TRUE(CallBoolean(*callA, "Initiate", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoCall$ICall;)Z", listener_[0]));
        // B has no roster entry of A's (no shared group on this server): the invitation names the
        // caller by the full address A called from.
        ASSERT_TRUE(WaitFor("B OnCallCreatedByInvite true " + FullAddress(0))) << CallEvents() << server_->log();
        *callB = Call(listener_[1]);
        ASSERT_NE(*callB, nullptr);
    }

    std::unique_ptr<Prosody> server_;
    jclass calls_ = nullptr;
    jobject endpoint_[2] = {};
    jobject user_[2] = {};
    jobject listener_[2] = {};
    TesmoUser userWeak_[2] = {};
    std::optional<mainroad_test::ViewPictures> pictures_;
    std::optional<tesmo_test::SurfacelessRenderers> renderers_;
};

TEST_F(TesmoJniCallProsody, AJavaCallIsPlacedAnsweredShowsItsPeerAndEndsOnBothSides)
{
    jobject callA = nullptr, callB = nullptr;
    PlaceTheCall(&callA, &callB);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(CallBoolean(callB, "Accept", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoCall$ICall;)Z", listener_[1]));
    const std::string a = FullAddress(0), b = FullAddress(1);
    ASSERT_TRUE(WaitFor("A OnInitiated TESMO_CALLINITIATEDRESULT_OK " + b)) << CallEvents();
    ASSERT_TRUE(WaitFor("B OnInitiated TESMO_CALLINITIATEDRESULT_OK " + a)) << CallEvents();

    // The participants come back in a list of the caller's: the peer, the same object each time
    // while it lives, named by its full address.
    jclass arrayList = env_->FindClass("java/util/ArrayList");
    jobject list = env_->NewObject(arrayList, env_->GetMethodID(arrayList, "<init>", "()V"));
    ASSERT_TRUE(CallBoolean(callA, "GetParticipants", "(Ljava/util/ArrayList;)Z", list));
    EXPECT_TRUE(CallBoolean(callA, "GetParticipants", "(Ljava/util/ArrayList;)Z", list));
    ASSERT_EQ(env_->CallIntMethod(list, env_->GetMethodID(arrayList, "size", "()I")), 2);
    jmethodID get = env_->GetMethodID(arrayList, "get", "(I)Ljava/lang/Object;");
    jobject first = env_->CallObjectMethod(list, get, 0), second = env_->CallObjectMethod(list, get, 1);
    EXPECT_TRUE(env_->IsSameObject(first, second));
    EXPECT_TRUE(env_->IsInstanceOf(first, TesmoJniGetClassTesmoParticipant()));
    jobject name = CallObject(first, "GetName", "()Ljava/lang/String;");
    EXPECT_EQ(Utf8(env_, static_cast<jstring>(name)), b);
    // The native's own list is in and out: the caller's element, a copy of it, then the call's.
    jobject own = env_->NewObject(arrayList, env_->GetMethodID(arrayList, "<init>", "()V"));
    env_->CallBooleanMethod(own, env_->GetMethodID(arrayList, "add", "(Ljava/lang/Object;)Z"), first);
    jclass callClass = TesmoJniGetClassTesmoCall();
    EXPECT_TRUE(env_->CallBooleanMethod(callA, env_->GetMethodID(callClass, "GetParticipantsNative", "(JLjava/util/ArrayList;)Z"),
                                        Pointer(callA), own));
    ASSERT_FALSE(env_->ExceptionCheck());
    ASSERT_EQ(env_->CallIntMethod(own, env_->GetMethodID(arrayList, "size", "()I")), 3);
    for (jint i = 0; i < 3; ++i) {
        jobject e = env_->CallObjectMethod(own, get, i);
        EXPECT_TRUE(env_->IsSameObject(e, first)) << i;
        env_->DeleteLocalRef(e);
    }
    // The call's sending renderer and speaker, likewise: one each while the call is up, the same
    // Java object while it lives; the native list ends with 2k + 1 elements after k of its own.
    for (const char *kind : {"Renderers", "Speakers"}) {
        const std::string method = std::string("GetRemote") + kind;
        jobject devices = env_->NewObject(arrayList, env_->GetMethodID(arrayList, "<init>", "()V"));
        ASSERT_TRUE(CallBoolean(callA, method.c_str(), "(Ljava/util/ArrayList;)Z", devices)) << kind;
        ASSERT_TRUE(CallBoolean(callA, method.c_str(), "(Ljava/util/ArrayList;)Z", devices)) << kind;
        const jint found = env_->CallIntMethod(devices, env_->GetMethodID(arrayList, "size", "()I"));
        ASSERT_FALSE(env_->ExceptionCheck());
        ASSERT_EQ(found, 2) << kind;
        jobject device = env_->CallObjectMethod(devices, get, 0);
        ASSERT_FALSE(env_->ExceptionCheck());
        jobject again = env_->CallObjectMethod(devices, get, 1);
        ASSERT_FALSE(env_->ExceptionCheck());
        EXPECT_TRUE(env_->IsSameObject(device, again)) << kind;
        EXPECT_TRUE(env_->IsInstanceOf(device, kind[0] == 'R' ? TesmoJniGetClassTesmoRemoteRenderer() : TesmoJniGetClassTesmoRemoteSpeaker()));
        jobject inOut = env_->NewObject(arrayList, env_->GetMethodID(arrayList, "<init>", "()V"));
        env_->CallBooleanMethod(inOut, env_->GetMethodID(arrayList, "add", "(Ljava/lang/Object;)Z"), device);
        ASSERT_FALSE(env_->ExceptionCheck());
        EXPECT_TRUE(env_->CallBooleanMethod(callA, env_->GetMethodID(callClass, (method + "Native").c_str(), "(JLjava/util/ArrayList;)Z"),
                                            Pointer(callA), inOut));
        ASSERT_FALSE(env_->ExceptionCheck());
        const jint total = env_->CallIntMethod(inOut, env_->GetMethodID(arrayList, "size", "()I"));
        ASSERT_FALSE(env_->ExceptionCheck());
        ASSERT_EQ(total, 3) << kind;
        for (jint i = 0; i < 3; ++i) {
            jobject e = env_->CallObjectMethod(inOut, get, i);
            ASSERT_FALSE(env_->ExceptionCheck());
            EXPECT_TRUE(env_->IsSameObject(e, device)) << kind << i;
            env_->DeleteLocalRef(e);
        }
        for (jobject o : {inOut, again, device, devices}) env_->DeleteLocalRef(o);
    }
    // The peer's flags as its signalling gives them; the call session names no contact of it.
    for (const char *flag : {"IsHidden", "IsLocal", "IsRecording"}) EXPECT_FALSE(CallBoolean(first, flag, "()Z")) << flag;
    EXPECT_EQ(CallObject(first, "GetContact", "()Lcom/tesmo/TesmoClient/Endpoint/TesmoContact;"), nullptr);
    // The identities are the participant's own texts ("" where it has none).
    const ZelSharedPtr *handle = TesmoJniHandle(Pointer(first));
    jobject id = CallObject(first, "GetId", "()Ljava/lang/String;"), userId = CallObject(first, "GetUserId", "()Ljava/lang/String;");
    EXPECT_EQ(Utf8(env_, static_cast<jstring>(id)), ZelStringCStr(TesmoParticipantGetId(handle)));
    EXPECT_EQ(Utf8(env_, static_cast<jstring>(userId)), ZelStringCStr(TesmoParticipantGetUserId(handle)));
    // The peer, kept by this program past the call's end as a careless one would.
    jobject keptPeer = env_->NewGlobalRef(first);
    for (jobject o : {id, userId, own, name, first, second, list}) env_->DeleteLocalRef(o);
    env_->DeleteLocalRef(arrayList);
    // Calls carry no subject and no messages.
    jstring text = TesmoJniString(env_, "h\xc3\xa9llo \xf0\x9f\x98\x80");
    EXPECT_FALSE(CallBoolean(callA, "SetSubject", "(Ljava/lang/String;)Z", text));
    EXPECT_FALSE(CallBoolean(callA, "SendMessage", "(Ljava/lang/String;)Z", text));
    env_->DeleteLocalRef(text);
    jobject subject = CallObject(callA, "GetSubject", "()Ljava/lang/String;");
    EXPECT_EQ(Utf8(env_, static_cast<jstring>(subject)), "");
    env_->DeleteLocalRef(subject);
    // The call's user is A's own Java object.
    jobject user = CallObject(callA, "GetUser", "()Lcom/tesmo/TesmoClient/Endpoint/TesmoUser;");
    EXPECT_TRUE(env_->IsSameObject(user, user_[0]));
    env_->DeleteLocalRef(user);

    // The peer has gone by the time each side hears of the end.
    ASSERT_TRUE(CallBoolean(callA, "HangUp", "()Z"));
    ASSERT_TRUE(WaitFor("A OnEnded <none> TESMO_CALLENDREASON_Ended")) << CallEvents();
    ASSERT_TRUE(WaitFor("B OnEnded <none> TESMO_CALLENDREASON_ParticipantEnded")) << CallEvents();
    // The participant the call handed out is given back once OnEnded returned, without the
    // collector: the Java object still referenced holds no native object (nor, through it, the
    // call, its user and its endpoint) any more.
    jmethodID pointerOf = env_->GetMethodID(TesmoJniGetClassTesmoParticipant(), "GetObjectPtr", "()J");
    EXPECT_TRUE(WaitUntil([&] { return env_->CallLongMethod(keptPeer, pointerOf) == 0; })) << "the kept peer still holds its participant";
    jobject afterEnd = CallObject(keptPeer, "GetName", "()Ljava/lang/String;");
    EXPECT_EQ(afterEnd, nullptr);
    env_->DeleteGlobalRef(keptPeer);
    // A second hang-up after the end is refused, and says so.
    EXPECT_FALSE(CallBoolean(callA, "HangUp", "()Z"));
    env_->DeleteLocalRef(callA);
    env_->DeleteLocalRef(callB);
}

// A's Java user let go of mid-call while A keeps its call: the user's end hangs the call up and
// tells A's listener its end once, without a hang-up from Java; B hears the end. A's later
// hang-up tells nothing more.
TEST_F(TesmoJniCallProsody, AJavaUserLetGoMidCallEndsItsKeptCallOnce)
{
    jobject callA = nullptr, callB = nullptr;
    PlaceTheCall(&callA, &callB);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(CallBoolean(callB, "Accept", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoCall$ICall;)Z", listener_[1]));
    const std::string a = FullAddress(0), b = FullAddress(1);
    ASSERT_TRUE(WaitFor("A OnInitiated TESMO_CALLINITIATEDRESULT_OK " + b)) << CallEvents();
    ASSERT_TRUE(WaitFor("B OnInitiated TESMO_CALLINITIATEDRESULT_OK " + a)) << CallEvents();
    Destroy(user_[0]);
    ASSERT_TRUE(WaitFor("A OnEnded <none> TESMO_CALLENDREASON_Ended")) << CallEvents();
    ASSERT_TRUE(WaitFor("B OnEnded <none> TESMO_CALLENDREASON_ParticipantEnded")) << CallEvents();
    EXPECT_EQ(TesmoCallGetState(TesmoJniHandle(Pointer(callA))), TESMO_CALL_Ended);
    (void)CallBoolean(callA, "HangUp", "()Z");
    EXPECT_EQ(Count("A OnEnded <none> TESMO_CALLENDREASON_Ended"), 1) << CallEvents();
    env_->DeleteLocalRef(callA);
    env_->DeleteLocalRef(callB);
}

// A participant whose signalling named a contact gives Java a new TesmoContact of it at every
// call, with its names and groups.
TEST_F(TesmoJniCallProsody, AParticipantGivesTheContactItsSignallingNamed)
{
    jobject callA = nullptr, callB = nullptr;
    PlaceTheCall(&callA, &callB);
    if (HasFatalFailure()) return;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelString id, name, group;
    ZelStringConstructCStr(&id, "carol@localhost", a);
    ZelStringConstructCStr(&name, "Carol \xc3\x89", a);
    ZelStringConstructCStr(&group, "Team", a);
    ZelContact contact;
    ASSERT_NE(ZelContactConstruct(&contact, &id, a), nullptr);
    ZelStringAssign(&contact.name, &name);
    ZelVector_ZelStringPushBack(&contact.groups, &group);
    ZelRemoteParticipant remote;
    ASSERT_NE(ZelRemoteParticipantImplConstruct(&remote, &id, &name, &id, &contact, false, nullptr, nullptr, nullptr, a), nullptr);
    ZelContactDestruct(&contact);
    TesmoParticipant participant;
    ASSERT_NE(TesmoParticipantConstructForCall(&participant, TesmoJniHandle(Pointer(callA)), &remote, a), nullptr);
    ZelRemoteParticipantRelease(&remote);
    jobject wrapper = TesmoJniObjectOut(env_, &participant, kTesmoJniParticipant);
    ASSERT_NE(wrapper, nullptr);
    jobject first = CallObject(wrapper, "GetContact", "()Lcom/tesmo/TesmoClient/Endpoint/TesmoContact;");
    jobject second = CallObject(wrapper, "GetContact", "()Lcom/tesmo/TesmoClient/Endpoint/TesmoContact;");
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(env_->IsSameObject(first, second));
    TesmoContact back;
    TesmoContactFromJava_(env_, first, &back);
    EXPECT_STREQ(ZelStringCStr(&back.id), "carol@localhost");
    EXPECT_STREQ(ZelStringCStr(&back.name), "Carol \xc3\x89");
    ASSERT_EQ(ZelVector_ZelStringSize(&back.groups), 1u);
    EXPECT_STREQ(ZelStringCStr(&back.groups.begin[0]), "Team");
    TesmoContactDestruct(&back);
    for (jobject o : {second, first}) env_->DeleteLocalRef(o);
    Destroy(wrapper);
    env_->DeleteLocalRef(wrapper);
    TesmoParticipantStopAudio(&participant);
    ZelSharedPtrDestruct(&participant);
    for (ZelString *s : {&group, &name, &id}) ZelStringDestruct(s);
    ASSERT_TRUE(CallBoolean(callA, "HangUp", "()Z"));
    ASSERT_TRUE(WaitFor("A OnEnded <none> TESMO_CALLENDREASON_Ended")) << CallEvents();
    EXPECT_TRUE(CallBoolean(user_[1], "UnregisterCallEventListener", "()Z"));
    env_->DeleteLocalRef(callA);
    env_->DeleteLocalRef(callB);
}

// A room asked for without a request identifier is reported under one the library made up: 15
// random bytes in Base64.
TEST_F(TesmoJniCallProsody, ARoomCreationWithoutARequestIdIsReportedUnderAMadeUpOne)
{
    jstring room = env_->NewStringUTF("lobby@conference.localhost"), none = env_->NewStringUTF("");
    const jboolean asked = env_->CallBooleanMethod(
        user_[0],
        env_->GetMethodID(users_, "CreateRoomFromId", "(Ljava/lang/String;Ljava/lang/String;Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$IRoomCreated;)Z"),
        room, none, listener_[0]);
    ASSERT_FALSE(env_->ExceptionCheck());
    env_->DeleteLocalRef(room);
    env_->DeleteLocalRef(none);
    ASSERT_TRUE(asked);
    ASSERT_TRUE(WaitUntil([&] { return CallEvents().find("A OnRoomCreated ") == 0; })) << server_->log();
    const std::string event = CallEvents();
    const std::string id = event.substr(event.rfind(' ') + 1);
    EXPECT_EQ(id.size(), 20u) << event;
    EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"), std::string::npos) << event;
}

// A room from Java: made on the server's room service by its id, entered (the outcome from the library's own thread, a
// second Enter refused while the first is under way), its media asked for and refused (the
// server has no media router), and left.
// A topic room from Java: its type and user as the library has them (the user the very Java
// object that made the room), its subject, and an invitation whose list also holds a null and a
// foreign element (both left out) reaching B with its text. The answers Java can only get from a
// service this server lacks (history, favourite mark, deletion) are raised on a native thread:
// each reaches the listener the request named, converted.
TEST_F(TesmoJniCallProsody, AJavaTopicRoomInvitesItsListAndHearsItsAnswers)
{
    ASSERT_TRUE(CallBoolean(user_[1], "RegisterRoomEventListener", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$IRoomEventListener;)Z",
                            listener_[1]));
    // Online, so that the server hands B the invitation.
    jobject available = Constant("com/tesmo/TesmoClient/Endpoint/TesmoContact$TesmoContactPresenceState", "TESMO_CONTACTPRESENCESTATE_Available");
    jstring status = TesmoJniString(env_, "here");
    ASSERT_TRUE(env_->CallBooleanMethod(
        user_[1], env_->GetMethodID(users_, "UpdatePresence", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoContact$TesmoContactPresenceState;Ljava/lang/String;)Z"),
        available, status));
    ASSERT_FALSE(env_->ExceptionCheck());
    env_->DeleteLocalRef(available);
    env_->DeleteLocalRef(status);
    jstring name = TesmoJniString(env_, "Design review"), about = TesmoJniString(env_, "weekly"), request = TesmoJniString(env_, "r3");
    ASSERT_TRUE(env_->CallBooleanMethod(user_[0],
                                        env_->GetMethodID(users_, "CreateTopicRoom",
                                                          "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Lcom/tesmo/TesmoClient/"
                                                          "Endpoint/TesmoUser$IRoomCreated;)Z"),
                                        name, about, request, listener_[0]));
    for (jobject o : {name, about, request}) env_->DeleteLocalRef(o);
    ASSERT_TRUE(WaitFor("A OnRoomCreated true TESMO_USERROOMCREATERESULT_OK r3")) << CallEvents() << server_->log();
    jobject room = env_->GetObjectField(listener_[0], env_->GetFieldID(calls_, "room", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom;"));
    ASSERT_NE(room, nullptr);
    ASSERT_TRUE(CallBoolean(room, "Enter", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$IRoom;)Z", listener_[0]));
    ASSERT_TRUE(WaitFor("A OnEntered TESMO_ROOMENTERRESULT_OK")) << CallEvents() << server_->log();
    TesmoRoom *handle = TesmoJniHandle(Pointer(room));

    jobject type = CallObject(room, "GetType", "()Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomType;");
    EXPECT_EQ(Text(env_, type), "TESMO_ROOMTYPE_Topic");
    env_->DeleteLocalRef(type);
    for (int i = 0; i < 2; ++i) {
        jobject user = CallObject(room, "GetUser", "()Lcom/tesmo/TesmoClient/Endpoint/TesmoUser;");
        EXPECT_TRUE(env_->IsSameObject(user, user_[0])) << "call " << i;
        env_->DeleteLocalRef(user);
    }
    jstring subject = TesmoJniString(env_, "Stand-up \xe2\x98\x95");
    EXPECT_TRUE(CallBoolean(room, "SetSubject", "(Ljava/lang/String;)Z", subject));
    env_->DeleteLocalRef(subject);

    jclass listClass = env_->FindClass("java/util/ArrayList"), integerClass = env_->FindClass("java/lang/Integer");
    jobject list = env_->NewObject(listClass, env_->GetMethodID(listClass, "<init>", "()V"));
    jmethodID add = env_->GetMethodID(listClass, "add", "(Ljava/lang/Object;)Z");
    jstring bob = TesmoJniString(env_, "bob@localhost");
    jobject seven = env_->CallStaticObjectMethod(integerClass, env_->GetStaticMethodID(integerClass, "valueOf", "(I)Ljava/lang/Integer;"), 7);
    for (jobject e : {static_cast<jobject>(bob), static_cast<jobject>(nullptr), seven}) {
        env_->CallBooleanMethod(list, add, e);
        ASSERT_FALSE(env_->ExceptionCheck());
    }
    jstring message = TesmoJniString(env_, "join us \xf0\x9f\x98\x80");
    jclass roomClass = env_->GetObjectClass(room);
    EXPECT_TRUE(env_->CallBooleanMethod(room, env_->GetMethodID(roomClass, "InviteN", "(Ljava/util/ArrayList;Ljava/lang/String;)Z"), list,
                                        message));
    EXPECT_FALSE(env_->ExceptionCheck());
    for (jobject o : {static_cast<jobject>(bob), seven, list, static_cast<jobject>(message), static_cast<jobject>(listClass),
                      static_cast<jobject>(integerClass)})
        env_->DeleteLocalRef(o);
    EXPECT_TRUE(WaitUntil([&] { return CallEvents().find("B OnRoomCreatedByInvite true alice@localhost [join us \xf0\x9f\x98\x80]") != std::string::npos; }))
        << CallEvents() << server_->log();

    // The listeners are named by the requests; their answers come from a native thread.
    EXPECT_FALSE(env_->CallBooleanMethod(room, env_->GetMethodID(roomClass, "GetHistory", "(ILcom/tesmo/TesmoClient/Endpoint/TesmoRoom$IGetHistory;)Z"),
                                         20, listener_[0]))
        << "this server's rooms keep no history";
    env_->CallVoidMethod(room, env_->GetMethodID(roomClass, "SetFavorite", "(ZLcom/tesmo/TesmoClient/Endpoint/TesmoRoom$ISetFavorite;)V"), JNI_TRUE,
                         listener_[0]);
    env_->CallVoidMethod(room, env_->GetMethodID(roomClass, "Delete", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$IDelete;)V"), listener_[0]);
    ASSERT_FALSE(env_->ExceptionCheck());
    env_->DeleteLocalRef(roomClass);
    std::thread([handle] {
        ZelVector_TesmoChatMessage messages;
        ZelVector_TesmoChatMessageConstruct(&messages, ZelAllocatorGetDefault());
        for (const char *text : {"first", "second"}) {
            ZelString body;
            ZelStringConstructCStr(&body, text, ZelAllocatorGetDefault());
            TesmoChatMessage m;
            if (TesmoChatMessageConstruct(&m, nullptr, TESMO_CHATMESSAGESENDERTYPE_User, 1, &body, TESMO_CHATMESSAGETYPE_Chat, 0,
                                          ZelAllocatorGetDefault()) != nullptr) {
                (void)ZelVector_TesmoChatMessagePushBack(&messages, &m);
                TesmoChatMessageDestruct(&m);
            }
            ZelStringDestruct(&body);
        }
        TesmoRoomJniOnGetHistoryResults_(handle, &messages, 4294967296LL, TESMO_ROOMSEARCHRESULT_OK);
        ZelVector_TesmoChatMessageDestruct(&messages);
        TesmoRoomJniOnGetHistoryResults_(handle, nullptr, 0, TESMO_ROOMSEARCHRESULT_NoResponse);
        TesmoRoomJniOnSetFavoriteResult_(handle, true, TESMO_ROOMSETFAVORITERESULT_NotAllowed);
        TesmoRoomJniOnDeleteResult_(handle, TESMO_ROOMDELETERESULT_Unauthorized);
    }).join();
    const std::string events = CallEvents();
    for (const char *e : {"A OnGetHistoryResults 2 4294967296 TESMO_ROOMSEARCHRESULT_OK", "A OnGetHistoryResults 0 0 TESMO_ROOMSEARCHRESULT_NoResponse",
                          "A OnSetFavoriteResult true TESMO_ROOMSETFAVORITERESULT_NotAllowed", "A OnDeleteResult TESMO_ROOMDELETERESULT_Unauthorized"})
        EXPECT_NE(events.find(e), std::string::npos) << e << " in " << events;
    ASSERT_TRUE(CallBoolean(room, "Leave", "()Z"));
    ASSERT_TRUE(WaitFor("A OnExited TESMO_ROOMEXITREASON_Left")) << CallEvents();
    Destroy(room);
    env_->DeleteLocalRef(room);
}

TEST_F(TesmoJniCallProsody, AJavaRoomIsEnteredItsMediaRefusedAndLeft)
{
    jstring id = env_->NewStringUTF("standup"), request = env_->NewStringUTF("r2"), nick = env_->NewStringUTF("Alice");
    env_->CallVoidMethod(user_[0], env_->GetMethodID(users_, "SetDisplayName", "(Ljava/lang/String;)V"), nick);
    ASSERT_TRUE(env_->CallBooleanMethod(
        user_[0],
        env_->GetMethodID(users_, "CreateRoomWithId", "(Ljava/lang/String;Ljava/lang/String;Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$IRoomCreated;)Z"),
        id, request, listener_[0]));
    env_->DeleteLocalRef(nick);
    env_->DeleteLocalRef(id);
    env_->DeleteLocalRef(request);
    ASSERT_TRUE(WaitFor("A OnRoomCreated true TESMO_USERROOMCREATERESULT_OK r2")) << CallEvents() << server_->log();
    jobject room = env_->GetObjectField(listener_[0], env_->GetFieldID(calls_, "room", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom;"));
    ASSERT_NE(room, nullptr);
    const char *kEnter = "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$IRoom;)Z";
    ASSERT_TRUE(CallBoolean(room, "Enter", kEnter, listener_[0]));
    EXPECT_FALSE(CallBoolean(room, "Enter", kEnter, listener_[0]));
    ASSERT_TRUE(WaitFor("A OnEntered TESMO_ROOMENTERRESULT_OK")) << CallEvents() << server_->log();
    jobject last = env_->GetStaticObjectField(calls_, env_->GetStaticFieldID(calls_, "lastThread", "Ljava/lang/Thread;"));
    jclass threadClass = env_->FindClass("java/lang/Thread");
    jobject here = env_->CallStaticObjectMethod(threadClass, env_->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;"));
    EXPECT_FALSE(env_->IsSameObject(last, here));
    for (jobject o : {last, here}) env_->DeleteLocalRef(o);
    env_->DeleteLocalRef(threadClass);
    jobject roomId = CallObject(room, "GetId", "()Ljava/lang/String;");
    EXPECT_EQ(Utf8(env_, static_cast<jstring>(roomId)), ZelStringCStr(TesmoRoomGetId(TesmoJniHandle(Pointer(room)))));
    env_->DeleteLocalRef(roomId);
    ASSERT_TRUE(CallBoolean(room, "EnableMedia", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$IMedia;)Z", listener_[0]));
    ASSERT_TRUE(WaitFor("A OnMediaFailed TESMO_ROOMMEDIAFAILREASON_NoConference")) << CallEvents();
    // A virtual manager's media failure reaches the rooms of the endpoint's users.
    {
        TesmoVirtualShareManager manager;
        ASSERT_NE(TesmoVirtualShareManagerConstruct(&manager, nullptr, nullptr, nullptr, nullptr), nullptr);
        jclass managerClass = TesmoJniGetClassTesmoVirtualShareManager();
        jobject java = env_->NewObject(managerClass, env_->GetMethodID(managerClass, "<init>", "(J)V"), TesmoJniPointer(&manager));
        ASSERT_FALSE(env_->ExceptionCheck());
        EXPECT_TRUE(CallBoolean(java, "MediaFailedEvent", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint;)Z", endpoint_[0]));
        ASSERT_TRUE(WaitFor("A OnMediaFailed TESMO_ROOMMEDIAFAILREASON_MediaConnectionLost")) << CallEvents();
        Destroy(java);
        env_->DeleteLocalRef(java);
        ZelSharedPtrDestruct(&manager);
    }
    ASSERT_TRUE(CallBoolean(room, "Leave", "()Z"));
    ASSERT_TRUE(WaitFor("A OnExited TESMO_ROOMEXITREASON_Left")) << CallEvents();
    EXPECT_EQ(CallEvents(), "A OnRoomCreated true TESMO_USERROOMCREATERESULT_OK r2|A OnEntered TESMO_ROOMENTERRESULT_OK|"
                            "A OnMediaFailed TESMO_ROOMMEDIAFAILREASON_NoConference|A OnMediaFailed TESMO_ROOMMEDIAFAILREASON_MediaConnectionLost|"
                            "A OnExited TESMO_ROOMEXITREASON_Left");
    // The room's selected cameras come back behind the caller's k elements (2k + s in all): one with
    // a live Java peer as that very object, one without as a new object on its handle.
    {
        VideoCapturerTestPlatform platform;
        VideoCapturerScript script;
        script.entries = {{640, 480, 100 * 1000000, 33333333, {"I420"}}};
        ZelVideoCapturer capturers[2] = {};
        TesmoLocalCamera cameras[2];
        const ZelSharedPtr *endpoint = TesmoJniHandle(Pointer(endpoint_[0]));
        for (int i = 0; i < 2; ++i) {
            ZelString cameraId;
            ZelStringConstructCStr(&cameraId, i == 0 ? "camera-0" : "camera-1", ZelAllocatorGetDefault());
            ASSERT_NE(ZelVideoCapturerConstruct(&capturers[i], &cameraId, &script, ZelAllocatorGetDefault()), nullptr);
            ZelStringDestruct(&cameraId);
            ASSERT_NE(TesmoLocalCameraConstruct(&cameras[i], endpoint, &capturers[i], ZelAllocatorGetDefault()), nullptr);
        }
        jclass cameraClass = TesmoJniGetClassTesmoLocalCamera();
        jobject peer = env_->NewObject(cameraClass, env_->GetMethodID(cameraClass, "<init>", "(J)V"), TesmoJniPointer(&cameras[0]));
        ASSERT_FALSE(env_->ExceptionCheck());
        TesmoRoom *native = TesmoJniHandle(Pointer(room));
        for (TesmoLocalCamera &c : cameras) TesmoRoomAddLocalCamera(native, &c, false);
        jclass arrayList = env_->FindClass("java/util/ArrayList");
        jmethodID get = env_->GetMethodID(arrayList, "get", "(I)Ljava/lang/Object;");
        jobject selected = env_->NewObject(arrayList, env_->GetMethodID(arrayList, "<init>", "()V"));
        env_->CallBooleanMethod(selected, env_->GetMethodID(arrayList, "add", "(Ljava/lang/Object;)Z"), peer);
        ASSERT_FALSE(env_->ExceptionCheck());
        jstring foreign = env_->NewStringUTF("not a camera");
        env_->CallBooleanMethod(selected, env_->GetMethodID(arrayList, "add", "(Ljava/lang/Object;)Z"), foreign);
        ASSERT_FALSE(env_->ExceptionCheck());
        env_->CallVoidMethod(room, env_->GetMethodID(TesmoJniGetClassTesmoRoom(), "GetSelectedLocalCamerasNative", "(JLjava/util/ArrayList;)V"),
                             Pointer(room), selected);
        ASSERT_FALSE(env_->ExceptionCheck());
        // k = 2 (the foreign element stays where it was but is not read in), s = 2: 2 + 1 + 2.
        const jint total = env_->CallIntMethod(selected, env_->GetMethodID(arrayList, "size", "()I"));
        ASSERT_FALSE(env_->ExceptionCheck());
        ASSERT_EQ(total, 5);
        const char *expected[] = {"peer", "foreign", "peer", "peer", "new"};
        for (jint i = 0; i < 5; ++i) {
            jobject e = env_->CallObjectMethod(selected, get, i);
            ASSERT_FALSE(env_->ExceptionCheck());
            if (std::string(expected[i]) == "peer") EXPECT_TRUE(env_->IsSameObject(e, peer)) << i;
            if (std::string(expected[i]) == "foreign") EXPECT_TRUE(env_->IsSameObject(e, foreign)) << i;
            if (std::string(expected[i]) == "new") {
                EXPECT_TRUE(env_->IsInstanceOf(e, cameraClass));
                EXPECT_FALSE(env_->IsSameObject(e, peer));
                EXPECT_EQ(TesmoJniHandle(Pointer(e))->object, cameras[1].object);
                Destroy(e);
            }
            env_->DeleteLocalRef(e);
        }
        // The Java wrapper's own list: the selected devices in the room's order.
        jobject fresh = env_->NewObject(arrayList, env_->GetMethodID(arrayList, "<init>", "()V"));
        env_->CallVoidMethod(room, env_->GetMethodID(TesmoJniGetClassTesmoRoom(), "GetSelectedLocalCameras", "(Ljava/util/ArrayList;)V"), fresh);
        ASSERT_FALSE(env_->ExceptionCheck());
        const jint two = env_->CallIntMethod(fresh, env_->GetMethodID(arrayList, "size", "()I"));
        ASSERT_FALSE(env_->ExceptionCheck());
        ASSERT_EQ(two, 2);
        jobject head = env_->CallObjectMethod(fresh, get, 0);
        ASSERT_FALSE(env_->ExceptionCheck());
        jobject tail = env_->CallObjectMethod(fresh, get, 1);
        ASSERT_FALSE(env_->ExceptionCheck());
        EXPECT_TRUE(env_->IsSameObject(head, peer));
        EXPECT_EQ(TesmoJniHandle(Pointer(tail))->object, cameras[1].object);
        Destroy(tail);
        for (TesmoLocalCamera &c : cameras) TesmoRoomRemoveLocalCamera(native, &c);
        Destroy(peer);
        for (jobject o : {head, tail, fresh, static_cast<jobject>(foreign), selected, peer, static_cast<jobject>(arrayList)}) env_->DeleteLocalRef(o);
        for (int i = 0; i < 2; ++i) {
            TesmoLocalCameraDisable(&cameras[i]);
            ZelSharedPtrDestruct(&cameras[i]);
            ZelVideoCapturerDestruct(&capturers[i]);
        }
    }
    // The user-data word holds the peer: Java reads it at full width and may clear it, but never
    // plant another value in it.
    jclass roomClass = TesmoJniGetClassTesmoRoom();
    jmethodID getWord = env_->GetMethodID(roomClass, "GetUserDataNative", "(J)J"), setWord = env_->GetMethodID(roomClass, "SetUserDataNative", "(JJ)V");
    const jlong word = env_->CallLongMethod(room, getWord, Pointer(room));
    EXPECT_EQ(word, static_cast<jlong>(reinterpret_cast<intptr_t>(TesmoRoomGetUserData(TesmoJniHandle(Pointer(room))))));
    EXPECT_NE(word, 0);
    for (jlong planted : {jlong(0x12345678), jlong(-1), word}) {
        env_->CallVoidMethod(room, setWord, Pointer(room), planted);
        EXPECT_EQ(env_->CallLongMethod(room, getWord, Pointer(room)), word) << planted;
    }
    env_->CallVoidMethod(room, setWord, Pointer(room), jlong(0));
    EXPECT_EQ(env_->CallLongMethod(room, getWord, Pointer(room)), 0);
    ASSERT_FALSE(env_->ExceptionCheck());
    Destroy(room);
    env_->DeleteLocalRef(room);
}

// Chat between two Java users in one room of the server: A's message reaches B's listener with
// the very text A sent (characters beyond the 16-bit plane included), from A as B's participant.
TEST_F(TesmoJniCallProsody, AJavaUsersRoomMessageReachesTheOtherUserUnchanged)
{
    jobject rooms[2] = {};
    const char *nicks[2] = {"Alice", "Bob"};
    for (int i = 0; i < 2; ++i) {
        jstring id = env_->NewStringUTF("standup"), request = env_->NewStringUTF(i == 0 ? "ra" : "rb"), nick = env_->NewStringUTF(nicks[i]);
        env_->CallVoidMethod(user_[i], env_->GetMethodID(users_, "SetDisplayName", "(Ljava/lang/String;)V"), nick);
        ASSERT_TRUE(env_->CallBooleanMethod(user_[i],
                                            env_->GetMethodID(users_, "CreateRoomWithId",
                                                              "(Ljava/lang/String;Ljava/lang/String;Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$IRoomCreated;)Z"),
                                            id, request, listener_[i]));
        for (jobject o : {id, request, nick}) env_->DeleteLocalRef(o);
        const std::string side = i == 0 ? "A" : "B", key = i == 0 ? "ra" : "rb";
        ASSERT_TRUE(WaitFor(side + " OnRoomCreated true TESMO_USERROOMCREATERESULT_OK " + key)) << CallEvents() << server_->log();
        rooms[i] = env_->GetObjectField(listener_[i], env_->GetFieldID(calls_, "room", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom;"));
        ASSERT_TRUE(CallBoolean(rooms[i], "RegisterMessageEventListener",
                                "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$IMessageEventListener;)Z", listener_[i]));
        ASSERT_TRUE(CallBoolean(rooms[i], "Enter", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$IRoom;)Z", listener_[i]));
        ASSERT_TRUE(WaitFor(side + " OnEntered TESMO_ROOMENTERRESULT_OK")) << CallEvents() << server_->log();
    }
    // B knows A as a participant before A speaks.
    ASSERT_TRUE(WaitUntil([&] {
        ZelVector_TesmoParticipant present;
        ZelVector_TesmoParticipantConstruct(&present, ZelAllocatorGetDefault());
        const bool both = TesmoRoomGetParticipants(TesmoJniHandle(Pointer(rooms[1])), &present) && ZelVector_TesmoParticipantSize(&present) == 2;
        ZelVector_TesmoParticipantDestruct(&present);
        return both;
    }));
    // The text as Java holds it (a 4-byte character is a surrogate pair there: not what the VM's
    // modified UTF-8 reader takes).
    jstring text = TesmoJniString(env_, "h\xc3\xa9llo \xf0\x9f\x98\x80");
    ASSERT_TRUE(CallBoolean(rooms[0], "SendMessage", "(Ljava/lang/String;)Z", text));
    env_->DeleteLocalRef(text);
    ASSERT_TRUE(WaitUntil([&] { return CallEvents().find("B OnMessageReceived ") != std::string::npos; })) << CallEvents();
    const std::string events = CallEvents();
    const std::string received = events.substr(events.find("B OnMessageReceived "));
    EXPECT_EQ(received.substr(0, received.find('|')),
              "B OnMessageReceived Alice [h\xc3\xa9llo \xf0\x9f\x98\x80] TESMO_CHATMESSAGESENDERTYPE_User TESMO_CHATMESSAGETYPE_Chat")
        << events;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(CallBoolean(rooms[i], "Leave", "()Z"));
        ASSERT_TRUE(WaitFor(std::string(i == 0 ? "A" : "B") + " OnExited TESMO_ROOMEXITREASON_Left")) << CallEvents();
        Destroy(rooms[i]);
        env_->DeleteLocalRef(rooms[i]);
    }
}

TEST_F(TesmoJniCallProsody, ACallHungUpBeforeItIsAnsweredEndsWithoutAPeer)
{
    jobject callA = nullptr, callB = nullptr;
    PlaceTheCall(&callA, &callB);
    if (HasFatalFailure()) return;
    jclass arrayList = env_->FindClass("java/util/ArrayList");
    jobject list = env_->NewObject(arrayList, env_->GetMethodID(arrayList, "<init>", "()V"));
    EXPECT_FALSE(CallBoolean(callA, "GetParticipants", "(Ljava/util/ArrayList;)Z", list));
    EXPECT_EQ(env_->CallIntMethod(list, env_->GetMethodID(arrayList, "size", "()I")), 0);
    env_->DeleteLocalRef(list);
    env_->DeleteLocalRef(arrayList);
    ASSERT_TRUE(CallBoolean(callA, "HangUp", "()Z"));
    ASSERT_TRUE(WaitFor("A OnEnded <none> TESMO_CALLENDREASON_Ended")) << CallEvents();
    // B never took its call up: it has no listener to tell.
    EXPECT_EQ(CallEvents().find("B OnEnded"), std::string::npos);
    EXPECT_TRUE(CallBoolean(user_[1], "UnregisterCallEventListener", "()Z"));
    env_->DeleteLocalRef(callA);
    env_->DeleteLocalRef(callB);
}

// A Java room's configuration over the server: read, changed from the Java object and read back
// with the change (main road: the room of step 3 set up from Java).
TEST_F(TesmoJniCallProsody, AJavaRoomsConfigurationIsReadChangedAndReadBack)
{
    jclass settings = env_->FindClass("tesmo/jvmtest/RecordingRoomSettings");
    ASSERT_NE(settings, nullptr);
    env_->CallStaticVoidMethod(settings, env_->GetStaticMethodID(settings, "Clear", "()V"));
    ASSERT_FALSE(env_->ExceptionCheck());
    jobject heard = env_->NewObject(settings, env_->GetMethodID(settings, "<init>", "()V"));
    ASSERT_NE(heard, nullptr);
    auto events = [&] {
        auto s = static_cast<jstring>(env_->CallStaticObjectMethod(settings, env_->GetStaticMethodID(settings, "Events", "()Ljava/lang/String;")));
        EXPECT_FALSE(env_->ExceptionCheck());
        std::string out = Utf8(env_, s);
        TesmoJniDelete(env_, s);
        return out;
    };
    jstring id = env_->NewStringUTF("workshop"), request = env_->NewStringUTF("r6");
    ASSERT_TRUE(env_->CallBooleanMethod(
        user_[0],
        env_->GetMethodID(users_, "CreateRoomWithId", "(Ljava/lang/String;Ljava/lang/String;Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$IRoomCreated;)Z"),
        id, request, listener_[0]));
    ASSERT_FALSE(env_->ExceptionCheck());
    env_->DeleteLocalRef(id);
    env_->DeleteLocalRef(request);
    ASSERT_TRUE(WaitFor("A OnRoomCreated true TESMO_USERROOMCREATERESULT_OK r6")) << CallEvents() << server_->log();
    jobject room = env_->GetObjectField(listener_[0], env_->GetFieldID(calls_, "room", "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom;"));
    ASSERT_NE(room, nullptr);
    ASSERT_TRUE(CallBoolean(room, "Enter", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$IRoom;)Z", listener_[0]));
    ASSERT_TRUE(WaitFor("A OnEntered TESMO_ROOMENTERRESULT_OK")) << CallEvents() << server_->log();

    const char *kGet = "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$IRoomProperties;)Z";
    const std::string ok = "OnGetRoomPropertiesResult TESMO_ROOMGETPROPERTIESRESULT_OK ";
    ASSERT_TRUE(CallBoolean(room, "GetRoomProperties", kGet, heard));
    ASSERT_TRUE(WaitUntil([&] { return events().rfind(ok, 0) == 0; })) << events() << server_->log();
    // The answer's object, changed in Java and written.
    const char *kProperties = "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProperties;";
    jobject properties = env_->GetStaticObjectField(settings, env_->GetStaticFieldID(settings, "last", kProperties));
    ASSERT_NE(properties, nullptr);
    jclass propertiesClass = env_->GetObjectClass(properties);
    jstring name = TesmoJniString(env_, "Workshop & <Co> \xf0\x9f\x94\xa7"), description = TesmoJniString(env_, "Fixing things");
    env_->SetObjectField(properties, env_->GetFieldID(propertiesClass, "name", "Ljava/lang/String;"), name);
    env_->SetObjectField(properties, env_->GetFieldID(propertiesClass, "description", "Ljava/lang/String;"), description);
    ASSERT_FALSE(env_->ExceptionCheck());
    env_->CallStaticVoidMethod(settings, env_->GetStaticMethodID(settings, "Clear", "()V"));
    ASSERT_FALSE(env_->ExceptionCheck());
    jclass roomClass = TesmoJniGetClassTesmoRoom();
    ASSERT_TRUE(env_->CallBooleanMethod(room,
                                        env_->GetMethodID(roomClass, "SetRoomProperties",
                                                          "(Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$TesmoRoomProperties;"
                                                          "Lcom/tesmo/TesmoClient/Endpoint/TesmoRoom$IRoomProperties;)Z"),
                                        properties, heard));
    ASSERT_FALSE(env_->ExceptionCheck());
    ASSERT_TRUE(WaitUntil([&] { return !events().empty(); })) << server_->log();
    EXPECT_EQ(events(), "OnSetRoomPropertiesResult TESMO_ROOMSETPROPERTIESRESULT_OK") << server_->log();
    env_->CallStaticVoidMethod(settings, env_->GetStaticMethodID(settings, "Clear", "()V"));
    ASSERT_FALSE(env_->ExceptionCheck());
    ASSERT_TRUE(CallBoolean(room, "GetRoomProperties", kGet, heard));
    ASSERT_TRUE(WaitUntil([&] { return !events().empty(); })) << server_->log();
    const std::string back = events();
    EXPECT_EQ(back.rfind(ok, 0), 0u) << back;
    EXPECT_NE(back.find(";description=Fixing things;"), std::string::npos) << back;
    EXPECT_NE(back.find(";name=Workshop & <Co> \xf0\x9f\x94\xa7;"), std::string::npos) << back;

    ASSERT_TRUE(CallBoolean(room, "Leave", "()Z"));
    ASSERT_TRUE(WaitFor("A OnExited TESMO_ROOMEXITREASON_Left")) << CallEvents();
    for (jobject o : {static_cast<jobject>(description), static_cast<jobject>(name), static_cast<jobject>(propertiesClass), properties, heard})
        env_->DeleteLocalRef(o);
    Destroy(room);
    env_->DeleteLocalRef(room);
    env_->DeleteLocalRef(settings);
}

// The main road from Java: each endpoint's application learns of its devices through the local
// device listeners (cameras over the scripted capture platform, the OpenSL ES stand-in's
// microphone and speaker), selects a camera (A the first, B the second), the microphone and the
// speaker, and places or answers the call without handing it a device. Each hears of the call's
// remote renderer and speaker (user, call, no room) and of the peer's camera and microphone
// (user, call, no room, the peer), shows the peer's camera in a view (any Java object), and that
// view is handed the peer's pictures (A films bright on the left, B on the right); the stand-in's
// player plays the captured tone. At the hang-up the very objects that came are removed; the
// views stay until their endpoints are destroyed, which releases their renderers.
TEST_F(TesmoJniCallProsody, TheSelectedDevicesMediaReachesThePeersViewAndSpeakerFromJava)
{
    constexpr ZelUint32 kWidth = 320, kHeight = 180;
    constexpr double kTone = 440;
    VideoCapturerManagerTestPlatform cameras;
    cameras.camera.entries = {{kWidth, kHeight, 100000000, 33333333, {"I420"}}};
    cameras.SetDevices({"cam-0", "cam-1"});
    mainroad_test::PlayedTone played(kTone, 0.25);
    RecordViews();
    mainroad_test::ViewPictures &pictures = *pictures_;
    jclass recorderClass = env_->FindClass("tesmo/jvmtest/RecordingEndpointEvents");
    ASSERT_NE(recorderClass, nullptr);
    const auto recorderCall = [&](jobject r, const char *method, const char *signature, auto... args) {
        jobject o = env_->CallObjectMethod(r, env_->GetMethodID(recorderClass, method, signature), args...);
        EXPECT_FALSE(env_->ExceptionCheck()) << method;
        return o;
    };
    const auto events = [&](jobject r) {
        auto s = static_cast<jstring>(recorderCall(r, "Events", "()Ljava/lang/String;"));
        std::string out = Utf8(env_, s);
        TesmoJniDelete(env_, s);
        return out;
    };
    const auto count = [&](jobject r) {
        const jint n = env_->CallIntMethod(r, env_->GetMethodID(recorderClass, "Count", "()I"));
        EXPECT_FALSE(env_->ExceptionCheck());
        return n;
    };
    // The place of the first event beginning with the text, or -1.
    const auto find = [&](jobject r, const std::string &prefix) {
        const std::string all = events(r);
        int at = 0;
        for (std::size_t from = 0; from <= all.size(); ++at) {
            const std::size_t bar = std::min(all.find('|', from), all.size());
            if (all.compare(from, prefix.size(), prefix) == 0) return at;
            from = bar + 1;
        }
        return -1;
    };
    const auto objectAt = [&](jobject r, jint i) { return recorderCall(r, "ObjectAt", "(I)Ljava/lang/Object;", i); };
    const auto ownerAt = [&](jobject r, jint i, jint k) { return recorderCall(r, "OwnerAt", "(II)Ljava/lang/Object;", i, k); };

    // Each application registers its listeners (each replays its devices before it returns) and
    // selects its own devices from the very objects it was told of.
    jobject recorder[2] = {};
    jobject selected[2][3] = {};
    jobject views[2] = {}, remoteCamera[2] = {};
    jobject callA = nullptr, callB = nullptr;
    jclass objectClass = env_->FindClass("java/lang/Object");
    // On every way out, a failed assertion's too: the listeners go (the detections stop with
    // them: the cameras go before their platform), and so do the device objects the events made.
    struct AtExit {
        std::function<void()> run;
        ~AtExit() { run(); }
    } atExit{[&] {
        for (int i = 0; i < 2; ++i) {
            if (recorder[i] == nullptr) continue;
            for (const char *g : {"UnregisterLocalCameraEventListener", "UnregisterLocalMicrophoneEventListener",
                                  "UnregisterLocalSpeakerEventListener", "UnregisterRemoteCameraEventListener",
                                  "UnregisterRemoteMicrophoneEventListener", "UnregisterRemoteRendererEventListener",
                                  "UnregisterRemoteSpeakerEventListener"})
                EXPECT_TRUE(CallBoolean(endpoint_[i], g, "()Z")) << g;
            for (jint k = 0, n = count(recorder[i]); k < n; ++k) {
                jobject o = objectAt(recorder[i], k);
                if (o != nullptr) Destroy(o);
                TesmoJniDelete(env_, o);
            }
            for (jobject &o : selected[i]) TesmoJniDelete(env_, o);
            for (jobject o : {views[i], remoteCamera[i], recorder[i]}) TesmoJniDelete(env_, o);
        }
        for (jobject o : {static_cast<jobject>(objectClass), callA, callB}) TesmoJniDelete(env_, o);
    }};
    const char *groups[][2] = {
        {"RegisterLocalCameraEventListener", "ILocalCameraEventListener"},
        {"RegisterLocalMicrophoneEventListener", "ILocalMicrophoneEventListener"},
        {"RegisterLocalSpeakerEventListener", "ILocalSpeakerEventListener"},
        {"RegisterRemoteCameraEventListener", "IRemoteCameraEventListener"},
        {"RegisterRemoteMicrophoneEventListener", "IRemoteMicrophoneEventListener"},
        {"RegisterRemoteRendererEventListener", "IRemoteRendererEventListener"},
        {"RegisterRemoteSpeakerEventListener", "IRemoteSpeakerEventListener"},
    };
    const char *selections[][2] = {
        {"SelectLocalCamera", "(Lcom/tesmo/TesmoClient/Device/TesmoLocalCamera;)Z"},
        {"SelectLocalMicrophone", "(Lcom/tesmo/TesmoClient/Device/TesmoLocalMicrophone;)Z"},
        {"SelectLocalSpeaker", "(Lcom/tesmo/TesmoClient/Device/TesmoLocalSpeaker;)Z"},
    };
    for (int i = 0; i < 2; ++i) {
        recorder[i] = env_->NewObject(recorderClass, env_->GetMethodID(recorderClass, "<init>", "()V"));
        ASSERT_NE(recorder[i], nullptr);
        for (const auto &g : groups) {
            const std::string signature = std::string("(Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint$") + g[1] + ";)Z";
            ASSERT_TRUE(CallBoolean(endpoint_[i], g[0], signature.c_str(), recorder[i])) << g[0];
        }
        ASSERT_EQ(events(recorder[i]), "OnLocalCameraAdded Test camera|OnLocalCameraAdded Test camera|OnLocalCameraSelected Test camera|"
                                       "OnLocalMicrophoneAdded Microphone|OnLocalMicrophoneSelected Microphone|"
                                       "OnLocalSpeakerAdded Speaker|OnLocalSpeakerSelected Speaker");
        const jint added[3] = {jint(i), 3, 5}; // A's first camera, B's second; the microphone; the speaker
        for (int k = 0; k < 3; ++k) {
            selected[i][k] = objectAt(recorder[i], added[k]);
            const jint before = count(recorder[i]);
            ASSERT_TRUE(CallBoolean(endpoint_[i], selections[k][0], selections[k][1], selected[i][k])) << selections[k][0];
            // The detection chose the last camera, the microphone and the speaker: only A's
            // choice of the first camera changes the selection, and only a change is told.
            const bool change = i == 0 && k == 0;
            ASSERT_EQ(count(recorder[i]), before + (change ? 1 : 0)) << events(recorder[i]);
            if (!change) continue;
            jobject told = objectAt(recorder[i], before);
            EXPECT_TRUE(env_->IsSameObject(told, selected[i][k])) << "the selection comes back as the object it was given";
            env_->DeleteLocalRef(told);
        }
    }

    // A steady tone is what voice processing takes for noise, and the one speaker plays the tone
    // the one microphone captures, which echo cancellation takes for its echo: the microphone
    // goes out unprocessed, as it captured, set once it no longer runs (its stop follows the deselection on the endpoints'
    // work threads; the device's one microphone and one speaker, which the stand-in stands for,
    // are shared by both endpoints). The call starts with A's microphone alone selected: what the
    // player plays is A's, on B's speaker.
    const char *kSelectMicrophone = selections[1][1];
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(CallBoolean(endpoint_[i], "SelectLocalMicrophone", kSelectMicrophone, nullptr));
    // The capturer is the process's: the test gives it back as voice (below).
    jmethodID setSignalType = env_->GetMethodID(TesmoJniGetClassTesmoLocalMicrophone(), "SetSignalType",
                                                "(Lcom/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceAudioSignalType;)Z");
    const char *kSignalType = "com/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceAudioSignalType";
    jobject unprocessed = Constant(kSignalType, "TESMO_DEVICEAUDIOSIGNALTYPE_Unprocessed");
    jobject voice = Constant(kSignalType, "TESMO_DEVICEAUDIOSIGNALTYPE_Voice");
    // True once the stopped capture took the type (a running one refuses it).
    const auto typed = [&](jobject microphone, jobject type) {
        const jboolean taken = env_->CallBooleanMethod(microphone, setSignalType, type);
        return !env_->ExceptionCheck() && taken == JNI_TRUE;
    };
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(WaitUntil([&] { return typed(selected[i][1], unprocessed); }));
    ASSERT_TRUE(CallBoolean(endpoint_[0], "SelectLocalMicrophone", kSelectMicrophone, selected[0][1]));

    PlaceTheCall(&callA, &callB);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(CallBoolean(callB, "Accept", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoCall$ICall;)Z", listener_[1]));
    const std::string address[2] = {FullAddress(0), FullAddress(1)};
    ASSERT_TRUE(WaitFor("A OnInitiated TESMO_CALLINITIATEDRESULT_OK " + address[1])) << CallEvents();
    ASSERT_TRUE(WaitFor("B OnInitiated TESMO_CALLINITIATEDRESULT_OK " + address[0])) << CallEvents();
    const jobject calls[2] = {callA, callB};
    const char *ids[2] = {"alice@localhost", "bob@localhost"};

    // The call's sinks and the peer's sources, each with this side's user and call, no room, and
    // (for the sources) the peer; the peer's camera shown in a view of this side's.
    // The cameras film at their capture's pace while the test waits.
    ZelInt64 times[2] = {0, 0};
    auto filmed = std::chrono::steady_clock::now();
    const auto film = [&] {
        if (std::chrono::steady_clock::now() - filmed < std::chrono::milliseconds(33)) return;
        filmed = std::chrono::steady_clock::now();
        for (int i = 0; i < 2; ++i) mainroad_test::FilmPattern(TesmoJniHandle(Pointer(selected[i][0])), i == 0, kWidth, kHeight, &times[i]);
    };
    for (int i = 0; i < 2; ++i) {
        const std::string user = std::string(" ") + ids[i] + " call - ";
        const struct {
            std::string prefix, suffix;
        } announced[] = {
            {"OnRemoteRendererAdded ", user + "-"},
            {"OnRemoteSpeakerAdded ", user + "-"},
            {"OnRemoteCameraAdded ", user + address[1 - i]},
        };
        for (const auto &a : announced) {
            int at = -1;
            ASSERT_TRUE(WaitUntil([&] {
                film();
                return (at = find(recorder[i], a.prefix)) >= 0;
            })) << i << " " << a.prefix << events(recorder[i]);
            const std::string all = events(recorder[i]);
            std::size_t from = 0;
            for (int k = 0; k < at; ++k) from = all.find('|', from) + 1;
            const std::string event = all.substr(from, all.find('|', from) - from);
            EXPECT_GE(event.size(), a.suffix.size()) << event;
            if (event.size() >= a.suffix.size()) EXPECT_EQ(event.substr(event.size() - a.suffix.size()), a.suffix) << event;
            jobject owner = ownerAt(recorder[i], at, 0), call = ownerAt(recorder[i], at, 1), room = ownerAt(recorder[i], at, 2),
                    participant = ownerAt(recorder[i], at, 3);
            EXPECT_TRUE(env_->IsSameObject(owner, user_[i])) << event;
            EXPECT_TRUE(env_->IsSameObject(call, calls[i])) << event;
            EXPECT_EQ(room, nullptr) << event;
            if (a.prefix[8] == 'C' || a.prefix[8] == 'M') EXPECT_TRUE(env_->IsInstanceOf(participant, TesmoJniGetClassTesmoParticipant())) << event;
            for (jobject o : {owner, call, room, participant}) TesmoJniDelete(env_, o);
            if (a.prefix == "OnRemoteCameraAdded ") remoteCamera[i] = objectAt(recorder[i], at);
        }
        views[i] = env_->NewObject(objectClass, env_->GetMethodID(objectClass, "<init>", "()V"));
        const jboolean shown = env_->CallBooleanMethod(
            endpoint_[i],
            env_->GetMethodID(TesmoJniGetClassTesmoEndpoint(), "AssignViewToRemoteCamera",
                              "(Ljava/lang/Object;Lcom/tesmo/TesmoClient/Device/TesmoRemoteCamera;ZZ)Z"),
            views[i], remoteCamera[i], JNI_FALSE, JNI_FALSE);
        ASSERT_FALSE(env_->ExceptionCheck());
        ASSERT_TRUE(shown);
        ASSERT_TRUE(pictures.Watch(i, TesmoJniHandle(Pointer(endpoint_[i]))));
    }
    // Each camera films until the peer's view has shown its pattern, whole, and B's speaker plays
    // A's tone.
    double pitch = 0;
    const auto tone = [&] { return std::fabs((pitch = played.Pitch()) - kTone) < kTone * 0.15; };
    EXPECT_TRUE(WaitUntil([&] {
        film();
        return pictures.Saw(1, true, kWidth, kHeight) && pictures.Saw(0, false, kWidth, kHeight) && tone();
    })) << "B's view: " << pictures.Describe(1) << ", A's view: " << pictures.Describe(0) << ", B's speaker played " << pitch << " Hz";
    pictures.Drop();
    // B hears of A's microphone (with B's user and call, the peer); a selection made during the
    // call follows into it: A's microphone leaves (the player falls silent), B's comes, A hears
    // of it and A's speaker plays it.
    const auto microphoneOf = [&](int i) {
        int at = -1;
        EXPECT_TRUE(WaitUntil([&] { return (at = find(recorder[i], "OnRemoteMicrophoneAdded ")) >= 0; })) << i << " " << events(recorder[i]);
        if (at < 0) return;
        const std::string all = events(recorder[i]), suffix = std::string(" ") + ids[i] + " call - " + address[1 - i];
        std::size_t from = 0;
        for (int k = 0; k < at; ++k) from = all.find('|', from) + 1;
        const std::string event = all.substr(from, all.find('|', from) - from);
        EXPECT_TRUE(event.size() > suffix.size() && event.substr(event.size() - suffix.size()) == suffix) << event;
        jobject owner = ownerAt(recorder[i], at, 0), call = ownerAt(recorder[i], at, 1), room = ownerAt(recorder[i], at, 2),
                participant = ownerAt(recorder[i], at, 3);
        EXPECT_TRUE(env_->IsSameObject(owner, user_[i]) && env_->IsSameObject(call, calls[i]) && room == nullptr &&
                    env_->IsInstanceOf(participant, TesmoJniGetClassTesmoParticipant()))
            << event;
        for (jobject o : {owner, call, room, participant}) TesmoJniDelete(env_, o);
    };
    microphoneOf(1);
    ASSERT_TRUE(CallBoolean(endpoint_[0], "SelectLocalMicrophone", kSelectMicrophone, nullptr));
    // The capture has stopped (a stopped capturer takes the setting) and what it sent has played out.
    ASSERT_TRUE(WaitUntil([&] { return typed(selected[1][1], unprocessed) && played.Pitch() == 0; })) << "A's microphone still heard";
    ASSERT_TRUE(CallBoolean(endpoint_[1], "SelectLocalMicrophone", kSelectMicrophone, selected[1][1]));
    EXPECT_TRUE(WaitUntil(tone)) << "A's speaker played " << pitch << " Hz";
    microphoneOf(0);

    // The hang-up: each side hears the peer's sources and the call's sinks removed, as the very
    // objects that came.
    ASSERT_TRUE(CallBoolean(callA, "HangUp", "()Z"));
    ASSERT_TRUE(WaitFor("A OnEnded <none> TESMO_CALLENDREASON_Ended")) << CallEvents();
    ASSERT_TRUE(WaitFor("B OnEnded <none> TESMO_CALLENDREASON_ParticipantEnded")) << CallEvents();
    for (int i = 0; i < 2; ++i)
        for (const char *kind : {"Camera", "Microphone", "Renderer", "Speaker"}) {
            const std::string gone = std::string("OnRemote") + kind + "Removed ", came = std::string("OnRemote") + kind + "Added ";
            int at = -1;
            ASSERT_TRUE(WaitUntil([&] { return (at = find(recorder[i], gone)) >= 0; })) << i << " " << gone << events(recorder[i]);
            jobject removed = objectAt(recorder[i], at), added = objectAt(recorder[i], find(recorder[i], came));
            EXPECT_TRUE(env_->IsSameObject(removed, added)) << i << " " << kind;
            for (jobject o : {removed, added}) env_->DeleteLocalRef(o);
        }

    // The process's capturer goes back to voice once B's microphone leaves it.
    EXPECT_TRUE(CallBoolean(endpoint_[1], "SelectLocalMicrophone", kSelectMicrophone, nullptr));
    EXPECT_TRUE(WaitUntil([&] { return typed(selected[1][1], voice); }));
    for (jobject o : {unprocessed, voice}) env_->DeleteLocalRef(o);
}

} // namespace
