// The login callbacks every Java login hands the user: each calls one On... method of the
// user's Java peer, on the thread that raised it (attached for the call when it was not).
#ifndef TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_USER_H
#define TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_USER_H

#include "TesmoClient/TesmoCall.h"
#include "TesmoClient/TesmoRoom.h"
#include "TesmoClient/TesmoUser.h"

void TesmoUserJniOnLoginComplete_(TesmoUser *user, TesmoUserLoginResult result, ZelBool secure);
void TesmoUserJniOnLoggedOut_(TesmoUser *user, TesmoUserLogoutReason reason);
void TesmoUserJniOnConnectionStatusChanged_(TesmoUser *user, TesmoUserConnectionStatusChangedReason reason);
void TesmoUserJniOnTokenReceived_(TesmoUser *user, const ZelString *token, TesmoUserTokenType type);
void TesmoUserJniOnWebProxyCredentialsRequest_(TesmoUser *user);

// The outcome of a creation native and the invitation listeners' events.
void TesmoUserJniOnCallCreated_(TesmoUser *user, TesmoCall *call, ZelInt result, const ZelString *requestId);
void TesmoUserJniOnRoomCreated_(TesmoUser *user, TesmoRoom *room, TesmoUserRoomCreateResult result, const ZelString *requestId);
void TesmoUserJniOnCallCreatedByInvite_(TesmoUser *user, const ZelSharedPtr *call, const struct TesmoContact *caller);
void TesmoUserJniOnRoomCreatedByInvite_(TesmoUser *user, const ZelSharedPtr *room, const struct TesmoContact *inviter, const char *message);

#endif
