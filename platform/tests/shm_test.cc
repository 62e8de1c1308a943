/*
 * Checks shared memory and single-instance locks that are found by Windows-style names. Each name
 * is first mapped to a POSIX name that shows whether it is global, belongs to one user or lies in
 * a namespace taken from the environment. Objects live as long as someone holds them, so the tests
 * open, drop and reopen the same name to see who keeps it alive. Names carry the process id, and
 * tests that depend on the exact mapping clear the environment variable first.
 */
#include "platform/shm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/text.h"

namespace platform {
namespace {

// A name no other test process uses at the same time.
std::u16string UniqueName(std::u16string_view base) {
  return std::u16string(base) + FromUtf8("_" + std::to_string(getpid()));
}

// Runs a test without the caller's QV_OBJECT_NAMESPACE and puts it back after.
class NoObjectNamespace {
 public:
  NoObjectNamespace() {
    // The value is copied before unsetenv, because the pointer from getenv may not stay valid
    // after the environment changes.
    if (const char* v = getenv("QV_OBJECT_NAMESPACE")) saved_ = v, had_ = true;
    unsetenv("QV_OBJECT_NAMESPACE");
  }
  ~NoObjectNamespace() {
    if (had_) setenv("QV_OBJECT_NAMESPACE", saved_.c_str(), 1);
    else unsetenv("QV_OBJECT_NAMESPACE");
  }

