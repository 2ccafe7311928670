/*
 * Carries out the cawvadmin commands: a command opens an AdminStore for the repository in
 * CommonOptions, calls it and reports on the Console, as text or, with --json, as a document. Done
 * reports a change, PrintNames a column of names, and Stream writes entries while the store is
 * still visiting them. Errors leave as exceptions, so a change is reported only after the store
 * call has returned and a failed one prints no success. Warnings go to console.err, which keeps
 * the JSON on console.out parseable. Local and server repositories take separate paths only in
 * creation and in the text of ShowInfo.
 */
#include "commands.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "admin_error.h"
#include "errors.h"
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
// with --json the document of output.h.
void Done(const CommonOptions& common, const std::string& sentence, const json& report,
          std::ostream& out, const std::vector<std::string>& notes = {}) {
  // With --json neither the sentence nor the notes are printed, so whatever a script needs has to
  // be in report as well.
  if (common.json) {
    PrintJson(report, out);
    return;
  }
  out << TerminalText(sentence) << '\n';  // it quotes names as they were given
  for (const std::string& note : notes) out << TerminalText(note) << '\n';
}

// A table of one column under header, or the same names as JSON. The caller has the whole list
// before anything is printed, so a failing store call leaves out untouched.
void PrintNames(const CommonOptions& common, const char* header,
                const std::vector<std::string>& names, std::ostream& out) {
  if (common.json) {
    PrintJson(NamesJson(names), out);
    return;
  }
  Table table({header});
  for (const std::string& name : names) table.AddRow({name});
  table.Print(out, common.style);
}

// The entries that `visit` hands over, each written as it comes: a table,
// or with --json an array.
template <typename Entry, typename Visit>
void Stream(const CommonOptions& common, std::ostream& out, Visit visit,
            StreamedTable (*table_of)(const OutputStyle&, std::ostream&),
            void (*row_of)(const Entry&, std::vector<std::string>*),
            void (*add_to)(JsonArrayWriter&, const Entry&)) {
  // The lambda is what the store calls for each entry. Finish runs only when visit returns
  // normally: an exception from the store passes through here with the entries so far already
  // handed to the writer.
  if (common.json) {
    JsonArrayWriter writer(out);
    visit([&](const Entry& entry) { add_to(writer, entry); });
    writer.Finish();
    return;
  }
  StreamedTable table = table_of(common.style, out);
  // One vector serves all rows, so row_of has to replace what the previous entry left in it;
  // appending would make each row longer than the last.
  std::vector<std::string> cells;
  visit([&](const Entry& entry) {
    row_of(entry, &cells);
    table.AddRow(cells);
  });
  table.Finish();
}

