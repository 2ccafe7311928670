/*
 * Builds the tool's command line as a CLI11 tree and runs the one command chosen. Parsing only
 * fills option structs and queues time texts, and each leaf command is paired with a function that
 * reads those structs later. RunAdmin keeps a fixed order: parse, look up the parsed command,
 * Resolve the home directory and time options, then run the command on a Console over the caller's
 * streams. What goes wrong while parsing ends in CLI11's error path, and what goes wrong
 * afterwards is reported as a failure of the run.
 */
#include "admin.h"

#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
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
#include "output_style.h"
#include "paths.h"
#include "time_text.h"

namespace cawv::admin {
namespace {

using documents::ParseDateTime;
using documents::ParseTimeText;
using documents::ParseWholeNumber;

// Bounds are held as long long because ParseWholeNumber works in that type. A value is checked
// against them before it is cast to 32 bits, so the cast loses nothing.
constexpr long long kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr long long kInt32Max = std::numeric_limits<std::int32_t>::max();
// The bounds of libsodium's argon2id: at most 2^32 - 1 passes, and just
// under 4 TiB of memory, or what a size_t can count.
constexpr long long kMaxOps = 4294967295LL;
// Shifting right by 20 turns bytes into MiB. With a 64-bit size_t the second term is
// 17592186044415, so 4194303 is the bound; with a 32-bit size_t it is 4095. The template argument
// is spelled out because the two operands may differ in type.
constexpr long long kMaxMemoryMib =
    std::min<unsigned long long>(4194303ULL, std::numeric_limits<std::size_t>::max() >> 20);

// Numbers are taken as text and checked here rather than by CLI11's own
// conversion, which would read "010" as octal.
CLI::Validator WholeNumber(long long min, long long max) {
  // Built once and captured by value, since the validator outlives this call.
  std::string range = std::to_string(min) + " to " + std::to_string(max);
  return CLI::Validator(
      [range, min, max](std::string& text) -> std::string {
        // To CLI11 an empty string from a validator means the text is accepted, and anything else
        // is the error message. The empty description passed below keeps the range out of the type
        // name, so help shows plain "N".
        if (ParseWholeNumber(text, min, max)) return {};
        return "must be a whole number from " + range + ", not \"" + text + "\"";
      },
      "");
}

// A point in time. A check leaves the text as typed (CLI11 runs it on a
// copy): the instant is taken once parsing has succeeded (TimeOption).
CLI::Validator TimeText() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // The instant computed here is thrown away, so the plain clock will do. Now() could throw
        // an AdminError, which the handler around parsing in RunAdmin does not catch.
        if (ParseTimeText(text, std::time(nullptr))) return {};
        return "must be a date (2026-12-18), a time (2026-12-18T09:30:00Z) or an age (90s, 15m,"
               " 12h, 7d, 2w), not \"" +
               text + "\"";
      },
      "");
}

// The time the ages count back from: the clock's, or for tests the
// date-time that CAWVADMIN_NOW holds.
std::time_t Now() {
  const char* set = getenv("CAWVADMIN_NOW");
  // Only an unset variable falls back to the clock. One that is set, even to an empty text, goes
  // to the parser.
  if (set == nullptr) return std::time(nullptr);
  std::optional<std::time_t> now = ParseDateTime(set);
  if (!now) {
    // Reaches the user through Resolve and the second handler in RunAdmin, so it ends with
    // kExitFailure and not with the usage code.
    throw AdminError(
        "CAWVADMIN_NOW must be a date (2026-12-18) or a time (2026-12-18T09:30:00Z),"
        " not \"" +
        std::string(set) + "\"");
  }
  return *now;
}

// The type of a number option's value, given or not.
template <typename T>
struct ValueOf {
  using type = T;
};
// Strips the optional, so that Number can cast to the value inside: for a
// std::optional<std::int32_t> target the cast is to std::int32_t, and the assignment then fills
// the optional.
template <typename T>
struct ValueOf<std::optional<T>> {
  using type = T;
};

// A time option given: the text typed and where its instant goes.
struct TimeOption {
  // Kept as typed, because an age such as "7d" has no instant until Resolve knows the time it
  // counts back from.
  std::string text;
  // Points into an option struct of CommandLine, so it is valid only while that object lives and
  // stays where it is.
  std::optional<UtcInstant>* instant;
};

