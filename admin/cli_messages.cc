#include "cli_messages.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "names.h"
#include "output.h"

namespace cawv::admin {
namespace {

// Whether a word whose dashes are followed by `c` names an option, as
// CLI11 tells an option from a value: not "---", "-!", "- " or a newline.
bool BeginsOptionName(char c) { return c != '-' && c != '!' && c != ' ' && c != '\n'; }

// "; did you mean "X"?" or nothing.
std::string Suggestion(std::string_view word, std::string_view prefix,
                       const std::vector<std::string>& names) {
  std::string nearest = NearestName(word, names);
  if (nearest.empty()) return {};
  return "; did you mean " + Quoted(std::string(prefix) + nearest) + "?";
}

// "A", "A and B", "A, B and C"
std::string JoinedNames(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += i + 1 == names.size() ? " and " : ", ";
    joined += names[i];
  }
  return joined;
}

std::vector<const CLI::Option*> Positionals(const CLI::App& app) {
  return app.get_options([](const CLI::Option* option) { return option->get_positional(); });
}

std::vector<const CLI::App*> NamedSubcommands(const CLI::App& app) {
  return app.get_subcommands(
      [](const CLI::App* sub) { return !sub->get_name().empty() && !sub->get_disabled(); });
}

// The command words from the top: "cawvadmin status add".
std::string CommandPath(const CLI::App& app) {
  std::string path = app.get_name();
  for (const CLI::App* up = app.get_parent(); up != nullptr; up = up->get_parent()) {
    path = up->get_name() + " " + path;
  }
  return path;
}

// A word of the command line that no command took.
struct Leftover {
  enum Kind { kOption, kCommand, kArgument };
  Kind kind;
  std::string word;  // as typed
  std::string name;  // what the message names: an option without its "=value"
  std::string suggestion;
};

// Follows the command line through the tree the way CLI11 parses it: a word
// is the value an option still needs, then the marker "--", a command of
// the current level or of a level above, an option of the current command
// or of those above it that it falls through to, else the next free
// positional. Only one command is followed on each level, which is all
// that a tree of require_subcommand(1) levels allows.
class Walk {
 public:
  Walk(const CLI::App& root, std::vector<std::string> args) : args_(std::move(args)) {
    chain_.push_back(&root);
    while (next_ < args_.size()) Step();
  }

  const std::vector<const CLI::App*>& chain() const { return chain_; }
  const std::vector<Leftover>& leftovers() const { return leftovers_; }
  const std::string& missing_value() const { return missing_value_; }
  int Filled(const CLI::Option* positional) const {
    auto found = filled_.find(positional);
    return found == filled_.end() ? 0 : found->second;
  }

 private:
  // The current command and those whose options and positionals it lets
  // through, nearest first.
  std::vector<const CLI::App*> Reachable() const {
    std::vector<const CLI::App*> apps;
    for (std::size_t level = chain_.size(); level-- > 0;) {
      apps.push_back(chain_[level]);
      if (!chain_[level]->get_fallthrough()) break;
    }
    return apps;
  }

  void Step() {
    const std::string word = args_[next_++];
    if (positional_only_) return Positional(word);
    if (word == "--") {
      positional_only_ = true;
      return;
    }
    if (EnterCommand(word)) return;
    if (word.size() > 2 && word.compare(0, 2, "--") == 0 && BeginsOptionName(word[2])) {
      std::size_t equals = word.find('=');
      std::string name = word.substr(2, equals == std::string::npos ? equals : equals - 2);
      const CLI::Option* option = FindOption(name, true);
      if (option == nullptr) return Unknown(word, "--" + name, name);
      bool inline_value = equals != std::string::npos && equals + 1 < word.size();
      return TakeValues(*option, "--" + name, inline_value);
    }
    if (word.size() > 1 && word[0] == '-' && BeginsOptionName(word[1])) {
      std::string name(1, word[1]);
      const CLI::Option* option = FindOption(name, false);
      // "-5" is a negative number unless there is an option -5.
      if (option == nullptr && std::isdigit(static_cast<unsigned char>(word[1]))) {
        return Positional(word);
      }
      // "-json" may be --json with one dash too few.
      if (option == nullptr) return Unknown(word, word, word.size() > 2 ? word.substr(1) : "");
      std::string rest = word.substr(2);
      if (option->get_items_expected_max() == 0) {
        // Flags may be joined: "-ab" is "-a -b".
        if (!rest.empty())
          args_.insert(args_.begin() + static_cast<std::ptrdiff_t>(next_), "-" + rest);
        return;
      }
      return TakeValues(*option, "-" + name, !rest.empty());
    }
    Positional(word);
  }

