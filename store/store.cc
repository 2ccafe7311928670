#include "store.h"

#include "cawvapi_codes.h"

namespace cawv {
namespace {

class UnconnectedStore : public Store {
 public:
  std::int32_t SignOn(std::string_view, std::string_view) override { return Fail(); }
  std::int32_t StatusNumber(std::string_view, std::int32_t*) override { return Fail(); }
  std::int32_t UpdateObjects(std::string_view, const ObjectSelection&, const ObjectChanges&,
                             std::int32_t*) override {
    return Fail();
  }
  const NativeError& LastNativeError() const override { return error_; }

 private:
  std::int32_t Fail() {
    error_.number = 0;
    error_.message = "not connected";
    return CAWV_E_STORAGE;
  }
  NativeError error_;
};

}  // namespace

std::unique_ptr<Store> MakeUnconnectedStore() { return std::make_unique<UnconnectedStore>(); }

}  // namespace cawv
