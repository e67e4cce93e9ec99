// The kinds of interfaces as the platform's connectivity service reports them, through JNI in a
// real Java VM with the project's framework stand-ins: the service's networks are matched to
// the kernel's interfaces by name, and every failure of the service only loses information.
#include <gtest/gtest.h>
#include <jni.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "Os/ZelAndroid.h"
#include "Transport/ZelNetworkInterface.h"
#include "common/ZelNetworkInterfaceTest.h"

namespace {

// Finds the VM that already runs in this process and does not create one. Without a VM the JNI
// call still succeeds and reports a count of 0, so the count is checked along with the result
// code.
JavaVM *CreatedVm()
{
    JavaVM *vm = nullptr;
    jsize count = 0;
    if (JNI_GetCreatedJavaVMs(&vm, 1, &count) != JNI_OK || count != 1) return nullptr;
    return vm;
}

// The kind the enumeration gives the loopback's IPv4 entry.
ZelNetworkInterfaceType LoopbackType()
{
    // Runs a complete enumeration on the calling thread and copies the kind out before the vector
    // is destroyed. NotApplicable comes back when no IPv4 entry named lo was seen, so it also
    // marks a failed enumeration. The check is an EXPECT because a fatal assertion cannot be used
    // in a function that returns a value.
    ZelVector_ZelNetworkInterface v;
    ZelVector_ZelNetworkInterfaceConstruct(&v, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelNetworkInterfaceBuildVector(&v, ZelAllocatorGetDefault()));
    ZelNetworkInterfaceType type = ZEL_NETWORKINTERFACETYPE_NotApplicable;
    for (const ZelNetworkInterface *x = v.begin; x != v.end; ++x) {
        if (ZelStringEqualCStr(&x->name, "lo") && x->address.ip.family == ZEL_IPADDRESSFAMILY_IPV4) type = x->type;
    }
    ZelVector_ZelNetworkInterfaceDestruct(&v);
    return type;
}

class NetworkInterfaceJvm : public testing::Test {
protected:
    void SetUp() override
    {
        zeltest::InitializeNetworkInterfaceModules();
        vm_ = CreatedVm();
        ASSERT_NE(vm_, nullptr);
        ZelAndroidSetJavaVm(vm_);
        ASSERT_EQ(vm_->GetEnv(reinterpret_cast<void **>(&env_), JNI_VERSION_1_6), JNI_OK);
        jclass managerClass = env_->FindClass("tesmo/jvmtest/TestConnectivityManager");
        ASSERT_NE(managerClass, nullptr);
        // A global reference, since the manager is used from later calls until TearDown. It also
        // keeps the manager's class loaded, and the method ids below are valid just as long as
        // that.
        manager_ = env_->NewGlobalRef(env_->NewObject(managerClass, env_->GetMethodID(managerClass, "<init>", "()V")));
        add_ = env_->GetMethodID(managerClass, "add", "(Ljava/lang/String;I)V");
        clear_ = env_->GetMethodID(managerClass, "clear", "()V");
        setDenied_ = env_->GetMethodID(managerClass, "setDenied", "(Z)V");
        UseContextWith(manager_);
    }
    void TearDown() override
    {
        ZelAndroidReleaseApplicationContext(env_);
        env_->DeleteGlobalRef(manager_);
    }
    // Installs a new context whose service is the object given, replacing the one set before; null
    // makes a context without a connectivity service. The library holds its own global reference,
    // so the local one can be deleted right after.
    void UseContextWith(jobject connectivity)
    {
        jclass contextClass = env_->FindClass("tesmo/jvmtest/TestContext");
        ASSERT_NE(contextClass, nullptr);
        jobject context = env_->NewObject(
            contextClass, env_->GetMethodID(contextClass, "<init>", "(Ljava/lang/Object;)V"), connectivity);
        ASSERT_NE(ZelAndroidSetApplicationContext(env_, context), nullptr);
        env_->DeleteLocalRef(context);
    }
    // A null name makes a network without a link description, and the tests pass a type of -1 for
    // one without a network description.
    void Add(const char *name, int type)
    {
        jstring s = name != nullptr ? env_->NewStringUTF(name) : nullptr;
        env_->CallVoidMethod(manager_, add_, s, type);
        ASSERT_FALSE(env_->ExceptionCheck());
        if (s != nullptr) env_->DeleteLocalRef(s);
    }
    void Clear()
    {
        env_->CallVoidMethod(manager_, clear_);
        ASSERT_FALSE(env_->ExceptionCheck());
    }
    void SetDenied(bool denied)
    {
        env_->CallVoidMethod(manager_, setDenied_, denied ? JNI_TRUE : JNI_FALSE);
        ASSERT_FALSE(env_->ExceptionCheck());
    }

