// libnice's STUN validator as a judge of the requests we build: short-term credentials (USERNAME
// "remote:local" keyed with the password) and FINGERPRINT required, as libnice's ICE agent checks
// an incoming connectivity check. Link zel_testnice; without libnice the helper says so.
#ifndef ZEL_TESTS_COMMON_NICE_VALIDATOR_H
#define ZEL_TESTS_COMMON_NICE_VALIDATOR_H

#include <cstdint>
#include <string>

#ifdef ZEL_HAVE_LIBNICE
extern "C" {
#include <stun/stunagent.h>
}
#endif

namespace zeltest {

constexpr bool kHaveLibnice =
#ifdef ZEL_HAVE_LIBNICE
    true;
#else
    false;
#endif

// "success", "unauthorized", "bad request", ... for the wire bytes of a request; "no libnice"
// when the program was built without it.
inline std::string NiceValidate(const std::uint8_t *bytes, std::size_t length, const std::string &username,
                                const std::string &password)
{
#ifdef ZEL_HAVE_LIBNICE
    static const uint16_t known[] = {STUN_ATTRIBUTE_USERNAME,          STUN_ATTRIBUTE_PRIORITY,
                                     STUN_ATTRIBUTE_USE_CANDIDATE,     STUN_ATTRIBUTE_ICE_CONTROLLING,
                                     STUN_ATTRIBUTE_ICE_CONTROLLED,    STUN_ATTRIBUTE_MESSAGE_INTEGRITY,
                                     STUN_ATTRIBUTE_FINGERPRINT,       0};
    StunAgent agent;
    stun_agent_init(&agent, known, STUN_COMPATIBILITY_RFC5389,
                    static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS | STUN_AGENT_USAGE_USE_FINGERPRINT));
    StunDefaultValidaterData credentials[] = {
        {reinterpret_cast<uint8_t *>(const_cast<char *>(username.data())), username.size(),
         reinterpret_cast<uint8_t *>(const_cast<char *>(password.data())), password.size()},
        {nullptr, 0, nullptr, 0}};
    StunMessage parsed;
    switch (stun_agent_validate(&agent, &parsed, bytes, length, stun_agent_default_validater, credentials)) {
    case STUN_VALIDATION_SUCCESS: return "success";
    case STUN_VALIDATION_NOT_STUN: return "not stun";
    case STUN_VALIDATION_INCOMPLETE_STUN: return "incomplete";
    case STUN_VALIDATION_BAD_REQUEST: return "bad request";
    case STUN_VALIDATION_UNAUTHORIZED_BAD_REQUEST: return "unauthorized bad request";
    case STUN_VALIDATION_UNAUTHORIZED: return "unauthorized";
    case STUN_VALIDATION_UNMATCHED_RESPONSE: return "unmatched response";
    case STUN_VALIDATION_UNKNOWN_REQUEST_ATTRIBUTE: return "unknown request attribute";
    case STUN_VALIDATION_UNKNOWN_ATTRIBUTE: return "unknown attribute";
    default: break;
    }
    return "other";
#else
    (void)bytes;
    (void)length;
    (void)username;
    (void)password;
    return "no libnice";
#endif
}

} // namespace zeltest

#endif
