// A progress line for long imports, redrawn in place with carriage returns.
#ifndef CAWV_ADMIN_PROGRESS_BAR_H_
#define CAWV_ADMIN_PROGRESS_BAR_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace cawv::admin {

class ProgressBar {
 public:
  using Clock = std::chrono::steady_clock;
  using Writer = std::function<void(std::string_view)>;
  using Now = std::function<Clock::time_point()>;

  // Often enough to look alive, rarely enough that drawing costs nothing.
  static constexpr std::chrono::milliseconds kRedrawInterval{250};

  // Writes to standard error when it is a terminal; empty otherwise, so that
  // logs and pipes never receive the carriage returns.
  static Writer StandardErrorWriter();

  // With an empty `write` nothing is ever shown. The line is drawn at once
  // and then as updates come, at most once per kRedrawInterval: the share of
  // `total_bytes` read, or when that is unknown the number of records.
  ProgressBar(std::optional<std::uint64_t> total_bytes, Writer write, Now now = Clock::now);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar();  // ends the line if End was not called

  void Update(std::uint64_t bytes, std::uint64_t records);

  // Blanks the line and leaves the cursor at its start, so that what comes
  // next (the result, or an error) stands alone.
  void End();

 private:
  std::string Text(std::uint64_t bytes, std::uint64_t records) const;
  void Draw(const std::string& text);

  std::optional<std::uint64_t> total_;
  Writer write_;
  Now now_;
  Clock::time_point last_draw_;
  std::string shown_;
  std::size_t width_ = 0;  // the longest line drawn
  bool ended_ = false;
};

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_PROGRESS_BAR_H_