// Only a count of exactly 1 takes the singular: 0 gives "0 objects", 1 gives "1 object".
std::string Counted(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "2 passes, 19 MiB"
std::string CostLabel(const PasswordCost& cost) {
  // Memory is held in bytes and shown in MiB only when nothing is lost by it: 19922944 is 19 *
  // 1048576 and prints as "19 MiB", while 1500000 is no multiple and prints as "1500000 bytes".
  std::string memory = cost.memory % (1u << 20) == 0 ? std::to_string(cost.memory >> 20) + " MiB"
                                                     : std::to_string(cost.memory) + " bytes";
  return Counted(static_cast<std::int64_t>(cost.ops), "pass", "passes") + ", " + memory;
}

// "21 ms", "1.4 s"
std::string DurationLabel(double seconds) {
  char text[32];
  // The unit is chosen before rounding: 0.021 gives "21 ms" and 1.44 gives "1.4 s", but 0.9996 is
  // still below 1 and gives "1000 ms".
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
  // The time belongs to the store's latest password hash, so this is called after the store was
  // created or given its new cost, never before. The cost parameter only labels that time; it does
  // not influence it.
  double seconds = repository.last_hash_seconds();
  // The warning goes out as a side effect of building the sentence, so it appears with --json too,
  // where Done drops the sentence itself. Exactly one second does not warn.
  if (seconds > 1) {
    err << "cawvadmin: warning: one sign-on takes " << DurationLabel(seconds)
        << " at this cost; Calvorn2 and Wrenfold pay it on every run\n";
  }
  return "one sign-on takes about " + DurationLabel(seconds) + " at this cost (" + CostLabel(cost) +
         ")";
}

// Who makes an operator's change: the user this process runs as.
std::string OperatingSystemUser() {
  // getpwuid_r puts the strings that entry points to into this buffer, so it must live until the
  // name has been copied into the returned string.
  std::vector<char> buffer(kAccountEntryBufferSize);
  struct passwd entry;
  struct passwd* found = nullptr;
  // A return of 0 does not mean that there is an entry: for an unknown user the call succeeds and
  // leaves found null. The effective user id is looked up, so a process running under another
  // identity is recorded as that one.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  // With no usable account name the number stands in, for instance "uid 1000", so a change is
  // never recorded with an empty author.
  return "uid " + std::to_string(geteuid());
}

// An InUseError says what is in use; the command line says how to go on.
template <typename Remove>
void RemoveUnlessInUse(Remove remove, const char* force_does) {
  // Only InUseError is turned into advice; other failures pass unchanged. force_does completes the
  // sentence, as in "...; --force removes them with it, keeping their history", so it has to begin
  // with a verb in the third person.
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
  // No terminal means nobody to ask, as in a cron job. The empty optional tells the caller that no
  // password was given, which differs from an empty one that was typed.
  if (!terminal) return std::nullopt;
  Secret password;
  terminal->Ask("Password for the server: ", &password);
  return std::string(password.view());
}

// How every command but create signs on to a server repository: its
// --password-stdin is the password of the user it adds or changes.
std::unique_ptr<AdminStore> OpenRepository(const CommonOptions& common) {
  AdminSignOn sign_on;
  // The function itself is handed over, not its result: nothing is asked here, and the prompt
  // appears only if opening the store calls it.
  sign_on.ask = AskServerPassword;
  return OpenAdminStore(common.home, common.repository, sign_on);
}

// The same for a listing, which changes nothing: what a completion runs,
// so that it never writes (nor upgrades) a repository.
std::unique_ptr<AdminStore> OpenRepositoryForReading(const CommonOptions& common) {
  AdminSignOn sign_on;
  sign_on.ask = AskServerPassword;
  return OpenAdminStoreForReading(common.home, common.repository, sign_on);
}

// The --server half of CreateRepository, which calls it only when server_conninfo is set.
void CreateServerRepository(const CommonOptions& common, const CreateOptions& options,
                            Console& console) {
  // Options that have no effect on a server are refused instead of ignored. For the two cost
  // options it is their presence that counts, so even --ops 0 is refused here.
  if (!options.group.empty() || options.cost.ops || options.cost.memory_mib) {
    throw AdminError("--group, --ops and --memory-mib are for local repositories, not --server");
  }
  AdminSignOn sign_on;
  // The password has one source: with --password-stdin it is read now and ask stays unset, so the
  // terminal is not used; otherwise ask is set and password stays unset.
  if (options.password_stdin) {
    Secret password;
    ReadNewPassword("the server", true, console.in, &password);
    sign_on.password = std::string(password.view());
  } else {
    sign_on.ask = AskServerPassword;
  }
  AdminCreateOptions create;
  create.server_conninfo = options.server_conninfo;
  create.server.insecure_transport = options.insecure_transport;
  create.server.adopt = options.adopt;
  std::unique_ptr<AdminStore> repository =
      CreateAdminStore(common.home, common.repository, create, sign_on);
  // Warnings wait until the repository exists, so a failed creation reports its error alone.
  WarnRepositoryNameForTools(common.repository, console.err);
  if (options.insecure_transport) {
    console.err << "cawvadmin: warning: repository " << common.repository
                << " allows insecure transport: a server that has not proven who it is may be "
                   "sent the passwords of sign-ons\n";
  }
  // The path comes from the store here, whereas CreateRepository works out a local one with
  // RepositoryPath.
  std::string path = repository->Info().path;
  Done(common, "created repository " + common.repository + " (" + path + ")",
       ServerCreatedJson(common.repository, path), console.out,
       {"the server checks each sign-on's password (SCRAM-SHA-256)"});
}

}  // namespace

// base is a copy, so the caller's cost stays as it was. Memory is given in MiB and kept in bytes:
// 19 << 20 is 19922944. What base holds decides the meaning of an omitted option: defaults in
// CreateRepository, the current cost in SetCost.
PasswordCost CostOptions::Applied(PasswordCost base) const {
  if (ops) base.ops = *ops;
  if (memory_mib) base.memory = *memory_mib << 20;
  return base;
}

