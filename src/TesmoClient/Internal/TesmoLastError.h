// TesmoLastError: the one record behind every public object's last-error reading (the user's,
// the call's, the endpoint's). It allocates nothing, so that a failure for want of memory can
// still be recorded, and is read and written from any thread under its own lock, a flag held
// only while the few bytes are copied (so that making one cannot fail either).
#ifndef TESMO_CLIENT_INTERNAL_TESMO_LAST_ERROR_H
#define TESMO_CLIENT_INTERNAL_TESMO_LAST_ERROR_H

#include "Os/ZelLogErrorScope.h"
#include <atomic>

#include "TesmoClient/TesmoError.h"

struct TesmoLastError {
    std::atomic<bool> busy;
    TesmoError code;
    char text[TESMO_ERROR_TEXT_SIZE];
};

// No failure recorded yet. Never fails; nothing to destruct.
void TesmoLastErrorInit(TesmoLastError *e);
// Records a failure. The text is formatted; an empty format leaves the text empty.
void TesmoLastErrorSet(TesmoLastError *e, TesmoError code, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Records a failure whose reason the log gave inside the scope; without one, the fallback text.
void TesmoLastErrorSetFromScope(TesmoLastError *e, TesmoError code, const zel::LogErrorScope &scope, const char *fallback);
// Copies the text (cut to size, terminated; NULL or 0 takes none) and gives the code.
TesmoError TesmoLastErrorGet(TesmoLastError *e, char *text, ZelSizeT size);

#endif
