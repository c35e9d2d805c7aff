// Numbered units: the process-wide table of open files, their buffers, and sequential reading and
// writing with Fortran's rules (a write truncates the file at the point reached).
#include "units.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "parallel.hpp"
#include "process.hpp"

namespace rt {

namespace {

// Large buffers: matrix and genotype files of millions of lines go through these.
constexpr std::size_t buffer_size = std::size_t(1) << 20;

enum class Mode { idle, reading, writing };

// The temporary names of the outputs being written, for the signal handlers: a list of nodes that
// are never freed (a node whose output landed or went is reused), so that a handler can walk it
// at any moment and remove every live name without allocating.
struct TempName {
  TempName* next;
  std::size_t cap;              // room in path, its terminating zero included
  std::atomic<bool> live;
  char path[1];
};
std::atomic<TempName*> temp_names{nullptr};

// A live node holding path.
TempName* hold_temp_name(const std::string& path) {
  for (TempName* n = temp_names.load(std::memory_order_acquire); n; n = n->next) {
    if (n->live.load(std::memory_order_relaxed) || n->cap < path.size() + 1) continue;
    std::memcpy(n->path, path.c_str(), path.size() + 1);
    n->live.store(true, std::memory_order_release);
    return n;
  }
  void* mem = std::malloc(sizeof(TempName) + path.size());
  if (!mem) throw std::bad_alloc();
  TempName* n = static_cast<TempName*>(mem);
  n->cap = path.size() + 1;
  std::memcpy(n->path, path.c_str(), path.size() + 1);
  new (&n->live) std::atomic<bool>(true);
  n->next = temp_names.load(std::memory_order_relaxed);
  while (!temp_names.compare_exchange_weak(n->next, n, std::memory_order_release, std::memory_order_relaxed)) {
  }
  return n;
}

void drop_temp_name(TempName*& n) {
  if (n) n->live.store(false, std::memory_order_release);
  n = nullptr;
}

// How long standard output's buffer waits before a line end sends it out.
std::chrono::steady_clock::duration output_interval = std::chrono::seconds(1);

// While a set of outputs lands (land_output_set): -1; a signal that arrives then is kept here (its
// number) and acted on after the last rename. 0 otherwise.
std::atomic<int> landing_signal{0};

// One connected unit. Invariants while reading: the descriptor's offset is rbase + rend and the
// next byte to hand out is at rbase + rpos. While writing: the next byte goes at pos + wlen.
struct Unit {
  int number = 0;
  std::string name;          // file name; empty for the standard streams and scratch files
  int fd = -1;               // -1: the file is not created yet (status unknown, never written)
  std::FILE* out = nullptr;  // standard output or error: written through stdio to keep the order
                             // with anything else that writes there
  bool standard = false;     // the process's own stream on 0, 5 or 6: never closed
  bool can_read = true, can_write = true;
  bool fd_writable = false;  // the descriptor was opened for writing
  bool seekable = false;
  bool flush_each = false;   // a terminal or standard error: every write goes out at once
  std::chrono::steady_clock::time_point sent{}; // standard output: when its buffer last went out
  bool scratch = false;
  std::string temp;          // an output written under this name, renamed to `target` at close
  std::string target;
  bool in_set = false;       // made while a set of outputs is held: it lands with the set
  TempName* temp_slot = nullptr; // temp as the signal handlers see it
  Form form = Form::formatted;
  Mode mode = Mode::idle;
  std::int64_t pos = 0;
  std::vector<char> wbuf;
  std::size_t wlen = 0;
  std::vector<char> rbuf;
  std::size_t rpos = 0, rend = 0, scan = 0; // scan: where the search for the next '\n' goes on
  std::int64_t rbase = 0;
  bool at_eof = false;
  bool open_line = false;    // the last line read was the file's last and had no line end
  std::int64_t lines = 0;    // lines read since the open or the last rewind
};

std::string describe(const Unit& u) {
  if (!u.name.empty()) return u.name;
  return "unit " + std::to_string(u.number);
}

[[noreturn]] void unit_fail(const std::string& what, const Unit& u) {
  if (!u.name.empty()) io_fail(what + " file: " + u.name);
  io_fail(what + " unit " + std::to_string(u.number));
}

// A file by device and inode: the same file under any name, symbolic or hard link.
struct FileKey {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileKey&) const = default;
};

bool key_of(const std::string& name, FileKey& k) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return false;
  k = {st.st_dev, st.st_ino};
  return true;
}

