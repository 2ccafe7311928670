#include "progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace cawv::admin {
namespace {

constexpr std::size_t kBarWidth = 20;

}  // namespace

ProgressBar::Writer ProgressBar::StandardErrorWriter() {
  if (isatty(STDERR_FILENO) != 1) return {};
  return [](std::string_view text) {
    // The display is a courtesy: a failed write must never fail the import.
    while (!text.empty()) {
      ssize_t put = write(STDERR_FILENO, text.data(), text.size());
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(put));
    }
  };
}

ProgressBar::ProgressBar(std::optional<std::uint64_t> total_bytes, Writer write, Now now)
    : total_(total_bytes), write_(std::move(write)), now_(std::move(now)) {
  if (!write_) return;
  last_draw_ = now_();
  Draw(Text(0, 0));
}

ProgressBar::~ProgressBar() { End(); }

void ProgressBar::Update(std::uint64_t bytes, std::uint64_t records) {
  if (!write_ || ended_) return;
  Clock::time_point now = now_();
  if (now - last_draw_ < kRedrawInterval) return;
  std::string text = Text(bytes, records);
  if (text == shown_) return;
  last_draw_ = now;
  Draw(text);
}

void ProgressBar::End() {
  if (!write_ || ended_) return;
  ended_ = true;
  write_("\r" + std::string(width_, ' ') + "\r");
}

std::string ProgressBar::Text(std::uint64_t bytes, std::uint64_t records) const {
  if (!total_) return "importing: " + std::to_string(records) + " records";
  // An empty file is read completely at once; a file that grows while it
  // is read must not go past the end of the bar.
  std::uint64_t percent =
      *total_ == 0 ? 100 : std::min<std::uint64_t>(bytes, *total_) * 100 / *total_;
  std::size_t filled = static_cast<std::size_t>(percent * kBarWidth / 100);
  std::string number = std::to_string(percent);
  return "importing [" + std::string(filled, '#') + std::string(kBarWidth - filled, ' ') + "] " +
         std::string(3 - number.size(), ' ') + number + "%";
}

void ProgressBar::Draw(const std::string& text) {
  std::string line = "\r" + text;
  // Covers what is left of a longer line before.
  if (text.size() < width_) line.append(width_ - text.size(), ' ');
  width_ = std::max(width_, text.size());
  shown_ = text;
  write_(line);
}

}  // namespace cawv::admin
