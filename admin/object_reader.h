// Reads the objects of a bulk import: CSV with a header, or JSON lines.
#ifndef CAWV_ADMIN_OBJECT_READER_H_
#define CAWV_ADMIN_OBJECT_READER_H_

#include <cstdint>
#include <functional>
#include <string>

#include "admin_error.h"
#include "admin_types.h"
#include "input_file.h"
#include "object_format.h"
#include "progress_bar.h"

namespace cawv::admin {

// Hands each record of `input` to `add` as soon as it is complete, so that
// no input of any size is ever held whole. The first bad record, or the
// first failure of `add`, ends the reading with an AdminError
// "line N: reason", N being the line (from 1) where that record begins.
// Returns the number of records read.
std::uint64_t ReadObjects(InputFile& input, ObjectFormat format,
                          const std::function<void(const ObjectRecord&)>& add,
                          ProgressBar& progress);
// The same, with the line where each record begins handed to `add`.
std::uint64_t ReadObjects(InputFile& input, ObjectFormat format,
                          const std::function<void(const ObjectRecord&, std::uint64_t line)>& add,
                          ProgressBar& progress);

// "line N: reason", as every failure of a record is said.
AdminError LineError(std::uint64_t line, const std::string& reason);

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_OBJECT_READER_H_
