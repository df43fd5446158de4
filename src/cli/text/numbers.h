#pragma once

// The command line writes numbers as the core's messages do (core/number_text.h): "20,000",
// "1 block", "1,954 blocks".
#include "core/number_text.h"
