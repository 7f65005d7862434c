/*
 * Defines two process-wide owned texts that hold nothing until assigned.
 */
#include "qvex/text/owned_str.h"

namespace qvex {

OwnedStr userAgentText;
OwnedStr extraHeaderText;

}  // namespace qvex