// Creates a local repository, or hands over to CreateServerRepository when a server is named.
// Either way the options of the other kind are refused before anything is created.
void CreateRepository(const CommonOptions& common, const CreateOptions& options, Console& console) {
  if (options.server_conninfo) {
    CreateServerRepository(common, options, console);
    return;
  }
  if (options.password_stdin) throw AdminError("--password-stdin is for --server");
  if (options.insecure_transport) throw AdminError("--insecure-transport is for --server");
  if (options.adopt) throw AdminError("--adopt is for --server");
  AdminCreateOptions create;
  // A default PasswordCost fills in whatever --ops and --memory-mib leave out.
  create.cost = options.cost.Applied(PasswordCost{});
  create.group = options.group;
  std::unique_ptr<AdminStore> repository = CreateAdminStore(common.home, common.repository, create);
  WarnRepositoryNameForTools(common.repository, console.err);
  std::string path = RepositoryPath(common.home, common.repository);
  // Built before Done because it may write its warning, which then precedes the report.
  std::string sign_on = SignOnSentence(*repository, create.cost, console.err);
  Done(common, "created repository " + common.repository + " (" + path + ")",
       CreatedJson(common.repository, path, repository->last_hash_seconds()), console.out,
       {sign_on});
}

void AddUser(const CommonOptions& common, const UserOptions& options, Console& console) {
  CheckUserIdForTools(options.user_id);
  // Opened first, so that nobody types a password for a repository that
  // does not exist.
  std::unique_ptr<AdminStore> repository = OpenRepository(common);
  // Asked before the password for the same reason: a read-only repository fails before anybody
  // types.
  repository->RequireWritable();
  Secret password;
  ReadNewPassword(options.user_id, options.password_stdin, console.in, &password);
  repository->AddUser(options.user_id, password.view());
  // Comes after AddUser, so a password the store refused draws no warning. The warning does not
  // undo the change: the user is already added.
  WarnPasswordForTools(options.user_id, password.view(), console.err);
  Done(common, "added user " + options.user_id, UserJson(options.user_id), console.out);
}

// Everything that can fail without the password is tried first: opening, write access and the
// user's existence. Only then is the new password read, from standard input or from the user.
void ChangePassword(const CommonOptions& common, const UserOptions& options, Console& console) {
  std::unique_ptr<AdminStore> repository = OpenRepository(common);
  repository->RequireWritable();
  repository->RequireUser(options.user_id);
  Secret password;
  ReadNewPassword(options.user_id, options.password_stdin, console.in, &password);
  repository->SetPassword(options.user_id, password.view());
  WarnPasswordForTools(options.user_id, password.view(), console.err);
  Done(common, "changed the password of user " + options.user_id, UserJson(options.user_id),
       console.out);
}

void RemoveUser(const CommonOptions& common, const UserOptions& options, Console& console) {
  // The store is a temporary that is gone at the end of this statement, so it is already closed
  // when the report is printed.
  OpenRepository(common)->RemoveUser(options.user_id);
  Done(common, "removed user " + options.user_id, UserJson(options.user_id), console.out);
}

void ListUsers(const CommonOptions& common, Console& console) {
  PrintNames(common, "USER", OpenRepository(common)->ListUsers(), console.out);
}

void AddClass(const CommonOptions& common, const ClassOptions& options, Console& console) {
  // The name is checked before the repository is opened, so a refused name costs no sign-on.
  CheckClassNameForTools(options.class_name);
  OpenRepository(common)->AddClass(options.class_name);
  Done(common, "added class " + options.class_name, ClassJson(options.class_name), console.out);
}

void RemoveClass(const CommonOptions& common, const ClassOptions& options, Console& console) {
  std::unique_ptr<AdminStore> repository = OpenRepository(common);
  // Filled by the lambda through its reference capture. When the class is in use and --force is
  // missing, RemoveUnlessInUse throws and the report below is never reached.
  std::int64_t objects = 0;
  RemoveUnlessInUse([&] { objects = repository->RemoveClass(options.class_name, options.force); },
                    "removes them with it, keeping their history");
  std::string sentence = "removed class " + options.class_name;
  // For example "removed class PUMP and its 1 object"; a class without objects gets the short
  // sentence.
  if (objects > 0) sentence += " and its " + Counted(objects, "object", "objects");
  Done(common, sentence, ClassRemovedJson(options.class_name, objects), console.out);
}

void ListClasses(const CommonOptions& common, Console& console) {
  // Opened for reading, as in ListObjects; the temporary store lives until PrintNames has
  // returned.
  PrintNames(common, "CLASS", OpenRepositoryForReading(common)->ListClasses(), console.out);
}

