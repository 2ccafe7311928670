/*
 * Supplies a store for when no repository can be used: its operations all return one storage
 * error, and the reason given at construction can then be read through LastNativeError.
 */
#include "store.h"

#include <utility>

#include "cawvapi_codes.h"

namespace cawv {
namespace {

// Fails every operation with CAWV_E_STORAGE, the native error saying why.
class FailingStore : public Store {
 public:
  explicit FailingStore(std::string why) : why_(std::move(why)) {}
  std::int32_t SignOn(std::string_view, std::string_view) override { return Fail(); }
  std::int32_t StatusNumber(std::string_view, std::int32_t*) override { return Fail(); }
  std::int32_t UpdateObjects(std::string_view, const ObjectSelection&, const ObjectChanges&,
                             std::int32_t*) override {
    return Fail();
  }
  const NativeError& LastNativeError() const override { return error_; }

 private:
  // Fills error_ only when an operation is called, so before the first one LastNativeError still
  // gives the default "not an error". Callers' output arguments stay unwritten.
  std::int32_t Fail() {
    error_.number = 0;
    error_.message = why_;
    return CAWV_E_STORAGE;
  }
  std::string why_;
  NativeError error_;
};

}  // namespace

std::unique_ptr<Store> MakeUnconnectedStore() { return MakeFailingStore("not connected"); }

std::unique_ptr<Store> MakeFailingStore(std::string why) {
  return std::make_unique<FailingStore>(std::move(why));
}

}  // namespace cawv
