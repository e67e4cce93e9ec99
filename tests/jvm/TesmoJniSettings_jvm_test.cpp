// The endpoint's log, debug, mode and pool settings from Java in the real VM under -Xcheck:jni:
// each reaches the endpoint and its answer comes back; the compression of the log files tells
// its outcome to the endpoint's Java object before it returns, and only with a file logger.
#include <gtest/gtest.h>
#include <jni.h>

#include <filesystem>
#include <string>

#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "TesmoClient/TesmoEndpointSettings.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTempDir.h"
#include "jvm/TesmoJniEndpointJvm.h"
#include "jvm/TesmoJniJvm.h"

namespace {

using namespace zeltest;

class TesmoJniSettingsNativesJvm : public TesmoJniEndpointJvm {
protected:
    void SetUp() override
    {
        TesmoJniEndpointJvm::SetUp();
        if (HasFatalFailure()) return;
        settings_ = env_->FindClass("tesmo/jvmtest/RecordingRoomSettings");
        ASSERT_NE(settings_, nullptr);
        env_->CallStaticVoidMethod(settings_, env_->GetStaticMethodID(settings_, "Clear", "()V"));
        ASSERT_FALSE(env_->ExceptionCheck());
        listener_ = env_->NewObject(settings_, env_->GetMethodID(settings_, "<init>", "()V"));
        ASSERT_NE(listener_, nullptr);
        endpoint_ = NewEndpoint();
        ASSERT_NE(endpoint_, nullptr);
    }
    void TearDown() override
    {
        if (endpoint_ != nullptr) {
            Destroy(endpoint_);
            env_->DeleteLocalRef(endpoint_);
        }
        TesmoJniEndpointJvm::TearDown();
    }
    std::string Heard()
    {
        auto s = static_cast<jstring>(env_->CallStaticObjectMethod(settings_, env_->GetStaticMethodID(settings_, "Events", "()Ljava/lang/String;")));
        EXPECT_FALSE(env_->ExceptionCheck());
        std::string out = Utf8(env_, s);
        TesmoJniDelete(env_, s);
        return out;
    }
    // A method of the endpoint's Java object; its boolean (false for a void one).
    template <typename... Args>
    bool Call(const char *method, const char *signature, Args... args)
    {
        jmethodID id = env_->GetMethodID(TesmoJniGetClassTesmoEndpoint(), method, signature);
        EXPECT_NE(id, nullptr) << method;
        const std::string sig(signature);
        bool r = false;
        if (sig.back() == 'V') env_->CallVoidMethod(endpoint_, id, args...);
        else r = env_->CallBooleanMethod(endpoint_, id, args...) == JNI_TRUE;
        EXPECT_FALSE(env_->ExceptionCheck()) << method;
        return r;
    }
    bool Text(const char *method, const char *value)
    {
        jstring s = TesmoJniString(env_, value);
        const bool r = Call(method, "(Ljava/lang/String;)Z", s);
        env_->DeleteLocalRef(s);
        return r;
    }
    bool LevelAndCategory(const char *method, const char *level, const char *category, bool on)
    {
        jstring l = TesmoJniString(env_, level), c = TesmoJniString(env_, category);
        const bool r = Call(method, "(Ljava/lang/String;Ljava/lang/String;Z)Z", l, c, jboolean(on));
        env_->DeleteLocalRef(c);
        env_->DeleteLocalRef(l);
        return r;
    }
    bool Compress(const char *name)
    {
        jstring s = TesmoJniString(env_, name);
        const bool r = Call("CompressLogs", "(Ljava/lang/String;Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint$ICompressLogs;)Z", s, listener_);
        env_->DeleteLocalRef(s);
        return r;
    }
    TesmoEndpoint *Native() { return TesmoJniHandle(Pointer(endpoint_)); }