    JavaVM *vm_ = nullptr;
    JNIEnv *env_ = nullptr;
    jobject manager_ = nullptr;
    jmethodID add_ = nullptr, clear_ = nullptr, setDenied_ = nullptr;
};

TEST_F(NetworkInterfaceJvm, EveryConnectionTypeMapsToAKind)
{
    // The listed flag selects the expected message, not the kind. Types 7 and 10 both give
    // Unknown, but 7 logs "Android network connection type 7 mapped to ..." while 10 logs "Unknown
    // Android network connection type 10 mapped to ...".
    const struct {
        int android;
        ZelNetworkInterfaceType kind;
        bool listed;
    } cases[] = {
        {0, ZEL_NETWORKINTERFACETYPE_Cellular, true},       {1, ZEL_NETWORKINTERFACETYPE_WiFi, true},
        {2, ZEL_NETWORKINTERFACETYPE_Cellular, true},       {3, ZEL_NETWORKINTERFACETYPE_Cellular, true},
        {4, ZEL_NETWORKINTERFACETYPE_Cellular, true},       {5, ZEL_NETWORKINTERFACETYPE_Cellular, true},
        {6, ZEL_NETWORKINTERFACETYPE_Cellular, true},       {7, ZEL_NETWORKINTERFACETYPE_Unknown, true},
        {8, ZEL_NETWORKINTERFACETYPE_Unknown, true},        {9, ZEL_NETWORKINTERFACETYPE_WiredEthernet, true},
        {10, ZEL_NETWORKINTERFACETYPE_Unknown, false},      {16, ZEL_NETWORKINTERFACETYPE_Unknown, false},
        {17, ZEL_NETWORKINTERFACETYPE_Tunneled, true},      {18, ZEL_NETWORKINTERFACETYPE_Unknown, false},
        {1000, ZEL_NETWORKINTERFACETYPE_Unknown, false},
    };
    for (const auto &c : cases) {
        // A new capture for each case, so a message left by an earlier one cannot satisfy the
        // check.
        zeltest::SafeLogCapture log("debug@ZelNetworkInterface");
        // The first matching network decides, so without this the type 0 entry of the first case
        // would answer for all the later ones.
        Clear();
        Add("lo", c.android);
        EXPECT_EQ(LoopbackType(), c.kind) << c.android;
        const std::string text = (c.listed ? "" : "Unknown ") + std::string("Android network connection type ") +
                                 std::to_string(c.android) + " mapped to " +
                                 ZelNetworkInterfaceTypeGetString(c.kind) + " for interface lo";
        // At least one, not exactly one: the test does not depend on how many entries the host has
        // for lo.
        EXPECT_GE(log.CountExact(text), 1u) << text;
    }
}

TEST_F(NetworkInterfaceJvm, TheFirstMatchingNetworkWithADescriptionDecides)
{
    Add(nullptr, 1);     // no link description: skipped
    Add("eth7", 1);      // another interface
    Add("lo", -1);       // no network description: skipped
    Add("lo", 9);        // decides
    Add("lo", 17);       // never reached
    // The candidates are chosen to tell mistakes apart: taking a type 1 entry would give WiFi, and
    // reading on to the last one, type 17, would give Tunneled.
    EXPECT_EQ(LoopbackType(), ZEL_NETWORKINTERFACETYPE_WiredEthernet);
}

TEST_F(NetworkInterfaceJvm, WithoutAMatchingNetworkTheKernelsKindStands)
{
    zeltest::SafeLogCapture log("debug@ZelNetworkInterface");
    Add("wlan9", 1);
    // The service knows just wlan9, so nothing matches lo and the kind the kernel reported is
    // kept.
    EXPECT_EQ(LoopbackType(), ZEL_NETWORKINTERFACETYPE_Loopback);
    EXPECT_GE(log.CountExact("No JNI Android network connection found for interface lo"), 1u);
}

TEST_F(NetworkInterfaceJvm, ARefusedNetworkListIsWarnedAboutAndLosesOnlyTheKinds)
{
    zeltest::SafeLogCapture log("warning@ZelNetworkInterface");
    Add("lo", 1);
    SetDenied(true);
    EXPECT_EQ(LoopbackType(), ZEL_NETWORKINTERFACETYPE_Loopback);
    EXPECT_EQ(log.CountExact("Failure calling ConnectivityManager.getAllNetworks() through JNI.  Missing Android "
                             "permission ACCESS_NETWORK_STATE?"),
              1u);
    SetDenied(false);
    // The refusal is not remembered: once it is lifted, the next enumeration asks the service
    // again and finds type 1. A failed lookup of the Java members is treated differently, as the
    // last test shows.
    EXPECT_EQ(LoopbackType(), ZEL_NETWORKINTERFACETYPE_WiFi);
}

TEST_F(NetworkInterfaceJvm, AContextWithoutTheServiceGivesTheKernelsKindsQuietly)
{
    zeltest::SafeLogCapture log("info@ZelNetworkInterface");
    // Replaces the context that SetUp installed. The capture takes messages from info upwards, so
    // the missing service must not be reported at that level or above.
    UseContextWith(nullptr);
    EXPECT_EQ(LoopbackType(), ZEL_NETWORKINTERFACETYPE_Loopback);
    EXPECT_TRUE(log.Messages().empty());
}

TEST_F(NetworkInterfaceJvm, ANativeThreadIsAttachedForTheEnumerationAndDetachedAfter)
{
    Add("lo", 0);
    ZelNetworkInterfaceType type = ZEL_NETWORKINTERFACETYPE_NotApplicable;
    // Starts as true, and type as NotApplicable, so that neither expectation can pass on its
    // starting value. Both are read after the join.
    bool attachedAfter = true;
    std::thread([&] {
        type = LoopbackType();
        JNIEnv *env = nullptr;
        attachedAfter = vm_->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6) == JNI_OK;
    }).join();
    EXPECT_EQ(type, ZEL_NETWORKINTERFACETYPE_Cellular);
    EXPECT_FALSE(attachedAfter);
}

