#include <gtest/gtest.h>

#include "gCommon.h"
#include "platform/osversion.h"
#include "platform/registry.h"
#include "registry_values.h"

TEST(Registry, EveryValueTheProgramReadsIsKnown)
{
    using namespace velmora_test;
    for (const auto& [key, name] : kProgramRegistryValues)
        EXPECT_NE(ZUMO::Registry::Find(key, name), nullptr) << wxString(name).utf8_str();
    // Registry names do not depend on case.
    EXPECT_NE(ZUMO::Registry::Find(wxString(kTcpipParameters).Upper(), L"tcp1323opts"), nullptr);
}

TEST(Registry, UnknownKeysAndValuesReadAsEmpty)
{
    const std::pair<const wchar_t*, const wchar_t*> unknown[] = {
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Nothing", L"Value"},
        {velmora_test::kTcpipParameters, L"NoSuchValue"},
        {L"", L""},
        {L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip", L"Tcp1323Opts"},
    };
    for (const auto& [key, name] : unknown) {
        EXPECT_EQ(ZUMO::Registry::Find(key, name), nullptr);
        EXPECT_EQ(ReadRegistryValue(key, name), L"");
    }
}

TEST(Registry, KnownValuesReadAsTheirTypeGives)
{
    // Whatever the machine answers: an absent value is "", a present one is
    // text or a signed decimal number, never a format failure.
    std::size_t count = 0;
    const ZUMO::Registry::Entry* rows = ZUMO::Registry::Entries(count);
    ASSERT_GT(count, 0u);
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = ZUMO::Registry::Read(rows[i].key, rows[i].name);
        const wxString text = ReadRegistryValue(rows[i].key, rows[i].name);
        if (!v || v->type == ZUMO::Registry::Type::Other) {
            EXPECT_EQ(text, L"");
        } else if (v->type == ZUMO::Registry::Type::Dword) {
            EXPECT_EQ(text, wxString::Format("%d", static_cast<int>(v->number)));
        } else {
            EXPECT_EQ(text, v->text);
        }
    }
}

TEST(OsVersion, FixedModernAnswerUnlessATestReplacesIt)
{
    using namespace ZUMO::Platform;
    OsVersion v = GetOsVersion();
    EXPECT_EQ(v.major, 6u);
    EXPECT_EQ(v.minor, 2u);
    EXPECT_EQ(v.build, 9200u);
    SetOsVersionSource([] { return OsVersion{5, 1, 2600}; });
    v = GetOsVersion();
    EXPECT_EQ(v.major, 5u);
    EXPECT_EQ(v.build, 2600u);
    SetOsVersionSource(nullptr);
    EXPECT_EQ(GetOsVersion().minor, 2u);
}
