/* Logs in over XMPP with STARTTLS, calls PEER (a full address: name@domain/resource), holds the
   call for 3 s, hangs up and logs out:   ./call HOST PORT CA_FILE NAME@DOMAIN PASSWORD PEER */
#include <stdio.h>
#include <stdlib.h>
#include <threads.h>

#include "TesmoClient/TesmoCall.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoUser.h"

/* The callbacks come on the library's threads; each notes its step's outcome (0: success). */
enum { LOGIN, CREATED, ANSWERED, ENDED, LOGGED_OUT, STEPS };
static const char *const kStep[STEPS] = {"login", "call created", "call answered", "call ended", "logged out"};
static _Atomic int outcome[STEPS] = {-1, -1, -1, -1, -1};
static TesmoCall call;

static int Await(int step) /* at most 20 s (the call's end ends the wait for its answer); -1: nothing came */
{
    for (int i = 0; i < 2000 && outcome[step] < 0 && !(step == ANSWERED && outcome[ENDED] >= 0); ++i)
        thrd_sleep(&(struct timespec){.tv_nsec = 10000000}, NULL);
    printf("%s: %d\n", kStep[step], outcome[step]);
    return outcome[step];
}
static void OnLogin(TesmoUser *u, TesmoUserLoginResult r, ZelBool secure) { (void)u, (void)secure; outcome[LOGIN] = r; }
static void OnLoggedOut(TesmoUser *u, TesmoUserLogoutReason r) { (void)u; outcome[LOGGED_OUT] = r; }
static void OnCreated(TesmoUser *u, TesmoCall *c, ZelInt r, const ZelString *text)
{
    (void)u, (void)text;
    if (r == 0) ZelSharedPtrConstructCopy(&call, c); /* the handle is lent: keep a copy */
    outcome[CREATED] = r;
}
static void OnAnswered(TesmoCall *c, TesmoCallInitiatedResult r, const ZelSharedPtr *p) { (void)c, (void)p; outcome[ANSWERED] = r; }
static void OnEnded(TesmoCall *c, const ZelSharedPtr *p, TesmoCallEndReason r) { (void)c, (void)p; outcome[ENDED] = r; }

int main(int argc, char **argv)
{
    TesmoEndpoint endpoint;
    TesmoUser user;
    int ok = 0;
    if (argc != 7 || !TesmoEndpointInitialize()) return 2;
    if (TesmoEndpointConstruct(&endpoint, NULL, 0, 0, NULL, NULL, NULL, NULL) != NULL) {
        if (TesmoUserConstruct(&user, &endpoint, NULL) != NULL) {
            TesmoUserSetCA(&user, NULL, argv[3], NULL); /* the server's certificate: a PEM file */
            if (TesmoUserLogin(&user, argv[4], argv[5], argv[1], atoi(argv[2]), "xmpp", OnLogin, OnLoggedOut, NULL,
                               NULL, NULL) && Await(LOGIN) == 0) {
                if (TesmoUserCreateCall(&user, argv[6], "call.c", OnCreated) && Await(CREATED) == 0) {
                    if (TesmoCallInitiate(&call, OnAnswered, OnEnded)) {
                        if (Await(ANSWERED) == 0) thrd_sleep(&(struct timespec){.tv_sec = 3}, NULL), ok = TesmoCallHangUp(&call);
                        Await(ENDED);
                    }
                    ZelSharedPtrDestruct(&call);
                }
                if (TesmoUserLogout(&user)) Await(LOGGED_OUT);
            }
            ZelSharedPtrDestruct(&user);
        }
        ZelSharedPtrDestruct(&endpoint);
    }
    TesmoEndpointUninitialize();
    return ok ? 0 : 1;
}
