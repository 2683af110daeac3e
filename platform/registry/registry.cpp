// The registry store.
//
// File format (one file per root, "<ROOT NAME>.reg", UTF-8 text, one record
// per line, fields separated by single spaces):
//   P2W-REGISTRY 1                  first line
//   K <component>...                a key, by its path from the root ("K" alone: the root)
//   C <class>                       class of the key above (optional)
//   T <filetime>                    last write time of the key above (decimal)
//   D <hex>                         security descriptor of the key above (optional)
//   S <type> <name> <text>          string value (REG_SZ/EXPAND_SZ/MULTI_SZ), text = the WCHARs
//   V <type> <name> <hex>           any other value, data as hex bytes
// Keys come before their subkeys. Tokens escape "\" as "\\", space as "\s",
// control characters as "\xHH"; an empty token is "\e". A file read whole
// but without the first line is renamed to "<file>.corrupt" (or ".corrupt.N",
// never over an earlier one) and the root starts empty; a file that cannot be
// opened or read fails the call and is left alone.
#include "win/registry.h"

#include "win/internal/check.h"
#include "win/internal/dirs.h"
#include "win/internal/utf.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// ---- names ------------------------------------------------------------------

wchar_t FoldCase(wchar_t c) {
  if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<wchar_t>(c + 32);  // Latin-1 capitals
  return c;
}

