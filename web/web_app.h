// What cawvweb answers: the routes, the pages, the API, /metrics and
// /healthz, over one repository read by a RepositoryReader of each worker
// thread's own.
#ifndef CAWV_WEB_WEB_APP_H_
#define CAWV_WEB_WEB_APP_H_

#include <string>

#include "http_server.h"
#include "metrics.h"
#include "repository_reader.h"
#include "shared_figures.h"

namespace cawv::web {

struct AppOptions {
  std::string home;
  std::string repository;
  int refresh_seconds = 30;
};

class WebApp {
 public:
  explicit WebApp(AppOptions options)
      : options_(std::move(options)),
        figures_(options_.home, options_.repository, kFiguresFreshFor) {}

  // How long the figures of `/` and /metrics are shown before they are
  // read again.
  static constexpr std::chrono::seconds kFiguresFreshFor{1};

  // Thread-safe: each worker thread reads through its own reader.
  Answer Handle(const std::string& method, const std::string& target);
  void Completed(const std::string& route, int status, double seconds) {
    requests_.Record(route, status, seconds);
  }

  // The reader of the calling thread, opened on first use.
  RepositoryReader& Reader();

 private:
  AppOptions options_;
  RequestMetrics requests_;
  SharedFigures figures_;
};

}  // namespace cawv::web

#endif  // CAWV_WEB_WEB_APP_H_
