// Test support: a temporary folder per test and helpers to build and read file trees in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/file_system.h"

namespace testing_support {

// folder + separator + name, as the job builds paths.
inline CString Join(const CString& folder, const CString& name) {
    return folder + kPathSeparator + name;
}

// A fresh folder under the system's temporary folder, removed with all it holds when the test ends.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's path as the job takes it.
    const CString& Path() const { return m_path; }
    // The folder + separator + `relative` (which may hold further separators).
    CString operator/(const CString& relative) const { return Join(m_path, relative); }

  private:
    CString m_path;
};

std::filesystem::path FsPath(const CString& path);

// Creates the folder and every missing folder above it.
void MakeDirs(const CString& path);
// Writes a file (creating its folders) holding exactly `content`.
void WriteFile(const CString& path, const std::string& content);
// Writes a file of `size` bytes whose content follows from `seed`, so copies can be compared.
void WriteSizedFile(const CString& path, uint64_t size, unsigned seed = 1);
// Creates a sparse file of `size` bytes (large files that take no disk space).
void WriteSparseFile(const CString& path, uint64_t size);
std::string ReadFile(const CString& path);
bool Exists(const CString& path);
// Names in a folder, sorted by byte value (not the job's order), "." and ".." left out.
std::vector<CString> Names(const CString& folder);
// Every file under a folder as paths relative to it, sorted by byte value.
std::vector<CString> FilesUnder(const CString& folder);
// True when any name under the folder is a temporary name the copier uses while a file is
// incomplete.
bool HasTemporaryFiles(const CString& folder);

// The manifest's bytes built by hand from lines, for comparing with file.txt: the byte-order
// mark, then each record's name, its entries and two empty lines.
struct ManifestRecord {
    CString name;
    std::vector<CString> entries;
};
std::string ExpectedManifest(const std::vector<ManifestRecord>& records);

// "copied", "failed" or "stopped", for readable expectations on a copy's result.
const char* ResultName(fsvc::CopyResult result);

// True when the tests run with administrator rights, under which permission denials do not
// happen; such tests drop privileges or skip with this reason.
bool RunningAsRoot();

}  // namespace testing_support
