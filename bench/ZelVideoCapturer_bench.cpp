// link: zel_devicemanager zel_base JNI::JVM
// Camera frames per second from the Java peer's nativeFrameReceived to the capturer's frame
// callback (the frame wrapped over the Java memory, handed back with releaseFrame when dropped),
// beside a path that copies the same frame out of the Java memory with memcpy and calls the same
// callback with a native frame over the copy. Two frame kinds: a 640x480 I420 byte array, and an
// Image whose three planes are windows of one direct buffer. Items per second are frames.
//
// The Java classes are those the JVM tests compile (tests/jvm/classes and appclasses in this
// build tree, or in the tree named by ZEL_BENCH_JVM_TREE); without them the benchmarks say so.
// Run: taskset -c N build/bench/bench/ZelVideoCapturer_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>
#include <jni.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceManager/ZelVideoCapturerAndroid.h"
#include "Os/ZelAndroid.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "ZelBenchJvm.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kBytes = kWidth * kHeight * 3 / 2;

struct Camera {
    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
    ZelVideoCapturer capturer{};
    ZelVideoCapturerAndroid *android = nullptr;
    jclass frameClass = nullptr, imageClass = nullptr;
    std::string error;
    long long touched = 0;

    static void OnFrame(ZelVideoCapturer *, const ZelVideoFrame *frame, void *data)
    {
        // What a consumer does at least: read the frame's first and last luma sample.
        const ZelVideoFrameImpl *impl = ZelVideoFrameGetImpl(frame);
        const ZelVideoPlane &y = impl->planes[0];
        static_cast<Camera *>(data)->touched += y.buffer[y.offset] + y.buffer[y.offset + (y.height - 1) * y.pitch + y.width - 1];
    }

    Camera()
    {
        if (!zelbench::StartJvm("com/tesmo/ZelDeviceManager/ZelVideoCapturer.class", &vm, &env, &error)) return;
        if (!ZelOsInitialize() || !ZelAndroidInitialize() || !ZelVideoCapturerInitialize()) {
            error = "modules did not come up";
            return;
        }
        jclass peer = env->FindClass("com/tesmo/ZelDeviceManager/ZelVideoCapturer");
        jclass capability = env->FindClass("com/tesmo/ZelDeviceManager/ZelVideoCapturerCapability");
        frameClass = static_cast<jclass>(env->NewGlobalRef(env->FindClass("com/tesmo/ZelDeviceManager/ZelVideoFrame")));
        imageClass = static_cast<jclass>(env->NewGlobalRef(env->FindClass("com/tesmo/ZelDeviceManager/ZelTestImage")));
        const JNINativeMethod natives[] = {
            {const_cast<char *>("nativeFrameReceived"), const_cast<char *>("(JLcom/tesmo/ZelDeviceManager/ZelVideoFrame;)V"),
             reinterpret_cast<void *>(Java_com_tesmo_ZelDeviceManager_ZelVideoCapturer_nativeFrameReceived)}};
        env->RegisterNatives(peer, natives, 1);
        jobjectArray caps = env->NewObjectArray(1, capability, nullptr);
        env->SetObjectArrayElement(caps, 0, env->NewObject(capability, env->GetMethodID(capability, "<init>", "(IIJJLjava/lang/String;)V"),
                                                           kWidth, kHeight, static_cast<jlong>(33333333), static_cast<jlong>(33333333),
                                                           env->NewStringUTF("I420")));
        env->CallStaticVoidMethod(peer,
                                  env->GetStaticMethodID(peer, "script",
                                                         "(Ljava/lang/String;Ljava/lang/String;I[Lcom/tesmo/ZelDeviceManager/ZelVideoCapturerCapability;Z)V"),
                                  env->NewStringUTF("bench"), env->NewStringUTF("Bench camera"), 0, caps, JNI_TRUE);
        ZelString id;
        ZelStringConstructCStr(&id, "bench", ZelAllocatorGetDefault());
        const bool built = ZelVideoCapturerConstruct(&capturer, &id, nullptr, ZelAllocatorGetDefault()) != nullptr;
        ZelStringDestruct(&id);
        if (env->ExceptionCheck() || !built ||
            !ZelVideoCapturerStart(&capturer, kWidth, kHeight, 0, nullptr, OnFrame, this)) {
            env->ExceptionClear();
            error = "the camera did not start";
            return;
        }
        android = static_cast<ZelVideoCapturerAndroid *>(capturer.platform);
    }

