// The contact callbacks a Java user hands the library: each calls one On... method of the
// user's Java peer with a new TesmoContact (or the removed contact's id), on the thread that
// raised it.
#ifndef TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_ROSTER_H
#define TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_ROSTER_H

#include "TesmoClient/TesmoUserRoster.h"

void TesmoUserJniOnGetContactResult_(TesmoUser *user, const struct TesmoContact *contact, TesmoUserGetContactResult result);
void TesmoUserJniOnUpdateSelf_(TesmoUser *user, const struct TesmoContact *contact);
void TesmoUserJniOnUpdateRosterContact_(TesmoUser *user, const struct TesmoContact *contact);
void TesmoUserJniOnRemoveRosterContact_(TesmoUser *user, const ZelString *contactId);

#endif
