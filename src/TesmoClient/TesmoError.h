/* The last error of a public object: why its latest call that failed (returned false or NULL)
   failed, or why its latest asynchronous operation ended in failure, as a code and a text. The
   text is the reason the log gives (the first ERROR record of the failing call, or the failure
   named in the call's own words). Each object keeps its own; a call that succeeds leaves the
   earlier reading as it was, so read it right after the failure. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_ERROR_H
#define TESMO_CLIENT_TESMO_ERROR_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TesmoError {
    TESMO_ERROR_None = 0,              /* no failure recorded */
    TESMO_ERROR_InvalidArgument = 1,   /* a required argument is NULL, empty or malformed */
    TESMO_ERROR_UnsupportedScheme = 2, /* the login's scheme is none of those the login knows */
    TESMO_ERROR_InvalidState = 3,      /* the object is not in a state that allows the call */
    TESMO_ERROR_FileUnreadable = 4,    /* a file named in the call cannot be read or holds nothing usable */
    TESMO_ERROR_NotStarted = 5,        /* the operation could not be started: the text says why (a host that
                                          does not resolve, memory, a transport) */
    TESMO_ERROR_ConnectionFailed = 6,  /* no connection to the server could be made (refused, unreachable) */
    TESMO_ERROR_CertificateRefused = 7,/* the server's certificate did not verify for the host, or TLS failed */
    TESMO_ERROR_Failed = 8,            /* any other failure: the text says why */
    TESMO_ERROR_InUse = 9              /* the resource is held by another object of the process */
} TesmoError;

/* Size that always holds a last-error text with its terminator. */
#define TESMO_ERROR_TEXT_SIZE 256

#ifdef __cplusplus
}
#endif

#endif
