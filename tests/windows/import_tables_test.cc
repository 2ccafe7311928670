// What the Windows executables need on the target machine, read from their
// PE headers: CAWVAPI.dll bound by ordinal alone, with exactly the
// operations each tool calls, and otherwise the system's own DLLs, with
// nothing of the compiler's runtime. Our CAWVAPI.dll must offer the same
// ordinals, also without names, to stand in for the platform's under test.
#include <dirent.h>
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

std::string Objdump(const std::vector<std::string>& args) {
  ProcessOptions options;
  options.program = CAWV_MINGW_OBJDUMP;
  options.args = args;
  ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return result.out;
}

// The tables of a tool in the bin folder, or of our CAWVAPI.dll.
PeTables ReadTables(const std::string& file) {
  std::string dir = file == "CAWVAPI.dll" ? WindowsDllDir() : WindowsBinDir();
  return ParseObjdump(Objdump({"-p", dir + "/" + file}));
}

// The hexadecimal number after `label` in objdump's header listing.
unsigned long HeaderValue(const std::string& headers, const std::string& label) {
  std::size_t at = headers.find("\n" + label);
  EXPECT_NE(at, std::string::npos) << label;
  if (at == std::string::npos) return 0;
  return std::stoul(headers.substr(at + 1 + label.size()), nullptr, 16);
}

// The export RVA of `ordinal` in objdump's export address table.
unsigned long ExportRva(const std::string& headers, int ordinal) {
  std::string key =
      "+base[" + std::string(ordinal < 10 ? "   " : "  ") + std::to_string(ordinal) + "] ";
  std::size_t at = headers.find(key);
  EXPECT_NE(at, std::string::npos) << "no export of ordinal " << ordinal;
  if (at == std::string::npos) return 0;
  return std::stoul(headers.substr(at + key.size()), nullptr, 16);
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
  // cawvsend makes every call that Calvorn2 makes.
  const Case cases[] = {{"Calvorn2.exe", kCalvorn2Ordinals},
                        {"Wrenfold.exe", kWrenfoldOrdinals},
                        {"cawvsend.exe", kCalvorn2Ordinals}};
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

// The executables will be zipped as their folder stands: no DLL may be in
// it, and ours is built elsewhere.
TEST(ImportTablesTest, BinFolderHoldsTheToolsAndNoDll) {
  DIR* dir = opendir(WindowsBinDir().c_str());
  ASSERT_NE(dir, nullptr) << WindowsBinDir();
  std::set<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  EXPECT_EQ(names, (std::set<std::string>{"Calvorn2.exe", "Wrenfold.exe", "cawvsend.exe"}));
  EXPECT_NE(WindowsDllDir(), WindowsBinDir());
}

// The tools' wine tests run once per build of our DLL; each run must really
// have the convention it names, or a stdcall run could test cdecl twice. A
// stdcall operation removes its arguments: TNGWV_Kernel_Start (ordinal 1,
// three arguments) returns with "ret $0xc", a cdecl one with a bare "ret".
TEST(ImportTablesTest, OurLibraryHasTheCallingConventionUnderTest) {
  std::string dll = WindowsDllDir() + "/CAWVAPI.dll";
  std::string headers = Objdump({"-p", dll});
  unsigned long start = HeaderValue(headers, "ImageBase") + ExportRva(headers, 1);
  std::ostringstream from, to;
  from << "--start-address=0x" << std::hex << start;
  to << "--stop-address=0x" << std::hex << start + 0x1000;
  std::istringstream code(Objdump({"-d", from.str(), to.str(), dll}));
  std::string line, ret;
  while (std::getline(code, line)) {
    std::size_t at = line.find("\tret");
    if (at != std::string::npos) {
      ret = line.substr(at + 1);
      break;
    }
  }
  ret.erase(std::remove(ret.begin(), ret.end(), ' '), ret.end());
  EXPECT_EQ(ret, WindowsDllConvention() == "stdcall" ? "ret$0xc" : "ret")
      << "convention " << WindowsDllConvention() << ", DLL " << dll;
}

}  // namespace
}  // namespace cawv::test
