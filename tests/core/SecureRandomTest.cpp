// Package passwords, identifiers and encryption headers come from the system's cryptographic
// source: nothing that a seed, a library generator's state or a copied process can replay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/CommUtil.h"
#include "core/SecureRandom.h"
#include "core/zip/Archive.h"
#include "lifecycle/Hashing.h"
#include "support/TestSupport.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tbm {
namespace {

namespace fs = std::filesystem;

TEST(SecureRandom, PasswordsIdentifiersAndHeadersAreDrawnFromTheSystem) {
  struct Case {
    const char* what;
    std::function<void()> draw;
  };
  const Case cases[] = {
      {"NewGuidHex", [] { NewGuidHex(); }},
      {"NewGuidText", [] { NewGuidText(); }},
      {"NewPackagePassword", [] { NewPackagePassword(); }},
  };
  for (const auto& c : cases) {
    const std::uint64_t before = detail::SecureRandomCalls();
    c.draw();
    EXPECT_EQ(detail::SecureRandomCalls() - before, 1u) << c.what;
  }

  // One draw for each encrypted entry's header, none without a password.
  const fs::path scratch = test::NewScratchFolder();
  const std::vector<std::string> files = {"a.xml", "b.pdf", "c.txt"};
  for (const auto& name : files) test::WriteFile(scratch / "base" / name, test::TextBytes(5000));
  auto drawsFor = [&](const std::string& password) {
    const std::uint64_t before = detail::SecureRandomCalls();
    ZipFiles(files, scratch / "base", scratch / "bid.zip", password);
    return detail::SecureRandomCalls() - before;
  };
  EXPECT_EQ(drawsFor("geheim") - drawsFor(""), files.size());
  fs::remove_all(scratch);
}

TEST(SecureRandom, PasswordsDifferAfterEqualSeedsAndInACopiedProcess) {
  std::srand(20240601);
  const std::string first = NewPackagePassword();
  std::srand(20240601);
  EXPECT_NE(NewPackagePassword(), first) << "the password follows the C library's seed";

#if !defined(_WIN32)
  // A generator kept in the process would be copied by fork, and both copies would draw the
  // same next password.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string password = NewPackagePassword();
    const bool written = ::write(pipeFds[1], password.data(), password.size()) == static_cast<ssize_t>(password.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipeFds[1]);
  const std::string parents = NewPackagePassword();
  std::string childs(32, '\0');
  std::size_t got = 0;
  while (got < childs.size()) {
    const ssize_t n = ::read(pipeFds[0], childs.data() + got, childs.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(got, childs.size());
  EXPECT_NE(childs, parents) << "a copied process drew the same password";
#endif
}

}  // namespace
}  // namespace tbm
