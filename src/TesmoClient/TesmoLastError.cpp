/*
 * Keeps an object's last failure as a code and a text, written and read under a small spin lock so
 * that both belong to the same failure.
 */
#include "TesmoClient/Internal/TesmoLastError.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include <thread>

namespace {
struct Held {
    explicit Held(TesmoLastError *e) : e_(e)
    {
        while (e_->busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    ~Held() { e_->busy.store(false, std::memory_order_release); }
    TesmoLastError *e_;
};
} // namespace

void TesmoLastErrorInit(TesmoLastError *e)
{
    // Starts the atomic's lifetime in place, so this must run before a set or get.
    new (&e->busy) std::atomic<bool>(false);
    e->code = TESMO_ERROR_None;
    e->text[0] = '\0';
}

void TesmoLastErrorSet(TesmoLastError *e, TesmoError code, const char *format, ...)
{
    // Formatted before the lock is taken, so other threads spin just for the copy.
    char text[TESMO_ERROR_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Held held(e);
    e->code = code;
    std::snprintf(e->text, sizeof e->text, "%s", text);
}

void TesmoLastErrorSetFromScope(TesmoLastError *e, TesmoError code, const zel::LogErrorScope &scope, const char *fallback)
{
    // Passed through "%s", so percent signs in a logged text are not read as formats.
    TesmoLastErrorSet(e, code, "%s", scope.text()[0] != '\0' ? scope.text() : fallback);
}

TesmoError TesmoLastErrorGet(TesmoLastError *e, char *text, ZelSizeT size)
{
    Held held(e);
    if (text != nullptr && size > 0) std::snprintf(text, size, "%s", e->text);
    return e->code;
}
