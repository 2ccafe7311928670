// Where cawvweb listens: "ADDR:PORT", "[V6ADDR]:PORT", read strictly.
#ifndef CAWV_WEB_LISTEN_ADDRESS_H_
#define CAWV_WEB_LISTEN_ADDRESS_H_

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

namespace cawv::web {

struct ListenAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
  bool ipv6 = false;
  std::string host;  // as a URL writes it: "127.0.0.1", "[::1]"
};

// None, with `why` set, for anything but a numeric address and a port.
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string* why);

// 127.0.0.0/8 or ::1 (also as ::ffff:127.x.y.z).
bool IsLoopback(const ListenAddress& address);

}  // namespace cawv::web

#endif  // CAWV_WEB_LISTEN_ADDRESS_H_