  bool EnterCommand(const std::string& word) {
    for (std::size_t level = chain_.size(); level-- > 0;) {
      const CLI::App& app = *chain_[level];
      bool has_chosen = level + 1 < chain_.size();
      std::size_t max = app.get_require_subcommand_max();
      if (max == 0 || !has_chosen || max > 1) {
        for (const CLI::App* sub : NamedSubcommands(app)) {
          if (sub->check_name(word) && !(has_chosen && chain_[level + 1] == sub)) {
            chain_.resize(level + 1);
            chain_.push_back(sub);
            return true;
          }
        }
      }
    }
    return false;
  }

  const CLI::Option* FindOption(const std::string& name, bool is_long) const {
    for (const CLI::App* app : Reachable()) {
      for (const CLI::Option* option : app->get_options()) {
        if (is_long ? option->check_lname(name) : option->check_sname(name)) return option;
      }
    }
    return nullptr;
  }

  // The long option names that could have been meant, without "--".
  std::vector<std::string> LongNames() const {
    std::vector<std::string> names;
    for (const CLI::App* app : Reachable()) {
      for (const CLI::Option* option : app->get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back(name);
      }
    }
    return names;
  }

  void Unknown(const std::string& word, const std::string& name, const std::string& bare_name) {
    std::string suggestion = bare_name.empty() ? "" : Suggestion(bare_name, "--", LongNames());
    leftovers_.push_back({Leftover::kOption, word, name, suggestion});
  }

  void Positional(const std::string& word) {
    for (const CLI::App* app : Reachable()) {
      for (const CLI::Option* positional : Positionals(*app)) {
        int& filled = filled_[positional];
        if (filled < std::max(1, positional->get_items_expected_max())) {
          ++filled;
          return;
        }
      }
    }
    const CLI::App& current = *chain_.back();
    std::vector<const CLI::App*> commands = NamedSubcommands(current);
    if (positional_only_ || commands.empty()) {
      leftovers_.push_back({Leftover::kArgument, word, word, ""});
      return;
    }
    std::vector<std::string> names;
    for (const CLI::App* sub : commands) names.push_back(sub->get_name());
    leftovers_.push_back({Leftover::kCommand, word, word, Suggestion(word, "", names)});
  }

  // The words an option takes: at least its least number of values,
  // whatever they look like, as CLI11 does.
  void TakeValues(const CLI::Option& option, const std::string& name, bool inline_value) {
    int least = std::min(option.get_type_size_min(), option.get_items_expected_min());
    int collected = inline_value ? 1 : 0;
    while (collected < least && next_ < args_.size()) {
      ++next_;
      ++collected;
    }
    if (collected < least && missing_value_.empty()) {
      missing_value_ = "option " + name + " needs " +
                       (least == 1 ? std::string("a value") : std::to_string(least) + " values");
      if (!option.get_type_name().empty()) missing_value_ += " (" + option.get_type_name() + ")";
    }
  }

  std::vector<std::string> args_;
  std::size_t next_ = 0;
  bool positional_only_ = false;
  std::vector<const CLI::App*> chain_;  // the commands chosen, from the top
  std::map<const CLI::Option*, int> filled_;
  std::vector<Leftover> leftovers_;
  std::string missing_value_;
};

std::string LeftoverText(const std::vector<Leftover>& leftovers) {
  const Leftover& first = leftovers.front();
  switch (first.kind) {
    case Leftover::kOption:
      return "unknown option " + Quoted(first.name) + first.suggestion;
    case Leftover::kCommand:
      return "unknown command " + Quoted(first.name) + first.suggestion;
    case Leftover::kArgument:
      break;
  }
  // Whatever follows an unexpected argument is unexpected too.
  std::string text = leftovers.size() == 1 ? "unexpected argument" : "unexpected arguments";
  for (const Leftover& leftover : leftovers) text += " " + Quoted(leftover.word);
  return text;
}

// "missing TEXT and NUMBER: cawvadmin status add [OPTIONS] REPO TEXT NUMBER"
std::string MissingText(const Walk& walk) {
  for (const CLI::App* app : walk.chain()) {
    std::vector<std::string> missing;
    for (const CLI::Option* positional : Positionals(*app)) {
      if (positional->get_required() &&
          walk.Filled(positional) < std::max(1, positional->get_items_expected_min())) {
        missing.push_back(positional->get_name());
      }
    }
    if (!missing.empty()) return "missing " + JoinedNames(missing) + ": " + UsageText(*app);
  }
  const CLI::App& last = *walk.chain().back();
  if (last.get_require_subcommand_min() > 0 && !NamedSubcommands(last).empty()) {
    return "missing SUBCOMMAND: " + UsageText(last);
  }
  return {};
}

// CLI11's help, with the options of the commands above (those that reach
// here through fallthrough) under "Global options", the usage line of
// UsageText, and a footer of its own on the top-level help only.
class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(std::string top_footer) : top_footer_(std::move(top_footer)) {}

  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    return make_description(app) + make_usage(app, name) + make_positionals(app) +
           make_groups(app, mode) + GlobalOptions(*app) + make_subcommands(app, mode) + "\n" +
           make_footer(app);
  }

  std::string make_usage(const CLI::App* app, std::string) const override {
    return get_label("Usage") + ": " + UsageText(*app) + "\n";
  }

  std::string make_footer(const CLI::App* app) const override {
    std::string footer = CLI::Formatter::make_footer(app);
    if (app->get_parent() == nullptr) footer += top_footer_;
    return footer;
  }

 private:
  std::string GlobalOptions(const CLI::App& app) const {
    std::vector<const CLI::Option*> options;
    for (const CLI::App* below = &app; below->get_parent() != nullptr && below->get_fallthrough();
         below = below->get_parent()) {
      const CLI::App* up = below->get_parent();
      std::vector<const CLI::Option*> own = up->get_options([up](const CLI::Option* option) {
        // Each command has a help flag of its own; --version is for the tool.
        return option->nonpositional() && option != up->get_help_ptr() &&
               option != up->get_help_all_ptr() && option != up->get_version_ptr();
      });
      options.insert(options.begin(), own.begin(), own.end());
    }
    if (options.empty()) return {};
    return make_group(get_label("Global options"), false, options);
  }

  std::string top_footer_;
};

