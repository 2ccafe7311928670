/*
 * Reads the command line, checks that the address and the repository can be used, then serves
 * until SIGTERM or SIGINT. The checks come before any thread starts, so a mistake ends the run
 * with a message and an exit status. Signals are blocked before the app and the server exist, and
 * the main thread then only waits for one and stops the server.
 */
#include "web.h"

#include <signal.h>
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "errors.h"
#include "exit_status.h"
#include "http_server.h"
#include "listen_address.h"
#include "names.h"
#include "paths.h"
#include "repository_reader.h"
#include "web_app.h"

namespace cawv::web {
namespace {

// How long the connections open at a stop may take to finish.
constexpr double kStopGraceSeconds = 5;
// Descriptors enough for the connection limit and the store's files.
constexpr rlim_t kWantedDescriptors = 8192;

struct Options {
  std::string repository;
  std::string listen = "127.0.0.1:8080";
  std::string tls_cert;
  std::string tls_key;
  int refresh = 30;
  std::string home;
};

// Sets `why` only on failure. An empty file fails too, because inserting no characters sets the
// stream's failbit.
std::optional<std::string> ReadWhole(const std::string& path, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (!in || !(text << in.rdbuf())) {
    *why = "cannot read " + path;
    return std::nullopt;
  }
  return text.str();
}

// Raises the soft limit towards the wanted number, as far as the hard limit lets it, and never
// lowers it: a hard limit of 4096 gives 4096, one of 1048576 gives 8192. A failure is passed over,
// and the server runs with the limit it has.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kWantedDescriptors
                                                  : std::min(limit.rlim_max, kWantedDescriptors);
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int Fail(const std::string& message, int code) {
  std::cerr << "cawvweb: " << message << '\n';
  return code;
}

}  // namespace

int Run(int argc, char** argv) {
  Options options;
  CLI::App cli("A read-only status page and metrics of one repository", "cawvweb");
  cli.add_option("REPO", options.repository, "The repository to show")
      ->type_name("NAME")
      ->required();
  cli.add_option("--listen", options.listen,
                 "ADDR:PORT to listen on ([ADDR]:PORT for IPv6); port 0 picks one")
      ->type_name("ADDR:PORT")
      ->capture_default_str();
  auto* cert = cli.add_option("--tls-cert", options.tls_cert, "PEM certificate: serve HTTPS")
                   ->type_name("FILE");
  auto* key = cli.add_option("--tls-key", options.tls_key, "PEM private key of the certificate")
                  ->type_name("FILE");
  // Neither option is taken without the other, so the certificate's path alone decides below
  // whether to serve HTTPS.
  cert->needs(key);
  key->needs(cert);
  cli.add_option("--refresh", options.refresh, "Seconds between the pages' reloads")
      ->check(CLI::Range(1, 86400))
      ->type_name("SECONDS")
      ->capture_default_str();
  cli.add_option("--home", options.home,
                 "Repository directory (default: $CAWVAPI_HOME, else $XDG_DATA_HOME/cawvapi, "
                 "else ~/.local/share/cawvapi)")
      ->type_name("DIR");
  cli.set_version_flag("--version", CAWVWEB_VERSION);
  cli.footer("Exit status: 0 stopped by SIGTERM or SIGINT; 1 could not start; 2 bad command line.");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // exit prints the help, the version or the error. It returns 0 for the first two, and its
    // various error codes all become kExitUsage.
    int code = cli.exit(error);
    return code == 0 ? kExitSuccess : kExitUsage;
  }

  std::string why;
  std::optional<ListenAddress> listen = ParseListenAddress(options.listen, &why);
  if (!listen) return Fail("--listen " + options.listen + ": " + why, kExitUsage);
  bool tls = !options.tls_cert.empty();
  // Plain HTTP is for loopback only; this is tested before the files are read, so it counts as a
  // usage error.
  if (!IsLoopback(*listen) && !tls) {
    return Fail("refusing to listen on " + options.listen +
                    ", which is not a loopback address, without --tls-cert and --tls-key",
                kExitUsage);
  }
  ServerOptions server_options;
  server_options.listen = *listen;
  if (tls) {
    server_options.tls_cert_pem = ReadWhole(options.tls_cert, &why);
    // The key is read only after the certificate was, so `why` still names the file that failed
    // first.
    if (server_options.tls_cert_pem) server_options.tls_key_pem = ReadWhole(options.tls_key, &why);
    if (!server_options.tls_cert_pem || !server_options.tls_key_pem) return Fail(why, kExitFailure);
  }
  // Beyond loopback, one host may not take every connection.
  if (!IsLoopback(*listen)) server_options.per_ip_limit = 64;

  AppOptions app_options;
  try {
    // The name is checked before anything is opened under it, and the default directory is looked
    // up only when --home is absent or blank.
    CheckRepositoryName(options.repository);
    app_options.home = options.home.empty() ? RepositoryHome() : options.home;
  } catch (const RepositoryError& error) {
    return Fail(error.what(), kExitFailure);
  }
  app_options.repository = options.repository;
  app_options.refresh_seconds = options.refresh;
  try {
    // Once, so that a repository missing at the start is an error; the
    // workers open their own.
    RepositoryReader(app_options.home, app_options.repository).Open();
  } catch (const std::exception& error) {
    return Fail(error.what(), kExitFailure);
  }
  // Every thread inherits this mask, so it is set before the first one
  // starts (the app's own reader of the summary's figures, then the
  // workers): the signals reach sigwait alone.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // Writing to a connection that the client has closed then fails with an error instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
  // Declared before the server, whose callbacks hold a reference to it: locals are destroyed in
  // reverse order, so the app outlives the server.
  WebApp app(app_options);

  HttpServer server(
      server_options,
      [&app](const std::string& method, const std::string& target) {
        return app.Handle(method, target);
      },
      [&app](const std::string& route, int status, double seconds) {
        app.Completed(route, status, seconds);
      });
  try {
    server.Start();
  } catch (const std::exception& error) {
    return Fail(options.listen + ": " + error.what(), kExitFailure);
  }
  // Printed once the server has started, with the server's own port, since port 0 lets the system
  // pick one. endl flushes, so a process reading this through a pipe gets the line at once.
  std::cout << "cawvweb: listening on " << (tls ? "https://" : "http://") << listen->host << ':'
            << server.port() << '/' << std::endl;

  int signal_number = 0;
  // A signal that came after the mask was set is still pending, so it is taken here at once and
  // not lost.
  sigwait(&stop, &signal_number);
  server.Stop(kStopGraceSeconds);
  return kExitSuccess;
}

}  // namespace cawv::web
