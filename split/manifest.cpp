#include "split/manifest.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

#include "platform/file_system.h"
#include "split/batch_rule.h"

namespace {

void AppendUtf16Le(std::string& out, const CString& text) {
    for (const char16_t unit : ToUtf16(text)) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
}

// Reads the manifest's bytes as they come, in pieces of any size and split anywhere (between the
// bytes of a unit, the halves of a surrogate pair, CR and LF, or in a record), and hands each
// record on as soon as it ends. It keeps only the record under way.
//
// Each record is its batch folder's name, its entries, and two empty lines; the manifest is the
// byte-order mark and nothing but records. A CR or LF alone is no line end (no name holds one), nor
// is a high surrogate without its low half; a low surrogate alone is kept: the Linux writer gives
// bytes of a name that are no UTF-8 as lone low surrogates, and a Windows name may hold one.
class CManifestParser {
  public:
    CManifestParser(const ManifestRecordFn& onRecord, uint64_t nMaxRecordBytes)
        : m_onRecord(onRecord), m_maxRecordBytes(nMaxRecordBytes) {}

    // Takes the next piece; false once the reading need go no further (a record handler ended
    // it). After a fault the bytes are still counted: an odd length is told before any fault in
    // the text, as the file's length alone shows it.
    bool Feed(const char* data, size_t size) {
        const auto byteAt = [data](size_t i) { return static_cast<unsigned char>(data[i]); };
        size_t i = 0;
        for (; i < size && m_bytes < 2; ++i) {
            ++m_bytes;
            if (byteAt(i) != (m_bytes == 1 ? 0xFF : 0xFE)) m_noMark = true;
        }
        if (i < size && m_bytes % 2 == 1) {
            ++m_bytes;
            const bool more = Take(static_cast<char16_t>(m_lowByte | byteAt(i) << 8));
            ++i;
            if (!more) {
                m_bytes += size - i;
                i = size;
            }
        }
        for (; i + 1 < size; i += 2) {
            m_bytes += 2;
            if (!Take(static_cast<char16_t>(byteAt(i) | byteAt(i + 1) << 8))) {
                i += 2;
                break;
            }
        }
        if (m_scan.bEnded) return false;
        if (i < size) {
            // Only an odd byte at the end of the piece, or what follows a fault, is left.
            m_bytes += size - i;
            if (size - i == 1) m_lowByte = byteAt(i);
        }
        return true;
    }

    // What the bytes fed were, once the last has been fed.
    ManifestScan Finish() {
        if (m_scan.bEnded) return m_scan;
        if (m_noMark || m_bytes < 2) {
            m_scan.result = ManifestRead::kNotUtf16;
        } else if (m_bytes % 2 != 0) {
            m_scan.result = ManifestRead::kCutShort;
        } else if (m_fault != ManifestRead::kRead) {
            m_scan.result = m_fault;
        } else if (m_state != State::kName || m_lineUnits != 0 || m_cr || m_high != 0) {
            m_scan.result = ManifestRead::kCutShort;
        } else {
            m_scan.result = ManifestRead::kRead;
        }
        return m_scan;
    }

  private:
    enum class State { kName, kEntries, kSecondEmptyLine };

    static bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
    static bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

    // Takes one unit; false once nothing more need be read of the text: after a fault (whose
    // length still counts) or where the handler ended the reading.
    bool Take(char16_t unit) {
        if (m_noMark || m_fault != ManifestRead::kRead) return false;
        Unit(unit);
        return m_fault == ManifestRead::kRead && !m_scan.bEnded;
    }

    void Unit(char16_t unit) {
        m_recordBytes += 2;
        // A record, or a line that never ends, larger than the check holds is refused before it
        // is kept.
        if (m_recordBytes > m_maxRecordBytes) {
            m_fault = ManifestRead::kTooLarge;
            return;
        }
        if (m_high != 0) {
            if (!IsLowSurrogate(unit)) {
                m_fault = ManifestRead::kInvalid;
                return;
            }
            Keep(m_high);
            Keep(unit);
            m_high = 0;
            return;
        }
        if (m_cr) {
            if (unit != u'\n') {
                m_fault = ManifestRead::kInvalid;
                return;
            }
            m_cr = false;
            Line();
            m_line.clear();
            m_lineUnits = 0;
            return;
        }
        if (unit == u'\r') {
            m_cr = true;
        } else if (unit == u'\n') {
            m_fault = ManifestRead::kInvalid;
        } else if (IsHighSurrogate(unit)) {
            m_high = unit;
        } else {
            Keep(unit);
        }
    }

    // Adds a unit to the line under way. Without a handler only a record's first line, the
    // batch folder's name, is kept: of the others only their emptiness counts.
    void Keep(char16_t unit) {
        ++m_lineUnits;
        if (m_onRecord || m_state == State::kName) m_line += unit;
    }

    void Line() {
        switch (m_state) {
            case State::kName:
                m_folder.strName = FromUtf16(m_line);
                if (!IsBatchFolderName(m_folder.strName)) {
                    m_fault = ManifestRead::kInvalid;
                    return;
                }
                m_state = State::kEntries;
                return;
            case State::kEntries:
                if (m_lineUnits == 0) {
                    m_state = State::kSecondEmptyLine;
                    return;
                }
                ++m_entries;
                // Without a handler nothing of the record is kept.
                if (m_onRecord) m_folder.vecEntries.push_back(FromUtf16(m_line));
                return;
            case State::kSecondEmptyLine:
                if (m_lineUnits != 0) {
                    m_fault = ManifestRead::kInvalid;
                    return;
                }
                ++m_scan.nFolders;
                m_scan.nEntries += m_entries;
                if (m_onRecord && !m_onRecord(m_folder)) m_scan.bEnded = true;
                m_folder = ManifestFolder();
                m_entries = 0;
                m_recordBytes = 0;
                m_state = State::kName;
                return;
        }
    }