// The files of a run: what it read (and did not write itself) and what it wrote, so that no
// output is an input or the file of another output that is open.
// A path descriptor on an input holds its inode for the run: a file this run replaces or that is
// removed keeps its inode, so a file made later cannot take that inode and pass for the input.
struct InodeHold {
  int fd = -1;
  InodeHold() = default;
  explicit InodeHold(const std::string& name) : fd(::open(name.c_str(), O_PATH | O_CLOEXEC)) {}
  InodeHold(InodeHold&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  InodeHold& operator=(InodeHold&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~InodeHold() {
    if (fd >= 0) ::close(fd);
  }
};

struct RunInput {
  FileKey key;
  std::string name;
  int unit; // -1: named by the program, not opened (yet)
  InodeHold hold;
};
struct RunOutput {
  std::string target; // the path the file lands at, its folders' links resolved
  bool has_key;
  FileKey key;        // the file written
  std::string name;
  int unit;
};

// An output of a set, closed and complete under its temporary name until the set lands.
struct HeldOutput {
  std::string temp, target, name;
  TempName* slot;
};

// The table of units. Not thread-safe: units are used from the main thread only.
struct UnitTable {
  std::map<int, std::unique_ptr<Unit>> units;
  std::vector<RunInput> inputs;
  std::vector<RunOutput> outputs;
  bool holding = false;            // between begin_output_set and land_output_set
  std::vector<HeldOutput> held;
  // Direct look-up of the low unit numbers: hot readers and writers alternate between units.
  static constexpr int direct_size = 2048;
  Unit* direct[direct_size] = {};

  UnitTable() { install_standard(); }
  // At process end outside run_program (tests, early exits): write what is buffered, quietly. A
  // set that never landed leaves the files it would have replaced.
  ~UnitTable() {
    for (auto& [n, u] : units) quiet_close(*u, holding);
    drop_held();
  }
  // Removes the temporary files of the held outputs (the set does not land).
  void drop_held() {
    for (HeldOutput& h : held) {
      ::unlink(h.temp.c_str());
      drop_temp_name(h.slot);
    }
    held.clear();
    holding = false;
  }

  static UnitTable& instance() {
    static UnitTable t;
    return t;
  }

  void install(int n) {
    auto u = std::make_unique<Unit>();
    u->number = n;
    u->standard = true;
    if (n == 5) {
      u->fd = 0;
      u->can_write = false;
    } else {
      u->out = n == 6 ? stdout : stderr;
      u->fd = n == 6 ? 1 : 2;
      u->can_read = false;
      u->fd_writable = true;
      u->flush_each = n == 0 || ::isatty(u->fd);
    }
    units[n] = std::move(u);
  }
  void install_standard() {
    install(0);
    install(5);
    install(6);
  }
  void forget_cache() { std::fill(std::begin(direct), std::end(direct), nullptr); }
  Unit* find(int n) {
    const bool low = n >= 0 && n < direct_size;
    if (low && direct[n]) return direct[n];
    auto it = units.find(n);
    if (it == units.end()) return nullptr;
    if (low) direct[n] = it->second.get();
    return it->second.get();
  }
  static void quiet_close(Unit& u, bool discard = false) {
    if (u.wlen > 0) {
      if (u.out) std::fwrite(u.wbuf.data(), 1, u.wlen, u.out);
      else if (u.fd >= 0) {
        ssize_t r = ::write(u.fd, u.wbuf.data(), u.wlen);
        (void)r;
      }
      u.wlen = 0;
    }
    if (u.out) std::fflush(u.out);
    if (!u.standard && u.fd >= 0) ::close(u.fd);
    u.fd = -1;
    if (!u.temp.empty() && (discard || std::rename(u.temp.c_str(), u.target.c_str()) != 0)) ::unlink(u.temp.c_str());
    u.temp.clear();
    drop_temp_name(u.temp_slot);
  }
};

// The unit table belongs to the calling thread of the parallel loops; checked builds end the run
// when a worker of a loop reaches it.
UnitTable& table() {
#if defined(RT_BOUNDS_CHECK) && RT_BOUNDS_CHECK
  if (on_worker()) {
    std::fputs("numbered unit used on a worker thread of a parallel loop\n", stderr);
    std::abort();
  }
#endif
  return UnitTable::instance();
}

void raw_write(Unit& u, const char* p, std::size_t n) {
  if (u.out) {
    if (std::fwrite(p, 1, n, u.out) != n) unit_fail("cannot write", u);
  } else {
    while (n > 0) {
      ssize_t r = ::write(u.fd, p, n);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) unit_fail("cannot write", u);
      p += r;
      n -= static_cast<std::size_t>(r);
      u.pos += r;
    }
    return;
  }
  u.pos += static_cast<std::int64_t>(n);
}

void flush(Unit& u) {
  if (u.wlen > 0) {
    std::size_t n = u.wlen;
    u.wlen = 0; // dropped first: the stop that a failure raises flushes every unit again
    raw_write(u, u.wbuf.data(), n);
  }
  if (u.out) {
    std::fflush(u.out);
    u.sent = std::chrono::steady_clock::now();
  }
}

// Standard output into a file or pipe is buffered; a line that ends while its buffer has waited
// a second or more sends it out, so that progress lines reach a log at least once a second.
void flush_if_due(Unit& u) {
  if (u.out && u.wlen > 0 && std::chrono::steady_clock::now() - u.sent >= output_interval) flush(u);
}

// Standard streams are never seekable here: their offset belongs to the process that started us.
void set_seekable(Unit& u) {
  struct stat st;
  u.seekable = !u.standard && ::fstat(u.fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool file_exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

// The path a file lands at: its folders' and its own symbolic links resolved.
std::string landing_path(const std::string& name) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(name, ec);
  if (ec) return name;
  std::filesystem::path c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal().string() : c.string();
}

[[noreturn]] void refuse(const std::string& text) {
  flush_all();
  stop(text);
}

// Records an input of the run (a file that exists and that the run did not write); refuses it
// when an output of the run that is still open (written under its temporary name) would land on
// it at close.
void note_input(UnitTable& t, const std::string& name, int unit) {
  FileKey k;
  if (!key_of(name, k)) return;
  const std::string at = landing_path(name);
  for (const auto& [n, u] : t.units) {
    if (u->temp.empty() || n == unit) continue;
    FileKey o;
    if (u->target == at || (key_of(u->target, o) && o == k))
      refuse("Input file \"" + name + "\" is the output file \"" + u->name + "\" of this run");
  }
  // A file this run wrote and reads back is its own: it may be written again.
  for (const auto& o : t.outputs)
    if (o.has_key && o.key == k) return;
  for (const auto& in : t.inputs)
    if (in.key == k && in.unit == unit) return;
  InodeHold hold(name);
  struct stat st;
  if (hold.fd >= 0 && (::fstat(hold.fd, &st) != 0 || FileKey{st.st_dev, st.st_ino} != k)) hold = InodeHold();
  t.inputs.push_back({k, name, unit, std::move(hold)});
}

// Checks an output before anything is written to it: it must be neither an input of the run nor
// the file of another output that is open (a file written and closed may be written again).
// own_input: a unit whose reading of the file does not count (it writes after what it read).
void claim_output(UnitTable& t, const Unit& u, int own_input = -2) {
  FileKey k;
  const bool has = key_of(u.name, k);
  if (has)
    for (const auto& in : t.inputs)
      if (in.key == k && (in.unit != own_input || own_input < 0))
        refuse("Output file \"" + u.name + "\" is the input file \"" + in.name + "\"; choose another output name");
  const std::string target = landing_path(u.name);
  for (const auto& [n, o] : t.units) {
    const bool writing = !o->temp.empty() || o->mode == Mode::writing;
    if (n == u.number || o->standard || o->scratch || !writing || o->fd < 0) continue;
    bool same = !o->temp.empty() && o->target == target;
    struct stat st;
    if (!same && has && ::fstat(o->fd, &st) == 0 && S_ISREG(st.st_mode)) same = FileKey{st.st_dev, st.st_ino} == k;
    if (!same && o->temp.empty() && landing_path(o->name) == target) same = true;
    if (same) refuse("Output file \"" + u.name + "\" is also the output file \"" + o->name + "\" of this run");
  }
}

// Records an output created on u.fd: its landing path and the file written (the temporary file
// keeps its inode when it is renamed into place). A temporary file made while a set is held
// belongs to the set.
void record_output(UnitTable& t, Unit& u) {
  u.in_set = t.holding && !u.temp.empty();
  struct stat st;
  const bool has = ::fstat(u.fd, &st) == 0;
  t.outputs.push_back({landing_path(u.name), has, has ? FileKey{st.st_dev, st.st_ino} : FileKey{}, u.name, u.number});
}

// Creates the file tmpl (its last six characters "XXXXXX" replaced by letters and digits), new
// and readable and writable by the owner only, as mkostemp does; its name is held in slot before
// the file exists, so that a signal handler never misses it. -1 (slot empty) when no file can be
// made there.
int make_temp(std::string& tmpl, TempName*& slot) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::minstd_rand gen(static_cast<std::uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ (static_cast<long long>(::getpid()) << 16)));
  const std::size_t at = tmpl.size() - 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = 0; i < 6; ++i) tmpl[at + i] = letters[gen() % (sizeof letters - 1)];
    slot = hold_temp_name(tmpl);
    const int fd = ::open(tmpl.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    const int err = errno;
    drop_temp_name(slot);
    if (err != EEXIST) return -1;
  }
  return -1;
}

