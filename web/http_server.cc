/*
 * Serves HTTP or HTTPS through libmicrohttpd and asks a handler, given at construction, what to
 * answer. For a request the library first calls Callbacks::Start, which makes a RequestState, then
 * Handle, which asks the handler and queues its Answer, and at the end Done, which reports the
 * timing and frees the state. A body is sent from memory or, when the Answer brings a BodySource,
 * drawn from it by ReadStreamed piece by piece. The count answering_ rises in Handle and falls in
 * Done, and Stop waits on it before it ends the daemon.
 */
#include "http_server.h"

#include <microhttpd.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace cawv::web {
namespace {

using Clock = std::chrono::steady_clock;

// What one request carries from its start to its end.
struct RequestState {
  std::string target;
  Clock::time_point start = Clock::now();
  std::string route = "other";
  // Stays 0 until an answer is about to be queued; Done takes a nonzero value as the sign that
  // answering_ was raised for this request.
  int status = 0;
  bool headers_seen = false;
  bool answered = false;
};

// A body sent as it is made.
struct Streamed {
  std::string buffer;
  std::size_t offset = 0;
  std::unique_ptr<BodySource> source;
  bool done = false;
};

// The headers of every answer.
constexpr const char* kCommonHeaders[][2] = {
    {"Content-Security-Policy", "default-src 'self'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"},
};

// The size of the parts handed to libmicrohttpd of a streamed body.
constexpr std::size_t kStreamBlock = 32 * 1024;

// The answer's own body, already in the buffer, goes out first; the source is asked once that is
// used up. The loop also covers a Next that adds no bytes. With 40000 bytes buffered and a max of
// 32768, one call copies 32768 and the following one 7232.
ssize_t ReadStreamed(void* cls, std::uint64_t /*position*/, char* buffer, std::size_t max) {
  auto* streamed = static_cast<Streamed*>(cls);
  while (streamed->offset == streamed->buffer.size()) {
    streamed->buffer.clear();
    streamed->offset = 0;
    if (streamed->done) return MHD_CONTENT_READER_END_OF_STREAM;
    try {
      // Bytes added by the Next that returns false are still sent, as `done` is looked at once the
      // buffer is empty again.
      if (!streamed->source->Next(&streamed->buffer)) streamed->done = true;
    } catch (const std::exception&) {
      // Half an answer sent: the client sees it cut off, never as whole.
      return MHD_CONTENT_READER_END_WITH_ERROR;
    }
  }
  std::size_t count = std::min(max, streamed->buffer.size() - streamed->offset);
  std::memcpy(buffer, streamed->buffer.data() + streamed->offset, count);
  streamed->offset += count;
  return static_cast<ssize_t>(count);
}

void FreeStreamed(void* cls) { delete static_cast<Streamed*>(cls); }

// A header's value, or "" when the request has none.
std::string RequestHeader(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value == nullptr ? "" : value;
}

}  // namespace

struct HttpServer::Callbacks {
  static void* Start(void* /*cls*/, const char* uri, MHD_Connection* /*connection*/) {
    auto* state = new RequestState;
    state->target = uri == nullptr ? "" : uri;
    return state;
  }

  // libmicrohttpd decodes %XX in the path before the handler sees it; the
  // handler reads the raw target itself instead (Start), so nothing here.
  static std::size_t KeepEscapes(void* /*cls*/, MHD_Connection* /*connection*/, char* text) {
    return std::strlen(text);
  }

  static MHD_Result Handle(void* cls, MHD_Connection* connection, const char* /*url*/,
                           const char* method, const char* /*version*/, const char* /*upload_data*/,
                           std::size_t* upload_data_size, void** request_cls) {
    auto* server = static_cast<HttpServer*>(cls);
    auto* state = static_cast<RequestState*>(*request_cls);
    if (state == nullptr) return MHD_NO;
    if (state->answered) {
      *upload_data_size = 0;  // a body is never read: the answer is out
      return MHD_YES;
    }
    std::string length = RequestHeader(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
    // A length of "0" counts as no body, whereas any Transfer-Encoding counts as one.
    bool has_body = (!length.empty() && length != "0") ||
                    !RequestHeader(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING).empty();
    // Without a body the answer waits for the second call, when the
    // request is known whole: one given on the first call closes the
    // connection, as a body might follow.
    if (!state->headers_seen && !has_body) {
      state->headers_seen = true;
      return MHD_YES;
    }
    // Set before the handler runs, so that further calls for this request do not ask it again.
    state->answered = true;
    Answer answer;
    try {
      // Asked even when a body was announced: a 405 stands as it is, and the 413 that replaces
      // other answers keeps the route. With several threads in the pool, handlers can run at the
      // same time.
      answer = server->handler_(method, state->target);
      if (has_body && answer.status != 405) {
        std::string route = answer.route;
        answer = Answer();
        answer.status = 413;
        answer.content_type = "text/plain; charset=utf-8";
        answer.body = "a request has no body here\n";
        answer.route = route;
      }
    } catch (const std::exception&) {
      answer = Answer();
      answer.status = 500;
      answer.content_type = "text/plain; charset=utf-8";
      answer.body = "internal error\n";
    }
    MHD_Response* response = nullptr;
    if (answer.stream) {
      auto* streamed = new Streamed;
      streamed->buffer = std::move(answer.body);
      streamed->source = std::move(answer.stream);
      response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, ReadStreamed,
                                                   streamed, FreeStreamed);
      // The response runs FreeStreamed when it is destroyed; with no response, ownership is still
      // here.
      if (response == nullptr) delete streamed;
    } else {
      response = MHD_create_response_from_buffer(answer.body.size(), answer.body.data(),
                                                 MHD_RESPMEM_MUST_COPY);
    }
    if (response == nullptr) return MHD_NO;
    for (const auto& header : kCommonHeaders)
      MHD_add_response_header(response, header[0], header[1]);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.content_type.c_str());
    for (const auto& [name, value] : answer.headers) {
      MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    state->route = answer.route.empty() ? "other" : answer.route;
    state->status = answer.status;
    // Raised before queueing; if that fails, MHD_NO closes the connection and Done lowers the
    // count again.
    ++server->answering_;
    MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    // Gives up this function's own reference; the library keeps a queued response alive until it
    // is done with it.
    MHD_destroy_response(response);
    return queued;
  }

