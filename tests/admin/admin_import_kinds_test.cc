// `object import` on a local and a server repository side by side: the
// same inputs give the same output, the same refusal naming the same line,
// and the same objects, byte for byte, however far into the input (and so
// past how many buffers of the server's bulk load) the line is.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "admin_runner.h"
#include "support/pg_test_server.h"

namespace cawv::test {
namespace {

using nlohmann::json;

// Drives cawvadmin against two repositories, both named demo, one local and one on a PostgreSQL
// server, told apart only by the home directory that WithHome puts in front of the command. SetUp
// gives both the same two classes and one object. The tests then import the same file into each,
// or into the server's alone where its encoding matters, and compare messages and the contents
// that Held returns. Input line numbers are part of the expected messages, so the generators for
// long files must yield exactly one line for each record.
std::vector<std::string> WithHome(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"--home", dir});
  return args;
}

// "fill-00042": names that sort as their numbers.
std::string FillName(int i) {
  // 42 has two digits and gets three zeros. The size is checked before the subtraction because it
  // is unsigned: with six digits, 5 - 6 would wrap round to a huge count. Names sort as their
  // numbers only up to 99999.
  std::string digits = std::to_string(i);
  return "fill-" + std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits;
}

// The CSV lines "CLASS,fill-00000" and on, `count` of them from `first`.
std::string Filler(const std::string& class_name, int first, int count) {
  std::string lines;
  // There is no header line, so pieces can be joined: the callers put "class,name" in front and go
  // on with the next number for the next class.
  for (int i = first; i < first + count; ++i) lines += class_name + "," + FillName(i) + "\n";
  return lines;
}

// A field as the export writes it.
std::string CsvField(const std::string& text) {
  // front() and back() must not be called on an empty string, hence the first test. An empty field
  // comes back empty and unquoted.
  bool quote = !text.empty() && (text.front() == ' ' || text.front() == '\t' ||
                                 text.back() == ' ' || text.back() == '\t');
  quote = quote || text.find_first_of(",\"\r\n") != std::string::npos;
  if (!quote) return text;
  std::string field = "\"";
  for (char c : text) {
    // A quote inside the field is written twice: a"b becomes "a""b".
    if (c == '"') field += '"';
    field += c;
  }
  return field + "\"";
}

// Holds the database, the password file and the two home directories that the tests share. With no
// server to be had, server_ stays empty and SetUp builds nothing, so each test has to check it
// before its first command.
class ImportOnBothKindsTest : public AdminTest {
 protected:
  void SetUp() override {
    PgTestServer::FindForTest(&server_);
    // This leaves only SetUp and not the test, which is why the test bodies repeat the check.
    if (!server_) return;
    // The process id keeps test processes that run at the same time on one server out of each
    // other's database and roles.
    database_ = "cawv_import_" + std::to_string(getpid());
    // An interrupted run with the same process id may have left its database or roles behind, and
    // creating the database would then fail.
    Cleanup();
    ASSERT_EQ(server_->CreateDatabase(database_), "");
    std::string password;
    for (char c : server_->admin_password()) {
      // In a password file the colon separates fields and the backslash escapes, so both need a
      // backslash in front: a:b is written as a\:b.
      if (c == ':' || c == '\\') password += '\\';
      password += c;
    }
    // The three asterisks match any host, port and database, so the entry holds however the
    // connection is made.
    pgpass_ = WorkFile("pgpass", "*:*:*:" + server_->admin_user() + ":" + password + "\n");
    // libpq ignores a password file that group or others can access.
    ASSERT_EQ(chmod(pgpass_.c_str(), 0600), 0);

    std::vector<std::string> create_local = {"create", "demo"};
    create_local.insert(create_local.end(), kCheapCost.begin(), kCheapCost.end());
    // Run in this order on both kinds, since an object needs its class. Host/old is the object
    // that later imports collide with.
    const std::vector<std::vector<std::string>> made = {
        {"class", "add", "demo", "Host"},
        {"class", "add", "demo", "Printer"},
        {"object", "add", "demo", "Host", "old"},
    };
    for (const std::string& dir : {local(), remote()}) {
      ProcessResult created =
          Admin(WithHome(dir, dir == local() ? create_local
                                             : std::vector<std::string>{"create", "demo",
                                                                        "--server", ConnInfo()}));
      ASSERT_EQ(created.exit_code, 0) << created.err;
      for (const std::vector<std::string>& step : made) {
        ProcessResult result = Admin(WithHome(dir, step));
        ASSERT_EQ(result.exit_code, 0) << result.err;
      }
    }
  }

