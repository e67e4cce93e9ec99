// The Java bindings in a real Java VM under -Xcheck:jni: the library's load with its class cache,
// handles and peers of the API classes, enumeration constants both ways, text beyond the basic
// plane, and listener events raised on native threads reaching the Java methods of a peer.
#include <gtest/gtest.h>
#include <jni.h>

#include <string>
#include <thread>

#include "TesmoClient/Internal/TesmoGatewayInternal.h"
#include "TesmoClient/Jni/TesmoJni.h"
#include "TesmoClient/Jni/TesmoJniConnectorListener.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "common/ZelLedgerAllocator.h"
#include "jvm/TesmoJniJvm.h"
#include "jvm/ZelJvmReferences.h"

namespace {

using namespace zeltest;

// Each cached class is compared by identity with a fresh lookup of its path, so a cache whose rows
// had shifted by one would fail here even though every entry is non-null.
TEST_F(TesmoJniJvm, LoadReturnsTheVersionAndCachesEveryClassOnce)
{
    // 0x10006 is the value of JNI_VERSION_1_6: the major version 1 in the upper half, 6 in the
    // lower.
    EXPECT_EQ(gLoadResult, 0x10006);
    EXPECT_EQ(TesmoJniGetJavaVm(), vm_);
    // Indexes start at 0 but the message counts from 1, so a failure shown as "entry 137" is index
    // 136.
    for (int i = 0; i < TESMO_JNI_CLASS_COUNT; ++i) EXPECT_NE(TesmoJniGetClassAt(i), nullptr) << "entry " << i + 1;
    // The valid indexes end at TESMO_JNI_CLASS_COUNT - 1; the first one past them must give null
    // instead of reading beyond the table.
    EXPECT_EQ(TesmoJniGetClassAt(TESMO_JNI_CLASS_COUNT), nullptr);
    // The network interface class is listed twice, through its accessor and through index 136,
    // which ties the accessor to its row in the table.
    const struct {
        jclass cached;
        const char *path;
    } cases[] = {
        {TesmoJniGetClassTesmoTimeRange(), "com/tesmo/TesmoClient/Device/TesmoVideoCapability$TesmoVideoFrameIntervalRange$TesmoTimeRange"},
        {TesmoJniGetClassTesmoNetworkInterface(), "com/tesmo/TesmoClient/TesmoNetworkInterface"},
        {TesmoJniGetClassAt(136), "com/tesmo/TesmoClient/TesmoNetworkInterface"},
        {TesmoJniGetClassTesmoConnector(), "com/tesmo/TesmoClient/Connector/TesmoConnector"},
        {TesmoJniGetClassTesmoConnectorState(), "com/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorState"},
        {TesmoJniGetClassTesmoDeviceState(), "com/tesmo/TesmoClient/Device/TesmoDevice$TesmoDeviceState"},
        {TesmoJniGetClassAt(20), "com/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorViewStyle"}, // held, no accessor
    };
    for (const auto &c : cases) {
        jclass found = env_->FindClass(c.path);
        ASSERT_NE(found, nullptr) << c.path;
        // The two sides are different references to one class, a local one from FindClass and the
        // cached one, so only IsSameObject can compare them; comparing the handles with == would
        // not.
        EXPECT_TRUE(env_->IsSameObject(found, c.cached)) << c.path;
        // The cache outlives the call that filled it. A local reference would become invalid when
        // that native call returned, so each entry has to be a global one.
        EXPECT_EQ(env_->GetObjectRefType(c.cached), JNIGlobalRefType) << c.path;
    }
}

// A VM without the API classes: the load stops at the first missing class, its exception left
// for the VM to report.
TEST(TesmoJniJvmMissingClasses, LoadFailsWithTheLookupsExceptionPending)
{
    // The threadsafe style runs the test program again for the child instead of only forking. A
    // forked copy of a running VM would lack the VM's other threads and could not be relied on to
    // load anything.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child inherits the environment, so the variable has to be in place before the death test
    // starts it.
    setenv("ZEL_JVM_CLASS_PATH_OVERRIDE", ZEL_JVM_APPLICATION_CLASSES, 1);
    // The child exits with 0 only if both conditions hold, and it also prints them, so a mismatch
    // shows which half went wrong. JNI_ERR is -1, hence the expected "result -1". The pending flag
    // is read before ExceptionClear, which would erase it.
    EXPECT_EXIT(
        {
            JavaVM *vm = nullptr;
            JNIEnv *env = nullptr;
            JNI_GetCreatedJavaVMs(&vm, 1, nullptr);
            vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6);
            const jint result = JNI_OnLoad(vm, nullptr);
            const bool pending = env->ExceptionCheck();
            env->ExceptionClear();
            fprintf(stderr, "result %d pending %d\n", result, pending);
            exit(result == JNI_ERR && pending ? 0 : 1);
        },
        testing::ExitedWithCode(0), "result -1 pending 1");
    // Removed again so that a child process started by a later death test does not inherit the
    // reduced class path.
    unsetenv("ZEL_JVM_CLASS_PATH_OVERRIDE");
}

// Both converters receive every text, so a name of one enumeration doubles as an unknown name for
// the other: "TESMO_CONNECTORVIEWSTYLE_Tiles" is view style 1 but mode 0, and
// "TESMO_CONNECTORMODE_Foreground" is mode 1 but view style 0.
TEST_F(TesmoJniJvm, EnumerationNamesInIgnoreCaseAndAnythingElseIsTheFirstValue)
{
    // The name with a trailing x shows that the whole text has to match: a comparison by prefix
    // would give mode 2 for "TESMO_CONNECTORMODE_Backgroundx", where 0 is expected.
    const struct {
        const char *text; // passed as a String, whose toString is itself; null passes null
        int viewStyle;
        int mode;
    } cases[] = {
        {"TESMO_CONNECTORVIEWSTYLE_Tiles", 1, 0},
        {"tesmo_connectorviewstyle_TILES", 1, 0},
        {"TESMO_CONNECTORVIEWSTYLE_Default", 0, 0},
        {"TESMO_CONNECTORMODE_Foreground", 0, 1},
        {"Tesmo_ConnectorMode_Background", 0, 2},
        {"TESMO_CONNECTORMODE_Default", 0, 0},
        {"TESMO_CONNECTORMODE_Backgroundx", 0, 0},
        {"", 0, 0},
        {nullptr, 0, 0},
    };
    for (const auto &c : cases) {
        jstring s = c.text != nullptr ? env_->NewStringUTF(c.text) : nullptr;
        EXPECT_EQ(TesmoJniConnectorViewStyleIn(env_, s), c.viewStyle) << (c.text ? c.text : "null");
        EXPECT_EQ(TesmoJniConnectorModeIn(env_, s), c.mode) << (c.text ? c.text : "null");
        // For the last row s is null, so the delete helper is called with a null reference too.
        TesmoJniDelete(env_, s);
    }
    // A real constant of the Java enumeration.
    jclass style = env_->FindClass("com/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorViewStyle");
    // The strings above work because the converters go by an object's text; this call covers the
    // object that Java callers really pass, whose text is the constant's name.
    jobject tiles = StaticField(style, "TESMO_CONNECTORVIEWSTYLE_Tiles", "Lcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorViewStyle;");
    EXPECT_EQ(TesmoJniConnectorViewStyleIn(env_, tiles), 1);
}

