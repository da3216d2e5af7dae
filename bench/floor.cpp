// The floor of a comparison: what any tool that compares two trees by their
// listings and statuses must at least do. It lists each folder of the given
// trees once and reads the status of every item once (fstatat, not following
// symlinks), and nothing else: no names compared, nothing printed but one
// count per run.
//
//   floor [--threads N] DIR...
//
// With N threads (default 1) the folders are shared out through one queue, so
// that N requests can be with the disk at once.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<int> folders;  // open folder descriptors waiting to be read
  int busy = 0;             // threads reading a folder now
  long items = 0;
};

// Reads one folder: every entry's status; the sub-folders are opened and
// handed back. Returns the number of entries.
long readFolder(int fd, std::vector<int>& subfolders) {
  alignas(struct dirent64) char buf[65536];
  long items = 0;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    for (long pos = 0; pos < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + pos);
      pos += e->d_reclen;
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      struct stat st;
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      ++items;
      if (S_ISDIR(st.st_mode)) {
        const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) subfolders.push_back(sub);
      }
    }
  }
  return items;
}

long walkSingle(int fd) {
  std::vector<int> subs;
  long items = readFolder(fd, subs);
  ::close(fd);
  for (int sub : subs) items += walkSingle(sub);
  return items;
}

void worker(Queue& q) {
  std::vector<int> subs;
  std::unique_lock lock(q.mutex);
  for (;;) {
    q.ready.wait(lock, [&] { return !q.folders.empty() || q.busy == 0; });
    if (q.folders.empty()) return;
    const int fd = q.folders.back();  // deepest first keeps few folders open
    q.folders.pop_back();
    ++q.busy;
    lock.unlock();
    subs.clear();
    const long items = readFolder(fd, subs);
    ::close(fd);
    lock.lock();
    q.items += items;
    for (int sub : subs) q.folders.push_back(sub);
    --q.busy;
    q.ready.notify_all();
  }
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 1;
  std::vector<std::string> roots;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--threads") == 0 && k + 1 < argc) {
      threads = std::atoi(argv[++k]);
    } else {
      roots.emplace_back(argv[k]);
    }
  }
  if (roots.empty() || threads < 1) {
    std::fprintf(stderr, "usage: floor [--threads N] DIR...\n");
    return 2;
  }
  long items = 0;
  for (const std::string& root : roots) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      std::perror(root.c_str());
      return 1;
    }
    if (threads == 1) {
      items += walkSingle(fd);
      continue;
    }
    Queue q;
    q.folders.push_back(fd);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker, std::ref(q));
    for (std::thread& t : pool) t.join();
    items += q.items;
  }
  std::printf("%ld items\n", items);
  return 0;
}
