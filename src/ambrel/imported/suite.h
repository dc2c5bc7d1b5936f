// The suite's services that the library uses: its string conversions and
// the logger that every log line goes to, as the suite declares them.
#pragma once

#include "kt_suite/suite.h"
