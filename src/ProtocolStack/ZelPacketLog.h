// Packet texts as the log shows them (C++ only, inside the library): the values of attributes
// and elements whose names speak of passwords, tokens, keys, PINs, secrets or credentials are
// left out, and so are the texts of the SASL exchange, so that no secret a packet carries
// reaches a log.
#ifndef ZEL_PROTOCOLSTACK_PACKET_LOG_H
#define ZEL_PROTOCOLSTACK_PACKET_LOG_H

#include <cstddef>
#include <string>

namespace zel::stack {

std::string Redacted(const char *text, std::size_t length);

} // namespace zel::stack

#endif
