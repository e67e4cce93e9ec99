// Packet texts as the log shows them (C++ only, inside the library): the values of attributes
// and elements whose names speak of passwords, tokens, keys, PINs, secrets or credentials are
// left out, and so are the texts of the SASL exchange, so that no secret a packet carries
// reaches a log.
#ifndef ZEL_PROTOCOLSTACK_PACKET_LOG_H
#define ZEL_PROTOCOLSTACK_PACKET_LOG_H

#include <cstddef>
#include <string>

#include "Os/ZelLog.h"

namespace zel::stack {

std::string Redacted(const char *text, std::size_t length);

// A packet's text as records of the log's own size, in order: a packet longer than one record
// goes out whole in several, none of them cut (cuts fall between UTF-8 sequences).
void LogPacket(ZelUint level, ZelInt category, const char *file, ZelUint line, const char *function, const std::string &text);

} // namespace zel::stack

#define ZEL_LOG_PACKET(level, category, file, text)                                                      \
    do {                                                                                                 \
        if (ZelLogQuickTest_((level), (category)))                                                       \
            ::zel::stack::LogPacket((level), (category), (file), __LINE__, __func__, (text));            \
    } while (0)

#endif
