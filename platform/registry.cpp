#include "platform/registry.h"

namespace ZUMO::Registry {

const Entry* Find(const wxString& keyPath, const wxString& valueName)
{
    std::size_t count = 0;
    const Entry* rows = Entries(count);
    // A linear scan where the first matching row wins, so an earlier duplicate hides a later one.
    for (std::size_t i = 0; i < count; ++i) {
        if (keyPath.CmpNoCase(rows[i].key) == 0 && valueName.CmpNoCase(rows[i].name) == 0) return &rows[i];
    }
    return nullptr;
}

std::optional<Value> Read(const wxString& keyPath, const wxString& valueName)
{
    const Entry* row = Find(keyPath, valueName);
    if (!row || !row->read) return std::nullopt;
    // A provider that throws reads as absent, the same as a value that does not exist.
    try {
        return row->read();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace ZUMO::Registry

wxString ReadRegistryValue(const wxString& keyPath, const wxString& valueName)
{
    const std::optional<ZUMO::Registry::Value> v = ZUMO::Registry::Read(keyPath, valueName);
    if (!v) return wxString();
    switch (v->type) {
    case ZUMO::Registry::Type::String:
        return v->text;
    case ZUMO::Registry::Type::Dword:
        return wxString::Format("%d", static_cast<int>(v->number));
    default:
        return wxString();
    }
}
