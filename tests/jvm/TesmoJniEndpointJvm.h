// The endpoint package's JVM test fixture: headless endpoints and users made from Java (users
// of tesmo.jvmtest.RecordingUser, whose events are written down), logins, and the wait at the
// end for every endpoint the test made to be gone with its threads.
#ifndef ZEL_TESTS_JVM_TESMO_JNI_ENDPOINT_JVM_H
#define ZEL_TESTS_JVM_TESMO_JNI_ENDPOINT_JVM_H

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Os/ZelSharedPtr.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "common/ZelWaitUntil.h"
#include "jvm/TesmoJniJvm.h"

namespace zeltest {

// Drives the Java classes through JNI on the test's thread. SetUp resolves the recording class
// into users_, which the later helpers need for their static calls and for making users.
// NewEndpoint notes each native endpoint weakly in endpoints_, and TearDown polls those notes
// before the base fixture goes. Helpers returning a jobject hand the caller a local reference to
// delete.
inline constexpr char kEndpointInit[] = "(Ljava/lang/Object;Lcom/tesmo/TesmoClient/Device/TesmoLocalRenderer$TesmoLocalRendererViewStyle;I"
                                 "Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V";
// The order must match the arguments Login passes, because the compiler does not check a variadic
// JNI call against its signature.
inline constexpr char kLogin[] = "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;ILjava/lang/String;"
                          "Lcom/tesmo/TesmoClient/Endpoint/TesmoUser$ILogin;)Z";

// Captures what the VM writes on standard output (where -Xcheck:jni warns) while `body` runs.
template <typename F>
std::string StandardOutputDuring(F &&body)
{
    // Text already buffered would otherwise be flushed into the capture.
    fflush(stdout);
    FILE *capture = tmpfile();
    const int saved = dup(1);
    dup2(fileno(capture), 1);
    // A failed ASSERT inside the body returns from the body alone, so descriptor 1 is still
    // restored below.
    body();
    // Flushed while descriptor 1 is still the capture; later, the body's buffered text would reach
    // the real output.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    // The duplicated descriptor shares its file offset with the capture, which therefore stands at
    // the end of what was written.
    rewind(capture);
    char buffer[512];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, capture)) > 0;) out.append(buffer, n);
    fclose(capture);
    return out;
}

