// The test platform on Windows: temporary directories under the user's
// temp, drives of their own for the program (letters that tests/platform/win32/
// wine-run.sh maps under Wine, else a DefineDosDevice of a free letter, as
// subst does), programs run through CreateProcessW.
#include "support/program-win32.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/win32/sys-win32.h"

namespace test {

namespace {

// Each character of this variable's value is one drive letter set aside for the tests, in either
// case: "xyz" offers X, Y and Z. MakeDriveDir skips characters that are not letters.
constexpr char kDrivesVariable[] = "AREAROLL_TEST_DRIVES";
constexpr int kLetters = 26;

// A letter taken from the pool has mapped empty: its mapping belongs to whoever set it up, and
// RemoveDriveDir only empties it. A non-empty mapped means that this process made the definition
// and the directory, and must undo both.
struct DriveLetter {
  bool taken = false;
  std::wstring mapped;  // the directory DefineDosDevice gave the letter, if it did
};
// Indexed by letter, 0 for A. It lives in this process alone, so it cannot tell what another test
// process has taken.
DriveLetter g_letters[kLetters];

// The first call measures and the second converts. The length is passed explicitly, so no
// terminator is counted and embedded zeros survive. An empty or unconvertible string gives an
// empty one.
std::string Narrow(const std::wstring& s) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Empties a directory, read-only files too.
void Clear(const std::wstring& dir) {
  // The error code keeps the walks from throwing; a directory that cannot be opened counts as
  // empty. Attributes are reset in a pass of their own first, since Windows refuses to delete a
  // read-only file.
  std::error_code e;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, e);
       it != std::filesystem::recursive_directory_iterator(); it.increment(e)) {
    ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  // Only the entries go, not dir itself, which may be the root of a drive.
  for (const auto& entry : std::filesystem::directory_iterator(dir, e)) std::filesystem::remove_all(entry.path(), e);
}

std::string RootOf(int letter) { return std::string(1, static_cast<char>('A' + letter)) + ":\\"; }

}  // namespace