// The ordinal is checked for every row, while the names are checked only at both ends. A constant
// added, removed or moved on one side shifts the ordinals or the end of the table and fails here.
TEST_F(TesmoJniJvm, EveryNativeValueBecomesTheConstantOfItsRowAndNoneOutsideTheTable)
{
    // The counts are written out by hand. A table that grew without its count being raised here
    // would return a constant for t.count, where null is expected.
    const struct {
        jobject (*out)(JNIEnv *, int);
        int count;
        const char *first;
        const char *last;
    } tables[] = {
        {TesmoJniConnectorStateOut, 7, "TESMO_CONNECTORSTATE_Idle", "TESMO_CONNECTORSTATE_Connected"},
        {TesmoJniConnectorFailReasonOut, 17, "TESMO_CONNECTORFAILREASON_ConnectionFailed", "TESMO_CONNECTORFAILREASON_MiscError"},
        {TesmoJniConnectorDisconnectReasonOut, 8, "TESMO_CONNECTORDISCONNECTREASON_Disconnected", "TESMO_CONNECTORDISCONNECTREASON_MiscError"},
        {TesmoJniGatewayFailReasonOut, 17, "TESMO_GATEWAYFAILREASON_ConnectionFailed", "TESMO_GATEWAYFAILREASON_MiscError"},
        {TesmoJniGatewayDisconnectReasonOut, 8, "TESMO_GATEWAYDISCONNECTREASON_Disconnected", "TESMO_GATEWAYDISCONNECTREASON_MiscError"},
        {TesmoJniNetworkInterfaceFamilyOut, 3, "TESMO_NETWORKINTERFACEFAMILY_Unspecified", "TESMO_NETWORKINTERFACEFAMILY_IPV6"},
        {TesmoJniNetworkInterfaceStateOut, 3, "TESMO_NETWORKINTERFACESTATE_Unknown", "TESMO_NETWORKINTERFACESTATE_Down"},
        {TesmoJniNetworkInterfaceTypeOut, 7, "TESMO_NETWORKINTERFACETYPE_Other", "TESMO_NETWORKINTERFACETYPE_NotApplicable"},
        {TesmoJniNetworkInterfaceTransportTypeOut, 3, "TESMO_NETWORKINTERFACETRANSPORTTYPE_Signaling", "TESMO_NETWORKINTERFACETRANSPORTTYPE_Data"},
        {TesmoJniDeviceStateOut, 16, "TESMO_DEVICESTATE_Added", "TESMO_DEVICESTATE_Error"},
        {TesmoJniLogLevelOut, 10, "TESMO_LOGLEVEL_FATAL", "TESMO_LOGLEVEL_INVALID"},
    };
    for (const auto &t : tables) {
        // The Java constant of row v has ordinal v: the table and the Java enumeration agree row by row.
        for (int v = 0; v < t.count; ++v) {
            jobject c = t.out(env_, v);
            // Asserted instead of expected, because the calls below would use the null object.
            ASSERT_NE(c, nullptr) << t.first << " row " << v;
            jclass cls = env_->GetObjectClass(c);
            const jint ordinal = env_->CallIntMethod(c, env_->GetMethodID(cls, "ordinal", "()I"));
            ASSERT_FALSE(env_->ExceptionCheck());
            EXPECT_EQ(ordinal, v) << t.first;
            if (v == 0) EXPECT_EQ(Text(env_, c), t.first);
            if (v == t.count - 1) EXPECT_EQ(Text(env_, c), t.last);
            // The tables hold 99 rows and each row makes at least two local references. JNI
            // guarantees room for only 16 unless more is requested, so they are released in each
            // round instead of piling up until the test returns.
            env_->DeleteLocalRef(cls);
            env_->DeleteLocalRef(c);
        }
        // A table of 7 rows accepts 0 to 6, so both 7 and -1 have to give null; neither may be
        // clamped to a neighbouring row or read outside the table.
        EXPECT_EQ(t.out(env_, t.count), nullptr) << t.first;
        EXPECT_EQ(t.out(env_, -1), nullptr) << t.first;
    }
}