// Creates an output: checked by claim_output, then written under a temporary name in the folder it
// lands in, and renamed into place when the unit is closed (by the program, by a stop or at the
// end of the run), so that a file is always whole from one run. A device or pipe is written in
// place; so is a file in a folder where no other file can be made. exclusive: the file must not
// exist yet.
void create_output(UnitTable& t, Unit& u, bool exclusive) {
  claim_output(t, u);
  struct stat st;
  const bool exists = ::stat(u.name.c_str(), &st) == 0;
  if (exclusive && exists) io_fail("file already exists: " + u.name);
  const int access = u.can_read ? O_RDWR : O_WRONLY;
  if (exists && S_ISDIR(st.st_mode)) io_fail("cannot open file: " + u.name + " is a directory");
  if (exists && !S_ISREG(st.st_mode)) {
    u.fd = ::open(u.name.c_str(), access | O_CLOEXEC);
    if (u.fd < 0) io_fail("cannot open file: " + u.name);
    u.fd_writable = true;
    record_output(t, u);
    return;
  }
  const std::filesystem::path target = landing_path(u.name);
  std::string base = ".";
  base += target.filename().string();
  base += ".XXXXXX";
  std::string tmpl = (target.parent_path() / base).string();
  TempName* slot = nullptr;
  const int fd = make_temp(tmpl, slot);
  if (fd < 0) {
    u.fd = ::open(u.name.c_str(), access | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC), 0666);
    if (u.fd < 0) io_fail("cannot open file: " + u.name);
    u.fd_writable = true;
    record_output(t, u);
    return;
  }
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) {
    // The mode of the temporary file is kept: it is the owner's.
  }
  u.fd = fd;
  u.temp = tmpl;
  u.temp_slot = slot;
  u.target = target.string();
  u.fd_writable = true;
  record_output(t, u);
}

