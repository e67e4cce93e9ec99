// link: zel_tesmoclient_jni zel_tesmoclient zel_base JNI::JVM
// The endpoint's log records reaching a Java OnLog from a thread the VM does not know (each
// record attaches the thread, builds a TesmoLogRecord with its strings and detaches again), and
// from an attached thread, against the same records written by the library's file log listener
// (the peer: what a native application pays to keep its log). Reported: records per second of
// each; file listener time / Java OnLog time.
// Run: taskset -c N build/bench/bench/TesmoJniEndpointLog_bench
// (a Release tree: docs/benchmarks.md).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Os/ZelMemory.h"
#include "Os/ZelFileLogListener.h"
#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Jni/TesmoJni.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "ZelBenchJvm.h"
#include "com_tesmo_TesmoClient_Endpoint_TesmoEndpoint.h"

namespace {

#define BENCH_NATIVE(name, signature) \
    {const_cast<char *>(#name), const_cast<char *>(signature), reinterpret_cast<void *>(Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_##name)}

struct Fixture {
    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
    TesmoEndpoint endpoint{};
    jobject peer = nullptr, listener = nullptr;
    std::string error;

    Fixture()
    {
        if (!zelbench::StartJvm("tesmo/jvmtest/RecordingEndpointEvents.class", &vm, &env, &error)) return;
        if (JNI_OnLoad(vm, nullptr) != JNI_VERSION_1_6 || !TesmoEndpointInitialize()) {
            error = "the API classes or the library did not load";
            return;
        }
        JNINativeMethod natives[] = {
            BENCH_NATIVE(ConstructCopyNative, "(J)J"),
            BENCH_NATIVE(DestructNative, "(J)V"),
            BENCH_NATIVE(RegisterLogEventListenerNative, "(JLjava/lang/String;)Z"),
            BENCH_NATIVE(UnregisterLogEventListenerNative, "(J)Z"),
        };
        env->RegisterNatives(TesmoJniGetClassTesmoEndpoint(), natives, 4);
        // No console output: the listener alone takes the records (its own filter, "warning").
        if (TesmoEndpointConstruct(&endpoint, nullptr, 0, 0, "none", nullptr, nullptr, nullptr) == nullptr) {
            error = "no endpoint";
            return;
        }
        jclass cls = TesmoJniGetClassTesmoEndpoint();
        peer = env->NewGlobalRef(env->NewObject(cls, env->GetMethodID(cls, "<init>", "(J)V"), TesmoJniPointer(&endpoint)));
        jclass recorder = env->FindClass("tesmo/jvmtest/RecordingEndpointEvents");
        listener = recorder != nullptr ? env->NewGlobalRef(env->NewObject(recorder, env->GetMethodID(recorder, "<init>", "()V"))) : nullptr;
        if (env->ExceptionCheck() || peer == nullptr || listener == nullptr) error = "no peer";
    }
    bool Listen(bool on)
    {
        jclass cls = TesmoJniGetClassTesmoEndpoint();
        jboolean done;
        if (on)
            done = env->CallBooleanMethod(
                peer,
                env->GetMethodID(cls, "RegisterLogEventListener", "(Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint$ILogEventListener;Ljava/lang/String;)Z"),
                listener, nullptr);
        else
            done = env->CallBooleanMethod(peer, env->GetMethodID(cls, "UnregisterLogEventListener", "()Z"));
        return !env->ExceptionCheck() && done;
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

void Log(benchmark::State &state)
{
    ZelInt64 n = 0;
    for (auto _ : state) ZEL_LOG_WARNING(tesmoClientLogCategory, "bench", "record %lld of the benchmark", static_cast<long long>(++n));
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The benchmark's thread leaves the VM for the run: every record attaches and detaches it.
void BM_JavaOnLogUnattached(benchmark::State &state)
{
    if (!Ready(state)) return;
    if (!Jvm().Listen(true)) {
        state.SkipWithError("the listener was refused");
        return;
    }
    Jvm().vm->DetachCurrentThread();
    Log(state);
    Jvm().vm->AttachCurrentThread(reinterpret_cast<void **>(&Jvm().env), nullptr);
    Jvm().Listen(false);
}
BENCHMARK(BM_JavaOnLogUnattached);

void BM_JavaOnLogAttached(benchmark::State &state)
{
    if (!Ready(state)) return;
    if (!Jvm().Listen(true)) {
        state.SkipWithError("the listener was refused");
        return;
    }
    Log(state);
    Jvm().Listen(false);
}
BENCHMARK(BM_JavaOnLogAttached);

// The peer: the same records through the file log listener, one file without limits.
void BM_FileLogListener(benchmark::State &state)
{
    if (!Ready(state)) return;
    char dir[] = "/tmp/jview7-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no directory");
        return;
    }
    ZelFileLogListener file;
    const std::string path = std::string(dir) + "/client.log";
    if (ZelFileLogListenerConstruct(&file, path.c_str(), -1, ZEL_FILE_LOG_LISTENER_NO_TIME_LIMIT, 1, ZelAllocatorGetDefault()) == nullptr) {
        state.SkipWithError("no log file");
        return;
    }
    ZelLogListenerSetLevelsAndCategories(ZelFileLogListenerGetListener(&file), "warning", false);
    ZelLogAddListener(ZelFileLogListenerGetListener(&file));
    Log(state);
    ZelLogRemoveListener(ZelFileLogListenerGetListener(&file));
    ZelFileLogListenerDestruct(&file);
    unlink(path.c_str());
    rmdir(dir);
}
BENCHMARK(BM_FileLogListener);

} // namespace