 private:
  std::string saved_;
  // Tells a variable that was set but empty from one that was not set, so the destructor can
  // restore either.
  bool had_ = false;
};

TEST(SharedMemoryName, MapsWindowsNamesToValidPosixNames) {
  NoObjectNamespace plain;
  std::string uid = std::to_string(geteuid());
  struct Case {
    std::u16string_view in;
    std::string out;
  } cases[] = {
      {u"Global\\PortSentryMappingObjectName_20240102030405006",
       "/qv520-global-PortSentryMappingObjectName_20240102030405006"},
      {u"global\\X", "/qv520-global-X"},
      {u"SentryMapObj", "/qv520-local-" + uid + "-SentryMapObj"},
      {u"Local\\SentryMapObj", "/qv520-local-" + uid + "-SentryMapObj"},
      {u"Global\\a/b\\c%d e", "/qv520-global-a%2Fb%5Cc%25d%20e"},
      {u"Global\\\u00e4", "/qv520-global-%C3%A4"},
      {u"Global\\", ""},
      {u"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SharedMemoryName(c.in), c.out) << ToUtf8(c.in);
  // Both names are too long and differ only in the last character, so plain cutting would make
  // them equal.
  std::string a = SharedMemoryName(u"Global\\" + std::u16string(300, u'x'));
  std::string b = SharedMemoryName(u"Global\\" + std::u16string(299, u'x') + u"y");
  EXPECT_EQ(a.size(), 255u);  // NAME_MAX
  EXPECT_EQ(a.substr(0, 20), "/qv520-global-xxxxxx");
  EXPECT_NE(a, b);  // a long name keeps a name of its own
}

TEST(SharedMemory, CreatesZeroedOwnerOnlyObjectOfTheSize) {
  std::u16string name = u"Global\\" + UniqueName(u"QvShmCreate");
  auto shm = SharedMemory::OpenOrCreate(name, 31457280);
  ASSERT_NE(shm, nullptr);
  EXPECT_TRUE(shm->created());
  EXPECT_EQ(shm->size(), 31457280u);
  const unsigned char* p = static_cast<const unsigned char*>(shm->data());
  EXPECT_EQ(p[0], 0);
  // The last byte of the 30 MiB shows that the mapping covers the full size.
  EXPECT_EQ(p[31457279], 0);
  struct stat st;
  // Linux shows shared memory objects as files in /dev/shm; the mapped name brings its own leading
  // slash.
  ASSERT_EQ(stat(("/dev/shm" + SharedMemoryName(name)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 31457280);
}

TEST(SharedMemory, SecondOpenSeesTheSameBytesAndTheNameGoesWithTheLastHolder) {
  std::u16string name = UniqueName(u"QvShmShare");
  auto first = SharedMemory::OpenOrCreate(name, 4096);
  ASSERT_NE(first, nullptr);
  auto second = SharedMemory::OpenOrCreate(name, 4096);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->created());
  std::memcpy(first->data(), "QV520", 5);
  EXPECT_EQ(std::memcmp(second->data(), "QV520", 5), 0);
  first.reset();
  // The object opened here is a temporary that ends with the statement, so it does not keep the
  // name alive for the check below.
  EXPECT_NE(SharedMemory::Open(name), nullptr);  // still held by `second`
  second.reset();
  EXPECT_EQ(SharedMemory::Open(name), nullptr);
}

TEST(SharedMemory, RefusesAnExistingObjectSmallerThanAsked) {
  std::u16string name = UniqueName(u"QvShmSmall");
  auto small = SharedMemory::OpenOrCreate(name, 4096);
  ASSERT_NE(small, nullptr);
  SharedMemoryFailure failure = SharedMemoryFailure::kNone;
  // The size of an existing object is fixed by its creator: 8192 does not fit into 4096, so the
  // call fails and does not grow it.
  EXPECT_EQ(SharedMemory::OpenOrCreate(name, 8192, &failure), nullptr);
  EXPECT_EQ(failure, SharedMemoryFailure::kMap);  // opened, but not mappable at that size
  auto whole = SharedMemory::OpenOrCreate(name, 1024);  // larger than asked: mapped whole
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->size(), 4096u);
}

TEST(SharedMemory, BadNameOrSizeFailsToOpen) {
  for (auto [name, size] : {std::pair<std::u16string, std::size_t>{u"", 4096},
                            {UniqueName(u"QvShmZero"), 0}}) {
    SharedMemoryFailure failure = SharedMemoryFailure::kNone;
    EXPECT_EQ(SharedMemory::OpenOrCreate(name, size, &failure), nullptr);
    EXPECT_EQ(failure, SharedMemoryFailure::kOpen);
  }
  EXPECT_EQ(SharedMemory::Open(UniqueName(u"QvShmMissing")), nullptr);
  // Starts as a failure, so the check below proves that success overwrites it.
  SharedMemoryFailure failure = SharedMemoryFailure::kOpen;
  auto fine = SharedMemory::OpenOrCreate(UniqueName(u"QvShmFine"), 64, &failure);
  ASSERT_NE(fine, nullptr);
  EXPECT_EQ(failure, SharedMemoryFailure::kNone);
}

// An object of the name that another user holds is neither opened nor replaced.
TEST(SharedMemory, AnotherUsersObjectFailsToOpen) {
  const std::u16string name = UniqueName(u"QvShmForeign");
  const std::string path = "/dev/shm" + SharedMemoryName(name);
  // O_EXCL makes sure that the object is newly made by this test and not one left from elsewhere.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // Giving a file to another user needs privilege, so an ordinary run removes the object and skips
  // the test.
  const bool foreign = fchown(fd, 65534, 65534) == 0 && ftruncate(fd, 4096) == 0;
  close(fd);
  if (!foreign) {
    unlink(path.c_str());
    GTEST_SKIP() << "cannot give the object to another user";
  }
  SharedMemoryFailure failure = SharedMemoryFailure::kNone;
  EXPECT_EQ(SharedMemory::OpenOrCreate(name, 4096, &failure), nullptr);
  EXPECT_EQ(failure, SharedMemoryFailure::kOpen);
  unlink(path.c_str());
}

TEST(SingleInstanceLock, SecondHolderInTheSameProcessSeesAlreadyExists) {
  std::u16string name = u"Global\\" + UniqueName(u"{QvLockSame}");
  {
    SingleInstanceLock first(name);
    EXPECT_EQ(first.result(), SingleInstanceLock::Result::kCreated);
    SingleInstanceLock second(name);
    EXPECT_EQ(second.result(), SingleInstanceLock::Result::kAlreadyExists);
  }
  // Both locks ended with the block, so the name is free and counts as newly created again.
  SingleInstanceLock again(name);
  EXPECT_EQ(again.result(), SingleInstanceLock::Result::kCreated);
  EXPECT_EQ(SingleInstanceLock(u"").result(), SingleInstanceLock::Result::kFailed);
}

// QV_OBJECT_NAMESPACE gives the processes that share it objects of their own.
TEST(SingleInstanceLock, ANamespaceHoldsItsOwnObjects) {
  // Also undoes the setenv calls further down when the test ends.
  NoObjectNamespace plain;
  std::u16string name = u"Global\\" + UniqueName(u"{QvLockNs}");
  SingleInstanceLock outside(name);
  ASSERT_EQ(outside.result(), SingleInstanceLock::Result::kCreated);
  ASSERT_EQ(setenv("QV_OBJECT_NAMESPACE", "line 2/a", 1), 0);
  // The namespace is escaped like a name: the blank becomes %20 and the slash %2F.
  EXPECT_EQ(SharedMemoryName(u"Global\\X"), "/qv520-ns-line%202%2Fa-global-X");
  {
    // The same name is free here although outside still holds it, because the namespace leads to
    // another object.
    SingleInstanceLock inside(name);
    EXPECT_EQ(inside.result(), SingleInstanceLock::Result::kCreated);
    EXPECT_EQ(SingleInstanceLock(name).result(), SingleInstanceLock::Result::kAlreadyExists);
  }
  ASSERT_EQ(setenv("QV_OBJECT_NAMESPACE", "", 1), 0);  // empty: no namespace
  // Back without a namespace, the name meets the lock that outside has held all along.
  EXPECT_EQ(SingleInstanceLock(name).result(), SingleInstanceLock::Result::kAlreadyExists);
}

// The child takes the lock, reports, and waits until told to end; it then ends
// with _exit, so nothing but the kernel can release the lock.
TEST(SingleInstanceLock, HeldAcrossProcessesAndFreedWhenTheHolderEnds) {
  std::u16string name = u"Global\\" + UniqueName(u"{QvLockProc}");
  // One pipe for each direction: the child reports its result on one and waits for the word to end
  // on the other.
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    SingleInstanceLock lock(name);
    char r = lock.result() == SingleInstanceLock::Result::kCreated ? 'C' : 'X';
    (void)!write(to_parent[1], &r, 1);
    char go;
    (void)!read(to_child[0], &go, 1);
    _exit(0);
  }
  char r = 0;
  // Blocks until the child has tried the lock, so the parent's own attempt cannot come first.
  ASSERT_EQ(read(to_parent[0], &r, 1), 1);
  EXPECT_EQ(r, 'C');
  EXPECT_EQ(SingleInstanceLock(name).result(), SingleInstanceLock::Result::kAlreadyExists);
  ASSERT_EQ(write(to_child[1], "x", 1), 1);
  int status = 0;
  // The lock is tried again only after the child is known to have ended; without the wait it might
  // still be held.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(SingleInstanceLock(name).result(), SingleInstanceLock::Result::kCreated);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

}  // namespace
}  // namespace platform
