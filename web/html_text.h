// Text from the repository as it may go into a page: the one escaping of
// every page, in text and in attribute values alike.
#ifndef CAWV_WEB_HTML_TEXT_H_
#define CAWV_WEB_HTML_TEXT_H_

#include <string>
#include <string_view>

namespace cawv::web {

// & < > " ' as character references; bytes that are not UTF-8 and control
// characters (but tab and newline) as U+FFFD, so that no name can end an
// element or an attribute, or reach the page as anything but its text.
std::string Html(std::string_view text);
void AppendHtml(std::string_view text, std::string* out);

}  // namespace cawv::web

#endif  // CAWV_WEB_HTML_TEXT_H_
