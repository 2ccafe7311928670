// What the command line tells its user: the layout of --help and the
// message of a refused command line. Both work on any CLI11 command tree, so
// new commands get them without code of their own.
#ifndef CAWV_ADMIN_CLI_MESSAGES_H_
#define CAWV_ADMIN_CLI_MESSAGES_H_

#include <CLI/CLI.hpp>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace cawv::admin {

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of two adjacent characters each cost one edit, so "lsit" is one
// edit from "list".
std::size_t EditDistance(std::string_view a, std::string_view b);

// The candidate fewest edits from word, the first of equals; "" when even
// that one is more than max(2, size of word / 3) edits away.
std::string NearestName(std::string_view word, const std::vector<std::string>& candidates);

// The usage line of a command without its label:
// "cawvadmin status add [OPTIONS] REPO TEXT NUMBER". Optional positionals
// stand in brackets.
std::string UsageText(const CLI::App& app);

// Why the tree of root refused args (the command line without the program
// name) with e, as one line, from what root's parse of args left: the
// commands it chose, the words it did not take (remaining()) and the
// positionals it filled. Words that were not understood come first, in
// the order they were typed, then a value missing at the end, then missing
// positionals or a missing command; what the tree cannot explain better,
// such as a validator's verdict, keeps e's own message.
std::string ParseFailureText(const CLI::App& root, const std::vector<std::string>& args,
                             const CLI::ParseError& e);

// The help layout of cawvadmin (global options in every command's help, the
// severity codes and the repository directory below the top-level help)
// and its --version. Call before adding subcommands, which inherit the
// layout.
void SetUpAdminHelp(CLI::App* root);

// As root.exit(e, out, err), with the message of ParseFailureText for a
// refused command line.
int ExitAfterParseError(const CLI::App& root, int argc, const char* const* argv,
                        const CLI::ParseError& e, std::ostream& out, std::ostream& err);

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_CLI_MESSAGES_H_
