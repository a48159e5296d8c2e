// poll(2) on Windows: see Posix.h.
#pragma once
#include "../Posix.h"