    const ManifestRecordFn& m_onRecord;
    const uint64_t m_maxRecordBytes;
    ManifestScan m_scan;
    uint64_t m_bytes = 0;        // every byte fed, the mark's included
    uint64_t m_recordBytes = 0;  // the bytes of the record under way
    bool m_noMark = false;
    ManifestRead m_fault = ManifestRead::kRead;  // the first fault in the text
    unsigned char m_lowByte = 0;                 // the first byte of a unit whose second is to come
    char16_t m_high = 0;                         // a high surrogate whose low half is to come
    bool m_cr = false;                           // a CR whose LF is to come
    std::u16string m_line;                       // the line under way, where it is kept
    uint64_t m_lineUnits = 0;                    // its units, kept or not
    State m_state = State::kName;
    ManifestFolder m_folder;  // the record under way
    uint64_t m_entries = 0;   // its entries
};

}  // namespace

bool ManifestBytes(const std::vector<DirNotes>& notes, const ManifestPieceFn& emit) {
    constexpr size_t kPiece = 64 * 1024;
    std::string piece("\xFF\xFE", 2);
    auto add = [&](const CString& text) {
        AppendUtf16Le(piece, text);
        if (piece.size() < kPiece) return true;
        const bool written = emit(piece);
        piece.clear();
        return written;
    };
    for (const DirNotes& note : notes) {
        if (!add(note.strDirName) || !add(_T("\r\n"))) return false;
        for (const CString& name : note.vecNames) {
            if (!add(name)) return false;
        }
        if (!add(_T("\r\n\r\n"))) return false;
    }
    return piece.empty() || emit(piece);
}

std::string ManifestBytes(const std::vector<DirNotes>& notes) {
    std::string bytes;
    ManifestBytes(notes, [&](const std::string& piece) {
        bytes += piece;
        return true;
    });
    return bytes;
}

ManifestScan ScanManifestBytes(const std::string& bytes, const ManifestRecordFn& onRecord,
                               size_t nBufferBytes, uint64_t nMaxRecordBytes) {
    CManifestParser parser(onRecord, nMaxRecordBytes);
    const size_t step = std::max<size_t>(nBufferBytes, 1);
    for (size_t pos = 0; pos < bytes.size(); pos += step) {
        if (!parser.Feed(bytes.data() + pos, std::min(step, bytes.size() - pos))) break;
    }
    return parser.Finish();
}

ManifestScan ScanManifest(const CString& strPath, const ManifestRecordFn& onRecord,
                          size_t nBufferBytes, uint64_t nMaxRecordBytes) {
    ManifestScan unreadable;
    unreadable.result = ManifestRead::kUnreadable;
    // Only a regular file is opened: a pipe at the name would wait for a writer, for ever.
    if (!fsvc::ProbeOpenForReading(strPath)) return unreadable;
    std::ifstream in(std::filesystem::path(strPath), std::ios::binary);
    if (!in) return unreadable;
    CManifestParser parser(onRecord, nMaxRecordBytes);
    std::vector<char> buffer(std::max<size_t>(nBufferBytes, 1));
    for (;;) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.bad()) return unreadable;
        const size_t got = static_cast<size_t>(in.gcount());
        if (got != 0 && !parser.Feed(buffer.data(), got)) break;
        if (got < buffer.size()) break;
    }
    return parser.Finish();
}

namespace {

// Runs `scan` with a handler that keeps every record in `folders`, and keeps none after a reading
// that fails.
ManifestRead KeepRecords(std::vector<ManifestFolder>& folders,
                         const std::function<ManifestScan(const ManifestRecordFn&)>& scan) {
    folders.clear();
    const ManifestRead result = scan([&](ManifestFolder& folder) {
                                    folders.push_back(std::move(folder));
                                    return true;
                                }).result;
    if (result != ManifestRead::kRead) folders.clear();
    return result;
}

}  // namespace

ManifestRead ParseManifest(const std::string& bytes, std::vector<ManifestFolder>& folders) {
    return KeepRecords(folders, [&](const ManifestRecordFn& onRecord) {
        return ScanManifestBytes(bytes, onRecord);
    });
}

ManifestRead ReadManifest(const CString& strPath, std::vector<ManifestFolder>& folders) {
    return KeepRecords(
        folders, [&](const ManifestRecordFn& onRecord) { return ScanManifest(strPath, onRecord); });
}

CString ManifestReadText(ManifestRead result) {
    switch (result) {
        case ManifestRead::kRead:
            return _T("file.txt is a batch manifest");
        case ManifestRead::kUnreadable:
            return _T("file.txt is missing or unreadable");
        case ManifestRead::kTooLarge:
            return _T("file.txt lists a batch folder larger than the 1 GiB the check holds at ")
                   _T("once");
        case ManifestRead::kNotUtf16:
            return _T("file.txt is not UTF-16LE with its byte-order mark");
        case ManifestRead::kCutShort:
            return _T("file.txt is cut short");
        case ManifestRead::kInvalid:
            return _T("file.txt is not a batch manifest");
    }
    return CString();
}