std::wstring Widen(const std::string& s) {
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Keeps the trailing separator, so that a file name can be appended directly: C:\t\tests.exe gives
// C:\t\.
std::wstring ProgramDir() {
  wchar_t path[MAX_PATH * 2];
  DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  std::wstring dir(path, n);
  return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

// CreateDirectoryW fails on a name that exists, so a directory returned here is new, and a clash
// moves on to the next attempt number. Returns an empty string when there is no temp path or all
// 1000 attempts fail.
std::string MakeTempDir() {
  wchar_t temp[MAX_PATH];
  DWORD n = ::GetTempPathW(MAX_PATH, temp);
  for (unsigned attempt = 0; n > 0 && attempt < 1000; ++attempt) {
    std::wstring dir = std::wstring(temp, n) + L"arearoll-test-" + std::to_wstring(::GetCurrentProcessId()) +
                       L"-" + std::to_wstring(::GetTickCount64() % 100000) + L"-" + std::to_wstring(attempt);
    if (::CreateDirectoryW(dir.c_str(), nullptr)) return Narrow(dir);
  }
  return {};
}

std::string MakeDriveDir() {
  std::string pool;
  if (GetEnv(kDrivesVariable, &pool)) {
    for (char c : pool) {
      // Clearing bit 0x20 folds lower case into upper: e (0x65) becomes E (0x45), index 4. A digit
      // such as 1 becomes 0x11, which is below A and is skipped as negative.
      int letter = (c & ~0x20) - 'A';
      if (letter < 0 || letter >= kLetters || g_letters[letter].taken) continue;
      g_letters[letter].taken = true;
      // A mapped letter outlives the test run, so files left by an earlier one are removed before
      // use.
      Clear(Widen(RootOf(letter)));
      return RootOf(letter);
    }
  }
  // No letter mapped for the tests: one of the free ones, as subst maps it.
  std::string dir = MakeTempDir();
  DWORD used = ::GetLogicalDrives();
  // Goes from Z down to D (index 3), leaving A, B and C alone. Bit 0 of the mask stands for A.
  for (int letter = kLetters - 1; letter >= 3 && !dir.empty(); --letter) {
    if ((used & (1u << letter)) != 0 || g_letters[letter].taken) continue;
    std::wstring device = std::wstring(1, static_cast<wchar_t>(L'A' + letter)) + L":";
    if (!::DefineDosDeviceW(0, device.c_str(), Widen(dir).c_str())) break;
    // Recorded before the probe below, because RemoveDriveDir undoes the definition only if it
    // finds the directory here.
    g_letters[letter] = {true, Widen(dir)};
    // Wine accepts the definition but opens nothing through it.
    DWORD attributes = ::GetFileAttributesW(Widen(RootOf(letter)).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return RootOf(letter);
    RemoveDriveDir(RootOf(letter));
    break;
  }
  // Without a drive the tests would write wherever they stand.
  std::fputs("No drive letter for a test drive: under Wine, run the tests through tests/platform/win32/wine-run.sh\n",
             stderr);
  std::abort();
}

// Only the first character of path counts; an empty path or one that starts with no letter is
// ignored.
void RemoveDriveDir(const std::string& path) {
  int letter = (path[0] & ~0x20) - 'A';
  if (letter < 0 || letter >= kLetters) return;
  // Has to come before the definition is removed, as the files are reached through the letter.
  Clear(Widen(RootOf(letter)));
  DriveLetter& d = g_letters[letter];
  if (!d.mapped.empty()) {
    std::wstring device = std::wstring(1, static_cast<wchar_t>(L'A' + letter)) + L":";
    ::DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE | DDD_RAW_TARGET_PATH, device.c_str(),
                       nullptr);
    ::DefineDosDeviceW(DDD_REMOVE_DEFINITION, device.c_str(), nullptr);
    std::error_code e;
    std::filesystem::remove_all(d.mapped, e);
  }
  // Frees the letter, so a later MakeDriveDir may hand it out again.
  d = DriveLetter{};
}

void MakeHidden(const std::string& path) {
  // The hidden bit is added to the attributes already there, so a read-only file stays read-only.
  std::wstring wide = Widen(path);
  ::SetFileAttributesW(wide.c_str(), ::GetFileAttributesW(wide.c_str()) | FILE_ATTRIBUTE_HIDDEN);
}

// Windows stores file times in UTC, so the local time is converted first, by the current time
// zone's rules. A date that does not exist, such as month 13, returns false before the file is
// opened.
bool SetLocalMtime(const std::string& path, int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(year);
  local.wMonth = static_cast<WORD>(month);
  local.wDay = static_cast<WORD>(day);
  local.wHour = static_cast<WORD>(hour);
  local.wMinute = static_cast<WORD>(minute);
  local.wSecond = static_cast<WORD>(second);
  SYSTEMTIME utc{};
  FILETIME when{};
  if (!::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !::SystemTimeToFileTime(&utc, &when)) return false;
  // Asking only for the right to write attributes is enough for SetFileTime, and is granted on a
  // read-only file too.
  HANDLE h = ::CreateFileW(Widen(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The two nulls leave the creation and access times as they are.
  BOOL ok = ::SetFileTime(h, nullptr, nullptr, &when);
  ::CloseHandle(h);
  return ok != 0;
}

bool GetEnv(const std::string& name, std::string* value) {
  // With no buffer the call returns the size including the terminator, and the second call the
  // length without it: for "dos" 4, then 3. A variable set to nothing gives 1 here, so it still
  // counts as set; 0 means unset, and value is left untouched.
  DWORD n = ::GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  if (n == 0) return false;
  std::string text(n, '\0');
  n = ::GetEnvironmentVariableA(name.c_str(), text.data(), n);
  text.resize(n);
  *value = text;
  return true;
}

void SetEnv(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableA(name.c_str(), value.c_str());
}

void UnsetEnv(const std::string& name) { ::SetEnvironmentVariableA(name.c_str(), nullptr); }

// Quotes one argument so that the usual Windows command line parsing gives it back unchanged. An
// empty argument becomes a pair of quotes, else it would vanish from the line.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  out += L'"';
  return out;
}

namespace {

// The pause grows with each retry: 200, 400, 600 and 800 ms, so at most two seconds are spent
// waiting.
constexpr DWORD kStartAttempts = 5;
constexpr DWORD kStartPauseMs = 200;

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n > 0 ? std::wstring(text, n) : std::wstring(L"no message");
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == L' ' || message.back() == L'.')) message.pop_back();
  return Narrow(message);
}

// Ends when every write end of the pipe is closed. The caller must therefore close its own write
// ends first, or this waits forever.
std::string ReadAll(HANDLE pipe) {
  std::string out;
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  return out;
}

}  // namespace

