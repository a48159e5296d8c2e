// Why a file operation failed, in Japanese for the message boxes: the common
// system errors in words of their own, any other one in the system's text,
// and the core's failures that carry no system error.
#pragma once

#include <QString>

#include "NotText.h"
#include "Status.h"

namespace zerbilo::ui {

// The reason for the system error `error` (an errno value, not 0).
QString ErrorReason(int error);

// The reason of a failed command: the system error when there is one, else
// what the core's `status` means.
QString FailureReason(int error, Status status);

// Why a file that is plainly not text is not opened, with what it looks
// like, and what to do instead (a workbook is saved as CSV first).
QString NotTextReason(NotText looks);

}  // namespace zerbilo::ui