// The command tree, each command bound to a struct of its options; the
// shared ones fill `common`.
class CommandLine {
 public:
  // The lambdas made here keep `this` and the addresses of members, so the object must not move
  // and must outlive the command it hands out. RunAdmin holds it as a local until the command has
  // returned.
  CommandLine() {
    // Subcommands copy the formatter, the fallthrough setting and the failure message from their
    // parent when they are created. All of these must therefore be set before the first
    // add_subcommand below.
    SetUpAdminHelp(&app_);
    app_.require_subcommand(1);
    // Lets the global options stand after the command as well.
    app_.fallthrough();
    // App::exit calls this for a nonzero exit code and writes the result to the error stream. Help
    // and version output do not pass through it.
    app_.failure_message([](const CLI::App*, const CLI::Error& e) {
      // The message may quote the command line, which can hold anything.
      return "cawvadmin: " + TerminalText(e.what()) + "\nRun with --help for more information.\n";
    });
    app_.add_flag("--json", common_.json, "Write one JSON document instead of text");
    // Stored in home_ and not in common_.home, so that Resolve can tell whether it was given.
    // Since NotEmpty refuses an empty text, an empty home_ can only mean that the option was left
    // out.
    app_.add_option("--home", home_, "Directory of the repositories, instead of CAWVAPI_HOME")
        ->type_name("DIR")
        ->check(NotEmpty());

    CLI::App* create = Leaf(&app_, "create", "Create a repository", CreateRepository, &create_);
    // The defaults named here only go into the help text; Cost stores no value for an option that
    // was not given.
    Cost(create, &create_.cost, " (default 2)", " (default 19)");
    create
        ->add_option("--group", create_.group,
                     "Share with this group: the directory setgid 2770, the file 0660")
        ->type_name("GROUP")
        ->check(NotEmpty());
    Text(create, "--server", &create_.server_conninfo,
         "On a PostgreSQL server: the database of this libpq connection string, without user or "
         "password")
        ->type_name("CONNINFO");
    create->add_flag("--password-stdin", create_.password_stdin,
                     "With --server: read the server's password from one line of standard input");
    create->add_flag("--insecure-transport", create_.insecure_transport,
                     "With --server: allow a connection string that lets a server that has not "
                     "proven who it is ask for passwords");
    create->add_flag("--adopt", create_.adopt,
                     "With --server: take the repository that the database holds already");

    CLI::App* list = app_.add_subcommand("list", "List the repositories in the home folder");
    // This command takes no REPO, so it is bound directly; the others get theirs through Leaf.
    Bind(list, [this](Console& console) { ListRepositories(common_, console); });
    Leaf(&app_, "info", "Show where a repository is, its version, cost, counts and size", ShowInfo);
    CLI::App* backup =
        Leaf(&app_, "backup", "Copy a repository into a new file while tools go on writing", BackUp,
             &backup_);
    // CLI11 fills positionals in the order they were added. Leaf has already added REPO, so FILE
    // is the second word.
    backup->add_option("FILE", backup_.file, "The new file")->required();
    Leaf(&app_, "check",
         "Check that a repository is sound: the engine's integrity, the layout, its rules",
         CheckRepository);
    CLI::App* summary =
        Leaf(&app_, "summary", "Count the objects at each severity", ShowSummary, &summary_);
    ClassFilter(summary, &summary_.class_name);
    CLI::App* changes =
        Leaf(&app_, "changes", "Show the latest changes of every object, newest first", ShowChanges,
             &changes_);
    Time(changes, "--since", &changes_.filter.since, "Only changes at or after TIME");
    ClassFilter(changes, &changes_.filter.class_name);
    Number(changes, "--limit", &changes_.filter.limit, 0, kInt32Max,
           "At most N changes (default 20; 0: all)");

    CLI::App* cost = Group("cost", "The cost of the password hash");
    CLI::App* cost_set =
        Leaf(cost, "set", "Set the cost of new and changed passwords", SetCost, &cost_set_);
    CLI::Option* ops = nullptr;
    CLI::Option* memory = nullptr;
    std::tie(ops, memory) = Cost(cost_set, &cost_set_.cost, "", "");
    // Either option alone is enough and both together are accepted; only `cost set REPO` with
    // neither is refused.
    RequireOneOf(cost_set, {ops, memory}, "--ops or --memory-mib");

    CLI::App* history = Group("history", "The history of changes");
    CLI::App* prune = Leaf(history, "prune", "Remove old history rows", PruneHistory, &prune_);
    CLI::Option* before =
        Time(prune, "--before", &prune_.before, "Remove the rows older than TIME");
    CLI::Option* keep = Number(prune, "--keep", &prune_.keep, 0, kInt32Max,
                               "Keep only the newest N rows of each object");
    // One excludes call covers both orders of typing. Together with RequireOneOf below, it means
    // that exactly one of the two must be given.
    before->excludes(keep);
    RequireOneOf(prune, {before, keep}, "--before or --keep");

    CLI::App* user = Group("user", "Users who may sign on");
    // Read these nested calls from the inside out: Leaf adds REPO, User adds USER, PasswordSource
    // adds the flag. The nesting sets the order of the positionals, here REPO USER.
    PasswordSource(User(Leaf(user, "add", "Add a user", AddUser, &user_), &user_), &user_);
    PasswordSource(
        User(Leaf(user, "passwd", "Set a user's password", ChangePassword, &user_), &user_),
        &user_);
    User(Leaf(user, "remove", "Remove a user", RemoveUser, &user_), &user_);
    Leaf(user, "list", "List the users", ListUsers);

    CLI::App* cls = Group("class", "Object classes");
    Class(Leaf(cls, "add", "Add an object class", AddClass, &class_), &class_.class_name);
    Force(Class(Leaf(cls, "remove", "Remove an object class", RemoveClass, &class_),
                &class_.class_name),
          &class_.force, "Also remove its objects (their history stays)");
    Leaf(cls, "list", "List the object classes", ListClasses);

    CLI::App* status = Group("status", "Status texts and their numbers");
    CLI::App* status_add = Leaf(status, "add", "Add a status text", AddStatusText, &status_text_);
    status_add->add_option("TEXT", status_text_.text, "Status text")->required();
    // A name without dashes makes CLI11 treat this as a positional, so NUMBER gets the same range
    // check as the options do. It must be added after TEXT to give the order REPO TEXT NUMBER.
    Number(status_add, "NUMBER", &status_text_.number, kInt32Min, kInt32Max, "Status number")
        ->type_name("TEXT")
        ->required();
    CLI::App* status_remove =
        Leaf(status, "remove", "Remove a status text", RemoveStatusText, &status_text_);
    status_remove->add_option("TEXT", status_text_.text, "Status text")->required();
    Force(status_remove, &status_text_.force, "Remove it even when objects hold its number");
    Leaf(status, "list", "List the status texts", ListStatusTexts);

    CLI::App* object = Group("object", "Objects of the classes");
    CLI::App* object_add =
        Object(Leaf(object, "add", "Add an object", AddObject, &object_add_), &object_add_.object);
    Number(object_add, "--severity", &object_add_.severity, kInt32Min, kInt32Max,
           "Severity code (default 0)");
    Number(object_add, "--status-no", &object_add_.status_no, kInt32Min, kInt32Max,
           "Status number (default 0)");
    CLI::App* object_set = Object(
        Leaf(object, "set", "Change an object's severity or status", SetObject, &object_set_),
        &object_set_.object);
    Number(object_set, "--severity", &object_set_.severity, kInt32Min, kInt32Max,
           "New severity code");
    // Kept so that --status-no can exclude it: both options set the status, one by text and one by
    // number, and giving both is a parse error.
    CLI::Option* set_text =
        Text(object_set, "--status-text", &object_set_.status_text, "New status, by its text")
            ->type_name("TEXT");
    Number(object_set, "--status-no", &object_set_.status_no, kInt32Min, kInt32Max,
           "New status number")
        ->excludes(set_text);
    Object(Leaf(object, "remove", "Remove an object (its history stays)", RemoveObject, &object_),
           &object_);
    Object(Leaf(object, "show", "Show an object", ShowObject, &object_), &object_);
    CLI::App* object_list = Leaf(object, "list", "List objects", ListObjects, &object_list_);
    // Refers to a member and not to a local, so the lambda below may still use it after the
    // constructor has returned.
    ObjectFilter& filter = object_list_.filter;
    ClassFilter(object_list, &filter.class_name);
    // Number stores a single value, so this repeatable option has a handler of its own. By default
    // a vector option takes all the words that follow; expected(1) limits each --severity to one.
    // So `object list --severity 1 --severity 3 main` gives the severities 1 and 3 and leaves main
    // as REPO.
    object_list
        ->add_option_function<std::vector<std::string>>(
            "--severity",
            [&filter](const std::vector<std::string>& texts) {
              for (const std::string& text : texts) {
                // The check attached below has passed each text with the same bounds, so neither
                // Accepted nor the cast can fail here.
                filter.severities.push_back(
                    static_cast<std::int32_t>(Accepted(text, kInt32Min, kInt32Max)));
              }
            },
            "Only objects at severity N (repeatable)")
        ->type_name("N")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(WholeNumber(kInt32Min, kInt32Max));
    Text(object_list, "--status-text", &filter.status_text,
         "Only objects whose status has this text")
        ->type_name("TEXT");
    Time(object_list, "--updated-since", &filter.updated_since,
         "Only objects updated at or after TIME");
    Text(object_list, "--name", &filter.name_glob, "Only names that match GLOB (* ? [...])")
        ->type_name("GLOB");
    Number(object_list, "--limit", &filter.limit, 0, kInt32Max,
           "At most N objects, the first in the order (default 0: all)");
    Object(Leaf(object, "history", "Show an object's updates, oldest first", ShowHistory, &object_),
           &object_);
    CLI::App* object_import =
        Leaf(object, "import", "Add objects from CSV or JSON lines, all or none", ImportObjects,
             &import_);
    object_import->add_option("FILE", import_.file, "File to read; - or none: standard input");
    Format(object_import, &import_.format);
    object_import->add_flag("--create-classes", import_.create_classes,
                            "Create the classes that do not exist yet");
    CLI::App* object_export =
        Leaf(object, "export", "Write objects as CSV or JSON lines, ordered by class and name",
             ExportObjects, &export_);
    ClassFilter(object_export, &export_.class_name);
    Format(object_export, &export_.format);
  }

