// link: zel_tesmoclient_jni zel_tesmoclient zel_base JNI::JVM
// A connector event reaching its Java peer: the listener trampoline on a thread the VM does not
// know (attach, call, detach) and on an attached thread, against the bare CallVoidMethod of the
// same Java method on an attached thread (the peer: what any binding pays at least). And the
// bindings' choice to look every method id up at each call, against an id looked up once.
// Reported: trampoline time / CallVoidMethod time; per-call lookup time / cached-id time.
// Run: taskset -c N build/bench/bench/TesmoJniTrampoline_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <string>

#include "TesmoClient/Jni/TesmoJni.h"
#include "TesmoClient/Jni/TesmoJniConnectorListener.h"
#include "ZelBenchJvm.h"
#include "com_tesmo_TesmoClient_Connector_TesmoConnector.h"

namespace {

struct Fixture {
    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
    TesmoConnector connector{};
    jobject peer = nullptr;
    std::string error;

    Fixture()
    {
        if (!zelbench::StartJvm("tesmo/jvmtest/CountingConnector.class", &vm, &env, &error)) return;
        if (JNI_OnLoad(vm, nullptr) != JNI_VERSION_1_6) {
            error = "the API classes did not load";
            return;
        }
        JNINativeMethod natives[] = {
            {const_cast<char *>("ConstructCopyNative"), const_cast<char *>("(J)J"),
             reinterpret_cast<void *>(Java_com_tesmo_TesmoClient_Connector_TesmoConnector_ConstructCopyNative)},
            {const_cast<char *>("DestructNative"), const_cast<char *>("(J)V"),
             reinterpret_cast<void *>(Java_com_tesmo_TesmoClient_Connector_TesmoConnector_DestructNative)},
        };
        env->RegisterNatives(TesmoJniGetClassTesmoConnector(), natives, 2);
        if (TesmoConnectorConstruct(&connector, nullptr, TESMO_CONNECTORVIEWSTYLE_Default, 0, nullptr, nullptr, nullptr) == nullptr) {
            error = "no connector";
            return;
        }
        jclass cls = env->FindClass("tesmo/jvmtest/CountingConnector");
        peer = env->NewGlobalRef(env->NewObject(cls, env->GetMethodID(cls, "<init>", "(J)V"), TesmoJniPointer(&connector)));
        if (env->ExceptionCheck() || peer == nullptr) error = "no peer";
    }
};

Fixture &Jvm()
{
    static Fixture f;
    return f;
}

bool Ready(benchmark::State &state)
{
    if (!Jvm().error.empty()) {
        state.SkipWithError(Jvm().error.c_str());
        return false;
    }
    return true;
}

// The peer's method called directly on an attached thread, looked up each time as the
// trampoline does.
void BM_CallVoidMethodAttached(benchmark::State &state)
{
    if (!Ready(state)) return;
    JNIEnv *env = Jvm().env;
    jclass cls = TesmoJniGetClassTesmoConnector();
    for (auto _ : state) {
        jmethodID m = env->GetMethodID(cls, "OnMaxRemoteSourcesChanged", "(I)V");
        env->CallVoidMethod(Jvm().peer, m, 1);
    }
}
BENCHMARK(BM_CallVoidMethodAttached);

// The same call with the id looked up once, before the loop.
void BM_CallVoidMethodCachedId(benchmark::State &state)
{
    if (!Ready(state)) return;
    JNIEnv *env = Jvm().env;
    jmethodID m = env->GetMethodID(TesmoJniGetClassTesmoConnector(), "OnMaxRemoteSourcesChanged", "(I)V");
    for (auto _ : state) env->CallVoidMethod(Jvm().peer, m, 1);
}
BENCHMARK(BM_CallVoidMethodCachedId);

// The lookup alone, as every native and trampoline pays it per call.
void BM_GetMethodId(benchmark::State &state)
{
    if (!Ready(state)) return;
    JNIEnv *env = Jvm().env;
    jclass cls = TesmoJniGetClassTesmoConnector();
    for (auto _ : state) benchmark::DoNotOptimize(env->GetMethodID(cls, "OnMaxRemoteSourcesChanged", "(I)V"));
}
BENCHMARK(BM_GetMethodId);

void BM_TrampolineAttached(benchmark::State &state)
{
    if (!Ready(state)) return;
    for (auto _ : state) TesmoJniConnectorOnMaxRemoteSourcesChanged(&Jvm().connector, 1);
}
BENCHMARK(BM_TrampolineAttached);

// The benchmark's thread leaves the VM for the run: every event attaches and detaches it.
void BM_TrampolineUnattached(benchmark::State &state)
{
    if (!Ready(state)) return;
    JavaVM *vm = Jvm().vm;
    vm->DetachCurrentThread();
    for (auto _ : state) TesmoJniConnectorOnMaxRemoteSourcesChanged(&Jvm().connector, 1);
    vm->AttachCurrentThread(reinterpret_cast<void **>(&Jvm().env), nullptr);
}
BENCHMARK(BM_TrampolineUnattached);

} // namespace
