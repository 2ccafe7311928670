// The Windows package (scripts/package-windows.sh): exactly the three tools,
// INSTALL.txt and SHA256SUMS.txt in a folder of their own, never a DLL; each
// tool stripped and carrying its version resource; the checksums those of
// the packaged tools; INSTALL.txt's sections, and its examples true to the
// tools; and the packaged tools run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "wine_runner.h"

namespace cawv::test {
namespace {

const std::string kFolder = "cawv-tools-" CAWV_PROJECT_VERSION;
const char* const kTools[] = {"Calvorn2", "Wrenfold", "cawvsend"};

ProcessResult RunTool(const std::string& program, const std::vector<std::string>& args) {
  ProcessOptions options;
  options.program = program;
  options.args = args;
  return RunProcess(options);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The words of a command line as the C runtime splits the plain ones the
// examples use: blanks apart, a value with blanks in double quotes.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool in_word = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (c == ' ' && !quoted) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// Where `text` first fails to be plain ASCII in CR LF lines of at most 72
// columns; nullopt when it never does.
std::optional<std::string> PlainTextFault(const std::string& text) {
  std::size_t line_start = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    bool line_end = c == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
    if (line_end) {
      if (at - line_start > 72) return "a line over 72 columns at " + std::to_string(line_start);
      line_start = at + 2;
      ++at;
    } else if (c < ' ' || c > '~') {
      return "byte " + std::to_string(c) + " at " + std::to_string(at);
    }
  }
  return std::nullopt;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessResult unzip = RunTool(CAWV_UNZIP, {"-q", CAWV_WINDOWS_PACKAGE, "-d", dir_.path()});
    ASSERT_EQ(unzip.exit_code, 0) << unzip.err;
  }
  std::string Extracted(const std::string& name) const {
    return dir_.path() + "/" + kFolder + "/" + name;
  }