  // GoogleTest calls this even after a failed ASSERT in SetUp, so a half-built setup is removed
  // too. Without a server there is nothing to drop, and Cleanup would dereference an empty
  // optional.
  void TearDown() override {
    if (server_) Cleanup();
  }

  // Roles belong to the whole server and outlive the database, so they are dropped by name. The
  // database goes first, because PostgreSQL refuses to drop a role that still owns objects or
  // holds privileges in it. IF EXISTS lets this run before anything was made.
  void Cleanup() const {
    server_->DropDatabase(database_);
    server_->AdminExec("DROP ROLE IF EXISTS cawv_tools_" + database_);
    server_->AdminExec("DROP ROLE IF EXISTS cawv_viewers_" + database_);
  }

  std::map<std::string, std::string> Environment() const override {
    std::map<std::string, std::string> env = AdminTest::Environment();
    if (server_) {
      env["PGPASSFILE"] = pgpass_;
      env["PGUSER"] = server_->admin_user();
    }
    // insert keeps an entry that is already there, so extra_env_ can add variables but not replace
    // those set above.
    env.insert(extra_env_.begin(), extra_env_.end());
    return env;
  }

  std::string ConnInfo() const { return server_->ConnInfo(true, database_); }
  std::string local() const { return home() + "/local"; }
  std::string remote() const { return home() + "/server"; }

  // `object import demo FILE` with `options`, on each kind.
  ProcessResult Import(const std::string& dir, const std::string& file,
                       const std::vector<std::string>& options) const {
    std::vector<std::string> args = {"object", "import", "demo", file};
    args.insert(args.end(), options.begin(), options.end());
    return Admin(WithHome(dir, args));
  }

  // What a repository holds, as export and `class list` show it.
  std::string Held(const std::string& dir, const std::vector<std::string>& options = {}) const {
    std::vector<std::string> args = {"object", "export", "demo"};
    args.insert(args.end(), options.begin(), options.end());
    ProcessResult exported = Admin(WithHome(dir, args));
    EXPECT_EQ(exported.exit_code, 0) << exported.err;
    return exported.out + Admin(WithHome(dir, {"class", "list", "demo"})).out;
  }

  std::optional<PgTestServer> server_;
  std::string database_;
  std::string pgpass_;
  std::map<std::string, std::string> extra_env_;  // more for every run
};

// One refused import. err leaves out the leading "cawvadmin: ", which the tests put in front, and
// options may be left off when the import needs none.
struct RefusedCase {
  const char* name;
  std::string input;
  std::string err;  // all of standard error, on both kinds
  std::vector<std::string> options = {};
};