  CLI::App& app() { return app_; }

  // The command that was parsed, to be run once Resolve has succeeded.
  std::function<void(Console&)> Parsed() const {
    // Only leaf commands are in the list, never groups, so the first parsed entry is the command
    // itself. The function returned still points into this object.
    for (const auto& [sub, run] : commands_) {
      if (sub->parsed()) return run;
    }
    return nullptr;  // never: every group requires a subcommand
  }

  // What parsing leaves to be done: the repository directory, and the time
  // options as instants, apart from parsing since the time an age counts
  // back from may be refused (Now).
  void Resolve() {
    // Must run before the command, which reads both fields through common_.
    common_.home = home_.empty() ? RepositoryHome() : home_;
    common_.style = StandardOutputStyle();
    // Without a time option CAWVADMIN_NOW is not read, so a malformed value does not stop the
    // other commands.
    if (times_.empty()) return;
    // Taken once, so that all time options of a run count from the same moment.
    std::time_t now = Now();
    // With CAWVADMIN_NOW at 2026-12-18T09:30:00Z, `--since 7d` goes back 604800 seconds, to
    // 2026-12-11T09:30:00Z.
    for (const TimeOption& time : times_) {
      *time.instant = UtcInstant(std::chrono::seconds(ParseTimeText(time.text, now).value()));
    }
  }

