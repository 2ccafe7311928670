// Writes the objects of an export: CSV with a header, or JSON lines, in the
// forms that import reads back.
#ifndef CAWV_ADMIN_OBJECT_WRITER_H_
#define CAWV_ADMIN_OBJECT_WRITER_H_

#include <ostream>
#include <string>
#include <string_view>

#include "admin_types.h"
#include "object_format.h"

namespace cawv::admin {

// The field as CSV: quoted, with "" for a quote, when it holds a comma, a
// quote, CR or LF, or begins or ends with a space or tab (which many readers
// strip from unquoted fields); otherwise as it stands.
std::string CsvField(std::string_view text);

class ObjectWriter {
 public:
  ObjectWriter(ObjectFormat format, std::ostream& out) : format_(format), out_(out) {}

  // The CSV header comes with the first object, or from Finish when there
  // was none, so that a failure before any object leaves the output empty.
  void Write(const ObjectRecord& object);
  void Finish();

 private:
  void Begin();

  ObjectFormat format_;
  std::ostream& out_;
  bool begun_ = false;
  std::string line_;
};

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_OBJECT_WRITER_H_
