#include "commands.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "admin_error.h"
#include "input_file.h"
#include "object_reader.h"
#include "object_writer.h"
#include "output.h"
#include "password_input.h"
#include "paths.h"
#include "progress_bar.h"
#include "summary_view.h"
#include "terminal.h"
#include "tool_limits.h"

namespace cawv::admin {
namespace {

using nlohmann::json;

// A mutation's report: its sentence and the notes on further lines, or
// {"ok": true, ...} with `fields`.
void Done(const Request& request, const std::string& sentence, json fields, std::ostream& out,
          const std::vector<std::string>& notes = {}) {
  if (request.json) {
    json document = {{"ok", true}};
    document.update(fields);
    PrintJson(document, out);
    return;
  }
  out << TerminalText(sentence) << '\n';  // it quotes names as they were given
  for (const std::string& note : notes) out << TerminalText(note) << '\n';
}

void PrintTable(const Table& table, std::ostream& out) { table.Print(out, StandardOutputStyle()); }

void PrintNames(const Request& request, const char* header, const std::vector<std::string>& names,
                std::ostream& out) {
  if (request.json) {
    PrintJson(names, out);
    return;
  }
  Table table({header});
  for (const std::string& name : names) table.AddRow({name});
  PrintTable(table, out);
}

std::string Counted(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "2 passes, 19 MiB"
std::string CostLabel(const PasswordCost& cost) {
  std::string memory = cost.memory % (1u << 20) == 0 ? std::to_string(cost.memory >> 20) + " MiB"
                                                     : std::to_string(cost.memory) + " bytes";
  return Counted(static_cast<std::int64_t>(cost.ops), "pass", "passes") + ", " + memory;
}

// "21 ms", "1.4 s"
std::string DurationLabel(double seconds) {
  char text[32];
  if (seconds < 1) {
    std::snprintf(text, sizeof text, "%.0f ms", seconds * 1000);
  } else {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  }
  return text;
}

// What the tools pay for the password hash on every run, measured.
std::string SignOnSentence(const AdminStore& repository, const PasswordCost& cost,
                           std::ostream& err) {
  double seconds = repository.last_hash_seconds();
  if (seconds > 1) {
    err << "cawvadmin: warning: one sign-on takes " << DurationLabel(seconds)
        << " at this cost; Calvorn2 and Wrenfold pay it on every run\n";
  }
  return "one sign-on takes about " + DurationLabel(seconds) + " at this cost (" + CostLabel(cost) +
         ")";
}

// Who makes an operator's change: the user this process runs as.
std::string OperatingSystemUser() {
  std::vector<char> buffer(kAccountEntryBufferSize);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return "uid " + std::to_string(geteuid());
}

std::string StatusLabel(std::int32_t number, const std::optional<std::string>& text) {
  std::string label = std::to_string(number);
  if (text) label += " (" + *text + ")";
  return label;
}

json OptionalJson(const std::optional<std::int32_t>& value) {
  return value ? json(*value) : json(nullptr);
}

json OptionalJson(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}

// An InUseError says what is in use; the command line says how to go on.
template <typename Remove>
void RemoveUnlessInUse(Remove remove, const char* force_does) {
  try {
    remove();
  } catch (const InUseError& e) {
    throw AdminError(std::string(e.what()) + "; --force " + force_does);
  }
}

// The admin's password for a server, asked on the terminal only when the
// server wants one that libpq's own places (PGPASSFILE, ~/.pgpass, the
// service file) did not give.
std::optional<std::string> AskServerPassword() {
  std::unique_ptr<Terminal> terminal = Terminal::Open();
  if (!terminal) return std::nullopt;
  Secret password;
  terminal->Ask("Password for the server: ", &password);
  return std::string(password.view());
}

// How every command but create signs on to a server repository: its
// --password-stdin is the password of the user it adds or changes.
std::unique_ptr<AdminStore> OpenRepository(const Request& request) {
  AdminSignOn sign_on;
  sign_on.ask = AskServerPassword;
  return OpenAdminStore(request.home, request.repository, sign_on);
}

void CreateServerRepository(const Request& request, Console& console) {
  if (!request.group.empty() || request.cost_ops || request.cost_memory) {
    throw AdminError("--group, --ops and --memory-mib are for local repositories, not --server");
  }
  AdminSignOn sign_on;
  if (request.password_stdin) {
    Secret password;
    ReadNewPassword("the server", true, console.in, &password);
    sign_on.password = std::string(password.view());
  } else {
    sign_on.ask = AskServerPassword;
  }
  AdminCreateOptions options;
  options.server_conninfo = request.server_conninfo;
  options.server.insecure_transport = request.insecure_transport;
  options.server.adopt = request.adopt;
  std::unique_ptr<AdminStore> repository =
      CreateAdminStore(request.home, request.repository, options, sign_on);
  WarnRepositoryNameForTools(request.repository, console.err);
  if (request.insecure_transport) {
    console.err << "cawvadmin: warning: repository " << request.repository
                << " allows insecure transport: a server that has not proven who it is may be "
                   "sent the passwords of sign-ons\n";
  }
  std::string path = repository->Info().path;
  Done(request, "created repository " + request.repository + " (" + path + ")",
       {{"repository", request.repository}, {"path", path}, {"kind", "server"}}, console.out,
       {"the server checks each sign-on's password (SCRAM-SHA-256)"});
}

}  // namespace

void CreateRepository(const Request& request, Console& console) {
  if (request.server_conninfo) {
    CreateServerRepository(request, console);
    return;
  }
  if (request.password_stdin) throw AdminError("--password-stdin is for --server");
  if (request.insecure_transport) throw AdminError("--insecure-transport is for --server");
  if (request.adopt) throw AdminError("--adopt is for --server");
  AdminCreateOptions options;
  options.cost = request.cost;
  options.group = request.group;
  std::unique_ptr<AdminStore> repository =
      CreateAdminStore(request.home, request.repository, options);
  WarnRepositoryNameForTools(request.repository, console.err);
  std::string path = RepositoryPath(request.home, request.repository);
  std::string sign_on = SignOnSentence(*repository, request.cost, console.err);
  Done(request, "created repository " + request.repository + " (" + path + ")",
       {{"repository", request.repository},
        {"path", path},
        {"sign_on_seconds", repository->last_hash_seconds()}},
       console.out, {sign_on});
}

void AddUser(const Request& request, Console& console) {
  CheckUserIdForTools(request.user_id);
  // Opened first, so that nobody types a password for a repository that
  // does not exist.
  std::unique_ptr<AdminStore> repository = OpenRepository(request);
  repository->RequireWritable();
  Secret password;
  ReadNewPassword(request.user_id, request.password_stdin, console.in, &password);
  repository->AddUser(request.user_id, password.view());
  WarnPasswordForTools(request.user_id, password.view(), console.err);
  Done(request, "added user " + request.user_id, {{"user", request.user_id}}, console.out);
}

void ChangePassword(const Request& request, Console& console) {
  std::unique_ptr<AdminStore> repository = OpenRepository(request);
  repository->RequireWritable();
  repository->RequireUser(request.user_id);
  Secret password;
  ReadNewPassword(request.user_id, request.password_stdin, console.in, &password);
  repository->SetPassword(request.user_id, password.view());
  WarnPasswordForTools(request.user_id, password.view(), console.err);
  Done(request, "changed the password of user " + request.user_id, {{"user", request.user_id}},
       console.out);
}

void RemoveUser(const Request& request, Console& console) {
  OpenRepository(request)->RemoveUser(request.user_id);
  Done(request, "removed user " + request.user_id, {{"user", request.user_id}}, console.out);
}

void ListUsers(const Request& request, Console& console) {
  PrintNames(request, "USER", OpenRepository(request)->ListUsers(), console.out);
}

void AddClass(const Request& request, Console& console) {
  CheckClassNameForTools(request.class_name);
  OpenRepository(request)->AddClass(request.class_name);
  Done(request, "added class " + request.class_name, {{"class", request.class_name}}, console.out);
}

void RemoveClass(const Request& request, Console& console) {
  std::unique_ptr<AdminStore> repository = OpenRepository(request);
  std::int64_t objects = 0;
  RemoveUnlessInUse([&] { objects = repository->RemoveClass(request.class_name, request.force); },
                    "removes them with it, keeping their history");
  std::string sentence = "removed class " + request.class_name;
  if (objects > 0) sentence += " and its " + Counted(objects, "object", "objects");
  Done(request, sentence, {{"class", request.class_name}, {"objects_removed", objects}},
       console.out);
}

void ListClasses(const Request& request, Console& console) {
  PrintNames(request, "CLASS", OpenRepository(request)->ListClasses(), console.out);
}

void AddStatusText(const Request& request, Console& console) {
  OpenRepository(request)->AddStatusText(request.status_text, request.status_number);
  Done(request,
       "added status text \"" + request.status_text +
           "\" = " + std::to_string(request.status_number),
       {{"text", request.status_text}, {"number", request.status_number}}, console.out);
}

void RemoveStatusText(const Request& request, Console& console) {
  std::unique_ptr<AdminStore> repository = OpenRepository(request);
  RemoveUnlessInUse([&] { repository->RemoveStatusText(request.status_text, request.force); },
                    "removes it all the same; the objects keep their number");
  Done(request, "removed status text " + Quoted(request.status_text),
       {{"text", request.status_text}}, console.out);
}

void ListStatusTexts(const Request& request, Console& console) {
  std::vector<StatusText> texts = OpenRepository(request)->ListStatusTexts();
  if (request.json) {
    json document = json::array();
    for (const StatusText& t : texts) document.push_back({{"text", t.text}, {"number", t.number}});
    PrintJson(document, console.out);
    return;
  }
  Table table({"TEXT", "NUMBER"});
  for (const StatusText& t : texts) table.AddRow({t.text, std::to_string(t.number)});
  PrintTable(table, console.out);
}

void AddObject(const Request& request, Console& console) {
  CheckObjectNameForTools(request.object_name);
  OpenRepository(request)->AddObject(request.class_name, request.object_name, request.severity,
                                     request.status_no);
  Done(request, "added object " + request.object_name + " of class " + request.class_name,
       {{"class", request.class_name},
        {"name", request.object_name},
        {"severity", request.severity},
        {"status_no", request.status_no}},
       console.out);
}

void RemoveObject(const Request& request, Console& console) {
  std::int64_t kept =
      OpenRepository(request)->RemoveObject(request.class_name, request.object_name);
  std::string sentence =
      "removed object " + request.object_name + " of class " + request.class_name;
  if (kept > 0)
    sentence += "; its " + Counted(kept, "change stays", "changes stay") + " in changes";
  Done(request, sentence,
       {{"class", request.class_name}, {"name", request.object_name}, {"history_kept", kept}},
       console.out);
}

void SetObject(const Request& request, Console& console) {
  if (!request.new_severity && !request.new_status_no && !request.new_status_text) {
    throw AdminError("nothing to set: give --severity, --status-text or --status-no");
  }
  std::unique_ptr<AdminStore> repository = OpenRepository(request);
  repository->RequireWritable();
  std::optional<std::int32_t> status_no = request.new_status_no;
  if (request.new_status_text) status_no = repository->StatusNumber(*request.new_status_text);
  ObjectInfo object = repository->SetObject(request.class_name, request.object_name,
                                            request.new_severity, status_no, OperatingSystemUser());
  std::string sentence = "set object " + request.object_name + " of class " + request.class_name +
                         ": severity " + SeverityLabel(object.severity) + ", status " +
                         StatusLabel(object.status_no, object.status_text);
  Done(request, sentence, {{"object", ObjectJson(object)}}, console.out);
}

void ShowObject(const Request& request, Console& console) {
  ObjectInfo object = OpenRepository(request)->GetObject(request.class_name, request.object_name);
  if (request.json) {
    PrintJson(ObjectJson(object), console.out);
  } else {
    PrintObject(object, console.out);
  }
}

void ListObjects(const Request& request, Console& console) {
  ObjectFilter filter = request.object_filter;
  filter.class_name = request.class_filter;
  std::vector<ObjectInfo> objects = OpenRepository(request)->ListObjects(filter);
  if (!request.json) {
    PrintObjects(objects, StandardOutputStyle(), console.out);
    return;
  }
  json document = json::array();
  for (const ObjectInfo& object : objects) document.push_back(ObjectJson(object));
  PrintJson(document, console.out);
}

void ShowHistory(const Request& request, Console& console) {
  std::vector<HistoryEntry> history =
      OpenRepository(request)->History(request.class_name, request.object_name);
  if (request.json) {
    PrintJson(HistoryJson(history), console.out);
    return;
  }
  Table table({"AT", "BY", "SEVERITY", "STATUS"});
  table.KeepUncut(0);
  for (const HistoryEntry& entry : history) {
    table.AddRow({entry.at, entry.by, SeverityLabel(entry.severity),
                  StatusLabel(entry.status_no, entry.status_text)});
  }
  PrintTable(table, console.out);
}

void ShowChanges(const Request& request, Console& console) {
  ChangeFilter filter = request.change_filter;
  filter.class_name = request.class_filter;
  std::vector<ChangeEntry> changes = OpenRepository(request)->Changes(filter);
  if (request.json) {
    json document = json::array();
    for (const ChangeEntry& c : changes) {
      document.push_back({
          {"at", c.at},
          {"by", c.by},
          {"class", c.class_name},
          {"name", c.object_name},
          {"removed", c.removed},
          {"severity_before", OptionalJson(c.severity_before)},
          {"severity_name_before",
           c.severity_before ? json(SeverityName(*c.severity_before)) : json(nullptr)},
          {"severity", c.severity},
          {"severity_name", SeverityName(c.severity)},
          {"status_no_before", OptionalJson(c.status_before)},
          {"status_text_before", OptionalJson(c.status_text_before)},
          {"status_no", c.status_no},
          {"status_text", OptionalJson(c.status_text)},
      });
    }
    PrintJson(document, console.out);
    return;
  }
  Table table({"AT", "BY", "CLASS", "NAME", "SEVERITY", "STATUS"});
  table.KeepUncut(0);
  for (const ChangeEntry& c : changes) {
    std::string severity_before = c.severity_before ? SeverityLabel(*c.severity_before) : "?";
    std::string status_before =
        c.status_before ? StatusLabel(*c.status_before, c.status_text_before) : "?";
    table.AddRow({c.at, c.by, c.class_name,
                  c.removed ? c.object_name + " (removed)" : c.object_name,
                  severity_before + " -> " + SeverityLabel(c.severity),
                  status_before + " -> " + StatusLabel(c.status_no, c.status_text)});
  }
  PrintTable(table, console.out);
}

void ShowSummary(const Request& request, Console& console) {
  std::optional<std::string_view> filter;
  if (request.class_filter) filter = *request.class_filter;
  std::vector<ClassCounts> classes = OpenRepository(request)->CountBySeverity(filter);
  if (request.json) {
    PrintJson(SummaryJson(classes), console.out);
  } else {
    PrintSummary(classes, StandardOutputStyle(), console.out);
  }
}

void ShowInfo(const Request& request, Console& console) {
  RepositoryInfo info = OpenRepository(request)->Info();
  // A server keeps its own password cost, and its size is the database's.
  bool server = info.kind == "server";
  if (request.json) {
    json document = {{"name", info.name},
                     {"kind", info.kind},
                     {"path", info.path},
                     {"schema_version", info.schema_version},
                     {"password_check", info.password_check}};
    if (server) {
      document["insecure_transport"] = info.insecure_transport;
    } else {
      document["password_ops"] = info.cost.ops;
      document["password_memory_bytes"] = info.cost.memory;
    }
    document.update({{"read_only", info.read_only},
                     {"users", info.users},
                     {"classes", info.classes},
                     {"objects", info.objects},
                     {"status_texts", info.status_texts},
                     {"history_rows", info.history_rows},
                     {"size_bytes", info.size_bytes}});
    PrintJson(document, console.out);
    return;
  }
  console.out << "name:           " << TerminalText(info.name) << '\n'
              << "kind:           " << info.kind << '\n'
              << "path:           " << TerminalText(info.path) << '\n'
              << "schema version: " << info.schema_version << '\n';
  if (server) {
    console.out << "password check: by the server (SCRAM-SHA-256)\n"
                << "transport:      "
                << (info.insecure_transport ? "insecure allowed (insecure_transport)"
                                            : "only to a server that proves who it is")
                << '\n';
  } else {
    console.out << "password cost:  " << CostLabel(info.cost) << '\n';
  }
  console.out << "access:         " << (info.read_only ? "read-only" : "read-write") << '\n'
              << "users:          " << info.users << '\n'
              << "classes:        " << info.classes << '\n'
              << "objects:        " << info.objects << '\n'
              << "status texts:   " << info.status_texts << '\n'
              << "history rows:   " << info.history_rows << '\n'
              << (server ? "database size:  " : "size on disk:   ") << info.size_bytes
              << " bytes\n";
}

void ListRepositories(const Request& request, Console& console) {
  std::vector<RepositoryEntry> repositories = cawv::ListRepositories(request.home);
  if (request.json) {
    json document = json::array();
    for (const RepositoryEntry& r : repositories) {
      document.push_back({{"name", r.name},
                          {"kind", r.kind},
                          {"path", r.path},
                          {"size_bytes", r.size_bytes ? json(*r.size_bytes) : json(nullptr)}});
    }
    PrintJson(document, console.out);
    return;
  }
  Table table({"NAME", "KIND", "SIZE", "PATH"});
  for (const RepositoryEntry& r : repositories) {
    table.AddRow({r.name, r.kind, r.size_bytes ? std::to_string(*r.size_bytes) : "-", r.path});
  }
  PrintTable(table, console.out);
}

void BackUp(const Request& request, Console& console) {
  OpenRepository(request)->Backup(request.backup_file);
  Done(request, "backed up repository " + request.repository + " to " + request.backup_file,
       {{"repository", request.repository}, {"file", request.backup_file}}, console.out);
}

void PruneHistory(const Request& request, Console& console) {
  std::unique_ptr<AdminStore> repository = OpenRepository(request);
  std::int64_t pruned = request.prune_before ? repository->PruneHistoryBefore(*request.prune_before)
                                             : repository->PruneHistoryKeeping(*request.prune_keep);
  Done(request, "pruned " + Counted(pruned, "history row", "history rows"), {{"pruned", pruned}},
       console.out);
}

void SetCost(const Request& request, Console& console) {
  std::unique_ptr<AdminStore> repository = OpenRepository(request);
  PasswordCost cost = repository->Info().cost;
  if (request.cost_ops) cost.ops = *request.cost_ops;
  if (request.cost_memory) cost.memory = *request.cost_memory;
  repository->SetCost(cost);
  std::string sign_on = SignOnSentence(*repository, cost, console.err);
  Done(request, "set the password cost of repository " + request.repository,
       {{"repository", request.repository},
        {"password_ops", cost.ops},
        {"password_memory_bytes", cost.memory},
        {"sign_on_seconds", repository->last_hash_seconds()}},
       console.out, {sign_on, "each user's password moves to it at that user's next sign-on"});
}

void ImportObjects(const Request& request, Console& console) {
  std::unique_ptr<AdminStore> repository = OpenRepository(request);
  InputFile input(request.input_file);
  ProgressBar progress(input.size(), ProgressBar::StandardErrorWriter());
  std::unique_ptr<AdminStore::Import> import = repository->StartImport(request.create_classes);
  ReadObjects(
      input, ObjectFormatNamed(request.format),
      [&import](const ObjectRecord& object) {
        CheckObjectNameForTools(object.name);
        CheckClassNameForTools(object.class_name);
        import->Add(object);
      },
      progress);
  import->Commit();
  progress.End();
  std::int64_t imported = import->objects_added();
  std::int64_t created = import->classes_created();
  std::string sentence = "imported " + Counted(imported, "object", "objects");
  if (created > 0) sentence += ", created " + Counted(created, "class", "classes");
  Done(request, sentence, {{"imported", imported}, {"classes_created", created}}, console.out);
}

void ExportObjects(const Request& request, Console& console) {
  std::optional<std::string_view> filter;
  if (request.class_filter) filter = *request.class_filter;
  ObjectWriter writer(ObjectFormatNamed(request.format), console.out);
  OpenRepository(request)->ForEachObject(
      filter, [&writer](const ObjectRecord& object) { writer.Write(object); });
  writer.Finish();
}

void CheckRepository(const Request& request, Console& console) {
  std::unique_ptr<AdminStore> repository = OpenRepository(request);
  std::vector<CheckResult> results = repository->Check();
  std::size_t found = 0;
  for (const CheckResult& result : results) found += result.findings.size();
  console.failed = found > 0;
  if (request.json) {
    json checks = json::array();
    json findings = json::array();
    for (const CheckResult& result : results) {
      checks.push_back({{"check", result.check},
                        {"sound", result.findings.empty()},
                        {"note", result.findings.empty() ? json(result.note) : json(nullptr)}});
      for (const std::string& finding : result.findings) {
        findings.push_back({{"check", result.check}, {"finding", finding}});
      }
    }
    PrintJson({{"repository", request.repository},
               {"sound", found == 0},
               {"checks", checks},
               {"findings", findings}},
              console.out);
    return;
  }
  for (const CheckResult& result : results) {
    if (result.findings.empty()) {
      console.out << "ok       " << result.check
                  << (result.note == "ok" ? "" : ": " + TerminalText(result.note)) << '\n';
    }
    for (const std::string& finding : result.findings) {
      console.out << "finding  " << result.check << ": " << TerminalText(finding) << '\n';
    }
  }
  console.out << "repository " << TerminalText(request.repository)
              << (found == 0 ? " is sound"
                             : " is not sound: " +
                                   Counted(static_cast<std::int64_t>(found), "finding", "findings"))
              << '\n';
}

}  // namespace cawv::admin