// Opens the descriptor of an existing file, for writing too when the unit may write and the
// file allows it.
bool open_existing(Unit& u) {
  struct stat st;
  if (::stat(u.name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) io_fail("cannot open file: " + u.name + " is a directory");
  if (u.can_write) {
    u.fd = ::open(u.name.c_str(), (u.can_read ? O_RDWR : O_WRONLY) | O_CLOEXEC);
    if (u.fd >= 0) {
      u.fd_writable = true;
    } else if (errno != EACCES || !u.can_read) {
      return false;
    }
  }
  if (u.fd < 0) {
    u.fd = ::open(u.name.c_str(), O_RDONLY | O_CLOEXEC);
    if (u.fd < 0) return false;
    u.fd_writable = false;
  }
  set_seekable(u);
  return true;
}

void drop_read_buffer(Unit& u) {
  u.rpos = u.rend = u.scan = 0;
  u.at_eof = false;
}

// An existing regular file that its unit writes (after reading it, or opened on it): from the
// first write on it is written under a temporary name that starts as a copy of its first keep
// bytes, and lands at close as every output does, so that a run or a write that fails leaves the
// file as it was. Written in place where no other file can be made in its folder.
void write_existing_as_temp(UnitTable& t, Unit& u, std::int64_t keep, mode_t mode) {
  const std::filesystem::path target = landing_path(u.name);
  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  TempName* slot = nullptr;
  const int fd = make_temp(tmpl, slot);
  if (fd < 0) return;
  int from = u.fd;
  if (keep > 0 && (::fcntl(u.fd, F_GETFL) & O_ACCMODE) == O_WRONLY) from = ::open(u.name.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buf(static_cast<std::size_t>(std::min<std::int64_t>(keep, buffer_size)));
  bool ok = from >= 0;
  for (std::int64_t at = 0; ok && at < keep;) {
    const ssize_t r = ::pread(from, buf.data(), std::min<std::size_t>(buf.size(), static_cast<std::size_t>(keep - at)), at);
    if (r < 0 && errno == EINTR) continue;
    ok = r > 0;
    for (ssize_t w = 0; ok && w < r;) {
      const ssize_t k = ::write(fd, buf.data() + w, static_cast<std::size_t>(r - w));
      if (k < 0 && errno == EINTR) continue;
      ok = k > 0;
      w += std::max<ssize_t>(k, 0);
    }
    at += r;
  }
  if (from >= 0 && from != u.fd) ::close(from);
  if (!ok) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    drop_temp_name(slot);
    unit_fail("cannot write", u);
  }
  if (::fchmod(fd, mode & 07777) != 0) {
    // The mode of the temporary file is kept: it is the owner's.
  }
  ::close(u.fd);
  u.fd = fd;
  u.temp = tmpl;
  u.temp_slot = slot;
  u.target = target.string();
  record_output(t, u);
}

// Makes the unit ready for writing. Writing after reading (or after a rewind) truncates the
// file at the point reached, as a sequential write does.
void begin_write(Unit& u) {
  if (u.mode == Mode::writing) return;
  if (!u.can_write) unit_fail("cannot write", u);
  // After a last line read without its line end, what is written starts a line of its own.
  const bool new_line = u.mode == Mode::reading && u.open_line && u.form == Form::formatted;
  u.open_line = false;
  if (u.mode == Mode::reading) u.pos = u.rbase + static_cast<std::int64_t>(u.rpos);
  if (u.fd < 0) {
    create_output(UnitTable::instance(), u, false);
    set_seekable(u);
  } else if (u.temp.empty() && !u.standard && !u.scratch && u.fd_writable) {
    // An existing file written: not one that another unit of the run read.
    struct stat st;
    if (::fstat(u.fd, &st) == 0 && S_ISREG(st.st_mode)) {
      for (const auto& in : UnitTable::instance().inputs)
        if (in.key == FileKey{st.st_dev, st.st_ino} && in.unit != u.number)
          refuse("Output file \"" + u.name + "\" is the input file \"" + in.name + "\"; choose another output name");
      write_existing_as_temp(UnitTable::instance(), u, std::min<std::int64_t>(u.pos, st.st_size), st.st_mode);
    }
  }
  if (!u.fd_writable) unit_fail("cannot write", u);
  drop_read_buffer(u);
  if (!u.standard && u.seekable) {
    if (::ftruncate(u.fd, u.pos) != 0 || ::lseek(u.fd, u.pos, SEEK_SET) < 0) unit_fail("cannot write", u);
  }
  if (u.wbuf.empty() && !u.flush_each) u.wbuf.resize(buffer_size);
  u.wlen = 0;
  u.mode = Mode::writing;
  if (new_line && u.flush_each) raw_write(u, "\n", 1);
  else if (new_line) u.wbuf[u.wlen++] = '\n';
}

// Makes the unit ready for reading; false when there is nothing to read (a file never created).
bool begin_read(Unit& u) {
  if (u.mode == Mode::reading) return true;
  if (!u.can_read) unit_fail("cannot read", u);
  if (u.mode == Mode::writing) flush(u);
  if (u.fd < 0) {
    if (!file_exists(u.name)) {
      u.mode = Mode::idle;
      return false;
    }
    if (!open_existing(u)) unit_fail("cannot open", u);
    note_input(UnitTable::instance(), u.name, u.number);
  }
  if (!u.standard && u.seekable && ::lseek(u.fd, u.pos, SEEK_SET) < 0) unit_fail("cannot read", u);
  if (u.rbuf.empty()) u.rbuf.resize(buffer_size);
  drop_read_buffer(u);
  u.rbase = u.pos;
  u.mode = Mode::reading;
  return true;
}

// Reads more bytes into the buffer after what it holds; false at the end of the file.
bool refill(Unit& u) {
  if (u.at_eof) return false;
  if (u.rpos > 0) {
    std::memmove(u.rbuf.data(), u.rbuf.data() + u.rpos, u.rend - u.rpos);
    u.rbase += static_cast<std::int64_t>(u.rpos);
    u.rend -= u.rpos;
    u.scan -= std::min(u.scan, u.rpos);
    u.rpos = 0;
  }
  if (u.rend == u.rbuf.size()) u.rbuf.resize(u.rbuf.size() * 2); // a line longer than the buffer
  for (;;) {
    ssize_t r = ::read(u.fd, u.rbuf.data() + u.rend, u.rbuf.size() - u.rend);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) unit_fail("cannot read", u);
    if (r == 0) {
      u.at_eof = true;
      return false;
    }
    u.rend += static_cast<std::size_t>(r);
    return true;
  }
}

