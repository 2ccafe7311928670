#include "descriptor.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace cawv {

std::string DescriptorPath(const std::string& home, std::string_view name) {
  return home + "/" + std::string(name) + ".server";
}

std::string CheckConnInfo(const std::string& conninfo) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &message);
  if (options == nullptr) {
    std::string why = message != nullptr ? message : "out of memory";
    PQfreemem(message);
    while (!why.empty() && why.back() == '\n') why.pop_back();
    return "the connection string is not understood: " + why;
  }
  std::string refused;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    std::string keyword = option->keyword;
    if (keyword == "user" || keyword == "password") {
      refused = "the connection string must not name a " + keyword +
                ": each sign-on brings its own, and the descriptor is copied to every host";
    }
  }
  PQconninfoFree(options);
  return refused;
}

std::optional<ServerDescriptor> ParseDescriptor(const std::string& text, std::string* error) {
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    *error = "not a descriptor of a server repository";
    return std::nullopt;
  }
  ServerDescriptor descriptor;
  auto kind = document.find("kind");
  auto conninfo = document.find("conninfo");
  if (kind == document.end() || *kind != "postgresql" || conninfo == document.end() ||
      !conninfo->is_string()) {
    *error = "not a descriptor of a PostgreSQL repository";
    return std::nullopt;
  }
  descriptor.conninfo = conninfo->get<std::string>();
  for (auto [key, field, max] :
       {std::tuple{"connect_timeout_s", &descriptor.connect_timeout_s, 3600},
        std::tuple{"statement_timeout_ms", &descriptor.statement_timeout_ms, 86400000}}) {
    auto value = document.find(key);
    if (value == document.end()) continue;
    if (!value->is_number_integer() || *value < 1 || *value > max) {
      *error = std::string(key) + " must be a whole number from 1 to " + std::to_string(max);
      return std::nullopt;
    }
    *field = value->get<int>();
  }
  std::string refused = CheckConnInfo(descriptor.conninfo);
  if (!refused.empty()) {
    *error = refused;
    return std::nullopt;
  }
  return descriptor;
}

std::string DescriptorText(const ServerDescriptor& descriptor) {
  nlohmann::json document = {{"kind", "postgresql"},
                             {"conninfo", descriptor.conninfo},
                             {"connect_timeout_s", descriptor.connect_timeout_s},
                             {"statement_timeout_ms", descriptor.statement_timeout_ms}};
  return document.dump(2) + "\n";
}

std::optional<ServerDescriptor> ReadDescriptor(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ParseDescriptor(text.str(), error);
}

void ConnectionParams::Add(const char* keyword, const std::string& value) {
  keywords.emplace_back(keyword);
  values.push_back(value);
}

ConnectionParams ParamsFor(const ServerDescriptor& descriptor,
                           const std::optional<std::string>& user,
                           const std::optional<std::string>& password) {
  ConnectionParams params;
  // Before the connection string, which overrides what it sets itself.
  params.Add("connect_timeout", std::to_string(descriptor.connect_timeout_s));
  params.Add("options", "-c statement_timeout=" + std::to_string(descriptor.statement_timeout_ms));
  params.Add("application_name", "cawvapi");
  params.Add("dbname", descriptor.conninfo);
  if (user) params.Add("user", *user);
  if (password) params.Add("password", *password);
  return params;
}

}  // namespace cawv