 private:
  static CLI::Validator NotEmpty() {
    return CLI::Validator(
        [](std::string& text) { return text.empty() ? "must not be empty" : std::string(); }, "");
  }

  // Only called for text that WholeNumber has accepted.
  static long long Accepted(const std::string& text, long long min, long long max) {
    // The bounds must be those given to the check. CLI11 validates before it calls an option's
    // handler, so value() finds a number; with narrower bounds here it could throw.
    return ParseWholeNumber(text, min, max).value();
  }

  CLI::App* Group(const char* name, const char* description) {
    CLI::App* group = app_.add_subcommand(name, description);
    // Exactly one subcommand: `cawvadmin user` alone is a parse error, which is what lets Parsed
    // count on finding a leaf.
    group->require_subcommand(1);
    return group;
  }

  void Bind(CLI::App* sub, std::function<void(Console&)> run) {
    // Only records the pair. A CLI11 callback would run the command inside parse, before Resolve
    // has filled in the home directory and the instants.
    commands_.emplace_back(sub, std::move(run));
  }

  // A command, with the repository it works on and its own options.
  template <typename Options>
  CLI::App* Leaf(CLI::App* parent, const char* name, const char* description,
                 void (*command)(const CommonOptions&, const Options&, Console&),
                 const Options* options) {
    // Options is deduced from both the command and the pointer, so pairing a command with the
    // wrong struct does not compile.
    CLI::App* sub = Repository(parent->add_subcommand(name, description));
    // Captures the pointer, not a copy: the struct is still unfilled now and is read only when the
    // command runs.
    Bind(sub, [this, command, options](Console& console) { command(common_, *options, console); });
    return sub;
  }