// Each case meets repositories that hold Host/old and nothing else, and
// must leave them so.
TEST_F(ImportOnBothKindsTest, RefusesAtTheSameLine) {
  if (!server_) return;
  // More than one buffer (256 KiB) of the server's COPY text before the
  // late lines.
  const int kMany = 20000;
  const std::string kMany2 = std::to_string(kMany + 2);
  const std::string kLast = FillName(kMany - 1);  // the last Printer
  const std::string kLong =
      "class,name\n" + Filler("Host", 0, kMany / 2) + Filler("Printer", kMany / 2, kMany / 2);
  const RefusedCase cases[] = {
      {"in the repository", "class,name\nHost,h1\nHost,old\n",
       "line 3: object \"old\" of class \"Host\" exists\n"},
      {"twice in the input", "class,name\nHost,d\nHost,e\nPrinter,d\nHost,d\n",
       "line 5: object \"d\" of class \"Host\" exists\n"},
      {"twice in JSON lines",
       "{\"class\":\"Host\",\"name\":\"d\"}\n\n{\"class\":\"Host\",\"name\":\"d\"}\n",
       "line 3: object \"d\" of class \"Host\" exists\n",
       {"--format", "jsonl"}},
      {"a duplicate before a bad number", "class,name,severity\nHost,a,1\nHost,a,2\nHost,b,x\n",
       "line 3: object \"a\" of class \"Host\" exists\n"},
      {"a duplicate before an unknown class", "class,name\nHost,a\nHost,old\nNope,x\n",
       "line 3: object \"old\" of class \"Host\" exists\n"},
      {"a duplicate before a quote never closed", "class,name\nHost,a\nHost,a\nHost,\"open\n",
       "line 3: object \"a\" of class \"Host\" exists\n"},
      {"a duplicate before a name too long",
       "class,name\nHost,a\nHost,a\nHost," + std::string(247, 'n') + "\n",
       "line 3: object \"a\" of class \"Host\" exists\n"},
      {"an unknown class before a duplicate", "class,name\nHost,a\nNope,x\nHost,a\n",
       "line 3: no class \"Nope\"\n"},
      {"a duplicate of a new class",
       "class,name\nNew,a\nNew,b\nNew,a\n",
       "line 4: object \"a\" of class \"New\" exists\n",
       {"--create-classes"}},
      {"a late duplicate in the input", kLong + "Host,fill-00003\n",
       "line " + kMany2 + ": object \"fill-00003\" of class \"Host\" exists\n"},
      {"a late duplicate in the repository", kLong + "Host,old\n",
       "line " + kMany2 + ": object \"old\" of class \"Host\" exists\n"},
      {"a late unknown class", kLong + "Nope,x\n", "line " + kMany2 + ": no class \"Nope\"\n"},
      {"an early duplicate before a late bad record",
       "class,name\nHost,a\nHost,a\n" + kLong.substr(11) + "Host,\n",
       "line 3: object \"a\" of class \"Host\" exists\n"},
      {"the first of two late duplicates, one of each kind",
       kLong + "Printer," + kLast + "\nHost,old\n",
       "line " + kMany2 + ": object \"" + kLast + "\" of class \"Printer\" exists\n"},
      {"the first of two late duplicates, the other way round",
       kLong + "Host,old\nPrinter," + kLast + "\n",
       "line " + kMany2 + ": object \"old\" of class \"Host\" exists\n"},
  };
  const std::string kLocalBefore = Held(local());
  const std::string kServerBefore = Held(remote());
  // Both kinds must start out equal, because the loop below compares each of them with the local
  // contents.
  ASSERT_EQ(kServerBefore, kLocalBefore);
  int files = 0;
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = WorkFile("refused-" + std::to_string(files++), c.input);
    for (const std::string& dir : {local(), remote()}) {
      SCOPED_TRACE(dir);
      ProcessResult result = Import(dir, file, c.options);
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "cawvadmin: " + c.err);
      // A refusal must also take back the good lines before it, and the class that
      // --create-classes had made. Later cases reuse names such as Host/a and count on finding
      // them free.
      EXPECT_EQ(Held(dir), kLocalBefore);
    }
  }
}

