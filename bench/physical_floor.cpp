// The physical floor of a whole run: the same bytes read, written, synced, cut and deleted on the
// same tree, with the fewest system calls and no look-ups, and nothing else. No name is looked
// up, no directory read, no file checked, renamed or linked: what no program that does the run's
// work can do without.
//
//   physical-floor --plan BEFORE AFTER [JOURNAL_SYNCS]   prints the plan on standard output
//   physical-floor TREE PLAN                             does what the plan says in TREE
//
// The plan is made by comparing a tree before a run (BEFORE) with the same tree after one
// (AFTER), one line per file:
//   replace PATH READ WRITE        read READ bytes of PATH, write WRITE bytes to a new file, sync
//   keep-tail PATH READ FROM COUNT read READ bytes of PATH, copy COUNT bytes from FROM to a new
//                                  file in the kernel, sync
//   create PATH LENGTH SYNCS       write LENGTH bytes to a new file in SYNCS pieces, each synced
//   append PATH LENGTH             append LENGTH bytes to PATH in one write
//   edit PATH FROM COUNT CUT       read and write back COUNT bytes at FROM, cut PATH to CUT bytes
//   delete PATH                    delete PATH
// Files of the top directory that AFTER holds and BEFORE does not are new files, unless they hold
// the bytes of a file the run replaced (its backup, which a rename or a link keeps: no bytes).
// The journal (KELDRAN.JNL) is written in JOURNAL_SYNCS pieces (default 1).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::string;

Bytes readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, fs::path> filesOf(const fs::path& tree) {
  std::map<std::string, fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), tree).string()] = entry.path();
  }
  return files;
}

bool isTopLevel(const std::string& path) {
  return path.find('/') == std::string::npos;
}

std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

int plan(const fs::path& before, const fs::path& after, int journalSyncs) {
  const auto old = filesOf(before);
  const auto now = filesOf(after);
  std::vector<Bytes> replaced;  // the old bytes of the files replaced, to know their backups
  std::ostringstream out;
  for (const auto& [path, at] : old) {
    auto found = now.find(path);
    if (found == now.end()) {
      out << "delete " << path << "\n";
      continue;
    }
    const Bytes was = readWhole(at);
    const Bytes is = readWhole(found->second);
    if (was == is) continue;
    if (is.size() > was.size() && is.compare(0, was.size(), was) == 0) {
      out << "append " << path << " " << is.size() - was.size() << "\n";
    } else if (isTopLevel(path)) {
      replaced.push_back(was);
      if (is.size() < was.size() && was.compare(was.size() - is.size(), is.size(), is) == 0) {
        // The kept tail of a log: what the run judged is read, the rest copied unread. The
        // first kept record is read too.
        const uint64_t dropped = was.size() - is.size();
        out << "keep-tail " << path << " " << std::min<uint64_t>(was.size(), dropped + 128) << " "
            << dropped << " " << is.size() << "\n";
      } else {
        out << "replace " << path << " " << was.size() << " " << is.size() << "\n";
      }
    } else {
      const size_t common = std::min(was.size(), is.size());
      size_t first = 0;
      while (first < common && was[first] == is[first]) ++first;
      size_t last = common;
      while (last > first && was[last - 1] == is[last - 1]) --last;
      out << "edit " << path << " " << first << " " << last - first << " " << is.size() << "\n";
    }
  }
  for (const auto& [path, at] : now) {
    if (old.contains(path) || !isTopLevel(path)) continue;
    const Bytes is = readWhole(at);
    if (std::find(replaced.begin(), replaced.end(), is) != replaced.end()) continue;
    const int syncs = lowerCase(path) == "keldran.jnl" ? std::max(journalSyncs, 1) : 1;
    out << "create " << path << " " << is.size() << " " << syncs << "\n";
  }
  std::cout << out.str();
  return 0;
}

[[noreturn]] void die(const std::string& what, const std::string& path) {
  std::perror((what + " " + path).c_str());
  std::exit(1);
}

int openOrDie(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) die("open", path);
  return fd;
}

void readOrDie(int fd, std::vector<char>& buffer, uint64_t offset, uint64_t count,
               const std::string& path) {
  buffer.resize(std::max<size_t>(buffer.size(), count));
  uint64_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, buffer.data() + done, count - done, offset + done);
    if (got <= 0) die("read", path);
    done += static_cast<uint64_t>(got);
  }
}

