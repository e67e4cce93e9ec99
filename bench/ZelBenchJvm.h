// The Java VM of benchmarks that drive the library through its Java peers: started once with the
// classes that the JVM tests compile (tests/jvm/classes and appclasses of this build tree, or of
// the tree named by ZEL_BENCH_JVM_TREE) and the library's API classes (java/tesmoclient.jar),
// and told to the library.
#ifndef ZEL_BENCH_JVM_H
#define ZEL_BENCH_JVM_H

#include <jni.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Os/ZelAndroid.h"

namespace zelbench {

// The build tree above the benchmark program's folder.
inline std::string BuildTree()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string exe(path, static_cast<size_t>(n));
    exe = exe.substr(0, exe.rfind('/')); // .../bench
    return exe.substr(0, exe.rfind('/'));
}

// The VM and this thread's environment, or false with the reason. `probe` is a class file below
// the application classes that must exist.
inline bool StartJvm(const char *probe, JavaVM **vm, JNIEnv **env, std::string *error)
{
    // ZEL_BENCH_JVM_TREE names another build tree whose tests were built (a release build of the
    // benchmarks alone has no Java classes).
    const char *other = getenv("ZEL_BENCH_JVM_TREE");
    const std::string tree = other != nullptr ? other : BuildTree();
    const std::string classes = tree + "/tests/jvm/classes", app = tree + "/tests/jvm/appclasses";
    if (access((app + "/" + probe).c_str(), R_OK) != 0 && access((classes + "/" + probe).c_str(), R_OK) != 0) {
        *error = "the JVM tests' classes are not built (" + app + ")";
        return false;
    }
    static std::string option = "-Djava.class.path=" + classes + ":" + app + ":" + tree + "/java/tesmoclient.jar";
    JavaVMOption options[] = {{const_cast<char *>(option.c_str()), nullptr}};
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = 1;
    args.options = options;
    if (JNI_CreateJavaVM(vm, reinterpret_cast<void **>(env), &args) != JNI_OK) {
        *error = "no Java VM";
        return false;
    }
    ZelAndroidSetJavaVm(*vm);
    return true;
}

} // namespace zelbench

#endif