// Names that COPY's text format escapes, and those that CSV quotes, come
// back byte for byte, many buffers of the bulk load into the import.
TEST_F(ImportOnBothKindsTest, HostileNamesComeBackByteForByte) {
  if (!server_) return;
  // In COPY's text format \. ends the data and \N stands for NULL, while a backslash before the
  // letter t means a tab, so these names survive only if each backslash is escaped. The name of
  // 246 backslashes doubles in length on the way.
  std::vector<std::string> names = {
      "tab\there",
      "line\nbreak",
      "cr\rreturn",
      "crlf\r\n",
      "back\\slash",
      "\\",
      "\\.",
      "\\N",
      "\\t",
      "ends\\",
      "quote\"d",
      "\"",
      "comma,name",
      " lead",
      "trail ",
      "\tboth\t",
      "\\\n\\",
      "Z\u00fcrich \u2713 \u65e5\u672c",
      "\x01\x1f\x7f",
      "'single'",
      "$1",
      "?1",
      "-- ;DROP TABLE cawv.objects;",
      std::string(246, '\\'),
      std::string(200, '\t') + "x",
  };
  for (int i = 0; i < 20000; ++i) names.push_back(FillName(i));
  // The export lists names in byte order, so the input must have the same order for the two texts
  // to be equal.
  std::sort(names.begin(), names.end());
  std::string csv = "class,name,severity,status_no\n";
  // 3 and -1 differ from the default 0, so a column that was dropped would show.
  for (const std::string& n : names) csv += "Hostile," + CsvField(n) + ",3,-1\n";
  std::string file = WorkFile("hostile.csv", csv);
  for (const std::string& dir : {local(), remote()}) {
    SCOPED_TRACE(dir);
    ProcessResult result = Import(dir, file, {"--create-classes"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              "imported " + std::to_string(names.size()) + " objects, created 1 class\n");
    ProcessResult exported =
        Admin(WithHome(dir, {"object", "export", "demo", "--class", "Hostile"}));
    EXPECT_EQ(exported.exit_code, 0) << exported.err;
    // EXPECT_TRUE keeps a failure to one short message, where EXPECT_EQ would print both texts
    // with their more than 20000 lines.
    EXPECT_TRUE(exported.out == csv) << "the export differs from the input";
  }
  EXPECT_EQ(Held(remote(), {"--format", "jsonl"}), Held(local(), {"--format", "jsonl"}));
}

// A name that is not UTF-8 is the server's to refuse, at its own line and
// in its own words, after an earlier refusal of the import's own.
TEST_F(ImportOnBothKindsTest, TheServerRefusesANameThatIsNotUtf8AtItsLine) {
  if (!server_) return;
  const std::string kBefore = Held(remote());
  const std::string kInvalid =
      "line 3: repository \"demo\": cannot add the object: invalid byte sequence for encoding "
      "\"UTF8\": 0xff\n";
  const RefusedCase cases[] = {
      {"early", "class,name\nHost,a\nHost,\xff\n", kInvalid},
      {"after many buffers", "class,name\nHost,a\n" + Filler("Host", 0, 20000) + "Host,\xff\n",
       "line 20003: repository \"demo\": cannot add the object: invalid byte sequence for "
       "encoding \"UTF8\": 0xff\n"},
      {"a surrogate", "class,name\nHost,a\nHost,\xed\xa0\x80\n",
       "line 3: repository \"demo\": cannot add the object: invalid byte sequence for encoding "
       "\"UTF8\": 0xed 0xa0 0x80\n"},
      {"after a duplicate", "class,name\nHost,old\nHost,\xff\n",
       "line 2: object \"old\" of class \"Host\" exists\n"},
  };
  int files = 0;
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult result =
        Import(remote(), WorkFile("bytes-" + std::to_string(files++), c.input), {});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "cawvadmin: " + c.err);
    EXPECT_EQ(Held(remote()), kBefore);
  }
}

// In a client encoding whose bytes COPY's text format would read
// otherwise, the server import goes a row at a time, to the same effect.
TEST_F(ImportOnBothKindsTest, AnotherClientEncodingImportsTheSame) {
  if (!server_) return;
  // libpq takes the client encoding from this variable. It is set after SetUp, so only the
  // commands from here on use it, including the exports that Held reads.
  extra_env_["PGCLIENTENCODING"] = "LATIN1";
  const std::string kBefore = Held(remote());
  ProcessResult refused =
      Import(remote(), WorkFile("latin1-refused.csv", "class,name\nHost,caf\xe9\nHost,old\n"), {});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "cawvadmin: line 3: object \"old\" of class \"Host\" exists\n");
  EXPECT_EQ(Held(remote()), kBefore);
  // The second name holds a backslash followed by a real tab, two characters that COPY's text
  // format would have to escape.
  const std::string kInput = "class,name,severity,status_no\nHost,caf\xe9,1,2\nHost,tab\\\tx,0,0\n";
  ProcessResult imported = Import(remote(), WorkFile("latin1.csv", kInput), {});
  EXPECT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_EQ(imported.out, "imported 2 objects\n");
  ProcessResult exported = Admin(WithHome(remote(), {"object", "export", "demo"}));
  // The first 30 characters are the header with its line break. Host/old from SetUp sorts between
  // the two imported names, and 0xe9 comes back as the same single byte because the export runs in
  // LATIN1 too.
  EXPECT_EQ(exported.out,
            kInput.substr(0, 30) + "Host,caf\xe9,1,2\nHost,old,0,0\nHost,tab\\\tx,0,0\n");
}

}  // namespace
}  // namespace cawv::test
