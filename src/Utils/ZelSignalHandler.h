// Reports a crash (SIGSEGV) once through a callback, then lets the process die of the signal.
#ifndef ZEL_UTILS_SIGNAL_HANDLER_H
#define ZEL_UTILS_SIGNAL_HANDLER_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Receives the crash text; runs in signal context on the faulting thread. */
typedef void (*ZelSignalHandlerCallback)(const char *text);

/* Installs the handler for SIGSEGV and records the callback (also when the installation fails).
   The action found at the first installation is kept: after the report the handler puts it
   back and raises the signal again, so a previous handler still runs and the default action
   still ends the process. An earlier handler that takes the fault's details (SA_SIGINFO, as a
   Java VM's, which meets faults of its own making) sees each fault of the processor first
   instead: when it returns, the fault was its own and is not reported. False when the
   operating system refuses the action. */
ZelBool ZelSignalHandlerInstall(ZelSignalHandlerCallback callback);

/* The handler itself. */
void ZelSignalHandlerOnSignal_(int signal);

#ifdef __cplusplus
}
#endif

#endif
