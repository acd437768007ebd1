// The resources compiled into Kestrova.exe, read back from the built executable with the system's
// resource calls: the dialog template, the version block, the manifest and the icon group.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/cstring.h"

namespace {

// A path the Windows calls accept: under Wine the Unix root is drive Z:.
std::wstring WindowsPath(const std::string& path) {
    // "/opt/a.exe" becomes "Z:\opt\a.exe"; a path that does not start with a slash gets no drive,
    // only its slashes turned. The size is tested first, so an empty path stays empty.
    std::wstring out = path.size() > 0 && path[0] == '/' ? L"Z:" : L"";
    for (char c : path) out.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
    return out;
}

// Binary mode keeps Windows from turning CR LF into LF, which would break the byte comparisons and
// the fixed offsets below. A file that cannot be opened yields an empty string, not an error, so
// the callers must check the size or the content.
std::string ReadBinary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// MAKELANGID puts the sublanguage above bit 10: 2 << 10 | 4 is 2052, or 0x0804, the number the
// version block's translation is checked against.
const WORD kChinesePrc = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);  // 2052
const WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);           // 1033

// Opens the built executable anew for each test and closes it afterwards. Resource, Languages and
// Names read through m_module, while the version test goes by m_path.
class ExeResources : public ::testing::Test {
  protected:
    void SetUp() override {
        m_path = WindowsPath(KESTROVA_EXE);
        // Loaded as data, the executable is mapped for resource lookups without running any of its
        // code.
        m_module = ::LoadLibraryExW(m_path.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(m_module, nullptr) << "cannot load " << KESTROVA_EXE;
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp has failed, and then there is no module
        // to free.
        if (m_module) ::FreeLibrary(m_module);
    }

    // The bytes of one resource in one language; empty when there is none.
    std::string Resource(LPCWSTR type, LPCWSTR name, WORD language) const {
        // FindResourceExW takes the arguments in the order type, name, language, unlike
        // FindResourceW, which takes the name before the type.
        HRSRC found = ::FindResourceExW(m_module, type, name, language);
        if (!found) return {};
        HGLOBAL loaded = ::LoadResource(m_module, found);
        const void* data = loaded ? ::LockResource(loaded) : nullptr;
        if (!data) return {};
        // The length comes from the resource itself, as the data is binary and may hold zero
        // bytes. The bytes are copied, so the result does not depend on the module staying loaded.
        return std::string(static_cast<const char*>(data), ::SizeofResource(m_module, found));
    }

    // Returns each language the resource exists in. Comparing the whole list with one expected
    // language therefore also fails on a second translation, which Resource would not notice.
    std::vector<WORD> Languages(LPCWSTR type, LPCWSTR name) const {
        std::vector<WORD> languages;
        ::EnumResourceLanguagesW(
            m_module, type, name,
            [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) -> BOOL {
                // The callback captures nothing, as it has to convert to a plain function pointer;
                // the vector reaches it through the LONG_PTR parameter.
                reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
                // TRUE asks for the next language; FALSE would end the enumeration after this one.
                return TRUE;
            },
            reinterpret_cast<LONG_PTR>(&languages));
        return languages;
    }

    std::vector<ULONG_PTR> Names(LPCWSTR type) const {
        std::vector<ULONG_PTR> names;
        ::EnumResourceNamesW(
            m_module, type,
            [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) -> BOOL {
                // Named (string) resources are recorded as 0: this executable has none.
                reinterpret_cast<std::vector<ULONG_PTR>*>(param)->push_back(
                    IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : 0);
                return TRUE;
            },
            reinterpret_cast<LONG_PTR>(&names));
        return names;
    }

    std::wstring m_path;
    HMODULE m_module = nullptr;
};

// Reads the fields of a dialog template in order.
class TemplateReader {
  public:
    // Keeps a reference, not a copy: the string must outlive the reader, so pass a named variable
    // and never a temporary.
    explicit TemplateReader(const std::string& data) : m_data(data) {}
    uint32_t Word() {
        // A read that does not fit leaves the position alone, marks the reader failed and yields
        // 0. The mark is never cleared, so one check after a group of reads covers them.
        if (m_at + 2 > m_data.size()) return Fail();
        const uint32_t value =
            static_cast<uint8_t>(m_data[m_at]) | static_cast<uint8_t>(m_data[m_at + 1]) << 8;
        m_at += 2;
        return value;
    }
    uint32_t Dword() { return Word() | Word() << 16; }
    // Through int16_t the word regains its sign: 0xFFFF reads as -1, not 65535.
    int Short() { return static_cast<int16_t>(Word()); }
    uint32_t Byte() {
        if (m_at + 1 > m_data.size()) return Fail();
        return static_cast<uint8_t>(m_data[m_at++]);
    }
    std::wstring String() {
        std::wstring text;
        // A failed read returns 0 as well, so text without a terminator ends at the end of the
        // data instead of looping on.
        for (uint32_t unit = Word(); unit != 0 && !m_failed; unit = Word())
            text.push_back(static_cast<wchar_t>(unit));
        return text;
    }
    // A name or an ordinal: "#n" for an ordinal, "" for none.
    std::wstring NameOrOrdinal() {
        // The first word decides: 0 is an empty field, 0xFFFF announces an ordinal in the next
        // word, and other values are already the first character. The words 0xFFFF, 0x0080 give
        // "#128".
        const uint32_t first = Word();
        if (first == 0) return L"";
        if (first == 0xFFFF) return L"#" + std::to_wstring(Word());
        // Steps back over the word just read, so that String starts with the first character.
        m_at -= 2;
        return String();
    }
    // Rounds up to a multiple of four counted from the start of the data: 26 becomes 28, and 28
    // stays.
    void AlignDword() { m_at = (m_at + 3) & ~size_t(3); }
    // Not checked against the end: skipping too far shows only at the next read, which then fails.
    void Skip(size_t bytes) { m_at += bytes; }
    bool Failed() const { return m_failed; }
    // Skip and AlignDword can move past the end; without the test the unsigned subtraction would
    // wrap to a huge count.
    size_t Left() const { return m_at <= m_data.size() ? m_data.size() - m_at : 0; }

