// The `after=` tokens of paged listings: the key of the last row shown,
// opaque to users, read back strictly (anything else is a bad request).
#ifndef CAWV_WEB_PAGE_TOKEN_H_
#define CAWV_WEB_PAGE_TOKEN_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cawv::web {

// base64url, without padding, of the kind's letter and each field as its
// length in decimal, ":" and its bytes.
std::string PageToken(char kind, const std::vector<std::string>& fields);

// The fields of a token of that kind with that many fields; none for any
// other text, a token of another kind or one not written by PageToken.
std::optional<std::vector<std::string>> ReadPageToken(std::string_view token, char kind,
                                                      std::size_t field_count);

}  // namespace cawv::web

#endif  // CAWV_WEB_PAGE_TOKEN_H_
