// Packet texts as the log shows them (C++ only, inside the library): the values of attributes
// and the content of elements whose names speak of passwords, tokens, keys, PINs, secrets or
// credentials are left out, and so is the content of the SASL exchange, as the library's XML
// tokenizer reads them (whatever CDATA, comments, references, blanks around '=' or quotes they
// are written in), so that no secret a packet carries reaches a log. Comments that speak of a
// secret are left out too, and a text that stops reading as XML is left out from there on.
#ifndef ZEL_PROTOCOLSTACK_PACKET_LOG_H
#define ZEL_PROTOCOLSTACK_PACKET_LOG_H

#include <cstddef>
#include <string>

#include "Os/ZelLog.h"

namespace zel::stack {

// The text with what is left out shown as "[redacted]"; everything else byte for byte as it came
// (a stream's header and its closing tag included).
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
