// The XML namespaces of Jingle's session and RTP description elements, as the tests of the
// Jingle records write and read them.
#pragma once

namespace zeltest {

inline constexpr char kJingleNs[] = "urn:xmpp:jingle:1";
inline constexpr char kRtpDescNs[] = "urn:xmpp:jingle:apps:rtp:1";

} // namespace zeltest
