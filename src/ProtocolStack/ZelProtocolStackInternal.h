// Internal to the protocol stack: the log category and time helpers its files share.
#ifndef ZEL_PROTOCOLSTACK_PROTOCOL_STACK_INTERNAL_H
#define ZEL_PROTOCOLSTACK_PROTOCOL_STACK_INTERNAL_H

#include "Os/ZelTime.h"
#include "ProtocolStack/ZelProtocolStackParams.h"

namespace zel::protocolstack {

inline ZelInt Signaling() { return ZelProtocolStackGetSignalingLogCategory(); }

constexpr ZelTime kMs = 1000000;

// Whole milliseconds of a time, as log lines print them.
inline int Ms(ZelTime t) { return static_cast<int>(t / kMs); }

} // namespace zel::protocolstack

#endif