ChildResult RunWindowsProgram(const std::wstring& program, const std::vector<std::string>& args,
                              const std::string& dir, const std::map<std::string, std::string>& env) {
  ChildResult result;
  std::wstring line = QuoteArgument(program);
  for (const auto& arg : args) line += L" " + QuoteArgument(Widen(arg));

  // Makes the handles inheritable, as the child's standard handles must be. The read ends are then
  // taken out again, since they are for this process alone.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                            nullptr);
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  constexpr DWORD kPipeBytes = 1 << 16;
  ::CreatePipe(&out_read, &out_write, &inherit, kPipeBytes);
  ::CreatePipe(&err_read, &err_write, &inherit, kPipeBytes);
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

  // The child takes this process's environment, with env added for it.
  std::map<std::string, std::pair<bool, std::string>> saved;
  for (const auto& [name, value] : env) {
    std::string old;
    bool had = GetEnv(name, &old);
    // The flag tells a variable that was unset from one that was empty, so that each is put back
    // as it was.
    saved[name] = {had, old};
    SetEnv(name, value);
  }
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in;
  start.hStdOutput = out_write;
  start.hStdError = err_write;
  PROCESS_INFORMATION process{};
  // Wine's CreateProcessW fails now and then on a busy machine, before any
  // child exists: the start is tried again, and a start that keeps failing
  // says why instead of passing for the program's exit.
  BOOL made = FALSE;
  DWORD why = ERROR_SUCCESS;
  for (DWORD attempt = 0; attempt < kStartAttempts && !made; ++attempt) {
    if (attempt > 0) ::Sleep(kStartPauseMs * attempt);
    // CreateProcessW may write into the command line, hence the modifiable buffer.
    made = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, Widen(dir).c_str(),
                            &start, &process);
    why = made ? ERROR_SUCCESS : ::GetLastError();
    // A program or directory that is not there is no passing failure.
    if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND || why == ERROR_DIRECTORY) break;
  }
  // Restored only after the last attempt, because each start copies the environment as it stands
  // then.
  for (const auto& [name, old] : saved) {
    if (old.first) {
      SetEnv(name, old.second);
    } else {
      UnsetEnv(name);
    }
  }
  ::CloseHandle(in);
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  if (made) {
    // Read before the wait: a child that has filled its pipe stops until someone reads, and would
    // never exit.
    result.output = ReadAll(out_read);
    result.errors = ReadAll(err_read);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    result.exited = true;
    result.code = static_cast<int>(code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  } else {
    result.errors = "CreateProcessW of " + Narrow(program) + " in " + dir + " failed: " + SystemMessage(why) +
                    " (Windows error " + std::to_string(why) + ")\n";
    std::fputs(result.errors.c_str(), stderr);
  }
  ::CloseHandle(out_read);
  ::CloseHandle(err_read);
  return result;
}

namespace {

// The search resumes behind the inserted text, so a replacement that contains from is not replaced
// again. from must not be empty.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

ChildResult RunProgram(const std::vector<std::string>& args, const std::string& drive,
                       const std::map<std::string, std::string>& env, bool) {
  // Windows has no unprivileged user to become: the read-only attribute is
  // what a test sets, and it holds for every user.
  return RunOnDrive(ProgramDir() + L"arearoll.exe", args, drive, env);
}

ChildResult RunThisProgram(const std::vector<std::string>& args, const std::string& drive) {
  wchar_t self[MAX_PATH * 2];
  DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
  return RunOnDrive(std::wstring(self, n), args, drive, {});
}

// With drive E:\, an argument C:\BBS reaches the program as E:\BBS, and E:\BBS in its output comes
// back as C:\BBS, so tests can be written for C: whatever the letter.
ChildResult RunOnDrive(const std::wstring& program, const std::vector<std::string>& args, const std::string& drive,
                       const std::map<std::string, std::string>& env) {
  // C: is Windows' own: the drive has a letter of its own, which stands for
  // C: both ways.
  const std::string letter(1, drive[0]);
  std::vector<std::string> given(args);
  for (auto& arg : given) {
    ReplaceAll(arg, "C:", letter + ":");
    ReplaceAll(arg, "c:", std::string(1, static_cast<char>(drive[0] | 0x20)) + ":");
  }
  // The colour sequences are part of the bytes that the tests compare: those
  // of AREAROLL.COM (AREAROLL_CONSOLE=dos), unless a test asks for others.
  std::string no_color;
  // Removed before env is applied, so a NO_COLOR that a test passes in env still reaches the
  // child.
  const bool had_no_color = GetEnv("NO_COLOR", &no_color);
  UnsetEnv("NO_COLOR");
  std::map<std::string, std::string> with_console(env);
  // emplace leaves an existing key alone, so a value from the test wins.
  with_console.emplace("AREAROLL_CONSOLE", "dos");
  ChildResult r = RunWindowsProgram(program, given, drive, with_console);
  if (had_no_color) SetEnv("NO_COLOR", no_color);
  // The backslash is part of the match because a letter and colon also end ordinary words: on
  // drive E, "FILE:" would otherwise turn into "FILC:".
  ReplaceAll(r.output, letter + ":\\", "C:\\");
  ReplaceAll(r.errors, letter + ":\\", "C:\\");
  return r;
}

dos::DosError StartBackend(std::string* error) {
  dos::Win32ResetFaults();
  return dos::Win32StartUp(error);
}

void ResetBackendFaults() { dos::Win32ResetFaults(); }

}  // namespace test