// The severity codes and where the repositories are, for the top-level help.
std::string AdminFooter() {
  std::string footer = "Severity codes:\n";
  for (std::int32_t code = 0; code <= 6; ++code) {  // those that SeverityName names
    footer += "  " + std::to_string(code) + "  " + SeverityName(code) + "\n";
  }
  footer +=
      "\nRepositories are kept in the directory of --home, else $CAWVAPI_HOME, else\n"
      "$XDG_DATA_HOME/cawvapi, else $HOME/.local/share/cawvapi.\n";
  return footer;
}

}  // namespace

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows of the table: i - 2, i - 1 and i.
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[b.size()];
}

std::string NearestName(std::string_view word, const std::vector<std::string>& candidates) {
  std::size_t limit = std::max<std::size_t>(2, word.size() / 3);
  std::string nearest;
  std::size_t best = limit + 1;
  for (const std::string& candidate : candidates) {
    std::size_t distance = EditDistance(word, candidate);
    if (distance < best) {
      best = distance;
      nearest = candidate;
    }
  }
  return nearest;
}

std::string UsageText(const CLI::App& app) {
  std::string usage = CommandPath(app);
  if (!app.get_options([](const CLI::Option* option) { return option->nonpositional(); }).empty()) {
    usage += " [OPTIONS]";
  }
  for (const CLI::Option* positional : Positionals(app)) {
    std::string name = positional->get_name();
    if (positional->get_items_expected_max() > 1) name += "...";
    usage += " " + (positional->get_required() ? name : "[" + name + "]");
  }
  if (!NamedSubcommands(app).empty()) {
    usage += app.get_require_subcommand_min() > 0 ? " SUBCOMMAND" : " [SUBCOMMAND]";
  }
  return usage;
}

std::string ParseFailureText(const CLI::App& root, const std::vector<std::string>& args,
                             const CLI::ParseError& e) {
  // Validators and conversions have their say before CLI11 looks at what
  // is left over, and their messages are better than a guess.
  if (dynamic_cast<const CLI::ExtrasError*>(&e) == nullptr &&
      dynamic_cast<const CLI::RequiredError*>(&e) == nullptr &&
      dynamic_cast<const CLI::ArgumentMismatch*>(&e) == nullptr) {
    return e.what();
  }
  Walk walk(root, args);
  if (!walk.leftovers().empty()) return LeftoverText(walk.leftovers());
  if (!walk.missing_value().empty()) return walk.missing_value();
  std::string missing = MissingText(walk);
  return missing.empty() ? e.what() : missing;
}

void SetUpAdminHelp(CLI::App* root) {
  root->formatter(std::make_shared<HelpFormatter>(AdminFooter()));
  root->set_version_flag("--version", root->get_name() + " " + CAWVADMIN_VERSION,
                         "Print the version and exit");
}

int ExitAfterParseError(const CLI::App& root, int argc, const char* const* argv,
                        const CLI::ParseError& e, std::ostream& out, std::ostream& err) {
  // Help and --version end parsing with exit code 0.
  if (e.get_exit_code() == 0) return root.exit(e, out, err);
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  return root.exit(CLI::ParseError(ParseFailureText(root, args, e), e.get_exit_code()), out, err);
}

}  // namespace cawv::admin
