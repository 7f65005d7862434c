/*
 * Holds the single definition of the two texts that the header declares extern.
 */
#include "qvex/crash/upload/upload_texts.h"

namespace qvex {

OwnedStr userAgentText;
OwnedStr extraHeaderText;

}  // namespace qvex