    jclass settings_ = nullptr;
    jobject listener_ = nullptr;
    jobject endpoint_ = nullptr;
};

// Without a file logger its settings and the compression are refused, and nothing is told; with
// one the compression tells its outcome (the logger cannot compress here: MiscError) with the
// name given, on the calling thread, before it returns true. The console logger takes its
// settings either way.
TEST_F(TesmoJniSettingsNativesJvm, TheFileLoggersSettingsAndCompressionNeedOne)
{
    EXPECT_FALSE(Text("SetFileLoggerFilter", "info"));
    EXPECT_FALSE(LevelAndCategory("SetFileLoggerLevelAndCategory", "debug", "TesmoClient", true));
    EXPECT_FALSE(Compress("logs.zip"));
    EXPECT_EQ(Heard(), "");
    EXPECT_TRUE(Text("SetConsoleLoggerFilter", "warning"));
    EXPECT_TRUE(LevelAndCategory("SetConsoleLoggerLevelAndCategory", "debug", "TesmoClient", true));
    EXPECT_TRUE(LevelAndCategory("SetConsoleLoggerLevelAndCategory", "debug", "TesmoClient", false));

    ZelTempDir dir("jnisettings");
    jstring file = TesmoJniString(env_, dir.Path("endpoint.log").c_str()), none = nullptr;
    const char *kEnable = "(Ljava/lang/String;Ljava/lang/String;)Z";
    ASSERT_TRUE(Call("EnableFileLogger", kEnable, file, none));
    EXPECT_FALSE(Call("EnableFileLogger", kEnable, file, none)) << "a second file logger";
    EXPECT_TRUE(Text("SetFileLoggerFilter", "info"));
    EXPECT_TRUE(LevelAndCategory("SetFileLoggerLevelAndCategory", "debug", "TesmoClient", true));
    EXPECT_TRUE(Compress("logs \xc3\xa9.zip"));
    EXPECT_EQ(Heard(), "OnLogCompressionComplete logs \xc3\xa9.zip TESMO_ENDPOINTLOGCOMPRESSIONRESULT_Success");
    EXPECT_TRUE(std::filesystem::exists(dir.Path("logs \xc3\xa9.zip"))) << "the archive beside the log";
    // A name the logger cannot write to is reported as a failure.
    EXPECT_TRUE(Compress("missing/logs.zip"));
    EXPECT_EQ(Heard(), "OnLogCompressionComplete logs \xc3\xa9.zip TESMO_ENDPOINTLOGCOMPRESSIONRESULT_Success|"
                       "OnLogCompressionComplete missing/logs.zip TESMO_ENDPOINTLOGCOMPRESSIONRESULT_MiscError");
    jobject thread = env_->GetStaticObjectField(settings_, env_->GetStaticFieldID(settings_, "lastThread", "Ljava/lang/Thread;"));
    jclass threadClass = env_->FindClass("java/lang/Thread");
    jobject here = env_->CallStaticObjectMethod(threadClass, env_->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;"));
    ASSERT_FALSE(env_->ExceptionCheck());
    EXPECT_TRUE(env_->IsSameObject(thread, here));
    for (jobject o : {here, static_cast<jobject>(threadClass), thread, static_cast<jobject>(file)}) env_->DeleteLocalRef(o);
}

// An endpoint without a Java object compresses its logs as well, and calls no Java method.
TEST_F(TesmoJniSettingsNativesJvm, ACompressionOfAnEndpointWithoutAJavaObjectCallsNothing)
{
    ZelTempDir dir("jnisettings");
    TesmoEndpoint endpoint;
    ASSERT_NE(TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    ASSERT_TRUE(TesmoEndpointEnableFileLogger(&endpoint, dir.Path("bare.log").c_str(), nullptr));
    jstring name = TesmoJniString(env_, "bare.zip");
    EXPECT_TRUE(Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_CompressLogsNative(env_, nullptr, TesmoJniPointer(&endpoint), name));
    EXPECT_FALSE(env_->ExceptionCheck());
    EXPECT_EQ(Heard(), "");
    env_->DeleteLocalRef(name);
    ZelSharedPtrDestruct(&endpoint);
}

// The debug log server starts on a port of 16 bits only (a larger number is refused, not cut), takes
// its filter and stops; the pool id is taken.
TEST_F(TesmoJniSettingsNativesJvm, TheDebugServerAndThePoolIdReachTheEndpoint)
{
    jstring filter = TesmoJniString(env_, "info");
    for (jint port : {70000, -1, 65536 + 80}) {
        EXPECT_FALSE(Call("EnableDebug", "(ILjava/lang/String;)Z", port, filter)) << port;
        EXPECT_FALSE(Call("IsDebugEnabled", "()Z"));
    }
    EXPECT_TRUE(Call("EnableDebug", "(ILjava/lang/String;)Z", jint(0), filter));
    EXPECT_TRUE(Call("IsDebugEnabled", "()Z"));
    EXPECT_TRUE(TesmoEndpointIsDebugEnabled(Native()));
    EXPECT_TRUE(Text("SetDebugFilter", "debug"));
    // The application is given the server's JSONP token, and none once the server stopped.
    jmethodID token = env_->GetMethodID(TesmoJniGetClassTesmoEndpoint(), "GetDebugToken", "()Ljava/lang/String;");
    ASSERT_NE(token, nullptr);
    auto *given = static_cast<jstring>(env_->CallObjectMethod(endpoint_, token));
    ASSERT_FALSE(env_->ExceptionCheck());
    ASSERT_NE(given, nullptr);
    const char *utf = env_->GetStringUTFChars(given, nullptr);
    ASSERT_NE(TesmoEndpointGetDebugToken(Native()), nullptr);
    EXPECT_STREQ(utf, TesmoEndpointGetDebugToken(Native()));
    env_->ReleaseStringUTFChars(given, utf);
    env_->DeleteLocalRef(given);
    Call("DisableDebug", "()V");
    EXPECT_FALSE(Call("IsDebugEnabled", "()Z"));
    EXPECT_EQ(env_->CallObjectMethod(endpoint_, token), nullptr);
    env_->DeleteLocalRef(filter);

    ZelLogCapture log("all");
    EXPECT_TRUE(Text("SetPoolId", "pool-7 \xc3\xa9"));
    EXPECT_EQ(log.Count("TesmoEndpointSetPoolId pool-7 \xc3\xa9"), 1u);
}

// The mode by its constant's name, ignoring case: Background 2, Foreground 1, anything else 0
// (which the endpoint logs, then goes on as Foreground).
TEST_F(TesmoJniSettingsNativesJvm, TheModeIsTakenByNameIgnoringCase)
{
    const struct {
        const char *text;
        const char *passed;
        int mode;
    } cases[] = {
        {"tesmo_endpointmode_background", "TESMO_ENDPOINTMODE_Background", 2},
        {"TESMO_ENDPOINTMODE_Foreground", "TESMO_ENDPOINTMODE_Foreground", 1},
        {"TESMO_ENDPOINTMODE_Default", "TESMO_ENDPOINTMODE_Default", 1},
        {"TESMO_ENDPOINTMODE_Background", "TESMO_ENDPOINTMODE_Background", 2},
        {"Background", "TESMO_ENDPOINTMODE_Default", 1},
    };
    for (const auto &c : cases) {
        jstring text = TesmoJniString(env_, c.text);
        ZelLogCapture log("all");
        EXPECT_TRUE(Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SetModeNative(env_, nullptr, Pointer(endpoint_), text)) << c.text;
        EXPECT_EQ(log.Count(std::string("TesmoEndpointSetMode ") + c.passed), 1u) << c.text;
        EXPECT_EQ(TesmoEndpointGetMode(Native()), c.mode) << c.text;
        env_->DeleteLocalRef(text);
    }
    // Through the Java method with the enumeration's own constant.
    jobject background = Constant("com/tesmo/TesmoClient/Endpoint/TesmoEndpoint$TesmoEndpointMode", "TESMO_ENDPOINTMODE_Background");
    EXPECT_TRUE(Call("SetMode", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint$TesmoEndpointMode;)Z", background));
    EXPECT_EQ(TesmoEndpointGetMode(Native()), TESMO_ENDPOINTMODE_Background);
    env_->DeleteLocalRef(background);
}

} // namespace
