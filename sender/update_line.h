// One line of cawvsend's input: the update it asks for, as read and checked
// before the repository is ever signed on to.
#ifndef CAWV_SENDER_UPDATE_LINE_H_
#define CAWV_SENDER_UPDATE_LINE_H_

#include <cstdint>
#include <string>

namespace cawv::sender {

enum class InputFormat {
  kCsv,        // a header "class,name,severity[,status_text]", then one record a line
  kJsonLines,  // one JSON object a line with the same keys
};

struct UpdateLine {
  std::uint64_t line = 0;  // where the record begins in the input, from 1
  std::string class_name;
  std::string name;
  std::int32_t severity = 0;  // 1: the colour stays as it is
  std::string status_text;    // empty: the status stays as it is
  // Why the line cannot be sent as it is (a field longer than the tools
  // take, a zero byte), and the return code it fails with; empty: none.
  std::string refusal;
  std::int32_t refusal_rc = 0;
};

}  // namespace cawv::sender

#endif  // CAWV_SENDER_UPDATE_LINE_H_
