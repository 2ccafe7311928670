#include "secret.h"

namespace cawv::admin {
namespace {

// A plain memset may be dropped by the optimiser as a dead store.
void Wipe(char* p, std::size_t n) {
  volatile char* v = p;
  for (std::size_t i = 0; i < n; ++i) v[i] = 0;
}

}  // namespace

Secret::~Secret() { Wipe(text_, sizeof text_); }

void Secret::Append(char c) {
  if (size_ < sizeof text_) {
    text_[size_++] = c;
  } else {
    too_long_ = true;
  }
}

void Secret::Clear() {
  Wipe(text_, sizeof text_);
  size_ = 0;
  too_long_ = false;
}

void ReadSecretLine(const std::function<int()>& next_byte, Secret* secret) {
  secret->Clear();
  // A "\r" is held back until we know whether a "\n" follows, so that a
  // password of the full length followed by "\r\n" still fits.
  bool held_cr = false;
  int c = next_byte();
  for (; c >= 0 && c != '\n'; c = next_byte()) {
    if (held_cr) secret->Append('\r');
    held_cr = c == '\r';
    if (!held_cr) secret->Append(static_cast<char>(c));
  }
  // Only "\r\n" is a line ending; a "\r" just before the end of input is
  // part of the password.
  if (held_cr && c < 0) secret->Append('\r');
}

}  // namespace cawv::admin