void writeOrDie(int fd, const char* data, uint64_t count, uint64_t offset,
                const std::string& path) {
  uint64_t done = 0;
  while (done < count) {
    const ssize_t put = ::pwrite(fd, data + done, count - done, offset + done);
    if (put <= 0) die("write", path);
    done += static_cast<uint64_t>(put);
  }
}

void syncOrDie(int fd, const std::string& path) {
  if (::fsync(fd) != 0) die("fsync", path);
}

int execute(const fs::path& tree, const fs::path& planFile) {
  std::ifstream in(planFile);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (::chdir(tree.c_str()) != 0) die("chdir", tree.string());
  std::vector<char> buffer;
  const std::string newSuffix = ".floor";
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string op, path;
    words >> op >> path;
    if (op == "delete") {
      if (::unlink(path.c_str()) != 0) die("unlink", path);
    } else if (op == "append") {
      uint64_t length = 0;
      words >> length;
      const int fd = openOrDie(path, O_WRONLY | O_APPEND);
      buffer.assign(length, 'x');
      if (::write(fd, buffer.data(), length) != static_cast<ssize_t>(length)) die("write", path);
      ::close(fd);
    } else if (op == "replace" || op == "keep-tail") {
      uint64_t read = 0;
      words >> read;
      const int fd = openOrDie(path, O_RDONLY);
      // Read through a window of 1 MiB, as a program that keeps its memory small reads.
      constexpr uint64_t window = uint64_t{1} << 20;
      for (uint64_t at = 0; at < read; at += window) {
        readOrDie(fd, buffer, at, std::min(window, read - at), path);
      }
      const std::string made = path + newSuffix;
      const int out = openOrDie(made, O_RDWR | O_CREAT | O_EXCL);
      if (op == "replace") {
        uint64_t write = 0;
        words >> write;
        buffer.resize(std::max<size_t>(buffer.size(), write));
        writeOrDie(out, buffer.data(), write, 0, made);
      } else {
        uint64_t from = 0, count = 0;
        words >> from >> count;
        loff_t source = static_cast<loff_t>(from);
        uint64_t done = 0;
        while (done < count) {
          const ssize_t copied = ::copy_file_range(fd, &source, out, nullptr, count - done, 0);
          if (copied <= 0) die("copy_file_range", path);
          done += static_cast<uint64_t>(copied);
        }
      }
      syncOrDie(out, made);
      ::close(out);
      ::close(fd);
    } else if (op == "create") {
      uint64_t length = 0;
      int syncs = 1;
      words >> length >> syncs;
      const int fd = openOrDie(path + newSuffix, O_WRONLY | O_CREAT | O_EXCL | O_APPEND);
      buffer.assign(std::max<size_t>(buffer.size(), length), 'j');
      for (int piece = 0; piece < syncs; ++piece) {
        const uint64_t start = length * static_cast<uint64_t>(piece) / static_cast<uint64_t>(syncs);
        const uint64_t end =
            length * static_cast<uint64_t>(piece + 1) / static_cast<uint64_t>(syncs);
        if (end > start &&
            ::write(fd, buffer.data(), end - start) != static_cast<ssize_t>(end - start)) {
          die("write", path);
        }
        syncOrDie(fd, path);
      }
      ::close(fd);
    } else if (op == "edit") {
      uint64_t from = 0, count = 0, cut = 0;
      words >> from >> count >> cut;
      const int fd = openOrDie(path, O_RDWR);
      if (count > 0) {
        readOrDie(fd, buffer, from, count, path);
        writeOrDie(fd, buffer.data(), count, from, path);
      }
      if (::ftruncate(fd, static_cast<off_t>(cut)) != 0) die("ftruncate", path);
      ::close(fd);
    } else if (!op.empty()) {
      std::cerr << "physical-floor: unknown step: " << line << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "--plan") {
    return plan(args[1], args[2], args.size() > 3 ? std::atoi(args[3].c_str()) : 1);
  }
  if (args.size() == 2) return execute(args[0], args[1]);
  std::cerr << "usage: physical-floor --plan BEFORE AFTER [JOURNAL_SYNCS] | TREE PLAN\n";
  return 2;
}
