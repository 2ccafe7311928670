#include "admin.h"

#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "admin_error.h"
#include "cli_messages.h"
#include "commands.h"
#include "exit_status.h"
#include "names.h"
#include "numbers.h"
#include "object_format.h"
#include "output.h"
#include "time_text.h"

namespace cawv::admin {
namespace {

constexpr long long kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr long long kInt32Max = std::numeric_limits<std::int32_t>::max();
// The bounds of libsodium's argon2id: at most 2^32 - 1 passes, and just
// under 4 TiB of memory, or what a size_t can count.
constexpr long long kMaxOps = 4294967295LL;
constexpr long long kMaxMemoryMib =
    std::min<unsigned long long>(4194303ULL, std::numeric_limits<std::size_t>::max() >> 20);

// Numbers are taken as text and checked here rather than by CLI11's own
// conversion, which would read "010" as octal.
CLI::Validator WholeNumber(long long min, long long max) {
  std::string range = std::to_string(min) + " to " + std::to_string(max);
  return CLI::Validator(
      [range, min, max](std::string& text) -> std::string {
        if (ParseWholeNumber(text, min, max)) return {};
        return "must be a whole number from " + range + ", not \"" + text + "\"";
      },
      "");
}

// Only called for text that WholeNumber has accepted.
long long Number(const std::string& text, long long min, long long max) {
  return ParseWholeNumber(text, min, max).value();
}

// A point in time. A check leaves the text as typed (CLI11 runs it on a
// copy): Instant turns it into the instant once parsing has succeeded.
CLI::Validator TimeText() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (ParseTimeText(text, std::time(nullptr))) return {};
        return "must be a date (2026-12-18), a time (2026-12-18T09:30:00Z) or an age (90s, 15m,"
               " 12h, 7d, 2w), not \"" +
               text + "\"";
      },
      "");
}

// Only called for text that TimeText has accepted; ages count back from
// `now`, the same for every option of one command line.
UtcInstant Instant(const std::string& text, std::time_t now) {
  return UtcInstant(std::chrono::seconds(ParseTimeText(text, now).value()));
}

// The time the ages count back from: the clock's, or for tests the
// date-time that CAWVADMIN_NOW holds.
std::time_t Now() {
  const char* set = getenv("CAWVADMIN_NOW");
  if (set == nullptr) return std::time(nullptr);
  std::optional<std::time_t> now = ParseDateTime(set);
  if (!now) {
    throw AdminError(
        "CAWVADMIN_NOW must be a date (2026-12-18) or a time (2026-12-18T09:30:00Z),"
        " not \"" +
        std::string(set) + "\"");
  }
  return *now;
}

// The texts of the numeric options, converted once parsing has succeeded.
struct NumberTexts {
  std::string ops;  // empty: the cost of PasswordCost's defaults
  std::string memory_mib;
  std::string status_number;
  std::string severity = "0";
  std::string status_no = "0";
  std::string new_severity;  // of `object set`; empty: not given
  std::string new_status_no;
  std::vector<std::string> list_severities;
  std::string limit = "20";
  std::string keep;
};