  private:
    uint32_t Fail() {
        m_failed = true;
        return 0;
    }
    const std::string& m_data;
    size_t m_at = 0;
    bool m_failed = false;
};

// One control as the test expects it, with position and size in dialog units.
struct ExpectedItem {
    int id;
    const wchar_t* windowClass;  // "#n" for the predefined classes
    const char* text;
    int x, y, cx, cy;
    DWORD style;
};

TEST_F(ExeResources, DialogTemplateAsTheScriptGivesIt) {
    EXPECT_EQ(Languages(RT_DIALOG, MAKEINTRESOURCEW(102)), std::vector<WORD>{kChinesePrc});
    const std::string data = Resource(RT_DIALOG, MAKEINTRESOURCEW(102), kChinesePrc);
    ASSERT_FALSE(data.empty());
    TemplateReader r(data);
    EXPECT_EQ(r.Word(), 1u) << "extended template version";
    EXPECT_EQ(r.Word(), 0xFFFFu) << "extended template signature";
    EXPECT_EQ(r.Dword(), 0u) << "help id";
    EXPECT_EQ(r.Dword(), static_cast<DWORD>(WS_EX_APPWINDOW));
    EXPECT_EQ(r.Dword(), static_cast<DWORD>(DS_SETFONT | DS_FIXEDSYS | WS_POPUP | WS_VISIBLE |
                                            WS_CAPTION | WS_SYSMENU | WS_THICKFRAME));
    // The count stands before the rectangle in the template, so it is read here and compared once
    // the expected controls are listed.
    const uint32_t count = r.Word();
    // A braced list evaluates its elements from left to right, so the four reads take x, y, width
    // and height in stored order. Arguments of an ordinary call would have no such guarantee.
    EXPECT_EQ((std::vector<int>{r.Short(), r.Short(), r.Short(), r.Short()}),
              (std::vector<int>{0, 0, 320, 200}));
    EXPECT_EQ(r.NameOrOrdinal(), L"") << "menu";
    EXPECT_EQ(r.NameOrOrdinal(), L"") << "window class";
    EXPECT_EQ(ToUtf8(r.String()), "Vanterel by:Orrisdale");
    // The font fields from here on are in the template only because the style has DS_SETFONT.
    EXPECT_EQ(r.Word(), 9u) << "point size";
    EXPECT_EQ(r.Word(), 0u) << "weight";
    EXPECT_EQ(r.Byte(), 0u) << "italic";
    EXPECT_EQ(r.Byte(), 1u) << "character set";
    EXPECT_EQ(ToUtf8(r.String()), "MS Shell Dlg");

    const DWORD child = WS_CHILD | WS_VISIBLE;
    // The order counts, since the loop compares by position; it is also the tab order of the
    // dialog.
    const std::vector<ExpectedItem> items = {
        {1004, L"#128", "开始拆分", 209, 179, 50, 14, child | WS_TABSTOP | BS_DEFPUSHBUTTON},
        {1005, L"#128", "取消", 263, 179, 50, 14, child | WS_TABSTOP | BS_PUSHBUTTON},
        {-1, L"#130", "Source file path", 53, 41, 50, 8, child | WS_GROUP | SS_LEFT},
        {-1, L"#130", "Target file path", 53, 86, 50, 8, child | WS_GROUP | SS_LEFT},
        {1002, L"#129", "", 53, 57, 207, 14, child | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
        {1003, L"#129", "", 53, 102, 207, 14, child | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
        {1006, L"msctls_progress32", "", 53, 141, 207, 14, child | WS_BORDER},
        {1007, L"#130", "Split state：", 52, 126, 207, 14, child | WS_GROUP | SS_LEFT},
        {1008, L"#128", "浏览", 263, 57, 50, 14, child | WS_TABSTOP | BS_PUSHBUTTON},
        {1009, L"#128", "浏览", 263, 102, 50, 14, child | WS_TABSTOP | BS_PUSHBUTTON},
    };
    // Stops the test on a different count, as the loop would otherwise read controls that are not
    // there or leave some unread.
    ASSERT_EQ(count, items.size());
    for (const ExpectedItem& item : items) {
        SCOPED_TRACE(item.text);
        // Each control starts on a four-byte boundary, but the strings before it can end in
        // between.
        r.AlignDword();
        EXPECT_EQ(r.Dword(), 0u) << "help id";
        EXPECT_EQ(r.Dword(), 0u) << "extended style";
        EXPECT_EQ(r.Dword(), item.style);
        EXPECT_EQ((std::vector<int>{r.Short(), r.Short(), r.Short(), r.Short()}),
                  (std::vector<int>{item.x, item.y, item.cx, item.cy}));
        // Static labels have the id -1, stored as 0xFFFFFFFF; the cast to int makes the two
        // comparable.
        EXPECT_EQ(static_cast<int>(r.Dword()), item.id);
        // Window class names compare without regard to case, as the system looks them up.
        EXPECT_EQ(_wcsicmp(r.NameOrOrdinal().c_str(), item.windowClass), 0);
        EXPECT_EQ(ToUtf8(r.NameOrOrdinal()), item.text);
        // The last word of a control is the byte count of its creation data, which is stepped over
        // to reach the next control.
        r.Skip(r.Word());
        ASSERT_FALSE(r.Failed());
    }
    // Up to three bytes may remain as padding; four or more would be data the loop did not account
    // for.
    EXPECT_LT(r.Left(), 4u) << "bytes after the last control";
}

TEST_F(ExeResources, VersionBlock) {
    // A size of 0 means failure, for example when the file has no version resource.
    const DWORD size = ::GetFileVersionInfoSizeW(m_path.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(::GetFileVersionInfoW(m_path.c_str(), 0, size, block.data()));
    EXPECT_EQ(Languages(RT_VERSION, MAKEINTRESOURCEW(1)), std::vector<WORD>{kChinesePrc});

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // VerQueryValueW returns pointers into the block, so the block must stay alive and unchanged
    // while they are used.
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // The high word is the major and the low word the minor number: 0x00010002 is 1.2, in step
    // with the version strings below.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileSubtype, static_cast<DWORD>(VFT2_UNKNOWN));

    WORD* translation = nullptr;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                                 reinterpret_cast<void**>(&translation), &length));
    // The length is in bytes: one pair is two WORDs, so a second pair would make it 8.
    ASSERT_EQ(length, 4u) << "one language and code page pair";
    EXPECT_EQ(translation[0], 0x0804);
    EXPECT_EQ(translation[1], 1200);

    const std::vector<std::pair<const wchar_t*, const char*>> strings = {
        {L"CompanyName", "Orrisdale"},
        {L"FileDescription", "Vanterel"},
        {L"FileVersion", "1.2"},
        {L"InternalName", "Kestrova.exe"},
        {L"OriginalFilename", "Vanterel.exe"},
        {L"ProductName", "TODO: <Vanterel>"},
        {L"ProductVersion", "1.2"},
    };
    for (const auto& [name, value] : strings) {
        SCOPED_TRACE(ToUtf8(name));
        wchar_t* text = nullptr;
        // The table's name is the translation pair in hexadecimal: 0804 is the language and 04b0
        // is 1200, the code page checked above.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\080404b0\\") + name;
        ASSERT_TRUE(::VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text),
                                     &length));
        EXPECT_EQ(ToUtf8(text), value);
    }
}

