// The Windows package (scripts/package-windows.sh): exactly the three tools
// and INSTALL.txt in a folder of their own, never a DLL; each tool stripped
// and carrying its version resource; and the packaged tools run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

TEST(PackageContentTest, HoldsExactlyTheToolsAndInstallTextAndNoDll) {
  ProcessResult list = RunTool(CAWV_UNZIP, {"-Z1", CAWV_WINDOWS_PACKAGE});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  std::vector<std::string> entries = Lines(list.out);
  EXPECT_EQ(entries,
            (std::vector<std::string>{kFolder + "/Calvorn2.exe", kFolder + "/Wrenfold.exe",
                                      kFolder + "/cawvsend.exe", kFolder + "/INSTALL.txt"}));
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

TEST_F(PackageTest, InstallTextSaysWhereTheDllComesFromAndGivesTheExitCodes) {
  ProcessResult text = RunTool("/bin/cat", {Extracted("INSTALL.txt")});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  const char* const expected[] = {"Never copy a CAWVAPI.dll into the programs' folder",
                                  "Exit codes of Calvorn2\r\n",
                                  "4  the criteria set could not be allocated\r\n",
                                  "Exit codes of Wrenfold\r\n",
                                  "0  the sign-on succeeded\r\n",
                                  "Exit codes of cawvsend\r\n",
                                  "3  no sign-on: nothing was applied\r\n"};
  for (const char* line : expected) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line;
  }
  // Windows line ends throughout.
  for (std::size_t at = text.out.find('\n'); at != std::string::npos;
       at = text.out.find('\n', at + 1)) {
    ASSERT_TRUE(at > 0 && text.out[at - 1] == '\r') << "a bare LF at " << at;
  }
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