// The unit for an access of the given form; a unit never opened is opened as "fort.N".
Unit& get(int n, Form form) {
  auto& t = table();
  Unit* u = t.find(n);
  if (!u) {
    if (n < 0) io_fail("invalid unit number " + std::to_string(n));
    auto nu = std::make_unique<Unit>();
    nu->number = n;
    nu->name = "fort." + std::to_string(n);
    nu->form = form;
    u = nu.get();
    t.units[n] = std::move(nu);
    t.forget_cache();
  }
  if (!u->standard && u->form != form)
    io_fail(std::string(form == Form::formatted ? "formatted" : "unformatted") + " access to " +
            (u->form == Form::formatted ? "formatted" : "unformatted") + " unit " +
            std::to_string(n) + ": " + describe(*u));
  return *u;
}

void close_unit(UnitTable& t, int n, bool delete_file) {
  auto it = t.units.find(n);
  if (it == t.units.end()) return;
  Unit& u = *it->second;
  if (u.standard) {
    flush(u);
    return;
  }
  std::unique_ptr<Unit> keep = std::move(it->second);
  t.units.erase(it);
  t.forget_cache();
  if (n == 0 || n == 5 || n == 6) t.install(n);
  // A write that fails leaves the file that was there: the temporary file goes.
  auto drop_temp = [&] {
    if (!keep->temp.empty()) ::unlink(keep->temp.c_str());
    keep->temp.clear();
    drop_temp_name(keep->temp_slot);
  };
  try {
    flush(*keep);
  } catch (...) {
    if (keep->fd >= 0) ::close(keep->fd);
    drop_temp();
    throw;
  }
  if (keep->fd >= 0 && ::close(keep->fd) != 0) {
    keep->fd = -1;
    drop_temp();
    unit_fail("cannot write", *keep);
  }
  if (!keep->temp.empty()) {
    if (delete_file) {
      drop_temp();
    } else if (t.holding && keep->in_set) {
      // Complete under its temporary name: it lands with the set.
      t.held.push_back({keep->temp, keep->target, keep->name, keep->temp_slot});
      keep->temp_slot = nullptr;
    } else if (std::rename(keep->temp.c_str(), keep->target.c_str()) != 0) {
      drop_temp();
      unit_fail("cannot write", *keep);
    }
    keep->temp.clear();
    drop_temp_name(keep->temp_slot);
  }
  if (delete_file && !keep->scratch && !keep->name.empty()) {
    // A file deleted is no longer an output of the run (its inode may serve another file).
    std::erase_if(t.outputs, [&](const RunOutput& o) { return o.unit == n && o.name == keep->name; });
    std::erase_if(t.inputs, [&](const RunInput& i) { return i.unit == n && i.name == keep->name; });
    std::error_code ec;
    std::filesystem::remove(keep->name, ec);
  }
}

} // namespace

