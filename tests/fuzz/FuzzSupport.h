#pragma once
// What the fuzz targets share: a private scratch folder per process (the readers under test
// take paths, so each input is written to a file there), a user interface that answers
// nothing, an in-memory byte source, and the rule that only the program's own refusals
// (TbmError) may end a read early.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>

#include "core/Errors.h"
#include "core/UserInterface.h"
#include "core/zip/ArchiveStream.h"

namespace tbm::fuzz {

// Removes the scratch folder when the process ends normally.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tbm-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline const std::filesystem::path& Scratch() {
  static ScratchFolder folder;
  return folder.Path();
}

// Writes the input to a file of the scratch folder, replacing what was there.
inline std::filesystem::path WriteInput(const std::uint8_t* data, std::size_t size, const std::string& name) {
  const std::filesystem::path file = Scratch() / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) {
    std::perror("writing the fuzz input");
    std::abort();
  }
  return file;
}

// A fresh, empty folder of the scratch folder.
inline std::filesystem::path EmptyFolder(const std::string& name) {
  const std::filesystem::path folder = Scratch() / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// A finding of a target's own check: printed, then the process aborts so the fuzzer keeps
// the input.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

// Runs one read of the hostile input. The program's refusals (TbmError and what derives from
// it) are the expected outcome for a bad file; any other exception escapes and ends the
// process, which the fuzzer reports as a crash.
template <typename Read>
void Attempt(Read&& read) {
  try {
    read();
  } catch (const TbmError&) {
  }
}

// A user interface that answers no to every question and cancels every dialog.
class SilentUserInterface : public UserInterface {
 public:
  MsgResult ShowMsgBox(const std::string&, const std::string&, MsgFlags flags) override {
    return flags.buttons == MsgButtons::Ok ? MsgResult::Ok : MsgResult::No;
  }
  std::optional<std::filesystem::path> ChooseOpenFile(const FileDialog&) override { return std::nullopt; }
  std::optional<std::filesystem::path> ChooseSaveFile(const FileDialog&) override { return std::nullopt; }
  std::optional<std::string> InputText(const std::string&, const std::string&) override { return std::nullopt; }
  std::optional<std::string> AskPin(const std::string&) override { return std::nullopt; }
  void ShowWaiting(const std::string&, const std::string&, WaitingMode) override {}
  void Progress(std::uint64_t, std::uint64_t) override {}
  void Pause(std::chrono::milliseconds) override {}
};

// The input handed out front to back in pieces of a fixed size, as a pipe would.
class MemorySource : public ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size, std::size_t piece = 4096)
      : data_(data), size_(size), piece_(piece) {}
  std::size_t Read(char* out, std::size_t size) override {
    const std::size_t n = std::min({size, piece_, size_ - offset_});
    if (n) std::memcpy(out, data_ + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t piece_;
  std::size_t offset_ = 0;
};

// Every entry below folder, and whether any is a symbolic link: an extraction must leave no
// link behind.
inline void CheckNoLinksBelow(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_symlink()) Fail("a symbolic link was extracted: " + entry.path().string());
}

// The scratch folder holds exactly the given names: nothing was written beside them.
inline void CheckScratchHoldsOnly(std::initializer_list<std::string> names) {
  for (const auto& entry : std::filesystem::directory_iterator(Scratch())) {
    const std::string name = entry.path().filename().string();
    if (std::find(names.begin(), names.end(), name) == names.end())
      Fail("a file appeared outside the extraction folder: " + name);
  }
}

}  // namespace tbm::fuzz
