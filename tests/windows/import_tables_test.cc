// What the Windows executables need on the target machine, read from their
// PE headers: CAWVAPI.dll bound by ordinal alone, with exactly the
// operations each tool calls, and otherwise the system's own DLLs, with
// nothing of the compiler's runtime. Our CAWVAPI.dll must offer the same
// ordinals, also without names, to stand in for the platform's under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "wine_runner.h"

namespace cawv::test {
namespace {

struct Import {
  int ordinal = -1;  // when imported by ordinal
  std::string name;  // when imported by name
};

struct PeTables {
  std::map<std::string, std::vector<Import>> imports;  // by DLL name as written
  std::set<int> exported_ordinals;
  std::vector<std::string> exported_names;
};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Reads `objdump -p` output. An import line is "VMA-OR-HINT ORDINAL NAME",
// NAME being "<none>" for an import by ordinal; an export line is
// "[ i] +base[ o] RVA Export RVA"; a named export is listed as "[ i] NAME"
// under "[Ordinal/Name Pointer] Table".
PeTables ParseObjdump(const std::string& text) {
  PeTables tables;
  enum class Section { kNone, kImports, kExports, kExportNames } section = Section::kNone;
  std::string dll;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string trimmed = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
    if (trimmed.empty()) {
      section = Section::kNone;
    } else if (StartsWith(trimmed, "DLL Name: ")) {
      dll = trimmed.substr(10);
      tables.imports[dll];
      section = Section::kImports;
    } else if (StartsWith(trimmed, "Export Address Table -- ")) {
      section = Section::kExports;
    } else if (StartsWith(trimmed, "[Ordinal/Name Pointer] Table")) {
      section = Section::kExportNames;
    } else if (section == Section::kImports && !StartsWith(trimmed, "vma:")) {
      std::istringstream fields(trimmed);
      std::string hint;
      Import import;
      fields >> hint >> import.ordinal >> import.name;
      if (import.name == "<none>") {
        import.name.clear();
      } else {
        import.ordinal = -1;
      }
      tables.imports[dll].push_back(import);
    } else if (section == Section::kExports) {
      std::size_t base = trimmed.find("+base[");
      if (base != std::string::npos)
        tables.exported_ordinals.insert(std::stoi(trimmed.substr(base + 6)));
    } else if (section == Section::kExportNames) {
      tables.exported_names.push_back(trimmed);
    }
  }
  return tables;
}

PeTables ReadTables(const std::string& file) {
  ProcessOptions options;
  options.program = CAWV_MINGW_OBJDUMP;
  options.args = {"-p", WindowsBinDir() + "/" + file};
  ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return ParseObjdump(result.out);
}

// The C runtime and the kernel of every Windows since XP; a DLL of the
// compiler's runtime (libstdc++-6.dll, libgcc_s_dw2-1.dll,
// libwinpthread-1.dll) is none of these.
bool IsSystemDll(const std::string& name) {
  std::string lower = Lower(name);
  return lower == "kernel32.dll" || lower == "msvcrt.dll" || lower == "ucrtbase.dll" ||
         StartsWith(lower, "api-ms-win-crt-") || StartsWith(lower, "api-ms-win-core-");
}

const std::set<int> kCalvorn2Ordinals = {1, 2, 4, 5, 36, 37, 39, 41, 42, 43, 44, 46, 80, 86};
const std::set<int> kWrenfoldOrdinals = {1, 4, 86};

TEST(ImportTablesTest, ToolsBindTheirOperationsByOrdinalAndOtherwiseOnlySystemDlls) {
  struct Case {
    const char* file;
    std::set<int> ordinals;
  };
  const Case cases[] = {{"Calvorn2.exe", kCalvorn2Ordinals}, {"Wrenfold.exe", kWrenfoldOrdinals}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    PeTables tables = ReadTables(c.file);
    ASSERT_EQ(tables.imports.count("CAWVAPI.dll"), 1u) << "no import of CAWVAPI.dll";
    std::multiset<int> ordinals;
    for (const Import& import : tables.imports["CAWVAPI.dll"]) {
      EXPECT_EQ(import.name, "") << "imported by name";
      ordinals.insert(import.ordinal);
    }
    EXPECT_EQ(ordinals, std::multiset<int>(c.ordinals.begin(), c.ordinals.end()));
    for (const auto& [dll, imports] : tables.imports) {
      if (dll == "CAWVAPI.dll") continue;
      EXPECT_TRUE(IsSystemDll(dll)) << dll;
      EXPECT_FALSE(imports.empty()) << dll;
    }
    EXPECT_EQ(tables.imports.count("KERNEL32.dll"), 1u);
  }
}

TEST(ImportTablesTest, OurLibraryExportsThePlatformOrdinalsWithoutNames) {
  PeTables tables = ReadTables("CAWVAPI.dll");
  EXPECT_EQ(tables.exported_ordinals, kCalvorn2Ordinals);
  EXPECT_EQ(tables.exported_names, std::vector<std::string>());
  for (const auto& [dll, imports] : tables.imports) EXPECT_TRUE(IsSystemDll(dll)) << dll;
}

}  // namespace
}  // namespace cawv::test