class CommandLine {
 public:
  CommandLine(Request* request, NumberTexts* numbers, std::string* home)
      : request_(request), numbers_(numbers) {
    SetUpAdminHelp(&app_);
    app_.require_subcommand(1);
    // Lets the global options stand after the command as well.
    app_.fallthrough();
    app_.failure_message([](const CLI::App*, const CLI::Error& e) {
      // The message may quote the command line, which can hold anything.
      return "cawvadmin: " + TerminalText(e.what()) + "\nRun with --help for more information.\n";
    });
    app_.add_flag("--json", request_->json, "Write one JSON document instead of text");
    app_.add_option("--home", *home, "Directory of the repositories, instead of CAWVAPI_HOME")
        ->type_name("DIR")
        ->check(CLI::Validator(
            [](std::string& dir) { return dir.empty() ? "must not be empty" : std::string(); },
            ""));

    CLI::App* create = Leaf(&app_, "create", "Create a repository", CreateRepository);
    Cost(create, " (default 2)", " (default 19)");
    create
        ->add_option("--group", request_->group,
                     "Share with this group: the directory setgid 2770, the file 0660")
        ->type_name("GROUP")
        ->check(CLI::Validator(
            [](std::string& group) { return group.empty() ? "must not be empty" : std::string(); },
            ""));
    Given(create->add_option("--server", server_conninfo_,
                             "On a PostgreSQL server: the database of this libpq connection "
                             "string, without user or password"),
          &server_conninfo_)
        ->type_name("CONNINFO");
    create->add_flag("--password-stdin", request_->password_stdin,
                     "With --server: read the server's password from one line of standard input");
    create->add_flag("--insecure-transport", request_->insecure_transport,
                     "With --server: allow a connection string that lets a server that has not "
                     "proven who it is ask for passwords");
    create->add_flag("--adopt", request_->adopt,
                     "With --server: take the repository that the database holds already");

    CLI::App* list = app_.add_subcommand("list", "List the repositories in the home folder");
    commands_.emplace_back(list, ListRepositories);
    Leaf(&app_, "info", "Show where a repository is, its version, cost, counts and size", ShowInfo);
    CLI::App* backup = Leaf(&app_, "backup",
                            "Copy a repository into a new file while tools go on writing", BackUp);
    backup->add_option("FILE", request_->backup_file, "The new file")->required();
    Leaf(&app_, "check",
         "Check that a repository is sound: the engine's integrity, the layout, its rules",
         CheckRepository);
    CLI::App* summary = Leaf(&app_, "summary", "Count the objects at each severity", ShowSummary);
    ClassFilter(summary);
    CLI::App* changes = Leaf(&app_, "changes",
                             "Show the latest changes of every object, newest first", ShowChanges);
    Given(changes->add_option("--since", since_, "Only changes at or after TIME"), &since_)
        ->type_name("TIME")
        ->check(TimeText());
    ClassFilter(changes);
    changes->add_option("--limit", numbers_->limit, "At most N changes (default 20; 0: all)")
        ->type_name("N")
        ->check(WholeNumber(0, kInt32Max));

    CLI::App* cost = Group("cost", "The cost of the password hash");
    Cost(Leaf(cost, "set", "Set the cost of new and changed passwords", SetCost), "", "");

    CLI::App* history = Group("history", "The history of changes");
    CLI::App* prune = Leaf(history, "prune", "Remove old history rows", PruneHistory);
    CLI::Option* before =
        Given(prune->add_option("--before", before_, "Remove the rows older than TIME"), &before_)
            ->type_name("TIME")
            ->check(TimeText());
    CLI::Option* keep =
        prune->add_option("--keep", numbers_->keep, "Keep only the newest N rows of each object")
            ->type_name("N")
            ->check(WholeNumber(0, kInt32Max));
    before->excludes(keep);

    CLI::App* user = Group("user", "Users who may sign on");
    PasswordSource(User(Leaf(user, "add", "Add a user", AddUser)));
    PasswordSource(User(Leaf(user, "passwd", "Set a user's password", ChangePassword)));
    User(Leaf(user, "remove", "Remove a user", RemoveUser));
    Leaf(user, "list", "List the users", ListUsers);

    CLI::App* cls = Group("class", "Object classes");
    Class(Leaf(cls, "add", "Add an object class", AddClass));
    Force(Class(Leaf(cls, "remove", "Remove an object class", RemoveClass)),
          "Also remove its objects (their history stays)");
    Leaf(cls, "list", "List the object classes", ListClasses);

    CLI::App* status = Group("status", "Status texts and their numbers");
    CLI::App* status_add = Leaf(status, "add", "Add a status text", AddStatusText);
    status_add->add_option("TEXT", request_->status_text, "Status text")->required();
    status_add->add_option("NUMBER", numbers_->status_number, "Status number")
        ->required()
        ->check(WholeNumber(kInt32Min, kInt32Max));
    CLI::App* status_remove = Leaf(status, "remove", "Remove a status text", RemoveStatusText);
    status_remove->add_option("TEXT", request_->status_text, "Status text")->required();
    Force(status_remove, "Remove it even when objects hold its number");
    Leaf(status, "list", "List the status texts", ListStatusTexts);

    CLI::App* object = Group("object", "Objects of the classes");
    CLI::App* object_add = Object(Leaf(object, "add", "Add an object", AddObject));
    object_add->add_option("--severity", numbers_->severity, "Severity code (default 0)")
        ->type_name("N")
        ->check(WholeNumber(kInt32Min, kInt32Max));
    object_add->add_option("--status-no", numbers_->status_no, "Status number (default 0)")
        ->type_name("N")
        ->check(WholeNumber(kInt32Min, kInt32Max));
    CLI::App* object_set =
        Object(Leaf(object, "set", "Change an object's severity or status", SetObject));
    object_set->add_option("--severity", numbers_->new_severity, "New severity code")
        ->type_name("N")
        ->check(WholeNumber(kInt32Min, kInt32Max));
    CLI::Option* set_text =
        Given(object_set->add_option("--status-text", new_status_text_, "New status, by its text"),
              &new_status_text_)
            ->type_name("TEXT");
    object_set->add_option("--status-no", numbers_->new_status_no, "New status number")
        ->type_name("N")
        ->check(WholeNumber(kInt32Min, kInt32Max))
        ->excludes(set_text);
    Object(Leaf(object, "remove", "Remove an object (its history stays)", RemoveObject));
    Object(Leaf(object, "show", "Show an object", ShowObject));
    CLI::App* object_list = Leaf(object, "list", "List objects", ListObjects);
    ClassFilter(object_list);
    object_list
        ->add_option("--severity", numbers_->list_severities,
                     "Only objects at severity N (repeatable)")
        ->type_name("N")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(WholeNumber(kInt32Min, kInt32Max));
    Given(object_list->add_option("--status-text", list_status_text_,
                                  "Only objects whose status has this text"),
          &list_status_text_)
        ->type_name("TEXT");
    Given(object_list->add_option("--updated-since", updated_since_,
                                  "Only objects updated at or after TIME"),
          &updated_since_)
        ->type_name("TIME")
        ->check(TimeText());
    Given(object_list->add_option("--name", name_glob_, "Only names that match GLOB (* ? [...])"),
          &name_glob_)
        ->type_name("GLOB");
    Object(Leaf(object, "history", "Show an object's updates, oldest first", ShowHistory));
    CLI::App* object_import =
        Leaf(object, "import", "Add objects from CSV or JSON lines, all or none", ImportObjects);
    object_import->add_option("FILE", request_->input_file,
                              "File to read; - or none: standard input");
    Format(object_import);
    object_import->add_flag("--create-classes", request_->create_classes,
                            "Create the classes that do not exist yet");
    CLI::App* object_export =
        Leaf(object, "export", "Write objects as CSV or JSON lines, ordered by class and name",
             ExportObjects);
    ClassFilter(object_export);
    Format(object_export);
  }