TEST_F(NetworkInterfaceJvm, UninitialisingReleasesTheLookupAndTheNextEnumerationRepeatsIt)
{
    Add("lo", 1);
    EXPECT_EQ(LoopbackType(), ZEL_NETWORKINTERFACETYPE_WiFi);
    // Drops what the first enumeration looked up, while the context and its network stay in place.
    // The second enumeration therefore has to find the Java members again to arrive at WiFi, and
    // the module is left initialized.
    ZelNetworkInterfaceUninitialize();
    ASSERT_TRUE(ZelNetworkInterfaceInitialize());
    EXPECT_EQ(LoopbackType(), ZEL_NETWORKINTERFACETYPE_WiFi);
}

// A platform without the connectivity members: the program runs again in a VM whose class path
// lacks the framework classes. The lookup fails once, is logged once, and is not repeated.
TEST(NetworkInterfaceJvmOldPlatform, AFailedLookupIsLoggedOnceAndTheKernelsKindsStand)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Set before the death test because the child process inherits the environment and reads the
    // path when it creates its own VM. The VM of this process already exists and is not affected.
    setenv("ZEL_JVM_CLASS_PATH_OVERRIDE", ZEL_JVM_APPLICATION_CLASSES, 1);
    // The child must both exit with 0 and print the expected line. It enumerates twice, so a count
    // of exactly 1 shows that the second run neither repeats the failed lookup nor logs it again.
    EXPECT_EXIT(
        {
            zeltest::InitializeNetworkInterfaceModules();
            JavaVM *vm = CreatedVm();
            JNIEnv *env = nullptr;
            ZelAndroidSetJavaVm(vm);
            vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6);
            ZelAndroidSetApplicationContext(env, env->NewStringUTF("not a context"));
            zeltest::SafeLogCapture log("info@ZelNetworkInterface");
            const bool kinds = LoopbackType() == ZEL_NETWORKINTERFACETYPE_Loopback &&
                               LoopbackType() == ZEL_NETWORKINTERFACETYPE_Loopback;
            const std::size_t logged =
                log.CountExact("Unable to find ConnectivityManager.getAllNetworks() and related functions through "
                               "JNI. Running on Android 20 or earlier?");
            fprintf(stderr, "kinds %d logged %zu\n", kinds, logged);
            exit(kinds && logged == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "kinds 1 logged 1");
    // Removed again so that a child process started by a later test gets the normal class path.
    unsetenv("ZEL_JVM_CLASS_PATH_OVERRIDE");
}

} // namespace
