// Memory mapping on Windows: see Posix.h.
#pragma once
#include "../../Posix.h"
