#include "commands.h"

#include <string>
#include <vector>

#include "input_file.h"
#include "object_reader.h"
#include "object_writer.h"
#include "output.h"
#include "password_input.h"
#include "progress_bar.h"

namespace cawv::admin {
namespace {

using nlohmann::json;

// A mutation's report: its sentence, or {"ok": true, ...} with `fields`.
void Done(const Request& request, const std::string& sentence, json fields, std::ostream& out) {
  if (request.json) {
    json document = {{"ok", true}};
    document.update(fields);
    PrintJson(document, out);
  } else {
    out << TerminalText(sentence) << '\n';  // it quotes names as they were given
  }
}

void PrintNames(const Request& request, const char* header, const std::vector<std::string>& names,
                std::ostream& out) {
  if (request.json) {
    PrintJson(names, out);
    return;
  }
  Table table({header});
  for (const std::string& name : names) table.AddRow({name});
  table.Print(out);
}

std::string Counted(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

void CreateRepository(const Request& request, std::istream&, std::ostream& out) {
  LocalRepository::Create(request.repository, request.cost, request.group);
  std::string path = RepositoryPath(request.repository);
  Done(request, "created repository " + request.repository + " (" + path + ")",
       {{"repository", request.repository}, {"path", path}}, out);
}

void AddUser(const Request& request, std::istream& in, std::ostream& out) {
  // Opened first, so that nobody types a password for a repository that
  // does not exist.
  LocalRepository repository = LocalRepository::Open(request.repository);
  repository.RequireWritable();
  Secret password;
  ReadNewPassword(request.user_id, request.password_stdin, in, &password);
  repository.AddUser(request.user_id, password.view());
  Done(request, "added user " + request.user_id, {{"user", request.user_id}}, out);
}

void ChangePassword(const Request& request, std::istream& in, std::ostream& out) {
  LocalRepository repository = LocalRepository::Open(request.repository);
  repository.RequireWritable();
  Secret password;
  ReadNewPassword(request.user_id, request.password_stdin, in, &password);
  repository.SetPassword(request.user_id, password.view());
  Done(request, "changed the password of user " + request.user_id, {{"user", request.user_id}},
       out);
}

void RemoveUser(const Request& request, std::istream&, std::ostream& out) {
  LocalRepository::Open(request.repository).RemoveUser(request.user_id);
  Done(request, "removed user " + request.user_id, {{"user", request.user_id}}, out);
}

void ListUsers(const Request& request, std::istream&, std::ostream& out) {
  PrintNames(request, "USER", LocalRepository::Open(request.repository).ListUsers(), out);
}

void AddClass(const Request& request, std::istream&, std::ostream& out) {
  LocalRepository::Open(request.repository).AddClass(request.class_name);
  Done(request, "added class " + request.class_name, {{"class", request.class_name}}, out);
}

void ListClasses(const Request& request, std::istream&, std::ostream& out) {
  PrintNames(request, "CLASS", LocalRepository::Open(request.repository).ListClasses(), out);
}

void AddStatusText(const Request& request, std::istream&, std::ostream& out) {
  LocalRepository::Open(request.repository)
      .AddStatusText(request.status_text, request.status_number);
  Done(request,
       "added status text \"" + request.status_text +
           "\" = " + std::to_string(request.status_number),
       {{"text", request.status_text}, {"number", request.status_number}}, out);
}

void ListStatusTexts(const Request& request, std::istream&, std::ostream& out) {
  std::vector<StatusText> texts = LocalRepository::Open(request.repository).ListStatusTexts();
  if (request.json) {
    json document = json::array();
    for (const StatusText& t : texts) document.push_back({{"text", t.text}, {"number", t.number}});
    PrintJson(document, out);
    return;
  }
  Table table({"TEXT", "NUMBER"});
  for (const StatusText& t : texts) table.AddRow({t.text, std::to_string(t.number)});
  table.Print(out);
}

void AddObject(const Request& request, std::istream&, std::ostream& out) {
  LocalRepository::Open(request.repository)
      .AddObject(request.class_name, request.object_name, request.severity, request.status_no);
  Done(request, "added object " + request.object_name + " of class " + request.class_name,
       {{"class", request.class_name},
        {"name", request.object_name},
        {"severity", request.severity},
        {"status_no", request.status_no}},
       out);
}

void ShowObject(const Request& request, std::istream&, std::ostream& out) {
  ObjectInfo object =
      LocalRepository::Open(request.repository).GetObject(request.class_name, request.object_name);
  if (request.json) {
    PrintJson(ObjectJson(object), out);
  } else {
    PrintObject(object, out);
  }
}

void ListObjects(const Request& request, std::istream&, std::ostream& out) {
  std::optional<std::string_view> filter;
  if (request.class_filter) filter = *request.class_filter;
  std::vector<ObjectInfo> objects = LocalRepository::Open(request.repository).ListObjects(filter);
  if (!request.json) {
    PrintObjects(objects, out);
    return;
  }
  json document = json::array();
  for (const ObjectInfo& object : objects) document.push_back(ObjectJson(object));
  PrintJson(document, out);
}

void ShowHistory(const Request& request, std::istream&, std::ostream& out) {
  std::vector<HistoryEntry> history =
      LocalRepository::Open(request.repository).History(request.class_name, request.object_name);
  if (request.json) {
    PrintJson(HistoryJson(history), out);
    return;
  }
  Table table({"AT", "BY", "SEVERITY", "STATUS"});
  for (const HistoryEntry& entry : history) {
    table.AddRow(
        {entry.at, entry.by, SeverityLabel(entry.severity), std::to_string(entry.status_no)});
  }
  table.Print(out);
}

void ImportObjects(const Request& request, std::istream&, std::ostream& out) {
  LocalRepository repository = LocalRepository::Open(request.repository);
  InputFile input(request.input_file);
  ProgressBar progress(input.size(), ProgressBar::StandardErrorWriter());
  LocalRepository::ObjectImport import = repository.BeginImport(request.create_classes);
  ReadObjects(
      input, ObjectFormatNamed(request.format),
      [&import](const ObjectRecord& object) { import.Add(object); }, progress);
  import.Commit();
  progress.End();
  std::int64_t imported = import.objects_added();
  std::int64_t created = import.classes_created();
  std::string sentence = "imported " + Counted(imported, "object", "objects");
  if (created > 0) sentence += ", created " + Counted(created, "class", "classes");
  Done(request, sentence, {{"imported", imported}, {"classes_created", created}}, out);
}

void ExportObjects(const Request& request, std::istream&, std::ostream& out) {
  std::optional<std::string_view> filter;
  if (request.class_filter) filter = *request.class_filter;
  ObjectWriter writer(ObjectFormatNamed(request.format), out);
  LocalRepository::Open(request.repository)
      .ForEachObject(filter, [&writer](const ObjectRecord& object) { writer.Write(object); });
  writer.Finish();
}

}  // namespace cawv::admin
