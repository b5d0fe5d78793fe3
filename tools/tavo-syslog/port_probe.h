// What a server's port says to what a plain syslog client sends: explain's
// checks for a TCP port that speaks TLS and for a UDP port that is closed.
#ifndef TAVO_TOOL_PORT_PROBE_H
#define TAVO_TOOL_PORT_PROBE_H

#include <chrono>
#include <string>

#include "server_connect.h"

namespace tavo::tool {

enum class PlainProbe {
  kSilent,    // took the bytes and said nothing within the bound
  kClosed,    // closed the connection (FIN)
  kReset,     // reset the connection
  kAnswered,  // sent bytes back
  kFailed,    // the send itself failed
};

// Sends empty lines on `fd`, a connected TCP socket, and waits up to `bound`
// for what the server does. A syslog server that frames messages by line
// feeds takes empty lines as no message and stays silent; a TLS server reads
// them as a broken record header and closes or resets the connection at
// once. (A server that wants octet-counted frames closes too: whether the
// port speaks TLS is for PortSpeaksTls to say.)
PlainProbe ProbeWithEmptyLines(int fd, std::chrono::milliseconds bound);

// True when a new connection to `address` answers a TLS ClientHello with a
// TLS record (a handshake or an alert) within `bound`. The hello names
// `server` when it is a host name. Nothing is sent after the hello.
bool PortSpeaksTls(const net::ResolvedAddress &address, const std::string &server,
                   std::chrono::milliseconds bound);

enum class UdpProbe {
  kNoAnswer,  // nothing came back: sent, but unverifiable
  kRefused,   // ICMP port unreachable: nothing listens on the port
  kFailed,    // the socket, connect or send failed (`error`)
};

struct UdpProbeResult {
  UdpProbe outcome = UdpProbe::kFailed;
  int error = 0;
};

// Sends one empty datagram to `address` on a connected UDP socket and waits
// up to `bound` for the host's ICMP port unreachable, which the kernel
// reports on that socket as ECONNREFUSED. A syslog server takes an empty
// datagram as no message.
UdpProbeResult ProbeUdpPort(const net::ResolvedAddress &address, std::chrono::milliseconds bound);

}  // namespace tavo::tool

#endif  // TAVO_TOOL_PORT_PROBE_H