  TempDir dir_;
};

TEST(PackageContentTest, HoldsExactlyTheToolsTheirTextsAndNoDll) {
  ProcessResult list = RunTool(CAWV_UNZIP, {"-Z1", CAWV_WINDOWS_PACKAGE});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  std::vector<std::string> entries = Lines(list.out);
  EXPECT_EQ(entries, (std::vector<std::string>{kFolder + "/Calvorn2.exe", kFolder + "/Wrenfold.exe",
                                               kFolder + "/cawvsend.exe", kFolder + "/INSTALL.txt",
                                               kFolder + "/SHA256SUMS.txt"}));
  for (const std::string& entry : entries) {
    std::string lower = Lower(entry);
    EXPECT_EQ(lower.find(".dll"), std::string::npos) << entry;
  }
}

TEST_F(PackageTest, ToolsCarryTheirVersionResource) {
  for (const char* tool : kTools) {
    SCOPED_TRACE(tool);
    // windres reads the resources of an executable back as a script.
    ProcessResult rc =
        RunTool(CAWV_MINGW_WINDRES, {"-i", Extracted(std::string(tool) + ".exe"), "-O", "rc"});
    ASSERT_EQ(rc.exit_code, 0) << rc.err;
    const std::string expected[] = {"VERSIONINFO",
                                    "FILEVERSION " CAWV_PROJECT_VERSION_COMMAS,
                                    "PRODUCTVERSION " CAWV_PROJECT_VERSION_COMMAS,
                                    "VALUE \"FileVersion\", \"" CAWV_PROJECT_VERSION "\"",
                                    "VALUE \"ProductVersion\", \"" CAWV_PROJECT_VERSION "\"",
                                    "VALUE \"ProductName\", \"cawv tools\"",
                                    "VALUE \"OriginalFilename\", \"" + std::string(tool) + ".exe\"",
                                    "VALUE \"FileDescription\", \""};
    for (const std::string& text : expected) {
      EXPECT_NE(rc.out.find(text), std::string::npos) << text << "\n" << rc.out;
    }
  }
}

TEST_F(PackageTest, ToolsAreStripped) {
  for (const char* tool : kTools) {
    SCOPED_TRACE(tool);
    std::string exe = Extracted(std::string(tool) + ".exe");
    ProcessResult symbols = RunTool(CAWV_MINGW_OBJDUMP, {"-t", exe});
    ASSERT_EQ(symbols.exit_code, 0) << symbols.err;
    EXPECT_NE(symbols.out.find("no symbols"), std::string::npos) << symbols.out;
    ProcessResult sections = RunTool(CAWV_MINGW_OBJDUMP, {"-h", exe});
    ASSERT_EQ(sections.exit_code, 0) << sections.err;
    EXPECT_EQ(sections.out.find(".debug"), std::string::npos) << sections.out;
  }
}

// sha256sum's own lines for the extracted tools, with Windows line ends,
// are the file's whole text: so its format, its order and every checksum.
TEST_F(PackageTest, ChecksumsAreThoseOfThePackagedTools) {
  ProcessOptions sums;
  sums.program = CAWV_SHA256SUM;
  sums.args = {"Calvorn2.exe", "Wrenfold.exe", "cawvsend.exe"};
  sums.cwd = Extracted("");
  ProcessResult computed = RunProcess(sums);
  ASSERT_EQ(computed.exit_code, 0) << computed.err;
  ASSERT_EQ(Lines(computed.out).size(), 3u) << computed.out;
  EXPECT_EQ(ReadFile(Extracted("SHA256SUMS.txt")), Crlf(computed.out));
}

// A few lines of each section, the headings whole; plain ASCII with Windows
// line ends, wrapped at 72 columns, so that Notepad shows it as written.
TEST_F(PackageTest, InstallTextHasEverySection) {
  std::optional<std::string> text = ReadFile(Extracted("INSTALL.txt"));
  ASSERT_TRUE(text.has_value());
  const char* const expected[] = {
      // Installing, and the DLL
      "Never copy a CAWVAPI.dll into the programs' folder", "C:\\Windows\\SysWOW64",
      "-1073741515  (0xC0000135) no CAWVAPI.dll was found\r\n",
      // Checking the files
      "\r\nChecking the files\r\n", "   certutil -hashfile Calvorn2.exe SHA256\r\n",
      // Calvorn2, its switches, its log, a busy repository
      "\r\nCalvorn2 Repository Class UserID Password ObjName Severity\r\n"
      "         [Status_Text] [/debug] [/log] [/retry=x]\r\n",
      "   Calvorn2 PROD Host monitor s3cret web1 5 \"Disk full\"\r\n",
      "\r\n/debug    shows every step on the console",
      "\r\n/log      writes the same steps to a new log file",
      "\r\n/retry=x  how many more times to try to start the kernel context",
      "\r\nThe log file\r\n", "1. the folder named by the environment variable TMP",
      "3. C:\\VELM\\Log;\r\n4. the root of the current drive",
      "\r\nA busy repository and scheduled tasks\r\n", "\"Stop the task if it runs longer than:\"",
      "\r\nExit codes of Calvorn2\r\n", "4  the criteria set could not be allocated\r\n",
      // Wrenfold
      "\r\nWrenfold Repository UserID [Password] [/debug]\r\n",
      "Wrenfold lower-cases the password before it signs on", "\r\nExit codes of Wrenfold\r\n",
      "0  the sign-on succeeded\r\n",
      // Passwords
      "\r\nPasswords on the command line\r\n",
      // cawvsend
      "\r\ncawvsend REPO USER [FILE|-] [--password-file F | --password-fd N]\r\n",
      "   cawvsend PROD monitor updates.jsonl --password-file pw.txt\r\n",
      "\r\n   class,name,severity,status_text\r\n",
      "\r\nCAWV_PASSWORD      the environment variable", "\r\nExit codes of cawvsend\r\n",
      "3  no sign-on: nothing was applied\r\n"};
  for (const char* line : expected) {
    EXPECT_NE(text->find(line), std::string::npos) << line;
  }
  EXPECT_EQ(PlainTextFault(*text), std::nullopt);
}

// The examples of INSTALL.txt run as written in a folder that holds the
// files they name, the CSV and JSON lines it shows among them: each gets
// past its command line, password and input to the sign-on, which our DLL
// answers with 6, no such repository (exit code 3; a refusal would be 1).
// Wrenfold's examples are left out: it answers 1 to a refusal and to a
// failed sign-on alike.
TEST_F(PackageTest, InstallTextExamplesReachTheSignOn) {
  std::optional<std::string> text = ReadFile(Extracted("INSTALL.txt"));
  ASSERT_TRUE(text.has_value());
  std::vector<std::string> lines = Lines(*text);
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  const std::string kIndent = "   ";
  const std::string kPipedCsv = "type updates.csv | ";
  std::string csv;
  std::string jsonl;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == kIndent + "class,name,severity,status_text") {
      for (; i < lines.size() && lines[i].rfind(kIndent, 0) == 0; ++i) {
        csv += lines[i].substr(kIndent.size()) + "\n";
      }
    } else if (lines[i].rfind(kIndent + "{", 0) == 0) {
      jsonl += lines[i].substr(kIndent.size()) + "\n";
    }
  }
  ASSERT_NE(csv, "");
  ASSERT_NE(jsonl, "");
  TempDir work;
  std::ofstream(work.Join("updates.csv"), std::ios::binary) << csv;
  std::ofstream(work.Join("updates.jsonl"), std::ios::binary) << jsonl;
  std::ofstream(work.Join("pw.txt"), std::ios::binary) << "s3cret\r\n";

  std::map<std::string, int> examples;
  for (const std::string& line : lines) {
    if (line.rfind(kIndent, 0) != 0) continue;
    std::string command = line.substr(kIndent.size());
    std::optional<std::string> stdin_data;
    if (command.rfind(kPipedCsv, 0) == 0) {
      command = command.substr(kPipedCsv.size());
      stdin_data = csv;
    }
    std::vector<std::string> words = Words(command);
    if (words.empty() || (words[0] != "Calvorn2" && words[0] != "cawvsend")) continue;
    SCOPED_TRACE(line);
    ++examples[words[0]];
    WineRequest request;
    request.tool = words[0];
    request.program_dir = Extracted("");
    request.args.assign(words.begin() + 1, words.end());
    request.env["TMP"] = WindowsPath(work.path());  // for /log
    request.stdin_data = stdin_data;
    request.cwd = work.path();
    ProcessResult run = RunUnderWine(request);
    EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
  }
  EXPECT_EQ(examples, (std::map<std::string, int>{{"Calvorn2", 2}, {"cawvsend", 2}}));
}

// The packaged, stripped tools run as the tested ones do: their usage text
// and exit code 1 without arguments (cawvsend's on standard error).
TEST_F(PackageTest, PackagedToolsRunUnderWine) {
  for (const char* tool : kTools) {
    SCOPED_TRACE(tool);
    WineRequest packaged;
    packaged.tool = tool;
    packaged.program_dir = dir_.path() + "/" + kFolder;
    WineRequest built;
    built.tool = tool;
    ProcessResult from_package = RunUnderWine(packaged);
    ProcessResult from_build = RunUnderWine(built);
    EXPECT_EQ(from_package.exit_code, 1);
    EXPECT_EQ(from_package.exit_code, from_build.exit_code);
    EXPECT_EQ(from_package.out, from_build.out);
    EXPECT_EQ(from_package.err, from_build.err);
    const bool on_stderr = std::string(tool) == "cawvsend";
    EXPECT_NE(on_stderr ? from_package.err : from_package.out, "");
    EXPECT_EQ(on_stderr ? from_package.out : from_package.err, "");
  }
}

}  // namespace
}  // namespace cawv::test
