// The cover pictures' files on Windows: a folder of the program's own in the user's local
// application data, files made new with random names, file addresses for the overlay.
#include "os_now_playing/cover_files.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>

#include "base/random.h"
#include "base/windows/wide.h"
#include "os_now_playing/cover_cache.h"

namespace kovrix::osnp {
namespace {

std::wstring join(const std::wstring& dir, const std::wstring& name) {
  if (dir.empty() || dir.back() == L'\\' || dir.back() == L'/') return dir + name;
  return dir + L"\\" + name;
}

// Each missing folder on the way, private to the user like the folder it sits in.
bool make_folders(const std::wstring& dir) {
  if (dir.empty()) return false;
  DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  size_t cut = dir.find_last_of(L"\\/");
  if (cut != std::wstring::npos && cut > 0 && !make_folders(dir.substr(0, cut))) return false;
  return CreateDirectoryW(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

std::wstring random_name(const std::string& ext) {
  unsigned char bytes[8];
  if (!random_bytes(bytes, sizeof bytes)) return {};
  static const char digits[] = "0123456789abcdef";
  std::string name = kCoverFilePrefix;
  for (unsigned char b : bytes) {
    name += digits[b >> 4];
    name += digits[b & 15];
  }
  return win::widen(name + "." + ext);
}

}  // namespace

std::string standard_cover_dir() {
  wchar_t* base = nullptr;
  std::string out;
  if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base) == S_OK)
    out = win::narrow(std::wstring(base) + L"\\KOVRIX\\covers");
  CoTaskMemFree(base);
  return out;
}

std::optional<std::string> write_new_cover_file(const std::string& dir, const std::string& ext,
                                                const std::string& bytes) {
  const std::wstring folder = win::widen(dir);
  if (!make_folders(folder)) return std::nullopt;
  const std::wstring name = random_name(ext);
  if (name.empty()) return std::nullopt;
  const std::wstring path = join(folder, name);
  // CREATE_NEW: never an existing file, nor one a link planted under that name points to.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  bool written = true;
  size_t done = 0;
  while (written && done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD n = 0;
    written = WriteFile(file, bytes.data() + done, chunk, &n, nullptr) && n > 0;
    done += n;
  }
  if (!CloseHandle(file)) written = false;
  if (written) return win::narrow(path);
  DeleteFileW(path.c_str());
  return std::nullopt;
}

void remove_cover_file(const std::string& path) { DeleteFileW(win::widen(path).c_str()); }

void remove_cover_files(const std::string& dir) {
  const std::wstring folder = win::widen(dir);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(join(folder, win::widen(kCoverFilePrefix) + L"*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      DeleteFileW(join(folder, found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());  // only when nothing else is in it
}

std::string cover_file_address(const std::string& path) {
  // "file:///C:/Users/..." with what an address cannot carry escaped.
  wchar_t url[L_MAX_URL_LENGTH];
  DWORD len = L_MAX_URL_LENGTH;
  if (SUCCEEDED(UrlCreateFromPathW(win::widen(path).c_str(), url, &len, 0))) return win::narrow(url);
  std::string text = path;
  for (char& c : text)
    if (c == '\\') c = '/';
  return "file:///" + text;
}

}  // namespace kovrix::osnp
