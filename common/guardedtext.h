#pragma once
// A text that several threads read and write at once. wxString keeps a
// mutable conversion cache, so even two readers of one wxString race: every
// access copies under the lock and a reader always sees a whole value.
#include <mutex>
#include <wx/string.h>

namespace ZUMO {

class GuardedText {
public:
    GuardedText() = default;
    GuardedText(const wxString& s) : m_value(s) {}
    GuardedText(const GuardedText& o) : m_value(o.Get()) {}
    GuardedText& operator=(const GuardedText& o)
    {
        if (this != &o) Set(o.Get());
        return *this;
    }
    GuardedText& operator=(const wxString& s)
    {
        Set(s);
        return *this;
    }
    GuardedText& operator=(const wchar_t* s)
    {
        Set(wxString(s));
        return *this;
    }

    wxString Get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return wxString(m_value.wc_str(), m_value.length());
    }
    void Set(const wxString& s)
    {
        wxString copy(s.wc_str(), s.length());
        std::lock_guard<std::mutex> lock(m_mutex);
        m_value.swap(copy);
    }
    void Clear() { Set(wxString()); }
    operator wxString() const { return Get(); }
    bool IsEmpty() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_value.empty();
    }
    bool Contains(const wxString& needle) const { return Get().find(needle) != wxString::npos; }

private:
    mutable std::mutex m_mutex;
    wxString m_value;
};

} // namespace ZUMO