  CLI::App& app() { return app_; }

  // The command that was parsed; the request is complete once this returns.
  // Throws CLI::ParseError for what CLI11 cannot check itself.
  Command Finish() {
    if (!numbers_->ops.empty()) {
      request_->cost.ops = static_cast<unsigned long long>(Number(numbers_->ops, 1, kMaxOps));
      request_->cost_ops = request_->cost.ops;
    }
    if (!numbers_->memory_mib.empty()) {
      request_->cost.memory =
          static_cast<std::size_t>(Number(numbers_->memory_mib, 1, kMaxMemoryMib)) << 20;
      request_->cost_memory = request_->cost.memory;
    }
    if (!numbers_->new_severity.empty()) {
      request_->new_severity =
          static_cast<std::int32_t>(Number(numbers_->new_severity, kInt32Min, kInt32Max));
    }
    if (!numbers_->new_status_no.empty()) {
      request_->new_status_no =
          static_cast<std::int32_t>(Number(numbers_->new_status_no, kInt32Min, kInt32Max));
    }
    for (const std::string& text : numbers_->list_severities) {
      request_->object_filter.severities.push_back(
          static_cast<std::int32_t>(Number(text, kInt32Min, kInt32Max)));
    }
    // An empty text given is a value like any other, not a filter left out.
    if (IsGiven(list_status_text_)) request_->object_filter.status_text = list_status_text_;
    if (IsGiven(name_glob_)) request_->object_filter.name_glob = name_glob_;
    if (IsGiven(new_status_text_)) request_->new_status_text = new_status_text_;
    if (IsGiven(server_conninfo_)) request_->server_conninfo = server_conninfo_;
    request_->change_filter.limit = Number(numbers_->limit, 0, kInt32Max);
    if (!numbers_->keep.empty()) request_->prune_keep = Number(numbers_->keep, 0, kInt32Max);
    if (!numbers_->status_number.empty()) {
      request_->status_number =
          static_cast<std::int32_t>(Number(numbers_->status_number, kInt32Min, kInt32Max));
    }
    request_->severity =
        static_cast<std::int32_t>(Number(numbers_->severity, kInt32Min, kInt32Max));
    request_->status_no =
        static_cast<std::int32_t>(Number(numbers_->status_no, kInt32Min, kInt32Max));
    for (const CLI::Option* filter : class_filters_) {
      if (filter->count() > 0) request_->class_filter = class_filter_text_;
    }
    Command command = nullptr;
    for (const auto& [sub, candidate] : commands_) {
      if (sub->parsed()) command = candidate;
    }
    if (command == PruneHistory && !IsGiven(before_) && !request_->prune_keep) {
      throw CLI::RequiredError("--before or --keep");
    }
    if (command == SetCost && !request_->cost_ops && !request_->cost_memory) {
      throw CLI::RequiredError("--ops or --memory-mib");
    }
    return command;  // never null: every group requires a subcommand
  }