TEST_F(ExeResources, ManifestAsTheFileGivesIt) {
    // Windows takes a program's own manifest from id 1, so under another id it would have no
    // effect at start-up.
    EXPECT_EQ(Names(RT_MANIFEST), std::vector<ULONG_PTR>{1});
    EXPECT_EQ(Languages(RT_MANIFEST, MAKEINTRESOURCEW(1)), std::vector<WORD>{kEnglishUs});
    const std::string manifest = Resource(RT_MANIFEST, MAKEINTRESOURCEW(1), kEnglishUs);
    // Two empty strings would be equal too, but then the search for the parts below fails.
    EXPECT_EQ(manifest, ReadBinary(KESTROVA_SOURCE_DIR "/app/kestrova.manifest"));
    for (const char* part : {
             "name=\"Microsoft.Windows.Common-Controls\"",
             "version=\"6.0.0.0\"",
             "processorArchitecture=\"amd64\"",
             "publicKeyToken=\"6595b64144ccf1df\"",
             "language=\"*\"",
             "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
             "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true"
             "</dpiAware>",
         }) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
}

TEST_F(ExeResources, IconGroupWithItsThirteenImages) {
    // The only icon group, so the shell shows it as the program's icon.
    EXPECT_EQ(Names(RT_GROUP_ICON), std::vector<ULONG_PTR>{128});
    const std::string group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEW(128), kChinesePrc);
    ASSERT_GE(group.size(), 6u);
    const std::string ico = ReadBinary(KESTROVA_SOURCE_DIR "/app/res/kestrova.ico");
    ASSERT_GE(ico.size(), 6u);
    TemplateReader r(group);
    EXPECT_EQ(r.Word(), 0u);
    EXPECT_EQ(r.Word(), 1u) << "icon";
    // An assertion, because the loop below reads exactly as many entries as are expected.
    ASSERT_EQ(r.Word(), 13u);
    struct Image {
        uint32_t size, colours, bits;
    };
    // Listed in the order of the group, which is also that of the icon file. A colour count of 0
    // goes with the 8-bit and 32-bit images.
    const std::vector<Image> expected = {
        {48, 16, 4}, {32, 16, 4},  {24, 16, 4}, {16, 16, 4}, {48, 0, 8},  {32, 0, 8},  {24, 0, 8},
        {16, 0, 8},  {256, 0, 32}, {48, 0, 32}, {32, 0, 32}, {24, 0, 32}, {16, 0, 32},
    };
    TemplateReader file(ico);
    // Steps over the file's header: reserved word, type and count, two bytes each.
    file.Skip(6);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        const uint32_t width = r.Byte(), height = r.Byte(), colours = r.Byte();
        r.Byte();
        // A single byte cannot hold 256, so the format stores that size as 0.
        EXPECT_EQ(width == 0 ? 256 : width, expected[i].size);
        EXPECT_EQ(height == 0 ? 256 : height, expected[i].size);
        EXPECT_EQ(colours, expected[i].colours);
        EXPECT_EQ(r.Word(), 1u) << "planes";
        EXPECT_EQ(r.Word(), expected[i].bits);
        const uint32_t bytes = r.Dword();
        // Here the group and the file differ: a group entry ends with a two-byte resource id,
        // making 14 bytes, and a file entry with a four-byte offset, making 16.
        const uint32_t id = r.Word();
        // The image is the icon file's image of the same place, byte for byte.
        const std::string image = Resource(RT_ICON, MAKEINTRESOURCEW(id), kChinesePrc);
        EXPECT_EQ(image.size(), bytes);
        // The two readers advance side by side. These eight bytes are size, colours, reserved,
        // planes and bit count, already checked through the group's entry.
        file.Skip(8);
        const uint32_t fileBytes = file.Dword(), fileOffset = file.Dword();
        EXPECT_TRUE(image == ico.substr(fileOffset, fileBytes)) << "icon resource " << id;
    }
    EXPECT_FALSE(r.Failed());
}

