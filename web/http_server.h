// The HTTP side of cawvweb, over libmicrohttpd: an internal polling thread
// with epoll and a bounded pool of worker threads, bounded connections,
// request sizes and times. What to answer is the handler's; this file
// only carries requests and answers, and refuses request bodies.
#ifndef CAWV_WEB_HTTP_SERVER_H_
#define CAWV_WEB_HTTP_SERVER_H_

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "listen_address.h"

struct MHD_Daemon;

namespace cawv::web {

// The rest of a body, made as it is sent: Next appends the next part to
// `chunk` and returns false once nothing follows. Called on the worker
// thread that serves the connection.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual bool Next(std::string* chunk) = 0;
};

struct Answer {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;                    // all of it, or its start when streamed
  std::unique_ptr<BodySource> stream;  // the rest, if any
  std::vector<std::pair<std::string, std::string>> headers;  // beside those of every answer
  std::string route;                                         // the metrics' label of the request
};

// `method` and `target` as the request line has them, the target neither
// split nor decoded.
using Handler = std::function<Answer(const std::string& method, const std::string& target)>;
// Called once an answer has been sent (or the connection dropped): its
// route, status and the seconds from the request's start.
using Completed = std::function<void(const std::string& route, int status, double seconds)>;

struct ServerOptions {
  ListenAddress listen;
  std::optional<std::string> tls_cert_pem;  // with tls_key_pem: HTTPS
  std::optional<std::string> tls_key_pem;
  unsigned threads = 4;
  unsigned connection_limit = 4096;  // split evenly among the threads
  unsigned per_ip_limit = 0;         // 0: none
  unsigned timeout_seconds = 10;
  std::size_t connection_memory = 64 * 1024;  // a request's line and headers
};

class HttpServer {
 public:
  HttpServer(ServerOptions options, Handler handler, Completed completed);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Starts accepting; throws std::runtime_error saying why it cannot.
  void Start();
  // The port as bound (the one picked when 0 was asked for).
  unsigned port() const;
  // Stops accepting, lets the answers under way finish for up to `grace`
  // seconds, then stops; connections that have sent no whole request yet
  // (idle, or slow on purpose) are not waited for.
  void Stop(double grace_seconds);

  // The handler's work, for the callbacks of libmicrohttpd.
  struct Callbacks;

 private:
  ServerOptions options_;
  Handler handler_;
  Completed completed_;
  MHD_Daemon* daemon_ = nullptr;
  std::atomic<int> answering_{0};  // requests handled whose answer is not yet sent
};

}  // namespace cawv::web

#endif  // CAWV_WEB_HTTP_SERVER_H_
