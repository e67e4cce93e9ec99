// ZelLogErrorScope: the reason a public call failed, as the log tells it. While a scope is open
// on a thread, the first ERROR (or FATAL) record that the library formats on that thread is kept
// in the scope, so that the call that opened it can hand the same text to the program that
// asked, beside its false or NULL. Scopes nest; an inner scope takes the record first. Records
// that no listener takes are not formatted and so are not kept (the caller then states its own
// reason). Internal.
#ifndef ZEL_OS_LOG_ERROR_SCOPE_H
#define ZEL_OS_LOG_ERROR_SCOPE_H

#include "Utils/ZelTypes.h"

#define ZEL_LOG_ERROR_SCOPE_TEXT_SIZE 256

typedef struct ZelLogErrorScope {
    struct ZelLogErrorScope *outer;
    char text[ZEL_LOG_ERROR_SCOPE_TEXT_SIZE]; /* empty until an ERROR record is formatted */
} ZelLogErrorScope;

#ifdef __cplusplus
extern "C" {
#endif

void ZelLogErrorScopeEnter_(ZelLogErrorScope *scope);
/* Scopes close in the reverse order of their opening, on the thread that opened them. */
void ZelLogErrorScopeLeave_(ZelLogErrorScope *scope);
/* Called by the log with each formatted record of the current thread. */
void ZelLogErrorScopeNote_(ZelUint level, const char *message);

#ifdef __cplusplus
}

namespace zel {
// A scope for the extent of a block.
class LogErrorScope {
public:
    LogErrorScope() { ZelLogErrorScopeEnter_(&scope_); }
    ~LogErrorScope() { ZelLogErrorScopeLeave_(&scope_); }
    LogErrorScope(const LogErrorScope &) = delete;
    LogErrorScope &operator=(const LogErrorScope &) = delete;
    const char *text() const { return scope_.text; }

private:
    ZelLogErrorScope scope_{};
};
} // namespace zel
#endif

#endif