// Each text goes from UTF-8 to a Java string, is compared there unit by unit, and is then
// converted back. Checking the middle stage keeps two conversions with matching errors from
// cancelling out.
TEST_F(TesmoJniJvm, TextCrossesBothWaysWithCharactersBeyondTheBasicPlane)
{
    // The first and last columns differ only for malformed input. In "bad\xff\xc3" the byte FF can
    // never occur and C3 lacks its second byte, so each becomes one U+FFFD. The last row is 304
    // bytes but 302 UTF-16 units, since its final character takes four bytes and two units; mixing
    // up the two lengths would show.
    const struct {
        std::string utf8;
        std::u16string utf16;
        std::string back; // the UTF-8 the Java text gives back
    } cases[] = {
        {"", u"", ""},
        {"plain", u"plain", "plain"},
        {"caf\xc3\xa9 \xe2\x82\xac", u"caf\u00e9 \u20ac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"\xf0\x9f\x99\x82 ok", u"\U0001F642 ok", "\xf0\x9f\x99\x82 ok"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {"bad\xff\xc3", u"bad\uFFFD\uFFFD", "bad\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // an encoded surrogate is no character
        {std::string(300, 'x') + "\xf0\x9f\x99\x82", std::u16string(300, u'x') + u"\U0001F642", std::string(300, 'x') + "\xf0\x9f\x99\x82"},
    };
    for (const auto &c : cases) {
        // The length is passed separately because the text "a\0b" contains a zero byte; a
        // conversion that stopped there would deliver only "a".
        jstring s = TesmoJniStringN(env_, c.utf8.data(), c.utf8.size());
        ASSERT_NE(s, nullptr);
        const jsize n = env_->GetStringLength(s);
        std::u16string units(static_cast<size_t>(n), u'\0');
        // The units are read as UTF-16 because JNI's own UTF functions use a modified encoding, in
        // which U+1F642 becomes two three-byte surrogates and a zero character becomes C0 80;
        // neither would match the standard UTF-8 of the table.
        env_->GetStringRegion(s, 0, n, reinterpret_cast<jchar *>(units.data()));
        EXPECT_TRUE(units == c.utf16) << c.utf8;
        EXPECT_EQ(Utf8(env_, s), c.back);
        env_->DeleteLocalRef(s);
    }
    // A lone surrogate from Java becomes U+FFFD; null and "" are both the empty text.
    const jchar lone[] = {u'a', 0xD83D, u'b'};
    jstring s = env_->NewString(lone, 3);
    // The literal is split before "b" because a hexadecimal escape takes every hex digit that
    // follows: "\xbdb" would be read as one escape.
    EXPECT_EQ(Utf8(env_, s), "a\xef\xbf\xbd" "b");
    TesmoJniText none(env_, nullptr);
    // A null string is not a failure: ok() stays true and c_str() still points to an empty text,
    // so callers need no null check of their own.
    EXPECT_TRUE(none.ok());
    EXPECT_STREQ(none.c_str(), "");
    jstring fromNull = TesmoJniString(env_, nullptr);
    EXPECT_EQ(env_->GetStringLength(fromNull), 0);
    // The two helpers differ only for null: TesmoJniString turns it into an empty Java string,
    // while this one keeps it null for callers to whom absent and empty are different things.
    EXPECT_EQ(TesmoJniStringOrNull(env_, nullptr), nullptr);
}

// Values go in through the native constructor and come out through the public Java getters, so
// each getter's native method, the enumeration tables and the text conversion are covered
// together.
TEST_F(TesmoJniJvm, NetworkInterfaceGettersThroughItsJavaClass)
{
    const struct {
        const char *name;
        TesmoNetworkInterfaceType type;
        const char *address;
        TesmoNetworkInterfaceState state;
        TesmoNetworkInterfaceFamily family;
        const char *typeName, *stateName, *familyName;
    } cases[] = {
        {"wwan0", TESMO_NETWORKINTERFACETYPE_Wwan, "2001:db8::1", TESMO_NETWORKINTERFACESTATE_Up, TESMO_NETWORKINTERFACEFAMILY_IPV6,
         "TESMO_NETWORKINTERFACETYPE_Wwan", "TESMO_NETWORKINTERFACESTATE_Up", "TESMO_NETWORKINTERFACEFAMILY_IPV6"},
        {"", TESMO_NETWORKINTERFACETYPE_Loopback, "", TESMO_NETWORKINTERFACESTATE_Down, TESMO_NETWORKINTERFACEFAMILY_IPV4,
         "TESMO_NETWORKINTERFACETYPE_Loopback", "TESMO_NETWORKINTERFACESTATE_Down", "TESMO_NETWORKINTERFACEFAMILY_IPV4"},
        {"n\xc3\xa9t\xf0\x9f\x99\x82", TESMO_NETWORKINTERFACETYPE_NotApplicable, "0.0.0.0", TESMO_NETWORKINTERFACESTATE_Unknown,
         TESMO_NETWORKINTERFACEFAMILY_Unspecified, "TESMO_NETWORKINTERFACETYPE_NotApplicable", "TESMO_NETWORKINTERFACESTATE_Unknown",
         "TESMO_NETWORKINTERFACEFAMILY_Unspecified"},
    };
    for (const auto &c : cases) {
        TesmoNetworkInterface i;
        ASSERT_NE(TesmoNetworkInterfaceConstruct(&i, c.name, c.type, c.address, c.state, c.family, nullptr), nullptr);
        // TesmoJniPointer passes the address of the handle i as a jlong. The Java object copies
        // that handle, so it does not depend on the life of the local variable.
        jobject java = TesmoJniAssign(env_, TesmoJniPointer(&i), kTesmoJniNetworkInterface);
        ASSERT_NE(java, nullptr);
        EXPECT_EQ(ZelSharedPtrGetUseCount(&i), 2) << "the Java object holds a handle of its own";
        EXPECT_EQ(Utf8(env_, static_cast<jstring>(CallObject(java, "GetName", "()Ljava/lang/String;"))), c.name);
        EXPECT_EQ(Utf8(env_, static_cast<jstring>(CallObject(java, "GetAddress", "()Ljava/lang/String;"))), c.address);
        EXPECT_EQ(Text(env_, CallObject(java, "GetType", "()Lcom/tesmo/TesmoClient/TesmoNetworkInterface$TesmoNetworkInterfaceType;")), c.typeName);
        EXPECT_EQ(Text(env_, CallObject(java, "GetState", "()Lcom/tesmo/TesmoClient/TesmoNetworkInterface$TesmoNetworkInterfaceState;")), c.stateName);
        EXPECT_EQ(Text(env_, CallObject(java, "GetFamily", "()Lcom/tesmo/TesmoClient/TesmoNetworkInterface$TesmoNetworkInterfaceFamily;")), c.familyName);
        // Closing releases the Java object's handle, zeroes its pointer and clears the peer word.
        // The native interface itself survives, because i still holds it: the count goes from 2
        // back to 1.
        Close(java);
        EXPECT_EQ(Pointer(java), 0);
        EXPECT_EQ(ZelSharedPtrGetUseCount(&i), 1);
        EXPECT_EQ(TesmoNetworkInterfaceGetUserData(&i), nullptr);
        // i is a plain handle without a destructor call of its own here, so each round releases it
        // explicitly, after the last question about its count.
        ZelSharedPtrDestruct(&i);
    }
}

// The use count tells the story: 1 for i alone, 2 with the first wrapper, unchanged by assigning
// again, 3 with the second wrapper, 2 after its close, 3 with the third, then 2, 1 and still 1
// after the repeated close.
TEST_F(TesmoJniJvm, HandlesAndPeers)
{
    TesmoNetworkInterface i;
    ASSERT_NE(TesmoNetworkInterfaceConstructAny(&i, nullptr), nullptr);
    jclass cls = TesmoJniGetClassTesmoNetworkInterface();
    // Null handles: no object, nothing to release.
    EXPECT_EQ(Java_com_tesmo_TesmoClient_TesmoNetworkInterface_AssignNative(env_, cls, 0), nullptr);
    Java_com_tesmo_TesmoClient_TesmoNetworkInterface_DestructNative(env_, cls, 0);
    // The first wrapper becomes the peer; assigning again gives that peer, not a new object.
    jobject first = TesmoJniAssign(env_, TesmoJniPointer(&i), kTesmoJniNetworkInterface);
    // The word already names a living peer, so no wrapper is built and no handle copied; that is
    // why the count below is still 2.
    jobject again = TesmoJniAssign(env_, TesmoJniPointer(&i), kTesmoJniNetworkInterface);
    EXPECT_TRUE(env_->IsSameObject(first, again));
    EXPECT_EQ(ZelSharedPtrGetUseCount(&i), 2);
    // A wrapper of the Java object's own handle finds the same peer: all handles share the word.
    jobject viaCopy = TesmoJniAssign(env_, Pointer(first), kTesmoJniNetworkInterface);
    EXPECT_TRUE(env_->IsSameObject(first, viaCopy));
    // A second wrapper while the peer lives copies the handle but does not take the word.
    jobject second = env_->NewObject(cls, env_->GetMethodID(cls, "<init>", "(J)V"), TesmoJniPointer(&i));
    ASSERT_FALSE(env_->ExceptionCheck());
    EXPECT_EQ(ZelSharedPtrGetUseCount(&i), 3);
    jobject peer = TesmoJniPeer(env_, &i, kTesmoJniNetworkInterface);
    EXPECT_TRUE(env_->IsSameObject(peer, first));
    // Any wrapper's release clears the word for the shared object; the next wrapper is the new peer.
    Close(second);
    // The closed wrapper was not the peer, yet the word is cleared. The first wrapper is still
    // open and holds its handle, hence the count of 2, but it is no longer found by a lookup.
    EXPECT_EQ(TesmoNetworkInterfaceGetUserData(&i), nullptr);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&i), 2);
    jobject third = TesmoJniAssign(env_, TesmoJniPointer(&i), kTesmoJniNetworkInterface);
    EXPECT_FALSE(env_->IsSameObject(third, first));
    EXPECT_TRUE(env_->IsSameObject(TesmoJniPeer(env_, &i, kTesmoJniNetworkInterface), third));
    Close(third);
    Close(first);
    // The first close left the pointer at 0, so this one has no handle to release; the count must
    // stay at 1.
    Close(first); // a second close releases nothing
    EXPECT_EQ(ZelSharedPtrGetUseCount(&i), 1);
    ZelSharedPtrDestruct(&i);
}