  // A command that takes nothing but the repository.
  CLI::App* Leaf(CLI::App* parent, const char* name, const char* description,
                 void (*command)(const CommonOptions&, Console&)) {
    CLI::App* sub = Repository(parent->add_subcommand(name, description));
    Bind(sub, [this, command](Console& console) { command(common_, console); });
    return sub;
  }

  CLI::App* Repository(CLI::App* sub) {
    // Added before any other positional of the command, which makes REPO the first word in each of
    // them.
    sub->add_option("REPO", common_.repository, "Repository name")->required();
    return sub;
  }

  CLI::App* User(CLI::App* sub, UserOptions* options) {
    sub->add_option("USER", options->user_id, "User ID")->required();
    return sub;
  }

  CLI::App* Class(CLI::App* sub, std::string* class_name) {
    sub->add_option("CLASS", *class_name, "Object class")->required();
    return sub;
  }

  CLI::App* Object(CLI::App* sub, ObjectOptions* object) {
    // Class adds CLASS and returns the same command, so the order becomes REPO CLASS NAME.
    Class(sub, &object->class_name)->add_option("NAME", object->name, "Object name")->required();
    return sub;
  }

  // A text option whose presence matters: an empty text given is a value
  // like any other, not the option left out.
  CLI::Option* Text(CLI::App* sub, const char* name, std::optional<std::string>* target,
                    const std::string& description) {
    return sub->add_option_function<std::string>(
        name, [target](const std::string& text) { *target = text; }, description);
  }

  void ClassFilter(CLI::App* sub, std::optional<std::string>* class_name) {
    Text(sub, "--class", class_name, "Only objects of this class")->type_name("CLASS");
  }

  // A whole number in [min, max], read by ParseWholeNumber rather than by
  // CLI11's own conversion, which would read "010" as octal.
  template <typename Target>
  CLI::Option* Number(CLI::App* sub, const char* name, Target* target, long long min, long long max,
                      const std::string& description) {
    // The option is read as a string, checked, and only then converted by the handler. An option
    // not given never calls the handler, so the target keeps its initial value. A caller may chain
    // another type_name, which replaces "N", as Cost does with "M".
    return sub
        ->add_option_function<std::string>(
            name,
            [target, min, max](const std::string& text) {
              *target = static_cast<typename ValueOf<Target>::type>(Accepted(text, min, max));
            },
            description)
        ->type_name("N")
        ->check(WholeNumber(min, max));
  }

  CLI::Option* Time(CLI::App* sub, const char* name, std::optional<UtcInstant>* instant,
                    const std::string& description) {
    return sub
        ->add_option_function<std::string>(
            name,
            [this, instant](const std::string& text) {
              // Only queues the text; the target stays untouched until Resolve, so nothing may
              // read it before then.
              times_.push_back({text, instant});
            },
            description)
        ->type_name("TIME")
        ->check(TimeText());
  }

  // --ops and --memory-mib.
  std::pair<CLI::Option*, CLI::Option*> Cost(CLI::App* sub, CostOptions* cost,
                                             const char* ops_default, const char* memory_default) {
    CLI::Option* ops = Number(sub, "--ops", &cost->ops, 1, kMaxOps,
                              std::string("Passes of the argon2id password hash") + ops_default);
    CLI::Option* memory = Number(sub, "--memory-mib", &cost->memory_mib, 1, kMaxMemoryMib,
                                 std::string("Memory of the hash in MiB") + memory_default)
                              ->type_name("M");
    // Returned so that `cost set` can require one of them; `create` ignores the pair, since both
    // are optional there.
    return {ops, memory};
  }

