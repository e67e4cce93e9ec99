/*
 * Passes log records to the Android system log. The listener callback hands a record to the shared
 * formatter, which sends its pieces back through WriteEntry, and that function turns a piece into
 * one log entry. The three flags in the listener pick the layout and decide whether colour entries
 * go before and after the record.
 */
#include "Os/ZelAndroidLogListener.h"

#include <android/log.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

constexpr const char *kTag = "tesmo-sdk";

// Each formatted piece becomes one entry of the system log.
int WriteEntry(void *, const char *format, ...)
{
    // Text of up to 1279 characters fits here with its terminator; 1280 or more takes the heap
    // path below.
    char small[1280];
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args, so a second pass over the arguments needs its own copy,
    // ended on each return path.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return n;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        __android_log_write(ANDROID_LOG_INFO, kTag, small);
        return n;
    }
    std::string large(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, again);
    va_end(again);
    __android_log_write(ANDROID_LOG_INFO, kTag, large.c_str());
    return n;
}

const char *Colour(ZelUint level)
{
    switch (level) {
    case ZEL_LOGLEVEL_FATAL:
    case ZEL_LOGLEVEL_ERROR: return "\x1b[40;31;1m";
    case ZEL_LOGLEVEL_WARNING: return "\x1b[40;34;1m";
    case ZEL_LOGLEVEL_INFO: return "\x1b[40;32;1m";
    case ZEL_LOGLEVEL_DEBUG: return "\x1b[40;34m";
    case ZEL_LOGLEVEL_SENT:
    case ZEL_LOGLEVEL_RECEIVED: return "\x1b[40;37;1m";
    default: return "\x1b[40;37m";
    }
}

void AndroidLogListenerCallback(ZelLogListener *listener, const ZelLogRecord *record)
{
    const auto *x = static_cast<const ZelAndroidLogListener *>(listener->data);
    // Plain wins over colour: with both set, no escape sequences are written.
    const bool coloured = x->plain == 0 && x->colour != 0;
    if (coloured) __android_log_write(ANDROID_LOG_INFO, kTag, Colour(record->level));
    ZelLogFormatRecord(record, x->columns != 0, WriteEntry, nullptr);
    if (coloured) __android_log_write(ANDROID_LOG_INFO, kTag, "\x1b[0m");
}

} // namespace

extern "C" {

ZelAndroidLogListener *ZelAndroidLogListenerConstruct(ZelAndroidLogListener *x, ZelAllocator *allocator)
{
    // x becomes the callback's data, so the struct must stay at this address while the listener is
    // in use.
    ZelLogListenerConstruct(&x->listener, AndroidLogListenerCallback, x, allocator);
    x->columns = 1;
    x->plain = 0;
    x->colour = 0;
    return x;
}

void ZelAndroidLogListenerDestruct(ZelAndroidLogListener *x) { ZelLogListenerDestruct(&x->listener); }

void ZelAndroidLogListenerSetColumns(ZelAndroidLogListener *x, ZelBool flag) { x->columns = flag ? 1 : 0; }
void ZelAndroidLogListenerSetPlain(ZelAndroidLogListener *x, ZelBool flag) { x->plain = flag ? 1 : 0; }
void ZelAndroidLogListenerSetColour(ZelAndroidLogListener *x, ZelBool flag) { x->colour = flag ? 1 : 0; }
ZelLogListener *ZelAndroidLogListenerGetListener(ZelAndroidLogListener *x) { return &x->listener; }

} // extern "C"