// Every allocation the binding makes can be refused: no handle, no text, nothing left behind.
TEST_F(TesmoJniJvm, RefusedStorageLeavesNothingBehind)
{
    TesmoNetworkInterface i;
    ASSERT_NE(TesmoNetworkInterfaceConstructAny(&i, nullptr), nullptr);
    jclass cls = TesmoJniGetClassTesmoNetworkInterface();
    // With no constructor run, the receiver owns no handle. The test can therefore call the native
    // copy function itself and keep the returned pointer in a local variable.
    jobject receiver = env_->AllocObject(cls); // a Java object whose constructor did not run
    ASSERT_FALSE(env_->ExceptionCheck());
    const std::string longText(500, 'x');
    const size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        // The replacement applies to this thread and is taken back at the end of each round. The
        // interface i was built before the rounds, so its own storage is never among those
        // refused.
        TesmoJniSetThreadAllocator_(ledger);
        jlong copy = Java_com_tesmo_TesmoClient_TesmoNetworkInterface_ConstructCopyNative(env_, receiver, TesmoJniPointer(&i));
        jstring text = TesmoJniStringN(env_, longText.data(), longText.size());
        jstring back = text;
        TesmoJniText read(env_, back);
        // A refused copy returns 0 and must have undone everything: no extra handle on i and no
        // peer word pointing to the receiver.
        if (copy == 0) {
            EXPECT_EQ(ZelSharedPtrGetUseCount(&i), 1);
            EXPECT_EQ(TesmoNetworkInterfaceGetUserData(&i), nullptr);
        }
        // The length is compared only when both conversions succeeded. A refused string leaves
        // text null, and reading null is a success with size 0, which would wrongly fail against
        // 500.
        if (text != nullptr && read.ok()) EXPECT_EQ(read.size(), longText.size());
        // Refusal is reported by the null result alone; a pending exception would make the JNI
        // calls that follow invalid.
        if (text == nullptr) EXPECT_FALSE(env_->ExceptionCheck());
        // When the copy was refused this passes 0, which releases nothing.
        Java_com_tesmo_TesmoClient_TesmoNetworkInterface_DestructNative(env_, cls, copy);
        TesmoJniDelete(env_, text);
        TesmoJniSetThreadAllocator_(nullptr);
    });
    // Without a lower bound the test would also pass if the binding never asked the ledger for
    // storage and there was nothing to refuse.
    EXPECT_GE(rounds, 3u);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&i), 1);
    ZelSharedPtrDestruct(&i);
}

