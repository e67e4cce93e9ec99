// Test seams of the signalling stack: nothing in the product accepts peers' registrations or
// subscriptions, so their handlers are installed only by tests, one stack at a time.
#ifndef ZEL_MRSP_ENGINE_MRSP_SIGNALING_STACK_INTERNAL_H
#define ZEL_MRSP_ENGINE_MRSP_SIGNALING_STACK_INTERNAL_H

#include "Mrsp/Engine/ZelMrspSignalingStack.h"

#ifdef __cplusplus
extern "C" {
#endif

/* NULL removes it. */
void ZelMrspSignalingStackSetRegistrationHandler_(ZelMrspSignalingStack *stack, ZelMrspRegistrationHandler *handler);
void ZelMrspSignalingStackSetSubscriptionHook_(ZelMrspSignalingStack *stack, ZelMrspSubscriptionHook hook, void *data);

#ifdef __cplusplus
}
#endif

#endif