class TesmoJniEndpointJvm : public TesmoJniJvm {
protected:
    void SetUp() override
    {
        TesmoJniJvm::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked before env_ is used.
        if (HasFatalFailure()) return;
        users_ = env_->FindClass("tesmo/jvmtest/RecordingUser");
        ASSERT_NE(users_, nullptr);
        // The recorded events are static in the Java class and would carry over from an earlier
        // test.
        CallStatic("Clear");
    }
    // Every endpoint the test made is gone, its threads with it, before the fixture takes the
    // application's context away: an endpoint's network thread reads the context.
    void TearDown() override
    {
        for (ZelSharedPtr &weak : endpoints_) {
            EXPECT_TRUE(WaitUntil([&] {
                System("gc"); // a collected wrapper gives its handle back through the cleaner
                // No owner is left, and the one remaining weak reference is the note held here.
                return ZelSharedPtrRefCountGetUseCount(weak.ref) == 0 && ZelSharedPtrRefCountGetWeakCount(weak.ref) == 1;
            }));
            // Released only after the polling, since this reference keeps the counts readable.
            ZelWeakPtrRelease(&weak, "TesmoJniEndpointJvm");
        }
        endpoints_.clear();
        TesmoJniJvm::TearDown();
    }
    void System(const char *method)
    {
        jclass system = env_->FindClass("java/lang/System");
        env_->CallStaticVoidMethod(system, env_->GetStaticMethodID(system, method, "()V"));
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(system);
    }
    void CallStatic(const char *method)
    {
        env_->CallStaticVoidMethod(users_, env_->GetStaticMethodID(users_, method, "()V"));
        ASSERT_FALSE(env_->ExceptionCheck());
    }
    // Events come in order, joined by '|', and the text is empty when there were none.
    std::string UserEvents()
    {
        auto s = static_cast<jstring>(env_->CallStaticObjectMethod(users_, env_->GetStaticMethodID(users_, "Events", "()Ljava/lang/String;")));
        EXPECT_FALSE(env_->ExceptionCheck());
        std::string out = Utf8(env_, s);
        TesmoJniDelete(env_, s);
        return out;
    }
    jint UserEventCount()
    {
        const jint n = env_->CallStaticIntMethod(users_, env_->GetStaticMethodID(users_, "Count", "()I"));
        EXPECT_FALSE(env_->ExceptionCheck());
        return n;
    }
    // Arms a single throw: the next event is still recorded but its callback throws, and the one
    // after it runs normally.
    void SetThrowNext()
    {
        env_->SetStaticBooleanField(users_, env_->GetStaticFieldID(users_, "throwNext", "Z"), JNI_TRUE);
    }
    jobject Constant(const char *cls, const char *name)
    {
        jclass c = env_->FindClass(cls);
        // An enumeration constant is a static field of its own type, so class "a/B$C" gives the
        // signature "La/B$C;".
        const std::string signature = std::string("L") + cls + ";";
        jobject o = env_->GetStaticObjectField(c, env_->GetStaticFieldID(c, name, signature.c_str()));
        EXPECT_FALSE(env_->ExceptionCheck()) << name;
        env_->DeleteLocalRef(c);
        return o;
    }
    // A headless endpoint made from Java.
    jobject NewEndpoint()
    {
        jclass cls = TesmoJniGetClassTesmoEndpoint();
        jobject style = Constant("com/tesmo/TesmoClient/Device/TesmoLocalRenderer$TesmoLocalRendererViewStyle",
                                 "TESMO_LOCALRENDERERVIEWSTYLE_Tiles");
        jobject endpoint = env_->NewObject(cls, env_->GetMethodID(cls, "<init>", kEndpointInit), nullptr, style, 0, nullptr, nullptr, nullptr);
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(style);
        const jlong pointer = Pointer(endpoint);
        EXPECT_NE(pointer, 0);
        if (pointer != 0) {
            endpoints_.emplace_back();
            // Weak, so that the note does not itself keep the endpoint alive and make TearDown's
            // wait fail.
            ZelWeakPtrConstructFromShared(&endpoints_.back(), TesmoJniHandle(pointer));
        }
        return endpoint;
    }
    jobject NewUser(jobject endpoint)
    {
        jobject user = env_->NewObject(users_, env_->GetMethodID(users_, "<init>", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint;)V"),
                                       endpoint);
        EXPECT_FALSE(env_->ExceptionCheck());
        return user;
    }
    // Gives the native handle back at once instead of at a collection; Pointer(o) is 0 afterwards,
    // while the caller's Java reference stays valid.
    void Destroy(jobject o)
    {
        jclass cls = env_->GetObjectClass(o);
        env_->CallVoidMethod(o, env_->GetMethodID(cls, "destroy", "()V"));
        EXPECT_FALSE(env_->ExceptionCheck());
        env_->DeleteLocalRef(cls);
    }
    // True means only that the login started; its outcome arrives later as an OnLoginComplete
    // event. A refused login returns false and records no event.
    bool Login(jobject user, const char *name, const char *password, const char *host, int port, const char *scheme)
    {
        jstring n = env_->NewStringUTF(name), p = env_->NewStringUTF(password), h = env_->NewStringUTF(host),
                s = env_->NewStringUTF(scheme);
        const jboolean started = env_->CallBooleanMethod(user, env_->GetMethodID(users_, "Login", kLogin), n, p, h, port, s, nullptr);
        EXPECT_FALSE(env_->ExceptionCheck());
        for (jobject o : {n, p, h, s}) env_->DeleteLocalRef(o);
        return started == JNI_TRUE;
    }
    jobject PeerOf(const ZelSharedPtr *object, const TesmoJniKind &kind) { return TesmoJniPeer(env_, object, kind); }

    // A local reference, valid only on the thread that ran SetUp.
    jclass users_ = nullptr;
    std::vector<ZelSharedPtr> endpoints_; // weak
};

} // namespace zeltest

#endif