// Here the Java constructor creates the native connector itself, unlike the interface tests, where
// a wrapper is made for an existing native object.
TEST_F(TesmoJniJvm, AConstructedConnectorsJavaObjectIsItsPeer)
{
    jclass cls = TesmoJniGetClassTesmoConnector();
    jmethodID init = env_->GetMethodID(
        cls, "<init>",
        "(Ljava/lang/Object;Lcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorViewStyle;ILjava/lang/String;Ljava/lang/String;J)V");
    // No view, no style (the default), no log file; user data that the peer replaces.
    jstring empty = env_->NewStringUTF("");
    // NewObject takes variable arguments, so the compiler cannot convert them to the constructor's
    // parameter types. The cast makes sure a full 64-bit value is passed for the final J
    // parameter.
    jobject connector = env_->NewObject(cls, init, nullptr, nullptr, 2, empty, empty, static_cast<jlong>(0x123456789abcLL));
    ASSERT_FALSE(env_->ExceptionCheck());
    const jlong pointer = Pointer(connector);
    ASSERT_NE(pointer, 0);
    // The application's user data was replaced by the peer.
    jobject assigned = Java_com_tesmo_TesmoClient_Connector_TesmoConnector_AssignNative(env_, cls, pointer);
    EXPECT_TRUE(env_->IsSameObject(assigned, connector));
    EXPECT_EQ(Text(env_, CallObject(connector, "GetState", "()Lcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorState;")),
              "TESMO_CONNECTORSTATE_Ready");
    jmethodID disable = env_->GetMethodID(cls, "Disable", "()V");
    env_->CallVoidMethod(connector, disable);
    ASSERT_FALSE(env_->ExceptionCheck());
    // The state is read as soon as Disable returns, so the change from Ready to Idle has to be
    // complete by then.
    EXPECT_EQ(Text(env_, CallObject(connector, "GetState", "()Lcom/tesmo/TesmoClient/Connector/TesmoConnector$TesmoConnectorState;")),
              "TESMO_CONNECTORSTATE_Idle");
    Close(connector);
    EXPECT_EQ(Pointer(connector), 0);
}

// The thread knows nothing of the VM when it raises its events. Each one has to find the peer,
// call its Java method and leave the thread as it was found.
TEST_F(TesmoJniJvm, EventsOnAnUnattachedThreadAttachCallAndDetach)
{
    ConnectorPeer connector(env_);
    ASSERT_NE(connector.peer(), nullptr);
    TesmoNetworkInterface i;
    ASSERT_NE(TesmoNetworkInterfaceConstruct(&i, "eth\xf0\x9f\x99\x82", TESMO_NETWORKINTERFACETYPE_Wired, "192.0.2.7",
                                             TESMO_NETWORKINTERFACESTATE_Up, TESMO_NETWORKINTERFACEFAMILY_IPV4, nullptr),
              nullptr);
    bool before = false, after = false;
    // Joining at once keeps the captured locals alive for the thread, makes both flags readable
    // afterwards and puts all events in one fixed order.
    std::thread([&] {
        // Attachment is a property of the calling thread, so the question has to be asked here and
        // not on the test's own thread.
        before = Detached(vm_);
        // An event without an interface still arrives; the listener receives null in its place.
        TesmoJniConnectorOnNetworkInterfaceRemoved(connector.connector(), nullptr);
        TesmoJniConnectorOnNetworkInterfaceAdded(connector.connector(), &i);
        TesmoJniConnectorOnNetworkInterfaceSelected(connector.connector(), &i, TESMO_NETWORKINTERFACETRANSPORTTYPE_Media);
        TesmoJniConnectorOnNetworkInterfaceStateUpdated(connector.connector(), &i, TESMO_NETWORKINTERFACESTATE_Down);
        TesmoJniConnectorRecorderInCall(connector.connector(), true);
        // Java's int is signed and has 32 bits, so the unsigned 4000000000 arrives as 4000000000 -
        // 4294967296 = -294967296. The bits are kept and the value is not clamped.
        TesmoJniConnectorOnAvailableResourcesChanged(connector.connector(), 1, 2, 3, 4000000000u);
        TesmoJniConnectorOnMaxRemoteSourcesChanged(connector.connector(), 9);
        TesmoJniConnectorOnWebProxyCredentialsRequest(connector.connector());
        // The 17 failure reasons are 0 to 16. The value 17 lies outside the table, so the event is
        // still delivered, with null as its reason.
        for (int reason : {0, 16, 17}) TesmoJniConnectorOnFailure(connector.connector(), static_cast<TesmoConnectorFailReason>(reason));
        for (int reason : {0, 7}) TesmoJniConnectorOnDisconnected(connector.connector(), static_cast<TesmoConnectorDisconnectReason>(reason));
        TesmoJniConnectorOnSuccess(connector.connector());
        after = Detached(vm_);
    }).join();
    EXPECT_TRUE(before);
    EXPECT_TRUE(after) << "the thread was detached after its events";
    EXPECT_EQ(Events(), "OnNetworkInterfaceRemoved null|OnNetworkInterfaceAdded eth\xf0\x9f\x99\x82|"
                        "OnNetworkInterfaceSelected eth\xf0\x9f\x99\x82 TESMO_NETWORKINTERFACETRANSPORTTYPE_Media|"
                        "OnNetworkInterfaceStateUpdated eth\xf0\x9f\x99\x82 TESMO_NETWORKINTERFACESTATE_Down|"
                        "RecorderInCall true|OnAvailableResourcesChanged 1 2 3 -294967296|"
                        "OnMaxRemoteSourcesChanged 9|OnWebProxyCredentialsRequest|"
                        "OnFailure TESMO_CONNECTORFAILREASON_ConnectionFailed|OnFailure TESMO_CONNECTORFAILREASON_MiscError|"
                        "OnFailure null|OnDisconnected TESMO_CONNECTORDISCONNECTREASON_Disconnected|"
                        "OnDisconnected TESMO_CONNECTORDISCONNECTREASON_MiscError|OnSuccess");
    // The Java thread of the native one ended with its detach.
    jclass rec = env_->FindClass("tesmo/jvmtest/RecordingConnector");
    jobject thread = StaticField(rec, "lastThread", "Ljava/lang/Thread;");
    ASSERT_NE(thread, nullptr);
    jclass threadClass = env_->GetObjectClass(thread);
    const jboolean alive = env_->CallBooleanMethod(thread, env_->GetMethodID(threadClass, "isAlive", "()Z"));
    ASSERT_FALSE(env_->ExceptionCheck());
    EXPECT_FALSE(alive);
    // The interface reached Java as one wrapper that became its peer and holds its own handle.
    jobject wrapper = StaticField(rec, "lastInterface", "Lcom/tesmo/TesmoClient/TesmoNetworkInterface;");
    jobject peer = TesmoJniPeer(env_, &i, kTesmoJniNetworkInterface);
    ASSERT_NE(peer, nullptr);
    EXPECT_TRUE(env_->IsSameObject(peer, wrapper));
    // Three events carried this interface, but only the first made a wrapper; the later ones found
    // it as the peer, so just one handle was added.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&i), 2);
    // The Java handle goes first, so the destruct that follows releases the last one.
    Close(peer);
    ZelSharedPtrDestruct(&i);
}

