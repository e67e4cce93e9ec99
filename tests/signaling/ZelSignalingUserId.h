// The user id a signalling connection copies out, as a test reads it: empty while not logged in.
#ifndef ZEL_TESTS_SIGNALING_SIGNALING_USER_ID_H
#define ZEL_TESTS_SIGNALING_SIGNALING_USER_ID_H

#include <string>

#include "Os/ZelMemory.h"
#include "Signaling/ZelSignalingService.h"

namespace zeltest {

inline std::string UserIdOf(ZelSignalingConnection *c)
{
    if (c == nullptr) return {};
    ZelString id;
    ZelStringConstructDefault(&id, ZelAllocatorGetDefault());
    std::string text;
    if (c->ops->GetUserId(c, &id)) text.assign(ZelStringCStr(&id) != nullptr ? ZelStringCStr(&id) : "", ZelStringLength(&id));
    ZelStringDestruct(&id);
    return text;
}

} // namespace zeltest

#endif
