/*
 * Loads a module's version block into an owned buffer and answers questions from it. Open reads
 * and checks the block, GetFixedInfo finds its fixed record, and GetFileVersionText formats that
 * record. The two free functions open the running executable to fill version strings in the shared
 * state.
 */
#include "src/wxFileVersion.h"

#include "gCommon.h"
#include "platform/codepage.h"
#include "platform/versioninfo.h"
#include "velmora_version.h"

namespace Platform = ZUMO::Platform;

namespace {

// The module file name is taken up to 520 characters, counted in UTF-16
// units as the system counts them: a CJK character is one unit but three
// UTF-8 bytes.
constexpr std::size_t kModuleNameMaxUnits = 520;

wxString OwnModuleName()
{
    const wxString path = wxString::FromUTF8(Platform::OwnExecutablePath());
    // A path longer than the limit gives an empty name, which makes Open fail rather than read a
    // cut-off path.
    return ZUMO::CodePage::ToUtf16(path).size() <= kModuleNameMaxUnits ? path : wxString();
}

} // namespace

wxFileVersion::wxFileVersion() = default;

wxFileVersion::~wxFileVersion()
{
    delete[] m_lpVersionData;
}

bool wxFileVersion::Open(wxString moduleName)
{
    if (moduleName.empty()) moduleName = OwnModuleName();
    if (moduleName.empty()) return false;
    const std::string path(moduleName.utf8_str());

    const std::uint32_t size = Platform::VersionInfoSize(path);
    if (size == 0) return false;
    auto* block = new unsigned char[size];
    const void* value = nullptr;
    std::uint32_t length = 0;
    // The translation entry is only tested for presence; a block without it counts as unreadable.
    if (!Platform::ReadVersionInfo(path, size, block) ||
        !Platform::QueryVersionValue(block, size, L"\\VarFileInfo\\Translation", &value, &length)) {
        delete[] block;
        return false;
    }
    // Only a fully read block replaces the held one, so a failed Open leaves the object as it was.
    delete[] m_lpVersionData;
    m_lpVersionData = block;
    m_dwVersionDataSize = size;
    return true;
}

const void* wxFileVersion::GetFixedInfo() const
{
    // Not open is an ordinary answer here, not a programming error.
    if (!m_lpVersionData) return nullptr;
    const void* value = nullptr;
    std::uint32_t length = 0;
    if (!Platform::QueryVersionValue(m_lpVersionData, m_dwVersionDataSize, L"\\", &value, &length)) return nullptr;
    // A value shorter than the fixed record is refused, so the cast in GetFileVersionText never
    // reads past it.
    if (length < sizeof(Platform::FixedVersionInfo)) return nullptr;
    return value;
}

wxString wxFileVersion::GetFileVersionText() const
{
    const auto* fixed = static_cast<const Platform::FixedVersionInfo*>(GetFixedInfo());
    if (!fixed) return "";
    // Example: a fileVersionMS of 0x00020003 gives "2.3".
    return wxString::Format("%u.%u", static_cast<unsigned>(fixed->fileVersionMS >> 16),
                            static_cast<unsigned>(fixed->fileVersionMS & 0xFFFFu));
}

wxString GetVersionString()
{
    wxFileVersion version;
    // The block only decides success here: the three numbers come from the build constants, not
    // from the file.
    if (!version.Open("")) return "";
    return wxString::Format("%ld", static_cast<long>(VELMORA_VERSION_MAJOR)) + "." +
           wxString::Format("%ld", static_cast<long>(VELMORA_VERSION_MINOR)) + "." +
           wxString::Format("%ld", static_cast<long>(VELMORA_VERSION_BUILD));
}

void vInitVersionInfo(ZUMO::gCommon* common)
{
    common->gbFirstRound = true;
    {
        wxFileVersion version;
        common->gszAppVersion = version.Open("") ? version.GetFileVersionText() : wxString();
    }
    common->gszVersion = GetVersionString();
    common->gszReleaseDate = "2021-04-15";
    common->gbAnnounceShown = false;
    common->gszReportCode = "";
}
