#include "cli_messages.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <limits>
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

// What CLI11's parse, finished or stopped by an error, left behind: the
// commands it chose, and where on the command line each of them and each
// word no command took stand, so that those words can be told in the
// order they were typed and named by what they look like there.
class ParseState {
 public:
  ParseState(const CLI::App& root, const std::vector<std::string>& args) : args_(args) {
    chain_.push_back(&root);
    for (const CLI::App* app = &root; !app->get_subcommands().empty();) {
      app = app->get_subcommands().front();
      chain_.push_back(app);
    }
    std::vector<bool> taken(args_.size(), false);
    // The words of the commands chosen, the first that spell each name.
    std::size_t from = 0;
    for (std::size_t level = 1; level < chain_.size(); ++level) {
      std::size_t at = from;
      while (at < args_.size() && !chain_[level]->check_name(args_[at])) ++at;
      entered_.push_back(at);
      if (at < args_.size()) taken[at] = true;
      from = std::min(at + 1, args_.size());
    }
    for (std::size_t i = 0; i < args_.size(); ++i) {
      if (args_[i] == "--") {
        marker_ = i;
        break;
      }
    }
    // The first "--" is CLI11's marker, whether or not it keeps it.
    if (marker_ < args_.size()) taken[marker_] = true;
    for (const std::string& word : root.remaining(true)) {
      std::size_t at = 0;
      while (at < args_.size() && (taken[at] || args_[at] != word)) ++at;
      if (at == args_.size()) continue;
      taken[at] = true;
      extras_.push_back(at);
    }
    std::sort(extras_.begin(), extras_.end());
  }

  const std::vector<const CLI::App*>& chain() const { return chain_; }

  std::vector<Leftover> Leftovers() const {
    std::vector<Leftover> leftovers;
    for (std::size_t at : extras_) leftovers.push_back(Classify(at));
    return leftovers;
  }

 private:
  // The command that was being parsed when the word at `at` came, and those
  // whose options it lets through, nearest first.
  std::vector<const CLI::App*> Reachable(std::size_t at) const {
    std::size_t level = 0;
    while (level < entered_.size() && entered_[level] < at) ++level;
    std::vector<const CLI::App*> apps;
    for (std::size_t up = level + 1; up-- > 0;) {
      apps.push_back(chain_[up]);
      if (!chain_[up]->get_fallthrough()) break;
    }
    return apps;
  }

  // The long option names that could have been meant, without "--".
  std::vector<std::string> LongNames(std::size_t at) const {
    std::vector<std::string> names;
    for (const CLI::App* app : Reachable(at)) {
      for (const CLI::Option* option : app->get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back(name);
      }
    }
    return names;
  }

  Leftover Option(std::size_t at, const std::string& name, const std::string& bare_name) const {
    std::string suggestion = bare_name.empty() ? "" : Suggestion(bare_name, "--", LongNames(at));
    return {Leftover::kOption, args_[at], name, suggestion};
  }

  // An option unless it stands after "--" or is a negative number.
  Leftover Classify(std::size_t at) const {
    const std::string& word = args_[at];
    bool positional_only = marker_ < at;
    if (!positional_only && word.size() > 2 && word.compare(0, 2, "--") == 0 &&
        BeginsOptionName(word[2])) {
      std::string name = word.substr(
          2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
      return Option(at, "--" + name, name);
    }
    if (!positional_only && word.size() > 1 && word[0] == '-' && BeginsOptionName(word[1]) &&
        !std::isdigit(static_cast<unsigned char>(word[1]))) {
      // "-json" may be --json with one dash too few.
      return Option(at, word, word.size() > 2 ? word.substr(1) : "");
    }
    const CLI::App& current = *Reachable(at).front();
    std::vector<const CLI::App*> commands = NamedSubcommands(current);
    if (positional_only || commands.empty()) return {Leftover::kArgument, word, word, ""};
    std::vector<std::string> names;
    for (const CLI::App* sub : commands) names.push_back(sub->get_name());
    return {Leftover::kCommand, word, word, Suggestion(word, "", names)};
  }

  const std::vector<std::string>& args_;
  std::vector<const CLI::App*> chain_;  // the commands chosen, from the top
  std::vector<std::size_t> entered_;    // where each below the top was typed
  std::size_t marker_ = std::numeric_limits<std::size_t>::max();  // the first "--"
  std::vector<std::size_t> extras_;  // where the words no command took stand, in order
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

// The option that CLI11 found without its value: the last word, which it
// takes whatever it looks like. "option --class needs a value (CLASS)", or
// "" when the last word names no option of the commands chosen.
std::string MissingValueText(const ParseState& state, const std::vector<std::string>& args) {
  if (args.empty()) return {};
  const std::string& word = args.back();
  std::string name = word.substr(0, word.find('='));
  std::size_t dashes = name.compare(0, 2, "--") == 0 ? 2 : name.compare(0, 1, "-") == 0 ? 1 : 0;
  if (dashes == 0 || name.size() == dashes) return {};
  for (auto level = state.chain().rbegin(); level != state.chain().rend(); ++level) {
    for (const CLI::Option* option : (*level)->get_options()) {
      bool named = dashes == 2 ? option->check_lname(name.substr(2))
                               : name.size() == 2 && option->check_sname(name.substr(1));
      if (!named) continue;
      int least = std::min(option->get_type_size_min(), option->get_items_expected_min());
      if (least < 1) return {};
      std::string text = "option " + name + " needs " +
                         (least == 1 ? std::string("a value") : std::to_string(least) + " values");
      if (!option->get_type_name().empty()) text += " (" + option->get_type_name() + ")";
      return text;
    }
  }
  return {};
}

// "missing TEXT and NUMBER: cawvadmin status add [OPTIONS] REPO TEXT NUMBER"
std::string MissingText(const ParseState& state) {
  for (const CLI::App* app : state.chain()) {
    std::vector<std::string> missing;
    for (const CLI::Option* positional : Positionals(*app)) {
      if (positional->get_required() &&
          positional->count() <
              static_cast<std::size_t>(std::max(1, positional->get_items_expected_min()))) {
        missing.push_back(positional->get_name());
      }
    }
    if (!missing.empty()) return "missing " + JoinedNames(missing) + ": " + UsageText(*app);
  }
  const CLI::App& last = *state.chain().back();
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
  ParseState state(root, args);
  std::vector<Leftover> leftovers = state.Leftovers();
  if (!leftovers.empty()) return LeftoverText(leftovers);
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    std::string missing_value = MissingValueText(state, args);
    if (!missing_value.empty()) return missing_value;
  }
  std::string missing = MissingText(state);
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
