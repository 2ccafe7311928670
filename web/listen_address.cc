/*
 * Turns an address-and-port text into a socket address of the right family, and tests such an
 * address for loopback. The parser splits off the port first, then lets brackets around the host
 * choose IPv6 and anything else IPv4. The reason text is written only on failure. The loopback
 * test reads back the same bytes, using the family flag set by the parser.
 */
#include "listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace cawv::web {

std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string* why) {
  // The last colon is the separator, so those inside an IPv6 address stay with the host:
  // "[::1]:80" gives "[::1]" and "80".
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    *why = "expected ADDR:PORT";
    return std::nullopt;
  }
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  unsigned port = 0;
  // Parsing must end exactly at the end of the text, so "80x" is refused.
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    *why = "the port must be a number from 0 to 65535";
    return std::nullopt;
  }
  ListenAddress listen;
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) {
    std::string inner(host.substr(1, host.size() - 2));
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET6, inner.c_str(), &v6.sin6_addr) != 1) {
      *why = "not an IPv6 address: " + inner;
      return std::nullopt;
    }
    std::memcpy(&listen.address, &v6, sizeof v6);
    listen.length = sizeof v6;
    listen.ipv6 = true;
    listen.host = "[" + inner + "]";
    return listen;
  }
  std::string name(host);
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, name.c_str(), &v4.sin_addr) != 1) {
    *why = "not an IPv4 address (an IPv6 one goes in brackets): " + name;
    return std::nullopt;
  }
  std::memcpy(&listen.address, &v4, sizeof v4);
  listen.length = sizeof v4;
  listen.host = name;
  return listen;
}

bool IsLoopback(const ListenAddress& listen) {
  if (listen.ipv6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, &listen.address, sizeof v6);
    if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) return true;
    // In a mapped address the IPv4 part is the last four bytes, so byte 12 is its first octet.
    const std::uint8_t* b = v6.sin6_addr.s6_addr;
    return IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && b[12] == 127;
  }
  sockaddr_in v4{};
  std::memcpy(&v4, &listen.address, sizeof v4);
  // In host order the top byte is the first octet.
  return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
}

}  // namespace cawv::web