  // The time options given, as instants: after Finish, and apart from it
  // since the time an age counts back from may be refused (Now).
  void SetTimes() const {
    if (!IsGiven(updated_since_) && !IsGiven(since_) && !IsGiven(before_)) return;
    std::time_t now = Now();
    if (IsGiven(updated_since_)) {
      request_->object_filter.updated_since = Instant(updated_since_, now);
    }
    if (IsGiven(since_)) request_->change_filter.since = Instant(since_, now);
    if (IsGiven(before_)) request_->prune_before = Instant(before_, now);
  }

 private:
  CLI::App* Group(const char* name, const char* description) {
    CLI::App* group = app_.add_subcommand(name, description);
    group->require_subcommand(1);
    return group;
  }

  // A command, with the repository it works on.
  CLI::App* Leaf(CLI::App* parent, const char* name, const char* description, Command command) {
    CLI::App* sub = parent->add_subcommand(name, description);
    sub->add_option("REPO", request_->repository, "Repository name")->required();
    commands_.emplace_back(sub, command);
    return sub;
  }

  CLI::App* User(CLI::App* sub) {
    sub->add_option("USER", request_->user_id, "User ID")->required();
    return sub;
  }

  CLI::App* Class(CLI::App* sub) {
    sub->add_option("CLASS", request_->class_name, "Object class")->required();
    return sub;
  }

  CLI::App* Object(CLI::App* sub) {
    Class(sub)->add_option("NAME", request_->object_name, "Object name")->required();
    return sub;
  }

  void ClassFilter(CLI::App* sub) {
    class_filters_.push_back(
        sub->add_option("--class", class_filter_text_, "Only objects of this class")
            ->type_name("CLASS"));
  }

  void Cost(CLI::App* sub, const char* ops_default, const char* memory_default) {
    sub->add_option("--ops", numbers_->ops,
                    std::string("Passes of the argon2id password hash") + ops_default)
        ->type_name("N")
        ->check(WholeNumber(1, kMaxOps));
    sub->add_option("--memory-mib", numbers_->memory_mib,
                    std::string("Memory of the hash in MiB") + memory_default)
        ->type_name("M")
        ->check(WholeNumber(1, kMaxMemoryMib));
  }

  // Text options whose presence matters, found by the variable they fill:
  // an empty text given is a value like any other.
  CLI::Option* Given(CLI::Option* option, const std::string* text) {
    given_.emplace_back(option, text);
    return option;
  }
  bool IsGiven(const std::string& text) const {
    for (const auto& [option, bound] : given_) {
      if (bound == &text) return option->count() > 0;
    }
    return false;
  }

  CLI::App* Force(CLI::App* sub, const char* description) {
    sub->add_flag("--force", request_->force, description);
    return sub;
  }

  void Format(CLI::App* sub) {
    sub->add_option("--format", request_->format, "csv (the default) or jsonl (JSON lines)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({kCsvFormatName, kJsonLinesFormatName}));
  }

  void PasswordSource(CLI::App* sub) {
    sub->add_flag("--password-stdin", request_->password_stdin,
                  "Read the password from one line of standard input");
  }

  CLI::App app_{"Administers local and server repositories.", "cawvadmin"};
  Request* request_;
  NumberTexts* numbers_;
  std::vector<std::pair<CLI::App*, Command>> commands_;
  std::vector<CLI::Option*> class_filters_;
  std::string class_filter_text_;
  std::string list_status_text_;
  std::string updated_since_;
  std::string name_glob_;
  std::string new_status_text_;
  std::string server_conninfo_;
  std::string since_;
  std::string before_;
  std::vector<std::pair<CLI::Option*, const std::string*>> given_;
};

}  // namespace

int RunAdmin(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err) {
  Request request;
  NumberTexts numbers;
  std::string home;
  CommandLine command_line(&request, &numbers, &home);
  Command command = nullptr;
  bool console_failed = false;
  try {
    command_line.app().parse(argc, argv);
    command = command_line.Finish();
  } catch (const CLI::ParseError& e) {
    // --help also ends here, with CLI11's exit code 0.
    return ExitAfterParseError(command_line.app(), argc, argv, e, out, err) == 0 ? kExitSuccess
                                                                                 : kExitUsage;
  }

  try {
    request.home = home.empty() ? RepositoryHome() : home;
    command_line.SetTimes();
    Console console{in, out, err};
    command(request, console);
    console_failed = console.failed;
  } catch (const std::exception& e) {
    // Messages quote names from the repository and the command line, which
    // must not reach the terminal as control sequences.
    err << "cawvadmin: " << TerminalText(e.what()) << '\n';
    return kExitFailure;
  }
  out.flush();
  if (!out) {
    err << "cawvadmin: cannot write to standard output\n";
    return kExitFailure;
  }
  return console_failed ? kExitFailure : kExitSuccess;
}

}  // namespace cawv::admin
