/*
 * Tests UniqueFd's ownership of real pipe ends. A move leaves the source at -1, move assignment
 * closes what the target held, release hands the descriptor back still open, and reset closes it.
 * Openness is checked with fcntl(F_GETFD), which fails on a closed descriptor.
 */
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace pdfworker {
namespace {

bool is_open_descriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Each hand-over leaves exactly one owner: the descriptor is closed once, by the last owner.
TEST(UniqueFd, ClosesOnceWhateverHandsItOver) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int kept = fds[0];
  const int replaced = fds[1];
  {
    UniqueFd first(kept);
    UniqueFd second(std::move(first));
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(second.get(), kept);

    UniqueFd third(replaced);
    third = std::move(second);  // closes what `third` held
    EXPECT_FALSE(is_open_descriptor(replaced));
    EXPECT_TRUE(is_open_descriptor(kept));
    EXPECT_EQ(third.get(), kept);
  }
  EXPECT_FALSE(is_open_descriptor(kept));
}

TEST(UniqueFd, ReleaseKeepsItOpenResetClosesIt) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    UniqueFd released(fds[0]);
    EXPECT_EQ(released.release(), fds[0]);
    EXPECT_FALSE(released.is_open());
    UniqueFd reset(fds[1]);
    reset.reset();
    EXPECT_FALSE(is_open_descriptor(fds[1]));
  }
  // released gave up ownership, so leaving the scope did not close fds[0]; the test closes it
  // itself.
  EXPECT_TRUE(is_open_descriptor(fds[0]));
  ::close(fds[0]);
}

}  // namespace
}  // namespace pdfworker
