// The reason for the usage message, on the host and on Windows: one line on
// standard error, after the message itself, which stays as DOS prints it.
#include "driver/usage.h"

#include <algorithm>
#include <string>
#include <vector>

#include "doslib/file.h"
#include "platform/sys.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/posix/sys-posix.h"

extern char** environ;
#endif

namespace arearoll {

namespace {

// The longest command tail that the run takes as a path.
constexpr std::size_t kPathBytes = 255;
constexpr std::string_view kDriveVariable = "AREAROLL_DRIVE_";
#ifdef _WIN32
constexpr std::string_view kLineEnd = "\r\n";
#else
constexpr std::string_view kLineEnd = "\n";
#endif

// The options that end the tail, and those that stand alone.
constexpr std::string_view kEndOptions[] = {"/TAGS", "/NA", "/NEW", "/PLAN"};
constexpr std::string_view kAloneOptions[] = {"/REPAIR", "/CHECK", "/UNDO", "--HELP", "-H", "-?", "/?", "--VERSION"};

// A word that looks like an option, in capitals without its dashes, and the
// option that the sysop will have meant.
struct Misspelling {
  std::string_view bare;
  std::string_view option;
};
constexpr Misspelling kMisspellings[] = {
    {"TAGS", "/TAGS"},       {"PLAN", "/PLAN"}, {"CHECK", "/CHECK"},     {"UNDO", "/UNDO"},
    {"REPAIR", "/REPAIR"},   {"V", "--version"}, {"VERSION", "--version"}, {"HELP", "--help"},
    {"NA", "/NA"},           {"NEW", "/NEW"},
};

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

template <std::size_t N>
bool IsOneOf(const std::string& upper, const std::string_view (&options)[N]) {
  return std::find(std::begin(options), std::end(options), upper) != std::end(options);
}

// The list path as typed: the tail without the options that end it, in any
// order and case, as the run reads it.
std::string_view ListArgument(std::string_view tail) {
  tail = Trim(tail);
  for (std::size_t i = 0; i < std::size(kEndOptions); ++i) {
    for (std::string_view option : kEndOptions) {
      if (tail.size() >= option.size() && Upper(tail.substr(tail.size() - option.size())) == option) {
        tail = Trim(tail.substr(0, tail.size() - option.size()));
        break;
      }
    }
  }
  return tail;
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  while (!(s = Trim(s)).empty()) {
    const std::size_t end = std::min(s.find(' '), s.size());
    words.push_back(s.substr(0, end));
    s.remove_prefix(end);
  }
  return words;
}

// An option in a place where the run cannot take it, or a word that is no
// option at all; empty when the list path holds neither.
std::string OptionMistake(std::string_view list) {
  const std::vector<std::string_view> words = Words(list);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string word(words[i]);
    const std::string upper = Upper(word);
    if (IsOneOf(upper, kEndOptions)) {
      return word + " comes at the end, after the list file: arearoll LISTFILE [/TAGS] [/NA] [/NEW] [/PLAN]";
    }
    if (IsOneOf(upper, kAloneOptions)) {
      return word + (upper == "/UNDO" ? " takes no list file, and no option but /PLAN" : " stands alone on the command line");
    }
    if (i == 0 && word.front() == '-') {
      const std::string bare = upper.substr(std::min(upper.find_first_not_of('-'), upper.size()));
      for (const Misspelling& m : kMisspellings) {
        if (bare == m.bare) return word + " is not an option (the option is " + std::string(m.option) + "), and no file has that name";
      }
      return word + " is not an option, and no file has that name; the options are /TAGS, /NA, /NEW, /PLAN, /CHECK, "
                    "/UNDO, /REPAIR, --help and --version";
    }
  }
  return {};
}

#ifdef _WIN32

std::wstring Widen(std::string_view s) {
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string Narrow(const std::wstring& s) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Windows has its own drives: the full path that Windows looked at.
std::string MissingList(std::string_view list, std::string_view) {
  const std::wstring wide = Widen(list);
  wchar_t full[MAX_PATH * 2];
  const DWORD n = ::GetFullPathNameW(wide.c_str(), MAX_PATH * 2, full, nullptr);
  const std::wstring path = n > 0 && n < MAX_PATH * 2 ? std::wstring(full, n) : wide;
  std::string line = "no list file " + std::string(list) + ": ";
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return line + "there is no " + Narrow(path);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return line + Narrow(path) + " is a directory";
  if ((attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) {
    return line + Narrow(path) + " is hidden, and a list file cannot be, as under DOS";
  }
  return line + Narrow(path) + " cannot be read as one";
}

#else

// The number of edits that make a into b.
std::size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string DriveVariable(char letter) { return std::string(kDriveVariable) + letter; }

bool IsDriveVariable(std::string_view name) {
  return name.size() == kDriveVariable.size() + 1 && name.substr(0, kDriveVariable.size()) == kDriveVariable &&
         name.back() >= 'A' && name.back() <= 'Z';
}

// A variable in the environment that was meant for a drive but is not read
// as one (AREAROLL_DRIVE_c, AREAROLL_DRVE_C), said as a hint; letter's first.
std::string NearMiss(char letter) {
  std::string hint;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, std::min(text.find('='), text.size()));
    if (name.size() < 2 || IsDriveVariable(name)) continue;
    const std::string upper = Upper(name);
    const char last = upper.back();
    if (last < 'A' || last > 'Z') continue;
    if (Distance(std::string_view(upper).substr(0, upper.size() - 1), kDriveVariable) > 2) continue;
    const std::string meant = DriveVariable(last);
    std::string line = upper == meant ? "; " + std::string(name) + " is set, but only " + meant + " is read"
                                      : "; is " + std::string(name) + " a mistyped " + meant + "?";
    if (last == letter) return line;
    if (hint.empty()) hint = line;
  }
  return hint;
}

bool AnyDriveSet() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char* value = std::getenv(DriveVariable(letter).c_str());
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// What the list path is on the host: its drive's directory, the host path
// tried, and what lies there.
std::string MissingList(std::string_view list, std::string_view list_path) {
  const bool has_drive = list.size() >= 2 && list[1] == ':';
  const char letter = has_drive ? Upper(list.substr(0, 1))[0] : static_cast<char>('A' + dos::CurrentDrive());
  const std::string variable = DriveVariable(letter);
  const char* value = std::getenv(variable.c_str());
  const bool mapped = value != nullptr && *value != '\0';
  if (!mapped && (letter != 'C' || AnyDriveSet())) {
    return "no list file " + std::string(list) + ": drive " + letter + ": is no host directory, for " + variable +
           " is not set" + NearMiss(letter);
  }
  const std::string drive = mapped ? variable + "=" + value : variable + " is not set, so C: is /";
  std::string line = "no list file " + std::string(list);
  // A drive followed by no backslash, and none anywhere: what a shell leaves
  // of an unquoted C:\NEW.LST.
  if (has_drive && list.size() > 2 && list[2] != '/' && list.find('\\') == std::string_view::npos) {
    const std::string meant = std::string(list.substr(0, 2)) + "\\" + std::string(list.substr(2));
    line += ", in " + std::string(list.substr(0, 2)) + "'s current directory (a shell drops the \\ of an unquoted " +
            meant + ": quote it, '" + meant + "', or write / for \\)";
  }
  const std::string host = dos::PosixHostPath(std::string(list_path).c_str());
  struct stat facts {};
  if (host.empty()) return line + " (" + drive + ")" + NearMiss(letter);
  if (::stat(host.c_str(), &facts) != 0) {
    line += ": there is no " + host;
    // A host path (../lists/new.lst) is tried as the shell gave it first.
    if (!has_drive && list.find('/') != std::string_view::npos) {
      std::string given(list);
      char cwd[4096];
      if (given.front() != '/' && ::getcwd(cwd, sizeof cwd) != nullptr) given = std::string(cwd) + "/" + given;
      line = line.substr(0, line.size() - host.size()) + given + ", nor, read as a DOS path, " + host;
    }
  } else if (S_ISDIR(facts.st_mode)) {
    line += ": " + host + " is a directory";
  } else if (host.substr(host.rfind('/') + 1).front() == '.') {
    line += ": " + host + " is hidden (a name that starts with a dot), and a list file cannot be, as under DOS";
  } else {
    line += ": " + host + " cannot be read as one";
  }
  return line + " (" + drive + ")" + NearMiss(letter);
}

#endif

std::string Reason(UsageCause cause, std::string_view tail, std::string_view list_path) {
  tail = Trim(tail);
  switch (cause) {
    case UsageCause::NoList: return "no list file is named: arearoll LISTFILE [/TAGS] (arearoll --help tells more)";
    case UsageCause::TooLong:
      return "the command line holds " + std::to_string(tail.size()) + " bytes, more than the " +
             std::to_string(kPathBytes) + " that a list path may have";
    case UsageCause::OptionsMixed:
      return list_path == "/CHECK" ? "/CHECK stands alone on the command line" : "/UNDO takes no option but /PLAN";
    case UsageCause::ListMissing: break;
  }
  const std::string_view list = ListArgument(tail);
  std::string mistake = OptionMistake(list);
  return mistake.empty() ? MissingList(list, list_path) : mistake;
}

}  // namespace

void ExplainUsage(UsageCause cause, std::string_view tail, std::string_view list_path) {
  std::string line = "arearoll: " + Reason(cause, tail, list_path);
  line += kLineEnd;
  dos::SysNotice(reinterpret_cast<const std::uint8_t*>(line.data()), static_cast<std::uint16_t>(line.size()));
}

}  // namespace arearoll
