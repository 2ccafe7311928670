/*
 * Redirects descriptor 1 into a file by keeping a duplicate of the old one, and puts the
 * process-wide trace state and environment back around each test. SetUp must copy the TMP
 * variables before it removes them, because TearDown restores from that copy. StartCase repeats
 * the reset without touching the copy, so a table can set TMP anew in each case.
 */
#include "trace_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "support/process.h"
#include "test_seams.h"

extern char** environ;

namespace calvorn2_test {

StdoutToFile::StdoutToFile(const std::string& path) : path_(path) {
  // Text still in stdio's buffer belongs to the old target; unflushed, it would end up in the
  // file.
  fflush(stdout);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  saved_fd_ = dup(1);
  dup2(fd, 1);
  close(fd);
}

StdoutToFile::~StdoutToFile() {
  if (saved_fd_ >= 0) Finish();
}

std::string StdoutToFile::Finish() {
  fflush(stdout);
  dup2(saved_fd_, 1);
  close(saved_fd_);
  // Tells the destructor that standard output is already restored.
  saved_fd_ = -1;
  return FileText(path_);
}

namespace {

std::map<std::string, std::string> TmpVariables() {
  std::map<std::string, std::string> found;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // "tmp=/x" has its sign at 3 and gives "tmp" and "/x"; "TMPDIR=/x" has it at 6 and is skipped.
    std::string::size_type equals = text.find('=');
    if (equals == 3 && strncasecmp(text.c_str(), "TMP", 3) == 0) {
      found[text.substr(0, 3)] = text.substr(4);
    }
  }
  return found;
}

}  // namespace

void UnsetTmpVariables() {
  for (const auto& [name, value] : TmpVariables()) unsetenv(name.c_str());
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string FileText(const std::string& path) {
  return cawv::test::ReadFile(path).value_or("<unreadable>");
}

bool WriteFile(const std::string& path, const std::string& text) {
  FILE* file = fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose comes first so that the file is closed even after a short write.
  return fclose(file) == 0 && written;
}

void TraceTest::SetUp() {
  saved_tmp_ = TmpVariables();
  UnsetTmpVariables();
  ResetTraceForTesting();
}

void TraceTest::StartCase() {
  ResetTraceForTesting();
  UnsetTmpVariables();
}

void TraceTest::TearDown() {
  ResetTraceForTesting();
  UnsetTmpVariables();
  for (const auto& [name, value] : saved_tmp_) setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace calvorn2_test
