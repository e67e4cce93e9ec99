// The call's events as the Java bindings hand them to the call: each calls one On... method of
// the call's Java peer, on the thread that raised it (attached for the call when it was not).
#ifndef TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_CALL_H
#define TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_CALL_H

#include "TesmoClient/TesmoCall.h"

void TesmoCallJniOnInitiated_(TesmoCall *call, TesmoCallInitiatedResult result, const ZelSharedPtr *participant);
void TesmoCallJniOnEnded_(TesmoCall *call, const ZelSharedPtr *participant, TesmoCallEndReason reason);
void TesmoCallJniOnMessageReceived_(TesmoCall *call, const ZelString *text);
void TesmoCallJniOnMessageAcknowledged_(TesmoCall *call, const ZelString *messageId);
void TesmoCallJniOnMessageRead_(TesmoCall *call, const ZelString *messageId);
void TesmoCallJniOnMessageTypingIndication_(TesmoCall *call, ZelBool typing);
void TesmoCallJniOnSetSubject_(TesmoCall *call, const ZelString *subject);

#endif
