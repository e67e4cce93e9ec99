// Stand-in for the Android system log: the one entry point the log listener writes through.
// Each entry goes to standard error as "<priority letter>/<tag>: <text>" (a line break is added
// when the text has none), the way the system log shows it.
#ifndef ZEL_PLATFORM_ANDROID_LOG_H
#define ZEL_PLATFORM_ANDROID_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT,
    ANDROID_LOG_VERBOSE,
    ANDROID_LOG_DEBUG,
    ANDROID_LOG_INFO,
    ANDROID_LOG_WARN,
    ANDROID_LOG_ERROR,
    ANDROID_LOG_FATAL,
    ANDROID_LOG_SILENT
} android_LogPriority;

/* Writes one entry; returns the number of bytes of text written, or a negative value. */
int __android_log_write(int prio, const char *tag, const char *text);

/* Tests: while a capture function is set, every entry is handed to it (priority, tag, text)
   instead of being written to standard error. NULL restores the standard error output. */
typedef void (*AndroidLogCaptureFn)(void *data, int prio, const char *tag, const char *text);
void AndroidLogSetCapture(AndroidLogCaptureFn fn, void *data);

#ifdef __cplusplus
}
#endif

#endif
