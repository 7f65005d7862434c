// The POSIX counterparts of the shell's folder view and of the message box: file URIs, and the
// question on a terminal (a socket pair stands in for it).
#include "qvex/crash/prompt/folder_open_posix.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "qvex/crash/prompt/prompt_step.h"
#include "qvex/crash/prompt/terminal_question_posix.h"

namespace qvex::crash {
namespace {

TEST(FileUriTest, EscapesEverythingButUnreservedAndSlash) {
  char uri[256];
  ASSERT_TRUE(FileUri("/tmp/sumrix-0/sumrix_exception.log", uri, sizeof uri));
  EXPECT_STREQ(uri, "file:///tmp/sumrix-0/sumrix_exception.log");
  ASSERT_TRUE(FileUri("/a b,c\"d%e\xC3\xA9~", uri, sizeof uri));
  EXPECT_STREQ(uri, "file:///a%20b%2Cc%22d%25e%C3%A9~");
  // Exactly room for "file:///x" and its terminator, then one byte short.
  EXPECT_TRUE(FileUri("/x", uri, 10));
  EXPECT_FALSE(FileUri("/x", uri, 9));
  EXPECT_FALSE(FileUri("/ ", uri, 10));
}

// Asks on one end of a socket pair while the other end answers `reply`; returns the answer and
// what was shown.
int Ask(const std::string& reply, std::string* shown) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::thread user([&] {
    EXPECT_EQ(write(fds[1], reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    shutdown(fds[1], SHUT_WR);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[1], buf, sizeof buf)) > 0) shown->append(buf, static_cast<size_t>(n));
  });
  const int answer = AskOnTerminalFd(fds[0], "Sumrix ver1.2.3", "An exception\r\noccured.");
  shutdown(fds[0], SHUT_RDWR);
  user.join();
  close(fds[0]);
  close(fds[1]);
  return answer;
}

TEST(TerminalQuestionTest, OnlyYesMeansYes) {
  const struct {
    const char* reply;
    int answer;
  } rows[] = {
      {"y\n", kAnswerYes},
      {"YES\n", kAnswerYes},
      {"  Yes \r\n", kAnswerYes},
      {"yes", kAnswerYes},
      {"n\n", 0},
      {"\n", 0},
      {"", 0},
      {"yess\n", 0},
      {"no\ny\n", 0},
      {"y y\n", 0},
      {"yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy\n", 0},
  };
  for (const auto& row : rows) {
    std::string shown;
    EXPECT_EQ(Ask(row.reply, &shown), row.answer) << row.reply;
    // The box's CR LF line ends reach the terminal as LF, which it shows as CR LF itself.
    EXPECT_EQ(shown,
              "Sumrix ver1.2.3\n\nAn exception\noccured.\n\nSend a crash report now? [y/N] ");
  }
}

}  // namespace
}  // namespace qvex::crash