void AddStatusText(const CommonOptions& common, const StatusTextOptions& options,
                   Console& console) {
  OpenRepository(common)->AddStatusText(options.text, options.number);
  Done(common, "added status text \"" + options.text + "\" = " + std::to_string(options.number),
       StatusTextJson(options.text, options.number), console.out);
}

void RemoveStatusText(const CommonOptions& common, const StatusTextOptions& options,
                      Console& console) {
  std::unique_ptr<AdminStore> repository = OpenRepository(common);
  // --force goes to the store, which decides whether use is an obstacle; only its refusal comes
  // back here to be given the hint.
  RemoveUnlessInUse([&] { repository->RemoveStatusText(options.text, options.force); },
                    "removes it all the same; the objects keep their number");
  Done(common, "removed status text " + Quoted(options.text), StatusTextRemovedJson(options.text),
       console.out);
}

void ListStatusTexts(const CommonOptions& common, Console& console) {
  // The texts are fetched as a whole before output starts, so unlike the streamed listings this
  // one cannot fail halfway through its table.
  std::vector<StatusText> texts = OpenRepository(common)->ListStatusTexts();
  if (common.json) {
    PrintJson(StatusTextsJson(texts), console.out);
    return;
  }
  Table table({"TEXT", "NUMBER"});
  for (const StatusText& t : texts) table.AddRow({t.text, std::to_string(t.number)});
  table.Print(console.out, common.style);
}

void AddObject(const CommonOptions& common, const ObjectAddOptions& options, Console& console) {
  const ObjectOptions& object = options.object;
  CheckObjectNameForTools(object.name);
  OpenRepository(common)->AddObject(object.class_name, object.name, options.severity,
                                    options.status_no);
  Done(common, "added object " + object.name + " of class " + object.class_name,
       ObjectAddedJson(object.class_name, object.name, options.severity, options.status_no),
       console.out);
}

void RemoveObject(const CommonOptions& common, const ObjectOptions& options, Console& console) {
  // The store returns how many changes of the object remain recorded after the removal. They are
  // mentioned only if there are some, as in "its 1 change stays in changes" or "its 3 changes stay
  // in changes".
  std::int64_t kept = OpenRepository(common)->RemoveObject(options.class_name, options.name);
  std::string sentence = "removed object " + options.name + " of class " + options.class_name;
  if (kept > 0)
    sentence += "; its " + Counted(kept, "change stays", "changes stay") + " in changes";
  Done(common, sentence, ObjectRemovedJson(options.class_name, options.name, kept), console.out);
}

void SetObject(const CommonOptions& common, const ObjectSetOptions& options, Console& console) {
  // Tested before the repository is opened, so an empty request needs no sign-on. Presence counts,
  // not value: --severity 0 is something to set.
  if (!options.severity && !options.status_no && !options.status_text) {
    throw AdminError("nothing to set: give --severity, --status-text or --status-no");
  }
  std::unique_ptr<AdminStore> repository = OpenRepository(common);
  repository->RequireWritable();
  // The store takes numbers only, so a status text is first translated to its number. If both
  // forms arrive, the text wins, since it overwrites the copy made here. An option that was not
  // given stays empty on its way to SetObject.
  std::optional<std::int32_t> status_no = options.status_no;
  if (options.status_text) status_no = repository->StatusNumber(*options.status_text);
  const ObjectOptions& target = options.object;
  ObjectInfo object = repository->SetObject(target.class_name, target.name, options.severity,
                                            status_no, OperatingSystemUser());
  // The sentence is made from the object that SetObject returned, not from the options, so it
  // names both severity and status even if only one was given.
  std::string sentence = "set object " + target.name + " of class " + target.class_name +
                         ": severity " + SeverityLabel(object.severity) + ", status " +
                         StatusLabel(object.status_no, object.status_text);
  Done(common, sentence, ObjectSetJson(object), console.out);
}

void ShowObject(const CommonOptions& common, const ObjectOptions& options, Console& console) {
  ObjectInfo object = OpenRepository(common)->GetObject(options.class_name, options.name);
  if (common.json) {
    PrintJson(ObjectJson(object), console.out);
  } else {
    PrintObject(object, console.out);
  }
}