  // At least one of `options`, else CLI11's RequiredError naming them as
  // `names` does. CLI11's own require_option would count the positionals
  // too, and name the options in words of its own.
  static void RequireOneOf(CLI::App* sub, std::vector<CLI::Option*> options, std::string names) {
    // CLI11 calls this at the end of parse, after its own checks for required positionals, so the
    // throw still reaches RunAdmin as a ParseError. An App holds one such callback, so a second
    // RequireOneOf on the same command would replace the first.
    sub->callback([options = std::move(options), names = std::move(names)] {
      for (const CLI::Option* option : options) {
        if (option->count() > 0) return;
      }
      // CLI11 appends " is required", giving for example "--ops or --memory-mib is required".
      throw CLI::RequiredError(names);
    });
  }

  CLI::App* Force(CLI::App* sub, bool* force, const char* description) {
    sub->add_flag("--force", *force, description);
    return sub;
  }

  void Format(CLI::App* sub, ObjectFormat* format) {
    // The IsMember check runs before the handler, so ObjectFormatNamed sees only the two known
    // names. Without the option, the struct's own initial format stands.
    sub->add_option_function<std::string>(
           "--format", [format](const std::string& name) { *format = ObjectFormatNamed(name); },
           "csv (the default) or jsonl (JSON lines)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({kCsvFormatName, kJsonLinesFormatName}));
  }

  void PasswordSource(CLI::App* sub, UserOptions* options) {
    sub->add_flag("--password-stdin", options->password_stdin,
                  "Read the password from one line of standard input");
  }

  // With the name set here CLI11 does not take it from argv[0], so usage lines and the version
  // text read the same however the tool was started.
  CLI::App app_{"Administers local and server repositories.", "cawvadmin"};
  // Filled in two steps: parsing sets the repository and the JSON flag, Resolve the home directory
  // and the output style.
  CommonOptions common_;
  std::string home_;  // --home; empty: RepositoryHome()
  CreateOptions create_;
  BackupOptions backup_;
  SummaryOptions summary_;
  ChangesOptions changes_;
  CostSetOptions cost_set_;
  PruneOptions prune_;
  // One struct serves user add, passwd and remove, just as class_, status_text_ and object_ each
  // serve several commands. That works because a run parses exactly one command.
  UserOptions user_;
  ClassOptions class_;
  StatusTextOptions status_text_;
  ObjectAddOptions object_add_;
  ObjectSetOptions object_set_;
  ObjectOptions object_;
  ObjectListOptions object_list_;
  ImportOptions import_;
  ExportOptions export_;
  // Filled by the handlers of Time while parsing, and read by Resolve.
  std::vector<TimeOption> times_;
  // The App pointers are not owned here; the tree under app_ owns them.
  std::vector<std::pair<CLI::App*, std::function<void(Console&)>>> commands_;
};

}  // namespace

int RunAdmin(int argc, char** argv, std::istream& in, std::ostream& out, std::ostream& err) {
  // Declared before `command`, whose function points into it, and alive until that function has
  // run.
  CommandLine command_line;
  std::function<void(Console&)> command;
  bool console_failed = false;
  try {
    command_line.app().parse(argc, argv);
    command = command_line.Parsed();
  } catch (const CLI::ParseError& e) {
    // --help also ends here, with CLI11's exit code 0.
    return ExitAfterParseError(command_line.app(), argc, argv, e, out, err) == 0 ? kExitSuccess
                                                                                 : kExitUsage;
  }

  try {
    // In this block and not the one above, because a refused CAWVADMIN_NOW is an AdminError and
    // not a ParseError.
    command_line.Resolve();
    Console console{in, out, err};
    command(console);
    // Copied out because the console ends with this block, while the flag is needed for the exit
    // code.
    console_failed = console.failed;
  } catch (const std::exception& e) {
    // Messages quote names from the repository and the command line, which
    // must not reach the terminal as control sequences.
    err << "cawvadmin: " << TerminalText(e.what()) << '\n';
    return kExitFailure;
  }
  // Text still in the buffer has not met the disk or pipe yet. Flushing first lets a late write
  // error show in the stream's state; without it, cut-off output could end with the success code.
  out.flush();
  if (!out) {
    err << "cawvadmin: cannot write to standard output\n";
    return kExitFailure;
  }
  // A command may return normally and still have marked its console as failed, so the absence of
  // an exception is not enough for success.
  return console_failed ? kExitFailure : kExitSuccess;
}

}  // namespace cawv::admin
