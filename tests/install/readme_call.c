/* ./call HOST PORT CA_FILE NAME@DOMAIN PASSWORD PEER: logs in over XMPP with STARTTLS, calls PEER
   (a full address, name@domain/resource), hangs up once it answered, and logs out. */
#include <stdio.h>
#include <stdlib.h>
#include <threads.h>
#include "TesmoClient/TesmoCall.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoUser.h"
#pragma GCC diagnostic ignored "-Wunused-parameter" /* the callbacks get more than they read */
/* Callbacks come on the library's threads: each notes its outcome (0 is success) for main. */
static _Atomic int login = -1, created = -1, answered = -1, ended = -1, loggedOut = -1;
static TesmoCall call;
static void OnLogin(TesmoUser *u, TesmoUserLoginResult r, ZelBool secure) { login = r; }
static void OnLoggedOut(TesmoUser *u, TesmoUserLogoutReason r) { loggedOut = r; }
static void OnCreated(TesmoUser *u, TesmoCall *c, ZelInt r, const ZelString *text)
{ if (r == 0) ZelSharedPtrConstructCopy(&call, c); created = r; } /* c is lent: keep a copy */
static void OnAnswered(TesmoCall *c, TesmoCallInitiatedResult r, const ZelSharedPtr *peer) { answered = r; }
static void OnEnded(TesmoCall *c, const ZelSharedPtr *peer, TesmoCallEndReason r) { ended = r; }
static int Await(const char *step, _Atomic int *outcome) /* 20 s at most, or until the call ends */
{
    for (int i = 0; i < 2000 && *outcome < 0 && (outcome == &loggedOut || ended < 0); ++i)
        thrd_sleep(&(struct timespec){.tv_nsec = 10000000}, NULL);
    printf("%s: %d\n", step, *outcome); /* -1: nothing came */
    return *outcome;
}

int main(int argc, char **argv)
{
    TesmoEndpoint endpoint; TesmoUser user; int ok = 0;
    if (argc != 7 || !TesmoEndpointInitialize()) return 2;
    if (TesmoEndpointConstruct(&endpoint, NULL, 0, 0, NULL, NULL, NULL, NULL) != NULL) {
        if (TesmoUserConstruct(&user, &endpoint, NULL) != NULL) {
            TesmoUserSetCA(&user, NULL, argv[3], NULL); /* the server's certificate, a PEM file */
            if (TesmoUserLogin(&user, argv[4], argv[5], argv[1], atoi(argv[2]), "xmpp", OnLogin, OnLoggedOut,
                               NULL, NULL, NULL) && Await("login", &login) == 0) {
                if (TesmoUserCreateCall(&user, argv[6], "", OnCreated) && Await("created", &created) == 0) {
                    if (TesmoCallInitiate(&call, OnAnswered, OnEnded) && Await("answered", &answered) == 0)
                        ok = TesmoCallHangUp(&call);
                    Await("ended", &ended);
                    ZelSharedPtrDestruct(&call);
                }
                if (TesmoUserLogout(&user)) Await("logged out", &loggedOut);
            }
            ZelSharedPtrDestruct(&user);
        }
        ZelSharedPtrDestruct(&endpoint);
    }
    TesmoEndpointUninitialize();
    return ok ? 0 : 1;
}
