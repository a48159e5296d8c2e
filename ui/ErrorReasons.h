// Why a file operation failed, in Japanese for the message boxes: the common
// system errors in words of their own, any other one in the system's text,
// and the core's failures that carry no system error.
#pragma once

#include <QString>

#include "Status.h"

namespace zerbilo::ui {

// The reason for the system error `error` (an errno value, not 0).
QString ErrorReason(int error);

// The reason of a failed command: the system error when there is one, else
// what the core's `status` means.
QString FailureReason(int error, Status status);

}  // namespace zerbilo::ui