// The counterpart of the previous test. A binding that detached after every event would here cut
// the test's own thread off from the VM and leave env_ unusable.
TEST_F(TesmoJniJvm, AnEventOnAJavaThreadLeavesItAttached)
{
    ConnectorPeer connector(env_);
    TesmoJniConnectorRecorderInCall(connector.connector(), false);
    EXPECT_FALSE(Detached(vm_));
    EXPECT_EQ(Events(), "RecorderInCall false");
    jclass rec = env_->FindClass("tesmo/jvmtest/RecordingConnector");
    jobject thread = StaticField(rec, "lastThread", "Ljava/lang/Thread;");
    jclass threadClass = env_->FindClass("java/lang/Thread");
    jobject current = env_->CallStaticObjectMethod(threadClass, env_->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;"));
    ASSERT_FALSE(env_->ExceptionCheck());
    // The listener ran on the very thread that raised the event; the call was not handed over to
    // another one.
    EXPECT_TRUE(env_->IsSameObject(thread, current));
}

// An exception thrown by the application's listener must not reach the native code that raised the
// event, nor block the events after it.
TEST_F(TesmoJniJvm, AThrowingListenerIsReportedAndTheNextEventArrives)
{
    ConnectorPeer connector(env_);
    jclass rec = env_->FindClass("tesmo/jvmtest/RecordingConnector");
    env_->SetStaticBooleanField(rec, env_->GetStaticFieldID(rec, "throwNext", "Z"), JNI_TRUE);
    // Both events share one thread, so an exception left over from the first would be in the way
    // of the second.
    std::thread([&] {
        TesmoJniConnectorOnMaxRemoteSourcesChanged(connector.connector(), 1);
        TesmoJniConnectorOnMaxRemoteSourcesChanged(connector.connector(), 2);
    }).join();
    TesmoJniConnectorOnMaxRemoteSourcesChanged(connector.connector(), 3);
    // This thread was attached before the event and stays attached, so no detach would dispose of
    // an exception left behind; nothing may be pending when the event returns.
    EXPECT_FALSE(env_->ExceptionCheck());
    TesmoJniConnectorOnMaxRemoteSourcesChanged(connector.connector(), 4);
    // Event 1 is in the list although the flag was set before it: the listener records the call
    // before it throws.
    EXPECT_EQ(Events(), "OnMaxRemoteSourcesChanged 1|OnMaxRemoteSourcesChanged 2|OnMaxRemoteSourcesChanged 3|OnMaxRemoteSourcesChanged 4");
}

TEST_F(TesmoJniJvm, EventsOfAConnectorWithoutALivePeerCallNothing)
{
    ConnectorPeer connector(env_);
    // Its peer collected: the word still holds the cleared weak reference.
    jobject weak = zeltest::WeakReferenceTo(env_, connector.peer());
    // The global reference keeps the old peer alive past the close, so the silence of the next
    // event can only come from the cleared word, not from a collected object.
    jobject peer = env_->NewGlobalRef(connector.peer());
    connector.Close(); // the peer word cleared, as its cleaner would
    std::thread([&] { TesmoJniConnectorRecorderInCall(connector.connector(), true); }).join();
    EXPECT_EQ(Events(), "");
    // A wrapper whose object is collected without its handle released: the word holds a weak
    // reference to nothing, and events find no one.
    jclass cls = env_->FindClass("tesmo/jvmtest/RecordingConnector");
    jobject again = env_->NewObject(cls, env_->GetMethodID(cls, "<init>", "(J)V"), TesmoJniPointer(connector.connector()));
    ASSERT_FALSE(env_->ExceptionCheck());
    // The new wrapper has taken the word. Without this check the later silence could be due to an
    // empty word, which the first half already covered.
    ASSERT_NE(TesmoConnectorGetUserData(connector.connector()), nullptr);
    // The weak reference has to be made while the object can still be reached; it then tells when
    // the collector has taken it without keeping it alive.
    jobject probe = zeltest::WeakReferenceTo(env_, again);
    env_->DeleteLocalRef(again);
    // Both strong references are dropped before asking for collection, as either one would keep
    // its object alive.
    env_->DeleteGlobalRef(peer);
    EXPECT_TRUE(zeltest::Collected(env_, probe));
    EXPECT_TRUE(zeltest::Collected(env_, weak));
    std::thread([&] { TesmoJniConnectorRecorderInCall(connector.connector(), true); }).join();
    // The same silence is expected on an attached thread, where the event needs no attach and
    // detach around it.
    TesmoJniConnectorOnSuccess(connector.connector());
    EXPECT_EQ(Events(), "");
}

// The event list shows only the record's level; everything else is read from the record object
// that the Java listener kept.
TEST_F(TesmoJniJvm, LogRecordsKeepNullTextsNull)
{
    ConnectorPeer connector(env_);
    TesmoLogRecord record{};
    record.level = TESMO_LOGLEVEL_WARNING;
    record.category = 42;
    record.categoryName = "TesmoClient";
    record.file = "TesmoClient/Jni/TesmoJni";
    record.line = 77;
    record.functionName = nullptr;
    record.message = "caf\xc3\xa9 \xf0\x9f\x99\x82";
    record.threadName = nullptr;
    // The value needs more than 32 bits and more digits than a double can hold, so a detour
    // through a narrower type would change it.
    record.eventTime = 1234567890123456789LL;
    std::thread([&] { TesmoJniConnectorOnLog(connector.connector(), &record); }).join();
    EXPECT_EQ(Events(), "OnLog TESMO_LOGLEVEL_WARNING");
    jclass rec = env_->FindClass("tesmo/jvmtest/RecordingConnector");
    jobject r = StaticField(rec, "lastRecord", "Lcom/tesmo/TesmoClient/Endpoint/TesmoLogRecord;");
    ASSERT_NE(r, nullptr);
    jclass cls = env_->GetObjectClass(r);
    auto str = [&](const char *name) {
        return Utf8(env_, static_cast<jstring>(env_->GetObjectField(r, env_->GetFieldID(cls, name, "Ljava/lang/String;"))));
    };
    // The test helper gives "<null>" for a null reference and "" for an empty string, so an absent
    // text turned into an empty one would fail here.
    EXPECT_EQ(str("functionName"), "<null>");
    EXPECT_EQ(str("threadName"), "<null>");
    EXPECT_EQ(str("name"), "TesmoClient");
    EXPECT_EQ(str("file"), "TesmoClient/Jni/TesmoJni");
    EXPECT_EQ(str("message"), "caf\xc3\xa9 \xf0\x9f\x99\x82");
    // The field names differ between the two sides: the numeric category arrives in the Java field
    // categoryName, while the native categoryName arrives in the field called name.
    EXPECT_EQ(env_->GetLongField(r, env_->GetFieldID(cls, "categoryName", "J")), 42);
    EXPECT_EQ(env_->GetLongField(r, env_->GetFieldID(cls, "eventTime", "J")), 1234567890123456789LL);
    EXPECT_EQ(env_->GetIntField(r, env_->GetFieldID(cls, "line", "I")), 77);
}

// No network is involved: Connect installs the native callbacks, and the test then calls them
// directly from an unattached thread.
TEST_F(TesmoJniJvm, GatewayOutcomesReachTheJavaListener)
{
    TesmoGateway gateway;
    ASSERT_NE(TesmoGatewayConstruct_(&gateway, nullptr), nullptr);
    jobject java = Java_com_tesmo_TesmoClient_Connector_TesmoGateway_AssignNative(env_, TesmoJniGetClassTesmoGateway(), TesmoJniPointer(&gateway));
    ASSERT_NE(java, nullptr);
    jclass listenerClass = env_->FindClass("tesmo/jvmtest/RecordingGatewayListener");
    jobject listener = env_->NewObject(listenerClass, env_->GetMethodID(listenerClass, "<init>", "()V"));
    ASSERT_FALSE(env_->ExceptionCheck());
    jclass cls = env_->GetObjectClass(java);
    jmethodID connect = env_->GetMethodID(
        cls, "Connect",
        "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Lcom/tesmo/TesmoClient/Connector/TesmoGateway$IConnect;)Z");
    jstring host = env_->NewStringUTF("gw.test"), empty = env_->NewStringUTF("");
    const jboolean started = env_->CallBooleanMethod(java, connect, host, empty, empty, empty, listener);
    ASSERT_FALSE(env_->ExceptionCheck());
    // A refused second attempt keeps the first attempt's listener.
    jobject other = env_->NewObject(listenerClass, env_->GetMethodID(listenerClass, "<init>", "()V"));
    ASSERT_FALSE(env_->ExceptionCheck());
    const jboolean again = env_->CallBooleanMethod(java, connect, host, empty, empty, empty, other);
    ASSERT_FALSE(env_->ExceptionCheck());
    EXPECT_TRUE(started);
    EXPECT_FALSE(again) << "already connecting";
    // The callbacks live in the implementation behind the handle, not in the handle itself. They
    // are checked for null because they exist only once Connect has set them.
    auto *impl = static_cast<TesmoGatewayImpl *>(ZelSharedPtrGet(&gateway));
    ASSERT_NE(impl->onFailure, nullptr);
    std::thread([&] {
        impl->onSuccess(&gateway);
        // Both loops run one value past their table, 17 after the failure reasons 0 to 16 and 8
        // after the disconnect reasons 0 to 7. With the success this makes 1 + 18 + 9 = 28 events,
        // the two outside values arriving as null.
        for (int r = 0; r <= 17; ++r) impl->onFailure(&gateway, static_cast<TesmoGatewayFailReason>(r));
        for (int r = 0; r <= 8; ++r) impl->onDisconnected(&gateway, static_cast<TesmoGatewayDisconnectReason>(r));
    }).join();
    std::string expected = "OnSuccess";
    for (const char *r : {"ConnectionFailed", "ConnectionLost", "ConnectionTimeout", "NoResponse", "Terminated", "InvalidToken",
                          "UnableToCreateResource", "NoResponseFromResource", "InvalidResourceId", "ResourceFull", "NotMember", "Banned",
                          "MediaNotEnabled", "MediaFailed", "MiscLocalError", "MiscRemoteError", "MiscError"})
        expected += std::string("|TESMO_GATEWAYFAILREASON_") + r;
    expected += "|null";
    for (const char *r : {"Disconnected", "ConnectionLost", "ConnectionTimeout", "NoResponse", "Terminated", "MiscLocalError",
                          "MiscRemoteError", "MiscError"})
        expected += std::string("|TESMO_GATEWAYDISCONNECTREASON_") + r;
    expected += "|null";
    // The list is taken from the first listener. Finding every outcome there shows that the
    // refused attempt did not put the other one in its place.
    auto events = static_cast<jstring>(env_->CallObjectMethod(listener, env_->GetMethodID(listenerClass, "Events", "()Ljava/lang/String;")));
    ASSERT_FALSE(env_->ExceptionCheck());
    EXPECT_EQ(Utf8(env_, events), expected);
    Close(java);
    // The connection attempt and its listener hold no handle of their own on the gateway: once the
    // Java object is closed, only the local one is left.
    EXPECT_EQ(ZelSharedPtrGetUseCount(&gateway), 1);
    ZelSharedPtrDestruct(&gateway);
}

// Initialisations are counted: two calls raise the count to 2, the first Uninitialize leaves 1,
// with which options are still accepted, and the second brings it back to 0. The calls have to
// balance because later tests may share this VM.
TEST_F(TesmoJniJvm, ApplicationNativesCountInitialisationsAndKeepTheFirstMarker)
{
    jclass application = env_->FindClass("com/tesmo/TesmoClient/Connector/Connector");
    jmethodID initialize = env_->GetStaticMethodID(application, "Initialize", "()Z");
    jmethodID uninitialize = env_->GetStaticMethodID(application, "Uninitialize", "()V");
    jmethodID options = env_->GetStaticMethodID(application, "SetExperimentalOptions", "(Ljava/lang/String;)Z");
    jmethodID context = env_->GetStaticMethodID(application, "SetApplicationUIContext", "(Ljava/lang/Object;)V");
    // The argument is passed even to Initialize, which takes none. The VM reads only as many
    // variable arguments as the method's signature names, so the extra null is ignored.
    auto call = [&](jmethodID method, jobject argument = nullptr) {
        const jboolean result = env_->CallStaticBooleanMethod(application, method, argument);
        EXPECT_FALSE(env_->ExceptionCheck());
        return result == JNI_TRUE;
    };
    EXPECT_TRUE(call(initialize));
    EXPECT_TRUE(call(initialize));
    env_->CallStaticVoidMethod(application, uninitialize);
    ASSERT_FALSE(env_->ExceptionCheck());
    jstring json = env_->NewStringUTF("{}");
    EXPECT_TRUE(call(options, json)) << "one initialisation is still held";
    env_->CallStaticVoidMethod(application, uninitialize);
    ASSERT_FALSE(env_->ExceptionCheck());

    // Two separate contexts are needed to tell whether the first or the last call wins.
    jobject first = TestContext(), second = TestContext();
    env_->CallStaticVoidMethod(application, context, first);
    ASSERT_FALSE(env_->ExceptionCheck());
    env_->CallStaticVoidMethod(application, context, second);
    ASSERT_FALSE(env_->ExceptionCheck());
    EXPECT_TRUE(env_->IsSameObject(ZelAndroidGetApplicationContext(), second));
    // The marker holds the receiver of the first call ever made, not a context.
    EXPECT_TRUE(env_->IsSameObject(TesmoJniGetApplicationContext(), application));
}

} // namespace