void open(int unit, const std::string& name, OpenSpec how) {
  auto& t = table();
  if (unit < 0) io_fail("invalid unit number " + std::to_string(unit));
  if (Unit* old = t.find(unit)) {
    if (old->standard) flush(*old);
    else close_unit(t, unit, false);
  }
  auto u = std::make_unique<Unit>();
  u->number = unit;
  u->form = how.form;
  u->can_read = how.action != Action::write;
  u->can_write = how.action != Action::read;
  u->name = name.empty() ? "fort." + std::to_string(unit) : name;

  switch (how.status) {
  case Status::scratch: {
    // In the working directory, where the run's files go; removed at once so it never outlives us.
    std::string tmpl = ".scratch." + std::to_string(unit) + ".XXXXXX";
    u->fd = ::mkstemp(tmpl.data());
    if (u->fd < 0) io_fail("cannot open scratch file for unit " + std::to_string(unit));
    ::unlink(tmpl.c_str());
    u->name.clear();
    u->scratch = true;
    u->can_read = u->can_write = true;
    u->fd_writable = true;
    break;
  }
  case Status::replace:
  case Status::new_file:
    create_output(t, *u, how.status == Status::new_file);
    break;
  case Status::old:
    if (!file_exists(u->name) || !open_existing(*u)) io_fail("cannot open file: " + u->name);
    note_input(t, u->name, unit);
    break;
  case Status::unknown:
    if (file_exists(u->name)) {
      if (!open_existing(*u)) io_fail("cannot open file: " + u->name);
      note_input(t, u->name, unit);
    } else if (!u->can_write) {
      io_fail("cannot open file: " + u->name);
    }
    break;
  }
  if (u->fd >= 0) set_seekable(*u);
  if (how.position == Position::append && u->fd >= 0 && u->seekable) {
    off_t end = ::lseek(u->fd, 0, SEEK_END);
    if (end < 0) io_fail("cannot open file: " + u->name);
    u->pos = end;
  }
  t.units[unit] = std::move(u);
  t.forget_cache();
}

void close(int unit, bool delete_file) { close_unit(table(), unit, delete_file); }

void rewind(int unit) {
  Unit* u = table().find(unit);
  if (!u || u->standard) return;
  if (u->mode == Mode::writing) flush(*u);
  drop_read_buffer(*u);
  u->mode = Mode::idle;
  u->pos = 0;
  u->lines = 0;
  u->open_line = false;
}

std::int64_t lines_read(int unit) {
  Unit* u = table().find(unit);
  return u ? u->lines : 0;
}

bool is_open(int unit) { return table().find(unit) != nullptr; }

bool is_formatted(int unit) {
  const Unit* u = table().find(unit);
  return u != nullptr && (u->standard || u->form == Form::formatted);
}

std::string name_of(int unit) {
  Unit* u = table().find(unit);
  return u ? u->name : std::string();
}

// Numbers from 1000 up: clear of the fixed unit numbers that the programs write by number alone.
int free_unit() {
  auto& t = table();
  int n = 1000;
  while (t.units.count(n)) ++n;
  return n;
}