void ListObjects(const CommonOptions& common, const ObjectListOptions& options, Console& console) {
  // Kept in a local because the visit runs inside Stream and the lambda refers to the store; it
  // must outlive that call.
  std::unique_ptr<AdminStore> repository = OpenRepositoryForReading(common);
  // Entry is spelled out because the lambda does not reveal it. It also picks the right AddObject:
  // the name belongs to the command above as well, and only the overload taking a JsonArrayWriter
  // and an ObjectInfo fits the parameter.
  Stream<ObjectInfo>(
      common, console.out,
      [&](const auto& visit) { repository->VisitObjects(options.filter, visit); }, ObjectTable,
      ObjectRow, AddObject);
}

void ShowHistory(const CommonOptions& common, const ObjectOptions& options, Console& console) {
  std::unique_ptr<AdminStore> repository = OpenRepository(common);
  // Same path as ListObjects: Stream passes its row lambda to the visit lambda, which forwards it
  // to the store, so each history entry goes from the store to the output without a list in
  // between.
  Stream<HistoryEntry>(
      common, console.out,
      [&](const auto& visit) { repository->VisitHistory(options.class_name, options.name, visit); },
      HistoryTable, HistoryRow, AddHistory);
}

void ShowChanges(const CommonOptions& common, const ChangesOptions& options, Console& console) {
  std::unique_ptr<AdminStore> repository = OpenRepository(common);
  Stream<ChangeEntry>(
      common, console.out,
      [&](const auto& visit) { repository->VisitChanges(options.filter, visit); }, ChangeTable,
      ChangeRow, AddChange);
}

void ShowSummary(const CommonOptions& common, const SummaryOptions& options, Console& console) {
  // The view points into options, which outlives the call, so no copy is needed. Without a class
  // it stays empty and CountBySeverity gets no filter.
  std::optional<std::string_view> filter;
  if (options.class_name) filter = *options.class_name;
  std::vector<ClassCounts> classes = OpenRepository(common)->CountBySeverity(filter);
  if (common.json) {
    PrintJson(SummaryJson(classes), console.out);
  } else {
    PrintSummary(classes, common.style, console.out);
  }
}

