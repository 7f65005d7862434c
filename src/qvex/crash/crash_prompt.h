// The prompt step lives in prompt/; this name stays for the entry's includes until they name
// that folder.
#pragma once

#include "qvex/crash/prompt/crash_prompt.h"
