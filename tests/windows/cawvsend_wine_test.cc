// cawvsend.exe under wine against our own CAWVAPI.dll, which knows no
// repository: an unscripted sign-on fails with CAWV_E_NO_REPOSITORY (6), and
// CAWVAPI_FAULTS scripts the rest. Its reports go to text-mode streams of
// the Windows C runtime, so every "\n" reaches them as "\r\n"; the journal
// keeps "\n". scripts/test-windows.sh runs this once per build of the DLL,
// cdecl and stdcall.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "wine_runner.h"

namespace cawv::test {
namespace {

// Each case runs the tool in a fresh temporary folder on the same three rows and compares standard
// output, standard error, the exit code and the DLL's whole journal. Only the fault script differs
// between the cases, so the journals show one sign-on serving all three rows, or a refused sign-on
// followed by nothing but the kernel stop. The journal is compared as one text, so an extra,
// missing or reordered call fails the case.
TEST(CawvsendWineTest, AppliesEachLineOverOneSignOnOrFailsTheSignOn) {
  struct Case {
    const char* name;
    std::string faults;
    // Written with "\n" here, as is err; Crlf converts both when they are compared.
    std::string out;
    std::string err;
    int exit_code;
    std::vector<std::string> journal;
  };
  // Rows are sent in file order, so the second Object_Update, scripted to return 11, is the one
  // for web9, and host2 must still be sent after it. The 17 scripted for the status text has to
  // come back as the value of status_no.
  const std::string connected =
      "Repository_ConnectAndSignOn:1=0:handle,StatusText_GetStatusNumber:1=0:out=17,"
      "Object_Update:1=0:out=1,Object_Update:2=11,Object_Update:3=0:out=1";
  const Case cases[] = {
      {"a line of three not applied",
       connected,
       "applied 2 of 3 updates\n",
       "line 3: Host/web9: no such object (rc 11)\n",
       2,
       {
           R"(TNGWV_Kernel_Start("cawvsend", &0, 0) = 0 -> 1)",
           R"(TNGWV_Repository_ConnectAndSignOn(1, "plant", &0, "alice", "***") = 0 -> 2 [injected])",
           "TNGWV_ObjectCriteria_Allocate(&0, 1) = 0 -> 3",
           R"(TNGWV_ObjectCriteria_Add(3, "name", 0, 6, "host1", 0, 1) = 0)",
           "TNGWV_ObjectPropertyList_Allocate(&0, 2) = 0 -> 4",
           R"(TNGWV_ObjectPropertyList_Add(4, "severity", 1, 4, 5, 0) = 0)",
           R"(TNGWV_StatusText_GetStatusNumber(2, "Running late", &, 1) = 0 -> 17 [injected])",
           R"(TNGWV_ObjectPropertyList_Add(4, "status_no", 1, 4, 17, 0) = 0)",
           R"(TNGWV_Object_Update(2, "Host", 3, 4, &) = 0 -> 1 [injected])",
           "TNGWV_ObjectPropertyList_Free(&4) = 0 -> 0",
           "TNGWV_ObjectCriteria_Clear(3) = 0",
           R"(TNGWV_ObjectCriteria_Add(3, "name", 0, 5, "web9", 0, 1) = 0)",
           "TNGWV_ObjectPropertyList_Allocate(&0, 1) = 0 -> 5",
           R"(TNGWV_ObjectPropertyList_Add(5, "severity", 1, 4, 2, 0) = 0)",
           R"(TNGWV_Object_Update(2, "Host", 3, 5, &) = 11 -> 0 [injected])",
           "TNGWV_ObjectPropertyList_Free(&5) = 0 -> 0",
           "TNGWV_ObjectCriteria_Clear(3) = 0",
           R"(TNGWV_ObjectCriteria_Add(3, "name", 0, 6, "host2", 0, 1) = 0)",
           "TNGWV_ObjectPropertyList_Allocate(&0, 1) = 0 -> 6",
           R"(TNGWV_Object_Update(2, "Host", 3, 6, &) = 0 -> 1 [injected])",
           "TNGWV_ObjectPropertyList_Free(&6) = 0 -> 0",
           "TNGWV_ObjectCriteria_Clear(3) = 0",
           "TNGWV_ObjectCriteria_Free(&3) = 0 -> 0",
           "TNGWV_Repository_Disconnect(&2) = 0 -> 0",
           "TNGWV_Kernel_Stop(&1) = 0 -> 0",
       }},
      {"no repository to sign on to",
       "",
       "applied 0 of 3 updates\n",
       "cawvsend: cannot sign on to plant as alice: no such repository (rc 6)\n",
       3,
       {
           R"(TNGWV_Kernel_Start("cawvsend", &0, 0) = 0 -> 1)",
           R"(TNGWV_Repository_ConnectAndSignOn(1, "plant", &0, "alice", "***") = 6 -> 0)",
           "TNGWV_Kernel_Stop(&1) = 0 -> 0",
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string updates = home.Join("updates.csv");
    // Binary mode keeps the CR LF as written, and the temporary stream closes the file at the end
    // of the statement, before the tool opens it. The last field is empty for web9 and host2, so
    // only host1 leads to a status number lookup.
    std::ofstream(updates, std::ios::binary) << "class,name,severity,status_text\r\n"
                                                "Host,host1,5,Running late\r\n"
                                                "Host,web9,2,\r\n"
                                                "Host,host2,1,\r\n";
    // Windows keeps no mode bits: the file is taken as it is.
    const std::string password = home.Join("password.txt");
    std::ofstream(password, std::ios::binary) << "secret\r\n";
    WineRequest request;
    request.tool = "cawvsend";
    request.args = {"plant", "alice", WindowsPath(updates), "--password-file",
                    WindowsPath(password)};
    request.env["CAWVAPI_JOURNAL"] = WindowsPath(home.Join("journal.log"));
    if (!c.faults.empty()) request.env["CAWVAPI_FAULTS"] = c.faults;
    request.cwd = home.path();
    ProcessResult run = RunUnderWine(request);
    EXPECT_EQ(run.out, Crlf(c.out));
    EXPECT_EQ(run.err, Crlf(c.err));
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(ReadFile(home.Join("journal.log")).value_or("<none>"), JoinLines(c.journal));
  }
}

}  // namespace
}  // namespace cawv::test
