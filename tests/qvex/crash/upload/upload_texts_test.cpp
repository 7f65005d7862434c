#include "qvex/crash/upload/upload_texts.h"

#include <gtest/gtest.h>

namespace qvex {
namespace {

TEST(UploadTexts, ProcessWideTextsStartEmpty) {
  EXPECT_STREQ(TextOrEmpty(userAgentText), "");
  EXPECT_STREQ(TextOrEmpty(extraHeaderText), "");
}

}  // namespace
}  // namespace qvex
