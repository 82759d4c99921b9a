/*
 * Checks that once ignoreBrokenPipes has run, writing into a pipe whose read end is closed fails
 * with EPIPE rather than ending the process.
 */
#include "platform/signals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tl::platform {
namespace {

TEST(Signals, WritingToAGonePeerFailsInsteadOfEndingTheProcess) {
  ignoreBrokenPipes();
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  const char byte = 'x';
  errno = 0;
  EXPECT_EQ(::write(ends[1], &byte, 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(ends[1]);
}

}  // namespace
}  // namespace tl::platform
