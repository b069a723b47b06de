// arearoll_holder.exe: another node of the BBS, for the Windows tests.
//
//   arearoll_holder lock PATH OFFSET LENGTH MS   LockFileEx on the bytes
//   arearoll_holder deny PATH MS                 the file open without sharing
//   arearoll_holder open PATH MS                 open, sharing reads and writes only
//
// Writes "held" and a line end once it holds the file, then holds it for MS
// milliseconds (for good when MS is negative) and ends, which lets go.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::wstring Widen(const char* s) {
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

int Hold(long ms) {
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  ::Sleep(ms < 0 ? INFINITE : static_cast<DWORD>(ms));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::string what = argv[1];
  std::wstring path = Widen(argv[2]);
  DWORD share = what == "deny" ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stdout, "cannot open: %lu\n", ::GetLastError());
    return 1;
  }
  if (what == "lock") {
    if (argc < 6) return 2;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 0));
    DWORD length = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 0));
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0, &at)) {
      std::fprintf(stdout, "cannot lock: %lu\n", ::GetLastError());
      return 1;
    }
    return Hold(std::strtol(argv[5], nullptr, 10));
  }
  return Hold(std::strtol(argv[3], nullptr, 10));
}
