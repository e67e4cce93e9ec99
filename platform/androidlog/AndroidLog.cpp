/*
 * Writes log entries to standard error, or hands them to a capture function once one is installed.
 * Each write first checks the capture pointer under a lock, which also keeps the function and its
 * data pointer a matching pair.
 */
#include "android/log.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex captureLock;
AndroidLogCaptureFn captureFn = nullptr;
void *captureData = nullptr;

// Indexes the string by priority: 4 gives 'I', 8 gives 'S', and 9 or -1 gives '?'.
char PriorityLetter(int prio)
{
    static constexpr char letters[] = "??VDIWEFS";
    return prio >= 0 && prio <= ANDROID_LOG_SILENT ? letters[prio] : '?';
}

} // namespace

extern "C" int __android_log_write(int prio, const char *tag, const char *text)
{
    if (tag == nullptr) tag = "";
    if (text == nullptr) text = "";
    {
        // Held while the capture function runs, so that function must not log or change the
        // capture: the mutex is not recursive.
        std::lock_guard<std::mutex> guard(captureLock);
        if (captureFn != nullptr) {
            captureFn(captureData, prio, tag, text);
            return static_cast<int>(std::strlen(text));
        }
    }
    size_t len = std::strlen(text);
    bool newline = len > 0 && text[len - 1] == '\n';
    int ret = std::fprintf(stderr, "%c/%s: %s%s", PriorityLetter(prio), tag, text, newline ? "" : "\n");
    return ret < 0 ? -1 : static_cast<int>(len);
}

extern "C" void AndroidLogSetCapture(AndroidLogCaptureFn fn, void *data)
{
    std::lock_guard<std::mutex> guard(captureLock);
    captureFn = fn;
    captureData = data;
}