void ShowInfo(const CommonOptions& common, Console& console) {
  RepositoryInfo info = OpenRepository(common)->Info();
  if (common.json) {
    PrintJson(InfoJson(info), console.out);
    return;
  }
  // A server keeps its own password cost, and its size is the database's.
  bool server = info.kind == "server";
  console.out << "name:           " << TerminalText(info.name) << '\n'
              << "kind:           " << info.kind << '\n'
              << "path:           " << TerminalText(info.path) << '\n'
              << "schema version: " << info.schema_version << '\n';
  // One line of the layout depends on the kind: a local repository shows its hash cost, a server
  // shows who checks passwords and which transport is allowed. The lines after it are shared but
  // for the label of the size.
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

void ListRepositories(const CommonOptions& common, Console& console) {
  // The cawv:: is needed: without it the name finds this very function in cawv::admin, which hides
  // the one outside and takes other arguments.
  std::vector<RepositoryEntry> repositories = cawv::ListRepositories(common.home);
  if (common.json) {
    PrintJson(RepositoriesJson(repositories), console.out);
    return;
  }
  Table table({"NAME", "KIND", "SIZE", "PATH"});
  for (const RepositoryEntry& r : repositories) {
    // The size is optional; an entry without one shows "-", so that an unknown size is not taken
    // for 0.
    table.AddRow({r.name, r.kind, r.size_bytes ? std::to_string(*r.size_bytes) : "-", r.path});
  }
  table.Print(console.out, common.style);
}

void BackUp(const CommonOptions& common, const BackupOptions& options, Console& console) {
  OpenRepository(common)->Backup(options.file);
  Done(common, "backed up repository " + common.repository + " to " + options.file,
       BackupJson(common.repository, options.file), console.out);
}

void PruneHistory(const CommonOptions& common, const PruneOptions& options, Console& console) {
  std::unique_ptr<AdminStore> repository = OpenRepository(common);
  // One of the two must be set, as PruneOptions says. If both were, before would win; if neither,
  // value() throws std::bad_optional_access instead of pruning with an invented number.
  std::int64_t pruned = options.before ? repository->PruneHistoryBefore(*options.before)
                                       : repository->PruneHistoryKeeping(options.keep.value());
  Done(common, "pruned " + Counted(pruned, "history row", "history rows"), PrunedJson(pruned),
       console.out);
}

void SetCost(const CommonOptions& common, const CostSetOptions& options, Console& console) {
  std::unique_ptr<AdminStore> repository = OpenRepository(common);
  // Starts from the repository's present cost, so --ops alone leaves the memory as it is and
  // --memory-mib alone leaves the passes.
  PasswordCost cost = options.cost.Applied(repository->Info().cost);
  repository->SetCost(cost);
  std::string sign_on = SignOnSentence(*repository, cost, console.err);
  Done(common, "set the password cost of repository " + common.repository,
       CostSetJson(common.repository, cost, repository->last_hash_seconds()), console.out,
       {sign_on, "each user's password moves to it at that user's next sign-on"});
}

// Reads records one at a time into an AdminStore::Import and commits once at the end. A failure
// while reading leaves before Commit is called. Errors tied to a record are thrown as LineError
// with its input line.
void ImportObjects(const CommonOptions& common, const ImportOptions& options, Console& console) {
  std::unique_ptr<AdminStore> repository = OpenRepository(common);
  InputFile input(options.file);
  ProgressBar progress(input.size(), ProgressBar::StandardErrorWriter());
  std::unique_ptr<AdminStore::Import> import = repository->StartImport(options.create_classes);
  try {
    ReadObjects(
        input, options.format,
        [&import](const ObjectRecord& object, std::uint64_t line) {
          CheckObjectNameForTools(object.name);
          CheckClassNameForTools(object.class_name);
          import->Add(object, line);
        },
        progress);
  } catch (const std::exception&) {
    // An object before the failing record that a server finds to exist
    // only now is the first failure of the input.
    try {
      import->CheckAdded();
    } catch (const RecordError& refused) {
      throw LineError(refused.line(), refused.what());
    } catch (const RepositoryError&) {
      // The session failed with the import: the import's failure tells.
    }
    // By now the inner handlers are done, so this rethrows the error from ReadObjects with its
    // type intact, not the one from CheckAdded.
    throw;
  }
  // Commit can still refuse a single record, so it needs the same translation to an input line as
  // above.
  try {
    import->Commit();
  } catch (const RecordError& refused) {
    throw LineError(refused.line(), refused.what());
  }
  // The progress bar is ended before the report is written, as both may share a terminal.
  progress.End();
  std::int64_t imported = import->objects_added();
  std::int64_t created = import->classes_created();
  std::string sentence = "imported " + Counted(imported, "object", "objects");
  if (created > 0) sentence += ", created " + Counted(created, "class", "classes");
  Done(common, sentence, ImportedJson(imported, created), console.out);
}

void ExportObjects(const CommonOptions& common, const ExportOptions& options, Console& console) {
  std::optional<std::string_view> filter;
  if (options.class_name) filter = *options.class_name;
  // The format comes from --format's value in options, and common.json plays no part: the exported
  // objects are the output, with no sentence after them. Finish must follow the last object.
  ObjectWriter writer(options.format, console.out);
  OpenRepository(common)->ForEachObject(
      filter, [&writer](const ObjectRecord& object) { writer.Write(object); });
  writer.Finish();
}

void CheckRepository(const CommonOptions& common, Console& console) {
  std::unique_ptr<AdminStore> repository = OpenRepository(common);
  std::vector<CheckResult> results = repository->Check();
  std::size_t found = 0;
  for (const CheckResult& result : results) found += result.findings.size();
  // Set before the two output forms part, so --json reports an unsound repository through the exit
  // code too.
  console.failed = found > 0;
  if (common.json) {
    PrintJson(CheckJson(common.repository, results), console.out);
    return;
  }
  for (const CheckResult& result : results) {
    // A check prints either one "ok" line or a line for each finding. The note is shown only
    // without findings, and a note that is just "ok" is left out, so the line does not say it
    // twice.
    if (result.findings.empty()) {
      console.out << "ok       " << result.check
                  << (result.note == "ok" ? "" : ": " + TerminalText(result.note)) << '\n';
    }
    for (const std::string& finding : result.findings) {
      console.out << "finding  " << result.check << ": " << TerminalText(finding) << '\n';
    }
  }
  // The total covers all checks: two checks with 1 and 2 findings end in "is not sound: 3
  // findings".
  console.out << "repository " << TerminalText(common.repository)
              << (found == 0 ? " is sound"
                             : " is not sound: " +
                                   Counted(static_cast<std::int64_t>(found), "finding", "findings"))
              << '\n';
}

}  // namespace cawv::admin
