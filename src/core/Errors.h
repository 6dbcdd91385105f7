#pragma once
#include <stdexcept>
#include <string>

namespace tbm {

// Failures that the flows do not handle themselves: the window catches them at the action
// boundary and shows the text, the command-line tool prints it and exits non-zero.
class TbmError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reading or writing an archive failed (missing, damaged, wrong password, unwritable target,
// an entry that would land outside its folder).
class ArchiveError : public TbmError {
 public:
  using TbmError::TbmError;
};

// Writing an XML document failed.
class XmlError : public TbmError {
 public:
  using TbmError::TbmError;
};

// The person cancelled a long operation; nothing was completed.
class CancelledError : public TbmError {
 public:
  CancelledError() : TbmError("操作已取消") {}
};

}  // namespace tbm