namespace {

// The Java side's JUnit tests, run by JUnitCore in this VM; every failure is reported by name.
TEST_F(TesmoJniJvm, JavaTestsPass)
{
    jint run = 0;
    EXPECT_EQ(RunJUnit(env_, "tesmo/jvmtest/ConnectorJavaTest", &run), "[]");
    // The count matters as much as the empty failure list, because a run that found no tests would
    // also report "[]".
    EXPECT_EQ(run, 3);
}

} // namespace

namespace {

TEST_F(TesmoJniJvm, NativeVectorsBecomeListsInOrder)
{
    jclass list = env_->FindClass("java/util/ArrayList");
    jmethodID size = env_->GetMethodID(list, "size", "()I");
    // A null array with a count of 0 is a valid empty vector: the result is an empty list, not
    // null.
    jobject empty = TesmoJniListOut(env_, nullptr, 0, kTesmoJniNetworkInterface);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(env_->CallIntMethod(empty, size), 0);
    ASSERT_FALSE(env_->ExceptionCheck());

    TesmoNetworkInterface interfaces[2];
    ASSERT_NE(TesmoNetworkInterfaceConstruct(&interfaces[0], "first", TESMO_NETWORKINTERFACETYPE_Wired, "192.0.2.1",
                                             TESMO_NETWORKINTERFACESTATE_Up, TESMO_NETWORKINTERFACEFAMILY_IPV4, nullptr),
              nullptr);
    ASSERT_NE(TesmoNetworkInterfaceConstructAny(&interfaces[1], nullptr), nullptr);
    // The native vector is handed over as its first handle and a count, and the list elements
    // follow the array's order. The methods used on the result are ArrayList's own, so it has to
    // be an ArrayList.
    jobject two = TesmoJniListOut(env_, interfaces, 2, kTesmoJniNetworkInterface);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(Text(env_, two).substr(0, 1), "[");
    EXPECT_EQ(env_->CallIntMethod(two, size), 2);
    ASSERT_FALSE(env_->ExceptionCheck());
    jmethodID get = env_->GetMethodID(list, "get", "(I)Ljava/lang/Object;");
    const char *names[] = {"first", "any"};
    for (jint k = 0; k < 2; ++k) {
        jobject element = env_->CallObjectMethod(two, get, k);
        ASSERT_FALSE(env_->ExceptionCheck());
        EXPECT_EQ(Utf8(env_, static_cast<jstring>(CallObject(element, "GetName", "()Ljava/lang/String;"))), names[k]);
        // Every element holds a handle of its own beside the one in the array. Both are released
        // in this round, first the Java one and then the native one.
        EXPECT_EQ(ZelSharedPtrGetUseCount(&interfaces[k]), 2);
        Close(element);
        ZelSharedPtrDestruct(&interfaces[k]);
    }
}

// DestructNative on a Java thread while events read the same peer word on a native one: the
// word is read and its local reference made under the lock that its release takes, so no event
// uses a deleted reference (which -Xcheck:jni reports as fatal).
TEST_F(TesmoJniJvm, PeersComeAndGoWhileEventsArrive)
{
    TesmoConnector connector;
    // The user data starts out as null, so the first wrapper of the loop below can become the
    // peer.
    ASSERT_NE(TesmoConnectorConstruct(&connector, nullptr, TESMO_CONNECTORVIEWSTYLE_Default, 0, nullptr, nullptr, nullptr), nullptr);
    jclass cls = env_->FindClass("tesmo/jvmtest/CountingConnector");
    jmethodID init = env_->GetMethodID(cls, "<init>", "(J)V");
    constexpr int kRounds = 400;
    std::thread events([&] {
        // How many of these events find a peer depends on timing, so no number of delivered calls
        // is checked, only the state left at the end.
        for (int k = 0; k < kRounds; ++k) TesmoJniConnectorOnMaxRemoteSourcesChanged(&connector, 1);
    });
    for (int k = 0; k < kRounds; ++k) {
        jobject peer = env_->NewObject(cls, init, TesmoJniPointer(&connector));
        ASSERT_FALSE(env_->ExceptionCheck());
        // Each round closes its wrapper, which clears the word, so the next one can become the
        // peer again and the event thread keeps meeting both states.
        Close(peer);
        // Without this, 400 local references would pile up before the test returns.
        env_->DeleteLocalRef(peer);
    }
    // The event thread uses the local connector, so it must have ended before the final checks and
    // before the connector is destructed.
    events.join();
    EXPECT_EQ(TesmoConnectorGetUserData(&connector), nullptr);
    EXPECT_EQ(ZelSharedPtrGetUseCount(&connector), 1);
    TesmoConnectorDisable(&connector);
    ZelSharedPtrDestruct(&connector);
}

} // namespace