void set_output_interval(double seconds) {
  output_interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

void flush_all() {
  for (auto& [n, u] : table().units)
    if (u->mode == Mode::writing || u->out) flush(*u);
  std::fflush(stdout);
  std::fflush(stderr);
}

void close_all() {
  auto& t = table();
  land_output_set();
  std::vector<int> numbers;
  for (auto& [n, u] : t.units) numbers.push_back(n);
  for (int n : numbers) close_unit(t, n, false);
  std::fflush(stdout);
  std::fflush(stderr);
}

namespace {

// A line on standard error for an output that keeps the file under its name as it was.
void note_not_written(const std::string& name) {
  const std::string line = "Output file \"" + name + "\" not written: the run stopped before it was complete\n";
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// An output still under its temporary name that is not to replace the file under its name: what is
// buffered is dropped, the temporary file goes, and a line on standard error names the file.
void drop_output(Unit& u) {
  u.wlen = 0;
  if (u.fd >= 0) ::close(u.fd);
  u.fd = -1;
  ::unlink(u.temp.c_str());
  u.temp.clear();
  drop_temp_name(u.temp_slot);
  note_not_written(u.name);
}

} // namespace

void abandon_all() {
  auto& t = table();
  for (auto& [n, u] : t.units)
    if (!u->temp.empty()) drop_output(*u);
  for (const HeldOutput& h : t.held) note_not_written(h.name);
  t.drop_held();
  close_all();
}

void abandon(int unit) noexcept {
  try {
    auto& t = table();
    Unit* u = t.find(unit);
    if (u == nullptr) return;
    if (!u->temp.empty()) drop_output(*u);
    close_unit(t, unit, false);
  } catch (...) {
    // A unit written in place whose last write fails: the run is stopping already.
  }
}

void begin_output_set() { table().holding = true; }

void land_output_set() {
  auto& t = table();
  if (!t.holding) return;
  std::vector<int> open;
  for (auto& [n, u] : t.units)
    if (!u->temp.empty() && u->in_set) open.push_back(n);
  for (int n : open) close_unit(t, n, false);
  // Renamed with the signals that end a run held off: a handler on any thread keeps the signal
  // for the end of the loop instead of removing the temporary files of the rest of the set.
  landing_signal.store(-1);
  std::size_t landed = 0;
  while (landed < t.held.size() && std::rename(t.held[landed].temp.c_str(), t.held[landed].target.c_str()) == 0)
    drop_temp_name(t.held[landed++].slot);
  const std::string failed = landed < t.held.size() ? t.held[landed].name : std::string();
  t.held.erase(t.held.begin(), t.held.begin() + static_cast<std::ptrdiff_t>(landed));
  t.drop_held();
  if (const int sig = landing_signal.exchange(0); sig > 0) detail::end_by_signal(sig);
  if (!failed.empty()) io_fail("cannot write file: " + failed);
}

void check_output(const std::string& name, int unit) {
  auto& t = table();
  Unit u;
  u.number = unit;
  u.name = name;
  claim_output(t, u, unit);
}

void reset_units() {
  auto& t = table();
  for (auto& [n, u] : t.units) UnitTable::quiet_close(*u, t.holding);
  t.drop_held();
  t.units.clear();
  t.inputs.clear();
  t.outputs.clear();
  t.forget_cache();
  t.install_standard();
}

void protect_input(const std::string& name) {
  auto& t = table();
  std::string n = name;
  while (!n.empty() && n.back() == ' ') n.pop_back();
  if (!n.empty()) note_input(t, n, -1);
}

void release_input(const std::string& name) {
  auto& t = table();
  std::string n = name;
  while (!n.empty() && n.back() == ' ') n.pop_back();
  FileKey k;
  if (n.empty() || !key_of(n, k)) return;
  std::erase_if(t.inputs, [&](const RunInput& in) { return in.key == k; });
}

void write_text(int unit, std::string_view text) {
  Unit& u = get(unit, Form::formatted);
  if (unit == 0 && u.standard) {
    // Keep standard output and error in the order they were written when both go to one place.
    if (Unit* o = table().find(6); o && o->mode == Mode::writing) flush(*o);
  }
  begin_write(u);
  if (u.flush_each) {
    raw_write(u, text.data(), text.size());
    if (u.out) std::fflush(u.out);
    return;
  }
  if (u.wlen + text.size() > u.wbuf.size()) {
    flush(u);
    if (text.size() >= u.wbuf.size()) {
      raw_write(u, text.data(), text.size());
      return;
    }
  }
  std::memcpy(u.wbuf.data() + u.wlen, text.data(), text.size());
  u.wlen += text.size();
  if (u.out && !text.empty() && text.back() == '\n') flush_if_due(u);
}

void write_line(int unit, std::string_view line) {
  Unit& u = get(unit, Form::formatted);
  if (!u.flush_each && u.mode == Mode::writing && u.wlen + line.size() + 1 <= u.wbuf.size()) {
    std::memcpy(u.wbuf.data() + u.wlen, line.data(), line.size());
    u.wlen += line.size();
    u.wbuf[u.wlen++] = '\n';
    flush_if_due(u);
    return;
  }
  std::string s;
  s.reserve(line.size() + 1);
  s.append(line);
  s.push_back('\n');
  write_text(unit, s);
}

ReadStatus read_line_view(int unit, std::string_view& line) {
  Unit& u = get(unit, Form::formatted);
  if (unit == 5 && u.standard) {
    // A prompt written on standard output must show before the program waits for the answer.
    if (Unit* o = table().find(6); o && o->mode == Mode::writing) flush(*o);
  }
  if (!begin_read(u)) return ReadStatus::end;
  for (;;) {
    const char* b = u.rbuf.data();
    const void* nl = u.scan < u.rend ? std::memchr(b + u.scan, '\n', u.rend - u.scan) : nullptr;
    if (nl) {
      std::size_t e = static_cast<std::size_t>(static_cast<const char*>(nl) - b);
      line = std::string_view(b + u.rpos, e - u.rpos);
      u.rpos = u.scan = e + 1;
      ++u.lines;
      u.open_line = false;
      return ReadStatus::ok;
    }
    u.scan = u.rend;
    if (!refill(u)) {
      if (u.rpos < u.rend) { // a last line without its '\n'
        line = std::string_view(u.rbuf.data() + u.rpos, u.rend - u.rpos);
        u.rpos = u.scan = u.rend;
        ++u.lines;
        u.open_line = true;
        return ReadStatus::ok;
      }
      return ReadStatus::end;
    }
  }
}

ReadStatus read_line(int unit, std::string& line) {
  std::string_view v;
  ReadStatus s = read_line_view(unit, v);
  if (s == ReadStatus::ok) line.assign(v);
  else line.clear();
  return s;
}

namespace detail {

void write_bytes(int unit, const void* p, std::size_t n) {
  Unit& u = get(unit, Form::unformatted);
  begin_write(u);
  if (n == 0) return;
  auto c = static_cast<const char*>(p);
  if (u.flush_each) {
    raw_write(u, c, n);
    if (u.out) std::fflush(u.out);
    return;
  }
  if (u.wlen + n > u.wbuf.size()) {
    flush(u);
    if (n >= u.wbuf.size()) {
      raw_write(u, c, n);
      return;
    }
  }
  std::memcpy(u.wbuf.data() + u.wlen, c, n);
  u.wlen += n;
}

std::size_t read_bytes(int unit, void* p, std::size_t n) {
  Unit& u = get(unit, Form::unformatted);
  if (!begin_read(u)) return 0;
  auto c = static_cast<char*>(p);
  std::size_t got = 0;
  while (got < n) {
    std::size_t have = u.rend - u.rpos;
    if (have > 0) {
      std::size_t k = std::min(have, n - got);
      std::memcpy(c + got, u.rbuf.data() + u.rpos, k);
      u.rpos += k;
      got += k;
      continue;
    }
    if (u.at_eof) break;
    if (n - got >= u.rbuf.size()) { // a large block goes straight into place
      u.rbase += static_cast<std::int64_t>(u.rend);
      u.rpos = u.rend = u.scan = 0;
      ssize_t r = ::read(u.fd, c + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) unit_fail("cannot read", u);
      if (r == 0) {
        u.at_eof = true;
        break;
      }
      u.rbase += r;
      got += static_cast<std::size_t>(r);
      continue;
    }
    refill(u);
  }
  u.scan = u.rpos;
  return got;
}

std::size_t skip_bytes(int unit, std::size_t n) {
  Unit& u = get(unit, Form::unformatted);
  if (!begin_read(u)) return 0;
  std::size_t k = std::min(u.rend - u.rpos, n);
  u.rpos += k;
  u.scan = u.rpos;
  std::size_t done = k;
  if (done == n) return done;
  if (u.seekable) {
    struct stat st;
    if (::fstat(u.fd, &st) != 0) unit_fail("cannot read", u);
    std::int64_t at = u.rbase + static_cast<std::int64_t>(u.rend);
    std::int64_t left = std::max<std::int64_t>(0, st.st_size - at);
    std::size_t step = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(n - done)));
    if (::lseek(u.fd, at + static_cast<std::int64_t>(step), SEEK_SET) < 0) unit_fail("cannot read", u);
    u.rbase = at + static_cast<std::int64_t>(step);
    u.rpos = u.rend = u.scan = 0;
    u.at_eof = false;
    return done + step;
  }
  while (done < n) {
    if (u.rpos == u.rend && !refill(u)) break;
    std::size_t m = std::min(u.rend - u.rpos, n - done);
    u.rpos += m;
    done += m;
  }
  u.scan = u.rpos;
  return done;
}

std::span<const std::byte> peek_bytes(int unit, std::size_t n) {
  Unit& u = get(unit, Form::unformatted);
  if (!begin_read(u)) return {};
  while (u.rend - u.rpos < n && refill(u)) {
  }
  u.scan = u.rpos;
  return {reinterpret_cast<const std::byte*>(u.rbuf.data() + u.rpos), std::min(n, u.rend - u.rpos)};
}

std::int64_t bytes_left(int unit) {
  Unit& u = get(unit, Form::unformatted);
  if (!begin_read(u)) return 0;
  if (!u.seekable) return -1;
  struct stat st;
  if (::fstat(u.fd, &st) != 0) unit_fail("cannot read", u);
  return std::max<std::int64_t>(0, st.st_size - (u.rbase + static_cast<std::int64_t>(u.rpos)));
}

std::int64_t read_position(int unit) {
  Unit* u = table().find(unit);
  if (!u) return 0;
  return u->mode == Mode::reading ? u->rbase + static_cast<std::int64_t>(u->rpos) : u->pos;
}

void remove_temporaries() noexcept {
  for (TempName* n = temp_names.load(std::memory_order_acquire); n; n = n->next)
    if (n->live.load(std::memory_order_acquire)) ::unlink(n->path);
}

bool defer_signal(int sig) noexcept {
  int expected = -1;
  if (landing_signal.compare_exchange_strong(expected, sig)) return true;
  return expected > 0; // one is kept already
}

} // namespace detail

} // namespace rt
