#include "core/Progress.h"

#include "core/Errors.h"

namespace tbm {

void OperationControl::ThrowIfCancelled() const {
  if (Cancelled()) throw CancelledError();
}

}  // namespace tbm