  static void Done(void* cls, MHD_Connection* /*connection*/, void** request_cls,
                   MHD_RequestTerminationCode /*why*/) {
    auto* server = static_cast<HttpServer*>(cls);
    auto* state = static_cast<RequestState*>(*request_cls);
    if (state == nullptr) return;
    *request_cls = nullptr;
    if (state->status != 0) --server->answering_;
    if (state->status != 0 && server->completed_) {
      double seconds = std::chrono::duration<double>(Clock::now() - state->start).count();
      server->completed_(state->route, state->status, seconds);
    }
    delete state;
  }
};

HttpServer::HttpServer(ServerOptions options, Handler handler, Completed completed)
    : options_(std::move(options)),
      handler_(std::move(handler)),
      completed_(std::move(completed)) {}

HttpServer::~HttpServer() {
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

void HttpServer::Start() {
  // MHD_USE_ITC is what lets Stop quiesce the daemon while its own threads are polling.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC;
  if (options_.listen.ipv6) flags |= MHD_USE_IPv6;
  bool tls = options_.tls_cert_pem && options_.tls_key_pem;
  if (tls) flags |= MHD_USE_TLS;
  std::vector<MHD_OptionItem> extra;
  if (tls) {
    // The library gets pointers into options_, which outlives the daemon: the destructor stops it
    // before the members go.
    extra.push_back(
        {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(options_.tls_cert_pem->c_str())});
    extra.push_back(
        {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(options_.tls_key_pem->c_str())});
  }
  if (options_.per_ip_limit > 0) {
    extra.push_back({MHD_OPTION_PER_IP_CONNECTION_LIMIT, options_.per_ip_limit, nullptr});
  }
  extra.push_back({MHD_OPTION_END, 0, nullptr});
  errno = 0;
  // The port argument 0 gives way to the socket address. The callbacks are handed `this`, so the
  // object must stay where it is while the daemon runs.
  daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &Callbacks::Handle, this, MHD_OPTION_SOCK_ADDR,
      reinterpret_cast<const sockaddr*>(&options_.listen.address), MHD_OPTION_THREAD_POOL_SIZE,
      options_.threads, MHD_OPTION_CONNECTION_LIMIT, options_.connection_limit,
      MHD_OPTION_CONNECTION_TIMEOUT, options_.timeout_seconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      options_.connection_memory, MHD_OPTION_LISTEN_BACKLOG_SIZE, options_.connection_limit,
      MHD_OPTION_URI_LOG_CALLBACK, &Callbacks::Start, this, MHD_OPTION_UNESCAPE_CALLBACK,
      &Callbacks::KeepEscapes, this, MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::Done, this,
      MHD_OPTION_ARRAY, extra.data(), MHD_OPTION_END);
  if (daemon_ == nullptr) {
    int error = errno;
    // Without TLS, each failure is put down to the address; with TLS, just these three errors are,
    // and others to the certificate or key. A port already taken gives EADDRINUSE and so the first
    // message in both cases.
    if (error == EADDRINUSE || error == EADDRNOTAVAIL || error == EACCES || !tls) {
      throw std::runtime_error(std::string("cannot listen there: ") +
                               (error != 0 ? std::strerror(error) : "the server did not start"));
    }
    throw std::runtime_error(
        "cannot serve HTTPS: the certificate or the key was refused (both PEM, the key the "
        "certificate's own)");
  }
}

unsigned HttpServer::port() const {
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  return info == nullptr ? 0 : info->port;
}

void HttpServer::Stop(double grace_seconds) {
  if (daemon_ == nullptr) return;
  // Quiescing ends the accepting of new connections and hands over the listening socket to be
  // closed here; connections already open go on.
  MHD_socket listener = MHD_quiesce_daemon(daemon_);
  if (listener != MHD_INVALID_SOCKET) close(listener);
  auto until = Clock::now() + std::chrono::duration<double>(grace_seconds);
  // Looks every 20 ms until the grace time is over; 0 seconds means no wait. Idle connections do
  // not count, and answers unfinished by then are cut off.
  while (Clock::now() < until) {
    if (answering_ == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  MHD_stop_daemon(daemon_);
  // Makes a second Stop, and the destructor, do nothing.
  daemon_ = nullptr;
}

}  // namespace cawv::web
