// A test of the user-interface library's windows in a real Java VM: the library initialised on
// the main thread, an activity as the application's context for the test's life, the window
// peer class (com/tesmo/ZelUi/ZelWindow) with its notification natives registered and its call
// record reset; the calls the peer recorded, and a notification sent from a thread of the peer's.
#ifndef ZEL_TESTS_JVM_WINDOW_PEER_TEST_H
#define ZEL_TESTS_JVM_WINDOW_PEER_TEST_H

#include <gtest/gtest.h>
#include <jni.h>

#include <string>
#include <vector>

#include "Os/ZelAndroid.h"
#include "Ui/ZelUi.h"
#include "Ui/ZelWindow.h"
#include "ZelJvmReferences.h"
#include "ZelJvmTestThread.h"

namespace zeltest {

class WindowPeerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(zeltest::EnterJvm(&env_, 128, &framed_));
        ASSERT_NO_FATAL_FAILURE(zeltest::BecomeMainThread(env_));
        ASSERT_TRUE(ZelUiInitialize());
        up_ = true;
        // The application's activity serves as its context while the test runs.
        if (ZelAndroidGetApplicationContext() != nullptr) previousContext_ = env_->NewLocalRef(ZelAndroidGetApplicationContext());
        jclass activity = env_->FindClass("android/app/Activity");
        ASSERT_NE(activity, nullptr);
        ZelAndroidSetApplicationContext(env_, env_->NewObject(activity, env_->GetMethodID(activity, "<init>", "()V")));
        swapped_ = true;
        peer_ = zeltest::CachedClass("com/tesmo/ZelUi/ZelWindow");
        ASSERT_NE(peer_, nullptr);
        const JNINativeMethod natives[] = {
            {const_cast<char *>("notifySurfaceTextureAvailable"), const_cast<char *>("(II)V"),
             reinterpret_cast<void *>(Java_com_tesmo_ZelUi_ZelWindow_notifySurfaceTextureAvailable)},
            {const_cast<char *>("notifySurfaceTextureDestroyed"), const_cast<char *>("()V"),
             reinterpret_cast<void *>(Java_com_tesmo_ZelUi_ZelWindow_notifySurfaceTextureDestroyed)},
            {const_cast<char *>("notifySurfaceTextureSizeChanged"), const_cast<char *>("(II)V"),
             reinterpret_cast<void *>(Java_com_tesmo_ZelUi_ZelWindow_notifySurfaceTextureSizeChanged)},
            {const_cast<char *>("notifyLayoutChanged"), const_cast<char *>("(IIII)V"),
             reinterpret_cast<void *>(Java_com_tesmo_ZelUi_ZelWindow_notifyLayoutChanged)},
            {const_cast<char *>("notifyTouchEvent"), const_cast<char *>("(IIII)V"),
             reinterpret_cast<void *>(Java_com_tesmo_ZelUi_ZelWindow_notifyTouchEvent)},
        };
        ASSERT_EQ(env_->RegisterNatives(peer_, natives, 5), JNI_OK);
        env_->CallStaticVoidMethod(peer_, env_->GetStaticMethodID(peer_, "reset", "()V"));
        ASSERT_FALSE(env_->ExceptionCheck());
    }
    void TearDown() override
    {
        if (swapped_) {
            if (previousContext_ != nullptr)
                ZelAndroidSetApplicationContext(env_, previousContext_);
            else
                ZelAndroidReleaseApplicationContext(env_);
        }
        if (peer_ != nullptr) env_->DeleteGlobalRef(peer_);
        if (up_) ZelUiUninitialize();
        if (framed_) env_->PopLocalFrame(nullptr);
    }
    std::vector<std::string> Calls()
    {
        auto array = static_cast<jobjectArray>(
            env_->CallStaticObjectMethod(peer_, env_->GetStaticMethodID(peer_, "calls", "()[Ljava/lang/String;")));
        EXPECT_FALSE(env_->ExceptionCheck());
        std::vector<std::string> out;
        for (jsize i = 0; i < env_->GetArrayLength(array); ++i) {
            auto s = static_cast<jstring>(env_->GetObjectArrayElement(array, i));
            const char *chars = env_->GetStringUTFChars(s, nullptr);
            out.emplace_back(chars);
            env_->ReleaseStringUTFChars(s, chars);
            env_->DeleteLocalRef(s);
        }
        return out;
    }
    void Notify(ZelWindow *w, const char *kind, jint a = 0, jint b = 0, jint c = 0, jint d = 0)
    {
        const jboolean done = env_->CallBooleanMethod(
            w->viewId.view, env_->GetMethodID(peer_, "notifyFromThread", "(Ljava/lang/String;IIII)Z"), env_->NewStringUTF(kind), a, b,
            c, d);
        ASSERT_FALSE(env_->ExceptionCheck());
        ASSERT_TRUE(done) << kind;
    }

    JNIEnv *env_ = nullptr;
    jclass peer_ = nullptr;
    jobject previousContext_ = nullptr;
    bool framed_ = false, up_ = false, swapped_ = false;
};

} // namespace zeltest

#endif