    // A global reference to a frame over a byte array (image null) or an Image.
    jobject Frame(jbyteArray bytes, jobject image)
    {
        jmethodID make = env->GetMethodID(frameClass, "<init>", "(Landroid/media/Image;[BLjava/lang/String;IIIIZJ)V");
        jobject f = env->NewObject(frameClass, make, image, bytes, env->NewStringUTF("I420"), kWidth, kHeight, 0, 0, JNI_FALSE,
                                   static_cast<jlong>(1));
        return env->NewGlobalRef(f);
    }
    jbyteArray Bytes()
    {
        std::vector<jbyte> picture(kBytes);
        for (int i = 0; i < kBytes; ++i) picture[i] = static_cast<jbyte>(i * 7);
        jbyteArray a = env->NewByteArray(kBytes);
        env->SetByteArrayRegion(a, 0, kBytes, picture.data());
        return a;
    }
    // An Image over a direct buffer holding the picture, and the buffer's address.
    jobject Image(jbyteArray bytes, void **memory)
    {
        jobject direct = env->CallStaticObjectMethod(imageClass, env->GetStaticMethodID(imageClass, "direct", "([B)Ljava/nio/ByteBuffer;"), bytes);
        *memory = env->GetDirectBufferAddress(direct);
        const int luma = kWidth * kHeight, quarter = luma / 4;
        const jint offsets[] = {0, luma, luma + quarter}, lengths[] = {luma, quarter, quarter},
                   rows[] = {kWidth, kWidth / 2, kWidth / 2}, pixels[] = {1, 1, 1};
        jintArray fields[4];
        const jint *values[4] = {offsets, lengths, rows, pixels};
        for (int k = 0; k < 4; ++k) {
            fields[k] = env->NewIntArray(3);
            env->SetIntArrayRegion(fields[k], 0, 3, values[k]);
        }
        return env->NewObject(imageClass, env->GetMethodID(imageClass, "<init>", "(IILjava/nio/ByteBuffer;[I[I[I[I)V"), kWidth,
                              kHeight, direct, fields[0], fields[1], fields[2], fields[3]);
    }
};

Camera &TheCamera()
{
    static Camera camera;
    return camera;
}

void Wrapped(benchmark::State &state, bool image)
{
    Camera &c = TheCamera();
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    c.env->PushLocalFrame(64);
    void *memory = nullptr;
    jbyteArray bytes = c.Bytes();
    jobject frame = c.Frame(image ? nullptr : bytes, image ? c.Image(bytes, &memory) : nullptr);
    const jlong handle = static_cast<jlong>(reinterpret_cast<std::uintptr_t>(c.android));
    for (auto _ : state) {
        c.env->PushLocalFrame(32);
        Java_com_tesmo_ZelDeviceManager_ZelVideoCapturer_nativeFrameReceived(c.env, nullptr, handle, frame);
        c.env->PopLocalFrame(nullptr);
    }
    c.env->DeleteGlobalRef(frame);
    c.env->PopLocalFrame(nullptr);
    state.SetItemsProcessed(state.iterations());
}

void Copied(benchmark::State &state, bool image)
{
    Camera &c = TheCamera();
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    c.env->PushLocalFrame(64);
    void *memory = nullptr;
    jbyteArray bytes = c.Bytes();
    if (image) c.Image(bytes, &memory);
    std::vector<ZelUint8> copy(kBytes);
    ZelMediaFormat i420;
    ZelMediaFormatConstructFromString(&i420, "I420");
    ZelVideoFrame native;
    ZelVideoFrameConstructFromBufferWithFormat(&native, &i420, nullptr, 0, nullptr, nullptr, kWidth, kHeight, copy.data(),
                                               copy.size(), nullptr, ZelAllocatorGetDefault());
    for (auto _ : state) {
        if (image) {
            std::memcpy(copy.data(), memory, kBytes);
        } else {
            void *pinned = c.env->GetPrimitiveArrayCritical(bytes, nullptr);
            std::memcpy(copy.data(), pinned, kBytes);
            c.env->ReleasePrimitiveArrayCritical(bytes, pinned, JNI_ABORT);
        }
        benchmark::ClobberMemory();
        Camera::OnFrame(&c.capturer, &native, &c);
    }
    ZelVideoFrameDestruct(&native);
    c.env->PopLocalFrame(nullptr);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(Wrapped, ByteArray, false);
BENCHMARK_CAPTURE(Copied, ByteArray, false);
BENCHMARK_CAPTURE(Wrapped, Image, true);
BENCHMARK_CAPTURE(Copied, Image, true);

} // namespace
