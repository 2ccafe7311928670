// The stylesheet and the script of the pages, compiled in from
// web/assets/ and served from memory at /static/NAME.
#ifndef CAWV_WEB_ASSETS_H_
#define CAWV_WEB_ASSETS_H_

#include <cstddef>
#include <string_view>

namespace cawv::web {

struct Asset {
  const char* data;
  std::size_t size;
  const char* content_type;
};

// None for a name that is no asset.
const Asset* FindAsset(std::string_view name);

}  // namespace cawv::web

#endif  // CAWV_WEB_ASSETS_H_