TEST_F(ExeResources, SixtyFourBitWindowsGuiProgram) {
    const std::string exe = ReadBinary(KESTROVA_EXE);
    // The four bytes at 0x3C, which hold the offset of the PE header, end at 0x40.
    ASSERT_GE(exe.size(), 0x40u);
    TemplateReader dos(exe);
    dos.Skip(0x3C);
    const uint32_t pe = dos.Dword();
    // 24 is the signature of 4 bytes plus the file header of 20; the subsystem field ends 70 bytes
    // into the optional header.
    ASSERT_GE(exe.size(), pe + 24u + 70u);
    // The length is given because the literal contains zeros, at which the string would otherwise
    // end.
    EXPECT_EQ(exe.substr(pe, 4), std::string("PE\0\0", 4));
    TemplateReader header(exe);
    header.Skip(pe + 4);
    EXPECT_EQ(header.Word(), static_cast<uint32_t>(IMAGE_FILE_MACHINE_AMD64));
    // The file header has 20 bytes, of which the machine word took two.
    header.Skip(18);
    EXPECT_EQ(header.Word(), 0x20Bu) << "PE32+ optional header";
    // With the two bytes of the magic number just read, this reaches offset 68, the subsystem.
    header.Skip(66);
    EXPECT_EQ(header.Word(), static_cast<uint32_t>(IMAGE_SUBSYSTEM_WINDOWS_GUI));
}

}  // namespace