bool NameEquals(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

struct NameLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      wchar_t x = FoldCase(a[i]), y = FoldCase(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

// ---- tree -------------------------------------------------------------------

struct Value {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct Key {
  std::wstring name;
  std::wstring cls;
  ULONGLONG lastWrite = 0;
  std::vector<BYTE> security;
  std::map<std::wstring, std::unique_ptr<Key>, NameLess> subkeys;
  std::vector<Value> values;

  Value* FindValue(const std::wstring& n) {
    for (auto& v : values)
      if (NameEquals(v.name, n)) return &v;
    return nullptr;
  }
  Key* Child(const std::wstring& n) {
    auto it = subkeys.find(n);
    return it == subkeys.end() ? nullptr : it->second.get();
  }
};

ULONGLONG NowFileTime() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

typedef std::vector<std::wstring> Path;

struct FileId {
  bool exists = false;
  int error = 0;  // errno of a failed stat other than "no such file"
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtimeNs = 0;
  bool operator==(const FileId& o) const {
    return exists == o.exists && error == o.error && dev == o.dev && ino == o.ino && size == o.size &&
           mtimeNs == o.mtimeNs;
  }
};

FileId StatFile(const std::string& path) {
  FileId id;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  } else if (errno != ENOENT && errno != ENOTDIR) {
    id.error = errno;
  }
  return id;
}

const wchar_t* const kRootNames[] = {L"HKEY_CLASSES_ROOT", L"HKEY_CURRENT_USER", L"HKEY_LOCAL_MACHINE", L"HKEY_USERS"};
const int kRootCount = 4;

struct Root {
  std::unique_ptr<Key> tree;
  bool loaded = false;
  FileId file;
};

struct HandleInfo {
  int root;
  Path path;
  REGSAM access;
};

struct Notification {
  uintptr_t handle;
  int root;
  Path path;
  bool subtree;
  DWORD filter;
  HANDLE event;
};

// One change, for notifications: the key whose contents changed and how.
struct Change {
  int root;
  Path path;
  DWORD kind;
};

struct Store {
  P2WCheckedMutex m;       // guards everything below
  bool dirLocked = false;  // this process holds the directory lock (DirLock)
  bool dirResolved = false;
  std::string dir;
  Root roots[kRootCount];
  std::unordered_map<uintptr_t, HandleInfo> handles;
  uintptr_t nextHandle = 0x20000000;
  std::vector<Notification> notifications;
  bool crashBeforeRename = false;
};

Store& TheStore() {
  static Store* s = new Store;  // never destroyed: handles may be closed during exit
  return *s;
}

// Deepest key below a root, in components; deeper creations fail with
// ERROR_FILENAME_EXCED_RANGE, as on the original platform, and deeper keys in
// a file are skipped: unbounded nesting would exhaust the stack on every save.
constexpr size_t kMaxKeyDepth = P2W_REG_MAX_KEY_DEPTH;

// ---- escaping and the file format ---------------------------------------------

std::string Escape(const std::string& s) {
  if (s.empty()) return "\\e";
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == ' ')
      out += "\\s";
    else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(const std::string& t, std::string& out) {
  out.clear();
  if (t == "\\e") return true;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\\') {
      out += t[i];
      continue;
    }
    if (++i >= t.size()) return false;
    switch (t[i]) {
      case '\\':
        out += '\\';
        break;
      case 's':
        out += ' ';
        break;
      case 'x': {
        if (i + 2 >= t.size()) return false;
        int hi = HexDigit(t[i + 1]), lo = HexDigit(t[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

std::string ToHex(const std::vector<BYTE>& data) {
  if (data.empty()) return "\\e";
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (BYTE b : data) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

bool FromHex(const std::string& s, std::vector<BYTE>& out) {
  out.clear();
  if (s == "\\e") return true;
  if (s.size() % 2) return false;
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<BYTE>(hi * 16 + lo));
  }
  return true;
}

bool IsStringType(DWORD t) { return t == REG_SZ || t == REG_EXPAND_SZ || t == REG_MULTI_SZ; }

// String values are written as text when their bytes are whole, valid WCHARs.
bool AsText(const Value& v, std::wstring& text) {
  if (!IsStringType(v.type) || v.data.size() % sizeof(wchar_t)) return false;
  text.resize(v.data.size() / sizeof(wchar_t));
  if (!text.empty()) std::memcpy(text.data(), v.data.data(), v.data.size());
  for (wchar_t c : text) {
    uint32_t u = static_cast<uint32_t>(c);
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
  }
  return true;
}

void WriteKey(std::ostringstream& out, const Key& key, Path& path) {
  out << "K";
  for (const auto& c : path) out << ' ' << Escape(P2WUtf8FromWide(c));
  out << '\n';
  if (!key.cls.empty()) out << "C " << Escape(P2WUtf8FromWide(key.cls)) << '\n';
  out << "T " << key.lastWrite << '\n';
  if (!key.security.empty()) out << "D " << ToHex(key.security) << '\n';
  for (const auto& v : key.values) {
    std::wstring text;
    if (AsText(v, text)) {
      // NULs inside the text are escaped like other control characters.
      std::string utf8 = P2WUtf8FromWide(text);
      out << "S " << v.type << ' ' << Escape(P2WUtf8FromWide(v.name)) << ' ' << Escape(utf8) << '\n';
    } else {
      out << "V " << v.type << ' ' << Escape(P2WUtf8FromWide(v.name)) << ' ' << ToHex(v.data) << '\n';
    }
  }
  for (const auto& [name, child] : key.subkeys) {
    path.push_back(child->name);
    WriteKey(out, *child, path);
    path.pop_back();
  }
}

std::vector<std::string> SplitSpaces(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t sp = line.find(' ', start);
    parts.push_back(line.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
    if (sp == std::string::npos) break;
    start = sp + 1;
  }
  return parts;
}

// Parses a whole file. Returns false when the file is not a registry file.
bool ParseFile(const std::string& content, Key& root) {
  std::istringstream in(content);
  std::string line;
  if (!std::getline(in, line) || line != "P2W-REGISTRY 1") return false;
  Key* current = &root;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f = SplitSpaces(line);
    std::string s;
    if (f[0] == "K") {
      current = &root;
      // A key deeper than any call may create is skipped with its records.
      if (f.size() - 1 > kMaxKeyDepth) current = nullptr;
      for (size_t i = 1; i < f.size() && current; ++i) {
        // A component that no API call could name (empty, with a NUL or a
        // backslash) makes the key unreadable: such a name would open the
        // parent again and turn the tree into a cycle for a caller walking it.
        if (!Unescape(f[i], s) || s.empty() || s.find('\0') != std::string::npos || s.find('\\') != std::string::npos) {
          current = nullptr;
          break;
        }
        std::wstring name = P2WWideFromUtf8(s);
        Key* child = current->Child(name);
        if (!child) {
          auto k = std::make_unique<Key>();
          k->name = name;
          child = k.get();
          current->subkeys[name] = std::move(k);
        }
        current = child;
      }
    } else if (!current) {
      continue;  // records of a key line we could not read
    } else if (f[0] == "C" && f.size() == 2 && Unescape(f[1], s)) {
      current->cls = P2WWideFromUtf8(s);
    } else if (f[0] == "T" && f.size() == 2) {
      current->lastWrite = std::strtoull(f[1].c_str(), nullptr, 10);
    } else if (f[0] == "D" && f.size() == 2) {
      FromHex(f[1], current->security);
    } else if ((f[0] == "S" || f[0] == "V") && f.size() == 4) {
      Value v;
      v.type = static_cast<DWORD>(std::strtoul(f[1].c_str(), nullptr, 10));
      if (!Unescape(f[2], s) || s.find('\0') != std::string::npos) continue;
      v.name = P2WWideFromUtf8(s);
      if (f[0] == "S") {
        if (!Unescape(f[3], s)) continue;
        std::wstring text = P2WWideFromUtf8(s);
        v.data.resize(text.size() * sizeof(wchar_t));
        if (!text.empty()) std::memcpy(v.data.data(), text.data(), v.data.size());
      } else if (!FromHex(f[3], v.data)) {
        continue;
      }
      if (Value* existing = current->FindValue(v.name))
        *existing = std::move(v);
      else
        current->values.push_back(std::move(v));
    }
  }
  return true;
}

// ---- the store ------------------------------------------------------------------

std::string ResolveDir() {
  const char* over = getenv("P2W_REGISTRY_DIR");
  if (over && *over) return over;
  const char* xdg = getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/pdf2word/registry";
  std::string home = P2WHomeDir();
  if (!home.empty()) return home + "/.config/pdf2word/registry";
  // No home at all: a folder of this user's own under /tmp, checked before use.
  std::string dir = P2WPrivateTempDir();
  return dir.empty() ? std::string() : dir + "/registry";
}

const std::string& Dir(Store& s) {
  if (!s.dirResolved) {
    s.dir = ResolveDir();
    s.dirResolved = true;
  }
  return s.dir;
}

std::string RootFile(Store& s, int root) { return Dir(s) + "/" + P2WUtf8FromWide(kRootNames[root]) + ".reg"; }

LSTATUS ErrorFromErrno(int err, LSTATUS otherwise) {
  switch (err) {
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return otherwise;
  }
}

// Reads the whole file. Returns ERROR_SUCCESS, or the error that kept it from
// being read whole (ERROR_FILE_NOT_FOUND when there is none).
LSTATUS ReadWholeFile(const std::string& path, std::string& content) {
  content.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno, ERROR_CANTOPEN);
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return ErrorFromErrno(err, ERROR_CANTREAD);
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return ERROR_SUCCESS;
}

// Moves a malformed file aside under the first free name "<file>.corrupt",
// "<file>.corrupt.2", ...: an earlier one is never overwritten.
void SetAside(const std::string& path) {
  for (int n = 1; n < 1000; ++n) {
    std::string target = path + ".corrupt" + (n == 1 ? std::string() : "." + std::to_string(n));
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EEXIST) return;
  }
}

// Loads a root from its file. On an I/O error the root stays unloaded with an
// empty tree and the error is returned; nothing is renamed or saved over it.
LSTATUS Load(Store& s, int root) {
  Root& r = s.roots[root];
  std::string path = RootFile(s, root);
  r.tree = std::make_unique<Key>();
  r.loaded = false;
  if (Dir(s).empty()) return ERROR_CANTOPEN;  // no folder of the user's own to keep it in
  r.file = StatFile(path);
  if (r.file.error) return ErrorFromErrno(r.file.error, ERROR_CANTOPEN);
  if (r.file.exists) {
    std::string content;
    LSTATUS st = ReadWholeFile(path, content);
    if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND) return st;
    if (st == ERROR_SUCCESS && !ParseFile(content, *r.tree)) {
      // Read whole and malformed: keep it for inspection and start empty.
      r.tree = std::make_unique<Key>();
      SetAside(path);
    }
    r.file = StatFile(path);
  }
  r.loaded = true;
  return ERROR_SUCCESS;
}

// Makes the root current with its file. Returns the load error, if any.
LSTATUS EnsureFresh(Store& s, int root) {
  Root& r = s.roots[root];
  if (!r.loaded || !(StatFile(RootFile(s, root)) == r.file)) return Load(s, root);
  return ERROR_SUCCESS;
}

// Removes temporary files left by writers that died between writing and
// renaming. Called with the directory lock held, when no save is under way.
void RemoveStaleTemporaries(Store& s) {
  P2W_DCHECK(s.m.HeldByThisThread() && s.dirLocked);
  const std::string& dir = Dir(s);
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const char* name = e->d_name;
    const char* tmp = strstr(name, ".reg.tmp.");
    if (tmp && tmp != name) unlinkat(dirfd(d), name, 0);
  }
  closedir(d);
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes the root's file atomically. Called with the directory lock held.
bool Save(Store& s, int root) {
  P2W_DCHECK(s.m.HeldByThisThread() && s.dirLocked);
  Root& r = s.roots[root];
  std::ostringstream out;
  out << "P2W-REGISTRY 1\n";
  Path path;
  WriteKey(out, *r.tree, path);
  const std::string file = RootFile(s, root);
  const std::string temp = file + ".tmp." + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, out.str()) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  if (s.crashBeforeRename) _exit(3);
  if (rename(temp.c_str(), file.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  int dfd = open(Dir(s).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  r.file = StatFile(file);
  return true;
}

// Holds the cross-process lock of the store directory. Caller holds s.m.
class DirLock {
 public:
  explicit DirLock(Store& s) : s_(s) {
    P2W_DCHECK(s.m.HeldByThisThread());
    const std::string& dir = Dir(s);
    if (dir.empty() || !P2WMakeDirs(dir)) return;
    fd_ = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
      s_.dirLocked = true;
    }
  }
  ~DirLock() {
    if (fd_ >= 0) {
      s_.dirLocked = false;
      close(fd_);
    }
  }
  bool ok() const { return fd_ >= 0; }

 private:
  Store& s_;
  int fd_ = -1;
};

int RootIndex(HKEY h) {
  for (int i = 0; i < kRootCount; ++i) {
    static const HKEY roots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};
    if (h == roots[i]) return i;
  }
  return -1;
}

// Resolves a handle to (root, path, access). Returns an error code.
LSTATUS LookupHandle(Store& s, HKEY h, HandleInfo& info) {
  int root = RootIndex(h);
  if (root >= 0) {
    info = HandleInfo{root, {}, KEY_ALL_ACCESS};
    return ERROR_SUCCESS;
  }
  auto it = s.handles.find(reinterpret_cast<uintptr_t>(h));
  if (it == s.handles.end()) return ERROR_INVALID_HANDLE;
  info = it->second;
  return ERROR_SUCCESS;
}

Key* FindKey(Store& s, int root, const Path& path) {
  if (EnsureFresh(s, root) != ERROR_SUCCESS) return nullptr;
  Key* k = s.roots[root].tree.get();
  for (const auto& c : path) {
    k = k->Child(c);
    if (!k) return nullptr;
  }
  return k;
}

// Parses "a\b\c" into components. Null or empty gives no components.
LSTATUS SplitPath(LPCWSTR sub, Path& out) {
  out.clear();
  if (!sub || !*sub) return ERROR_SUCCESS;
  if (*sub == L'\\') return ERROR_BAD_PATHNAME;
  std::wstring cur;
  for (const wchar_t* p = sub;; ++p) {
    if (*p == L'\\' || *p == 0) {
      if (cur.empty()) {
        if (*p == 0) break;  // one trailing backslash is allowed
        return ERROR_BAD_PATHNAME;
      }
      if (cur.size() > P2W_REG_MAX_KEY_NAME) return ERROR_INVALID_PARAMETER;
      out.push_back(cur);
      cur.clear();
      if (*p == 0) break;
      if (p[1] == 0) break;
    } else {
      cur += *p;
    }
  }
  return ERROR_SUCCESS;
}

bool StartsWith(const Path& path, const Path& prefix) {
  if (prefix.size() > path.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (!NameEquals(path[i], prefix[i])) return false;
  return true;
}

// Change kind meaning "this key and everything below it is gone": it ends
// every watch at or below the key, whatever its filter.
const DWORD kKeyDeleted = 0x80000000u;

void Notify(Store& s, const std::vector<Change>& changes) {
  for (auto it = s.notifications.begin(); it != s.notifications.end();) {
    bool fire = false;
    for (const auto& c : changes) {
      if (c.root != it->root) continue;
      if (c.kind & kKeyDeleted)
        fire = StartsWith(it->path, c.path);
      else if (c.kind & it->filter)
        fire = c.path.size() == it->path.size() ? StartsWith(c.path, it->path)
                                                : (it->subtree && StartsWith(c.path, it->path));
      if (fire) break;
    }
    if (fire) {
      SetEvent(it->event);
      it = s.notifications.erase(it);
    } else {
      ++it;
    }
  }
}

// Runs a change under both locks with the root fresh from disk, saves it and
// tells the watchers. `fn` returns a status and fills the changes it made.
template <class Fn>
LSTATUS Mutate(Store& s, int root, Fn fn) {
  P2W_DCHECK(s.m.HeldByThisThread());
  DirLock lock(s);
  if (!lock.ok()) return ERROR_CANTWRITE;
  // Always re-read under the lock: a file rewritten by another process can
  // look unchanged to stat (a reused inode, same size, mtime in the same
  // clock tick), and changing a stale tree would lose that process's change.
  LSTATUS st = Load(s, root);
  if (st != ERROR_SUCCESS) return st;  // never save over a file we could not read
  RemoveStaleTemporaries(s);
  std::vector<Change> changes;
  st = fn(changes);
  if (st != ERROR_SUCCESS || changes.empty()) return st;
  if (!Save(s, root)) {
    s.roots[root].loaded = false;  // drop the unsaved change
    return ERROR_CANTWRITE;
  }
  Notify(s, changes);
  return ERROR_SUCCESS;
}

HKEY NewHandle(Store& s, int root, const Path& path, REGSAM access) {
  uintptr_t h = s.nextHandle;
  s.nextHandle += 4;
  s.handles[h] = HandleInfo{root, path, access};
  return reinterpret_cast<HKEY>(h);
}

// Common start of calls through a handle: resolves it and its key, checks access.
LSTATUS Open(Store& s, HKEY h, REGSAM need, HandleInfo& info, Key*& key) {
  LSTATUS st = LookupHandle(s, h, info);
  if (st != ERROR_SUCCESS) return st;
  if (need && (info.access & need) != need) return ERROR_ACCESS_DENIED;
  if ((st = EnsureFresh(s, info.root)) != ERROR_SUCCESS) return st;
  key = FindKey(s, info.root, info.path);
  return key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Resolves a handle and the subkey path given with it. Caller holds s.m.
LSTATUS LookupWithSubKey(Store& s, HKEY h, LPCWSTR lpSubKey, HandleInfo& info, Path& sub) {
  P2W_DCHECK(s.m.HeldByThisThread());
  LSTATUS st = LookupHandle(s, h, info);
  return st != ERROR_SUCCESS ? st : SplitPath(lpSubKey, sub);
}

// A read of the handle's key, which needs the rights `need`: `fn(key)` runs
// under the store lock.
template <class Fn>
LSTATUS ReadKey(HKEY h, REGSAM need, Fn fn) {
  Store& s = TheStore();
  std::lock_guard<P2WCheckedMutex> g(s.m);
  HandleInfo info;
  Key* key;
  LSTATUS st = Open(s, h, need, info, key);
  return st == ERROR_SUCCESS ? fn(*key) : st;
}

// A change to the handle's own key by a handle holding at least one of the
// rights in `anyOf`: `fn(key)` runs through Mutate() and, when it succeeds,
// the watchers of the key hear of a change of `kind`.
template <class Fn>
LSTATUS ChangeKey(HKEY h, REGSAM anyOf, DWORD kind, Fn fn) {
  Store& s = TheStore();
  std::lock_guard<P2WCheckedMutex> g(s.m);
  HandleInfo info;
  LSTATUS st = LookupHandle(s, h, info);
  if (st != ERROR_SUCCESS) return st;
  if ((info.access & anyOf) == 0) return ERROR_ACCESS_DENIED;
  return Mutate(s, info.root, [&](std::vector<Change>& changes) -> LSTATUS {
    Key* k = FindKey(s, info.root, info.path);
    if (!k) return ERROR_KEY_DELETED;
    LSTATUS result = fn(*k);
    if (result == ERROR_SUCCESS) changes.push_back(Change{info.root, info.path, kind});
    return result;
  });
}

void PutFileTime(ULONGLONG t, LPFILETIME out) {
  if (!out) return;
  out->dwLowDateTime = static_cast<DWORD>(t);
  out->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

Path Concat(const Path& a, const Path& b) {
  Path p = a;
  p.insert(p.end(), b.begin(), b.end());
  return p;
}

std::wstring ValueName(LPCWSTR name) { return name ? std::wstring(name) : std::wstring(); }

// Writes `value` by the Win32 size protocol of RegQueryValueEx.
LSTATUS CopyData(const std::vector<BYTE>& data, LPBYTE out, LPDWORD cb) {
  if (!cb) return out ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD need = static_cast<DWORD>(data.size());
  if (!out) {
    *cb = need;
    return ERROR_SUCCESS;
  }
  if (*cb < need) {
    *cb = need;
    return ERROR_MORE_DATA;
  }
  if (need) std::memcpy(out, data.data(), need);
  *cb = need;
  return ERROR_SUCCESS;
}

// Copies a name into a buffer of *cch characters (terminator included).
LSTATUS CopyName(const std::wstring& name, LPWSTR out, LPDWORD cch) {
  if (!out || !cch) return ERROR_INVALID_PARAMETER;
  if (name.size() + 1 > *cch) return ERROR_MORE_DATA;
  std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

void DeleteChild(Key* parent, const std::wstring& name, ULONGLONG now) {
  parent->subkeys.erase(name);
  parent->lastWrite = now;
}

// ---- security descriptors ---------------------------------------------------------

const WORD kSelfRelative = 0x8000;

uint32_t ReadU32(const BYTE* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

size_t SidSize(const BYTE* sid) { return 8 + 4 * static_cast<size_t>(sid[1]); }

size_t AclSize(const BYTE* acl) {
  WORD n;
  std::memcpy(&n, acl + 2, 2);
  return n;
}

// Copies a descriptor (self-relative or absolute) into self-relative bytes.
bool DescriptorBytes(const void* sd, std::vector<BYTE>& out) {
  const BYTE* b = static_cast<const BYTE*>(sd);
  if (b[0] != 1) return false;  // revision
  WORD control;
  std::memcpy(&control, b + 2, 2);
  const size_t kMax = 65536;
  if (control & kSelfRelative) {
    size_t len = 20;
    uint32_t off[4] = {ReadU32(b + 4), ReadU32(b + 8), ReadU32(b + 12), ReadU32(b + 16)};
    for (int i = 0; i < 4; ++i) {
      if (!off[i]) continue;
      if (off[i] > kMax) return false;
      size_t part = i < 2 ? SidSize(b + off[i]) : AclSize(b + off[i]);
      len = std::max(len, off[i] + part);
    }
    if (len > kMax) return false;
    out.assign(b, b + len);
    return true;
  }
  struct Absolute {
    BYTE revision;
    BYTE sbz1;
    WORD control;
    const BYTE* owner;
    const BYTE* group;
    const BYTE* sacl;
    const BYTE* dacl;
  };
  const Absolute* a = static_cast<const Absolute*>(sd);
  out.assign(20, 0);
  out[0] = 1;
  WORD newControl = static_cast<WORD>(a->control | kSelfRelative);
  std::memcpy(out.data() + 2, &newControl, 2);
  const BYTE* parts[4] = {a->owner, a->group, a->sacl, a->dacl};
  for (int i = 0; i < 4; ++i) {
    if (!parts[i]) continue;
    size_t size = i < 2 ? SidSize(parts[i]) : AclSize(parts[i]);
    uint32_t offset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), parts[i], parts[i] + size);
    std::memcpy(out.data() + 4 + 4 * i, &offset, 4);
    if (out.size() > kMax) return false;
  }
  return true;
}

std::vector<BYTE> DefaultDescriptor() {
  std::vector<BYTE> d(20, 0);
  d[0] = 1;
  std::memcpy(d.data() + 2, &kSelfRelative, 2);
  return d;
}

// ---- RegGetValue helpers -----------------------------------------------------------

DWORD TypeFlag(DWORD type) {
  switch (type) {
    case REG_NONE:
      return RRF_RT_REG_NONE;
    case REG_SZ:
      return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ:
      return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY:
      return RRF_RT_REG_BINARY;
    case REG_DWORD:
      return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ:
      return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD:
      return RRF_RT_REG_QWORD;
    default:
      return 0;
  }
}

std::wstring ExpandEnvironment(const std::wstring& in) {
  std::wstring out;
  for (size_t i = 0; i < in.size();) {
    if (in[i] == L'%') {
      size_t end = in.find(L'%', i + 1);
      if (end != std::wstring::npos && end > i + 1) {
        const char* v = getenv(P2WUtf8FromWide(in.substr(i + 1, end - i - 1)).c_str());
        if (v) {
          out += P2WWideFromUtf8(v);
          i = end + 1;
          continue;
        }
      }
    }
    out += in[i++];
  }
  return out;
}

}  // namespace

// ---- API ----------------------------------------------------------------------------

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  Store& s = TheStore();
  std::lock_guard<P2WCheckedMutex> g(s.m);
  HandleInfo info;
  Path sub;
  LSTATUS st = LookupWithSubKey(s, hKey, lpSubKey, info, sub);
  if (st != ERROR_SUCCESS) return st;
  if ((st = EnsureFresh(s, info.root)) != ERROR_SUCCESS) return st;
  if (!FindKey(s, info.root, info.path)) return ERROR_KEY_DELETED;
  Path full = Concat(info.path, sub);
  Key* k = FindKey(s, info.root, full);
  if (!k) return ERROR_FILE_NOT_FOUND;
  // Store the names as they are written in the store.
  Path canonical;
  Key* walk = s.roots[info.root].tree.get();
  for (const auto& c : full) {
    walk = walk->Child(c);
    canonical.push_back(walk->name);
  }
  *phkResult = NewHandle(s, info.root, canonical, samDesired & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY));
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR lpClass, DWORD, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  Store& s = TheStore();
  std::lock_guard<P2WCheckedMutex> g(s.m);
  HandleInfo info;
  Path sub;
  LSTATUS st = LookupWithSubKey(s, hKey, lpSubKey, info, sub);
  if (st != ERROR_SUCCESS) return st;
  if (info.path.size() + sub.size() > kMaxKeyDepth) return ERROR_FILENAME_EXCED_RANGE;
  Path canonical;
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  st = Mutate(s, info.root, [&](std::vector<Change>& changes) -> LSTATUS {
    Key* k = FindKey(s, info.root, info.path);
    if (!k) return ERROR_KEY_DELETED;
    canonical = info.path;
    ULONGLONG now = NowFileTime();
    for (size_t i = 0; i < sub.size(); ++i) {
      Key* child = k->Child(sub[i]);
      if (!child) {
        if (i == 0 && (info.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
        auto nk = std::make_unique<Key>();
        nk->name = sub[i];
        nk->lastWrite = now;
        if (i + 1 == sub.size() && lpClass) nk->cls = lpClass;
        child = nk.get();
        k->subkeys[sub[i]] = std::move(nk);
        k->lastWrite = now;
        changes.push_back(Change{info.root, canonical, REG_NOTIFY_CHANGE_NAME});
        disposition = REG_CREATED_NEW_KEY;
      }
      canonical.push_back(child->name);
      k = child;
    }
    return ERROR_SUCCESS;
  });
  if (st != ERROR_SUCCESS) return st;
  *phkResult = NewHandle(s, info.root, canonical, samDesired & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY));
  if (lpdwDisposition) *lpdwDisposition = disposition;
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
  if (RootIndex(hKey) >= 0) return ERROR_SUCCESS;
  Store& s = TheStore();
  std::lock_guard<P2WCheckedMutex> g(s.m);
  uintptr_t id = reinterpret_cast<uintptr_t>(hKey);
  if (!s.handles.erase(id)) return ERROR_INVALID_HANDLE;
  for (auto it = s.notifications.begin(); it != s.notifications.end();) {
    if (it->handle == id) {
      SetEvent(it->event);
      it = s.notifications.erase(it);
    } else {
      ++it;
    }
  }
  return ERROR_SUCCESS;
}

LSTATUS RegOpenCurrentUser(REGSAM samDesired, PHKEY phkResult) {
  return RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, samDesired, phkResult);
}

LSTATUS RegConnectRegistryW(LPCWSTR lpMachineName, HKEY hKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  if (lpMachineName && *lpMachineName) return ERROR_BAD_NETPATH;
  if (hKey != HKEY_LOCAL_MACHINE && hKey != HKEY_USERS) return ERROR_INVALID_HANDLE;
  return RegOpenKeyExW(hKey, nullptr, 0, KEY_ALL_ACCESS, phkResult);
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  return ReadKey(hKey, KEY_QUERY_VALUE, [&](Key& key) -> LSTATUS {
    std::wstring name = ValueName(lpValueName);
    if (name.size() > P2W_REG_MAX_VALUE_NAME) return ERROR_INVALID_PARAMETER;
    Value* v = key.FindValue(name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (lpType) *lpType = v->type;
    return CopyData(v->data, lpData, lpcbData);
  });
}

LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                     LPDWORD pcbData) {
  DWORD allowed = dwFlags & RRF_RT_ANY;
  if (!allowed || (pvData && !pcbData) ||
      ((allowed & RRF_RT_REG_EXPAND_SZ) && !(dwFlags & RRF_NOEXPAND) && allowed != RRF_RT_ANY))
    return ERROR_INVALID_PARAMETER;
  DWORD bufferSize = pcbData ? *pcbData : 0;
  auto fail = [&](LSTATUS st) {
    if ((dwFlags & RRF_ZEROONFAILURE) && pvData && bufferSize) std::memset(pvData, 0, bufferSize);
    return st;
  };
  HKEY key = hkey;
  HKEY opened = nullptr;
  if (lpSubKey && *lpSubKey) {
    LSTATUS st = RegOpenKeyExW(hkey, lpSubKey, 0, KEY_QUERY_VALUE, &opened);
    if (st != ERROR_SUCCESS) return fail(st);
    key = opened;
  }
  DWORD type = 0;
  std::vector<BYTE> data;
  LSTATUS st;
  {
    Store& s = TheStore();
    std::lock_guard<P2WCheckedMutex> g(s.m);
    HandleInfo info;
    Key* k;
    st = Open(s, key, KEY_QUERY_VALUE, info, k);
    if (st == ERROR_SUCCESS) {
      Value* v = k->FindValue(ValueName(lpValue));
      if (!v)
        st = ERROR_FILE_NOT_FOUND;
      else {
        type = v->type;
        data = v->data;
      }
    }
  }
  if (opened) RegCloseKey(opened);
  if (st != ERROR_SUCCESS) return fail(st);
  bool typeOk = (TypeFlag(type) & allowed) != 0;
  if (type == REG_BINARY && typeOk) {
    if (allowed == RRF_RT_DWORD && data.size() != 4) typeOk = false;
    if (allowed == RRF_RT_QWORD && data.size() != 8) typeOk = false;
  }
  if (!typeOk) return fail(ERROR_UNSUPPORTED_TYPE);
  if (IsStringType(type) && data.size() % sizeof(wchar_t) == 0) {
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    if (!data.empty()) std::memcpy(text.data(), data.data(), data.size());
    if (type == REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND)) {
      std::wstring plain = text.substr(0, text.find(L'\0'));
      text = ExpandEnvironment(plain);
      type = REG_SZ;
    }
    if (text.empty() || text.back() != L'\0') text += L'\0';
    if (type == REG_MULTI_SZ && (text.size() < 2 || text[text.size() - 2] != L'\0')) text += L'\0';
    data.assign(reinterpret_cast<const BYTE*>(text.data()),
                reinterpret_cast<const BYTE*>(text.data()) + text.size() * sizeof(wchar_t));
  }
  if (pdwType) *pdwType = type;
  st = CopyData(data, static_cast<LPBYTE>(pvData), pcbData);
  return st == ERROR_SUCCESS ? st : fail(st);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_NOACCESS;
  std::wstring name = ValueName(lpValueName);
  if (name.size() > P2W_REG_MAX_VALUE_NAME) return ERROR_INVALID_PARAMETER;
  return ChangeKey(hKey, KEY_SET_VALUE, REG_NOTIFY_CHANGE_LAST_SET, [&](Key& k) -> LSTATUS {
    std::vector<BYTE> data(lpData, lpData + cbData);
    if (Value* v = k.FindValue(name)) {
      v->type = dwType;
      v->data = std::move(data);
    } else {
      k.values.push_back(Value{name, dwType, std::move(data)});
    }
    k.lastWrite = NowFileTime();
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  std::wstring name = ValueName(lpValueName);
  if (name.size() > P2W_REG_MAX_VALUE_NAME) return ERROR_INVALID_PARAMETER;
  return ChangeKey(hKey, KEY_SET_VALUE, REG_NOTIFY_CHANGE_LAST_SET, [&](Key& k) -> LSTATUS {
    auto it = std::find_if(k.values.begin(), k.values.end(), [&](const Value& v) { return NameEquals(v.name, name); });
    if (it == k.values.end()) return ERROR_FILE_NOT_FOUND;
    k.values.erase(it);
    k.lastWrite = NowFileTime();
    return ERROR_SUCCESS;
  });
}

namespace {

// Deletes hKey\lpSubKey; with `tree` everything below it too (and with an
// empty subkey, only what is below hKey).
LSTATUS DeleteKey(HKEY hKey, LPCWSTR lpSubKey, bool tree) {
  Store& s = TheStore();
  std::lock_guard<P2WCheckedMutex> g(s.m);
  HandleInfo info;
  Path sub;
  LSTATUS st = LookupWithSubKey(s, hKey, lpSubKey, info, sub);
  if (st != ERROR_SUCCESS) return st;
  Path full = Concat(info.path, sub);
  return Mutate(s, info.root, [&](std::vector<Change>& changes) -> LSTATUS {
    if (!FindKey(s, info.root, info.path)) return ERROR_KEY_DELETED;
    Key* target = FindKey(s, info.root, full);
    if (!target) return ERROR_FILE_NOT_FOUND;
    ULONGLONG now = NowFileTime();
    if (tree && sub.empty()) {
      // Only the contents go; the key itself stays.
      if (target->subkeys.empty() && target->values.empty()) return ERROR_SUCCESS;
      bool hadKeys = !target->subkeys.empty();
      for (const auto& [name, child] : target->subkeys) {
        Path gone = full;
        gone.push_back(child->name);
        changes.push_back(Change{info.root, gone, kKeyDeleted});
      }
      target->subkeys.clear();
      target->values.clear();
      target->lastWrite = now;
      if (hadKeys) changes.push_back(Change{info.root, full, REG_NOTIFY_CHANGE_NAME});
      changes.push_back(Change{info.root, full, REG_NOTIFY_CHANGE_LAST_SET});
      return ERROR_SUCCESS;
    }
    if (full.empty()) return ERROR_ACCESS_DENIED;  // a root cannot be deleted
    if (!tree && !target->subkeys.empty()) return ERROR_ACCESS_DENIED;
    Path parentPath(full.begin(), full.end() - 1);
    Key* parent = FindKey(s, info.root, parentPath);
    changes.push_back(Change{info.root, full, kKeyDeleted});
    changes.push_back(Change{info.root, parentPath, REG_NOTIFY_CHANGE_NAME});
    DeleteChild(parent, full.back(), now);
    return ERROR_SUCCESS;
  });
}

}  // namespace

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(hKey, lpSubKey, false);
}

LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM, DWORD) { return RegDeleteKeyW(hKey, lpSubKey); }

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) { return DeleteKey(hKey, lpSubKey, true); }

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                      LPDWORD lpcchClass, LPFILETIME lpftLastWriteTime) {
  return ReadKey(hKey, KEY_ENUMERATE_SUB_KEYS, [&](Key& key) -> LSTATUS {
    LSTATUS st;
    if (dwIndex >= key.subkeys.size()) return ERROR_NO_MORE_ITEMS;
    auto it = key.subkeys.begin();
    std::advance(it, dwIndex);
    const Key& child = *it->second;
    if ((st = CopyName(child.name, lpName, lpcchName)) != ERROR_SUCCESS) return st;
    if (lpClass && lpcchClass && (st = CopyName(child.cls, lpClass, lpcchClass)) != ERROR_SUCCESS) return st;
    PutFileTime(child.lastWrite, lpftLastWriteTime);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  return ReadKey(hKey, KEY_QUERY_VALUE, [&](Key& key) -> LSTATUS {
    LSTATUS st;
    if (dwIndex >= key.values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = key.values[dwIndex];
    if ((st = CopyName(v.name, lpValueName, lpcchValueName)) != ERROR_SUCCESS) return st;
    if (lpType) *lpType = v.type;
    return CopyData(v.data, lpData, lpcbData);
  });
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         LPFILETIME lpftLastWriteTime) {
  return ReadKey(hKey, KEY_QUERY_VALUE, [&](Key& key) -> LSTATUS {
    LSTATUS st;
    if (lpClass && lpcchClass && (st = CopyName(key.cls, lpClass, lpcchClass)) != ERROR_SUCCESS) return st;
    size_t maxSub = 0, maxClass = 0, maxName = 0, maxData = 0;
    for (const auto& [n, k] : key.subkeys) {
      maxSub = std::max(maxSub, k->name.size());
      maxClass = std::max(maxClass, k->cls.size());
    }
    for (const auto& v : key.values) {
      maxName = std::max(maxName, v.name.size());
      maxData = std::max(maxData, v.data.size());
    }
    if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(key.subkeys.size());
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = static_cast<DWORD>(maxSub);
    if (lpcbMaxClassLen) *lpcbMaxClassLen = static_cast<DWORD>(maxClass);
    if (lpcValues) *lpcValues = static_cast<DWORD>(key.values.size());
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = static_cast<DWORD>(maxName);
    if (lpcbMaxValueLen) *lpcbMaxValueLen = static_cast<DWORD>(maxData);
    if (lpcbSecurityDescriptor)
      *lpcbSecurityDescriptor = static_cast<DWORD>(key.security.empty() ? 20 : key.security.size());
    PutFileTime(key.lastWrite, lpftLastWriteTime);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegFlushKey(HKEY hKey) {
  return ReadKey(hKey, 0, [](Key&) -> LSTATUS { return ERROR_SUCCESS; });
}

LSTATUS RegGetKeySecurity(HKEY hKey, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR pSecurityDescriptor,
                          LPDWORD lpcbSecurityDescriptor) {
  if (!lpcbSecurityDescriptor) return ERROR_INVALID_PARAMETER;
  return ReadKey(hKey, READ_CONTROL, [&](Key& key) -> LSTATUS {
    std::vector<BYTE> sd = key.security.empty() ? DefaultDescriptor() : key.security;
    if (!pSecurityDescriptor || *lpcbSecurityDescriptor < sd.size()) {
      *lpcbSecurityDescriptor = static_cast<DWORD>(sd.size());
      return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(pSecurityDescriptor, sd.data(), sd.size());
    *lpcbSecurityDescriptor = static_cast<DWORD>(sd.size());
    return ERROR_SUCCESS;
  });
}

LSTATUS RegSetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation,
                          PSECURITY_DESCRIPTOR pSecurityDescriptor) {
  if (!pSecurityDescriptor || !SecurityInformation) return ERROR_INVALID_PARAMETER;
  std::vector<BYTE> bytes;
  if (!DescriptorBytes(pSecurityDescriptor, bytes)) return ERROR_INVALID_SECURITY_DESCR;
  return ChangeKey(hKey, WRITE_DAC | WRITE_OWNER, REG_NOTIFY_CHANGE_SECURITY, [&](Key& k) -> LSTATUS {
    k.security = bytes;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent,
                                BOOL fAsynchronous) {
  const DWORD kAllFilters =
      REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;
  if (!dwNotifyFilter || (dwNotifyFilter & ~kAllFilters) || (fAsynchronous && !hEvent)) return ERROR_INVALID_PARAMETER;
  HANDLE wait = hEvent;
  if (!fAsynchronous) wait = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    Store& s = TheStore();
    std::lock_guard<P2WCheckedMutex> g(s.m);
    HandleInfo info;
    Key* key;
    LSTATUS st = Open(s, hKey, KEY_NOTIFY, info, key);
    if (st != ERROR_SUCCESS) {
      if (!fAsynchronous) CloseHandle(wait);
      return st;
    }
    uintptr_t id = RootIndex(hKey) >= 0 ? 0 : reinterpret_cast<uintptr_t>(hKey);
    s.notifications.push_back(Notification{id, info.root, info.path, bWatchSubtree != FALSE, dwNotifyFilter, wait});
  }
  if (!fAsynchronous) {
    WaitForSingleObject(wait, INFINITE);
    CloseHandle(wait);
  }
  return ERROR_SUCCESS;
}

void P2WRegistryResetForTesting() {
  Store& s = TheStore();
  std::lock_guard<P2WCheckedMutex> g(s.m);
  for (auto& n : s.notifications) SetEvent(n.event);
  s.notifications.clear();
  s.handles.clear();
  for (auto& r : s.roots) r = Root();
  s.dirResolved = false;
  s.crashBeforeRename = false;
}

void P2WRegistryCrashBeforeRenameForTesting() {
  Store& s = TheStore();
  std::lock_guard<P2WCheckedMutex> g(s.m);
  s.crashBeforeRename = true;
}

std::string P2WRegistryDirectoryForTesting() { return ResolveDir(); }
