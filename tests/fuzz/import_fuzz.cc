// The bulk import formats: whatever the input, reading ends in records or in
// an error "line N: ..." on a line the input has; what was read, written as
// CSV by the export's writer and read again, gives the same records (and for
// JSON lines, written and read as JSON lines too).
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "admin_error.h"
#include "fuzz_support.h"
#include "input_file.h"
#include "object_reader.h"
#include "object_writer.h"
#include "progress_bar.h"

namespace {

using cawv::admin::ObjectFormat;

#if defined(CAWV_FUZZ_JSONL)
constexpr ObjectFormat kFormat = ObjectFormat::kJsonLines;
#else
constexpr ObjectFormat kFormat = ObjectFormat::kCsv;
#endif

struct Record {
  std::string class_name, name;
  int32_t severity, status_no;
  bool operator==(const Record& o) const {
    return std::tie(class_name, name, severity, status_no) ==
           std::tie(o.class_name, o.name, o.severity, o.status_no);
  }
};

std::string Show(const std::vector<Record>& records) {
  std::string text;
  for (const Record& r : records) {
    text += "[" + r.class_name + "] [" + r.name + "] " + std::to_string(r.severity) + " " +
            std::to_string(r.status_no) + "\n";
  }
  return text;
}

int input_fd = -1;
std::string input_path;

struct Result {
  std::vector<Record> records;
  bool ok = true;
  std::string error;
};

Result Read(const std::string& bytes, ObjectFormat format) {
  if (ftruncate(input_fd, 0) != 0) abort();
  if (!bytes.empty() &&
      pwrite(input_fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    abort();
  }
  Result result;
  cawv::admin::InputFile input(input_path);
  cawv::admin::ProgressBar progress(input.size(), cawv::admin::ProgressBar::Writer());
  uint64_t count = 0;
  try {
    count = cawv::admin::ReadObjects(
        input, format,
        [&](const cawv::ObjectRecord& r) {
          result.records.push_back(
              {std::string(r.class_name), std::string(r.name), r.severity, r.status_no});
        },
        progress);
    cawv_fuzz::Expect("count of records", count == result.records.size());
  } catch (const cawv::admin::AdminError& e) {
    result.ok = false;
    result.error = e.what();
  }
  return result;
}

std::string Write(const std::vector<Record>& records, ObjectFormat format) {
  std::ostringstream out;
  cawv::admin::ObjectWriter writer(format, out);
  for (const Record& r : records) writer.Write({r.class_name, r.name, r.severity, r.status_no});
  writer.Finish();
  return out.str();
}

// "line N: ..." with N a line the input has (one more for the end of input),
// and short whatever the input: a message shows at most the start of a value
// or of the token the JSON parser stopped at.
void CheckError(const std::string& input, const std::string& error) {
  cawv_fuzz::Expect("error of at most 400 bytes", error.size() <= 400);
  unsigned long line = 0;
  int used = 0;
  cawv_fuzz::Expect("error names a line",
                    sscanf(error.c_str(), "line %lu: %n", &line, &used) == 1 && used > 0);
  unsigned long lines = 1;
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\n' || (input[i] == '\r' && (i + 1 == input.size() || input[i + 1] != '\n'))) {
      ++lines;
    }
  }
  if (line < 1 || line > lines) {
    cawv_fuzz::Fail("error line within the input", "1.." + std::to_string(lines), error);
  }
}

void RoundTrip(const char* what, const std::vector<Record>& records, ObjectFormat format) {
  const std::string written = Write(records, format);
  const Result again = Read(written, format);
  if (!again.ok) cawv_fuzz::Fail(what, written, again.error);
  cawv_fuzz::ExpectEq(what, Show(records), Show(again.records));
  cawv_fuzz::Expect(what, records == again.records);
  cawv_fuzz::ExpectEq("written again the same", written, Write(again.records, format));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  input_fd = memfd_create("import", 0);
  if (input_fd < 0) abort();
  input_path = "/proc/self/fd/" + std::to_string(input_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const Result first = Read(input, kFormat);
  if (!first.ok) {
    CheckError(input, first.error);
    return 0;
  }
  RoundTrip("CSV round trip", first.records, ObjectFormat::kCsv);
  // JSON lines keep every name that JSON could hold, so whatever JSON lines
  // gave comes back through them unchanged.
  if (kFormat == ObjectFormat::kJsonLines) {
    RoundTrip("JSON lines round trip", first.records, ObjectFormat::kJsonLines);
  }
  return 0;
}
